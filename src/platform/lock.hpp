// The per-dataset re-entrant lock (critical-section role).
#pragma once

#include <mutex>

namespace ostrel::platform {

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
