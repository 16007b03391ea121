// A progress bar on stderr for work that takes more than about a second: the share done, the
// bytes read, the rows or files done and the rate. Drawn only when enabled (stderr a terminal,
// no --quiet); safe to update from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace ostrel2xml::cli {

class Progress {
 public:
  // `totalUnits` (rows or files) gives the bar its length; 0 when unknown.
  Progress(bool enabled, std::uint64_t totalBytes, std::uint64_t totalUnits, const char* unit);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void add(std::uint64_t bytes, std::uint64_t units);
  void set(std::uint64_t bytes, std::uint64_t units);
  // Prints a line of its own on stderr, the bar (if drawn) redrawn below it.
  void message(const std::string& line);
  // Erases the bar.
  void finish();

 private:
  void drawLocked(bool force);

  bool enabled_;
  bool drawn_ = false;
  std::uint64_t totalBytes_, totalUnits_;
  const char* unit_;
  std::uint64_t bytes_ = 0, units_ = 0;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  std::chrono::milliseconds quietStart_;
  std::mutex mutex_;
};

}  // namespace ostrel2xml::cli
