// The change log of one dataset: (record, other record, flags) entries in change order, with a
// per-record index of each record's latest entry so that earlier versions are found in O(1).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/status_codes.hpp"
#include "index/index_host.hpp"

namespace ostrel {

inline constexpr std::uint32_t kLogInsert = 0x04;
inline constexpr std::uint32_t kLogDelete = 0x02;
inline constexpr std::uint32_t kLogModify = 0x08;

class ChangeLog {
 public:
  bool exists() const { return exists_; }
  // Creates an empty log with room for `room` entries (keeps an existing one).
  StatusCode create(std::uint32_t room);
  void release();

  StatusCode push(std::uint32_t record, std::uint32_t other, std::uint32_t flags);
  // Removes the last entry; the record index is restored to the entry before it.
  void pop();
  std::uint32_t count() const { return static_cast<std::uint32_t>(entries_.size()); }
  // 0-based.
  const ChangeLogEntry& at(std::uint32_t i) const { return entries_[i]; }

  // 1-based position of the latest entry whose record number is `record`, 0 when none.
  std::uint32_t latestEntryOf(std::uint32_t record) const {
    if (record < latest_.size()) return latest_[record];
    if (sparse_.empty()) return 0;
    const auto it = sparse_.find(record);
    return it == sparse_.end() ? 0 : it->second;
  }
  // The version that `record` replaced (its modification entry's other record), 0 when none.
  std::uint32_t earlierVersion(std::uint32_t record) const;

 private:
  bool exists_ = false;
  std::vector<ChangeLogEntry> entries_;
  void setLatest(std::uint32_t record, std::uint32_t position);

  // By record number: the 1-based position of the record's latest entry. Dense up to a bound
  // that grows with the log, so that record numbers a packet claims cannot size it; numbers
  // beyond it go to the sparse map.
  std::vector<std::uint32_t> latest_;
  std::unordered_map<std::uint32_t, std::uint32_t> sparse_;
  std::vector<std::uint32_t> previousSame_;  // by entry: the same record's entry before it
};

}  // namespace ostrel
