// Escaping of row values at every position of the block scan: a character that needs escaping
// (or, for UTF-8 output, a byte that needs converting) before, inside and after each block of
// sixteen or eight bytes, compared with an escape made byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "packet/xml/xml_packet.hpp"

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

}  // namespace
}  // namespace ostrel::xml
