// The cursor: positions, synchronisation with its index, row and field reads, bookmarks.
#include "index/ds_cursor.hpp"

#include <cstring>
#include <new>

#include "core/byte_order.hpp"
#include "index/ds_idx_list.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace {

// Bookmark words.
enum : int { kBmPosition = 0, kBmStatus = 1, kBmRecord = 2, kBmChangeCounter = 3, kBmIndexId = 4 };

// Bookmark words are 32 bits each, so word 2, the record, starts at byte 8.
std::uint32_t word(const std::uint8_t* bookmark, int i) { return loadU32(bookmark + 4 * i); }

// Null states of a record buffer, and the change-log flag of a modification.
constexpr std::uint8_t kNullStateValue = 0;
constexpr std::uint8_t kNullStateNull = 1;
constexpr std::uint32_t kLogEntryModify = 0x08;

}  // namespace

// The index is released under the dataset lock. The lock belongs to the dataset, which datasetRef_
// keeps alive until the guard is gone.
DSCursor::~DSCursor() {
  if (host_) {
    platform::LockGuard guard(host_->datasetLock());
    if (index_) index_->releaseReference();
    index_ = nullptr;
  }
  // datasetRef_ releases the dataset after the lock has been left.
}

// The new reference is taken before the old one is dropped, so choosing the index already in use
// never brings its count to zero in between.
void DSCursor::useIndex(DSIDX* index) {
  index->addReference();
  if (index_) index_->releaseReference();
  index_ = index;
}

// Positions count from 1. The places before and after the rows are first_ - 1 and last_ + 1; an
// empty index has first_ 1 and last_ 0, which makes them 0 and 1.
void DSCursor::computeRange() {
  first_ = 1;
  last_ = index_ ? index_->entryCount() : 0;
}

// Without a current row the record number is left as it was, so that synchronise can still search
// for the row a deleted position belonged to.
void DSCursor::takeCurrentRecord() {
  if (status_ == status::kOk) currentRecord_ = index_->recordAt(position_);
}

// Counts a change only when position or status differs from what was last reported. Movements call
// it once, after both are settled, so passing through intermediate values is not counted.
void DSCursor::report() {
  if (reportedPosition_ != position_ || reportedStatus_ != status_) {
    reportedPosition_ = position_;
    reportedStatus_ = status_;
    ++cursorChangeCounter_;
  }
}

// Places the cursor on p or, outside the range, just beside it. With rows 1 to 5, p = 0 gives
// position 0 and kBof, p = 9 gives position 6 and kEof. The signed 64-bit argument lets callers
// pass sums that would wrap in 32 bits. currentRecord_ is left to the caller.
void DSCursor::placeAt(std::int64_t p) {
  if (p < static_cast<std::int64_t>(first_)) {
    position_ = first_ - 1;
    status_ = status::kBof;
  } else if (p > static_cast<std::int64_t>(last_)) {
    position_ = last_ + 1;
    status_ = status::kEof;
  } else {
    position_ = static_cast<std::uint32_t>(p);
    status_ = status::kOk;
  }
}

std::uint32_t DSCursor::positionOfNewerVersion() const {
  // A modification replaces the record by a new version and marks the old one a before-image;
  // the cursor stays with its row.
  if (!host_->hasChangeLog() || !(host_->recordStatus(currentRecord_) & kRowBeforeImage)) return 0;
  // Versions of one row share their first version, which identifies the row here. Of those, only a
  // record with a higher number than the current one counts as newer.
  const std::uint32_t row = host_->firstVersionOf(currentRecord_);
  auto sameRow = [&](std::uint32_t p) {
    const std::uint32_t r = index_->recordAt(p);
    return r > currentRecord_ && host_->firstVersionOf(r) == row;
  };
  // The current position is tried first, since a change that leaves the order alone keeps the row
  // in place. Otherwise the whole index is searched, and 0 means that no newer version is in it.
  if (sameRow(position_)) return position_;
  for (std::uint32_t p = 1; p <= index_->entryCount(); ++p)
    if (sameRow(p)) return p;
  return 0;
}

