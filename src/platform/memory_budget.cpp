// The per-conversion memory budget.
#include "platform/memory_budget.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace ostrel::platform {
namespace {

// Enforces a byte limit through a budget pointer kept per thread. A scope object installs the
// pointer and puts the previous one back; memoryFits and MemoryCharge consult it, and null means
// no limit. The counters are atomic because threads may share one budget.
thread_local MemoryBudget* tCurrent = nullptr;

}  // namespace

bool MemoryBudget::take(std::uint64_t bytes) {
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  for (;;) {
    // Subtracting from the limit avoids a wrapping sum: with limit 100 and 70 used, 40 is refused
    // because 70 > 60.
    if (bytes > limit_ || used > limit_ - bytes) {
      refuse(used + bytes);
      return false;
    }
    // A failed exchange reloads `used`, so the limit is checked again before retrying.
    if (used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed)) return true;
  }
}

bool MemoryBudget::fits(std::uint64_t bytes) {
  const std::uint64_t used = used_.load(std::memory_order_relaxed);
  if (bytes <= limit_ && used <= limit_ - bytes) return true;
  refuse(used + bytes);
  return false;
}

void MemoryBudget::refuse(std::uint64_t need) {
  if (need < used()) need = ~std::uint64_t{0};  // the sum overflowed
  std::uint64_t seen = refused_.load(std::memory_order_relaxed);
  // Keeps the maximum: a concurrent larger need ends the loop.
  while (need > seen && !refused_.compare_exchange_weak(seen, need, std::memory_order_relaxed)) {
  }
}

MemoryBudget* currentMemoryBudget() { return tCurrent; }

MemoryBudgetScope::MemoryBudgetScope(MemoryBudget* budget) : previous_(tCurrent) {
  tCurrent = budget;
}

MemoryBudgetScope::~MemoryBudgetScope() { tCurrent = previous_; }

bool memoryFits(std::uint64_t bytes) { return !tCurrent || tCurrent->fits(bytes); }

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& o) noexcept {
  if (this != &o) {
    // Bytes already held must return to their own budget before budget_ is overwritten.
    clear();
    budget_ = o.budget_;
    bytes_ = o.bytes_;
    o.budget_ = nullptr;
    o.bytes_ = 0;
  }
  return *this;
}

bool MemoryCharge::set(std::uint64_t bytes) {
  if (bytes_ == 0) budget_ = tCurrent;  // a charge belongs to the budget it is first taken from
  if (!budget_) {
    bytes_ = bytes;
    return true;
  }
  // Only the difference moves: growing from 100 to 150 takes 50.
  if (bytes > bytes_) {
    if (!budget_->take(bytes - bytes_)) return false;
  } else {
    budget_->giveBack(bytes_ - bytes);
  }
  bytes_ = bytes;
  return true;
}

void MemoryCharge::clear() {
  if (budget_ && bytes_ > 0) budget_->giveBack(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

std::string memorySizeText(std::uint64_t bytes, bool roundUp) {
  if (bytes == ~std::uint64_t{0}) return "more than 16 EiB";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  // 1025 bytes is about 1.001 KiB, shown as 1.1 when rounding up, otherwise 1.0.
  if (roundUp) value = std::ceil(value * 10) / 10;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace ostrel::platform
