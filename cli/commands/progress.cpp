// The progress bar.
#include "commands/progress.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ostrel2xml::cli {

namespace {
// Work shorter than this draws no bar; OSTREL2XML_PROGRESS_AFTER_MS changes it (tests set 0).
std::chrono::milliseconds quietStart() {
  const char* text = std::getenv("OSTREL2XML_PROGRESS_AFTER_MS");
  // Unset or empty gives 1000 ms. Text that is not a number makes atol return 0, so the bar then
  // shows at once.
  return std::chrono::milliseconds(text && *text ? std::atol(text) : 1000);
}
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;
}  // namespace

Progress::Progress(bool enabled, std::uint64_t totalBytes, std::uint64_t totalUnits,
                   const char* unit)
    : enabled_(enabled),
      totalBytes_(totalBytes),
      totalUnits_(totalUnits),
      unit_(unit),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_),
      quietStart_(quietStart()) {}

void Progress::add(std::uint64_t bytes, std::uint64_t units) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_ += bytes;
  units_ += units;
  drawLocked(false);
}

void Progress::set(std::uint64_t bytes, std::uint64_t units) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_ = bytes;
  units_ = units;
  drawLocked(false);
}

// The caller must hold mutex_. It is not recursive, so taking it again here would deadlock.
void Progress::drawLocked(bool force) {
  const auto now = std::chrono::steady_clock::now();
  // An unforced call draws nothing during the quiet start and then at most once per kRedraw.
  // Testing drawn_ lets the first bar appear without waiting for that interval.
  if (!force && (now - start_ < quietStart_ || (drawn_ && now - lastDraw_ < kRedraw))) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double mb = static_cast<double>(bytes_) / 1e6;
  std::string bar;
  // Units decide the share when their total is known, otherwise bytes do. With 50 of 200 units the
  // share is 0.25: 6 of the 24 places filled and " 25%".
  const std::uint64_t total = totalUnits_ ? totalUnits_ : totalBytes_;
  const std::uint64_t done = totalUnits_ ? units_ : bytes_;
  if (total > 0) {
    // The cap is needed when more is done than was announced: `filled` would pass kBarWidth and
    // the count of spaces would turn negative.
    const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const int filled = static_cast<int>(share * kBarWidth);
    bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] ";
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d%% ", static_cast<int>(share * 100));
    bar += pct;
  }
  char line[160];
  std::snprintf(line, sizeof line, "\r%s%.1f MB  %llu %s  %.1f MB/s\x1b[K", bar.c_str(), mb,
                static_cast<unsigned long long>(units_), unit_, seconds > 0 ? mb / seconds : 0.0);
  std::fputs(line, stderr);
  std::fflush(stderr);
  drawn_ = true;
}

// Does not look at enabled_, so messages appear even without a bar.
void Progress::message(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) std::fputs("\r\x1b[K", stderr);
  std::fprintf(stderr, "%s\n", line.c_str());
  if (drawn_) drawLocked(true);
}

// A second call returns at once, so the destructor may follow an explicit finish().
void Progress::finish() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  drawn_ = false;
  enabled_ = false;
}

}  // namespace ostrel2xml::cli
