// The counters behind the failures the tests make on purpose.
#include "platform/fault_injection.hpp"

#include "platform/file_io.hpp"

namespace ostrel::platform {
namespace detail {
// Each kind of fault has a Plan that counts its events and picks those that fail. This flag sums
// the plans up, so callers reach the counters only while some kind is armed. Arming restarts a
// kind's counts; disarming leaves them readable.
std::atomic<bool> gFaultsArmed{false};
}  // namespace detail

namespace {

struct Plan {
  std::atomic<std::uint64_t> failAt{0};  // 0: not armed
  std::atomic<bool> every{false};
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> injected{0};
};

Plan gPlans[kFaultKinds];
std::atomic<int> gWriteError{kErrorDiskFull};

Plan& planOf(Fault kind) { return gPlans[static_cast<int>(kind)]; }

void updateArmed() {
  bool armed = false;
  for (const Plan& p : gPlans) armed = armed || p.failAt.load() != 0;
  detail::gFaultsArmed.store(armed);
}

}  // namespace

bool detail::injectedFaultSlow(Fault kind) {
  Plan& p = planOf(kind);
  const std::uint64_t k = p.failAt.load(std::memory_order_acquire);
  if (k == 0) return false;
  // fetch_add gives each event its own number, from 1: with k = 3, only event 3 fails, or 3, 4, 5
  // and on with `every`.
  const std::uint64_t n = p.events.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != k && !(n > k && p.every.load(std::memory_order_relaxed))) return false;
  p.injected.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void armFault(Fault kind, std::uint64_t k, bool every) {
  Plan& p = planOf(kind);
  p.failAt.store(0);
  p.events.store(0);
  p.injected.store(0);
  p.every.store(every);
  // Stored last, with release: a thread whose acquire load sees this k also sees the zeroed counts
  // and `every`.
  p.failAt.store(k, std::memory_order_release);
  updateArmed();
}

void disarmFaults() {
  for (Plan& p : gPlans) p.failAt.store(0);
  updateArmed();
}

std::uint64_t faultEvents(Fault kind) { return planOf(kind).events.load(); }
std::uint64_t faultsInjected(Fault kind) { return planOf(kind).injected.load(); }
void setInjectedWriteError(int errorNumber) { gWriteError.store(errorNumber); }
int injectedWriteError() { return gWriteError.load(); }

}  // namespace ostrel::platform