// Brings the cursor up to date and returns its status. Like the other private helpers it takes no
// lock; the caller must hold the dataset lock.
StatusCode DSCursor::settledStatus() {
  synchronise();
  report();
  return status_;
}

// Catches up with changes made to the index since the cursor last looked, including those made
// through other cursors. It costs one comparison when nothing changed. The row is followed by
// record number first, then through its newer version, and only then treated as deleted.
void DSCursor::synchronise() {
  if (!index_ || index_->changeCounter() == seenChangeCounter_) return;
  computeRange();
  // Only a cursor with a row, present or deleted, has something to follow. At kBof and kEof just
  // the range is renewed; the movement methods work out the position from it.
  if ((status_ == status::kOk || status_ == status::kKeyDeleted) &&
      index_->recordAt(position_) != currentRecord_) {
    std::uint32_t p = index_->positionOf(currentRecord_);
    if (p == 0) p = positionOfNewerVersion();
    if (p != 0) {
      currentRecord_ = index_->recordAt(p);
      placeAt(p);
    } else {
      status_ = status::kKeyDeleted;
      if (index_->unique() && index_->keyFieldCount() > 0) {
        // The next row is the first one after where the record's key belongs.
        std::uint32_t after = 0;
        index_->findRecordPosition(currentRecord_, index_->keyFieldCount(), kFindLast, &after);
        // With unique keys 10, 20 and 30, deleting 20 leaves 10 and 30. The search gives 1, the
        // last entry up to the missing key, so the position becomes 2, where 30 now sits.
        position_ = after + 1;
      }
      // Otherwise the position stays: the next row has moved into it.
    }
  }
  // Recorded last, once position and status fit the index as it is now.
  seenChangeCounter_ = index_->changeCounter();
}

