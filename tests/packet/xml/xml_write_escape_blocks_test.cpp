// Escaping of row values at every position of the block scan: a character that needs escaping
// (or, for UTF-8 output, a byte that needs converting) before, inside and after each block of
// sixteen bytes and in the short tail, alone and in runs, compared with an escape made byte by
// byte; the same through the portable byte scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/xml/xml_packet.hpp"
#include "types/string_text.hpp"

namespace ostrel::xml {
namespace {

// The escape of `text` one byte at a time, by the table of the output layer.
std::string byteByByte(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&': {
        // A converter's reference: the marker, digits and ";".
        std::size_t k = i + 2;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
        const bool reference = i + 1 < text.size() && text[i + 1] == kReferenceMarker &&
                               k > i + 2 && k < text.size() && text[k] == ';';
        if (reference) {
          out += "&#";
          ++i;
        } else {
          out += "&amp;";
        }
        break;
      }
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#013;";
        break;
      case '\n':
        out += "&#010;";
        break;
      case '\t':
        out += "&#009;";
        break;
      case '\\':
        out += "&#092;";
        break;
      case '\0':
        break;
      default:
        out += text[i];
    }
  }
  return out;
}

// The row value as the writer writes it: the prefix, the text, the quote.
std::string rowValue(XMLPACKET& x, std::string_view text) {
  std::string prefix;
  x.prepareAttributePrefix("V", prefix);
  // Exactly the reservation's bound, so that a block stored past it would be caught by the
  // sanitizer build.
  std::string out(prefix.size() + XMLPACKET::escapedBound(text.data(), text.size()) + 1, '\0');
  auto* start = reinterpret_cast<std::uint8_t*>(out.data());
  out.resize(static_cast<std::size_t>(
      x.WritePreparedValue(start, prefix, text.data(), text.size()) - start));
  return out;
}

TEST(XmlOutputEscapeBlocks, MarkedCharacterAtEveryPosition) {
  XMLPACKET codePage(5, false, 1252);
  XMLPACKET utf8(13, false, 1252);
  const std::string marked[] = {"<",
                                ">",
                                "&",
                                "'",
                                "\"",
                                "\r",
                                "\n",
                                "\t",
                                "\\",
                                std::string(1, '\0'),
                                std::string("&\x01", 2),
                                std::string("&\x01"
                                            "65;",
                                            5)};
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::string& m : marked) {
        std::string text(length, 'a');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
        text.replace(at, 1, m);
        const std::string expected = " V=\"" + byteByByte(text) + "\"";
        EXPECT_EQ(rowValue(codePage, text), expected) << length << " " << at;
        EXPECT_EQ(rowValue(utf8, text), expected) << length << " " << at;
      }
    }
  }
}

TEST(XmlOutputEscapeBlocks, HighByteAtEveryPositionIsConverted) {
  // With UTF-8 output a code-page byte stops the fast scan: the value is converted first.
  XMLPACKET utf8(13, false, 1252);
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'x');
      text[at] = '\xE9';  // U+00E9 in code page 1252
      if (at + 1 < length) text[at + 1] = '<';
      std::string expected = " V=\"" + std::string(at, 'x') + "\xC3\xA9";
      if (at + 1 < length) expected += "&lt;" + std::string(length - at - 2, 'x');
      expected += "\"";
      EXPECT_EQ(rowValue(utf8, text), expected) << length << " " << at;
    }
  }
}

// Texts of `length` bytes of letters with `marks` put in at `at` (cut at the end).
std::string textWith(std::size_t length, std::size_t at, std::string_view marks) {
  std::string text(length, 'a');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  for (std::size_t i = 0; i < marks.size() && at + i < length; ++i) text[at + i] = marks[i];
  return text;
}

// The code-page text as UTF-8 by the general conversion.
std::string generalUtf8(std::string_view text) {
  XMLPACKET x(13, false, 1252);
  std::string buffer;
  return std::string(x.CodePageToUtf8(text, buffer));
}

