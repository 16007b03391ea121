// The row encoder: the one place that writes the bytes of planned rows, in the binary row form
// (into the packet's buffer) or as the row buffer of XML rows formatted on workers; XML rows
// written on the caller's thread are formatted by the XML path from a plan of its own
// (planXmlRows, XmlWritePath::putPlannedRow). A plan is
// made once per level and save from the save's RowFieldPlan (core/packet_fast_path.hpp) and the
// writer's slots; a row that a plan cannot write whole is handed back at a field, from which the
// writer's general path (PutRowValue) takes the rest.
//
//   binary row  := status:u8 blank{(S+3)/4} value{...}                (see value_slots.hpp)
//   row buffer  := status:u8 entry{S}
//   entry       := 0                                  (null or unchanged: nothing to write)
//               |  1 length:i32 byte{bytes of the slot's values, or `length` of them}
//                                                     (WriterState::RowBuffer::writeEntry)
//
// Threads: encodeBufferRow and bufferTakesRow read only the plan and its const PacketRowSource;
// workers record rows handed to them with them (RowPlan::recorder). Plans do not change once
// made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/byte_order.hpp"
#include "core/packet_fast_path.hpp"
#include "packet/binary/value_slots.hpp"
#include "packet/binary/writer_state.hpp"

namespace ostrel {

// Where a binary row being written whole goes: the packet's buffer, with the writer's checks of
// its state made once per row instead of once per value.
struct BinaryRowOut {
  std::uint8_t* buffer = nullptr;  // the packet's buffer
  std::size_t capacity = 0;        // its bytes
  std::size_t at = 0;              // offset of the next value
  std::uint8_t* row = nullptr;     // the row's first byte: its status, then the blank bits

  // Marks the value of `slot` null or unchanged.
  [[gnu::always_inline]] void putBlank(const ValueSlot& slot, bool unchanged) {
    row[slot.blankByte] |= unchanged ? slot.unchangedMask : slot.nullMask;
  }
  // Room for `bytes` more bytes of the row: where they go, or null (nothing taken) when the
  // buffer must grow first.
  [[gnu::always_inline]] std::uint8_t* take(std::size_t bytes) {
    if (capacity - at < bytes) return nullptr;
    std::uint8_t* p = buffer + at;
    at += bytes;
    return p;
  }
};

struct RowPlan {
  // Binary: the packet's binary rows; Buffer: the row buffer of XML rows formatted on workers;
  // Xml: XML rows formatted on the writer's thread straight from the record store (the XML
  // path's putPlannedRow), each value as the general path hands it over.
  enum class Target : std::uint8_t { Binary, Buffer, Xml };
  // How one field's value is written.
  struct Step {
    enum class Op : std::uint8_t {
      Copy,     // `bytes` record bytes as they are
      Copy2,    // Copy of 2 bytes
      Copy4,    // Copy of 4 bytes
      Copy8,    // Copy of 8 bytes
      Codec,    // binary: through the slot's codec, `bytes` packet bytes
      String,   // savedStringLength of a `bytes`-byte field behind the prefix
      Counted,  // savedCountedLength (at most `bytes`), then the bytes
      Bcd,      // `bytes` record bytes, then zeros (binary: up to 18; row buffer: `prefix`)
      Blob,     // the blob's bytes behind the prefix; an emptied blob is null
    };
    Op op = Op::Copy;
    std::uint32_t field = 0;  // 0-based field number
    const ValueSlot* slot = nullptr;
    std::uint32_t bytes = 0;
    std::uint32_t prefix = 0;  // binary varying values: the length prefix; row buffer Bcd: bytes
    std::uint32_t most = 0;    // binary varying values: the longest value the prefix carries
    std::uint32_t stride = 0;  // bytes of the record field
    const std::uint8_t* column = nullptr;  // the field's record store column
    std::int64_t bufferBytes = 0;          // row buffer: the bytes per value of the slot
    std::size_t after = 0;                 // binary: RowPlan::bound of the steps after this one
  };