// Attaches once; a second call is refused. The cursor gets its own record layout: all values one
// after another, then one null byte per field. Fields of 4, 10 and 8 bytes start at 0, 4 and 14,
// their null bytes are 22, 23 and 24, and the record takes 25 bytes.
StatusCode DSCursor::AttachToDataset(TDSBASE* dataset) {
  if (host_) return status::kNotApplicable;
  if (!dataset) return status::kInvalidParameter;
  IndexHost* host = queryExtension<IndexHost>(dataset, kIID_IndexHost);
  if (!host) return status::kInvalidParameter;
  try {
    platform::LockGuard guard(host->datasetLock());
    DSIDX* order = host->indexList().defaultOrder();
    if (!order) return status::kNoSuchIndex;
    const std::uint32_t count = host->fieldCount();
    const DSFLDDesc* descs = host->fieldDescs();
    // Copied because the offsets are rewritten for the cursor's layout; the dataset's own
    // descriptors must keep theirs.
    std::vector<DSFLDDesc> fields(descs, descs + count);
    std::vector<std::uint32_t> map(count);
    std::int32_t offset = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      // The map holds field numbers counted from 1, as the calls to locateField pass them, while
      // its own index counts from 0.
      map[k] = k + 1;
      fields[k].iFldOffsInRec = offset;
      offset += fields[k].iFldLen;
    }
    for (std::uint32_t k = 0; k < count; ++k)
      fields[k].iNullOffsInRec = offset + static_cast<std::int32_t>(k);
    // The steps that can run out of memory come before host_ is set, so a failed attach leaves the
    // cursor unattached and it may be tried again.
    if (!workCharge_.set(host->recordSize())) return status::kNoMemory;
    workBuffer_.assign(host->recordSize(), 0);
    fields_ = std::move(fields);
    fieldMap_ = std::move(map);
    recordSize_ = static_cast<std::uint32_t>(offset) + count;
    host_ = host;
    datasetRef_ = RefPtr<TDSBASE>(dataset);
    useIndex(order);
    computeRange();
    position_ = first_ - 1;
    status_ = status::kBof;
    currentRecord_ = 0;
    seenChangeCounter_ = index_->changeCounter();
    // Set directly instead of through report, so that attaching does not count as a movement.
    reportedPosition_ = position_;
    reportedStatus_ = status_;
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

// Puts this cursor on the same index and row as the other. An unattached cursor is attached to the
// other's dataset first; one attached to a different dataset is refused.
StatusCode DSCursor::AttachLikeCursor(TDSCursor* other) {
  auto* o = queryExtension<DSCursor>(other, kIID_EngineCursor);
  if (!o || !o->host_) return status::kInvalidParameter;
  if (host_ && host_ != o->host_) return status::kNotApplicable;
  // Done before the guard below, since AttachToDataset takes the dataset lock itself.
  if (!host_) OSTREL_RETURN_IF_ERROR(AttachToDataset(o->datasetRef_.get()));
  platform::LockGuard guard(host_->datasetLock());
  useIndex(o->index_);
  position_ = o->position_;
  status_ = o->status_;
  first_ = o->first_;
  last_ = o->last_;
  currentRecord_ = o->currentRecord_;
  // Copied along with the position it belongs to. If the other cursor had not yet caught up with
  // the index, this one will do so on its next use.
  seenChangeCounter_ = o->seenChangeCounter_;
  report();
  return status::kOk;
}

StatusCode DSCursor::QueryCursorProps(DatasetProps* out) {
  if (!host_) return status::kNotApplicable;
  if (!out) return status::kInvalidParameter;
  OSTREL_RETURN_IF_ERROR(host_->datasetInterface()->QueryProps(out));
  // Replaces the dataset's figure: record buffers passed to this cursor follow its own layout, so
  // callers must size them by this value.
  out->iRecBufSize = static_cast<std::int32_t>(recordSize_);
  out->iBookMarkSize = kBookmarkSize;
  return status::kOk;
}

// A nonzero `current` describes just the index in use; zero passes the call on to the dataset, and
// `out` then has to hold its whole list.
StatusCode DSCursor::DescribeIndexes(std::int32_t current, DSIDXDesc* out) {
  if (!host_) return status::kNotApplicable;
  if (!out) return status::kInvalidParameter;
  if (current != 0) {
    platform::LockGuard guard(host_->datasetLock());
    *out = index_->desc();
    return status::kOk;
  }
  return host_->datasetInterface()->ListIndexDescs(out);
}

StatusCode DSCursor::ListCursorFields(DSFLDDesc* out) {
  if (!host_) return status::kNotApplicable;
  return host_->datasetInterface()->ListFieldDescs(out);
}

// Copies a stored record into the cursor's layout, field by field. A field without a value is
// zeroed, so no bytes from an earlier row remain in the buffer. An error part way leaves the
// fields already copied. The caller holds the dataset lock.
StatusCode DSCursor::fetchRow(std::uint32_t record, std::uint8_t* buffer) const {
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    const DSFLDDesc& f = fields_[k];
    const std::uint8_t* value = nullptr;
    std::uint8_t nullState = 0;
    OSTREL_RETURN_IF_ERROR(host_->locateField(record, fieldMap_[k], &value, &nullState));
    if (f.iFldLen > 0) {
      if (value)
        std::memcpy(buffer + f.iFldOffsInRec, value, static_cast<std::size_t>(f.iFldLen));
      else
        std::memset(buffer + f.iFldOffsInRec, 0, static_cast<std::size_t>(f.iFldLen));
    }
    buffer[f.iNullOffsInRec] = nullState;
  }
  return status::kOk;
}

StatusCode DSCursor::CopyCurrentRow(std::uint8_t* buffer) {
  if (!host_) return status::kNotApplicable;
  platform::LockGuard guard(host_->datasetLock());
  if (const StatusCode s = settledStatus(); s != status::kOk) return s;
  // Without a buffer the call only tells whether there is a current row.
  if (!buffer) return status::kOk;
  return fetchRow(currentRecord_, buffer);
}

