// 8-bit and UTF-16 string texts, fixed-width copies and base64.
#include "types/string_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "exact_text.hpp"
#include "types/base64.hpp"

namespace ostrel::types {
namespace {

using testing::ExactText;

// decodeText8 run twice, as the codecs do: count, then decode into a buffer of that size.
std::string text8(std::string_view s, bool utf8, std::uint32_t codePage = 1252,
                  bool useTables = true) {
  TextScratch scratch;
  scratch.useTables = useTables;
  const ExactText t(s);
  const std::size_t n = decodeText8(t.data(), t.size(), utf8, codePage, scratch, nullptr, 0);
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(decodeText8(t.data(), t.size(), utf8, codePage, scratch, out.data(), out.size()), n);
  EXPECT_EQ(out.back(), 0);
  return std::string(out.begin(), out.end() - 1);
}

std::u16string text16(std::string_view s, bool utf8) {
  const ExactText t(s);
  const std::size_t n = decodeText16(t.data(), t.size(), utf8, nullptr, 0);
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(decodeText16(t.data(), t.size(), utf8, out.data(), out.size()), n);
  std::u16string units;
  for (std::size_t k = 0; k + 1 < n; k += 2)
    units.push_back(static_cast<char16_t>(out[k] | (out[k + 1] << 8)));
  EXPECT_EQ(units.back(), 0);
  units.pop_back();
  return units;
}

std::string encode16(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  std::vector<char> out(encodeText16Capacity(bytes.data(), bytes.size()));
  const std::size_t n = encodeText16(bytes.data(), bytes.size(), out.data());
  EXPECT_LT(n, out.size());
  EXPECT_EQ(out[n], '\0');
  return std::string(out.data(), n);
}

// A long run of non-ASCII UTF-8 decodes into the code page in pieces, as each character would
// alone, wherever a piece ends; a malformed sequence at the end is still one character.
TEST(Text8, LongRunsOfNonAsciiDecodeAsTheirCharactersDo) {
  const std::string letters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xC5\xA1", "\xF0\x9F\x98\x80"};
  for (const std::uint32_t codePage : {1252u, 932u}) {
    std::string run, expected;
    for (std::size_t i = 0; i < 100000; ++i) {
      run += letters[i % 4];
      expected += text8(letters[i % 4], true, codePage);
    }
    run += "\xC3";
    expected += text8("\xC3", true, codePage);
    EXPECT_EQ(text8(run, true, codePage), expected) << codePage;
  }
}

TEST(Text8, References) {
  struct Case {
    const char* text;
    std::string decoded;
  };
  const Case cases[] = {
      {"a&amp;b", "a&b"}, {"&unknown;", "&unknown;"},
      {"&#65;", "A"},     {"&#x41;&#X6a;", "Aj"},
      {"&#321;", "A"},  // kept in 8 bits
      {"&#233;", "\xE9"}, {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&axxx;b", "&;b"},  // "&a" without "p" is taken as the five characters of "&amp;"
      {"&lx", "<"},        // only the letters that tell references apart are looked at
      {"&#65", "A"},      {"&", "&"},
      {"&a", "&"},        {"x&", "x&"},
      {"&&lt;", "&<"},    {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text8(c.text, false), c.decoded) << c.text;
    EXPECT_EQ(text8(c.text, true), c.decoded) << c.text;
  }
  TextScratch scratch;
  EXPECT_EQ(decodeText8("a&amp;b", 7, false, 1252, scratch, nullptr, 0), 4u);
}

TEST(Text8, Utf8IsConvertedToTheCodePage) {
  EXPECT_EQ(text8("caf\xC3\xA9", true), "caf\xE9");
  EXPECT_EQ(text8("\xE2\x82\xAC 5", true), "\x80 5");            // euro sign in 1252
  EXPECT_EQ(text8("\xC3\xA9\xC3\xA8&amp;", true), "\xE9\xE8&");  // a run of sequences
  EXPECT_EQ(text8("\xE4\xB8\xAD", true), "?");                   // not in the code page
  EXPECT_EQ(text8("caf\xC3\xA9", false), "caf\xC3\xA9");         // not UTF-8: bytes as they are
  EXPECT_EQ(text8("\xC3\xA9", true, 65001), "\xC3\xA9");
  // Sequences cut off by the end of the text never read past it.
  EXPECT_EQ(text8("a\xC3", true), "a ");
  EXPECT_EQ(text8("a\xE2\x82", true), "a  ");
}

// UTF-8 into a code page through its tables gives what the platform's conversion of each run
// gives: every character of the BMP, characters outside it, surrogates written as three bytes
// (alone, in pairs, a pair split by the end of a piece), cut and malformed sequences.
TEST(Text8, TablesConvertUtf8AsThePlatformDoes) {
  const auto utf8Of = [](std::uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
  };
  std::string everyBmp;
  for (std::uint32_t cp = 0x80; cp <= 0xFFFF; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) everyBmp += utf8Of(cp);
  std::string splitPair;
  for (int i = 0; i < 32767; ++i) splitPair += "\xE2\x82\xAC";
  splitPair += "\xED\xA0\x80\xED\xB0\x80";  // the pair's halves in two pieces
  const std::string texts[] = {
      everyBmp,
      splitPair,
      "caf\xC3\xA9 \xE2\x82\xAC \xD0\x96 \xCE\xA9 \xE4\xB8\xAD",
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",  // outside the BMP
      "\xED\xA0\x80\xED\xB0\x80",          // a pair written as two sequences
      "\xED\xA0\x80\xED\xA0\x80\xED\xB0\x80"
      "a\xED\xB0\x80\xED\xA0\x80",
      "\x80\xBF\xC0\xAF\xC1\xBF\xF8\x88\xFF\xFE",  // bytes that start no sequence
      "\xC3"
      "a\xE2\x82"
      "a\xF0\x9F\x98"
      "a",  // leads followed by too few bytes
      "a\xC3",
      "a\xE2\x82",
      "a\xF0\x9F\x98",  // cut by the end
      "\xC3\xA9&amp;\xC3\xA9&#233;&#8364;\xC3\xA9",
  };
  for (const std::uint32_t codePage : {1252u, 1251u, 1253u, 1250u, 932u}) {
    for (const std::string& t : texts) {
      EXPECT_EQ(text8(t, true, codePage, true), text8(t, true, codePage, false))
          << codePage << " " << t.substr(0, 40);
    }
  }
}

TEST(Text8, DestinationCapacityIsRespected) {
  TextScratch scratch;
  std::uint8_t out[4] = {1, 1, 1, 1};
  EXPECT_EQ(decodeText8("abcdefgh", 8, false, 1252, scratch, out, 3), 9u);
  EXPECT_EQ(std::memcmp(out, "abc\x01", 4), 0);
}

TEST(Text16, EncodeWithReferenceMarkers) {
  EXPECT_EQ(encode16(u"abc"), "abc");
  EXPECT_EQ(encode16(u"\u00E9\u20AC"),
            "&\x01"
            "233;&\x01"
            "8364;");
  EXPECT_EQ(encode16(u"\u0080"),
            "&\x01"
            "128;");
  EXPECT_EQ(encode16(u"\U0001F600"),
            "&\x01"
            "55357;&\x01"
            "56832;");
  EXPECT_EQ(encode16(u"\uFFFF"),
            "&\x01"
            "65535;");
  EXPECT_EQ(encode16(u""), "");
  // An odd last byte is not a unit.
  const std::uint8_t odd[3] = {'a', 0, 'b'};
  char out[8];
  EXPECT_EQ(encodeText16(odd, 3, out), 1u);
  EXPECT_EQ(encodeText16Capacity(odd, 3), 2u);
}

// Runs of ASCII units, copied several at a time, meet a unit of 128 and above (or a unit whose
// low byte is ASCII but whose high byte is not zero) at every position: the same text as unit by
// unit.
TEST(Text16, AsciiRunsMeetOtherUnitsAtEveryPosition) {
  const char16_t others[] = {
      u'\u0080', u'\u0100', u'\u0141', u'\u20AC', static_cast<char16_t>(0xD83D), u'\u00FF'};
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char16_t other : others) {
        std::u16string units;
        std::string expected;
        for (std::size_t i = 0; i < length; ++i) {
          if (i == at) {
            units.push_back(other);
            expected += "&\x01" + std::to_string(static_cast<unsigned>(other)) + ";";
          } else {
            units.push_back(static_cast<char16_t>('a' + i % 26));
            expected += static_cast<char>('a' + i % 26);
          }
        }
        EXPECT_EQ(encode16(units), expected) << length << " " << at;
      }
    }
  }
}

