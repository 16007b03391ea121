// The executor: a worker that cannot start runs nothing; a worker's exception becomes its
// group's failure and ends every wait on the group's token; a stop ends the workers' waits, and
// nothing of theirs happens after it; the conversion's setting bounds the workers (0: none).
#include "platform/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/fault_injection.hpp"

namespace ostrel::platform {
namespace {

TEST(Executor, AWorkerThatCannotStartRunsNothing) {
  const ThreadLimitScope threads(1u);
  std::atomic<bool> ran{false};
  Workers workers;
  armFault(Fault::ThreadStart, 1);
  EXPECT_FALSE(workers.start([&](std::stop_token) { ran = true; }));
  disarmFaults();
  EXPECT_TRUE(workers.empty());
  EXPECT_TRUE(workers.start([&](std::stop_token) { ran = true; }));
  workers.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(workers.failure(), status::kOk);
}

// What a worker throws, and the failure its group reports. The owner waits on the group's
// token for something the failed worker never does: the failure ends the wait.
TEST(Executor, AWorkersExceptionIsItsGroupsFailureAndEndsTheOwnersWait) {
  struct Case {
    const char* what;
    void (*raise)();
    StatusCode failure;
    bool counted;  // a fault of the logic, counted by workerExceptions
  };
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, status::kNoMemory, false},
      {"runtime_error", [] { throw std::runtime_error("x"); }, status::kNotApplicable, true},
      {"not an exception class", [] { throw 7; }, status::kNotApplicable, true},
  };
  const ThreadLimitScope threads(4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = workerExceptions();
    Workers workers;
    std::mutex mutex;
    WorkSignal changed;
    bool done = false;  // never set: the worker that would set it fails first
    ASSERT_TRUE(workers.start([&](std::stop_token) {
      c.raise();
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }));
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_FALSE(changed.wait(lock, workers.token(), [&] { return done; }));
    lock.unlock();
    workers.join();
    EXPECT_EQ(workers.failure(), c.failure);
    EXPECT_EQ(workerExceptions() - before, c.counted ? 1u : 0u);
  }
}

// Workers waiting for work that never comes, and one producing output until it is stopped: the
// stop ends every wait, and once stop() returns no worker adds anything.
TEST(Executor, AStopEndsTheWorkersWaitsAndNothingHappensAfterIt) {
  const ThreadLimitScope threads(4u);
  std::mutex mutex;
  WorkSignal changed;
  std::uint64_t produced = 0;
  int waiting = 0;
  Workers workers;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(workers.start([&](std::stop_token stop) {
      std::unique_lock<std::mutex> lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait(lock, stop, [] { return false; });
    }));
  }
  ASSERT_TRUE(workers.start([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const std::lock_guard<std::mutex> lock(mutex);
      ++produced;
      changed.notify_all();
    }
  }));
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, std::stop_token(), [&] { return waiting == 3 && produced > 0; });
  }
  workers.stop();
  const std::uint64_t atStop = produced;
  EXPECT_TRUE(workers.empty());
  EXPECT_EQ(workers.failure(), status::kOk);
  std::this_thread::yield();
  EXPECT_EQ(produced, atStop);
}

// A conversion's setting: 0 starts no worker; a count bounds the workers; a scope restores the
// setting before it.
TEST(Executor, TheConversionsSettingBoundsItsWorkers) {
  {
    const ThreadLimitScope none(0u);
    EXPECT_EQ(threadLimit(), 0);
    EXPECT_EQ(helperThreads(2, 6), 0);
    armFault(Fault::ThreadStart, ~std::uint64_t{0});  // counts, fails none
    const std::uint64_t started = helperThreadsStarted();
    Workers workers;
    EXPECT_FALSE(workers.start([](std::stop_token) {}));
    disarmFaults();
    EXPECT_EQ(helperThreadsStarted(), started);
    {
      const ThreadLimitScope three(3u);
      EXPECT_EQ(helperThreads(1, 4), 3);
      EXPECT_EQ(helperThreads(1, 2), 2);
      EXPECT_TRUE(workers.start([](std::stop_token) {}));
      workers.join();
    }
    EXPECT_EQ(threadLimit(), 0);
  }
  EXPECT_GE(availableCores(), 1u);
}

}  // namespace
}  // namespace ostrel::platform
