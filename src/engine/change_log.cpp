// The change log and its per-record index of latest entries.
#include "engine/change_log.hpp"

#include <new>

namespace ostrel {

StatusCode ChangeLog::create(std::uint32_t room) {
  if (exists_) return status::kOk;
  try {
    entries_.reserve(room);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  exists_ = true;
  return status::kOk;
}

void ChangeLog::release() {
  exists_ = false;
  entries_ = {};
  latest_ = {};
  previousSame_ = {};
}

StatusCode ChangeLog::push(std::uint32_t record, std::uint32_t other, std::uint32_t flags) {
  try {
    if (!exists_) {
      entries_.reserve(3);
      exists_ = true;
    }
    if (entries_.size() == entries_.capacity())
      entries_.reserve(entries_.size() + 16 + entries_.size() / 2);
    if (record >= latest_.size())
      latest_.resize(static_cast<std::size_t>(record) + 1 + latest_.size() / 2);
    previousSame_.push_back(latest_[record]);
    entries_.push_back(ChangeLogEntry{record, other, flags});
  } catch (const std::bad_alloc&) {
    if (previousSame_.size() > entries_.size()) previousSame_.pop_back();
    return status::kNoMemory;
  }
  latest_[record] = static_cast<std::uint32_t>(entries_.size());
  return status::kOk;
}

void ChangeLog::pop() {
  if (entries_.empty()) return;
  const ChangeLogEntry& e = entries_.back();
  latest_[e.record] = previousSame_.back();
  previousSame_.pop_back();
  entries_.pop_back();
}

std::uint32_t ChangeLog::earlierVersion(std::uint32_t record) const {
  // The latest entry of a record is its modification when it is a new version; a later delete
  // of the same record is skipped back over.
  std::uint32_t pos = latestEntryOf(record);
  while (pos != 0) {
    const ChangeLogEntry& e = entries_[pos - 1];
    if ((e.flags & 0xFF) == kLogModify) return e.otherRecord;
    pos = previousSame_[pos - 1];
  }
  return 0;
}

}  // namespace ostrel
