// Client calculated fields: the callback that fills them (SetCalcCallback), run on every live
// record when it is installed and on each record that an insert or a modification stores.
#include <cstring>
#include <new>
#include <vector>

#include "engine/dsbase.hpp"

namespace ostrel {

StatusCode DSBASE::calculateFields(std::uint32_t record) {
  if (!calcCallback_) return status::kOk;
  try {
    std::vector<std::uint8_t> buffer(recordSize_ ? recordSize_ : 1);
    recordToBuffer(record, buffer.data());
    OSTREL_RETURN_IF_ERROR(calcCallback_(calcData_, buffer.data()));
    // Only the client calculated fields take what the callback wrote.
    std::uint8_t* nulls = records_.nullStates(record);
    for (std::uint32_t f = 0; f < fields_.size(); ++f) {
      if (fields_[f].bCalculated != 2) continue;
      if (records_.hasColumn(f)) {
        std::memcpy(records_.value(record, f), buffer.data() + fields_[f].iFldOffsInRec,
                    records_.length(f));
      }
      nulls[f] = buffer[nullBase_ + f];
    }
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSBASE::SetCalcCallback(void* clientData, CalcCallback callback) {
  platform::LockGuard guard(lock_);
  calcCallback_ = callback;
  calcData_ = clientData;
  if (!callback) return status::kOk;
  bool calculated = false;
  for (const DSFLDDesc& d : fields_) calculated = calculated || d.bCalculated == 2;
  if (!calculated) return status::kOk;
  for (std::uint32_t r = 1; r < records_.next(); ++r) {
    if (isLive(r)) OSTREL_RETURN_IF_ERROR(calculateFields(r));
  }
  // An index may order by a calculated field: every index is rebuilt over the new values.
  return indexes_.rebuildAll();
}

}  // namespace ostrel