// Writes five words, 20 bytes. The position holds good only together with the index id and change
// counter stored beside it; GoToBookmark turns to the record number when either differs.
StatusCode DSCursor::TakeBookmark(std::uint8_t* bookmark) {
  if (!host_) return status::kNotApplicable;
  if (!bookmark) return status::kInvalidParameter;
  platform::LockGuard guard(host_->datasetLock());
  storeU32(bookmark + 4 * kBmPosition, position_);
  storeU32(bookmark + 4 * kBmStatus, status_);
  storeU32(bookmark + 4 * kBmRecord, index_->hasOrderArray() ? index_->recordAt(position_) : 0);
  storeU32(bookmark + 4 * kBmChangeCounter, seenChangeCounter_);
  storeU32(bookmark + 4 * kBmIndexId, index_->indexId());
  return status::kOk;
}

StatusCode DSCursor::RowOrdinal(std::uint32_t* out) {
  if (!host_) return status::kNotApplicable;
  if (!out) return status::kInvalidParameter;
  platform::LockGuard guard(host_->datasetLock());
  if (const StatusCode s = settledStatus(); s != status::kOk) return s;
  *out = position_ - first_ + 1;
  return status::kOk;
}

StatusCode DSCursor::RowStateOfCurrent(std::uint32_t* out) {
  if (!host_) return status::kNotApplicable;
  if (!out) return status::kInvalidParameter;
  platform::LockGuard guard(host_->datasetLock());
  if (const StatusCode s = settledStatus(); s != status::kOk) return s;
  std::uint8_t state = host_->recordStatus(currentRecord_);
  // A row that was inserted and then modified, both still in the change log, is reported as
  // inserted, since its first version carries that flag.
  if ((state & kRowModified) && host_->hasChangeLog()) {
    const std::uint32_t firstVersion = host_->firstVersionOf(currentRecord_);
    if (host_->recordStatus(firstVersion) & kRowInserted) state = kRowInserted;
  }
  *out = state;
  return status::kOk;
}

StatusCode DSCursor::CountRows(std::uint32_t* out) {
  if (!host_) return status::kNotApplicable;
  if (!out) return status::kInvalidParameter;
  platform::LockGuard guard(host_->datasetLock());
  synchronise();
  *out = last_ >= first_ ? last_ - first_ + 1 : 0;
  return status::kOk;
}

StatusCode DSCursor::GoBeforeFirst() {
  if (!host_) return status::kNotApplicable;
  platform::LockGuard guard(host_->datasetLock());
  // Set before synchronise, which then renews the range without searching for a row that is being
  // left anyway.
  status_ = status::kBof;
  synchronise();
  position_ = first_ - 1;
  report();
  return status::kOk;
}

StatusCode DSCursor::GoAfterLast() {
  if (!host_) return status::kNotApplicable;
  platform::LockGuard guard(host_->datasetLock());
  // As in GoBeforeFirst, the status comes first to spare the search; the position has to wait for
  // the new last_.
  status_ = status::kEof;
  synchronise();
  position_ = last_ + 1;
  report();
  return status::kOk;
}

