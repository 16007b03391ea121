// The state of one packet writer (DSDATAPACKET), shared with the XML writing path, which reads
// and updates it through the hooks of xml_hooks.hpp, and the buffer helpers both use.
//
// The packet is built in one malloc'ed buffer that grows geometrically; all positions are
// offsets from its start, so they stay valid when it moves. TakePacket hands the buffer over
// without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/packet_bytes.hpp"
#include "core/packet_sink.hpp"
#include "core/records.hpp"
#include "core/status_codes.hpp"
#include "packet/binary/column_levels.hpp"
#include "packet/binary/value_codecs.hpp"

namespace ostrel {

inline constexpr std::size_t kInitialPacketCapacity = 32768;

// StreamMode bits as the writer tests them.
inline constexpr std::uint32_t kStreamXmlBits = 0x3;   // an XML document
inline constexpr std::uint32_t kStreamMetadata = 0x4;  // columns and attributes as XML
inline constexpr std::uint32_t kStreamUtf8 = 0x8;      // UTF-8 output

struct WriterState {
  // The packet under construction: bytes [0, capacity) of `buffer`, the header in the first 24.
  std::uint8_t* buffer = nullptr;
  std::size_t capacity = 0;

  std::vector<ColumnLevel> levels;  // level 0 is the top level
  std::uint32_t currentLevel = 0;
  std::vector<PacketColumnDesc> allColumns;  // every column written, in order, over all levels
  std::uint16_t announcedColumns = 0;        // BeginPacket's column count

  std::uint32_t columnsWritten = 0;        // all levels
  std::uint32_t topDatasetAttributes = 0;  // dataset attributes written at the top level
  std::uint32_t topRowsWritten = 0;
  std::uint32_t rowCount = 0;  // the header's RowCount (completed top-level rows)

  // Positions (offsets into buffer).
  std::size_t columnPos = 0;          // next column descriptor or column attribute
  std::size_t lastColumnCountAt = 0;  // attribute count of the last column
  std::size_t datasetCountAt = 0;     // the current level's dataset attribute count
  std::size_t datasetAttrPos = 0;     // next dataset attribute
  std::size_t rowPos = 0;             // next row byte

  bool begun = false;      // BeginPacket or BeginRowsOnly succeeded
  bool rowsOnly = false;   // descriptors and attributes are not written
  bool rowsBegun = false;  // the first top-level row was begun (the row data offset is recorded)
  bool slotsPrepared = false;
  bool slotsFailed = false;

  // Where an XML document's bytes may be sent while it is written (null: kept whole), and how
  // many were sent; positions stay offsets into `buffer`, which then holds the rest.
  PacketSink* sink = nullptr;
  std::uint64_t sentBytes = 0;
  // While a path takes the row values of a document its own way (XML rows formatted on
  // workers), every row value goes straight to it: the writer's own checks are the path's then.
  using RowValueHook = StatusCode (*)(void* context, ValueKind kind, std::int32_t length,
                                      const void* value);
  RowValueHook rowValueHook = nullptr;
  // With the hook: ends a row whose status and values were all recorded on the row buffer by
  // the row encoder (row_encoder.hpp).
  using RowEndHook = StatusCode (*)(void* context);
  RowEndHook rowEndHook = nullptr;
  // With the hook: takes rows that `recorder` records later, on a worker (rows the writer's
  // PutPlannedRow took).
  class RowRecorder;
  using RowDeferHook = StatusCode (*)(void* context, const RowRecorder* recorder,
                                      const std::uint64_t* rows, std::size_t count);
  RowDeferHook rowDeferHook = nullptr;
  void* rowValueContext = nullptr;
  // With the hook: the row buffer being filled, the path's batch of row values, which the
  // writer's inline path appends values of the binary form to itself. A value is recorded as 1,
  // its length (4 bytes) and its bytes, an absent one as 0 (see writeEntry). The row's status
  // byte and its last value always go to the hook, which ends the row. A whole row may also be
  // recorded by the row encoder (row_encoder.hpp).
  struct RowBuffer {
    std::uint8_t* at = nullptr;  // the next byte of the batch
    std::uint8_t* end = nullptr;
    // Per slot (0-based): the bytes of each of its values, or kLengthBytes.
    const std::int64_t* slotBytes = nullptr;
    std::uint32_t slot = 0;      // the next value of the row (0: its status byte)
    std::uint32_t lastSlot = 0;  // the row's last value

