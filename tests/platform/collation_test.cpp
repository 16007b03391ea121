// Locale-aware comparison and locale ids.
#include "platform/collation.hpp"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

int sgn(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(Collation, CompareWide) {
  struct Case {
    std::uint32_t lcid;
    bool ignoreCase;
    std::u16string a;
    std::u16string b;
    int expected;
  };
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
  EXPECT_EQ(compareAnsi(1033, true, 1252, "\xE9t\xE9", "\xC9T\xC9"), 0);  // e-acute in 1252
  EXPECT_EQ(compareAnsi(1033, true, 65001, "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 0);
  EXPECT_LT(compareAnsi(1033, false, 1252, "abc", "abd"), 0);
  EXPECT_GT(compareAnsi(1041, false, 932, "\x82\xA2", "\x82\xA0"), 0);  // hiragana i after a
}

TEST(Collation, Locales) {
  for (std::uint32_t lcid : {1033u, 1041u, 2052u, 1049u, 1031u})
    EXPECT_TRUE(isValidLocale(lcid)) << lcid;
  for (std::uint32_t lcid : {0u, 9999u, 0xFFFFFu}) EXPECT_FALSE(isValidLocale(lcid)) << lcid;
  struct Case {
    std::uint32_t lcid;
    std::uint32_t cp;
  };
  const Case cases[] = {{1033, 1252}, {1041, 932},  {2052, 936},  {1042, 949},  {1028, 950},
                        {1049, 1251}, {1029, 1250}, {1032, 1253}, {1055, 1254}, {1037, 1255},
                        {1025, 1256}, {1061, 1257}, {1066, 1258}, {1054, 874},  {3076, 950},
                        {2074, 1250}, {3098, 1251}, {9999, 0}};
  for (const Case& c : cases) EXPECT_EQ(ansiCodePageOfLocale(c.lcid), c.cp) << c.lcid;
}

}  // namespace
}  // namespace ostrel::platform
