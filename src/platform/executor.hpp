// The executor: the one place where the library's helper threads (workers) start and end.
//
// - Every worker starts through Workers::start, which keeps one
//   budget of workers for the whole process, shared by concurrent conversions. A start may be
//   refused (the conversion may start none, the budget is taken, the system's thread limit, no
//   memory for its state, a test's injected failure): nothing runs then, and the owner does the
//   work on its own thread, with the same result.
// - How many workers a conversion may start: the call's own setting (ThreadLimitScope, from
//   ConvertOptions::threads and the CLI's --threads), else the setting OSTREL_THREADS, else one
//   fewer than the cores the process may run on (its CPU affinity and its control group's CPU
//   quota). 0 runs all the work on the calling thread and starts no thread at all.
// - Work of a kind goes to workers only from a least amount of it (minWork), so a small packet
//   starts none.
// - A worker is a std::jthread running work(std::stop_token). Stopping is by that token: a
//   worker's every wait is a WorkSignal wait with it, which a stop ends, so a stop is never
//   missed and no worker outlives its owner. The same token is stopped when a
//   worker fails, and the owner's thread waits on it too, so it never waits for a worker that
//   is gone. Once the owner stops its workers, nothing of theirs reaches the output any more.
// - A worker lets no exception out: std::bad_alloc becomes status::kNoMemory, anything else
//   status::kNotApplicable (and is counted, workerExceptions), kept as the group's failure()
//   for its owner to return as the failure of the operation it serves; never success.
//
// Thread rules: a Workers object is used by one owner thread (start, stop, join); token() and
// failure() may be read from any thread. The settings are per thread (ThreadLimitScope) or per
// process (OSTREL_THREADS, setThreadWorkShift).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "core/status_codes.hpp"
#include "platform/fault_injection.hpp"

namespace ostrel::platform {

// The cores this process may run on: the CPUs of its affinity mask, and no more than its
// control group's CPU quota allows (at least 1). Read once.
unsigned availableCores();

namespace detail {
inline thread_local std::optional<int> tCallThreadLimit;
inline std::atomic<int> gRunningWorkers{0};
inline std::atomic<std::uint64_t> gStartedWorkers{0};
inline std::atomic<std::uint64_t> gWorkerExceptions{0};
inline std::atomic<unsigned> gWorkShift{0};

// OSTREL_THREADS as a count of workers; none when unset or not a number.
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

// The workers the process runs at most, together: one fewer than its cores, and at least the
// few one conversion starts on a small machine; a conversion's own larger setting raises it.
inline int processThreadBudget() {
  const int byCores = static_cast<int>(availableCores()) - 1;
  return std::max({byCores, 8, explicitThreadLimit().value_or(0)});
}

// The most workers a conversion with this setting may start.
inline int threadLimitOf(std::optional<int> limit) {
  return limit ? *limit : static_cast<int>(availableCores()) - 1;
}

// A place in the process's budget for one more worker; false when none may start.
inline bool takeWorkerSlot() noexcept {
  if (injectedFault(Fault::ThreadStart)) return false;
  if (threadLimitOf(explicitThreadLimit()) <= 0) return false;
  if (gRunningWorkers.fetch_add(1, std::memory_order_relaxed) >= processThreadBudget()) {
    gRunningWorkers.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}
inline void giveWorkerSlot() noexcept { gRunningWorkers.fetch_sub(1, std::memory_order_relaxed); }
}  // namespace detail

// Sets the worker limit of the conversion on this thread while it lives (none: the default),
// then restores the one before.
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

// The most workers the conversion on this thread may start (0: none).
inline int threadLimit() { return detail::threadLimitOf(detail::explicitThreadLimit()); }

// The workers a piece of work may start besides the calling thread: the conversion's setting,
// at most `most`; by default one fewer than the cores, from `least` to `most`, and none on a
// single core.
inline int helperThreads(int least, int most) {
  if (const std::optional<int> limit = detail::explicitThreadLimit())
    return std::clamp(*limit, 0, most);
  const int byCores = static_cast<int>(availableCores()) - 1;
  return byCores <= 0 ? 0 : std::clamp(byCores, least, most);
}

// The least work of a kind (bytes of text, rows) before its workers start, or the size of the
// parts it is cut into: `normal`, the size from which the workers pay. A test or fuzz target
// may lower every such threshold (setThreadWorkShift) so that small inputs reach the workers.
inline std::size_t minWork(std::size_t normal) {
  return std::max<std::size_t>(normal >> detail::gWorkShift.load(std::memory_order_relaxed), 1);
}
// Divides the thresholds of minWork by 2^shift from now on, for the whole process (0: as they
// are). Not for production use: small inputs then start workers that do not pay.
inline void setThreadWorkShift(unsigned shift) {
  detail::gWorkShift.store(std::min(shift, 63u), std::memory_order_relaxed);
}

// The workers the process has started so far.
inline std::uint64_t helperThreadsStarted() {
  return detail::gStartedWorkers.load(std::memory_order_relaxed);
}
// The exceptions other than std::bad_alloc that workers caught so far: each is a fault of the
// library's own logic (a fuzz target treats one as a finding).
inline std::uint64_t workerExceptions() {
  return detail::gWorkerExceptions.load(std::memory_order_relaxed);
}

// What the owner and its workers wait on: a condition under their mutex, ended early by their
// stop token. A stop registers no callback on the token (the thread libraries of some systems
// can hang in one): a waiting thread looks at the token, and at its condition, again every few
// milliseconds, so a stop ends every wait within that time and a lost wake-up costs no more.
class WorkSignal {
 public:
  // Waits until pred() holds (true) or `stop` is stopped first (false); `lock` holds the mutex.
  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& lock, const std::stop_token& stop, Pred pred) {
    while (!pred()) {
      if (stop.stop_requested()) return false;
      condition_.wait_for(lock, std::chrono::milliseconds(kRecheckMs));
    }
    return true;
  }
  void notify_all() noexcept { condition_.notify_all(); }

