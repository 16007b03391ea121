// The output layer: escaping, the conversion rules by the UTF-8 strings and UTF-8 output flags,
// and tag-name derivation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_packet.hpp"
#include "packet/xml/xml_write_path.hpp"
#include "platform/codepage.hpp"

namespace ostrel::xml {
namespace {

std::string escape(XMLPACKET& x, std::string_view text, ScanKind scan) {
  std::string out(XMLPACKET::maxEscapedLength(text.size()) + 1, '\0');
  auto* start = reinterpret_cast<std::uint8_t*>(out.data());
  out.resize(static_cast<std::size_t>(x.EscapeText(start, text.data(), text.size(), scan) - start));
  return out;
}

TEST(XmlOutputEscape, Table) {
  XMLPACKET x(5, true, 1252);
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a<b>c", "a&lt;b&gt;c"},
      {"fish & chips", "fish &amp; chips"},
      {"ends in &", "ends in &amp;"},
      {std::string_view("&\x01"
                        "233;",
                        6),
       "&#233;"},
      {"it's", "it&apos;s"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"a\rb\nc\td", "a&#013;b&#010;c&#009;d"},
      {"C:\\dir", "C:&#092;dir"},
      {std::string_view("a\0b\0", 4), "ab"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape(x, c.in, ScanKind::Byte), c.out) << c.in;
    EXPECT_EQ(escape(x, c.in, ScanKind::Multibyte), c.out) << c.in;
  }
}

TEST(XmlOutputEscape, MultibyteScanKeepsTrailBytes) {
  // In code page 932 the character U+8868 is 0x95 0x5C: its trail byte is a backslash.
  XMLPACKET x(5, false, 932);
  const std::string_view text = "\x95\x5C<";
  EXPECT_EQ(escape(x, text, ScanKind::Multibyte), "\x95\x5C&lt;");
  EXPECT_EQ(escape(x, text, ScanKind::Byte), "\x95&#092;&lt;");
}

std::string attribute(XMLPACKET& x, const char* name, std::string_view value) {
  std::string out(1000, '\0');
  auto* start = reinterpret_cast<std::uint8_t*>(out.data());
  out.resize(static_cast<std::size_t>(x.WriteXmlAttribute(start, name, value) - start));
  return out;
}
std::string rowValue(XMLPACKET& x, const char* tag, std::string_view value) {
  std::string out(1000, '\0');
  auto* start = reinterpret_cast<std::uint8_t*>(out.data());
  out.resize(
      static_cast<std::size_t>(x.WriteXmlValue(start, tag, value.data(), value.size()) - start));
  return out;
}

// One character in the engine's two text forms and in the output forms.
struct Sample {
  std::uint32_t codePage;
  std::string_view codePageText;  // the character in the code page
  std::string_view utf8;          // the character in UTF-8
  std::string_view reference;     // its decimal character reference
};

TEST(XmlOutputConversion, RulesByFlags) {
  const Sample samples[] = {
      {1252, "\xE9", "\xC3\xA9", "&#233;"},           // small e with acute accent
      {932, "\x95\x5C", "\xE8\xA1\xA8", "&#34920;"},  // a double-byte character
  };
  for (const Sample& s : samples) {
    for (int flags = 0; flags < 4; ++flags) {
      const bool utf8Strings = flags & 1, utf8Output = flags & 2;
      SCOPED_TRACE(testing::Message()
                   << "cp " << s.codePage << " S " << utf8Strings << " U " << utf8Output);
      XMLPACKET x(utf8Output ? 13 : 5, utf8Strings, s.codePage);
      const std::string engine(utf8Strings ? s.utf8 : s.codePageText);
      const std::string out(utf8Output ? s.utf8 : s.codePageText);
      // Metadata values: references only for UTF-8 strings in a code-page document.
      const std::string meta = (utf8Strings && !utf8Output) ? std::string(s.reference) : out;
      EXPECT_EQ(attribute(x, "v", engine), " v=\"" + meta + "\"");
      // Names are converted, never turned into references.
      const std::string name = engine + "n";
      EXPECT_EQ(attribute(x, name.c_str(), "1"), " " + out + "n=\"1\"");
      // Row values are code-page text whatever the strings setting.
      EXPECT_EQ(rowValue(x, "t", s.codePageText), " t=\"" + out + "\"");
    }
  }
}

TEST(XmlOutputConversion, CharactersBeyondTheBmpAreOneUtf8Sequence) {
  // U+1F600 in code page 54936 reaches UTF-16 as a surrogate pair: four UTF-8 bytes, not two
  // encoded halves.
  XMLPACKET x(13, false, 54936);
  std::string buffer;
  EXPECT_EQ(x.CodePageToUtf8(std::string_view("a\x94\x39\xFC\x36", 5), buffer),
            "a\xF0\x9F\x98\x80");
}

TEST(XmlOutputConversion, ReferencesForEveryNonAsciiCharacter) {
  std::string buffer;
  // A four-byte sequence is one code point; text without high bytes is returned as it is.
  EXPECT_EQ(XMLPACKET::Utf8ToReferences("a\xF0\x9F\x98\x80"
                                        "b",
                                        buffer),
            "a&\x01"
            "128512;b");
  EXPECT_EQ(XMLPACKET::Utf8ToReferences("plain", buffer).data(), std::string_view("plain").data());
  // Bytes that are no UTF-8 sequence (a lead byte before plain letters, an overlong form, a
  // surrogate, a code point past U+10FFFF) are each a space; the letters after them stay.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"No\xF4"
       "esmer",
       "No esmer"},
      {"a\xC0\x80"
       "b",
       "a  b"},
      {"a\xED\xA0\x80"
       "b",
       "a   b"},
      {"a\xF4\x90\x80\x80"
       "b",
       "a    b"},
      {"a\xC3", "a "},
  };
  for (const auto& c : cases) EXPECT_EQ(XMLPACKET::Utf8ToReferences(c.in, buffer), c.out) << c.in;
}

