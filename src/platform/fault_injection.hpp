// Failures made on purpose, for the tests: the k-th allocation, file write or thread start of a
// piece of work fails as if the system had refused it, so that every failure path is run. While
// nothing is armed each site pays one relaxed atomic load.
//
// The sites: allocateBytes/reallocateBytes below (the library's own malloc buffers), the write
// of AtomicOutputFile, the start of a worker, and the work of a worker, which then throws as
// its work would on a fault of the library's logic (platform/executor.hpp). A test program counts
// its operator new as an allocation by calling injectedFault(Fault::Allocation) from its own
// replacement of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace ostrel::platform {

enum class Fault : int { Allocation = 0, Write = 1, ThreadStart = 2, WorkerFailure = 3 };
inline constexpr int kFaultKinds = 4;

namespace detail {
extern std::atomic<bool> gFaultsArmed;
bool injectedFaultSlow(Fault kind);
}  // namespace detail

// True when this event is the one an armed test wants to fail. Thread-safe.
inline bool injectedFault(Fault kind) {
  return detail::gFaultsArmed.load(std::memory_order_relaxed) && detail::injectedFaultSlow(kind);
}

// Test side. From now on the `k`-th event of `kind` (counting from 1) fails, and with `every`
// every event after it too; k = 0 disarms that kind. Counts restart at 0.
void armFault(Fault kind, std::uint64_t k, bool every = false);
// Disarms every kind.
void disarmFaults();
// The events of `kind` counted since it was armed.
std::uint64_t faultEvents(Fault kind);
// The events of `kind` made to fail since it was armed.
std::uint64_t faultsInjected(Fault kind);
// The error number a failed write reports (kErrorDiskFull of file_io.hpp unless set).
void setInjectedWriteError(int errorNumber);
int injectedWriteError();

// The library's malloc-family buffers: null, as the system would answer, when the allocation is
// made to fail. The memory is released with std::free.
inline void* allocateBytes(std::size_t size) {
  return injectedFault(Fault::Allocation) ? nullptr : std::malloc(size);
}
inline void* allocateZeroedBytes(std::size_t size) {
  return injectedFault(Fault::Allocation) ? nullptr : std::calloc(size, 1);
}
inline void* reallocateBytes(void* p, std::size_t size) {
  return injectedFault(Fault::Allocation) ? nullptr : std::realloc(p, size);
}

}  // namespace ostrel::platform