TEST(Text16, Decode) {
  EXPECT_EQ(text16("&#233;", false), u"\u00E9");
  EXPECT_EQ(text16("&#x20AC;&lt;", false), u"\u20AC<");
  EXPECT_EQ(text16("&#128512;", false), u"\U0001F600");
  EXPECT_EQ(text16("&#1114112;&#99999999999999;", false), u"\uFFFD\uFFFD");
  EXPECT_EQ(text16("a&b", false), u"a&b");
  EXPECT_EQ(text16("\xC3\xA9", true), u"\u00E9");
  EXPECT_EQ(text16("\xE2\x82\xAC", true), u"\u20AC");
  EXPECT_EQ(text16("\xF0\x9F\x98\x80", true), u"\U0001F600");
  EXPECT_EQ(text16("\xC3\xA9", false), u"\u00C3\u00A9");             // not UTF-8: one unit per byte
  EXPECT_EQ(text16("\xA9", true), u"\u00A9");                        // a lone continuation byte
  EXPECT_EQ(text16("x\xF0\x9F\x98", true), u"x\u00F0\u009F\u0098");  // cut off at the end
  EXPECT_EQ(text16("", true), u"");
  const std::size_t n = decodeText16("ab", 2, false, nullptr, 0);
  EXPECT_EQ(n, 6u);  // 2 x (units + 1)
}

