// Code-page text read in place for an engine of UTF-8 strings: every value decoded from the
// code page's bytes must equal the same value decoded from the UTF-8 form of the whole text (the
// general conversion), on single-byte code pages and on a double-byte one that keeps the
// whole-text conversion. Documents with non-ASCII names read the same in both forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_read_path.hpp"
#include "packet/xml/xml_tokenizer.hpp"
#include "types/exact_text.hpp"

namespace ostrel::xml {
namespace {

using types::testing::ExactText;

// A packet whose tokenizer has opened `doc` (with an engine of UTF-8 strings).
struct OpenPacket {
  XMLPACKET packet;
  OpenPacket(std::uint32_t codePage, std::string_view doc) : packet(0x80, true, codePage) {
    packet.tokenizer = std::unique_ptr<XMLTOKENIZER, void (*)(XMLTOKENIZER*)>(
        new XMLTOKENIZER(packet), &destroyTokenizer);
    text.assign(doc);
    EXPECT_EQ(
        packet.tokenizer->OpenText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        0u);
  }
  std::string text;
};

// The UTF-8 form of a code-page text, as the whole-text conversion gives it.
std::string utf8Form(std::uint32_t codePage, std::string_view text) {
  std::unique_ptr<char[]> out;
  std::size_t n = 0;
  bool changed = false;
  EXPECT_TRUE(codePageToUtf8Resolving(codePage, text.data(), text.size(), out, n, changed));
  return changed ? std::string(out.get(), n) : std::string(text);
}

std::string bytesOf(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// decodeString8 sized first, then into a buffer of that size.
std::string string8(XMLPACKET& p, std::string_view s, bool toUtf8) {
  const ExactText t(s);
  const std::size_t n = decodeString8(&p, t.data(), t.size(), toUtf8, nullptr, 0);
  std::vector<std::uint8_t> out(n, 0xAA);
  EXPECT_EQ(decodeString8(&p, t.data(), t.size(), toUtf8, out.data(), out.size()), n);
  // A destination with room to spare gets the same bytes.
  std::vector<std::uint8_t> roomy((n > t.size() ? n : t.size()) + 16, 0xAA);
  EXPECT_EQ(decodeString8(&p, t.data(), t.size(), toUtf8, roomy.data(), roomy.size()), n);
  EXPECT_EQ(std::string(roomy.begin(), roomy.begin() + static_cast<std::ptrdiff_t>(n)),
            bytesOf(out));
  // A destination shorter than the value is never written past.
  std::vector<std::uint8_t> shortOut(n / 2 + 1, 0x55);
  shortOut.back() = 0x77;
  decodeString8(&p, t.data(), t.size(), toUtf8, shortOut.data(), shortOut.size() - 1);
  EXPECT_EQ(shortOut.back(), 0x77);
  return bytesOf(out);
}

std::string string16(XMLPACKET& p, std::string_view s) {
  const ExactText t(s);
  const std::size_t n = decodeString16(&p, t.data(), t.size(), nullptr, 0);
  std::vector<std::uint8_t> out(n, 0xAA);
  EXPECT_EQ(decodeString16(&p, t.data(), t.size(), out.data(), out.size()), n);
  return bytesOf(out);
}

// A codec's record form of a text (sized first, as the callers do).
std::string codecValue(XMLPACKET& p, std::uint32_t word, std::string_view s) {
  std::unique_ptr<XmlFLDConv> codec;
  EXPECT_EQ(CreateXmlValueCodec(word, &p, codec), 0u);
  const ExactText t(s);
  const auto* in = reinterpret_cast<const std::uint8_t*>(t.data());
  std::int32_t length = static_cast<std::int32_t>(t.size());
  codec->readValue(nullptr, in, nullptr, &length);
  // Exactly the measured size: the string codec is given no capacity but this.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length > 0 ? length : 0), 0xAA);
  length = static_cast<std::int32_t>(t.size());
  std::int32_t null = -1;
  EXPECT_EQ(codec->readValue(out.data(), in, &null, &length), in + t.size());
  return std::to_string(null) + ":" + std::to_string(length) + ":" + bytesOf(out);
}

const char* const kTexts[] = {
    "",
    "plain ascii text",
    "caf\xE9 na\xEFve \xC0 la cr\xE8me",
    "\x80\x81\x8D\x8F\x90\x9D\x98\xA0\xFF",  // bytes some code pages leave unassigned
    "&amp;&lt;&gt;&quot;&apos;",
    "&#65;&#x41;&#X4a;&#013;&#010;&#009;&#0;",
    "&#233;&#xE9;&#8364;&#20013;&#1046;&#937;",  // in one code page or another, or in none
    "&#128512;&#x1F600;&#1114111;",              // outside the BMP
    "&#xD800;&#xDFFF;&#55296;",                  // surrogates: no character
    "&#1114112;&#x110000;&#99999999999;",        // beyond Unicode
    "&#256;&#321;&#x141;",                       // below 0x80 once cut to 8 bits
    "&#;&#x;&#65&#65x;&#x41",                    // cut and malformed numeric references
    "&#233abc;&#65x&#233;x&#",                   // a long reference swallowing a short one
    "&amx;&ax&lx;&q&am",                         // named references told by their letters
    "&",
    "a&",
    "&&amp;",
    "\xE9&amp;\xE9&#233;\xE9&unknown;\xE9",
    "\x82\xA0\x88\x9F\x95\x5C\x82",  // double-byte characters, a trail "\", a cut lead
    "1234",
    "-12\xE9",
    "AAEC/w==",
    "QUJD\xE9RE&#233;VG",
};

class CodePageValues : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(CodePageValues, DecodeAsTheirUtf8FormDoes) {
  const std::uint32_t codePage = GetParam();
  OpenPacket inPlace(codePage, "<A v=\"\xE9\"/>");  // a text that is not its own UTF-8 form
  OpenPacket utf8(codePage, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A/>");
  ASSERT_TRUE(utf8.packet.tokenizer->textIsUtf8());
  // The UTF-8 side converts into the code page with the platform, run by run.
  utf8.packet.tokenizer->textScratch().useTables = false;
  EXPECT_EQ(inPlace.packet.tokenizer->valuesInCodePage(), codePage != 932);
  if (codePage == 932) return;  // a double-byte code page: the whole text is converted

  std::string all;  // every byte but "&" and the zero byte
  for (int b = 1; b < 256; ++b)
    if (b != '&') all += static_cast<char>(b);
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
  texts.push_back(all);
  texts.push_back(all + "&#8364;" + all);
  for (const std::string& raw : texts) {
    const std::string converted = utf8Form(codePage, raw);
    for (const bool toUtf8 : {false, true})
      EXPECT_EQ(string8(inPlace.packet, raw, toUtf8), string8(utf8.packet, converted, toUtf8))
          << codePage << " " << toUtf8 << " " << raw;
    EXPECT_EQ(string16(inPlace.packet, raw), string16(utf8.packet, converted))
        << codePage << " " << raw;
    std::string buffer;
    EXPECT_EQ(std::string(engineText(&inPlace.packet, raw, buffer)),
              std::string(engineText(&utf8.packet, converted, buffer)));
    // Through the codecs: strings, fixed-width text, integers, dates, decimals, base64, arrays.
    for (const std::uint32_t word : {0x00490001u, 0x004A0001u, 0x00100008u, 0x00010004u,
                                     0x00060004u, 0x00050020u, 0x004B0004u, 0x00820004u})
      EXPECT_EQ(codecValue(inPlace.packet, word, raw), codecValue(utf8.packet, word, converted))
          << codePage << " " << std::hex << word << " " << raw;
  }
}

// UTF-8 text into the code page through its tables (one pass) and through the platform, run by
// run: well-formed, cut and malformed sequences, surrogates written as sequences, references.
TEST_P(CodePageValues, Utf8ValuesDecodeAsThePlatformConvertsThem) {
  const std::uint32_t codePage = GetParam();
  const char* const doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A/>";
  OpenPacket tables(codePage, doc);
  OpenPacket platform(codePage, doc);
  platform.packet.tokenizer->textScratch().useTables = false;
  std::string everyBmp;
  for (std::uint32_t cp = 0x80; cp <= 0xFFFF; cp += 7) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char b[3];
    const std::size_t n = cp < 0x800 ? 2 : 3;
    if (n == 2) {
      b[0] = static_cast<char>(0xC0 | (cp >> 6));
      b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      b[0] = static_cast<char>(0xE0 | (cp >> 12));
      b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    everyBmp.append(b, n);
    everyBmp += (cp % 3 == 0) ? "a" : (cp % 3 == 1) ? "&amp;" : "";
  }
  // Plain runs of every length around 16 bytes between references and characters.
  std::string runs;
  for (std::size_t k = 0; k < 40; ++k)
    runs += std::string(k, 'x') + "&amp;" + std::string(k, 'y') + "\xC3\xA9" + std::string(k, 'z') +
            "\xE2\x82\xAC\xC3\xA9";
  // Long runs of two- and three-byte characters ending in a surrogate pair, whose halves fall
  // into one piece of the run or into two.
  std::vector<std::string> longRuns;
  for (const std::size_t count : {32766u, 32767u, 32768u, 65534u, 65535u, 65536u}) {
    std::string run;
    for (std::size_t i = 0; i < count; ++i) run += i % 3 == 0 ? "\xC3\xA9" : "\xE2\x82\xAC";
    longRuns.push_back(run + "\xED\xA0\x80\xED\xB0\x80\xED\xA0\x80\xED\xB0\x80x");
  }
  const std::string texts[] = {
      everyBmp,
      runs,
      longRuns[0],
      longRuns[1],
      longRuns[2],
      longRuns[3],
      longRuns[4],
      longRuns[5],
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9\xC3",  // a four-byte sequence inside a run
      "\xC3\xA9\xE2\x82\xAC\xE2\x82",
      "caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x94\xE2\x80\x9C \xD0\x96 \xCE\xA9 \xE4\xB8\xAD",
      "\xF0\x9F\x98\x80x\xED\xA0\x80\xED\xB0\x80x\xED\xA0\x80x\xED\xB0\x80",
      "\x80\xBF\xC0\xAF\xC1\xBF\xF8\x88\xFF\xFE\xC3",
      "\xC3"
      "a\xE2\x82"
      "a\xE2\x82",
      "\xC3\xA9&#233;&#8364;&#20013;&#128512;&#xD800;&#65;&amp;&lt;&gt;&quot;&apos;\xC3\xA9",
      "\xC3\xA9&#65x&#233;&am\xC3\xA9&#233",
  };
  for (const std::string& t : texts)
    for (const bool toUtf8 : {false, true})
      EXPECT_EQ(string8(tables.packet, t, toUtf8), string8(platform.packet, t, toUtf8))
          << codePage << " " << t.substr(0, 40);
}

// A value that is sized, or read into too little room, is asked for again: the second call
// gives what a first call would, and only for the very same text.
TEST(CodePageValuesAskedAgain, GiveTheValueOfTheTextAtHand) {
  const char* const doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A/>";
  OpenPacket reader(1252, doc);
  OpenPacket fresh(1252, doc);
  // The value as a reader that kept nothing decodes it, into room to spare.
  const auto direct = [&](std::string_view s, bool toUtf8) {
    fresh.packet.tokenizer->textScratch().sized.text = nullptr;
    std::vector<std::uint8_t> out(s.size() * 3 + 16, 0xAA);
    const std::size_t n =
        decodeString8(&fresh.packet, s.data(), s.size(), toUtf8, out.data(), out.size());
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  };
  const auto read = [&](std::string_view s, bool toUtf8, std::size_t capacity) {
    std::vector<std::uint8_t> out(capacity + 1, 0x77);
    const std::size_t n =
        decodeString8(&reader.packet, s.data(), s.size(), toUtf8, out.data(), capacity);
    EXPECT_EQ(out[capacity], 0x77);  // never written past the room given
    out.resize(n < capacity ? n : capacity);
    return std::make_pair(n, std::string(out.begin(), out.end()));
  };
  const std::string a =
      "caf\xC3\xA9 &amp; cr\xC3\xA8me &#8364; br\xC3\xBBl\xC3\xA9"
      "e";
  const std::string b =
      "na\xC3\xAFve &lt; fa\xC3\xA7"
      "ade &#233; \xE2\x82\xAC\xE2\x82\xAC x";
  ASSERT_EQ(a.size(), b.size());
  std::string buffer = a;
  for (const bool toUtf8 : {false, true}) {
    const std::string wantA = direct(a, toUtf8);
    const std::string wantB = direct(b, toUtf8);
    // Sized, then read with room.
    buffer = a;
    EXPECT_EQ(decodeString8(&reader.packet, buffer.data(), buffer.size(), toUtf8, nullptr, 0),
              wantA.size());
    EXPECT_EQ(read(buffer, toUtf8, wantA.size()).second, wantA);
    // Read into too little room, then again with room.
    const auto cut = read(buffer, toUtf8, 5);
    EXPECT_EQ(cut.first, wantA.size());
    EXPECT_EQ(cut.second, wantA.substr(0, 5));
    EXPECT_EQ(read(buffer, toUtf8, wantA.size()).second, wantA);
    // Sized, then the same place holds another text of the same length.
    decodeString8(&reader.packet, buffer.data(), buffer.size(), toUtf8, nullptr, 0);
    buffer = b;
    EXPECT_EQ(read(buffer, toUtf8, wantB.size() + 40).second, wantB);
    // Sized, then asked for a shorter text at the same place, or for the other target.
    buffer = a;
    decodeString8(&reader.packet, buffer.data(), buffer.size(), toUtf8, nullptr, 0);
    const std::string_view shorter(buffer.data(), buffer.size() - 2);
    EXPECT_EQ(read(shorter, toUtf8, 100).second, direct(shorter, toUtf8));
    decodeString8(&reader.packet, buffer.data(), buffer.size(), toUtf8, nullptr, 0);
    EXPECT_EQ(read(buffer, !toUtf8, 100).second, direct(a, !toUtf8));
  }
  // Sized, then the reader opens a text in the code page: the same bytes are read anew.
  buffer = a;
  decodeString8(&reader.packet, buffer.data(), buffer.size(), false, nullptr, 0);
  const std::string codePageDoc = "<A v=\"\xE9\"/>";
  reader.text = codePageDoc;
  ASSERT_EQ(reader.packet.tokenizer->OpenText(
                reinterpret_cast<const std::uint8_t*>(reader.text.data()), reader.text.size()),
            0u);
  ASSERT_TRUE(reader.packet.tokenizer->valuesInCodePage());
  OpenPacket codePage(1252, codePageDoc);
  std::vector<std::uint8_t> want(buffer.size() * 3 + 16);
  want.resize(decodeString8(&codePage.packet, buffer.data(), buffer.size(), false, want.data(),
                            want.size()));
  EXPECT_EQ(read(buffer, false, 5).first, want.size());
  EXPECT_EQ(read(buffer, false, want.size()).second, std::string(want.begin(), want.end()));
}

INSTANTIATE_TEST_SUITE_P(CodePages, CodePageValues, ::testing::Values(1252u, 1251u, 1253u, 932u));

}  // namespace
}  // namespace ostrel::xml
