// The one remaining start of a plain std::thread, for the binary save's row builders only (they
// are being removed); it takes its place in the executor's budget like any worker. Everything
// else starts workers through platform/executor.hpp.
#pragma once

#include <functional>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/executor.hpp"

namespace ostrel::platform {

template <class F, class... Args>
bool startThread(std::thread& thread, F&& f, Args&&... args) noexcept {
  if (!detail::takeWorkerSlot()) return false;
  try {
    thread = std::thread(
        [](auto work) {
          struct Slot {
            ~Slot() { detail::giveWorkerSlot(); }
          } slot;
          std::apply([](auto&& fn, auto&&... a) { std::invoke(fn, a...); }, work);
        },
        std::make_tuple(std::forward<F>(f), std::forward<Args>(args)...));
    detail::gStartedWorkers.fetch_add(1, std::memory_order_relaxed);
    return true;
  } catch (...) {
    detail::giveWorkerSlot();
    return false;
  }
}

}  // namespace ostrel::platform
