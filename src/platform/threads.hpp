// Helper threads for work that is split across the machine's cores: how many a conversion may
// start, and a piece of work run in parts. Every helper thread of the library starts through
// startThread here, which keeps one budget of helper threads for the whole process, shared by
// concurrent conversions. Starting a thread may fail or be refused; the work is then done on
// the calling thread, with the same result.
//
// How many helper threads a conversion may start: the call's own setting (ThreadLimitScope,
// from ConvertOptions::threads), else the setting OSTREL_THREADS, else one fewer than the cores
// the process may run on (its CPU affinity and its control group's CPU quota). 0 runs all the
// work on the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fault_injection.hpp"

namespace ostrel::platform {

// The cores this process may run on: the CPUs of its affinity mask, and no more than its
// control group's CPU quota allows (at least 1). Read once.
unsigned availableCores();

namespace detail {
inline thread_local std::optional<int> tCallThreadLimit;
inline std::atomic<int> gRunningHelpers{0};
inline std::atomic<std::uint64_t> gStartedHelpers{0};
inline std::atomic<unsigned> gWorkShift{0};

// OSTREL_THREADS as a count of helper threads; none when unset or not a number.
inline std::optional<int> environmentThreadLimit() {
  static const std::optional<int> limit = []() -> std::optional<int> {
    const char* text = std::getenv("OSTREL_THREADS");
    if (!text || !*text) return std::nullopt;
    long n = 0;
    for (const char* c = text; *c; ++c) {
      if (*c < '0' || *c > '9') return std::nullopt;
      n = std::min<long>(n * 10 + (*c - '0'), 1024);
    }
    return static_cast<int>(n);
  }();
  return limit;
}

// The setting that holds for this thread's conversion; none when the default holds.
inline std::optional<int> explicitThreadLimit() {
  return tCallThreadLimit ? tCallThreadLimit : environmentThreadLimit();
}

// The helper threads the process runs at most, together: one fewer than its cores, and at least
// the few one conversion starts on a small machine; a conversion's own larger setting raises it.
inline int processThreadBudget() {
  const int byCores = static_cast<int>(availableCores()) - 1;
  return std::max({byCores, 8, explicitThreadLimit().value_or(0)});
}
}  // namespace detail

// Sets the helper-thread limit of the conversion on this thread while it lives (none: the
// default), then restores the one before.
class ThreadLimitScope {
 public:
  explicit ThreadLimitScope(std::optional<unsigned> limit) : previous_(detail::tCallThreadLimit) {
    if (limit) detail::tCallThreadLimit = static_cast<int>(std::min<unsigned>(*limit, 1024));
  }
  ~ThreadLimitScope() { detail::tCallThreadLimit = previous_; }
  ThreadLimitScope(const ThreadLimitScope&) = delete;
  ThreadLimitScope& operator=(const ThreadLimitScope&) = delete;

 private:
  std::optional<int> previous_;
};

// The most helper threads the conversion on this thread may start (0: none).
inline int threadLimit() {
  if (const std::optional<int> limit = detail::explicitThreadLimit()) return *limit;
  return static_cast<int>(availableCores()) - 1;
}

// Starts `thread` running f(args...): every helper thread of the library starts here. False,
// with `thread` left as it was, when no thread can start (the conversion may start none, the
// process's budget is taken, the system's thread limit, no memory for its state, or a test's
// injected failure); the caller then does the work itself.
template <class F, class... Args>
bool startThread(std::thread& thread, F&& f, Args&&... args) noexcept {
  if (injectedFault(Fault::ThreadStart)) return false;
  if (threadLimit() <= 0) return false;
  if (detail::gRunningHelpers.fetch_add(1, std::memory_order_relaxed) >=
      detail::processThreadBudget()) {
    detail::gRunningHelpers.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  try {
    thread = std::thread(
        [](auto work) {
          // The slot is given back however the work ends.
          struct Slot {
            ~Slot() { detail::gRunningHelpers.fetch_sub(1, std::memory_order_relaxed); }
          } slot;
          std::apply([](auto&& fn, auto&&... a) { std::invoke(fn, a...); }, work);
        },
        std::make_tuple(std::forward<F>(f), std::forward<Args>(args)...));
    detail::gStartedHelpers.fetch_add(1, std::memory_order_relaxed);
    return true;
  } catch (...) {  // std::system_error, std::bad_alloc
    detail::gRunningHelpers.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
}

// The least work of a kind (bytes of text, rows) before its threads start, or the size of the
// parts it is cut into: `normal`, the size from which the threads pay. A test or fuzz target may
// lower every such threshold (setThreadWorkShift) so that small inputs take the threaded paths.
inline std::size_t minWork(std::size_t normal) {
  return std::max<std::size_t>(normal >> detail::gWorkShift.load(std::memory_order_relaxed), 1);
}
// Divides the thresholds of minWork by 2^shift from now on, for the whole process (0: as they
// are). Not for production use: small inputs then start threads that do not pay.
inline void setThreadWorkShift(unsigned shift) {
  detail::gWorkShift.store(std::min(shift, 63u), std::memory_order_relaxed);
}

// The helper threads the process has started so far.
inline std::uint64_t helperThreadsStarted() {
  return detail::gStartedHelpers.load(std::memory_order_relaxed);
}

// The helper threads a piece of work may start besides the calling one: the conversion's
// setting, at most `most`; by default one fewer than the cores, from `least` to `most`, and
// none on a single core.
inline int helperThreads(int least, int most) {
  if (const std::optional<int> limit = detail::explicitThreadLimit())
    return std::clamp(*limit, 0, most);
  const int byCores = static_cast<int>(availableCores()) - 1;
  return byCores <= 0 ? 0 : std::clamp(byCores, least, most);
}

// How many parts a text of `bytes` bytes is split into, each of at least `partBytes` bytes:
// at most one per thread the conversion may run on, and at most 8.
inline std::size_t partCount(std::size_t bytes, std::size_t partBytes) {
  const std::size_t threads = static_cast<std::size_t>(std::max(threadLimit(), 0)) + 1;
  return std::min<std::size_t>({threads, 8, bytes / partBytes});
}

// Runs work(0) to work(parts - 1): part 0 on the calling thread, the others on threads of their
// own; a part no thread could take is run on the calling thread afterwards. Returns once every
// part is done.
template <class Work>
void runInParts(std::size_t parts, const Work& work) {
  std::vector<std::thread> threads;
  std::size_t started = 1;  // parts 1 to started - 1 run on threads
  try {
    threads.resize(parts > 1 ? parts - 1 : 0);
    while (started < parts && startThread(threads[started - 1], work, started)) ++started;
  } catch (const std::bad_alloc&) {
  }
  if (parts > 0) work(std::size_t{0});
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  for (std::size_t k = started; k < parts; ++k) work(k);
}

}  // namespace ostrel::platform
