// The record store seen through the dataset: Store, Fetch, Locate, null states with the parent
// and descendant rules, BCD rescale, record operations with their change-log entries, undo,
// commit and clearing.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "engine/bcd_rescale.hpp"
#include "engine/dsbase.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace fld = types::fld;

StatusCode DSBASE::ensureRecordSlot(std::uint32_t record) { return records_.ensureSlot(record); }

// Descendants directly follow their parent in field order, and iUnits2 holds how many there are.
// As fieldNo counts from 1 and the array from 0, index fieldNo is already the next field: field 2
// with iUnits2 of 3 nulls indexes 2 to 4, which are fields 3 to 5. A negative count is taken as 0.
void DSBASE::nullDescendants(std::uint8_t* nullStates, std::uint32_t fieldNo) {
  const DSFLDDesc& d = fields_[fieldNo - 1];
  const std::uint32_t n = static_cast<std::uint32_t>(std::max(d.iUnits2, 0));
  for (std::uint32_t k = 0; k < n && fieldNo + k < fields_.size(); ++k) {
    nullStates[fieldNo + k] = kNullNull;
  }
}

// Record next() is accepted as well, so that a new row can be filled field by field before
// insertFilledRecord takes it in. Neither the indexes nor the log hear of a value stored here.
StatusCode DSBASE::storeValue(std::uint32_t record, std::uint32_t fieldNo, const void* value) {
  if (record == 0 || record > records_.next()) return status::kOutOfRange;
  if (fieldNo > fields_.size()) return status::kInvalidParameter;
  OSTREL_RETURN_IF_ERROR(ensureRecordSlot(record));
  // Field 0 stands for the row's status byte; a null value sets it to 0.
  if (fieldNo == 0) {
    records_.status(record) = value ? *static_cast<const std::uint8_t*>(value) : 0;
    return status::kOk;
  }
  const std::uint32_t f = fieldNo - 1;
  const DSFLDDesc& d = fields_[f];
  std::uint8_t* nulls = records_.nullStates(record);
  if (records_.hasColumn(f)) {
    std::uint8_t* dst = records_.value(record, f);
    const std::uint32_t len = records_.length(f);
    if (value) {
      // BCD values are converted to the digits and scale of this field. If that fails, the method
      // returns before the null state is touched.
      if (d.iFldType == fld::Bcd || d.iFldType == fld::FmtBcd) {
        OSTREL_RETURN_IF_ERROR(
            bcdRescale(static_cast<const std::uint8_t*>(value), dst, len, d.iUnits1, d.iUnits2));
      } else {
        // The whole field length is read, so the caller's value must be that long even if its
        // string ends earlier.
        std::memcpy(dst, value, len);
      }
      nulls[f] = kNullValue;
    } else {
      std::memset(dst, 0, len);
      nulls[f] = kNullNull;
    }
  } else {
    // A field without a column has no bytes to store; the pointer just tells null from non-null
    // and is not read.
    nulls[f] = value ? kNullValue : kNullNull;
  }
  if (value) {
    // A value makes every null ancestor non-null.
    std::uint32_t parent = d.iFieldIDParent;
    // Climbs from parent to parent up to a top-level field, whose parent is 0. The depth limit
    // ends the walk if the links form a loop. Ancestors marked unchanged keep that mark.
    for (int guardDepth = 0; parent != 0 && parent <= fields_.size() && guardDepth < 65536;
         ++guardDepth) {
      if (nulls[parent - 1] == kNullNull) nulls[parent - 1] = kNullValue;
      parent = fields_[parent - 1].iFieldIDParent;
    }
  } else if (!records_.hasColumn(f)) {
    // The reverse direction: when a field without a column becomes null, the fields below it
    // become null too.
    nullDescendants(nulls, fieldNo);
  }
  return status::kOk;
}

