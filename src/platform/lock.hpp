// The per-dataset re-entrant lock (critical-section role).
#pragma once

#if defined(_WIN32)
#include <cstddef>
#else
#include <mutex>
#endif

namespace ostrel::platform {

#if defined(_WIN32)
// A Win32 critical section, kept in storage of its size so that this header does not bring
// <windows.h> and its macros to every user of the lock.
class ReentrantLock {
 public:
  ReentrantLock();
  ~ReentrantLock();
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;
  void enter();
  void leave();

  static constexpr std::size_t kSectionBytes = sizeof(void*) == 8 ? 40 : 24;

 private:
  alignas(void*) unsigned char section_[kSectionBytes];
};
#else
class ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;
  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};
#endif

// Holds the lock for a scope.
class LockGuard {
 public:
  explicit LockGuard(ReentrantLock& lock) : lock_(lock) { lock_.enter(); }
  ~LockGuard() { lock_.leave(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  ReentrantLock& lock_;
};

}  // namespace ostrel::platform
