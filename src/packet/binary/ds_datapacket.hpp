// DSDATAPACKET: the packet writer. Builds a packet in memory from a stream of calls: columns,
// attributes, then row values one at a time; raises counts in place, records where the rows
// begin and patches nested row counts left open (-1) until EndNestedRows. Writes the binary form
// here and the XML form through the XmlWritePath of an installed XmlPathFactory.
//
// Binary layout written (little-endian, no padding):
//   packet    := header(24) [level(top)] rows      (no level in a rows-only packet)
//   level     := column{ColumnCount of the level} count:u16 attribute{count}
//   column    := L:u8 name{L} word:u32 attr:u16 count:u16 attribute{count} [level(nested)]
//   attribute := L:u8 name{L} word:u32 value
//   row       := status:u8 blank{(S+3)/4} value{...}    (see value_slots.hpp)
//
// Rows come value by value (PutRowValue: the general path) or whole through a plan of the
// caller's fields (the PacketRowWriter fast path, reached through QueryInterface); the bytes of
// both are the row encoder's (row_encoder.hpp) and the value codecs'. Not thread-safe: one
// caller at a time; the XML path's workers read only the plans and their PacketRowSource.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byte_order.hpp"
#include "core/interfaces.hpp"
#include "core/object_model.hpp"
#include "core/packet_fast_path.hpp"
#include "packet/binary/binary_row_stager.hpp"
#include "packet/binary/packet_header.hpp"
#include "packet/binary/row_encoder.hpp"
#include "packet/binary/writer_state.hpp"
#include "packet/binary/xml_hooks.hpp"

