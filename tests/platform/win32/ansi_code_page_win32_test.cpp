// The system ANSI code page of the Win32 layer: GetACP, unless OSTREL_ANSI_CODEPAGE names a
// usable code page.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "platform/codepage.hpp"

namespace ostrel::platform {
namespace {

class AnsiCodePageWin32 : public ::testing::Test {
 protected:
  void TearDown() override { _putenv_s("OSTREL_ANSI_CODEPAGE", ""); }
};

TEST_F(AnsiCodePageWin32, TheSettingWhenUsableElseTheSystems) {
  struct Case {
    const char* value;  // "" removes the setting
    std::uint32_t expected;
  };
  const Case cases[] = {{"", GetACP()},      {"932", 932},      {"1251", 1251},    {"65001", 65001},
                        {"12345", GetACP()}, {"abc", GetACP()}, {"932x", GetACP()}};
  for (const Case& c : cases) {
    _putenv_s("OSTREL_ANSI_CODEPAGE", c.value);
    EXPECT_EQ(systemAnsiCodePage(), c.expected) << c.value;
  }
  // Code page 0 converts with the system ANSI code page.
  _putenv_s("OSTREL_ANSI_CODEPAGE", "1251");
  std::u16string wide;
  ASSERT_TRUE(multiByteToWide(0, "\xC0", wide));
  EXPECT_EQ(wide, u"\u0410");
}

}  // namespace
}  // namespace ostrel::platform
