// Code page conversions against known mappings, the lead-byte test and the ANSI code page setting.
#include "platform/codepage.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ostrel::platform {
namespace {

struct RoundTrip {
  std::uint32_t cp;
  std::string bytes;
  std::u16string wide;
};

// Each case decodes to its text and encodes back to its bytes.
void expectRoundTrips(const std::vector<RoundTrip>& cases, bool multiByte) {
  for (const RoundTrip& c : cases) {
    std::u16string wide;
    ASSERT_TRUE(multiByteToWide(c.cp, c.bytes, wide)) << c.cp;
    EXPECT_EQ(wide, c.wide) << c.cp;
    std::string back;
    ASSERT_TRUE(wideToMultiByte(c.cp, wide, back)) << c.cp;
    EXPECT_EQ(back, c.bytes) << c.cp;
    EXPECT_EQ(isMultiByteCodePage(c.cp), multiByte) << c.cp;
  }
}

TEST(CodePage, KnownSingleByteMappings) {
  expectRoundTrips(
      {
          {1252, "\x80\xE9\x9F", u"\u20AC\u00E9\u0178"},
          {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
          {1250, "\x8A\xB9", u"\u0160\u0105"},
          {1251, "\xC0\xFF", u"\u0410\u044F"},
          {1253, "\xC1\xF9", u"\u0391\u03C9"},
          {1254, "\xD0\xFE", u"\u011E\u015F"},
          {1255, "\xE0", u"\u05D0"},
          {1256, "\xC7", u"\u0627"},
          {1257, "\xC0", u"\u0104"},
          {1258, "\xD2", u"\u0309"},
          {874, "\xA1", u"\u0E01"},
      },
      false);
}

TEST(CodePage, SingleByteTablesMatchTheConverterForEveryByte) {
  // Every byte of 1252 round-trips through the cached tables.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide;
  ASSERT_TRUE(multiByteToWide(1252, all, wide));
  ASSERT_EQ(wide.size(), 256u);
  std::string back;
  ASSERT_TRUE(wideToMultiByte(1252, wide, back));
  EXPECT_EQ(back, all);
}

TEST(CodePage, MissingCharactersBecomeTheDefaultCharacter) {
  std::string out;
  // Hiragana, an unpaired surrogate and a pair (one character) have no 1252 form.
  ASSERT_TRUE(wideToMultiByte(1252,
                              u"a\u3042b\xD800"
                              u"c\U0001F600d",
                              out));
  EXPECT_EQ(out, "a?b?c?d");
  ASSERT_TRUE(wideToMultiByte(932, u"\u0100x", out));
  EXPECT_EQ(out, "?x");
}

TEST(CodePage, DoubleByteRoundTrips) {
  expectRoundTrips(
      {
          {932,
           "\x82\xA0\x93\xFA\x96\x7B"
           "a",
           u"\u3042\u65E5\u672Ca"},
          {936,
           "\xD6\xD0\xCE\xC4"
           "b",
           u"\u4E2D\u6587b"},
          {949, "\xC7\xD1\xB1\xDB", u"\uD55C\uAE00"},
          {950, "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587"},
          {65001, "\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u20AC\U0001F600"},
      },
      true);
}

TEST(CodePage, LeadBytes) {
  // 0x82 0xA0 in 932 is one character.
  EXPECT_TRUE(isLeadByte(932, 0x82));
  std::u16string wide;
  ASSERT_TRUE(multiByteToWide(932, "\x82\xA0", wide));
  EXPECT_EQ(wide.size(), 1u);
  struct Case {
    std::uint32_t cp;
    std::uint8_t byte;
    bool lead;
  };
  const Case cases[] = {
      {932, 0x81, true}, {932, 0x9F, true},  {932, 0xA0, false},  {932, 0xE0, true},
      {932, 0xFC, true}, {932, 0x41, false}, {932, 0xB1, false},  {936, 0x81, true},
      {936, 0xFE, true}, {936, 0x80, false}, {936, 0xFF, false},  {949, 0xB0, true},
      {950, 0xA4, true}, {950, 0x7F, false}, {1252, 0x82, false}, {65001, 0xE2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLeadByte(c.cp, c.byte), c.lead) << c.cp << " " << +c.byte;
}

TEST(CodePage, InvalidBytesBecomeReplacementCharacters) {
  std::u16string wide;
  ASSERT_TRUE(multiByteToWide(65001,
                              "a\xFF"
                              "b",
                              wide));
  EXPECT_EQ(wide, u"a\uFFFDb");
  // A lead byte before an ASCII byte: the ASCII byte is kept.
  ASSERT_TRUE(multiByteToWide(932, "\x82 ", wide));
  EXPECT_EQ(wide, u"\uFFFD ");
  // A lead byte at the end of the input.
  ASSERT_TRUE(multiByteToWide(936, "x\xD6", wide));
  EXPECT_EQ(wide, u"x\uFFFD");
}

TEST(CodePage, InvalidCodePagesAreRefused) {
  for (std::uint32_t cp : {1u, 2u, 1200u, 1201u, 12345u, 99999u, 65536u}) {
    EXPECT_FALSE(isValidCodePage(cp)) << cp;
    std::u16string wide;
    EXPECT_FALSE(multiByteToWide(cp, "a", wide)) << cp;
    std::string out;
    EXPECT_FALSE(wideToMultiByte(cp, u"a", out)) << cp;
  }
  EXPECT_FALSE(isValidCodePage(0));
  for (std::uint32_t cp : {437u, 850u, 874u, 932u, 936u, 949u, 950u, 1250u, 1258u, 28591u, 65001u})
    EXPECT_TRUE(isValidCodePage(cp)) << cp;
}

TEST(CodePage, ConvertBetweenCodePages) {
  std::string out;
  ASSERT_TRUE(convertCodePage(1252, 65001, "caf\xE9 \x80", out));
  EXPECT_EQ(out, "caf\xC3\xA9 \xE2\x82\xAC");
  ASSERT_TRUE(convertCodePage(65001, 932, "\xE3\x81\x82", out));
  EXPECT_EQ(out, "\x82\xA0");
}

TEST(CodePage, ConcurrentConversionsAgree) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      const std::uint32_t cps[] = {932, 936, 949, 950};
      for (int i = 0; i < 200; ++i) {
        const std::uint32_t cp = cps[(t + i) % 4];
        std::u16string wide;
        std::string back;
        const std::u16string text = u"\u4E00\u4E8Cabc";
        if (!wideToMultiByte(cp, text, back) || !multiByteToWide(cp, back, wide) || wide != text)
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(CodePage, SingleByteReverseTableAgreesWhicheverOrderItIsBuilt) {
  // Threads convert every BMP unit of a code page no other test uses, each walking the pages in
  // its own order, so the pages are built under contention; all must agree, and known mappings
  // (and units the code page lacks) must hold.
  constexpr int kThreads = 8;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      std::string all(65536, 0);
      for (unsigned k = 0; k < 256; ++k) {
        const unsigned high = (k * 37 + static_cast<unsigned>(t) * 101) & 0xFF;
        if (high >= 0xD8 && high <= 0xDF) continue;
        std::u16string page;
        for (unsigned low = 0; low < 256; ++low)
          page.push_back(static_cast<char16_t>(high << 8 | low));
        std::string bytes;
        if (!wideToMultiByte(28592, page, bytes) || bytes.size() != 256) return;
        all.replace(high << 8, 256, bytes);
      }
      results[static_cast<std::size_t>(t)] = all;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[static_cast<std::size_t>(t)].size(), 65536u) << t;
    EXPECT_EQ(results[static_cast<std::size_t>(t)], results[0]) << t;
  }
  const std::string& r = results[0];
  EXPECT_EQ(r['A'], 'A');
  EXPECT_EQ(static_cast<unsigned char>(r[0x0104]), 0xA1u);  // A with ogonek
  EXPECT_EQ(static_cast<unsigned char>(r[0x02D9]), 0xFFu);  // dot above
  EXPECT_EQ(r[0x3042], '?');                                // hiragana: not in the code page
}

}  // namespace
}  // namespace ostrel::platform
