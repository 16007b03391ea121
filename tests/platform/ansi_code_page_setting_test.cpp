// The system ANSI code page setting (OSTREL_ANSI_CODEPAGE) of the POSIX and ICU layer, where
// 1252 stands in for the system's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/codepage.hpp"

namespace ostrel::platform {
namespace {

class AnsiCodePageSetting : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("OSTREL_ANSI_CODEPAGE"); }
};

TEST_F(AnsiCodePageSetting, FollowsTheEnvironmentWhenUsable) {
  struct Case {
    const char* value;
    std::uint32_t expected;
  };
  const Case cases[] = {{nullptr, 1252}, {"932", 932},  {"1251", 1251}, {"65001", 65001},
                        {"12345", 1252}, {"abc", 1252}, {"932x", 1252}, {"", 1252}};
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("OSTREL_ANSI_CODEPAGE", c.value, 1);
    else
      ::unsetenv("OSTREL_ANSI_CODEPAGE");
    EXPECT_EQ(systemAnsiCodePage(), c.expected) << (c.value ? c.value : "(unset)");
  }
  // Code page 0 converts with the system ANSI code page.
  ::setenv("OSTREL_ANSI_CODEPAGE", "1251", 1);
  std::u16string wide;
  ASSERT_TRUE(multiByteToWide(0, "\xC0", wide));
  EXPECT_EQ(wide, u"\u0410");
}

}  // namespace
}  // namespace ostrel::platform
