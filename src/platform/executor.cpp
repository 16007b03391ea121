// The cores this process may run on, from its CPU affinity and its control group's CPU quota.
#include "platform/executor.hpp"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

namespace ostrel::platform {
namespace {

// The CPUs the control group's quota pays for, rounded up ("max" or no file: none).
unsigned controlGroupCpus() {
  std::string group;
  std::ifstream self("/proc/self/cgroup");
  for (std::string line; std::getline(self, line);) {
    if (line.starts_with("0::")) group = line.substr(3);
  }
  for (const std::string& path :
       {"/sys/fs/cgroup" + group + "/cpu.max", std::string("/sys/fs/cgroup/cpu.max")}) {
    std::ifstream in(path);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0) continue;
    long long q = 0;
    for (const char c : quota) {
      if (c < '0' || c > '9') return 0;
      q = q * 10 + (c - '0');
      if (q > (1LL << 40)) return 0;
    }
    return static_cast<unsigned>(std::max(1LL, (q + period - 1) / period));
  }
  return 0;
}

unsigned readAvailableCores() {
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) cores = static_cast<unsigned>(n);
  }
  try {
    const unsigned quota = controlGroupCpus();
    if (quota > 0 && quota < cores) cores = quota;
  } catch (...) {  // the files could not be read: the affinity holds
  }
  return std::max(cores, 1u);
}

}  // namespace

unsigned availableCores() {
  static const unsigned cores = readAvailableCores();
  return cores;
}

}  // namespace ostrel::platform
