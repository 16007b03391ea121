// The record store's arrays and their growth rules.
#include "engine/record_store.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/fault_injection.hpp"
#include "platform/file_io.hpp"

namespace ostrel {

ByteArray& ByteArray::operator=(ByteArray&& o) noexcept {
  if (this != &o) {
    freeBytes();
    p_ = o.p_;
    size_ = o.size_;
    mapped_ = o.mapped_;
    borrowed_ = o.borrowed_;
    charge_ = std::move(o.charge_);
    o.p_ = nullptr;
    o.size_ = 0;
    o.mapped_ = false;
    o.borrowed_ = false;
  }
  return *this;
}

void ByteArray::freeBytes() {
  if (borrowed_) {
    borrowed_ = false;
  } else if (mapped_) {
    platform::freeZeroedPages(p_, size_);
  } else {
    std::free(p_);
  }
  p_ = nullptr;
  mapped_ = false;
}

bool ByteArray::resize(std::size_t size) {
  if (size == size_) return true;
  if (size == 0) {
    release();
    return true;
  }
  if (borrowed_) {
    // Bytes of its own, with the borrowed ones copied: the shared pages stay as they are.
    ByteArray own;
    if (!own.resize(size)) return false;
    std::memcpy(own.p_, p_, std::min(size_, size));
    *this = std::move(own);
    return true;
  }
  if (!charge_.set(size)) return false;
  // An array that grows to kMappedGrowthBytes moves into mapped pages too: they grow without
  // a copy and their new room comes zeroed, where realloc would copy the bytes and the new
  // room would take a pass of its own (the rows fill it anyway).
  if (mapped_ || size >= platform::kLargeBufferBytes ||
      (p_ && size > size_ && size >= kMappedGrowthBytes))
    return resizeMapped(size);
  if (!p_) {
    // A first allocation comes zeroed from calloc, which leaves fresh pages untouched: the
    // column is written once, by the rows that fill it.
    auto* p = static_cast<std::uint8_t*>(platform::allocateZeroedBytes(size));
    if (!p) {
      charge_.clear();
      return false;
    }
    p_ = p;
    size_ = size;
    return true;
  }
  auto* p = static_cast<std::uint8_t*>(platform::reallocateBytes(p_, size));
  if (!p) {
    (void)charge_.set(size_);
    return false;
  }
  if (size > size_) std::memset(p + size_, 0, size - size_);
  p_ = p;
  size_ = size;
  return true;
}

bool ByteArray::resizeMapped(std::size_t size) {
  void* p = nullptr;
  if (mapped_) {
    p = platform::growZeroedPages(p_, size_, size);
  } else {
    // From malloc memory into mapped pages: the bytes so far are copied once.
    p = platform::allocateZeroedPages(size);
    if (p && p_) {
      std::memcpy(p, p_, std::min(size_, size));
      std::free(p_);
    }
  }
  if (!p) {
    if (p_) {
      (void)charge_.set(size_);
    } else {
      charge_.clear();
    }
    return false;
  }
  p_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  mapped_ = true;
  return true;
}

bool ByteArray::borrow(std::uint8_t* p, std::size_t size) {
  platform::MemoryCharge charge;
  if (!charge.set(size)) return false;
  freeBytes();
  charge_ = std::move(charge);
  p_ = p;
  size_ = size;
  borrowed_ = true;
  return true;
}

void ByteArray::release() {
  charge_.clear();
  freeBytes();
  size_ = 0;
}

void RecordStore::reset() {
  capacity_ = 0;
  next_ = 1;
  fieldCount_ = 0;
  lengths_.clear();
  status_.release();
  nulls_.release();
  columns_.clear();
  shared_.release();
}

StatusCode RecordStore::shape(std::uint32_t fieldCount, const std::vector<std::uint32_t>& lengths) {
  reset();
  fieldCount_ = fieldCount;
  lengths_ = lengths;
  columns_.resize(fieldCount);
  return status::kOk;
}

bool RecordStore::reshapeNulls(std::uint32_t newCount, ByteArray& out) const {
  if (capacity_ == 0 || newCount == 0) return true;
  if (!out.resize(static_cast<std::size_t>(capacity_) * newCount)) return false;
  const std::uint32_t keep = std::min(newCount, fieldCount_);
  for (std::uint32_t r = 0; r < capacity_; ++r) {
    std::memcpy(out.data() + static_cast<std::size_t>(r) * newCount,
                nulls_.data() + static_cast<std::size_t>(r) * fieldCount_, keep);
  }
  return true;
}

StatusCode RecordStore::addField(std::uint32_t length) {
  ByteArray column;
  if (length != 0 && !column.resize(static_cast<std::size_t>(capacity_) * length)) {
    return status::kNoMemory;
  }
  // Null states are record-major: rebuild them for one more field per record.
  ByteArray nulls;
  const std::uint32_t newCount = fieldCount_ + 1;
  if (!reshapeNulls(newCount, nulls)) return status::kNoMemory;
  columns_.push_back(std::move(column));
  lengths_.push_back(length);
  nulls_ = std::move(nulls);
  fieldCount_ = newCount;
  return status::kOk;
}

StatusCode RecordStore::removeTrailingFields(std::uint32_t n) {
  if (n == 0) return status::kOk;
  if (n > fieldCount_) n = fieldCount_;
  const std::uint32_t newCount = fieldCount_ - n;
  ByteArray nulls;
  if (!reshapeNulls(newCount, nulls)) return status::kNoMemory;
  columns_.resize(newCount);
  lengths_.resize(newCount);
  nulls_ = std::move(nulls);
  fieldCount_ = newCount;
  return status::kOk;
}

StatusCode RecordStore::grow(std::uint32_t n) {
  if (n == 0) return status::kOk;
  const std::uint64_t newCapacity = static_cast<std::uint64_t>(capacity_) + n;
  if (newCapacity > 0xFFFFFFF0u) return status::kNoMemory;
  // realloc keeps the contents; on a failure the arrays already grown are shrunk back, so the
  // store keeps its previous capacity.
  auto tryRealloc = [&](ByteArray& a, std::size_t width) {
    return width == 0 || a.resize(static_cast<std::size_t>(newCapacity) * width);
  };
  bool ok = tryRealloc(status_, 1) && tryRealloc(nulls_, fieldCount_);
  if (ok && sharesPages(newCapacity)) {
    ok = growShared(newCapacity);
  } else {
    for (std::uint32_t f = 0; ok && f < fieldCount_; ++f) ok = tryRealloc(columns_[f], lengths_[f]);
  }
  if (!ok) {
    status_.resize(capacity_);
    nulls_.resize(static_cast<std::size_t>(capacity_) * fieldCount_);
    for (std::uint32_t f = 0; f < fieldCount_; ++f) {
      columns_[f].resize(static_cast<std::size_t>(capacity_) * lengths_[f]);
    }
    return status::kNoMemory;
  }
  capacity_ = static_cast<std::uint32_t>(newCapacity);
  if (shared_.data && std::none_of(columns_.begin(), columns_.end(),
                                   [](const ByteArray& c) { return c.borrowed(); }))
    shared_.release();
  return status::kOk;
}

RecordStore::SharedPages& RecordStore::SharedPages::operator=(SharedPages&& o) noexcept {
  if (this != &o) {
    release();
    data = std::exchange(o.data, nullptr);
    size = std::exchange(o.size, 0);
  }
  return *this;
}

void RecordStore::SharedPages::release() {
  platform::freeZeroedPages(data, size);
  data = nullptr;
  size = 0;
}

// A column's part of the shared pages starts on a cache line.
constexpr std::size_t kSharedAlign = 64;

bool RecordStore::sharesPages(std::uint64_t capacity) const {
  std::uint64_t total = 0;
  std::uint32_t columns = 0;
  for (const std::uint32_t length : lengths_) {
    const std::uint64_t bytes = capacity * length;
    if (bytes == 0 || bytes >= platform::kLargeBufferBytes) continue;  // none, or its own
    total += bytes;
    ++columns;
  }
  return columns >= 2 && total >= platform::kLargeBufferBytes;
}

bool RecordStore::growShared(std::uint64_t capacity) {
  const auto bytesOf = [&](std::uint32_t f) {
    return static_cast<std::size_t>(capacity) * lengths_[f];
  };
  const auto shares = [&](std::uint32_t f) {
    return bytesOf(f) > 0 && bytesOf(f) < platform::kLargeBufferBytes;
  };
  // A column of a large page or more keeps mapped pages of its own.
  for (std::uint32_t f = 0; f < fieldCount_; ++f) {
    if (!shares(f) && lengths_[f] != 0 && !columns_[f].resize(bytesOf(f))) return false;
  }
  std::vector<std::size_t> at(fieldCount_, 0);
  std::size_t total = 0;
  for (std::uint32_t f = 0; f < fieldCount_; ++f) {
    if (!shares(f)) continue;
    at[f] = total;
    total += (bytesOf(f) + kSharedAlign - 1) & ~(kSharedAlign - 1);
  }
  SharedPages pages;
  pages.data = static_cast<std::uint8_t*>(platform::allocateZeroedPages(total));
  if (!pages.data) return false;
  pages.size = total;
  // The shared columns are built aside and copied into, so that a failure leaves the old ones.
  std::vector<ByteArray> grown(fieldCount_);
  for (std::uint32_t f = 0; f < fieldCount_; ++f) {
    if (!shares(f)) continue;
    if (!grown[f].borrow(pages.data + at[f], bytesOf(f))) return false;
    if (columns_[f].size() > 0)
      std::memcpy(grown[f].data(), columns_[f].data(), columns_[f].size());
  }
  for (std::uint32_t f = 0; f < fieldCount_; ++f) {
    if (!shares(f)) grown[f] = std::move(columns_[f]);
  }
  columns_.swap(grown);
  grown.clear();  // the old columns go before the pages they may borrow
  shared_ = std::move(pages);
  return true;
}

StatusCode RecordStore::reserve(std::uint32_t rows, std::uint32_t total) {
  const std::uint32_t c = capacity_;
  if (total == 0) return grow(rows);
  if (c >= total) return status::kOk;
  if (static_cast<std::uint64_t>(total) < static_cast<std::uint64_t>(rows) + c) {
    return grow(total - c);
  }
  return grow(rows);
}

std::uint64_t RecordStore::recordBytes() const {
  std::uint64_t bytes = 1 + std::uint64_t{fieldCount_};  // the status and the null states
  for (const std::uint32_t length : lengths_) bytes += length;
  return bytes;
}

// At most `rows` records, fewer when they are wide: room grows by bytes as much as by records,
// so a dataset of very wide records (an array of thousands of elements) takes room for a few
// more at a time, never for a hundred at once.
std::uint32_t RecordStore::wideLimit(std::uint64_t rows) const {
  const std::uint64_t width = recordBytes();
  const std::uint64_t most = std::max(kGrowthBytes, width * capacity_ / 2) / width;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min(rows, most)));
}

StatusCode RecordStore::ensureSlot(std::uint32_t record) {
  if (record < capacity_) return status::kOk;
  return grow(std::max(record + 1 - capacity_, wideLimit(100)));
}

StatusCode RecordStore::growForNext() {
  const std::uint32_t by = capacity_ <= 1000 ? (capacity_ == 0 ? 100 : capacity_) : capacity_ / 2;
  const StatusCode s = grow(wideLimit(by));
  if (isFailure(s)) --next_;
  return s;
}

}  // namespace ostrel