    static constexpr std::size_t kValueHeader = 1 + sizeof(std::int32_t);
    // A slot whose values carry as many bytes as their length says (none when not positive).
    static constexpr std::int64_t kLengthBytes = -1;
    std::size_t room() const { return static_cast<std::size_t>(end - at); }
    // The bytes a value of `length` carries in a slot of `bytes` bytes per value.
    static std::size_t valueBytes(std::int64_t bytes, std::int32_t length) {
      if (bytes >= 0) return static_cast<std::size_t>(bytes);
      return length > 0 ? static_cast<std::size_t>(length) : 0;
    }
    // The bytes a value of `length` in (0-based) `slot` carries.
    std::size_t bytesOf(std::uint32_t slot, std::int32_t length) const {
      return valueBytes(slotBytes[slot], length);
    }
    // The entry of a present value of `bytes` bytes at `out` (room made): the position after it.
    [[gnu::always_inline]] static std::uint8_t* writeEntry(std::uint8_t* out, std::int32_t length,
                                                           const void* value, std::size_t bytes) {
      out[0] = 1;
      std::memcpy(out + 1, &length, sizeof length);
      if (bytes > 0) copyValueBytes(out + kValueHeader, value, bytes);
      return out + kValueHeader + bytes;
    }
    // Records a value of `bytes` bytes, or an absent one; the caller made room.
    void putValue(std::int32_t length, const void* value, std::size_t bytes) {
      at = writeEntry(at, length, value, bytes);
    }
    void putNothing() { *at++ = 0; }
  };
  using RowTape = RowBuffer;  // the name the XML path knows it by
  RowBuffer tape;

  // Records rows of the caller's own on a row buffer, from a worker, while the caller goes on:
  // the rows handed over (PutPlannedRow), each one a 64-bit number of the caller's making. Must
  // not change anything the caller reads or writes.
  class RowRecorder {
   public:
    virtual ~RowRecorder() = default;
    // Appends the rows to `batch` from byte *used on, in the row buffer's form, growing it as
    // needed; *used: the bytes filled then. May throw std::bad_alloc.
    virtual StatusCode recordRows(const std::uint64_t* rows, std::size_t count,
                                  std::vector<std::uint8_t>& batch, std::size_t* used) const = 0;
  };

  std::uint32_t streamMode = 0;  // SetTextMode's mode (0: binary)
  bool utf8Strings = false;
  std::uint32_t codePage = 0;

  WriterState() = default;
  WriterState(const WriterState&) = delete;
  WriterState& operator=(const WriterState&) = delete;
  ~WriterState() { releaseBuffer(); }

  // Frees the buffer and forgets everything except streamMode, utf8Strings and codePage (the
  // sink too: it served the packet before).
  void clearForNewPacket();
  void releaseBuffer();
  // Frees the buffer and replaces it by a new one of kInitialPacketCapacity bytes. 0x2501 when
  // it cannot be allocated.
  StatusCode newBuffer();
  // Makes sure at least `n` bytes are free after offset `at`. Grows geometrically (at least
  // doubling); 0x2501 when the buffer cannot grow, which leaves it intact.
  StatusCode ensureFree(std::size_t at, std::size_t n);
  // Grows the buffer to at least `capacity` bytes at once (a packet's expected length), so that
  // a large packet is not copied through every doubling. Only a hint: false changes nothing.
  bool reserve(std::size_t capacity);
  // Takes `mallocBuffer` of `size` bytes as the buffer, with the bytes written so far, and frees
  // the old one. False (the caller keeps the buffer) when it would not be larger.
  bool adoptBuffer(std::uint8_t* mallocBuffer, std::size_t size);
  // Records the row data offset in the header when `offset` fits in 16 bits (once per packet).
  void recordRowDataOffset(std::size_t offset);
  // Shrinks the buffer to `length` bytes and hands it to `out`; the writer holds none afterwards.
  void handOver(std::size_t length, PacketBytes* out);
};

}  // namespace ostrel