TEST(Text16, EncodedTextDecodesBack) {
  const std::u16string units = u"A\u00E9\u20AC\U0001F600z\u0080\uFFFE";
  std::string text = encode16(units);
  // The output layer turns each marker into "&#".
  for (std::size_t p = 0; (p = text.find("&\x01", p)) != std::string::npos;)
    text.replace(p, 2, "&#");
  EXPECT_EQ(text16(text, false), units);
  EXPECT_EQ(text16(text, true), units);
}

TEST(FixedText, ShorterTextIsZeroFilled) {
  std::uint8_t out[6];
  std::memset(out, 0xAA, sizeof out);
  const ExactText t("abc");
  copyFixedText(t.data(), t.size(), out, 6);
  EXPECT_EQ(std::memcmp(out, "abc\0\0\0", 6), 0);
  copyFixedText("abcdefgh", 8, out, 4);
  EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);
  copyFixedText(nullptr, 0, out, 0);
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::vector<char> out(base64EncodedLength(bytes.size()) + 1);
  const std::size_t n = encodeBase64(bytes.data(), bytes.size(), out.data());
  EXPECT_EQ(n, base64EncodedLength(bytes.size()));
  EXPECT_EQ(out[n], '\0');
  return std::string(out.data(), n);
}

std::vector<std::uint8_t> unbase64(std::string_view s) {
  const ExactText t(s);
  const std::size_t n = decodeBase64(t.data(), t.size(), nullptr, 0);
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(decodeBase64(t.data(), t.size(), out.data(), out.size()), n);
  return out;
}

TEST(Base64, EveryLengthAsSixBitsAtATime) {
  // Lengths around every step the encoder takes (one and two groups at a time, the tail): the
  // text as the alphabet gives it six bits by six bits.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t state = 12345;
  for (std::size_t n = 0; n <= 70; ++n) {
    std::string expected;
    for (std::size_t g = 0; g < n; g += 3) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (g + k < n ? bytes[g + k] : 0u);
      const std::size_t sextets = n - g >= 3 ? 4 : n - g + 1;
      for (std::size_t k = 0; k < 4; ++k)
        expected += k < sextets ? kAlphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
    }
    EXPECT_EQ(base64(bytes), expected) << n;
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<std::uint8_t>(state >> 16));
  }
}

