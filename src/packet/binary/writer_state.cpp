// The packet writer's buffer: allocation, geometric growth and hand-over.
#include "packet/binary/writer_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.hpp"
#include "packet/binary/packet_header.hpp"
#include "platform/fault_injection.hpp"
#include "platform/file_io.hpp"
#include "platform/memory_budget.hpp"

namespace ostrel {

// Manages the one heap block a packet is written into: newBuffer creates it, ensureFree and
// reserve enlarge it, and handOver passes it to a PacketBytes. The pointer and the capacity change
// together, and a failed growth leaves both as they were. Growth can move the block, so a pointer
// into it must be taken again afterwards. Blocks are released with std::free, whichever platform
// call supplied them.
void WriterState::releaseBuffer() {
  std::free(buffer);
  buffer = nullptr;
  capacity = 0;
}

void WriterState::clearForNewPacket() {
  releaseBuffer();
  levels.clear();
  currentLevel = 0;
  allColumns.clear();
  announcedColumns = 0;
  columnsWritten = topDatasetAttributes = topRowsWritten = rowCount = 0;
  columnPos = lastColumnCountAt = datasetCountAt = datasetAttrPos = rowPos = 0;
  begun = rowsOnly = rowsBegun = slotsPrepared = slotsFailed = false;
  sink = nullptr;
  sentBytes = 0;
  rowValueHook = nullptr;
  rowEndHook = nullptr;
  rowDeferHook = nullptr;
  rowValueContext = nullptr;
  tape = RowTape();
}

StatusCode WriterState::newBuffer() {
  releaseBuffer();
  auto* p = static_cast<std::uint8_t*>(platform::allocateBytes(kInitialPacketCapacity));
  if (!p) return status::kNoMemory;
  // Only the header is zeroed; the bytes after it stay uninitialised until written.
  std::memset(p, 0, kPacketHeaderSize);
  buffer = p;
  capacity = kInitialPacketCapacity;
  return status::kOk;
}

StatusCode WriterState::ensureFree(std::size_t at, std::size_t n) {
  // Subtracting from capacity, rather than adding at and n, keeps a huge n from wrapping around.
  if (at <= capacity && n <= capacity - at) return status::kOk;
  if (n > static_cast<std::size_t>(0x7FFFFFFF) || at > static_cast<std::size_t>(0x7FFFFFFF) - n)
    return status::kNoMemory;  // a packet's length is a signed 32-bit number
  const std::size_t need = at + n;
  std::size_t grown = capacity < kInitialPacketCapacity ? kInitialPacketCapacity : capacity;
  while (grown < need) grown *= 2;
  // Doubling 0x40000000 gives 0x80000000, one past the limit. The cut still covers need, which was
  // checked against the same limit above.
  if (grown > static_cast<std::size_t>(0x7FFFFFFF)) grown = 0x7FFFFFFF;
  if (!platform::memoryFits(grown)) return status::kNoMemory;
  // The result goes to a local first, because a failed reallocation must not lose the old block.
  auto* p = static_cast<std::uint8_t*>(platform::reallocateBytes(buffer, grown));
  if (!p) return status::kNoMemory;
  platform::adviseLargeBuffer(p, grown);
  buffer = p;
  capacity = grown;
  return status::kOk;
}

bool WriterState::reserve(std::size_t wanted) {
  if (!buffer || wanted <= capacity) return true;
  if (wanted > static_cast<std::size_t>(0x7FFFFFFF)) wanted = 0x7FFFFFFF;
  if (!platform::memoryFits(wanted)) return false;
  std::uint8_t* p = platform::allocateLargeBuffer(wanted);
  if (!p) return false;
  if (adoptBuffer(p, wanted)) return true;
  std::free(p);
  return false;
}

bool WriterState::adoptBuffer(std::uint8_t* mallocBuffer, std::size_t size) {
  if (!buffer || !mallocBuffer || size <= capacity || size > static_cast<std::size_t>(0x7FFFFFFF))
    return false;
  // Every position points at bytes written or at most a 2-byte count about to be.
  std::size_t used =
      std::max({columnPos, lastColumnCountAt, datasetCountAt, datasetAttrPos, rowPos});
  // The cap keeps the copy inside the old block when a position lies within two bytes of its end.
  used = std::min(used + 2, capacity);
  std::memcpy(mallocBuffer, buffer, used);
  std::free(buffer);
  buffer = mallocBuffer;
  capacity = size;
  return true;
}

void WriterState::recordRowDataOffset(std::size_t offset) {
  // A larger offset leaves the header flag unset, so the field is not announced.
  if (!buffer || offset > 0xFFFF) return;
  storeU16(buffer + kHeaderRowDataOffsetAt, static_cast<std::uint16_t>(offset));
  storeU32(buffer + kHeaderFlagsAt, loadU32(buffer + kHeaderFlagsAt) | kHasRowDataOffset);
}

void WriterState::handOver(std::size_t length, PacketBytes* out) {
  std::uint8_t* p = buffer;
  if (length < capacity) {
    // If shrinking fails, the original block is handed over at its full size. A zero length asks
    // for 1 byte, since realloc with size 0 may free the block.
    if (auto* shrunk = static_cast<std::uint8_t*>(std::realloc(p, length > 0 ? length : 1)))
      p = shrunk;
  }
  // Ownership is dropped here so that the destructor does not free the block too.
  buffer = nullptr;
  capacity = 0;
  out->adopt(p, static_cast<std::int32_t>(length));
}

}  // namespace ostrel