// Moves n rows forward or, when negative, back, and stops beside the rows if there are too few.
// Zero moves nothing and returns the status after catching up with the index.
StatusCode DSCursor::StepRows(std::int32_t n) {
  if (!host_) return status::kNotApplicable;
  platform::LockGuard guard(host_->datasetLock());
  synchronise();
  if (n == 0) {
    report();
    return status_;
  }
  if (n > 0) {
    if (status_ == status::kBof) position_ = first_ - 1;
    // After a deletion the next row already sits at the position: it is the first step.
    const std::uint64_t step = static_cast<std::uint64_t>(n) - (status_ == status::kKeyDeleted);
    // With row 2 of four deleted, the old row 3 sits at position 2; a step of 1 counts as 0 and
    // lands on it. The sum is taken in 64 bits, as it could wrap in 32.
    if (static_cast<std::uint64_t>(position_) + step <= last_) {
      position_ += static_cast<std::uint32_t>(step);
      status_ = status::kOk;
    } else {
      position_ = last_ + 1;
      status_ = status::kEof;
    }
  } else {
    // Widened before the sign is changed, because the negated smallest 32-bit integer does not fit
    // in 32 bits.
    std::uint64_t step = static_cast<std::uint64_t>(-static_cast<std::int64_t>(n));
    if (status_ == status::kEof) {
      // Renewed from the current range, which may have changed since the cursor reached the end.
      // One step back from here is the last row.
      position_ = last_ + 1;
    } else if (status_ == status::kBof || status_ == status::kNoCurrentRecord) {
      step -= 1;
    }
    // Going back from a deleted record counts the full step: the previous row lies before
    // the position that the next row took.
    if (static_cast<std::int64_t>(position_) - static_cast<std::int64_t>(step) >
        static_cast<std::int64_t>(first_) - 1) {
      // Reached only when a row is left to land on: from position 5 a step of 4 arrives at 1,
      // while a step of 5 would give 0 and ends in kBof.
      position_ -= static_cast<std::uint32_t>(step);
      status_ = status::kOk;
    } else {
      position_ = first_ - 1;
      status_ = status::kBof;
    }
  }
  takeCurrentRecord();
  report();
  return status_;
}

StatusCode DSCursor::GoToOrdinal(std::uint32_t n) {
  if (!host_) return status::kNotApplicable;
  platform::LockGuard guard(host_->datasetLock());
  synchronise();
  // Ordinals count from 1, so 0 places the cursor before the first row and a number beyond the
  // count places it after the last.
  placeAt(static_cast<std::int64_t>(first_) - 1 + n);
  takeCurrentRecord();
  report();
  return status_;
}

StatusCode DSCursor::GoToBookmark(const std::uint8_t* bookmark) {
  if (!host_) return status::kNotApplicable;
  if (!bookmark) return status::kInvalidParameter;
  platform::LockGuard guard(host_->datasetLock());
  synchronise();
  std::uint32_t p;
  // The stored position is used only if index and change counter are both the same as when the
  // bookmark was taken. Otherwise the record is looked up in the present index, which also serves
  // a bookmark taken under another order.
  if (word(bookmark, kBmIndexId) == index_->indexId() &&
      word(bookmark, kBmChangeCounter) == index_->changeCounter()) {
    p = word(bookmark, kBmPosition);
    // Bookmarks beside the rows are placed by the present range, not by the stored number.
    if (word(bookmark, kBmStatus) == status::kBof) p = first_ - 1;
    if (word(bookmark, kBmStatus) == status::kEof) p = last_ + 1;
  } else {
    p = index_->positionOf(word(bookmark, kBmRecord));
    // Returns before the cursor is placed, so a bookmark whose record is not in the index does not
    // move it.
    if (p == 0) return status::kRecordNotFound;
  }
  placeAt(p);
  takeCurrentRecord();
  report();
  return status_;
}

// Compares stored positions alone, so the result describes row order only for bookmarks taken on
// the same index with no change in between.
StatusCode DSCursor::CompareBookmarks(const std::uint8_t* left, const std::uint8_t* right,
                                      std::int32_t* out) {
  if (!left || !right || !out) return status::kInvalidParameter;
  const std::uint32_t a = word(left, kBmPosition), b = word(right, kBmPosition);
  *out = a < b ? -1 : (a > b ? 1 : 0);
  return status::kOk;
}