TEST(Base64, KnownTexts) {
  EXPECT_EQ(base64({}), "");
  EXPECT_EQ(base64({'M'}), "TQ==");
  EXPECT_EQ(base64({'M', 'a'}), "TWE=");
  EXPECT_EQ(base64({'M', 'a', 'n'}), "TWFu");
  EXPECT_EQ(base64({0xFB, 0xFF, 0xBF}), "+/+/");
  EXPECT_EQ(unbase64("TQ=="), (std::vector<std::uint8_t>{'M'}));
  EXPECT_EQ(unbase64("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
  EXPECT_EQ(unbase64(" \r\nTWFu"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
  EXPECT_TRUE(unbase64("").empty());
  EXPECT_TRUE(unbase64("TWF").empty());  // an incomplete group
  EXPECT_EQ(unbase64("TW@uTWFu"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));  // bad group
}

// The decoder's rules one character at a time: pieces of up to 76 characters after the
// characters outside the alphabet that precede them, whole groups of four only, a group with
// another character passed over, padding ending what a group gives.
std::size_t referenceUnbase64(std::string_view text, std::uint8_t* dest, std::size_t capacity) {
  const auto valueOf = [](char c) -> int {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (c == '=') return -2;
    const std::size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  };
  std::size_t count = 0;
  const auto put = [&](std::uint32_t byte) {
    if (dest && count < capacity) dest[count] = static_cast<std::uint8_t>(byte);
    ++count;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && valueOf(text[i]) == -1) ++i;
    const std::size_t end = std::min(text.size(), i + 76);
    for (; i + 4 <= end; i += 4) {
      const int a = valueOf(text[i]);
      const int b = valueOf(text[i + 1]);
      const int c = valueOf(text[i + 2]);
      const int d = valueOf(text[i + 3]);
      if (a < 0 || b < 0 || c == -1 || d == -1) continue;
      put(static_cast<std::uint32_t>(a << 2 | b >> 4));
      if (c == -2) continue;
      put(static_cast<std::uint32_t>((b << 4 & 0xF0) | c >> 2));
      if (d == -2) continue;
      put(static_cast<std::uint32_t>((c << 6 & 0xC0) | d));
    }
    i = end;
  }
  return count;
}

// The decoder takes long runs of data characters in bulk; around whatever ends a run (padding,
// spaces, line breaks, bytes outside the alphabet, the end of a piece or of the room) it must
// give what the rules give, byte for byte, and write nothing past what it decodes.
TEST(Base64, DecodesTrickyTextsAsTheRulesDo) {
  std::vector<std::string> texts = {"",
                                    "T",
                                    "TW",
                                    "TWF",
                                    "TWFu",
                                    "TQ==",
                                    "TWE=",
                                    "T===",
                                    "====",
                                    "=TWFu",
                                    "TW=u",
                                    "TWF=TWFu",
                                    "TQ==TWFu",
                                    " TWFu",
                                    "TWFu ",
                                    "TW Fu",
                                    "TWFu\r\nTWFu",
                                    "TWFuTWFuTWFuTWFu",
                                    "TWFu@",
                                    "\xE9TWFu",
                                    std::string("TW\0u", 4),
                                    std::string(75, 'A'),
                                    std::string(76, 'A'),
                                    std::string(77, 'A'),
                                    std::string(76, 'A') + "=" + std::string(8, 'B'),
                                    std::string(76, 'A') + " " + std::string(8, 'B'),
                                    std::string(152, 'A') + "\nTWFu",
                                    std::string(80, 'A') + "TWE=" + std::string(80, 'B'),
                                    std::string(60, 'A') + " " + std::string(60, 'B'),
                                    std::string(64, '/') + "@" + std::string(64, '+')};
  std::mt19937 rng(11);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::vector<std::string> breaks = {
      "=", "==", " ", "\n", "\r\n", "@", "-", "\xE9", std::string(1, '\0'), "\t\t",
      // the bytes just outside each range of the alphabet
      "[", "`", "{", "/", ":", ".", ",", "*", "\x7F", "\x80", "\xFF"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int runs = 1 + static_cast<int>(rng() % 5);
    for (int r = 0; r < runs; ++r) {
      // Runs near multiples of the group and piece lengths.
      const std::size_t n = rng() % 3 == 0 ? 76 * (1 + rng() % 3) + rng() % 9 - 4 : rng() % 70;
      for (std::size_t k = 0; k < n; ++k) text += alphabet[rng() % 64];
      if (rng() % 4 != 0) text += breaks[rng() % breaks.size()];
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const ExactText t(text);
    const std::size_t want = referenceUnbase64(text, nullptr, 0);
    ASSERT_EQ(decodeBase64(t.data(), t.size(), nullptr, 0), want) << text;
    for (const std::size_t capacity :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{13},
          want > 0 ? want - 1 : 0, want, want + 7, text.size() / 4 * 3}) {
      std::vector<std::uint8_t> got(capacity + 16, 0xA5);
      std::vector<std::uint8_t> expected(capacity + 16, 0xA5);
      ASSERT_EQ(referenceUnbase64(text, expected.data(), capacity), want);
      ASSERT_EQ(decodeBase64(t.data(), t.size(), got.data(), capacity), want) << text;
      ASSERT_EQ(got, expected) << text << " capacity " << capacity;
    }
  }
}

TEST(Base64, EncodesEveryTwelveBitPairInBothHalvesOfAGroup) {
  // Bit by bit, six bits a character, as a check on the table-driven encoder.
  const auto reference = [](const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (i + k < bytes.size() ? bytes[i + k] : 0u);
      const std::size_t chars = std::min<std::size_t>(bytes.size() - i, 3) + 1;
      for (std::size_t k = 0; k < 4; ++k)
        text += k < chars ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
  };
  // Group g holds the twelve bits g in its first half and 4095 - g in its second.
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t g = 0; g < 4096; ++g) {
    const std::uint32_t v = g << 12 | (4095 - g);
    for (const int shift : {16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Every length end, so the groups read whole and the last full group and tails all show.
  for (const std::size_t cut : {bytes.size(), bytes.size() - 1, bytes.size() - 2, std::size_t{4},
                                std::size_t{3}, std::size_t{5}, std::size_t{7}}) {
    const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + cut);
    ASSERT_EQ(base64(part), reference(part)) << cut;
  }
}

TEST(Base64, RoundTripsAndLineBreaks) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n <= 200; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = base64(bytes);
    ASSERT_EQ(unbase64(text), bytes) << n;
    // The same text broken into lines of 76 characters.
    std::string lines;
    for (std::size_t p = 0; p < text.size(); p += 76) lines += text.substr(p, 76) + "\r\n";
    ASSERT_EQ(unbase64(lines), bytes) << n;
  }
  // A run of 76 characters, a line break and 4 more decodes as both pieces.
  const std::string text = std::string(76, 'A') + "\nTWFu";
  const std::vector<std::uint8_t> bytes = unbase64(text);
  ASSERT_EQ(bytes.size(), 60u);
  EXPECT_EQ(bytes[57], 'M');
  // A capacity smaller than the count is never exceeded.
  std::uint8_t small[2] = {0, 0};
  EXPECT_EQ(decodeBase64("TWFu", 4, small, 1), 3u);
  EXPECT_EQ(small[0], 'M');
  EXPECT_EQ(small[1], 0);
}

}  // namespace
}  // namespace ostrel::types