StatusCode DSBASE::fetchValue(std::uint32_t record, std::uint32_t fieldNo, void* destination,
                              std::uint8_t* nullState) const {
  const std::uint8_t* p = nullptr;
  std::uint8_t state = 0;
  if (fieldNo == 0) {
    // Record next() can be read while it is being filled, but its slot may not have been allocated
    // yet, hence the extra test against the capacity.
    if (record == 0 || record > records_.next() || record >= records_.capacity()) {
      return status::kOutOfRange;
    }
    if (destination) *static_cast<std::uint8_t*>(destination) = records_.status(record);
    if (nullState) *nullState = 0;
    return status::kOk;
  }
  OSTREL_RETURN_IF_ERROR(locateValue(record, fieldNo, &p, &state));
  const std::uint32_t len = records_.length(fieldNo - 1);
  if (destination && len) {
    // The bytes are copied whatever the null state is, so a caller must look at nullState before
    // using them. This is why the copy doesn't use p, which is null for a null field.
    if (records_.hasColumn(fieldNo - 1)) {
      std::memcpy(destination, records_.value(record, fieldNo - 1), len);
    }
  }
  if (nullState) *nullState = state;
  return status::kOk;
}

// Success doesn't promise a pointer: it stays null for a null or unchanged field and for one
// without a column. The pointer leads into the record store itself and not to a copy.
StatusCode DSBASE::locateValue(std::uint32_t record, std::uint32_t fieldNo,
                               const std::uint8_t** value, std::uint8_t* nullState) const {
  if (value) *value = nullptr;
  if (record == 0 || record > records_.next() || record >= records_.capacity()) {
    return status::kOutOfRange;
  }
  if (fieldNo == 0 || fieldNo > fields_.size()) return status::kOutOfRange;
  const std::uint8_t state = records_.nullStates(record)[fieldNo - 1];
  if (nullState) *nullState = state;
  if (value && state == kNullValue && records_.hasColumn(fieldNo - 1)) {
    *value = records_.value(record, fieldNo - 1);
  }
  return status::kOk;
}

StatusCode DSBASE::SetFieldNull(std::uint8_t* recordBuffer, std::uint32_t recordNo,
                                std::uint32_t fieldNo, std::uint8_t nullState) {
  platform::LockGuard guard(lock_);
  return setNullState(recordBuffer, recordNo, fieldNo, nullState);
}

StatusCode DSBASE::setNullState(std::uint32_t record, std::uint32_t fieldNo, std::uint8_t state) {
  return setNullState(nullptr, record, fieldNo, state);
}

// Works on a caller's record buffer when one is given, else on the stored record. The buffer holds
// one state byte per field from nullBase_ on.
StatusCode DSBASE::setNullState(std::uint8_t* recordBuffer, std::uint32_t recordNo,
                                std::uint32_t fieldNo, std::uint8_t nullState) {
  if (fieldNo == 0 || fieldNo > fields_.size()) return status::kInvalidParameter;
  std::uint8_t* nulls;
  if (recordBuffer) {
    nulls = recordBuffer + nullBase_;
  } else {
    if (recordNo == 0 || recordNo > records_.next()) return status::kOutOfRange;
    OSTREL_RETURN_IF_ERROR(ensureRecordSlot(recordNo));
    nulls = records_.nullStates(recordNo);
  }
  nulls[fieldNo - 1] = nullState;
  // A field of length 0 has nothing but its state, so making it null takes its descendants along.
  // Unlike storeValue, this method neither clears value bytes nor makes ancestors non-null.
  if (fields_[fieldNo - 1].iFldLen == 0 && nullState == kNullNull) {
    nullDescendants(nulls, fieldNo);
  }
  return status::kOk;
}

// The buffer needs recordSize_ bytes. It gets the values and null states but not the status byte,
// and the places of fields without a column are left as they were.
void DSBASE::recordToBuffer(std::uint32_t record, std::uint8_t* buffer) const {
  for (std::uint32_t f = 0; f < fields_.size(); ++f) {
    if (!records_.hasColumn(f)) continue;
    std::memcpy(buffer + fields_[f].iFldOffsInRec, records_.value(record, f), records_.length(f));
  }
  std::memcpy(buffer + nullBase_, records_.nullStates(record), fields_.size());
}

