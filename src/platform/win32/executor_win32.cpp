// The cores this process may run on: the processors of its affinity mask.
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "platform/executor.hpp"

namespace ostrel::platform {

unsigned availableCores() {
  static const unsigned cores = [] {
    DWORD_PTR process = 0, system = 0;
    unsigned n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
      n = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    if (n == 0) n = std::thread::hardware_concurrency();
    return std::max(n, 1u);
  }();
  return cores;
}

}  // namespace ostrel::platform