namespace ostrel::types {
namespace {

// The one-pass decoder into ample room (plain bytes copied in blocks, the common characters and
// references taken in the same loop) gives what it gives when it counts every byte, wherever
// the texts fall against the blocks: after 0 to 33 plain bytes, cut at every length, on code
// pages whose bytes come back as themselves and on one where some do not.
TEST(TextDecoders, OnePassIntoAmpleRoomGivesWhatCountingGives) {
  const std::string texts[] = {
      "caf\xC3\xA9 cr\xC3\xA8me &amp; &lt;b&gt; &quot;x&quot; it&apos;s &#013;&#010;\xE2\x82\xAC",
      "&#233;&#8364;&#20013;&#128512;&#xD800;&#xe9;&#65;&#0065;&#00233;&#1114112;",
      "&amx;&ax&lx;&q&am&#;&#x;&#65&#65x;&unknown;",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80\xED\xB0\x80\xC3\xA9x\xE2\x82",
      "\x80\xBF\xC0\xAF\xC1\xBF\xF8\x88\xFF\xFE\x81\x8D\x8F\x90\x9D\xC3",
      "0123456789abcdef0123456789abcdef\xC3\xA9&amp;0123456789abcdef",
      // Sequences whose continuation bytes are ASCII, before a run the general loop takes.
      "\xE2"
      "a\x82\xF0\x9F\x98\x80\xC3"
      "a\xC3\xA9\xF0\x9F\xC3\xA9\xE2\x82\xAC\xC3\xA9",
  };
  for (const std::uint32_t codePage : {1252u, 1253u}) {
    TextScratch scratch;
    ASSERT_TRUE(scratch.tables.build(codePage));
    for (const std::string& base : texts) {
      for (std::size_t pad = 0; pad <= 33; ++pad) {
        const std::string full = std::string(pad, 'p') + base;
        for (std::size_t cut = pad; cut <= full.size(); ++cut) {
          const ExactText t(std::string_view(full).substr(0, cut));
          for (const bool utf8 : {false, true}) {
            const std::size_t n = decodeText8OnePass(t.data(), t.size(), utf8, scratch, nullptr, 0);
            std::vector<std::uint8_t> counted(t.size() + 1, 0xAA);
            const std::size_t c =
                decodeText8OnePass(t.data(), t.size(), utf8, scratch, counted.data(), t.size());
            std::vector<std::uint8_t> roomy(t.size() + 17, 0xAA);
            const std::size_t r =
                decodeText8OnePass(t.data(), t.size(), utf8, scratch, roomy.data(), roomy.size());
            ASSERT_EQ(c, n) << codePage << " " << utf8 << " " << full.substr(0, cut);
            ASSERT_EQ(r, n) << codePage << " " << utf8 << " " << full.substr(0, cut);
            if (n == kTakeGeneralPath) continue;
            const std::size_t kept = std::min(n, t.size());
            EXPECT_TRUE(std::equal(counted.begin(), counted.begin() + kept, roomy.begin()))
                << codePage << " " << utf8 << " " << full.substr(0, cut);
            EXPECT_EQ(roomy[n - 1], 0);
            EXPECT_TRUE(std::all_of(roomy.begin() + static_cast<std::ptrdiff_t>(n), roomy.end(),
                                    [](std::uint8_t b) { return b == 0xAA; }))
                << "written past the result: " << full.substr(0, cut);
          }
        }
      }
    }
  }
}

// The one-pass decoder's result for a text as it gives it when it counts every byte (the
// general form of its loop), checked into roomy capacities (with `thorough`, every one up to 20
// bytes more than the text): the same bytes and nothing written past them. Into too little
// room (with `thorough`) it writes a beginning of them and nothing past the room.
void expectOnePassAsCounted(TextScratch& scratch, std::string_view s, bool thorough) {
  const ExactText t(s);
  const std::size_t n = decodeText8OnePass(t.data(), t.size(), true, scratch, nullptr, 0);
  if (n == kTakeGeneralPath) return;
  std::vector<std::uint8_t> counted(n);
  ASSERT_EQ(decodeText8OnePass(t.data(), t.size(), true, scratch, counted.data(), n), n) << s;
  std::vector<std::uint8_t> out(t.size() + 28);
  for (std::size_t extra = 1; extra <= 20; extra += thorough ? 1 : 15) {
    std::fill(out.begin(), out.end(), 0xAA);
    ASSERT_EQ(decodeText8OnePass(t.data(), t.size(), true, scratch, out.data(), t.size() + extra),
              n)
        << s;
    ASSERT_TRUE(std::equal(counted.begin(), counted.end(), out.begin())) << s;
    ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(),
                            [](std::uint8_t b) { return b == 0xAA; }))
        << "written past the result: " << s;
  }
  if (!thorough) return;
  for (const std::size_t room : {std::size_t{0}, n / 2, n - 1}) {
    std::fill(out.begin(), out.end(), 0xAA);
    ASSERT_EQ(decodeText8OnePass(t.data(), t.size(), true, scratch, out.data(), room), n) << s;
    ASSERT_TRUE(
        std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(room), counted.begin()))
        << s;
    ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                            [](std::uint8_t b) { return b == 0xAA; }))
        << "written past the room: " << s;
  }
}

