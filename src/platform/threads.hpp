// Helper threads for work that is split across the machine's cores: how many to start, and a
// piece of work run in parts. Starting a thread may fail; the work is then done on the calling
// thread, with the same result.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fault_injection.hpp"

namespace ostrel::platform {

// Starts `thread` running f(args...): every helper thread of the library starts here. False,
// with `thread` left as it was, when no thread can start (the system's thread limit, no memory
// for its state, or a test's injected failure); the caller then does the work itself.
template <class F, class... Args>
bool startThread(std::thread& thread, F&& f, Args&&... args) noexcept {
  if (injectedFault(Fault::ThreadStart)) return false;
  try {
    thread = std::thread(std::forward<F>(f), std::forward<Args>(args)...);
    return true;
  } catch (...) {  // std::system_error, std::bad_alloc
    return false;
  }
}

// The machine's cores (at least 1).
inline unsigned coreCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// The threads a piece of work may start besides the calling one: one fewer than the cores,
// from `least` to `most`.
inline int helperThreads(int least, int most) {
  return std::clamp(static_cast<int>(coreCount()) - 1, least, most);
}

// How many parts a text of `bytes` bytes is split into, each of at least `partBytes` bytes:
// at most one per core, and at most 8.
inline std::size_t partCount(std::size_t bytes, std::size_t partBytes) {
  return std::min<std::size_t>({coreCount(), 8, bytes / partBytes});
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
