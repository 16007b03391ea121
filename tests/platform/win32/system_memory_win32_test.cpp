// The default memory budget fits the machine and the process: a 32-bit process runs out of
// addresses long before a large machine's memory is used.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/memory_budget.hpp"

namespace ostrel::platform {
namespace {

TEST(SystemMemoryWin32, TheDefaultBudgetIsHalfTheMemoryAndTheAddressSpaceAtMost) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  const std::uint64_t budget = defaultMemoryBudget();
  EXPECT_GT(budget, 0u);
  EXPECT_LE(budget, status.ullTotalPhys / 2);
  EXPECT_LE(budget, status.ullTotalVirtual / 2);
  if (sizeof(void*) == 4) {
    EXPECT_LE(budget, std::uint64_t{2} << 30);
  }
}

}  // namespace
}  // namespace ostrel::platform