// Builds a key for SeekKey from a record in the cursor's layout. The key fields follow one another
// in index order without null bytes: fields of 4 and 10 bytes fill 14, and `key` must have room
// for them all.
StatusCode DSCursor::ExtractKey(const std::uint8_t* recordBuffer, std::uint8_t* key) {
  if (!host_) return status::kNotApplicable;
  if (!recordBuffer || !key) return status::kInvalidParameter;
  platform::LockGuard guard(host_->datasetLock());
  const DSIDXDesc& d = index_->desc();
  for (int i = 0; i < d.iFields; ++i) {
    const DSFLDDesc& f = fields_[static_cast<std::size_t>(d.iKeyFields[i] - 1)];
    std::memcpy(key, recordBuffer + f.iFldOffsInRec, static_cast<std::size_t>(f.iFldLen));
    key += f.iFldLen;
  }
  return status::kOk;
}

// Finds a row by key. Take the keys 10, 20, 20, 30: KeyGreater with 20 goes to position 4, and
// KeyEqual with 20 to position 2. KeyEqual with 25 returns kRecordNotFound and waits in front of
// position 4; the remaining mode would stand on that row with kOk.
StatusCode DSCursor::SeekKey(SeekMode mode, std::uint32_t keyFieldCount,
                             std::uint32_t partialLength, const std::uint8_t* key) {
  if (!host_) return status::kNotApplicable;
  if (!key) return status::kInvalidParameter;
  platform::LockGuard guard(host_->datasetLock());
  synchronise();
  if (index_->keyFieldCount() == 0) return status::kNotIndexed;
  std::uint32_t p = 0;
  StatusCode result = status::kOk;
  if (mode == SeekMode::KeyGreater) {
    // Found or not, p is the last entry that does not lie after the key, so the result code is not
    // needed and the next entry is the answer.
    index_->findKeyPosition(key, keyFieldCount, partialLength, kFindLast, &p);
    p += 1;
  } else {
    const StatusCode found =
        index_->findKeyPosition(key, keyFieldCount, partialLength, kFindFirst, &p);
    if (found != status::kOk) {
      // Without a match p is the entry before the key's place, so the row after it comes next.
      p += 1;
      if (mode == SeekMode::KeyEqual) result = status::kRecordNotFound;
    }
  }
  if (p < first_) p = first_;
  if (p > last_) {
    position_ = last_ + 1;
    status_ = status::kEof;
  } else if (result != status::kOk) {
    // Between rows: the next row sits at the position.
    position_ = p;
    // This status makes StepRows(1) land on the row at the position instead of skipping it.
    status_ = status::kKeyDeleted;
  } else {
    position_ = p;
    status_ = status::kOk;
  }
  takeCurrentRecord();
  report();
  return result != status::kOk ? result : status_;
}

// Seeks and then reads a row. If the key has no match, the next row is read into the buffer, yet
// the failure of the seek is still returned, so a caller can tell the two cases apart.
StatusCode DSCursor::SeekAndRead(SeekMode mode, std::uint32_t keyFieldCount,
                                 std::uint32_t partialLength, const std::uint8_t* key,
                                 std::uint8_t* buffer) {
  const StatusCode s = SeekKey(mode, keyFieldCount, partialLength, key);
  // With these codes the seek ended before it placed the cursor, so there is nothing to step from
  // or read.
  if (s == status::kNotApplicable || s == status::kNotIndexed || s == status::kInvalidParameter)
    return s;
  // From a place between rows this reaches the following row. At kEof it stays there, and
  // CopyCurrentRow returns that status.
  if (status_ != status::kOk) StepRows(1);
  const StatusCode c = CopyCurrentRow(buffer);
  return isFailure(s) ? s : c;
}

