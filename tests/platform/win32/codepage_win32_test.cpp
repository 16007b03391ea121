// Where the system's code page conversions differ from ICU's: characters a code page lacks get
// the system's best-fit character, an unpaired or paired surrogate one default character per
// unit, and invalid bytes of a double-byte code page the code page's default character. The
// results are Wine's, which takes the tables from Windows' own.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.hpp"

namespace ostrel::platform {
namespace {

TEST(CodePageWin32, MissingCharactersBecomeTheirBestFitOrTheDefaultCharacter) {
  struct Case {
    std::uint32_t cp;
    std::u16string wide;
    std::string bytes;  // ICU gives '?' for each of these but the hiragana and the pair
  };
  const Case cases[] = {
      // A-macron, minus, infinity, L-stroke, omega, D-stroke, less-or-equal: best fit.
      {1252, u"\u0100\u2212\u221E\u0141\u03A9\u0110\u2264", "A-8LO\xD0="},
      {1251, u"\u0100\u0141\u0110", "ALD"},
      // Hiragana has no 1252 form; a surrogate, paired or not, is one '?' per unit.
      {1252,
       u"a\u3042b\xD800"
       u"c\U0001F600d",
       "a?b?c??d"},
      // The minus sign: ICU best-fits it to the full-width minus 0x81 0x7C, Windows does not.
      {932, u"\u2212\u0100x", "??x"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(wideToMultiByte(c.cp, c.wide, out)) << c.cp;
    EXPECT_EQ(out, c.bytes) << c.cp;
  }
}

TEST(CodePageWin32, InvalidBytesBecomeTheDefaultCharacter) {
  struct Case {
    std::uint32_t cp;
    std::string bytes;
    std::u16string wide;  // ICU: U+FFFD for each, and the space is kept
  };
  const Case cases[] = {
      {65001,
       "a\xFF"
       "b",
       u"a\uFFFDb"},              // the same as ICU
      {932, "\x82 ", u"\u30FB"},  // a lead byte takes the byte after it
      {936, "x\xD6", u"x?"},      // a lead byte at the end of the input
  };
  for (const Case& c : cases) {
    std::u16string wide;
    ASSERT_TRUE(multiByteToWide(c.cp, c.bytes, wide)) << c.cp;
    EXPECT_EQ(wide, c.wide) << c.cp;
  }
}

}  // namespace
}  // namespace ostrel::platform
