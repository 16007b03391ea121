// The machine's memory as this process sees it: physical memory, the process's address space
// and the memory limit of the job object the process runs in.
#include <windows.h>

#include <cstdint>

#include "platform/memory_budget.hpp"

namespace ostrel::platform {
namespace {

// The smallest memory limit the process's job object sets (on the process or the whole job);
// 0 when it runs in none or the job sets no limit.
std::uint64_t jobLimit() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info,
                                 nullptr))
    return 0;
  std::uint64_t limit = 0;
  const DWORD flags = info.BasicLimitInformation.LimitFlags;
  if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) && info.ProcessMemoryLimit > 0)
    limit = info.ProcessMemoryLimit;
  if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) && info.JobMemoryLimit > 0 &&
      (limit == 0 || info.JobMemoryLimit < limit))
    limit = info.JobMemoryLimit;
  return limit;
}

}  // namespace

// Half the physical memory, and never more than half the address space of the process (2 GiB
// for a 32-bit one, which runs out of addresses long before a machine's memory is used) nor
// the job object's limit.
std::uint64_t defaultMemoryBudget() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  std::uint64_t budget = std::uint64_t{2} << 30;
  if (GlobalMemoryStatusEx(&status) && status.ullTotalPhys > 0) {
    budget = status.ullTotalPhys / 2;
    if (status.ullTotalVirtual > 0 && status.ullTotalVirtual / 2 < budget)
      budget = status.ullTotalVirtual / 2;
  }
  const std::uint64_t job = jobLimit();
  if (job > 0 && job < budget) budget = job;
  return budget;
}

}  // namespace ostrel::platform
