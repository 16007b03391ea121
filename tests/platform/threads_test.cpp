// Helper threads: work split in parts runs every part exactly once whichever thread starts
// fail, and a thread that cannot start leaves nothing running.
#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/fault_injection.hpp"

namespace ostrel::platform {
namespace {

TEST(Threads, EveryPartRunsOnceWhicheverStartsFail) {
  const ThreadLimitScope threads(8u);  // whatever the machine's cores
  constexpr std::size_t kParts = 6;
  // 0: every start fails; k > 0: the k-th start fails; the last round fails none.
  for (std::uint64_t k = 0; k <= kParts; ++k) {
    SCOPED_TRACE(k);
    std::vector<std::atomic<int>> runs(kParts);
    armFault(Fault::ThreadStart, k == 0 ? 1 : k, k == 0);
    runInParts(kParts, [&](std::size_t i) { runs[i].fetch_add(1); });
    const std::uint64_t starts = faultEvents(Fault::ThreadStart);
    disarmFaults();
    EXPECT_EQ(starts, k == 0 ? 1u : std::min<std::uint64_t>(k, kParts - 1));
    for (std::size_t i = 0; i < kParts; ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i;
  }
}

TEST(Threads, AThreadThatCannotStartLeavesNothingRunning) {
  const ThreadLimitScope threads(1u);
  armFault(Fault::ThreadStart, 1);
  bool ran = false;
  std::thread t;
  EXPECT_FALSE(startThread(t, [&] { ran = true; }));
  disarmFaults();
  EXPECT_FALSE(t.joinable());
  EXPECT_TRUE(startThread(t, [&] { ran = true; }));
  t.join();
  EXPECT_TRUE(ran);
}

// A conversion's setting: 0 starts no thread and runs every part on the calling thread; a
// count bounds the threads and parts; a scope restores the setting before it.
TEST(Threads, TheConversionsSettingBoundsItsThreads) {
  {
    const ThreadLimitScope none(0u);
    EXPECT_EQ(threadLimit(), 0);
    EXPECT_EQ(helperThreads(2, 6), 0);
    EXPECT_EQ(partCount(std::size_t{1} << 30, 1024), 1u);
    armFault(Fault::ThreadStart, ~std::uint64_t{0});  // counts, fails none
    std::vector<std::atomic<int>> runs(4);
    runInParts(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });
    std::thread t;
    EXPECT_FALSE(startThread(t, [] {}));
    disarmFaults();
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    {
      const ThreadLimitScope three(3u);
      EXPECT_EQ(helperThreads(1, 4), 3);
      EXPECT_EQ(helperThreads(1, 2), 2);
      EXPECT_EQ(partCount(std::size_t{1} << 30, 1024), 4u);
      EXPECT_TRUE(startThread(t, [] {}));
      t.join();
    }
    EXPECT_EQ(threadLimit(), 0);
  }
  EXPECT_GE(availableCores(), 1u);
}

}  // namespace
}  // namespace ostrel::platform
