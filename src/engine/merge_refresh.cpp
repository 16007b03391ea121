// MergeRefreshPacket: the rows of a newer packet of the same table replace the matching records,
// matched through the unique DEFAULT_ORDER key. A refresh brings in what the source holds now;
// it is no change of the application's, so it is not logged and not refused by read-only.
#include <cstring>
#include <new>
#include <vector>

#include "core/byte_order.hpp"
#include "engine/dsbase.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace fld = types::fld;

namespace {

// Both datasets describe the same top-level record: same fields, types and lengths.
bool sameLayout(const DSBASE& a, const DSBASE& b) {
  if (a.fieldCount() != b.fieldCount() || a.recordSize() != b.recordSize()) return false;
  for (std::uint32_t f = 1; f <= a.fieldCount(); ++f) {
    const DSFLDDesc& x = a.field(f);
    const DSFLDDesc& y = b.field(f);
    if (x.iFldType != y.iFldType || x.iFldLen != y.iFldLen ||
        x.iFieldIDParent != y.iFieldIDParent) {
      return false;
    }
  }
  return true;
}

}  // namespace

StatusCode DSBASE::MergeRefreshPacket(const PacketBytes& packet, std::uint32_t record,
                                      std::uint32_t, std::uint32_t) {
  platform::LockGuard guard(lock_);
  DSIDX* order = indexes_.defaultOrder();
  if (fields_.empty() || isDelta() || !order || order->keyFieldCount() == 0 || !order->unique())
    return status::kNotApplicable;
  if (record >= records_.next()) return status::kOutOfRange;
  try {
    RefPtr<DSBASE> newer;
    OSTREL_RETURN_IF_ERROR(loadTemporary(packet, newer));
    if (!sameLayout(*this, *newer)) return status::kMismatch;
    // The newer packet's own pending changes count as done: its current rows are the source's.
    OSTREL_RETURN_IF_ERROR(newer->CommitChanges());

    std::vector<std::uint8_t> buffer(recordSize_ ? recordSize_ : 1);
    std::vector<std::uint8_t> current(buffer.size());
    const std::uint32_t keys = order->keyFieldCount();
    const std::uint32_t saved = props_.changeLogging;
    props_.changeLogging = 0;
    StatusCode result = status::kOk;
    for (std::uint32_t r = 1; r < newer->records_.next() && isSuccess(result); ++r) {
      if (!newer->isLive(r)) continue;
      newer->recordToBuffer(r, buffer.data());
      std::uint32_t position = 0;
      if (order->findKeyPosition(buffer.data(), keys, 0, kFindAny, &position) != status::kOk)
        continue;
      const std::uint32_t target = order->recordAt(position);
      if (target == 0 || (record != 0 && target != record)) continue;
      // Blobs move into this dataset's store; nested rows stay this dataset's own.
      recordToBuffer(target, current.data());
      for (std::uint32_t f = 1; f <= fields_.size() && isSuccess(result); ++f) {
        const DSFLDDesc& d = fields_[f - 1];
        std::uint8_t* value = buffer.data() + d.iFldOffsInRec;
        std::uint8_t& nullState = buffer[nullBase_ + f - 1];
        if (d.iFldType == fld::NestedTable) {
          std::memcpy(value, current.data() + d.iFldOffsInRec, static_cast<std::size_t>(d.iFldLen));
          nullState = current[nullBase_ + f - 1];
        } else if (d.iFldType == fld::Blob && nullState == kNullValue) {
          const std::uint32_t id = loadU32(value);
          std::uint32_t length = 0;
          const std::uint8_t* bytes = nullptr;
          const StatusCode s = newer->blobs_.get(id, &length, &bytes);
          if (s == status::kBlobNotFetched) continue;  // the id keeps its not-fetched mark
          std::uint32_t mine = 0;
          result = isSuccess(s) ? blobs_.put(bytes, length, &mine) : s;
          storeU32(value, mine);
        }
      }
      if (isSuccess(result)) result = modifyRecord(target, buffer.data(), nullptr);
    }
    props_.changeLogging = saved;
    blobs_.settle();
    return result;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

}  // namespace ostrel