// The counterpart of recordToBuffer. The status byte isn't part of the buffer, so the slot keeps
// its old one until the caller sets it.
StatusCode DSBASE::bufferToRecord(const std::uint8_t* buffer, std::uint32_t record) {
  if (record == 0 || record > records_.next()) return status::kOutOfRange;
  OSTREL_RETURN_IF_ERROR(ensureRecordSlot(record));
  for (std::uint32_t f = 0; f < fields_.size(); ++f) {
    if (!records_.hasColumn(f)) continue;
    std::memcpy(records_.value(record, f), buffer + fields_[f].iFldOffsInRec, records_.length(f));
  }
  std::memcpy(records_.nullStates(record), buffer + nullBase_, fields_.size());
  return status::kOk;
}

// Copies status, values and null states to another slot. Indexes, log and live count are not
// adjusted here.
StatusCode DSBASE::moveRecord(std::uint32_t from, std::uint32_t to) {
  if (from == 0 || from > records_.next() || to == 0) return status::kOutOfRange;
  if (from == to) return status::kOk;
  // A target at or beyond next() becomes the new next(), which leaves it as the open slot and not
  // yet as a counted record.
  if (to >= records_.next()) {
    OSTREL_RETURN_IF_ERROR(ensureRecordSlot(to));
    records_.setNext(to);
  }
  records_.status(to) = records_.status(from);
  for (std::uint32_t f = 0; f < fields_.size(); ++f) {
    if (!records_.hasColumn(f)) continue;
    std::memcpy(records_.value(to, f), records_.value(from, f), records_.length(f));
  }
  std::memcpy(records_.nullStates(to), records_.nullStates(from), fields_.size());
  // Just the null states of the source are reset; its status and value bytes stay.
  std::memset(records_.nullStates(from), 0, fields_.size());
  return status::kOk;
}

void DSBASE::clearOwnRecords() {
  // next() can lie beyond the allocated slots, so the loop stops at whichever comes first.
  const std::uint32_t last = std::min(records_.next(), records_.capacity());
  for (std::uint32_t r = 1; r < last; ++r) {
    // Slots are used again from record 1, so a leftover status or null state would show up in a
    // new row. Value bytes may stay, as they are overwritten when a row is filled.
    records_.status(r) = 0;
    std::memset(records_.nullStates(r), 0, fields_.size());
  }
  records_.setNext(1);
  liveRecords_ = 0;
}

// ---- Record operations ----

StatusCode DSBASE::insertFilledRecord(std::uint32_t* record) {
  // The caller has already filled record next(). The lock is taken again here while insertRecord
  // holds it, so lock_ has to allow repeated locking by one thread.
  platform::LockGuard guard(lock_);
  const bool logging = props_.changeLogging != 0;
  // Read-only and disabled inserts bind logged changes alone; with logging switched off, rows go
  // in regardless. Deleting and modifying follow the same rule.
  if (logging && (props_.readOnly || props_.disableInserts)) return status::kReadOnlyData;
  const std::uint32_t rec = records_.next();
  OSTREL_RETURN_IF_ERROR(ensureRecordSlot(rec));
  if (logging) {
    records_.status(rec) = kRowInserted;
    OSTREL_RETURN_IF_ERROR(log_.push(rec, 0, kLogInsert));
  }
  // The indexes may refuse the row, for instance for a duplicate key. As next() hasn't moved yet,
  // taking back the log entry is enough: the slot isn't part of the table and the next insert
  // reuses it.
  const StatusCode s = indexes_.recordInserted(rec);
  if (isFailure(s)) {
    if (logging) log_.pop();
    return s;
  }
  // Without logging, the status is whatever the caller filled in, and that may mark the row as not
  // live.
  if (isLive(rec)) ++liveRecords_;
  ++props_.changeCounter;
  blobs_.settle();
  if (record) *record = rec;
  return records_.commitNext();
}