namespace ostrel {

class DSDATAPACKET final : public RefCountedObject<DSDATAPACKET, TDATAPACKET_WRITE>,
                           public PacketRowWriter {
 public:
  static constexpr Guid kInterfaceId = kIID_IDSWriter;

  DSDATAPACKET() = default;

  // Installs packet/xml's paths (null: binary only). The factory outlives the writer.
  void setXmlPathFactory(const XmlPathFactory* factory) { xmlFactory_ = factory; }

  StatusCode BeginPacket(std::uint32_t version, std::uint16_t columnCount) override;
  StatusCode BeginRowsOnly(std::uint32_t version, std::uint16_t columnCount,
                           const PacketColumnDesc* columns) override;
  StatusCode WriteAttribute(std::uint32_t scope, const char* name, std::uint32_t typeWord,
                            std::uint32_t length, const void* value) override;
  StatusCode TakePacket(PacketBytes* out) override;
  StatusCode PacketLength(std::uint32_t* out) override;
  StatusCode PutRowValue(ValueKind kind, std::int32_t length, const void* value) override;
  StatusCode WriteColumn(const PacketColumnDesc& column) override;
  StatusCode RestartRowsOnly() override;
  StatusCode AddedColumnCount(std::uint32_t* out) override;
  StatusCode CopyColumns(PacketColumnDesc* out) override;
  StatusCode MessageText(StatusCode status, char* text) override;
  StatusCode EndNestedRows() override;
  StatusCode SetTextMode(std::uint32_t streamMode) override;
  std::uint32_t TextMode() override;
  StatusCode SetUtf8Strings(bool flag) override;
  StatusCode SetCodePage(std::uint32_t codePage) override;

  // PutRowValue, with the common case inline: a row header or a value of the binary form in a
  // row that holds no nested rows, with room in the buffer. Everything else, and every failure,
  // takes PutRowValue itself, with the same result.
  [[gnu::always_inline]] StatusCode PutRowValueInline(ValueKind kind, std::int32_t length,
                                                      const void* value) {
    WriterState& s = state_;
    if (s.rowValueHook) {
      if (!handedRows_.empty()) [[unlikely]]
        OSTREL_RETURN_IF_ERROR(handWaitingRowsToWorkers());
      // Values other than a row's first and last go onto the hook's row buffer here.
      WriterState::RowBuffer& t = s.tape;
      const std::uint32_t slot = t.slot;
      if (slot != 0 && slot < t.lastSlot) {
        if (kind != ValueKind::Present && t.room() > 0) {
          t.putNothing();
          t.slot = slot + 1;
          return status::kOk;
        }
        if (kind == ValueKind::Present && value && length >= 0 &&
            t.room() >= WriterState::RowBuffer::kValueHeader + t.bytesOf(slot - 1, length)) {
          t.putValue(length, value, t.bytesOf(slot - 1, length));
          t.slot = slot + 1;
          return status::kOk;
        }
      }
      return s.rowValueHook(s.rowValueContext, kind, length, value);
    }
    if (!inlineRowsReady()) return PutRowValue(kind, length, value);
    ColumnLevel& level = s.levels[s.currentLevel];
    const std::uint32_t h = level.slotIndex;
    const bool blank = !value || kind == ValueKind::Null || kind == ValueKind::Unchanged;
    if (h == 0) {
      if (blank || !beginRowInline(level, *static_cast<const std::uint8_t*>(value)))
        return PutRowValue(kind, length, value);
    } else {
      const ValueSlot& slot = level.slots.slots[h - 1];
      if (slot.nested) return PutRowValue(kind, length, value);
      if (blank) {
        s.buffer[level.rowStart + slot.blankByte] |=
            kind == ValueKind::Unchanged ? slot.unchangedMask : slot.nullMask;
      } else {
        std::size_t bytes = 0;
        if (!binaryWriteSize(slot.form, value, length, &bytes) || bytes > s.capacity - s.rowPos)
          return PutRowValue(kind, length, value);
        std::uint8_t* at = s.buffer + s.rowPos;
        if (!slot.plainWrite) {
          s.rowPos = static_cast<std::size_t>(slot.codec->writeValue(at, value, length) - s.buffer);
        } else if (slot.form.layout == BinaryLayout::Varying) {
          // The prefix, then the bytes; a negative length (4-byte prefix only) is the prefix.
          const std::size_t prefix = slot.form.packetBytes;
          if (prefix == 1) {
            at[0] = static_cast<std::uint8_t>(length);
          } else if (prefix == 2) {
            storeU16(at, static_cast<std::uint16_t>(length));
          } else {
            storeI32(at, length);
          }
          if (bytes > prefix) copyValueBytes(at + prefix, value, bytes - prefix);
          s.rowPos += bytes;
        } else {
          copyValueBytes(at, value, bytes);
          s.rowPos += bytes;
        }
      }
    }
    ++level.slotIndex;
    finishRows();
    return status::kOk;
  }

  // ---- PacketRowWriter: the fast path (see core/packet_fast_path.hpp) ----
  StatusCode PutValue(ValueKind kind, std::int32_t length, const void* value) override {
    return PutRowValueInline(kind, length, value);
  }
  PlanResult PlanRows(const RowFieldPlan* fields, std::size_t count, const PacketRowSource* source,
                      const RowPlan** plan) override;
  StatusCode PutPlannedRow(const RowPlan* plan, std::uint32_t record, std::uint8_t rowStatus,
                           std::uint32_t* from) override;
  StatusCode PutPlannedRows(const RowPlan* plan, const std::uint64_t* rows, std::size_t count,
                            std::size_t* done, std::uint32_t* from) override;

  // After BeginPacket or BeginRowsOnly: room for a binary packet of about `bytes` bytes, taken at
  // once. Only a hint; the buffer still grows as needed.
  void ReserveCapacity(std::size_t bytes) override;
  // After BeginPacket or BeginRowsOnly: takes `mallocBuffer` of `size` bytes (the memory of a
  // packet no longer needed) as the binary packet's buffer, so that no fresh memory is filled.
  // False when the writer does not take it: the caller still owns it.
  bool AdoptBuffer(std::uint8_t* mallocBuffer, std::size_t size) override;
  // After BeginPacket: an XML document may send its bytes to `sink` while it is written, so the
  // packet TakePacket hands over holds only what was not sent (see PacketSink). The binary form
  // ignores it. The sink must outlive the packet; it serves this packet only.
  void SetPacketSink(PacketSink* sink) override { state_.sink = sink; }

  // For tests and the XML path: the writer's state.
  const WriterState& state() const { return state_; }

 protected:
  void* otherInterface(const Guid& iid) override {
    return iid == kIID_PacketRowWriter ? static_cast<PacketRowWriter*>(this) : nullptr;
  }

 private:
  // While the rows of an XML document are formatted on workers and the next value is a row's
  // status: the row buffer they are recorded on, else null.
  WriterState::RowBuffer* rowBuffer() {
    WriterState::RowBuffer& t = state_.tape;
    return state_.rowValueHook && state_.rowEndHook && t.slot == 0 && t.lastSlot > 0 && t.slotBytes
               ? &t
               : nullptr;
  }
  // Hands the rows taken for workers (handedRows_) to the XML path, before any other row and
  // before the packet is taken. Checked on every value: the call is made only when rows wait.
  StatusCode handRowsToWorkers() {
    return handedRows_.empty() ? status::kOk : handWaitingRowsToWorkers();
  }
  StatusCode handWaitingRowsToWorkers();
  // PutRowValue once no rows wait for workers.
  [[gnu::always_inline]] StatusCode putRowValueHere(ValueKind kind, std::int32_t length,
                                                    const void* value) {
    if (!state_.begun || !state_.buffer) return status::kNotApplicable;
    if (xmlOutput()) return xml_->putRowValue(state_, kind, length, value);
    return putRowValueBinary(kind, length, value);
  }
  // PutRowValue when rows wait for workers: they are handed over first.
  [[gnu::noinline]] StatusCode putRowValueAfterWaitingRows(ValueKind kind, std::int32_t length,
                                                           const void* value);
  // Begins the next binary row, of status `rowStatus`, through `out` when the current level's
  // slots are `slots` and its next value is a row status. False, with nothing written,
  // otherwise.
  [[gnu::always_inline]] bool beginBinaryRow(const LevelSlots* slots, std::uint8_t rowStatus,
                                             BinaryRowOut* out) {
    WriterState& s = state_;
    if (!inlineRowsReady()) return false;
    ColumnLevel& level = s.levels[s.currentLevel];
    if (&level.slots != slots || level.slotIndex != 0 || !beginRowInline(level, rowStatus))
      return false;
    out->buffer = s.buffer;
    out->capacity = s.capacity;
    out->at = s.rowPos;
    out->row = s.buffer + level.rowStart;
    return true;
  }
  static constexpr std::size_t kMostHandedRows = 1024;
  // Binary rows encoded on workers: the packet's bytes so far from which they start.
  static constexpr std::size_t kBinaryRowsWorkerBytes = 1 << 20;
  // While binaryRowsWatched_, at a planned binary row's start: *taken when the row of `record`
  // went to the workers of `plan`'s rows; else the rows they hold are in the packet. Starts
  // them once the packet is large enough for them.
  StatusCode putBinaryRowOnWorkers(const RowPlan& plan, std::uint32_t record,
                                   std::uint8_t rowStatus, bool* taken);
  // A new packet: the workers of the last one stop, and what they have not appended goes.
  void dropBinaryRows() {
    binaryRows_.reset();
    binaryRowsAway_ = binaryRowsTried_ = false;
    binaryRowsWatched_ = true;
  }
  // Appends the binary rows on workers to the packet, before anything else is written. Rows
  // that other writes interrupt too often to pay for the waits are written here from then on.
  StatusCode binaryRowsHome() {
    if (!binaryRowsAway_) return status::kOk;
    OSTREL_RETURN_IF_ERROR(binaryRows_->finish(state_));
    binaryRowsAway_ = false;
    if (!binaryRows_->runPaid()) {
      binaryRows_.reset();
      binaryRowsWatched_ = false;
    }
    return status::kOk;
  }
  bool xmlOutput() const { return xml_ && (state_.streamMode & kStreamXmlBits) != 0; }
  StatusCode resetAndBegin(std::uint32_t version, std::uint16_t columnCount, std::uint32_t flags);
  StatusCode writeColumnBinary(const PacketColumnDesc& column);
  StatusCode writeAttributeBinary(std::uint32_t scope, const char* name, std::uint32_t typeWord,
                                  std::uint32_t length, const void* value);
  StatusCode putRowValueBinary(ValueKind kind, std::int32_t length, const void* value);
  StatusCode endNestedRowsBinary();
  // Rows of the binary form can be written by the inline paths.
  [[gnu::always_inline]] bool inlineRowsReady() const {
    const WriterState& s = state_;
    return s.begun && s.buffer && s.slotsPrepared && !s.slotsFailed && !xmlOutput() &&
           s.rowPos <= s.capacity && !binaryRowsAway_;
  }
  // The row header of a row of `level` after the first row: false, with nothing written, when
  // the general path must begin it.
  [[gnu::always_inline]] bool beginRowInline(ColumnLevel& level, std::uint8_t rowStatus) {
    WriterState& s = state_;
    const std::size_t header = level.slots.headerBytes();
    if (!s.rowsBegun || header > s.capacity - s.rowPos) return false;
    level.rowStart = s.rowPos;
    std::uint8_t* at = s.buffer + s.rowPos;
    if (header <= 9 && s.capacity - s.rowPos >= 9) {
      // The blank bits of up to 32 slots cleared with one store; the bytes past the header it
      // clears too are the row's next ones, not yet written.
      std::memset(at + 1, 0, 8);
    } else {
      std::memset(at + 1, 0, header - 1);
    }
    at[0] = rowStatus;
    s.rowPos += header;
    return true;
  }
  // Closes every row that the last value completed, climbing out of finished nested row sets.
  [[gnu::always_inline]] void finishRows() {
    WriterState& s = state_;
    for (;;) {
      ColumnLevel& level = s.levels[s.currentLevel];
      if (level.slotIndex <= level.slotCount()) return;
      level.slotIndex = 0;
      if (s.currentLevel == 0) {
        ++s.rowCount;
        ++s.topRowsWritten;
        storeU32(s.buffer + kHeaderRowCountAt, s.rowCount);
        return;
      }
      if (--level.nestedRowsLeft != 0) return;
      s.currentLevel = level.parent;
    }
  }
  std::uint32_t binaryPacketLength() const;

  WriterState state_;
  // The plans of PlanRows, read by workers until the XML path (declared after them, so gone
  // first) has stopped them.
  std::vector<std::unique_ptr<RowPlan>> plans_;
  // The binary rows of one plan encoded on workers (declared after the plans, so gone first);
  // while rows are away, every other write to the packet appends them first.
  std::unique_ptr<BinaryRowStager> binaryRows_;
  bool binaryRowsAway_ = false;
  bool binaryRowsTried_ = false;           // the workers were started or found not to pay
  bool binaryRowsWatched_ = true;          // binaryRows_ or not yet tried
  std::vector<std::uint64_t> handedRows_;  // record | status << 32, for handedBy_
  const RowPlan* handedBy_ = nullptr;
  const XmlPathFactory* xmlFactory_ = nullptr;
  std::unique_ptr<XmlWritePath> xml_;
};

}  // namespace ostrel
