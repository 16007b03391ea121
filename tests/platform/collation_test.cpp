// Locale-aware comparison and locale ids.
#include "platform/collation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::platform {
namespace {

// Checks text comparison, sort keys and locale lookups, both against fixed expectations and
// against each other. Comparison results are reduced to -1, 0 or 1 first, so the tests depend on
// the sign and not on the size of a result. Fixed cases pin down compareWide and compareAnsi, and
// the sort key test then takes those two functions as its reference: for each pair of texts, the
// bytewise order of the keys must have the sign of the direct comparison. The locale test stands
// apart, and no state passes from one test to another.
int sgn(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(Collation, CompareWide) {
  struct Case {
    std::uint32_t lcid;
    bool ignoreCase;
    std::u16string a;
    std::u16string b;
    // The sign for a against b: -1 when a sorts first, 0 when they are equal, 1 when b sorts
    // first.
    int expected;
  };
  // Plain code unit order would fail here: 'a' is 0x61 and 'A' is 0x41, yet abc must sort before
  // ABC when case counts. Likewise 'B' (0x42) must sort after 'a' when case is ignored.
  const Case cases[] = {
      {1033, true, u"abc", u"ABC", 0},
      {1033, false, u"abc", u"ABC", -1},
      {1033, false, u"abc", u"abd", -1},
      {1033, true, u"abd", u"ABC", 1},
      {1033, true, u"r\u00E9sum\u00E9", u"resume", 1},  // accents still count
      {0, false, u"a", u"b", -1},
      {0, true, u"B", u"a", 1},
      {1033, false, u"", u"a", -1},
      {1031, false, u"\u00E4", u"b", -1},  // German: a-umlaut sorts with a
      {1053, false, u"\u00E4", u"z", 1},   // Swedish: a-umlaut sorts after z
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sgn(compareWide(c.lcid, c.ignoreCase, c.a, c.b)), c.expected)
        << c.lcid << " " << c.ignoreCase;
  }
}

TEST(Collation, CompareAnsiDecodesWithTheCodePage) {
  EXPECT_EQ(compareAnsi(1033, true, 1252, "abc", "ABC"), 0);
  // The bytes 0xE9 and 0xC9 are equal without case only once they are decoded as 1252. The next
  // check writes the same text as UTF-8, so the result has to come from the code page passed in.
  EXPECT_EQ(compareAnsi(1033, true, 1252, "\xE9t\xE9", "\xC9T\xC9"), 0);  // e-acute in 1252
  EXPECT_EQ(compareAnsi(1033, true, 65001, "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 0);
  EXPECT_LT(compareAnsi(1033, false, 1252, "abc", "abd"), 0);
  EXPECT_GT(compareAnsi(1041, false, 932, "\x82\xA2", "\x82\xA0"), 0);  // hiragana i after a
}

// Bytewise, then the shorter first: the order sort keys are compared in.
int compareKeys(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Viewed as char, the bytes still compare as unsigned values, so 0x80 sorts after 0x7F.
  const std::string_view x(reinterpret_cast<const char*>(a.data()), a.size());
  const std::string_view y(reinterpret_cast<const char*>(b.data()), b.size());
  return sgn(x.compare(y));
}

TEST(Collation, SortKeysOrderAsTheComparison) {
  // Case, accents, punctuation and spaces, empty texts, prefixes, differences early and late,
  // ligatures, digits, symbols and ill-formed text.
  const std::u16string wideTexts[] = {u"",
                                      u"a",
                                      u"A",
                                      u"\u00E1",
                                      u"\u00C1",
                                      u"ab",
                                      u"aB",
                                      u"Ab",
                                      u"a b",
                                      u"a-b",
                                      u"ab-",
                                      u"-ab",
                                      u"a\u0301b",
                                      u"\u00E1b",
                                      u"abc",
                                      u"abcdefghij",
                                      u"abcdefghiJ",
                                      u"abcdefghi",
                                      u"Abcdefghij",
                                      u"\u00E6",
                                      u"ae",
                                      u"AE",
                                      u"co-op",
                                      u"coop",
                                      u"Coop",
                                      u"10",
                                      u"9",
                                      u"\u00DF",
                                      u"ss",
                                      u"SS",
                                      u"\u00E4",
                                      u"z",
                                      u"\u00F6",
                                      u"o\u0308",
                                      u"\xD83D\xDE00",
                                      u"\xD800",
                                      u"\xDC00"
                                      u"x",
                                      u"a\u0000b",
                                      u"ab\u0000",
                                      u"\u00A0a",
                                      u"r\u00E9sum\u00E9",
                                      u"resume",
                                      u"R\u00C9SUM\u00C9",
                                      u"\u0130",
                                      u"i"};
  // 0 names no locale, yet it must give a consistent order too. 1055 is Turkish, where U+0130 is
  // the capital of i; these are the last two texts of the list.
  for (std::uint32_t lcid : {0u, 1033u, 1031u, 1053u, 1055u}) {
    for (bool ignoreCase : {false, true}) {
      std::vector<std::vector<std::uint8_t>> keys;
      for (const auto& t : wideTexts) {
        keys.emplace_back(1, 0x5A);  // appends after what is there
        appendSortKeyWide(lcid, ignoreCase, t, keys.back());
        ASSERT_EQ(keys.back()[0], 0x5A);
        // The marker byte goes once it has been checked, so the key holds just what was appended.
        keys.back().erase(keys.back().begin());
      }
      // Both orders of a pair and each text against itself are covered, so texts that compare
      // equal must have identical keys.
      for (std::size_t i = 0; i < std::size(wideTexts); ++i)
        for (std::size_t j = 0; j < std::size(wideTexts); ++j)
          EXPECT_EQ(compareKeys(keys[i], keys[j]),
                    sgn(compareWide(lcid, ignoreCase, wideTexts[i], wideTexts[j])))
              << lcid << " " << ignoreCase << " " << i << " " << j;
    }
  }

  struct AnsiSet {
    std::uint32_t lcid;
    std::uint32_t codePage;
    std::vector<std::string> texts;
  };
  // The literals with 0x80 are split before "b" because a hex escape takes in all the hex digits
  // that follow it, and b is one.
  const AnsiSet sets[] = {
      {1033,
       65001,
       {"", "a", "A", "\xC3\xA9", "\xC3\x89", "e", "E", "ab", "a b", "a-b", "\xC3\xA9t\xC3\xA9",
        "\xC3\x89T\xC3\x89", "ete", "abcdefghijklmnop", "abcdefghijklmnoP", "abcdefghijklmno",
        // ill-formed: lone lead bytes, cut sequences, stray continuation, overlong, surrogate
        "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xFF",
        "a\x80"
        "b",
        "a\x80\x80"
        "b",
        "\xC0\xAF", "\xED\xA0\x80", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80"}},
      {1033,
       1252,
       {"", "a", "A", "\xE9", "\xC9", "e", "\xE6", "ae", "AE", "a-b", "ab", "\x81", "\x8D", "\xDF",
        "ss", "\xA0", " "}},
      {1041, 932, {"", "\x82\xA0", "\x82\xA2", "\x83\x41", "a", "\x82", "\x82\xA0\x82", "\xFF"}},
      {1033, 9999, {"", "b", "a", "B", "ab", "\xE9"}},  // no such code page: the bytes
  };
  for (const auto& set : sets) {
    for (bool ignoreCase : {false, true}) {
      // These keys start out empty, so no marker has to be removed before they are compared.
      std::vector<std::vector<std::uint8_t>> keys(set.texts.size());
      for (std::size_t i = 0; i < set.texts.size(); ++i)
        appendSortKeyAnsi(set.lcid, ignoreCase, set.codePage, set.texts[i], keys[i]);
      for (std::size_t i = 0; i < set.texts.size(); ++i)
        for (std::size_t j = 0; j < set.texts.size(); ++j)
          EXPECT_EQ(
              compareKeys(keys[i], keys[j]),
              sgn(compareAnsi(set.lcid, ignoreCase, set.codePage, set.texts[i], set.texts[j])))
              << set.codePage << " " << ignoreCase << " " << i << " " << j;
    }
  }
}

TEST(Collation, Locales) {
  for (std::uint32_t lcid : {1033u, 1041u, 2052u, 1049u, 1031u})
    EXPECT_TRUE(isValidLocale(lcid)) << lcid;
  // 0 is refused as a locale id although the comparisons accept it.
  for (std::uint32_t lcid : {0u, 9999u, 0xFFFFFu}) EXPECT_FALSE(isValidLocale(lcid)) << lcid;
  struct Case {
    std::uint32_t lcid;
    std::uint32_t cp;
  };
  // The language part of an id, its low 10 bits, does not settle the code page. 2052 and 3076 both
  // have 4 there but map to 936 and 950; 2074 and 3098 share 0x1A but map to 1250 and 1251. An
  // unknown id gives 0.
  const Case cases[] = {{1033, 1252}, {1041, 932},  {2052, 936},  {1042, 949},  {1028, 950},
                        {1049, 1251}, {1029, 1250}, {1032, 1253}, {1055, 1254}, {1037, 1255},
                        {1025, 1256}, {1061, 1257}, {1066, 1258}, {1054, 874},  {3076, 950},
                        {2074, 1250}, {3098, 1251}, {9999, 0}};
  for (const Case& c : cases) EXPECT_EQ(ansiCodePageOfLocale(c.lcid), c.cp) << c.lcid;
}

}  // namespace
}  // namespace ostrel::platform
