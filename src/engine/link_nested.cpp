// LinkNested: a detail dataset linked into this one through link fields, the master's fields and
// the detail's fields that match. A detail that is already one of this dataset's nested datasets
// takes the link fields. The link fields travel as MD_FIELDLINKS.
#include <new>
#include <vector>

#include "engine/dsbase.hpp"

namespace ostrel {

StatusCode DSBASE::LinkNested(TDSBASE* detail, std::uint32_t linkFieldCount,
                              const std::uint32_t* masterFields, const std::uint32_t* detailFields,
                              const char*, const char*) {
  platform::LockGuard guard(lock_);
  if (!changeLogEmpty()) return status::kNotApplicable;
  if (!detail || !masterFields || !detailFields || linkFieldCount == 0 || linkFieldCount > 16)
    return status::kInvalidParameter;
  try {
    const std::vector<std::uint32_t> masters(masterFields, masterFields + linkFieldCount);
    const std::vector<std::uint32_t> details(detailFields, detailFields + linkFieldCount);
    // A detail already nested here: its rows already belong to their master rows, and the link
    // fields say which of their fields match.
    for (NestedLink& link : nested_) {
      if (link.child.get() != detail) continue;
      for (std::uint32_t i = 0; i < linkFieldCount; ++i) {
        if (masters[i] == 0 || masters[i] > fields_.size() || details[i] == 0 ||
            details[i] > link.child->fieldCount()) {
          return status::kInvalidParameter;
        }
      }
      link.masterFields = masters;
      link.detailFields = details;
      return status::kOk;
    }
    return status::kInvalidParameter;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

}  // namespace ostrel
