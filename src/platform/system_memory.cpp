// The machine's memory as this process sees it: physical memory and the control group's limit.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/memory_budget.hpp"

namespace ostrel::platform {
namespace {

// The memory limit of the process's control group (version 2, then version 1); 0 when none.
std::uint64_t controlGroupLimit() {
  std::string group;
  std::ifstream self("/proc/self/cgroup");
  for (std::string line; std::getline(self, line);) {
    if (line.starts_with("0::")) group = line.substr(3);
  }
  auto readNumber = [](const std::string& path) -> std::uint64_t {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") return 0;
    std::uint64_t v = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  };
  std::uint64_t limit = 0;
  for (const std::string& path :
       {"/sys/fs/cgroup" + group + "/memory.max", std::string("/sys/fs/cgroup/memory.max"),
        std::string("/sys/fs/cgroup/memory/memory.limit_in_bytes")}) {
    const std::uint64_t v = readNumber(path);
    // Version 1 reports "no limit" as a huge number.
    if (v > 0 && v < (std::uint64_t{1} << 60) && (limit == 0 || v < limit)) limit = v;
  }
  return limit;
}

}  // namespace

std::uint64_t defaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::uint64_t physical = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) *
                                                           static_cast<std::uint64_t>(pageSize)
                                                     : std::uint64_t{4} << 30;
  std::uint64_t budget = physical / 2;
  const std::uint64_t group = controlGroupLimit();
  if (group > 0 && group < budget) budget = group;
  return budget;
}

}  // namespace ostrel::platform
