// Escaping of row values at every position of the block scan: a character that needs escaping
// (or, for UTF-8 output, a byte that needs converting) before, inside and after each block of
// sixteen bytes and in the short tail, alone and in runs, compared with an escape made byte by
// byte; the same through the portable byte scan.
#include <gtest/gtest.h>

#include <memory>
#include <random>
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
        // A converter's reference: the marker, digits and ";", zero bytes (dropped) anywhere
        // after the "&".
        std::size_t m = i + 1;
        while (m < text.size() && text[m] == '\0') ++m;
        std::size_t k = m + 1;
        bool digits = false;
        for (; k < text.size() && ((text[k] >= '0' && text[k] <= '9') || text[k] == '\0'); ++k)
          digits = digits || text[k] != '\0';
        const bool reference = m < text.size() && text[m] == kReferenceMarker && digits &&
                               k < text.size() && text[k] == ';';
        if (reference) {
          out += "&#";
          i = m;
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
  static XMLPACKET x(13, false, 1252);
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
// units; a text with a surrogate half is left to the general path.
TEST(XmlOutputEscapeBlocks, Text16RowValuesMatchTheReferenceText) {
  XMLPACKET x(5, false, 1252);
  std::string prefix;
  x.prepareAttributePrefix("V", prefix);
  const char16_t others[] = {u'<',      u'"',      u'\r',     u'\t',    u'\\',   u'&',
                             u'\0',     u'\x01',   u'\x1F',   u'\x7F',  u'\x80', u'\xE9',
                             u'\u03B1', u'\u0141', u'\u20AC', u'\uFFFF'};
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
      units[at] = static_cast<char16_t>(0xD83D);
      std::string out;
      EXPECT_FALSE(written(bytesOf(units), out)) << length << " " << at;
    }
  }
}

// The row value (attribute "V") written into a heap area of exactly `room` bytes of text, so
// that a store past it is caught by the sanitizer build.
std::string rowValueInRoom(XMLPACKET& x, std::string_view text, std::size_t room) {
  constexpr std::string_view prefix = " V=\"";  // what prepareAttributePrefix makes of "V"
  const std::size_t size = prefix.size() + room + 1;
  const auto area = std::make_unique<std::uint8_t[]>(size);
  const std::uint8_t* end = x.WritePreparedValue(area.get(), prefix, text.data(), text.size());
  return std::string(reinterpret_cast<const char*>(area.get()),
                     static_cast<std::size_t>(end - area.get()));
}

// Both block scans (code page, and UTF-8 converting through the byte table) against the
// byte-by-byte escape of the text, and of its general UTF-8 conversion, each in the tightest
// room its reservation gives: the measured length of a long value and the scan bound.
void expectBothScansMatch(XMLPACKET& codePage, XMLPACKET& utf8, const std::string& text) {
  const std::string plain = " V=\"" + byteByByte(text) + "\"";
  const std::string converted = " V=\"" + byteByByte(generalUtf8(text)) + "\"";
  const std::size_t bound = XMLPACKET::escapedBound(text.data(), text.size());
  EXPECT_EQ(rowValueInRoom(codePage, text, bound), plain);
  EXPECT_EQ(
      rowValueInRoom(codePage, text, codePage.writtenValueLength(text.data(), text.size(), true)),
      plain);
  EXPECT_EQ(rowValueInRoom(utf8, text, bound), converted);
  EXPECT_EQ(rowValueInRoom(utf8, text, utf8.writtenValueLength(text.data(), text.size(), true)),
            converted);
}

TEST(XmlOutputEscapeBlocks, EveryByteValueAtEveryPlaceAroundTheBlocks) {
  // Every byte value alone at every place of texts that end in every part of a block, with
  // zero to three blocks before the last 32 bytes (in the long ones, at the places next to a
  // block's edge and in the last 32 bytes), and as a pair in texts of up to 33 bytes.
  XMLPACKET codePage(5, false, 1252);
  XMLPACKET utf8(13, false, 1252);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 36; ++n) lengths.push_back(n);
  for (const std::size_t n : {47, 48, 49, 63, 64, 65, 80, 81}) lengths.push_back(n);
  for (int c = 0; c < 256; ++c) {
    for (const std::size_t length : lengths) {
      for (std::size_t at = 0; at < length; ++at) {
        if (length > 36 && at % 16 > 1 && at % 16 < 15 && at + 33 < length) continue;
        for (const std::size_t count : {1, 2}) {
          if (count == 2 && length > 33) break;  // pairs: in the rest and the first block
          std::string text = textWith(length, 0, "");
          for (std::size_t i = at; i < at + count && i < length; ++i)
            text[i] = static_cast<char>(c);
          expectBothScansMatch(codePage, utf8, text);
          if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "byte " << c << ", length " << length << ", at " << at << ", count "
                          << count;
            return;
          }
        }
      }
    }
  }
}

