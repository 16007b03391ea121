// The row decoder: reads values of the binary row form. Every path of the reader (the general
// path value by value, its inline common case, and rows read whole through a plan) takes a
// slot's blank bits through slotValueKind and a value's extent through measureBinaryValue
// (value_codecs.hpp), so the row layout is described once:
//
//   row := status:u8 blank{(S+3)/4} value{for each slot whose blank bits are clear}
//
// A plan (RowReadPlan) is made once per level and load from the load's LoadFieldPlan
// (core/packet_fast_path.hpp) and the reader's slots. Every value is measured against the end
// of the packet before it is used; a row that runs past it is handed back to the general path,
// which reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/packet_fast_path.hpp"
#include "core/records.hpp"
#include "packet/binary/value_slots.hpp"

namespace ostrel {

// The kind of `slot`'s value in the row whose first byte is `row`: Null when its null bit is
// set (whatever its unchanged bit), Unchanged, else Present.
[[gnu::always_inline]] inline ValueKind slotValueKind(const std::uint8_t* row,
                                                      const ValueSlot& slot) {
  const std::uint8_t bits = row[slot.blankByte];
  if (bits & slot.nullMask) return ValueKind::Null;
  if (bits & slot.unchangedMask) return ValueKind::Unchanged;
  return ValueKind::Present;
}

// Where a binary row being read whole comes from: the packet, with the reader's checks of its
// state made once per row instead of once per value.
struct BinaryRowIn {
  const std::uint8_t* data = nullptr;  // the packet
  std::size_t end = 0;                 // its length
  std::size_t at = 0;                  // offset of the next value
  const std::uint8_t* row = nullptr;   // the row's first byte: its status, then the blank bits
  bool unchangedBlob = false;          // an unchanged blob was handed to the target

  // The next value, of `form` of layout L: its bytes (behind a varying value's prefix), with
  // its length in *n (negative only for a 4-byte prefix, with no bytes), or null (nothing
  // taken) when the packet ends first.
  // `Bytes`: the packet and value bytes of a fixed form, when the plan knows them.
  template <BinaryLayout L, std::size_t Bytes = 0>
  [[gnu::always_inline]] const std::uint8_t* take(const BinaryForm& form, std::int32_t* n) {
    const std::uint8_t* p = data + at;
    ValueExtent extent;
    if (!measureBinaryValueAs<L, Bytes>(form, p, data + end, &extent)) return nullptr;
    at += extent.packetBytes;
    *n = extent.length;
    return L == BinaryLayout::Varying ? p + form.packetBytes : p;
  }
};

struct RowReadPlan {
  struct Step {
    enum class Op : std::uint8_t {
      Fixed,    // valueBytes copied, the rest of the field zeros
      Copy2,    // Fixed of 2 packet, value and field bytes
      Copy4,    // Fixed of 4 packet, value and field bytes
      Copy8,    // Fixed of 8 packet, value and field bytes
      String,   // at most `width` characters, then a terminator when the field has room
      Counted,  // a 2-byte length, then at most `width` bytes
      Bcd,      // copied when of the field's precision and scale, else PacketRowTarget's
      Blob,     // into the blob store; the field holds its id
    };
    Op op = Op::Fixed;
    const ValueSlot* slot = nullptr;
    std::uint32_t blankByte = 0;  // the slot's blank bits: their byte in the row, both bits
    std::uint8_t blankMask = 0;
    std::uint32_t stride = 0;  // bytes of the record field
    std::uint32_t width = 0;   // String: characters kept; Counted: bytes kept
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;
    std::uint8_t prefix = 0;  // a varying value's length prefix: 1, 2 or 4 bytes
    std::size_t after = 0;    // RowReadPlan::bound of the steps after this one
  };
  const LevelSlots* slots = nullptr;  // the reader's slots the plan was made for
  std::vector<Step> steps;
  // The most packet bytes a row's planned values take, values of 4-byte prefixes counted by
  // their prefix alone: a row with that many bytes left in the packet and no blank bits set
  // is read without a check per value, but for those values and the steps after them.
  std::size_t bound = 0;
  std::size_t blankBytes = 0;   // the row's bytes of blank bits
  std::uint64_t blankWord = 0;  // the bits of the first 8 bytes from there that are blank bits
};

// Makes `plan` for binary rows of `slots`: each of the `count` fields its slot's plain value in
// order. With fewer fields than slots the plan reads the row's leading values and the general
// path the rest (a nested table's rows among them). False when the fields do not qualify (the
// rows are read value by value).
bool planReadRows(const LevelSlots& slots, const LoadFieldPlan* fields, std::size_t count,
                  RowReadPlan* plan);

// Reads the values of a row begun through `in` into `record` (null states `nulls`, columns
// `columns`): the plan's step count when every value was read, else the index of the step from
// which the general path reads the rest.
StatusCode decodeBinaryRow(const RowReadPlan& plan, BinaryRowIn& in, std::uint32_t record,
                           std::uint8_t* nulls, std::uint8_t* const* columns,
                           PacketRowTarget& target, std::size_t* done);

// decodeBinaryRow for up to `most` rows of a plan of all the level's slots, one after another
// from `in.at` on, into `record` and the records after it (row k's status into statuses[k], its
// null states into nulls + k * nullStride): the rows read whole. It stops after `most`, after a
// row that held an unchanged blob (counted), before a row whose header the packet does not hold
// (*begun false), or at a row it could not finish (*begun true; in.row its first byte, *done
// and the result as decodeBinaryRow's).
StatusCode decodeBinaryRows(const RowReadPlan& plan, BinaryRowIn& in, std::uint32_t record,
                            std::uint32_t most, std::uint8_t* statuses, std::uint8_t* nulls,
                            std::size_t nullStride, std::uint8_t* const* columns,
                            PacketRowTarget& target, std::uint32_t* rows, bool* begun,
                            std::size_t* done);

}  // namespace ostrel
