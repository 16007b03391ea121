// Indexes: ordered lists of a dataset's live record numbers, arranged by a DSIDXDesc. DSIDX is
// the ordinary index (DEFAULT_ORDER, PRIMARY_KEY, UNIQUE_KEY and client indexes), DSIDXCHG the
// change index (CHANGEINDEX) and DSIDXFILT the index of a filtering cursor. All operations run
// under the dataset's lock; none throws.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/records.hpp"
#include "core/status_codes.hpp"
#include "index/index_host.hpp"
#include "index/key_comparators.hpp"

namespace ostrel {

enum class IndexKind : std::int32_t { Ordinary = 1, Change = 2, Filter = 3 };

// Search modes of findRecordPosition / findKeyPosition.
inline constexpr int kFindAny = 0;
inline constexpr int kFindLast = -1;
inline constexpr int kFindFirst = 1;

class DSIDX {
 public:
  explicit DSIDX(IndexHost& host) : DSIDX(host, IndexKind::Ordinary) {}
  virtual ~DSIDX();
  DSIDX(const DSIDX&) = delete;
  DSIDX& operator=(const DSIDX&) = delete;

  // Takes the description when given (0x2710 for a key field that cannot be a key) and enters
  // the records: the source's records in its order when a source is given, else the live
  // records in record order. A unique index fails with 0x2601 on an equal pair of keys.
  virtual StatusCode buildIndex(const DSIDXDesc* desc, const DSIDX* source);
  // Enters one record where its key belongs, after equal keys (0x2601 in a unique index).
  virtual StatusCode insertRecord(std::uint32_t record);
  // Removes one record (0x2A04 when the index does not hold it).
  virtual StatusCode deleteRecord(std::uint32_t record);
  // Puts `newRecord` in the place of `oldRecord`, moving it when its key differs.
  virtual StatusCode replaceRecord(std::uint32_t newRecord, std::uint32_t oldRecord);

  // Binary search by the key of a stored record over the first n key fields: 0 and the position
  // of an equal entry, or 0x2206 and the position after which the record belongs (0 when before
  // the first). mode kFindAny, kFindLast (last of a run of equal entries), kFindFirst.
  StatusCode findRecordPosition(std::uint32_t record, std::uint32_t n, int mode,
                                std::uint32_t* position) const;
  // The same for a key held in a record buffer (dataset layout: values at iFldOffsInRec, null
  // states at iNullOffsInRec). With partialLength k > 0, key field n + 1 (a text field) compares
  // only its first k characters.
  StatusCode findKeyPosition(const std::uint8_t* keyBuffer, std::uint32_t n,
                             std::uint32_t partialLength, int mode, std::uint32_t* position) const;

  // The record number at a position 1..entryCount(), else 0.
  std::uint32_t recordAt(std::uint32_t position) const {
    return position >= 1 && position <= count_ ? order_[position] : 0;
  }
  // The position of a record, 0 when absent: a search of its key's run in a keyed index, else
  // a walk over the entries.
  std::uint32_t positionOf(std::uint32_t record) const;

  // Key comparison of two stored records over the first n key fields (1 when n is 0).
  int compareRecords(std::uint32_t left, std::uint32_t right, std::uint32_t n) const;

  void addReference() { ++refCount_; }
  // Drops one reference; at the last one the index leaves its dataset's list and is destroyed.
  StatusCode releaseReference();
  std::uint32_t referenceCount() const { return refCount_; }

  IndexKind kind() const { return kind_; }
  bool hidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  bool visible() const { return kind_ != IndexKind::Filter && !hidden_; }
  const DSIDXDesc& desc() const { return desc_; }
  std::uint32_t keyFieldCount() const { return static_cast<std::uint32_t>(desc_.iFields); }
  bool unique() const { return desc_.bUnique != 0; }
  // Marks the index unique (1) or primary (2) without rebuilding it.
  void setUnique(std::int32_t value) { desc_.bUnique = value; }
  std::uint32_t entryCount() const { return count_; }
  std::uint32_t changeCounter() const { return changeCounter_; }
  std::uint32_t indexId() const { return indexId_; }
  void setIndexId(std::uint32_t id) { indexId_ = id; }
  bool hasOrderArray() const { return hasOrder_; }
  // For an index without key fields: new entries go to this position when it is set and not
  // beyond the entry count.
  void setInsertionHint(std::uint32_t position) { insertionHint_ = position; }
  // Forgets every entry (the dataset's records were cleared).
  void clearEntries();
  IndexHost& host() const { return host_; }

 protected:
  friend class DSIDXList;
  DSIDX(IndexHost& host, IndexKind kind);

  StatusCode takeDescription(const DSIDXDesc& desc);
  // Enters the records of a build without comparing them.
  StatusCode appendSources(const DSIDX* source);
  // Sorts the entries stably by key; in a unique index fails with 0x2601 on an equal pair.
  StatusCode sortEntries();
  StatusCode insertAt(std::uint32_t position, std::uint32_t record);
  void removeAt(std::uint32_t position);
  StatusCode reserveEntries(std::uint32_t entries);
  // The position after the last entry whose key is at most the record's key (upper bound), and
  // whether an equal entry exists.
  std::uint32_t insertionPosition(std::uint32_t record, bool* equalFound) const;
  virtual std::uint32_t initialCapacity() const;

  IndexHost& host_;
  IndexKind kind_;
  bool hidden_ = false;
  bool hasOrder_ = false;
  std::uint32_t refCount_ = 1;
  std::uint32_t changeCounter_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t indexId_ = 0;
  std::uint32_t insertionHint_ = 0;
  DSIDXDesc desc_{};
  // Positions 1..count_ hold record numbers; position 0 is spare.
  std::vector<std::uint32_t> order_;
  std::vector<std::unique_ptr<FLDCompare>> comparators_;
};

// CHANGEINDEX: the records with change-log entries, in change order, following the record events
// its status filter admits (0 all; bits 0x04 insertions, 0x02 deletions, 0x08 modifications).
class DSIDXCHG : public DSIDX {
 public:
  explicit DSIDXCHG(IndexHost& host) : DSIDX(host, IndexKind::Change) {}

  // Replays the change log through the record events below.
  StatusCode buildIndex(const DSIDXDesc* desc, const DSIDX* source) override;
  // Record events of the dataset.
  StatusCode insertRecord(std::uint32_t record) override;
  StatusCode deleteRecord(std::uint32_t record) override;
  StatusCode replaceRecord(std::uint32_t newRecord, std::uint32_t oldRecord) override;

  std::uint32_t statusFilter() const { return statusFilter_; }
  void setStatusFilter(std::uint32_t filter) { statusFilter_ = filter; }

 private:
  bool follows(std::uint32_t eventBit) const {
    return statusFilter_ == 0 || (statusFilter_ & eventBit) != 0;
  }
  StatusCode enter(std::uint32_t record);
  void leave(std::uint32_t record);

  std::uint32_t statusFilter_ = 0;
};

// The index of a filtering cursor. The filter expression itself is not evaluated here: every
// record passes.
class DSIDXFILT : public DSIDX {
 public:
  explicit DSIDXFILT(IndexHost& host) : DSIDX(host, IndexKind::Filter) {}

  // True when the record passes the filter.
  bool admits(std::uint32_t record) const;
  StatusCode insertRecord(std::uint32_t record) override;

 protected:
  std::uint32_t initialCapacity() const override;
};

}  // namespace ostrel