TEST(XmlOutputEscapeBlocks, DenseRandomTextsMatchTheByteScan) {
  // Texts of marked bytes side by side: escapes, copied control bytes, zero bytes, high bytes,
  // "#", and references of one to five digits (some cut or with a zero byte inside), at random
  // lengths, so that marks fall on every place of a block and references run across its end.
  using namespace std::string_literals;
  const std::vector<std::string> pieces = {"<"s,
                                           ">"s,
                                           "&"s,
                                           "'"s,
                                           "\""s,
                                           "\r"s,
                                           "\n"s,
                                           "\t"s,
                                           "\\"s,
                                           "#"s,
                                           "\0"s,
                                           "\x01"s,
                                           "\x1F"s,
                                           "\x7F"s,
                                           "\x80"s,
                                           "\x81"s,
                                           "\x9F"s,
                                           "\xA0"s,
                                           "\xE9"s,
                                           "\xFF"s,
                                           "a"s,
                                           "Z"s,
                                           " "s,
                                           "&\x01"s,
                                           "&\x01"
                                           "7;"s,
                                           "&\x01"
                                           "65535;"s,
                                           "&\x01"
                                           "12"s,
                                           "&\0\x01"
                                           "4;"s,
                                           "&\x01"
                                           "3\0"
                                           "1;"s,
                                           "&#"s};
  XMLPACKET codePage(5, false, 1252);
  XMLPACKET utf8(13, false, 1252);
  std::mt19937 random(20261226);
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    const auto length = std::uniform_int_distribution<std::size_t>(0, 140)(random);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    const bool plainRuns = round % 3 == 0;  // sparse marks between letters
    while (text.size() < length) {
      if (plainRuns && random() % 4 != 0) {
        text += static_cast<char>('a' + random() % 26);
      } else {
        text += pieces[pick(random)];
      }
    }
    // Any byte, now and then, at any place.
    if (!text.empty() && round % 2 == 0) text[random() % text.size()] = static_cast<char>(random());
    SCOPED_TRACE(testing::Message() << "round " << round);
    expectBothScansMatch(codePage, utf8, text);
    codePage.usePortableScan(true);
    utf8.usePortableScan(true);
    expectBothScansMatch(codePage, utf8, text);
    codePage.usePortableScan(false);
    utf8.usePortableScan(false);
    if (testing::Test::HasFailure()) return;
  }
}

// UTF-16 texts of many kinds of unit side by side, in the room the measured bound of a long
// UTF-16 value gives (8 bytes a unit of 128 and above, 6 an escaped or zero one, 1 any other,
// and 8 more): the same as the general path writes of their reference text.
TEST(XmlOutputEscapeBlocks, DenseText16RowValuesInTheirTightestRoom) {
  XMLPACKET x(5, false, 1252);
  std::string prefix;
  x.prepareAttributePrefix("V", prefix);
  // Pieces of texts: single units, and runs that read as a converter's reference in the
  // reference text ("&", zero units, the marker, digits, ";"), whole and cut.
  const std::u16string pieces[] = {u"a",
                                   u" ",
                                   u"#",
                                   u"<",
                                   u">",
                                   u"'",
                                   u"\"",
                                   u"\r",
                                   u"\n",
                                   u"\t",
                                   u"\\",
                                   std::u16string(1, u'\0'),
                                   u"\x01",
                                   u"\x7F",
                                   u"\x80",
                                   u"\xFF",
                                   u"\u0100",
                                   u"\u03E7",
                                   u"\u03E8",
                                   u"\u270F",
                                   u"\u2710",
                                   u"\uD7FF",
                                   u"\uE000",
                                   u"\uFFFF",
                                   u"&",
                                   u"&\x01",
                                   u"&\x01"
                                   u"7;",
                                   u"&\x01"
                                   u"65;",
                                   u"&\x01;",
                                   u"\x01"
                                   u"12;",
                                   std::u16string(u"&\0\x01"
                                                  u"4;",
                                                  5),
                                   std::u16string(u"&\x01"
                                                  u"3\0"
                                                  u"1;",
                                                  6)};
  std::mt19937 random(1226);
  const auto check = [&](const std::u16string& units) {
    std::vector<std::uint8_t> bytes;
    std::size_t room = prefix.size() + 8;
    for (const char16_t u : units) {
      bytes.push_back(static_cast<std::uint8_t>(u));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
      const bool markup =
          u == 0 || std::u16string_view(u"<>&'\"\r\n\t\\").find(u) != std::u16string_view::npos;
      room += u >= 0x80 ? 8 : markup ? 6 : 1;
    }
    const auto area = std::make_unique<std::uint8_t[]>(room);
    const std::uint8_t* end =
        XMLPACKET::WritePreparedText16(area.get(), prefix, bytes.data(), bytes.size());
    ASSERT_NE(end, nullptr);
    std::string reference(4 * bytes.size() + 1, '\0');
    reference.resize(types::encodeText16(bytes.data(), bytes.size(), reference.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.get()),
                          static_cast<std::size_t>(end - area.get())),
              rowValue(x, reference));
  };
  // Every unit below 0x180 at every place of texts of up to three blocks of eight.
  for (std::size_t length = 1; length <= 25; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char16_t unit = 0; unit < 0x180; ++unit) {
        std::u16string units(length, u'x');
        units[at] = unit;
        check(units);
        if (testing::Test::HasFailure()) {
          ADD_FAILURE() << "length " << length << ", at " << at << ", unit " << int{unit};
          return;
        }
      }
    }
  }
  for (int round = 0; round < 3000; ++round) {
    const auto length = std::uniform_int_distribution<std::size_t>(0, 60)(random);
    std::u16string units;
    while (units.size() < length) units += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(testing::Message() << "round " << round);
    check(units);
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace ostrel::xml
