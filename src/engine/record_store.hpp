// The record store's arrays: a status byte per record, the null states of each record (one byte
// per field, record after record) and one value column per field with a nonzero length.
// Records are numbered from 1; slot 0 of every array is unused.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/status_codes.hpp"
#include "platform/memory_budget.hpp"

namespace ostrel {

// A byte array that keeps its contents when it grows; its size is taken from the memory budget
// of the conversion that grows it.
class ByteArray {
 public:
  ByteArray() = default;
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;
  ByteArray(ByteArray&& o) noexcept
      : p_(o.p_),
        size_(o.size_),
        mapped_(o.mapped_),
        borrowed_(o.borrowed_),
        charge_(std::move(o.charge_)) {
    o.p_ = nullptr;
    o.size_ = 0;
    o.mapped_ = false;
    o.borrowed_ = false;
  }
  ByteArray& operator=(ByteArray&& o) noexcept;
  ~ByteArray() { freeBytes(); }
  // Grows or shrinks to `size` bytes; new bytes are zero. False when memory is exhausted or
  // the growth does not fit the memory budget. A borrowed array gets memory of its own.
  bool resize(std::size_t size);
  // Takes `size` bytes at `p` that another owns (a part of the record store's shared pages) as
  // its bytes, charged to the budget as its own; what it held before is freed. False (nothing
  // changed) when they do not fit the budget.
  bool borrow(std::uint8_t* p, std::size_t size);
  bool borrowed() const { return borrowed_; }
  void release();
  std::uint8_t* data() const { return p_; }
  std::size_t size() const { return size_; }

 private:
  void freeBytes();
  // A large array lives in mapped pages (platform::allocateZeroedPages), which grow without a
  // copy or a zeroing pass; a small one in malloc memory, until it grows to this size.
  static constexpr std::size_t kMappedGrowthBytes = std::size_t{16} << 10;
  bool resizeMapped(std::size_t size);

  std::uint8_t* p_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  bool borrowed_ = false;  // p_ is not the array's own: never freed or resized in place
  platform::MemoryCharge charge_;
};

class RecordStore {
 public:
  // Sets the shape: field count and per-field value lengths (0 for no column). Empties the store.
  void reset();
  StatusCode shape(std::uint32_t fieldCount, const std::vector<std::uint32_t>& lengths);
  // Adds a field at the end (AddCalcField), keeping every record's states and values.
  StatusCode addField(std::uint32_t length);
  // Removes the last `n` fields, keeping the others.
  StatusCode removeTrailingFields(std::uint32_t n);

  // Grow(n): every array gets room for n more records. Keeps the capacity on failure.
  StatusCode grow(std::uint32_t n);
  // Reserve(rows, total).
  StatusCode reserve(std::uint32_t rows, std::uint32_t total);
  // Commit-next: the record being filled becomes a stored one. Inline while there is room for
  // the next; growing is out of line.
  StatusCode commitNext() {
    ++next_;
    return next_ < capacity_ ? status::kOk : growForNext();
  }

  // Room for record `record`: when it has none, for 100 records more (fewer when they are wide).
  StatusCode ensureSlot(std::uint32_t record);
  std::uint32_t capacity() const { return capacity_; }
  // The bytes one record takes in all the arrays (at least 1).
  std::uint64_t recordBytes() const;
  // Room for wide records grows by at most this many bytes at a time, or half the store.
  static constexpr std::uint64_t kGrowthBytes = std::uint64_t{16} << 20;
  std::uint32_t next() const { return next_; }
  void setNext(std::uint32_t next) { next_ = next; }
  std::uint32_t fieldCount() const { return fieldCount_; }

  // Unchecked accessors; `record` is 1 to capacity - 1, `field` 0-based.
  std::uint8_t& status(std::uint32_t record) { return status_.data()[record]; }
  std::uint8_t status(std::uint32_t record) const { return status_.data()[record]; }
  std::uint8_t* nullStates(std::uint32_t record) const {
    return nulls_.data() + static_cast<std::size_t>(record) * fieldCount_;
  }
  bool hasColumn(std::uint32_t field) const { return lengths_[field] != 0; }
  std::uint32_t length(std::uint32_t field) const { return lengths_[field]; }
  std::uint8_t* value(std::uint32_t record, std::uint32_t field) const {
    return columns_[field].data() + static_cast<std::size_t>(record) * lengths_[field];
  }

 private:
  // The null states for `newCount` fields per record, keeping the states of the fields both
  // shapes have. False when memory is exhausted.
  bool reshapeNulls(std::uint32_t newCount, ByteArray& out) const;
  // commitNext's growth when the next record has no room.
  StatusCode growForNext();
  std::uint32_t wideLimit(std::uint64_t rows) const;
  // The columns that are each below a large page share one mapping when they are large
  // together, so that they are backed by large pages rather than faulted in a small page at a
  // time (and each is not copied from malloc memory into pages of its own as it grows).
  bool sharesPages(std::uint64_t capacity) const;
  // grow when columns share pages: they move into one new mapping; the larger columns grow in
  // pages of their own. The status and null states are already grown.
  bool growShared(std::uint64_t capacity);

  // Mapped pages the columns borrow parts of (see sharesPages); freed once none does.
  struct SharedPages {
    SharedPages() = default;
    SharedPages(const SharedPages&) = delete;
    SharedPages& operator=(const SharedPages&) = delete;
    SharedPages& operator=(SharedPages&& o) noexcept;
    ~SharedPages() { release(); }
    void release();
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };

  std::uint32_t capacity_ = 0;  // record slots, slot 0 included
  std::uint32_t next_ = 1;
  std::uint32_t fieldCount_ = 0;
  std::vector<std::uint32_t> lengths_;
  ByteArray status_;
  ByteArray nulls_;
  SharedPages shared_;
  std::vector<ByteArray> columns_;
};

}  // namespace ostrel