TEST(XmlOutputDeclaration, FollowsTheOutputFlag) {
  XMLPACKET x(5, true, 1252);
  EXPECT_EQ(x.DeclarationLength(), 40u);
  x.setMode(13);
  EXPECT_EQ(x.DeclarationLength(), 57u);
  x.setMode(5);  // UTF-8 output is never cleared
  EXPECT_TRUE(x.utf8Output());
}

TEST(XmlOutputBounds, ReservationsHoldForLongAndAdversarialValues) {
  // Each value is written into a buffer of exactly the size its codec asks for.
  const std::string quotes(10000, '"'), high(10000, '\xE9'), mixed = std::string(5000, '<') + high;
  std::u16string wide(6000, u'\u20AC');
  wide += std::u16string(6000, u'&');
  for (const std::uint32_t mode : {5u, 13u}) {
    XMLPACKET x(mode, true, 1252);
    std::unique_ptr<XmlFLDConv> text, uni;
    ASSERT_EQ(CreateXmlValueCodec(0x00490004u, &x, text), 0u);
    ASSERT_EQ(CreateXmlValueCodec(0x004A0002u, &x, uni), 0u);
    text->setTagName("T");
    uni->setTagName("U");
    for (const std::string* v : {&quotes, &high, &mixed}) {
      const auto n = static_cast<std::int32_t>(v->size());
      std::vector<std::uint8_t> out(text->maxWriteLength(v->data(), n));
      const std::uint8_t* end = text->writeValue(out.data(), v->data(), n);
      EXPECT_LE(static_cast<std::size_t>(end - out.data()), out.size());
    }
    const auto n = static_cast<std::int32_t>(2 * wide.size());
    std::vector<std::uint8_t> out(uni->maxWriteLength(wide.data(), n));
    const std::uint8_t* end = uni->writeValue(out.data(), wide.data(), n);
    EXPECT_LE(static_cast<std::size_t>(end - out.data()), out.size());
  }
}

// A long text value is measured as it will be written: the room asked for holds it, and for text
// without markup is no larger (a memo's room is taken whole, zero-filled on a formatting thread).
TEST(XmlOutputBounds, LongTextsAskForTheRoomTheyTake) {
  std::string euro(9000, '\x80');  // three UTF-8 bytes each in code page 1252
  std::string letters(9000, '\xE9');
  std::string markup;
  for (int i = 0; i < 3000; ++i) markup += "a<\xE9&\"\n";
  std::string kanji;
  for (int i = 0; i < 3000; ++i) kanji += "\x95\x5C<";  // a trail byte that reads as a backslash
  const struct {
    std::uint32_t codePage;
    const std::string* text;
    bool exact;  // no markup: the room is the written length
  } cases[] = {
      {1252, &euro, true}, {1252, &letters, true}, {1252, &markup, false}, {932, &kanji, false}};
  for (const std::uint32_t mode : {5u, 13u}) {
    for (const auto& c : cases) {
      for (const bool tagged : {true, false}) {
        XMLPACKET x(mode, false, c.codePage);
        std::unique_ptr<XmlFLDConv> text;
        ASSERT_EQ(CreateXmlValueCodec(0x00490004u, &x, text), 0u);
        if (tagged) text->setTagName("T");
        const auto n = static_cast<std::int32_t>(c.text->size());
        std::vector<std::uint8_t> out(text->maxWriteLength(c.text->data(), n));
        const std::uint8_t* end = text->writeValue(out.data(), c.text->data(), n);
        const auto written = static_cast<std::size_t>(end - out.data());
        SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(c.codePage) +
                     (tagged ? " tagged" : ""));
        EXPECT_LE(written, out.size());
        if (c.exact) {
          EXPECT_LE(out.size(), written + 16);
        }
      }
    }
  }
}

