// The errors a server gave for the changes it rejected, kept beside the change log: one per
// changed record (the current version of a row), until the change is committed or undone.
#pragma once

#include <cstdint>
#include <map>

#include "core/engine_extensions.hpp"

namespace ostrel {

// The fields an error packet ends in (CloneStructure kind 2), in this order.
inline constexpr int kErrorFieldCount = 6;
inline constexpr const char* kErrorFieldNames[kErrorFieldCount] = {
    "ERROR_RECORDNO", "ERROR_RESPONSE", "ERROR_MESSAGE",
    "ERROR_CONTEXT",  "ERROR_CATEGORY", "ERROR_CODE"};

class ChangeErrors {
 public:
  void set(std::uint32_t record, ChangeError e) { errors_[record] = std::move(e); }
  void forget(std::uint32_t record) { errors_.erase(record); }
  void clear() { errors_.clear(); }
  const ChangeError* find(std::uint32_t record) const {
    const auto it = errors_.find(record);
    return it == errors_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::uint32_t, ChangeError> errors_;
};

}  // namespace ostrel
