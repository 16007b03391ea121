// The per-dataset lock on a Win32 critical section.
#include <windows.h>

#include <new>

#include "platform/lock.hpp"

namespace ostrel::platform {

// The section is built inside the lock's own bytes, so a size mismatch must stop the build.
static_assert(sizeof(CRITICAL_SECTION) == ReentrantLock::kSectionBytes);
static_assert(alignof(CRITICAL_SECTION) <= alignof(void*));

namespace {
CRITICAL_SECTION* section(unsigned char* storage) {
  // Placement new put the object in these bytes; launder makes the cast pointer refer to it.
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

ReentrantLock::ReentrantLock() { InitializeCriticalSection(new (section_) CRITICAL_SECTION); }
ReentrantLock::~ReentrantLock() { DeleteCriticalSection(section(section_)); }
// The owning thread may enter again: two enters need two leaves.
void ReentrantLock::enter() { EnterCriticalSection(section(section_)); }
void ReentrantLock::leave() { LeaveCriticalSection(section(section_)); }

}  // namespace ostrel::platform
