// Where CompareString's order differs from ICU's root and locale collations: hyphens and
// apostrophes weigh only after the letters ("word sort"), ligatures and sharp s equal their
// spelled-out letters; and the locales the system has. The results are Wine's, which takes the
// sort tables from Windows' own.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/collation.hpp"

namespace ostrel::platform {
namespace {

int sgn(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(CollationWin32, WordSortAndExpansions) {
  struct Case {
    std::u16string a;
    std::u16string b;
    int windows;  // ICU: the opposite sign, or -1 / 1 where Windows says equal
  };
  const Case cases[] = {
      {u"co-op", u"coop", 1},  // ICU -1
      {u"it's", u"its", 1},    // ICU -1
      {u"-a", u"a", 1},        // ICU -1
      {u"ae", u"\u00E6", 0},   // ICU -1
      {u"\u00DF", u"ss", 0},   // ICU 1
  };
  for (std::uint32_t lcid : {0u, 1033u, 1031u}) {
    for (const Case& c : cases) {
      for (bool ignoreCase : {false, true}) {
        EXPECT_EQ(sgn(compareWide(lcid, ignoreCase, c.a, c.b)), c.windows) << lcid;
        // The sort keys agree with the comparison.
        std::vector<std::uint8_t> ka;
        std::vector<std::uint8_t> kb;
        appendSortKeyWide(lcid, ignoreCase, c.a, ka);
        appendSortKeyWide(lcid, ignoreCase, c.b, kb);
        EXPECT_EQ(ka < kb ? -1 : (kb < ka ? 1 : 0), c.windows) << lcid;
      }
    }
  }
}

TEST(CollationWin32, Locales) {
  for (std::uint32_t lcid : {1033u, 1041u, 2052u, 1049u, 1031u, 0x7Fu})
    EXPECT_TRUE(isValidLocale(lcid)) << lcid;
  // Wine lacks the retired Serbian ids 2074 and 3098, which ICU and Windows know.
  for (std::uint32_t lcid : {0u, 9999u, 0xFFFFFu}) EXPECT_FALSE(isValidLocale(lcid)) << lcid;
  struct Case {
    std::uint32_t lcid;
    std::uint32_t cp;
  };
  const Case cases[] = {{1033, 1252}, {1041, 932},  {2052, 936},  {1042, 949},  {1028, 950},
                        {1049, 1251}, {1029, 1250}, {1032, 1253}, {1055, 1254}, {1037, 1255},
                        {1025, 1256}, {1061, 1257}, {1066, 1258}, {1054, 874},  {3076, 950},
                        {0x7F, 1252}, {9999, 0}};
  for (const Case& c : cases) EXPECT_EQ(ansiCodePageOfLocale(c.lcid), c.cp) << c.lcid;
}

}  // namespace
}  // namespace ostrel::platform