// UTF-8 bytes of every kind against the 16-byte steps of the one-pass decoder into ample room
// (plain bytes copied in blocks and in short pieces of every length, characters and references
// taken between them): every byte of 0x80 and above before bytes of each kind, at every edge of
// the steps in short and long texts, next to other characters, references, cut sequences and
// stray bytes; on code pages that keep U+00A0 to U+00FF as their bytes (1252, 28591) and on ones
// that do not (1250, 1253).
TEST(TextDecoders, OnePassStepsMeetEveryLeadByteAsCountingDoes) {
  for (const std::uint32_t codePage : {1252u, 28591u, 1250u, 1253u}) {
    TextScratch scratch;
    ASSERT_TRUE(scratch.tables.build(codePage)) << codePage;
    // Every byte of 0x80 and above before bytes of each kind, and C2 and C3 before every byte,
    // alone and before "\xC3\xA9", at the edges of the steps in texts of 3 to 33 plain bytes.
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
      for (const unsigned next :
           {0x00, 0x26, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xC3, 0xE2, 0xFF})
        pairs.emplace_back(lead, next);
    for (const unsigned lead : {0xC2, 0xC3})
      for (unsigned next = 0; next <= 0xFF; ++next) pairs.emplace_back(lead, next);
    const std::size_t places[] = {0, 1, 7, 8, 13, 14, 15, 16, 31};
    for (const std::size_t size : {3u, 9u, 16u, 17u, 33u}) {
      for (const std::size_t at : places) {
        if (at + 1 >= size) continue;
        for (const auto& [lead, next] : pairs) {
          std::string s(size, 'x');
          s[at] = static_cast<char>(lead);
          s[at + 1] = static_cast<char>(next);
          expectOnePassAsCounted(scratch, s, false);
          if (at + 3 < size) {
            s[at + 2] = '\xC3';
            s[at + 3] = '\xA9';
            expectOnePassAsCounted(scratch, s, false);
          }
        }
      }
    }
    // Random texts of pieces that meet anywhere against the steps.
    const char* const pieces[] = {"a",
                                  "bc",
                                  "defgh",
                                  "\xC3\xA9",
                                  "\xC3\x80",
                                  "\xC3\xBF",
                                  "\xC2\xA0",
                                  "\xC2\xBF",
                                  "\xC2\x80",
                                  "\xC2\x9F",
                                  "\xC3",
                                  "\xC2",
                                  "\xC5\x92",
                                  "\xDF\xBF",
                                  "\xE2\x82\xAC",
                                  "\xE2\x80\x94",
                                  "\xED\xA0\x80",
                                  "\xED\xB0\x80",
                                  "\xF0\x9F\x98\x80",
                                  "\x80",
                                  "\xBF",
                                  "\xC0\x80",
                                  "\xC1\xBF",
                                  "\xF8",
                                  "\xFF",
                                  "&amp;",
                                  "&lt;",
                                  "&#013;",
                                  "&#233;",
                                  "&#x20AC;",
                                  "&",
                                  "&q",
                                  "\xC3&amp;",
                                  "\xC3\xC3\xA9",
                                  "\xE2\xC3\xA9",
                                  "\xC3\xA9\xC3\xA8\xC3\xAA"};
    std::mt19937 random(codePage);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<std::size_t> count(0, 40);
    for (int round = 0; round < 5000; ++round) {
      std::string s;
      for (std::size_t k = count(random); k > 0; --k) s += pieces[pick(random)];
      expectOnePassAsCounted(scratch, s, true);
    }
  }
}