StatusCode DSBASE::insertRecord(const std::uint8_t* buffer, std::uint32_t* record) {
  platform::LockGuard guard(lock_);
  if (!buffer) return status::kInvalidParameter;
  const std::uint32_t rec = records_.next();
  OSTREL_RETURN_IF_ERROR(bufferToRecord(buffer, rec));
  // The slot may still carry the status of an earlier row or a failed insert, so it is reset
  // before anything looks at the record.
  records_.status(rec) = 0;
  OSTREL_RETURN_IF_ERROR(calculateFields(rec));
  return insertFilledRecord(record);
}

StatusCode DSBASE::deleteRecord(std::uint32_t record) {
  platform::LockGuard guard(lock_);
  if (record == 0 || record >= records_.next()) return status::kOutOfRange;
  if (!isLive(record)) return status::kNotApplicable;
  const bool logging = props_.changeLogging != 0;
  if (logging && (props_.readOnly || props_.disableDeletes)) return status::kReadOnlyData;
  const std::uint8_t old = records_.status(record);
  // The row is flagged and not removed, so record numbers stay valid and undoLastChange can clear
  // the flag again. The old status is kept to put back if the log or an index fails.
  records_.status(record) = static_cast<std::uint8_t>(old | kRowDeleted);
  if (logging) {
    const StatusCode s = log_.push(record, 0, kLogDelete);
    if (isFailure(s)) {
      records_.status(record) = old;
      return s;
    }
  }
  const StatusCode s = indexes_.recordDeleted(record);
  if (isFailure(s)) {
    if (logging) log_.pop();
    records_.status(record) = old;
    return s;
  }
  if (liveRecords_ > 0) --liveRecords_;
  ++props_.changeCounter;
  return status::kOk;
}

