// The blob store of one dataset: blob values by 1-based id, kept apart from the records.
// Bytes live in arena chunks so that loading many blobs makes no allocation per value.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/status_codes.hpp"
#include "platform/memory_budget.hpp"

namespace ostrel {

class BlobStore {
 public:
  // An id with this bit set names a blob whose bytes were not sent (not fetched).
  static constexpr std::uint32_t kNotFetched = 0x80000000u;

  BlobStore() = default;
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;

  // Copies `length` bytes into a new entry; *id receives its 1-based number. Inline for the
  // common case of a load: a small value with room for it in the current page and chunk.
  StatusCode put(const void* bytes, std::uint32_t length, std::uint32_t* id) {
    if (bytes && length != 0 && length <= kSmallValue && count_ < entryRoom_ &&
        length <= chunkSize_ - chunkUsed_) {
      std::uint8_t* copy = chunkBase_ + chunkUsed_;
      chunkUsed_ += length;
      std::memcpy(copy, bytes, length);
      ++count_;
      entry(count_) = Entry{length, copy};
      if (id) *id = count_;
      return status::kOk;
    }
    return putSlow(bytes, length, id);
  }
  // 0x4009 for a not-fetched id (*length receives the id), 0x272E for an id naming no entry.
  // The pointer stays valid until the entry is written, freed or the store is cleared.
  // Inline: a save asks for every blob value.
  StatusCode get(std::uint32_t id, std::uint32_t* length, const std::uint8_t** bytes) const {
    if (bytes) *bytes = nullptr;
    if (id & kNotFetched) {
      if (length) *length = id;
      return status::kBlobNotFetched;
    }
    if (id == 0 || id > count_) {
      if (length) *length = 0;
      return status::kInvalidBlobHandle;
    }
    const Entry& e = entry(id);
    if (length) *length = e.length;
    if (bytes) *bytes = e.bytes;
    return status::kOk;
  }
  // The value becomes its first `offset` bytes followed by `count` new bytes; null bytes drop it.
  StatusCode write(std::uint32_t id, std::uint32_t offset, const void* bytes, std::uint32_t count);
  // Releases one entry's bytes (dropping it when it is the last); 0 drops every unsettled entry.
  void free(std::uint32_t id);
  // Entries up to the current count become permanent.
  void settle() { committed_ = count_; }
  void clear();

  std::uint32_t count() const { return count_; }
  std::uint32_t committedCount() const { return committed_; }

 private:
  struct Entry {
    std::uint32_t length;
    std::uint8_t* bytes;
  };
  static constexpr std::uint32_t kPageEntries = 1024;
  // Values up to this length share arena chunks; longer ones get a chunk of their own.
  static constexpr std::size_t kMinChunk = 64 * 1024;
  static constexpr std::size_t kMaxChunk = 16 * 1024 * 1024;
  static constexpr std::size_t kSmallValue = kMinChunk / 4;

  StatusCode putSlow(const void* bytes, std::uint32_t length, std::uint32_t* id);

  Entry& entry(std::uint32_t id) {
    return pages_[(id - 1) / kPageEntries][(id - 1) % kPageEntries];
  }
  const Entry& entry(std::uint32_t id) const {
    return pages_[(id - 1) / kPageEntries][(id - 1) % kPageEntries];
  }
  std::uint8_t* allocateBytes(std::uint32_t length);  // null on failure

  // Pages of kPageEntries entries each, in blocks of several pages: an entry is written before
  // the count covers it, so the blocks are not zeroed, and a store of many entries takes a few
  // large blocks rather than a small allocation per page.
  static constexpr std::size_t kMaxBlockPages = 128;  // a large page of entries
  std::vector<Entry*> pages_;
  std::uint32_t count_ = 0;
  std::uint32_t committed_ = 0;
  // Arena: chunks are never moved, so entry pointers stay valid.
  struct FreeChunk {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Chunk = std::unique_ptr<std::uint8_t, FreeChunk>;  // from platform::allocateLargeBuffer
  std::vector<Chunk> chunks_;
  std::vector<Chunk> entryBlocks_;  // the pages' memory
  Entry* nextPage_ = nullptr;       // the next page of the last block
  std::size_t blockPagesLeft_ = 0;  // pages of the last block from nextPage_ on
  platform::MemoryCharge charge_;   // the bytes of every chunk, against the memory budget
  std::size_t chunkUsed_ = 0;
  std::size_t chunkSize_ = 0;
  std::uint8_t* chunkBase_ = nullptr;  // the chunk small values go to (chunkSize_ bytes)
  // Entries the pages hold, at most as many as ids can number.
  std::uint32_t entryRoom_ = 0;
};

}  // namespace ostrel
