// The attribute store of one dataset: named, typed values for the dataset (field 0) or a field,
// in the order they were stored. Name and value buffers are owned by the entries and do not move
// when the store grows, so pointers handed out stay valid until the entry is removed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/status_codes.hpp"

namespace ostrel {

// Flags of an entry.
inline constexpr std::uint32_t kAttrCopyToDelta = 0x1;
inline constexpr std::uint32_t kAttrRoundtrip = 0x5;

struct AttributeEntry {
  std::uint32_t flags = 0;
  std::uint32_t fieldNo = 0;
  std::uint32_t typeWord = 0;
  std::uint32_t length = 0;  // stored value bytes (UTF-8 for a UTF-16 string type)
  std::unique_ptr<char[]> name;
  std::unique_ptr<std::uint8_t[]> value;  // `length` bytes plus a zero byte
};

class AttributeStore {
 public:
  // Appends a copy of name and value (the value already in stored form).
  StatusCode append(std::uint32_t flags, std::uint32_t fieldNo, const char* name,
                    std::uint32_t typeWord, const void* value, std::uint32_t length);
  void removeAt(std::uint32_t i) { entries_.erase(entries_.begin() + i); }
  std::uint32_t count() const { return static_cast<std::uint32_t>(entries_.size()); }
  bool exists() const { return !entries_.empty() || created_; }
  const AttributeEntry& at(std::uint32_t i) const { return entries_[i]; }
  AttributeEntry& at(std::uint32_t i) { return entries_[i]; }

 private:
  std::vector<AttributeEntry> entries_;
  bool created_ = false;
};

}  // namespace ostrel
