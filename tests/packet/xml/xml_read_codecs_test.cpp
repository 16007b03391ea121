// Read side of the XML value codecs: texts back into record forms, null rules and lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.hpp"
#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_tokenizer.hpp"

namespace ostrel::xml {
namespace {

// Texts are run through the codecs' readValue and the resulting record bytes, length and null flag
// are checked. The fixture makes a codec from a type word, and readText measures and then decodes
// a text with it, returning the outcome in this struct. The codecs share the fixture's packet,
// whose code page is 1252; the UTF-16 test also gives it a tokenizer, which must have opened a
// document before the text is read.
struct Read {
  std::vector<std::uint8_t> bytes;
  std::int32_t length = 0;
  std::int32_t isNull = -1;  // -1: left untouched
};

// The length argument works both ways: it enters as the text's size and leaves as the record's
// size. For "12.5" as a decimal it goes in as 4 and comes out as 18. Both passes must agree on the
// result, and the decoding pass must consume the whole text.
Read readText(XmlFLDConv& codec, std::string_view text) {
  Read r;
  std::int32_t length = static_cast<std::int32_t>(text.size());
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  codec.readValue(nullptr, in, nullptr, &length);  // measuring first, as the callers do
  // The 0xAA fill and the 8 spare bytes let a test see which bytes the codec left alone.
  r.bytes.assign(static_cast<std::size_t>(length) + 8, 0xAA);
  // The measuring pass has overwritten its length, so the decoding pass needs the text's size
  // afresh.
  r.length = static_cast<std::int32_t>(text.size());
  const std::uint8_t* end = codec.readValue(r.bytes.data(), in, &r.isNull, &r.length);
  EXPECT_EQ(end, in + text.size());
  EXPECT_EQ(r.length, length) << "measured and decoded lengths differ for " << text;
  return r;
}

class XmlReadCodecs : public ::testing::Test {
 protected:
  // Codecs are made with a pointer to this packet, so it must outlive them; as a fixture member it
  // outlasts the locals of a test body.
  XMLPACKET packet_{0x80, true, 1252};
  std::unique_ptr<XmlFLDConv> make(std::uint32_t word) {
    std::unique_ptr<XmlFLDConv> c;
    EXPECT_EQ(CreateXmlValueCodec(word, &packet_, c), 0u) << std::hex << word;
    return c;
  }
};

// 300 is 0x12C, and one byte keeps 0x2C, which is 44. Twenty nines give 0x7FFFFFFF instead of
// their low bytes. A text without digits is null, yet its record still holds zeros over the 0xAA
// fill.
TEST_F(XmlReadCodecs, IntegersKeepTheLowBytesAndFollowTheNoDigitRule) {
  struct Case {
    std::uint32_t word;
    const char* text;
    std::int64_t value;
    bool null;
  } cases[] = {
      {0x00010001, "300", 44, false},
      {0x00010002, "-1", -1, false},
      {0x00020002, "65535", -1, false},
      {0x00010004, "  7", 7, false},
      {0x00010004, "abc", 0, true},
      {0x00010004, "-", 0, true},
      {0x00010004, "", 0, true},
      {0x00010004, "99999999999999999999", 0x7FFFFFFF, false},
      {0x00010008, "-9223372036854775808", INT64_MIN, false},
  };
  for (const Case& c : cases) {
    auto codec = make(c.word);
    const Read r = readText(*codec, c.text);
    // The low half of the word is the width in bytes, so 0x00010004 gives 4.
    const std::size_t w = c.word & 0xFFFF;
    std::int64_t v = 0;
    std::memcpy(&v, r.bytes.data(), w);
    // Extends the sign from the record's width to 64 bits: a two-byte 0xFFFF has bit 15 set and
    // becomes -1, while a one-byte 0x2C stays 44. Width 8 is left out because it needs no
    // extension and a shift by 64 bits is undefined.
    if (w < 8 && (v >> (8 * w - 1)) & 1) v |= ~((std::int64_t{1} << (8 * w)) - 1);
    EXPECT_EQ(r.length, static_cast<std::int32_t>(w)) << c.text;
    EXPECT_EQ(r.isNull, c.null ? 1 : 0) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST_F(XmlReadCodecs, BooleansDatesAndDecimals) {
  auto boolean = make(0x00030002);
  // The temporary Read lives until the end of the full expression, so its bytes are still there
  // when loadU16 reads them.
  EXPECT_EQ(loadU16(readText(*boolean, "true").bytes.data()), 1u);
  EXPECT_EQ(loadU16(readText(*boolean, "1").bytes.data()), 0u);  // only T or t is true
  EXPECT_EQ(readText(*boolean, "").isNull, 1);
  auto date = make(0x00060004);
  EXPECT_EQ(readText(*date, "20240229").isNull, 0);
  EXPECT_EQ(readText(*date, "2024").isNull, 1);
  auto bcd = make(0x00050020);
  const Read r = readText(*bcd, "12.5");
  EXPECT_EQ(r.length, 18);
  EXPECT_EQ(r.isNull, 0);
  EXPECT_EQ(r.bytes[0], 32);
  EXPECT_EQ(r.bytes[1], 16);
  // More integer digits than the form holds: null, and nothing is stored.
  const Read big = readText(*bcd, "12345678901234567");
  EXPECT_EQ(big.isNull, 1);
  // The fill byte is still in place, unlike with the integers, where a null stores zeros.
  EXPECT_EQ(big.bytes[0], 0xAA);
}

// Lengths count the terminating zero, so "a&amp;b" gives 4. The expected strings are built with
// explicit lengths because a plain literal would stop at that zero. An unknown reference is kept
// as written.
TEST_F(XmlReadCodecs, StringsResolveReferencesIntoTheCodePage) {
  auto s = make(0x00490001);
  struct Case {
    const char* text;
    std::string bytes;  // with the terminating zero
  } cases[] = {
      {"a&amp;b", std::string("a&b\0", 4)},
      {"&unknown;", std::string("&unknown;\0", 10)},
      {"&#65;&#x42;", std::string("AB\0", 3)},
      {"&#8364;&#233;", std::string("\x80\xE9\0", 3)},  // euro sign and e acute in 1252
      {"", std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    const Read r = readText(*s, c.text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()),
                          static_cast<std::size_t>(r.length)),
              c.bytes)
        << c.text;
    // The string codec leaves the null flag alone, even for an empty text.
    EXPECT_EQ(r.isNull, -1);
  }
  // The same decoding into UTF-8, as attribute texts of a UTF-8 engine are read.
  std::uint8_t out[16] = {};
  // The euro sign takes three bytes in UTF-8, x takes one and the terminating zero one, which
  // makes 5.
  EXPECT_EQ(decodeString8(&packet_, "&#8364;x", 8, true, out, sizeof out), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)),
            "\xE2\x82\xAC"
            "x");
  // A capacity smaller than the text: never written past, full length reported.
  std::uint8_t small[3] = {0, 0, 0x55};
  // The full length is one byte for the euro sign in 1252, six letters and the zero, 8 in all,
  // though the capacity is 2. The third byte of the buffer is a guard.
  EXPECT_EQ(decodeString8(&packet_, "&#8364;abcdef", 13, false, small, 2), 8u);
  EXPECT_EQ(small[0], 0x80);
  EXPECT_EQ(small[2], 0x55);
}

TEST_F(XmlReadCodecs, FixedWidthTextShorterThanItsWidthIsZeroFilled) {
  auto fixed = make(0x00100008);  // a type without a codec of its own, width 8
  const Read r = readText(*fixed, "abc");
  EXPECT_EQ(r.length, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()), 8),
            std::string("abc\0\0\0\0\0", 8));
  // The first byte past the width keeps its fill, so no terminating zero is added after the field.
  EXPECT_EQ(r.bytes[8], 0xAA);
}