 private:
  static constexpr int kRecheckMs = 10;
  std::condition_variable condition_;
};

// The workers of one piece of work, with their stop token and their failure. The destructor
// stops them and waits until each has ended.
class Workers {
 public:
  Workers() = default;
  ~Workers() { stop(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts work(token()) on a new worker. False, with nothing started, when no thread can
  // start (see above); the owner then does the work itself. Not after stop().
  template <class Work>
  bool start(Work&& work) noexcept {
    if (!detail::takeWorkerSlot()) return false;
    try {
      threads_.reserve(threads_.size() + 1);
      threads_.emplace_back([this, w = std::forward<Work>(work)]() mutable { run(w); });
    } catch (...) {  // std::system_error, std::bad_alloc
      detail::giveWorkerSlot();
      return false;
    }
    detail::gStartedWorkers.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // The workers started and not yet joined.
  std::size_t size() const { return threads_.size(); }
  bool empty() const { return threads_.empty(); }

  // Stopped by stop() and when a worker fails: every wait on the workers' side and on the
  // owner's side is a wait with this token.
  std::stop_token token() const noexcept { return source_.get_token(); }
  bool stopping() const noexcept { return source_.stop_requested(); }
  // The first failure of a worker (status::kOk while none failed).
  StatusCode failure() const noexcept { return failure_.load(std::memory_order_acquire); }

  // Asks every worker to stop and waits until they have all ended.
  void stop() noexcept {
    source_.request_stop();
    join();
  }
  // Waits until every worker has ended on its own.
  void join() noexcept {
    for (std::jthread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  template <class Work>
  void run(Work& work) noexcept {
    // The budget's place is given back however the work ends.
    struct Slot {
      ~Slot() { detail::giveWorkerSlot(); }
    } slot;
    try {
      if (injectedFault(Fault::WorkerFailure)) throw InjectedFailure{};
      work(source_.get_token());
    } catch (const std::bad_alloc&) {
      fail(status::kNoMemory);
    } catch (...) {
      detail::gWorkerExceptions.fetch_add(1, std::memory_order_relaxed);
      fail(status::kNotApplicable);
    }
  }
  struct InjectedFailure {};  // what a test's injected failure of a worker throws
  void fail(StatusCode s) noexcept {
    StatusCode none = status::kOk;
    failure_.compare_exchange_strong(none, s, std::memory_order_acq_rel);
    source_.request_stop();
  }

  std::stop_source source_;
  std::atomic<StatusCode> failure_{status::kOk};
  std::vector<std::jthread> threads_;
};

}  // namespace ostrel::platform