StatusCode DSCursor::ReadFieldValue(const std::uint8_t* buffer, std::uint32_t fieldNo,
                                    void* destination, std::int32_t* isNull) {
  if (!host_) return status::kNotApplicable;
  if (fieldNo < 1 || fieldNo > fields_.size()) return status::kInvalidParameter;
  const DSFLDDesc& f = fields_[fieldNo - 1];
  const auto len = static_cast<std::size_t>(f.iFldLen > 0 ? f.iFldLen : 0);
  // A given buffer is read as a record in the cursor's layout, without lock or current row.
  // Without one the value comes straight from the current record. `destination` and `isNull` may
  // each be null.
  if (buffer) {
    if (destination && len) std::memcpy(destination, buffer + f.iFldOffsInRec, len);
    if (isNull && f.iNullOffsInRec != 0) *isNull = buffer[f.iNullOffsInRec];
    return status::kOk;
  }
  platform::LockGuard guard(host_->datasetLock());
  if (const StatusCode s = settledStatus(); s != status::kOk) return s;
  const std::uint8_t* value = nullptr;
  std::uint8_t nullState = 0;
  OSTREL_RETURN_IF_ERROR(
      host_->locateField(currentRecord_, fieldMap_[fieldNo - 1], &value, &nullState));
  if (destination && len) {
    if (value)
      std::memcpy(destination, value, len);
    else
      std::memset(destination, 0, len);
  }
  if (isNull) *isNull = nullState;
  return status::kOk;
}

// Changes the order and starts again before the first row; the current row is not kept. If the
// name is not found, the cursor stays as it was.
StatusCode DSCursor::OrderByIndexName(const char* name) {
  if (!host_) return status::kNotApplicable;
  platform::LockGuard guard(host_->datasetLock());
  DSIDX* found = nullptr;
  OSTREL_RETURN_IF_ERROR(host_->indexList().findIndex(name, &found));
  useIndex(found);
  computeRange();
  position_ = first_ - 1;
  status_ = status::kBof;
  currentRecord_ = 0;
  seenChangeCounter_ = index_->changeCounter();
  report();
  return status::kOk;
}

// Refuses changes on an unattached cursor or through an index of kind Change. It must run before
// the lock is taken, since the lock is reached through host_.
StatusCode DSCursor::changeRefused() const {
  if (!host_) return status::kNotApplicable;
  if (index_ && index_->kind() == IndexKind::Change) return status::kReadOnlyIndex;
  return status::kOk;
}

// Places the cursor on a record the caller has just produced or restored. The change counter is
// taken over first, so that synchronise will not go after the earlier record. A record that is not
// in the index leaves the cursor at its old position with kKeyDeleted, remembering the new record.
void DSCursor::goToRecord(std::uint32_t record) {
  seenChangeCounter_ = index_->changeCounter();
  computeRange();
  const std::uint32_t p = index_->positionOf(record);
  if (p != 0 && p >= first_ && p <= last_) {
    position_ = p;
    status_ = status::kOk;
    currentRecord_ = record;
  } else {
    currentRecord_ = record;
    status_ = status::kKeyDeleted;
  }
  report();
}

// Sets one field in a record buffer and leaves the dataset alone until ModifyRow or InsertRow. A
// null `value` zeroes the field and marks it null.
StatusCode DSCursor::PutFieldValue(std::uint8_t* buffer, std::uint32_t fieldNo, const void* value) {
  if (!host_) return status::kNotApplicable;
  if (!buffer || fieldNo == 0 || fieldNo > fields_.size()) return status::kInvalidParameter;
  const DSFLDDesc& d = fields_[fieldNo - 1];
  const auto len = static_cast<std::size_t>(d.iFldLen);
  std::uint8_t* dst = buffer + d.iFldOffsInRec;
  std::uint8_t& nullState = buffer[d.iNullOffsInRec];
  if (!value) {
    if (len) std::memset(dst, 0, len);
    nullState = kNullStateNull;
    return status::kOk;
  }
  if (len) {
    if (d.iFldType == types::fld::String) {
      // Zero-terminated text within the field's bytes.
      const char* text = static_cast<const char*>(value);
      // Reads at most the field's length, so text that fills the field needs no terminating zero.
      // With a length of 5, "ab" and two spaces are stored as "ab" and three zeros, unless
      // trailing spaces are kept.
      std::size_t n = strnlen(text, len);
      platform::LockGuard guard(host_->datasetLock());
      if (!host_->keepTrailingSpaces()) {
        while (n > 0 && text[n - 1] == ' ') --n;
      }
      std::memset(dst, 0, len);
      std::memcpy(dst, text, n);
    } else {
      std::memcpy(dst, value, len);
    }
  }
  nullState = kNullStateValue;
  return status::kOk;
}

