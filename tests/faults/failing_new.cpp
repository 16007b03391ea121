// This test program's operator new and delete: an allocation that the fault hooks make fail
// throws std::bad_alloc (the nothrow forms answer null), as when memory is exhausted.
#include <cstdlib>
#include <new>

#include "platform/fault_injection.hpp"

namespace {

// Routes the program's allocations through the fault hook and then to the C allocator. Both
// helpers answer null for an injected failure as for a real one; the throwing forms turn that into
// std::bad_alloc and the nothrow forms pass it on. A request for zero bytes becomes one byte,
// since malloc(0) may return null, which would look like exhausted memory.
void* allocate(std::size_t n) {
  if (ostrel::platform::injectedFault(ostrel::platform::Fault::Allocation)) return nullptr;
  return std::malloc(n > 0 ? n : 1);
}

void* allocateAligned(std::size_t n, std::align_val_t alignment) {
  if (ostrel::platform::injectedFault(ostrel::platform::Fault::Allocation)) return nullptr;
  void* p = nullptr;
  const auto a = static_cast<std::size_t>(alignment);
  // posix_memalign rejects alignments smaller than a pointer, so an alignment of 4 is raised to 8
  // where pointers have 8 bytes. It reports failure through its return value.
  if (::posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, n > 0 ? n : 1) != 0)
    return nullptr;
  return p;
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = allocateAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = allocateAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAligned(n, a);
}

// Memory from malloc and from posix_memalign both go back through free, so the delete forms can
// ignore size and alignment. Deleting null does nothing.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
