// Many files at once: each input gives one output in an output folder, named after the input
// with the output's extension; up to N run at the same time. A failure prints one line and the
// others go on; a summary follows at the end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands/arguments.hpp"

namespace ostrel2xml::cli {

struct BatchSettings {
  std::string outDir;
  std::string extension;  // ".bin", ".xml", ".json", ...
  unsigned jobs = 0;      // 0: one per core
  bool progress = false;
  bool quiet = false;
  const char* verb = "converted";
};

// Reads -j/--jobs, --out-dir and --quiet into `settings`; false (with `status`) on a bad value.
bool readBatchOptions(const Parsed& p, const char* command, BatchSettings& settings, int& status);

// Runs `work`(source, destination) for every file; returns the exit status (1 when any failed).
int runBatch(const std::vector<std::string>& files, const BatchSettings& settings,
             const std::function<void(const std::string&, const std::string&)>& work);

}  // namespace ostrel2xml::cli