TEST(TextDecoders, StayInsideTheirSpan) {
  const std::string full = "a&#x1F600;&amp;&#233&lt;\xF0\x9F\x98\x80\xC3\xA9&q TWFu\nTQ==";
  TextScratch scratch;
  for (std::size_t n = 0; n <= full.size(); ++n) {
    const ExactText t(std::string_view(full).substr(0, n));
    for (bool utf8 : {false, true}) {
      const std::size_t n8 = decodeText8(t.data(), t.size(), utf8, 1252, scratch, nullptr, 0);
      std::vector<std::uint8_t> out8(n8);
      EXPECT_EQ(decodeText8(t.data(), t.size(), utf8, 1252, scratch, out8.data(), n8), n8);
      const std::size_t n16 = decodeText16(t.data(), t.size(), utf8, nullptr, 0);
      std::vector<std::uint8_t> out16(n16);
      EXPECT_EQ(decodeText16(t.data(), t.size(), utf8, out16.data(), n16), n16);
    }
    const std::size_t nb = decodeBase64(t.data(), t.size(), nullptr, 0);
    std::vector<std::uint8_t> outb(nb);
    EXPECT_EQ(decodeBase64(t.data(), t.size(), outb.data(), nb), nb);
  }
}

}  // namespace
}  // namespace ostrel::types
