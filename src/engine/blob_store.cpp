// The blob store: entries in pages of 1024, bytes in arena chunks.
#include "engine/blob_store.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/file_io.hpp"

namespace ostrel {

// Stores blob values as entries that map a 1-based id to a length and a pointer into arena chunks.
// putSlow secures an entry slot, gets bytes from allocateBytes and only then raises the count, so
// a failed put adds no entry. It also leaves behind the current chunk and entryRoom_ that the
// inline put in the header relies on for its fast path. write and free only change entries:
// replaced bytes stay in their chunk until clear or destruction.
std::uint8_t* BlobStore::allocateBytes(std::uint32_t length) {
  if (length == 0) return nullptr;
  // Large values get a chunk of their own; small ones share the current chunk.
  if (length > kSmallValue) {
    if (!charge_.set(charge_.bytes() + length)) return nullptr;
    Chunk own(platform::allocateLargeBuffer(length));
    if (!own) {
      (void)charge_.set(charge_.bytes() - length);
      return nullptr;
    }
    std::uint8_t* p = own.get();
    // Keep the current small-value chunk last so that it stays the one being filled.
    if (chunks_.empty()) {
      chunks_.push_back(std::move(own));
      chunkUsed_ = chunkSize_ = 0;
      chunkBase_ = nullptr;
    } else {
      chunks_.insert(chunks_.end() - 1, std::move(own));
    }
    return p;
  }
  // A value never spans two chunks, so a tail that is too short is abandoned. Sizes double from 64
  // KiB up to 16 MiB, and the smallest chunk still holds the largest small value, 16 KiB.
  if (chunks_.empty() || chunkSize_ - chunkUsed_ < length) {
    std::size_t size = chunkSize_ == 0 ? kMinChunk : chunkSize_ * 2;
    if (size > kMaxChunk) size = kMaxChunk;
    if (!charge_.set(charge_.bytes() + size)) return nullptr;
    Chunk chunk(platform::allocateLargeBuffer(size));
    if (!chunk) {
      (void)charge_.set(charge_.bytes() - size);
      return nullptr;
    }
    chunks_.push_back(std::move(chunk));
    chunkBase_ = chunks_.back().get();
    chunkSize_ = size;
    chunkUsed_ = 0;
  }
  std::uint8_t* p = chunkBase_ + chunkUsed_;
  chunkUsed_ += length;
  return p;
}

StatusCode BlobStore::putSlow(const void* bytes, std::uint32_t length, std::uint32_t* id) {
  if (id) *id = 0;
  // Ids stop at 0x7FFFFFFF, so a real id never carries the kNotFetched bit.
  if (count_ == 0xFFFFFFFEu || count_ >= (kNotFetched - 1)) return status::kNoMemory;
  if (count_ == pages_.size() * kPageEntries) {
    try {
      if (blockPagesLeft_ == 0) {
        // Blocks grow with the store, up to a large page of entries.
        const std::size_t pages = std::clamp<std::size_t>(pages_.size(), 1, kMaxBlockPages);
        Chunk block(platform::allocateLargeBuffer(pages * kPageEntries * sizeof(Entry)));
        if (!block) return status::kNoMemory;
        entryBlocks_.push_back(std::move(block));
        nextPage_ = reinterpret_cast<Entry*>(entryBlocks_.back().get());
        blockPagesLeft_ = pages;
      }
      pages_.push_back(nextPage_);
    } catch (const std::bad_alloc&) {
      return status::kNoMemory;
    }
    // Advanced only once pages_ has taken the page; if push_back throws, the same page is offered
    // again on the next call.
    nextPage_ += kPageEntries;
    --blockPagesLeft_;
    entryRoom_ = static_cast<std::uint32_t>(
        std::min<std::size_t>(pages_.size() * kPageEntries, kNotFetched - 1));
  }
  std::uint8_t* copy = nullptr;
  if (length != 0) {
    copy = allocateBytes(length);
    if (!copy) return status::kNoMemory;
    if (bytes) {
      std::memcpy(copy, bytes, length);
    } else {
      std::memset(copy, 0, length);
    }
  }
  ++count_;
  entry(count_) = Entry{length, copy};
  if (id) *id = count_;
  return status::kOk;
}

StatusCode BlobStore::write(std::uint32_t id, std::uint32_t offset, const void* bytes,
                            std::uint32_t count) {
  // Tested before the range check, because an id with this bit is also above count_ and would be
  // reported as an invalid handle.
  if (id & kNotFetched) return status::kBlobNotFetched;
  if (id == 0 || id > count_) return status::kInvalidBlobHandle;
  Entry& e = entry(id);
  if (!bytes) {
    e = Entry{0, nullptr};
    return status::kOk;
  }
  if (offset > e.length) return status::kOutOfRange;
  // Summed in 64 bits so that an offset and count near the 32-bit limit cannot wrap to a small
  // total.
  const std::uint64_t total = static_cast<std::uint64_t>(offset) + count;
  if (total > 0xFFFFFFFFu) return status::kOutOfRange;
  if (total <= e.length) {
    // Truncating or overwriting in place.
    std::memmove(e.bytes + offset, bytes, count);
    // The value ends where the new bytes end: length 10, offset 4 and count 3 leave 7 bytes.
    e.length = static_cast<std::uint32_t>(total);
    return status::kOk;
  }
  std::uint8_t* grown = allocateBytes(static_cast<std::uint32_t>(total));
  if (!grown) return status::kNoMemory;
  if (offset != 0) std::memcpy(grown, e.bytes, offset);
  std::memcpy(grown + offset, bytes, count);
  e = Entry{static_cast<std::uint32_t>(total), grown};
  return status::kOk;
}

void BlobStore::free(std::uint32_t id) {
  if (id == 0) {
    // Every entry above the settle point is temporary.
    while (count_ > committed_) {
      entry(count_) = Entry{0, nullptr};
      --count_;
    }
    return;
  }
  if (id > count_) return;
  entry(id) = Entry{0, nullptr};
  // Only the last id can be given up; an entry in the middle stays as an empty value so that the
  // other ids keep their meaning.
  if (id == count_) --count_;
  if (committed_ > count_) committed_ = count_;
}

void BlobStore::clear() {
  pages_.clear();
  entryBlocks_.clear();
  nextPage_ = nullptr;
  blockPagesLeft_ = 0;
  chunks_.clear();
  charge_.clear();
  chunkUsed_ = chunkSize_ = 0;
  chunkBase_ = nullptr;
  // Zero room sends the next put to putSlow, which builds the first page again.
  entryRoom_ = 0;
  count_ = committed_ = 0;
}

}  // namespace ostrel