  Target target = Target::Binary;
  const LevelSlots* slots = nullptr;  // the writer's slots the plan was made for
  const PacketRowSource* source = nullptr;
  std::vector<Step> steps;
  std::vector<std::uint32_t> blobSteps;  // row buffer: the steps of blob fields
  // Binary: the most bytes a row's values take, values of a varying length counted as none
  // (they are tested for room always): a row with that much room left is written without a
  // test per value, but for those values and the steps after them.
  std::size_t bound = ~std::size_t{0};

  // Records rows handed to workers through this plan (row buffer plans).
  struct Recorder final : WriterState::RowRecorder {
    const RowPlan* plan = nullptr;
    StatusCode recordRows(const std::uint64_t* rows, std::size_t count,
                          std::vector<std::uint8_t>& batch, std::size_t* used) const override;
  };
  Recorder recorder;
};

// The value of a planned blob field whose record value (its blob id) is at `field`, in a row of
// `rowStatus`: false when the general path's rules must decide it. Else *bytes and *length are
// the blob's, and *bytes is null for a blob written as null (an emptied one).
[[gnu::always_inline]] inline bool plannedBlobValue(const PacketRowSource& source,
                                                    const std::uint8_t* field,
                                                    std::uint8_t rowStatus,
                                                    const std::uint8_t** bytes,
                                                    std::int32_t* length) {
  std::uint32_t blobLength = 0;
  const std::uint8_t* blobBytes = nullptr;
  if (!source.plannedBlob(loadU32(field), rowStatus, &blobLength, &blobBytes) ||
      blobLength > static_cast<std::uint32_t>(INT32_MAX))
    return false;
  *bytes = savedBlobIsNull(blobLength, blobBytes) ? nullptr : blobBytes;
  *length = static_cast<std::int32_t>(blobLength);
  return true;
}

// Makes `plan` for binary rows of `slots`: every field its slot's value in order. With fewer
// fields than slots the plan writes the row's leading values and the general path the rest (a
// nested table's rows among them). False when the level does not qualify (its rows are written
// value by value).
bool planBinaryRows(const LevelSlots& slots, const RowFieldPlan* fields, std::size_t count,
                    RowPlan* plan);
// Makes `plan` for row buffer rows of `slots`, whose values carry `slotBytes` bytes each (or
// RowTape::kLengthBytes). False when the level does not qualify.
bool planBufferRows(const LevelSlots& slots, const std::int64_t* slotBytes,
                    const RowFieldPlan* fields, std::size_t count, RowPlan* plan);

// Makes `plan` for XML rows of `slots` formatted from the record store: the level's leading
// fields, as planBinaryRows. Ops: Copy (the record value, no length), String, Counted, Bcd
// (`bytes` record bytes, then zeros up to kSavedBcdBytes) and Blob.
bool planXmlRows(const LevelSlots& slots, const RowFieldPlan* fields, std::size_t count,
                 RowPlan* plan);

// Writes the values of `record`'s binary row through `out` (its header written): the plan's
// step count when every value was written, else the index of the step from which the general
// path writes the rest (*needed: the bytes that value needs when the buffer has no room for it;
// else 0).
std::size_t encodeBinaryRow(const RowPlan& plan, BinaryRowOut& out, std::uint32_t record,
                            std::uint8_t rowStatus, std::size_t* needed);
// encodeBinaryRow for `count` rows (record | status << 32) of a plan of all the level's slots,
// each with its header, one after another from out.at on: the rows written whole. It stops
// before a row whose header the buffer has no room for (*begun false), or at a row it could not
// finish (*begun true; out.row its first byte, *done and *needed as encodeBinaryRow's).
std::size_t encodeBinaryRows(const RowPlan& plan, BinaryRowOut& out, const std::uint64_t* rows,
                             std::size_t count, bool* begun, std::size_t* done,
                             std::size_t* needed);
// Records `record`'s row, its status and its values, on `buffer` (room for the status made):
// as encodeBinaryRow; buffer.slot is left the next value's.
std::size_t encodeBufferRow(const RowPlan& plan, WriterState::RowBuffer& buffer,
                            std::uint32_t record, std::uint8_t rowStatus, std::size_t* needed);
// True when encodeBufferRow records `record`'s whole row given room enough: each of its blobs
// is one the plan takes.
bool bufferTakesRow(const RowPlan& plan, std::uint32_t record, std::uint8_t rowStatus);

}  // namespace ostrel
