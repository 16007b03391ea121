// The change log and its per-record index of latest entries.
#include "engine/change_log.hpp"

#include <algorithm>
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
  sparse_ = {};
  previousSame_ = {};
}

StatusCode ChangeLog::push(std::uint32_t record, std::uint32_t other, std::uint32_t flags) {
  try {
    if (!exists_) {
      entries_.reserve(3);
      exists_ = true;
    }
    if (entries_.size() == entries_.capacity()) {
      entries_.reserve(entries_.size() + 16 + entries_.size() / 2);
    }
    previousSame_.push_back(latestEntryOf(record));
    entries_.push_back(ChangeLogEntry{record, other, flags});
    setLatest(record, static_cast<std::uint32_t>(entries_.size()));
  } catch (const std::bad_alloc&) {
    if (entries_.size() > previousSame_.size()) entries_.pop_back();
    if (previousSame_.size() > entries_.size()) previousSame_.pop_back();
    return status::kNoMemory;
  }
  return status::kOk;
}

void ChangeLog::setLatest(std::uint32_t record, std::uint32_t position) {
  if (record >= latest_.size()) {
    const std::size_t bound = 4 * entries_.size() + 65536;
    if (record < bound) {
      const std::size_t grown = std::min<std::size_t>(
          bound, std::max<std::size_t>(static_cast<std::size_t>(record) + 1, latest_.size() * 2));
      latest_.resize(grown, 0);
      // Entries kept sparse so far move into the dense part they now fall in.
      for (auto it = sparse_.begin(); it != sparse_.end();) {
        if (it->first < latest_.size()) {
          latest_[it->first] = it->second;
          it = sparse_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  if (record < latest_.size()) {
    latest_[record] = position;
  } else if (position == 0) {
    sparse_.erase(record);
  } else {
    sparse_[record] = position;
  }
}

void ChangeLog::pop() {
  if (entries_.empty()) return;
  const ChangeLogEntry& e = entries_.back();
  setLatest(e.record, previousSame_.back());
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
