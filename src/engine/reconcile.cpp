// ReconcileChanges and ReconcileNested: a server's answer to a change set applied to the dataset
// it was extracted from. The answer is an error packet (this table's fields followed by the six
// error fields), one row per change the server rejected, its ERROR_RECORDNO the record of that
// row in the change set. The rejected changes stay pending, each with its error; every other
// change is committed. An error packet without rows accepts every change.
#include <cstring>
#include <new>
#include <unordered_set>

#include "engine/dsbase.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace {

// The binary packet of a dataset, whatever stream mode it was set to.
StatusCode binaryImage(DSBASE& ds, PacketBytes& out) {
  std::uint32_t mode = 0;
  OSTREL_RETURN_IF_ERROR(ds.ReadProperty(prop::kStreamMode, &mode));
  OSTREL_RETURN_IF_ERROR(ds.WriteProperty(prop::kStreamMode, 0));
  const StatusCode s = ds.SavePacket(&out);
  (void)ds.WriteProperty(prop::kStreamMode, mode);
  return s;
}

// The binary packet of a change set after a trip through the XML form, so that change sets that
// came in either form compare by their rows: the two forms describe columns in different detail.
StatusCode comparableImage(const DSBASE& owner, RefPtr<DSBASE>& changeSet, PacketBytes& out) {
  PacketBytes xml;
  OSTREL_RETURN_IF_ERROR(changeSet->WriteProperty(prop::kStreamMode, 5));
  OSTREL_RETURN_IF_ERROR(changeSet->SavePacket(&xml));
  OSTREL_RETURN_IF_ERROR(owner.loadTemporary(xml, changeSet));
  return binaryImage(*changeSet, out);
}

bool sameBytes(const PacketBytes& a, const PacketBytes& b) {
  return a.length() == b.length() &&
         (a.length() == 0 ||
          std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.length())) == 0);
}

// An Int32 error field of a row, 0 when null.
std::int32_t errorNumber(const DSBASE& errors, std::uint32_t record, std::uint32_t f) {
  const std::uint8_t* p = nullptr;
  std::uint8_t state = 0;
  if (isFailure(errors.locateValue(record, f, &p, &state)) || !p) return 0;
  return loadI32(p);
}

// A String error field of a row, empty when null.
std::string errorText(const DSBASE& errors, std::uint32_t record, std::uint32_t f) {
  const std::uint8_t* p = nullptr;
  std::uint8_t state = 0;
  if (isFailure(errors.locateValue(record, f, &p, &state)) || !p) return {};
  const auto n = static_cast<std::size_t>(errors.field(f).iFldLen);
  return std::string(reinterpret_cast<const char*>(p),
                     strnlen(reinterpret_cast<const char*>(p), n));
}

}  // namespace

StatusCode DSBASE::loadTemporary(const PacketBytes& packet, RefPtr<DSBASE>& out) const {
  DSBASE* made = new (std::nothrow) DSBASE();
  if (!made) return status::kNoMemory;
  out = RefPtr<DSBASE>(made);
  out->props_.utf8Strings = props_.utf8Strings;
  out->props_.codePage = props_.codePage;
  return out->LoadPacket(packet, true);
}

StatusCode DSBASE::ReconcileChanges(const PacketBytes& packet, void*, ReconcileCallback) {
  platform::LockGuard guard(lock_);
  if (fields_.empty() || isDelta()) return status::kNotApplicable;
  try {
    RefPtr<DSBASE> errors;
    OSTREL_RETURN_IF_ERROR(loadTemporary(packet, errors));
    const std::size_t n = errors->fields_.size();
    if (n < kErrorFieldCount) return status::kMismatch;
    const auto first = static_cast<std::uint32_t>(n - kErrorFieldCount + 1);  // ERROR_RECORDNO
    for (std::uint32_t k = 0; k < kErrorFieldCount; ++k) {
      const DSFLDDesc& d = errors->field(first + k);
      const bool text = k == 2 || k == 3;
      if (strncmp(d.szName, kErrorFieldNames[k], sizeof d.szName) != 0 ||
          d.iFldType != (text ? types::fld::String : types::fld::Int32)) {
        return status::kMismatch;
      }
    }
    // Each error row names a record of the change set; the row here it stands for keeps every
    // version of its change, and its latest version the error.
    std::vector<ChangeSetRow> rows;
    OSTREL_RETURN_IF_ERROR(changeSetRows(rows));
    std::unordered_set<std::uint32_t> kept;
    std::vector<std::pair<std::uint32_t, ChangeError>> rejected;
    for (std::uint32_t r = 1; r < errors->records_.next(); ++r) {
      if (errors->records_.status(r) & kRowExcluded) continue;
      ChangeError e;
      e.recordNo = errorNumber(*errors, r, first);
      e.response = errorNumber(*errors, r, first + 1);
      e.message = errorText(*errors, r, first + 2);
      e.context = errorText(*errors, r, first + 3);
      e.category = errorNumber(*errors, r, first + 4);
      e.code = errorNumber(*errors, r, first + 5);
      if (e.recordNo < 1 || static_cast<std::size_t>(e.recordNo) > rows.size())
        return status::kMismatch;
      const ChangeSetRow& row = rows[static_cast<std::size_t>(e.recordNo) - 1];
      std::uint32_t v = row.last;
      for (std::size_t steps = 0; v != 0 && steps <= log_.count(); ++steps) {
        kept.insert(v);
        if (v == row.first) break;
        v = log_.earlierVersion(v);
      }
      kept.insert(row.first);
      rejected.emplace_back(row.last, std::move(e));
    }
    OSTREL_RETURN_IF_ERROR(commitChangesExcept(rejected.empty() ? nullptr : &kept));
    for (auto& [record, e] : rejected) changeErrors_.set(record, std::move(e));
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSBASE::ReconcileNested(TDSBASE*, const PacketBytes* changePacket,
                                   const PacketBytes* errorPacket, void* clientData,
                                   ReconcileCallback callback) {
  // With no packets every change is committed, nested datasets first.
  if (!changePacket && !errorPacket) return CommitChanges();
  if (!changePacket) return ReconcileChanges(*errorPacket, clientData, callback);
  platform::LockGuard guard(lock_);
  if (fields_.empty() || isDelta()) return status::kNotApplicable;
  try {
    // The change packet must be this dataset's whole pending change set, so that committing
    // takes in no change the server has not seen.
    RefPtr<DSBASE> accepted;
    OSTREL_RETURN_IF_ERROR(loadTemporary(*changePacket, accepted));
    if (!accepted->isDelta()) return status::kMismatch;
    RefPtr<DSBASE> pending;
    OSTREL_RETURN_IF_ERROR(extractChanges(pending));
    PacketBytes mine;
    PacketBytes theirs;
    OSTREL_RETURN_IF_ERROR(comparableImage(*this, pending, mine));
    OSTREL_RETURN_IF_ERROR(comparableImage(*this, accepted, theirs));
    if (!sameBytes(mine, theirs)) return status::kMismatch;
    if (errorPacket) return ReconcileChanges(*errorPacket, clientData, callback);
    return CommitChanges();
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

}  // namespace ostrel
