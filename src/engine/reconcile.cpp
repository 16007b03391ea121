// ReconcileChanges and ReconcileNested: a server's answer to a change set applied to the dataset
// it was extracted from. An answer that accepts every change commits them all; changes the server
// rejected are not applied here, so such answers are refused and the changes stay pending.
#include <cstring>
#include <new>

#include "engine/dsbase.hpp"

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
    // The error packet: this table's fields followed by the six error fields, one row per
    // rejected change.
    RefPtr<DSBASE> errors;
    OSTREL_RETURN_IF_ERROR(loadTemporary(packet, errors));
    const std::size_t n = errors->fields_.size();
    if (n < kErrorFieldCount) return status::kMismatch;
    for (std::size_t k = 0; k < kErrorFieldCount; ++k) {
      const DSFLDDesc& d = errors->fields_[n - kErrorFieldCount + k];
      if (strncmp(d.szName, kErrorFieldNames[k], sizeof d.szName) != 0) return status::kMismatch;
    }
    if (errors->records_.next() > 1) return status::kNotApplicable;
    return CommitChanges();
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
  if (errorPacket || fields_.empty() || isDelta()) return status::kNotApplicable;
  try {
    // Every change accepted: the change packet must be this dataset's whole pending change set,
    // so that committing takes in no change the server has not seen.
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
    return CommitChanges();
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

}  // namespace ostrel