// A long text of a single-byte code page is converted to UTF-8 in slices: the same text as byte
// by byte, wherever the slices end.
TEST(XmlOutputConversions, LongTextsConvertAsTheirBytesDo) {
  for (const std::uint32_t codePage : {1252u, 1251u, 874u}) {
    XMLPACKET x(13, false, codePage);
    std::string text;
    for (std::size_t i = 0; text.size() < (std::size_t{3} << 20) + 7; ++i)
      text.push_back(static_cast<char>(i % 3 == 0 ? 'a' + i % 26 : 0x80 + i % 128));
    std::string perByte[256], buffer;
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      perByte[b] = std::string(x.CodePageToUtf8(std::string_view(&c, 1), buffer));
    }
    std::string expected;
    for (const char c : text) expected += perByte[static_cast<std::uint8_t>(c)];
    EXPECT_EQ(x.CodePageToUtf8(text, buffer), expected) << codePage;
  }
}

// Single-byte code pages convert through a table of their high bytes: the text the platform's
// conversion of the whole text gives, for every byte and code page.
TEST(XmlOutputConversions, SingleByteCodePagesGiveThePlatformsText) {
  std::string text;
  for (int round = 0; round < 3; ++round)
    for (int b = 1; b < 256; ++b) text.push_back(static_cast<char>(b));
  for (const std::uint32_t codePage :
       {1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 874u, 437u, 850u, 866u}) {
    std::u16string wide;
    ASSERT_TRUE(platform::multiByteToWide(codePage, text, wide)) << codePage;
    std::string expected;
    for (const char16_t u : wide) {
      if (u < 0x80) {
        expected.push_back(static_cast<char>(u));
      } else if (u < 0x800) {
        expected.push_back(static_cast<char>(0xC0 | u >> 6));
        expected.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else {
        expected.push_back(static_cast<char>(0xE0 | u >> 12));
        expected.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        expected.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    }
    XMLPACKET x(13, false, codePage);
    std::string buffer;
    EXPECT_EQ(x.CodePageToUtf8(text, buffer), expected) << codePage;
  }
}

TEST(XmlTagNames, Derivation) {
  const struct {
    bool utf8Strings, utf8Output;
    std::uint32_t codePage;
    std::string_view name;
    std::uint32_t ordinal;
    std::vector<std::string> earlier;
    std::string_view tag;
    bool differs;
  } cases[] = {
      {true, false, 1252, "ID", 0, {}, "ID", false},
      {true, false, 1252, "Unit Price", 0, {}, "Unit_Price", true},
      {true, false, 1252, "a!#$%()*?b", 0, {}, "a________b", true},
      {true, false, 1252, "x-y.z_9", 0, {}, "x-y.z_9", false},
      {true, false, 1252, "ns:name", 0, {}, "ns_name", true},
      {true, false, 1252, "a/b=c", 0, {}, "a_b_c", true},
      {true, false, 1252, "1st", 0, {}, "_st", true},
      {true, false, 1252, ".x", 0, {}, "_x", true},
      {true, false, 1252, "", 4, {}, "xF4", true},
      {true, false, 1252, "caf\xC3\xA9", 3, {}, "xF3", true},
      {true, true, 1252, "caf\xC3\xA9", 3, {}, "caf\xC3\xA9", false},
      {true,
       true,
       1252,
       "a\xC3\x97"
       "b",
       2,
       {},
       "xF2",
       true},                                           // U+00D7 is no name character
      {true, true, 1252, "a\xC3", 2, {}, "xF2", true},  // malformed UTF-8
      {false, false, 1252, "caf\xE9", 1, {}, "caf\xE9", false},
      {false, true, 932, "\x95\x5C", 5, {}, "\x95\x5C", false},
      {false, false, 932, "\x95\x5C", 5, {}, "xF5", true},
      {true, false, 1252, "A B", 7, {"A_B"}, "xF7", true},
      {true, false, 1252, "Name", 7, {"Name"}, "xF7", true},
      {true, false, 1252, "A B", 7, {"A_B", "xF7"}, "xF7_", true},
  };
  for (const auto& c : cases) {
    XMLPACKET x(c.utf8Output ? 13 : 5, c.utf8Strings, c.codePage);
    std::string tag;
    const bool differs = deriveTagName(x, c.name, c.ordinal, c.earlier, tag);
    EXPECT_EQ(tag, c.tag) << c.name;
    EXPECT_EQ(differs, c.differs) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::xml