TEST(XmlOutputEscapeBlocks, RunsOfMarkedBytesAroundBlockEdgesBothScans) {
  using namespace std::string_literals;
  // Runs of bytes that the block test marks: escapes side by side, control bytes that are
  // copied, high bytes (copied for code-page output, converted for UTF-8), zero bytes, and
  // references whose digits run past a block's end.
  const std::vector<std::string> runs = {"\r\n"s,
                                         "&<>'\"\\\t"s,
                                         "\x01\x02\x1F\x0B"s,
                                         "\x80\xE9\xFF\x9F"s,
                                         "\xE9<\xFC&"s,
                                         "a\0b\0\0c"s,
                                         "&\x01"
                                         "123;"s,
                                         "&\x01"
                                         "9;\x01"s,
                                         "&\x01;&\x01x;"s,
                                         "\x7F\x20\x1F\x00"s,
                                         "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\""s};
  for (const bool portable : {false, true}) {
    XMLPACKET codePage(5, false, 1252);
    XMLPACKET utf8(13, false, 1252);
    codePage.usePortableScan(portable);
    utf8.usePortableScan(portable);
    for (std::size_t length = 1; length <= 52; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        for (const std::string& run : runs) {
          const std::string text = textWith(length, at, run);
          EXPECT_EQ(rowValue(codePage, text), " V=\"" + byteByByte(text) + "\"")
              << portable << " " << length << " " << at;
          EXPECT_EQ(rowValue(utf8, text), " V=\"" + byteByByte(generalUtf8(text)) + "\"")
              << portable << " " << length << " " << at;
        }
      }
    }
  }
}

TEST(XmlOutputEscapeBlocks, ByteScanCopiesHighBytes) {
  // Metadata and UTF-8 texts: bytes of 0x80 and above are copied as they are, escapes found.
  using namespace std::string_literals;
  XMLPACKET x(13, true, 1252);
  for (const bool portable : {false, true}) {
    x.usePortableScan(portable);
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        const std::string text = textWith(length, at, "\xC3\xA9<\xE2\x82\xAC\n"s);
        std::string out(XMLPACKET::escapedBound(text.data(), text.size()), '\0');
        auto* start = reinterpret_cast<std::uint8_t*>(out.data());
        out.resize(static_cast<std::size_t>(
            x.EscapeText(start, text.data(), text.size(), ScanKind::Byte) - start));
        EXPECT_EQ(out, byteByByte(text)) << portable << " " << length << " " << at;
      }
    }
  }
}

// UTF-16 row values written from their units in one pass: the same as the general path writes
// of their reference text, for every kind of unit at every position around the blocks of eight
// units; a text with an "&" or a surrogate half is left to the general path.
TEST(XmlOutputEscapeBlocks, Text16RowValuesMatchTheReferenceText) {
  XMLPACKET x(5, false, 1252);
  std::string prefix;
  x.prepareAttributePrefix("V", prefix);
  const char16_t others[] = {u'<',    u'"',      u'\r',     u'\t',     u'\\',
                             u'\0',   u'\x01',   u'\x1F',   u'\x7F',   u'\x80',
                             u'\xE9', u'\u03B1', u'\u0141', u'\u20AC', u'\uFFFF'};
  const auto bytesOf = [](const std::u16string& units) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t u : units) {
      bytes.push_back(static_cast<std::uint8_t>(u));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
  };
  const auto written = [&](const std::vector<std::uint8_t>& bytes, std::string& out) {
    out.assign(prefix.size() + 4 * bytes.size() + 2, '\0');  // 8 bytes a unit and the quote
    auto* start = reinterpret_cast<std::uint8_t*>(out.data());
    std::uint8_t* end = XMLPACKET::WritePreparedText16(start, prefix, bytes.data(), bytes.size());
    if (end) out.resize(static_cast<std::size_t>(end - start));
    return end != nullptr;
  };
  for (std::size_t length = 1; length <= 30; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::u16string units;
      for (std::size_t i = 0; i < length; ++i) units.push_back(static_cast<char16_t>('a' + i % 26));
      for (const char16_t other : others) {
        units[at] = other;
        const std::vector<std::uint8_t> bytes = bytesOf(units);
        std::string reference(4 * bytes.size() + 1, '\0');
        reference.resize(types::encodeText16(bytes.data(), bytes.size(), reference.data()));
        std::string out;
        ASSERT_TRUE(written(bytes, out)) << length << " " << at;
        EXPECT_EQ(out, rowValue(x, reference)) << length << " " << at << " " << int{other};
      }
      for (const char16_t general : {u'&', static_cast<char16_t>(0xD83D)}) {
        units[at] = general;
        std::string out;
        EXPECT_FALSE(written(bytesOf(units), out)) << length << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::xml