// With logging off the record is overwritten in place and keeps its number. With logging on the
// new values become a new record, and the old one stays as the before image that undo returns to.
StatusCode DSBASE::modifyRecord(std::uint32_t record, const std::uint8_t* buffer,
                                std::uint32_t* newRecord) {
  platform::LockGuard guard(lock_);
  if (!buffer) return status::kInvalidParameter;
  if (record == 0 || record >= records_.next()) return status::kOutOfRange;
  if (!isLive(record)) return status::kNotApplicable;
  const bool logging = props_.changeLogging != 0;
  if (logging && (props_.readOnly || props_.disableEdits)) return status::kReadOnlyData;
  try {
    if (!logging) {
      // In place: the old values come back when an index refuses the new ones.
      std::vector<std::uint8_t> saved(recordSize_ ? recordSize_ : 1);
      recordToBuffer(record, saved.data());
      // The indexes must let go of the record while it still holds its old keys; after
      // bufferToRecord they could no longer find it by them.
      OSTREL_RETURN_IF_ERROR(indexes_.recordDeleted(record));
      OSTREL_RETURN_IF_ERROR(bufferToRecord(buffer, record));
      StatusCode s = calculateFields(record);
      if (isSuccess(s)) s = indexes_.recordInserted(record);
      if (isFailure(s)) {
        (void)bufferToRecord(saved.data(), record);
        (void)indexes_.recordInserted(record);
        return s;
      }
      if (newRecord) *newRecord = record;
      ++props_.changeCounter;
      blobs_.settle();
      return status::kOk;
    }
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  const std::uint32_t rec = records_.next();
  // The new version is built in the open slot next(). Until commitNext at the end it isn't part of
  // the table, so an early return leaves the old record in force.
  OSTREL_RETURN_IF_ERROR(bufferToRecord(buffer, rec));
  OSTREL_RETURN_IF_ERROR(calculateFields(rec));
  const std::uint8_t old = records_.status(record);
  // The new version inherits the inserted mark. If record 5 was inserted and is then modified to
  // 6, record 6 is inserted and modified, and 5 is inserted and a before image, so the row still
  // counts as an insert.
  records_.status(rec) = static_cast<std::uint8_t>(kRowModified | (old & kRowInserted));
  records_.status(record) = static_cast<std::uint8_t>(old | kRowBeforeImage);
  // The entry names the new version first and the one it replaces second. firstVersionOf and
  // undoLastChange rely on that order.
  StatusCode s = log_.push(rec, record, kLogModify);
  if (isSuccess(s)) {
    s = indexes_.recordReplaced(rec, record);
    if (isFailure(s)) log_.pop();
  }
  // Both status bytes go back, and the log entry is already gone if it was an index that failed.
  // The live count needs no care on either path, since one live version replaces another.
  if (isFailure(s)) {
    records_.status(record) = old;
    records_.status(rec) = 0;
    return s;
  }
  ++props_.changeCounter;
  blobs_.settle();
  if (newRecord) *newRecord = rec;
  return records_.commitNext();
}

StatusCode DSBASE::undoLastChange() {
  platform::LockGuard guard(lock_);
  if (log_.count() == 0) return status::kNothingToUndo;
  // A copy, because the entry is popped below and its record number is still needed afterwards to
  // forget the error.
  const ChangeLogEntry e = log_.at(log_.count() - 1);
  // A record that the change created is dropped when it is the last one, else excluded.
  auto dropRecord = [this](std::uint32_t rec) {
    // Giving the slot back works for the last record alone, since other numbers must not shift.
    // With next() at 8, dropping record 7 sets next() to 7, while dropping record 5 leaves it in
    // place as excluded.
    if (rec + 1 == records_.next()) {
      records_.status(rec) = 0;
      std::memset(records_.nullStates(rec), 0, fields_.size());
      records_.setNext(rec);
    } else {
      records_.status(rec) = kRowExcluded;
    }
  };
  StatusCode s = status::kOk;
  switch (e.flags & 0xFF) {
    case kLogInsert: {
      // Has to be read before the status is overwritten on the next line, else the live count
      // would not go down.
      const bool wasLive = isLive(e.record);
      records_.status(e.record) = kRowExcluded;
      s = indexes_.recordDeleted(e.record);
      if (wasLive && liveRecords_ > 0) --liveRecords_;
      dropRecord(e.record);
      break;
    }
    case kLogDelete:
      records_.status(e.record) =
          static_cast<std::uint8_t>(records_.status(e.record) & ~kRowDeleted);
      s = indexes_.recordInserted(e.record);
      ++liveRecords_;
      break;
    case kLogModify:
      // The old version loses its before-image mark first and then takes the new version's place
      // in the indexes. Only after that may the new slot be dropped.
      records_.status(e.otherRecord) =
          static_cast<std::uint8_t>(records_.status(e.otherRecord) & ~kRowBeforeImage);
      s = indexes_.recordReplaced(e.otherRecord, e.record);
      records_.status(e.record) = kRowExcluded;
      dropRecord(e.record);
      break;
    default:
      break;
  }
  // The entry goes even if an index reported a failure, so the loop in UndoToSavepoint gets
  // shorter with each pass and ends.
  log_.pop();
  changeErrors_.forget(e.record);  // an undone change takes its error with it
  ++props_.changeCounter;
  return s;
}

StatusCode DSBASE::UndoToSavepoint(std::uint32_t savepoint) {
  platform::LockGuard guard(lock_);
  // A savepoint equal to the present count is valid: nothing is undone, but the change index is
  // still rebuilt.
  if (savepoint > log_.count()) return status::kInvalidParameter;
  StatusCode result = status::kOk;
  while (log_.count() > savepoint) {
    const StatusCode s = undoLastChange();
    // A failure doesn't stop the undoing; the first one is remembered and returned at the end.
    if (isFailure(s) && isSuccess(result)) result = s;
  }
  if (DSIDXCHG* ci = indexes_.changeIndex()) {
    const DSIDXDesc desc = ci->desc();
    const StatusCode s = indexes_.rebuildIndex(ci, desc);
    if (isSuccess(result)) result = s;
  }
  return result;
}

StatusCode DSBASE::CommitChanges() { return commitChangesExcept(nullptr); }

// Kept records stay pending with their marks and log entries; a null set commits everything. The
// set holds record numbers of this dataset, so it isn't passed on: nested datasets commit all
// their changes, and do so first.
StatusCode DSBASE::commitChangesExcept(const std::unordered_set<std::uint32_t>* kept) {
  platform::LockGuard guard(lock_);
  for (NestedLink& link : nested_) OSTREL_RETURN_IF_ERROR(link.child->CommitChanges());
  auto keeps = [kept](std::uint32_t rec) { return kept && kept->count(rec) != 0; };
  // A modified version read from a packet marks the values it did not change as unchanged;
  // once committed it stands alone, so it takes them from the version it replaced (in log
  // order, so that version has already taken its own). Keys may change: indexes are rebuilt.
  bool resolved = false;
  for (std::uint32_t i = 0; i < log_.count(); ++i) {
    const ChangeLogEntry e = log_.at(i);
    // An entry is used just when both record numbers lie inside the table and differ, as the step
    // below copies from one to the other.
    if ((e.flags & 0xFF) != kLogModify || e.record == 0 || e.record >= records_.next() ||
        e.otherRecord == 0 || e.otherRecord >= records_.next() || e.otherRecord == e.record ||
        keeps(e.record)) {
      continue;
    }
    std::uint8_t* nulls = records_.nullStates(e.record);
    const std::uint8_t* earlier = records_.nullStates(e.otherRecord);
    for (std::uint32_t f = 0; f < fields_.size(); ++f) {
      if (nulls[f] != kNullUnchanged) continue;
      resolved = true;
      // The state is copied along with the bytes, so a null in the earlier version becomes a null
      // here. With versions 3, 7 and 9, record 7 takes from 3 and then 9 takes from 7, which
      // carries a value from 3 through to 9.
      nulls[f] = earlier[f];
      if (records_.hasColumn(f)) {
        std::memcpy(records_.value(e.record, f), records_.value(e.otherRecord, f),
                    records_.length(f));
      }
    }
  }
  // Every row state is a change made permanent, logged or only read with a row (a nested row
  // of an inserted row may carry its state without a log of its own): earlier versions and
  // deleted rows leave, the others become plain rows. A change set's states are its content.
  // The versions of a row whose change is kept stay as they are.
  if (!isDelta()) {
    const std::uint32_t last = std::min(records_.next(), records_.capacity());
    for (std::uint32_t rec = 1; rec < last; ++rec) {
      std::uint8_t& st = records_.status(rec);
      if ((st & kRowExcluded) || keeps(rec)) continue;
      // If 3 was modified to 7, record 3 is a before image and becomes excluded, while 7 loses its
      // modified mark and is a plain row. Had 7 been deleted afterwards, both would be excluded.
      if (st & (kRowBeforeImage | kRowDeleted)) {
        st = static_cast<std::uint8_t>(st | kRowExcluded);
      } else {
        st = static_cast<std::uint8_t>(st & ~(kRowInserted | kRowModified));
      }
    }
  }
  if (log_.exists()) {
    // The kept entries must be collected before the log is released. They go back in their old
    // order, which undo depends on. An entry is judged by its new version alone, so the caller's
    // set has to name each version of a kept change.
    std::vector<ChangeLogEntry> pending;
    for (std::uint32_t i = 0; i < log_.count() && kept; ++i) {
      if (keeps(log_.at(i).record)) pending.push_back(log_.at(i));
    }
    log_.release();
    OSTREL_RETURN_IF_ERROR(log_.create(static_cast<std::uint32_t>(pending.size())));
    for (const ChangeLogEntry& e : pending)
      OSTREL_RETURN_IF_ERROR(log_.push(e.record, e.otherRecord, e.flags));
  }
  changeErrors_.clear();  // the errors of changes still kept are given again by their caller
  blobs_.settle();
  // Values filled in above may be key values, and the indexes were built without them. The rebuild
  // waits until the row states are final.
  if (resolved) OSTREL_RETURN_IF_ERROR(indexes_.rebuildAll());
  if (DSIDXCHG* ci = indexes_.changeIndex()) {
    const DSIDXDesc desc = ci->desc();
    OSTREL_RETURN_IF_ERROR(indexes_.rebuildIndex(ci, desc));
  }
  return status::kOk;
}

// Empties this dataset and then the nested ones, each of which clears its own indexes, blobs, log
// and errors. The fields and properties stay. Unlike a commit, this doesn't create a new log after
// releasing the old one.
StatusCode DSBASE::ClearRecords() {
  platform::LockGuard guard(lock_);
  clearOwnRecords();
  indexes_.recordsCleared();
  blobs_.clear();
  log_.release();
  changeErrors_.clear();
  for (NestedLink& link : nested_) OSTREL_RETURN_IF_ERROR(link.child->ClearRecords());
  return status::kOk;
}

// Frees the blob in the store alone; a record that holds this id is not changed.
StatusCode DSBASE::FreeBlob(std::uint32_t blobId) {
  platform::LockGuard guard(lock_);
  blobs_.free(blobId);
  return status::kOk;
}

StatusCode DSBASE::createChangeLogs() {
  platform::LockGuard guard(lock_);
  // A change set gets neither log nor change index of its own, but its nested datasets are still
  // visited and decide for themselves.
  if (!isDelta()) {
    OSTREL_RETURN_IF_ERROR(log_.create(0));
    OSTREL_RETURN_IF_ERROR(indexes_.createChangeIndex());
  }
  for (NestedLink& link : nested_) OSTREL_RETURN_IF_ERROR(link.child->createChangeLogs());
  return status::kOk;
}

StatusCode DSBASE::rebuildIndexes() {
  platform::LockGuard guard(lock_);
  // In a change set the default order loses its own key. A nested one with link field 4 is ordered
  // by field 4 alone (iFields 1), and a top-level one has no key fields (iFields 0). Many rows
  // then share the same key, so the unique mark has to go as well.
  if (isDelta() && indexes_.defaultOrder()) {
    DSIDXDesc desc = indexes_.defaultOrder()->desc();
    const std::int32_t keep = parent_ && linkField_ ? 1 : 0;
    if (keep) {
      desc.iKeyFields[0] = static_cast<std::int32_t>(linkField_);
      desc.bDescending[0] = 0;
      desc.bCaseInsensitive[0] = 0;
    }
    desc.iFields = keep;
    desc.bUnique = 0;
    OSTREL_RETURN_IF_ERROR(indexes_.rebuildDefaultOrder(desc));
  }
  // Runs after the default order has its new description, so that it is rebuilt with the reduced
  // key.
  OSTREL_RETURN_IF_ERROR(indexes_.rebuildAll());
  for (NestedLink& link : nested_) OSTREL_RETURN_IF_ERROR(link.child->rebuildIndexes());
  return status::kOk;
}

// Follows the log from a version to the one it replaced: with 3 modified to 7 and 7 to 9, record 9
// gives 3. A record without an earlier version is its own first.
std::uint32_t DSBASE::firstVersionOf(std::uint32_t record) const {
  std::uint32_t r = record;
  // Each step goes to an older record, so the walk ends.
  for (std::uint32_t steps = 0; steps <= log_.count(); ++steps) {
    const std::uint32_t earlier = log_.earlierVersion(r);
    // 0 means there is no earlier version. A link to the same or a later record also ends the
    // walk, so r can only fall.
    if (earlier == 0 || earlier >= r) break;
    r = earlier;
  }
  return r;
}

}  // namespace ostrel