StatusCode DSCursor::BlankRecord(std::uint8_t* buffer) {
  if (!host_) return status::kNotApplicable;
  if (!buffer) return status::kInvalidParameter;
  // Clears the buffer by the cursor's record size and then marks each field null, so it must be at
  // least recordSize_ bytes long.
  std::memset(buffer, 0, recordSize_);
  for (const DSFLDDesc& d : fields_) buffer[d.iNullOffsInRec] = kNullStateNull;
  return status::kOk;
}

StatusCode DSCursor::DeleteRow() {
  OSTREL_RETURN_IF_ERROR(changeRefused());
  platform::LockGuard guard(host_->datasetLock());
  // Settled before the change, so that it applies to the row the cursor stands on now, even if the
  // index changed since its last use.
  OSTREL_RETURN_IF_ERROR(settledStatus());
  const StatusCode s = host_->deleteRecord(currentRecord_);
  // Moves the cursor off the deleted row at once. Its status is dropped, because the caller gets
  // the result of the deletion.
  settledStatus();
  return s;
}

StatusCode DSCursor::ModifyRow(const std::uint8_t* buffer) {
  OSTREL_RETURN_IF_ERROR(changeRefused());
  if (!buffer) return status::kInvalidParameter;
  platform::LockGuard guard(host_->datasetLock());
  OSTREL_RETURN_IF_ERROR(settledStatus());
  std::uint32_t record = 0;
  OSTREL_RETURN_IF_ERROR(host_->modifyRecord(currentRecord_, buffer, &record));
  // The changed row may have a new record number and, if its key changed, a new position; the
  // cursor follows it to both.
  goToRecord(record);
  return status::kOk;
}

StatusCode DSCursor::InsertRow(const std::uint8_t* buffer) {
  OSTREL_RETURN_IF_ERROR(changeRefused());
  if (!buffer) return status::kInvalidParameter;
  platform::LockGuard guard(host_->datasetLock());
  // Unlike the other changes an insertion needs no current row, so the cursor is not settled
  // beforehand; goToRecord then places it on the new row.
  std::uint32_t record = 0;
  OSTREL_RETURN_IF_ERROR(host_->insertRecord(buffer, &record));
  goToRecord(record);
  return status::kOk;
}

StatusCode DSCursor::UndoLastChange(bool restore, std::uint8_t* buffer) {
  if (!host_) return status::kNotApplicable;
  platform::LockGuard guard(host_->datasetLock());
  synchronise();
  if (host_->changeLogCount() == 0) return status::kNothingToUndo;
  // Copied before the undo, as the entry's other record is still needed afterwards.
  const ChangeLogEntry last = host_->changeLogEntry(host_->changeLogCount() - 1);
  // True when the cursor stands on the very version that the undo takes back. Only the low byte of
  // the flags is compared with the kind of change.
  const bool onChangedVersion = (last.flags & 0xFF) == kLogEntryModify &&
                                last.record == currentRecord_ &&
                                (status_ == status::kOk || status_ == status::kKeyDeleted);
  OSTREL_RETURN_IF_ERROR(host_->undoLastChange());
  if (onChangedVersion) {
    // The cursor returns to the version the modification had replaced. In the other cases
    // synchronise finds the row or marks it deleted.
    goToRecord(last.otherRecord);
  } else {
    settledStatus();
  }
  // The buffer is refilled only if the cursor has a row after the undo; otherwise it is left
  // untouched and the call still succeeds.
  if (restore && buffer && status_ == status::kOk) return fetchRow(currentRecord_, buffer);
  return status::kOk;
}

}  // namespace ostrel
