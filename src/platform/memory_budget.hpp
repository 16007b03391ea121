// The memory budget of one conversion: how many bytes the buffers whose size the input claims
// (record store, record and value buffers, whole packets and documents, blobs) may take
// together. The entry sets a budget on its thread for the duration of a call, and helper
// threads run under the budget of the call that started them, so that concurrent conversions
// each have their own. Code that sizes a buffer from the input asks the budget first and turns
// a refusal into 0x2501; the entry then tells how much was needed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ostrel::platform {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::uint64_t limit() const { return limit_; }
  std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  // Takes `bytes` from the budget; false, with nothing taken and the need remembered, when
  // they do not fit beside what is taken.
  bool take(std::uint64_t bytes);
  void giveBack(std::uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
  // True when a passing buffer of `bytes` fits beside what is taken (nothing is taken);
  // a refusal is remembered as take's.
  bool fits(std::uint64_t bytes);
  // The largest total a refused request would have brought the taken bytes to (0: none).
  std::uint64_t refusedNeed() const { return refused_.load(std::memory_order_relaxed); }

 private:
  void refuse(std::uint64_t need);
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<std::uint64_t> refused_{0};
};

// The budget of the conversion running on this thread; null when none is set (no limit).
MemoryBudget* currentMemoryBudget();

// Sets the budget of this thread while it lives, then restores the one before.
class MemoryBudgetScope {
 public:
  explicit MemoryBudgetScope(MemoryBudget* budget);
  ~MemoryBudgetScope();
  MemoryBudgetScope(const MemoryBudgetScope&) = delete;
  MemoryBudgetScope& operator=(const MemoryBudgetScope&) = delete;

 private:
  MemoryBudget* previous_;
};

// True when a passing buffer of `bytes` fits the current budget (always without one).
bool memoryFits(std::uint64_t bytes);

// The part of the current budget one buffer holds: taken when the buffer grows, given back
// when it shrinks or the charge is destroyed, always to the budget it was taken from.
class MemoryCharge {
 public:
  MemoryCharge() = default;
  ~MemoryCharge() { clear(); }
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;
  MemoryCharge(MemoryCharge&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) {
    o.budget_ = nullptr;
    o.bytes_ = 0;
  }
  MemoryCharge& operator=(MemoryCharge&& o) noexcept;
  // The charge becomes `bytes`; false (the charge unchanged) when the growth does not fit.
  bool set(std::uint64_t bytes);
  void clear();
  std::uint64_t bytes() const { return bytes_; }

 private:
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// Half the machine's physical memory, and never more than the memory limit of the process's
// control group when one is set (system_memory.cpp, the one part that asks the system).
std::uint64_t defaultMemoryBudget();

// A size for messages: "512 bytes", "1.5 KiB", "2.0 GiB"; rounded up to the tenth shown when
// `roundUp` is set (a need just above a budget never reads as equal to it), else to the nearest.
std::string memorySizeText(std::uint64_t bytes, bool roundUp = false);

}  // namespace ostrel::platform