// An array record is a four-byte count followed by its elements. Four numbers take 4 + 4 * 4 = 20
// bytes, and the third starts at offset 4 + 2 * 4 = 12. The double space adds no element, an empty
// text leaves just the count, and "<" ends the list after 5, giving 8 bytes.
TEST_F(XmlReadCodecs, ArraysAndBase64) {
  auto array = make(0x00820004);
  const Read r = readText(*array, "1 2 -3  4");
  EXPECT_EQ(r.length, 20);
  EXPECT_EQ(loadI32(r.bytes.data()), 4);
  EXPECT_EQ(loadI32(r.bytes.data() + 12), -3);
  EXPECT_EQ(readText(*array, "").length, 4);
  EXPECT_EQ(readText(*array, "5<tail").length, 8);
  auto bytes = make(0x004B0004);
  const Read b = readText(*bytes, "AAEC/w==");
  EXPECT_EQ(b.length, 4);
  // The base64 text decodes to the bytes 00 01 02 FF, with no length or zero added.
  EXPECT_EQ(b.bytes[3], 0xFF);
  EXPECT_EQ(b.isNull, 0);
}

TEST_F(XmlReadCodecs, Utf16StringsFromUtf8Text) {
  // The tokenizer tells the codecs that the text is UTF-8.
  packet_.tokenizer = std::unique_ptr<XMLTOKENIZER, void (*)(XMLTOKENIZER*)>(
      new XMLTOKENIZER(packet_), &destroyTokenizer);
  const char doc[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A/>";
  // The size leaves out the literal's terminating zero, so the tokenizer gets the document's
  // characters alone.
  ASSERT_EQ(packet_.tokenizer->OpenText(reinterpret_cast<const std::uint8_t*>(doc), sizeof doc - 1),
            0u);
  auto uni = make(0x004A0001);
  const Read r = readText(*uni, "\xC3\xA9&#128512;");
  // One unit for e acute, two for the character beyond the BMP and one for the terminating zero
  // make four units of two bytes. 128512 is 0x1F600, which splits into the surrogates 0xD83D and
  // 0xDE00.
  ASSERT_EQ(r.length, 8);
  EXPECT_EQ(loadU16(r.bytes.data()), 0xE9u);
  EXPECT_EQ(loadU16(r.bytes.data() + 2), 0xD83Du);
  EXPECT_EQ(loadU16(r.bytes.data() + 4), 0xDE00u);
  EXPECT_EQ(loadU16(r.bytes.data() + 6), 0u);
}

}  // namespace
}  // namespace ostrel::xml
