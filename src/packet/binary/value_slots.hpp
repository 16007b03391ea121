// Value slots: the fixed sequence of values that every row of a column level carries, derived
// from the level's columns, each with its codec and its two blank bits in the row header.
//
//   row       := status:u8 blank:u8{(S+3)/4} value{for each slot whose blank bits are clear}
//   blank bits of slot j (1-based): byte 1 + (j-1)/4 of the row, null bit 2*((j-1)%4),
//   unchanged bit 2*((j-1)%4)+1
//
// Every column gives one slot in column order; an array column gives its own slot followed by
// `width` copies of its element group (the element column with all its descendants). The
// columns of a nested level are not slots of the enclosing level; the nested table column's slot
// carries the nested row count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/records.hpp"
#include "core/status_codes.hpp"
#include "packet/binary/value_codecs.hpp"

namespace ostrel {

struct ValueSlot {
  FLDConv* codec = nullptr;       // owned by the level's codec list (one codec per column)
  std::uint32_t column = 0;       // index into the level's columns
  std::uint32_t nestedLevel = 0;  // nested table slots: the level of the nested rows; else 0
  std::uint32_t blankByte = 0;    // offset of the slot's blank bits from the row's first byte
  std::uint8_t nullMask = 0;
  std::uint8_t unchangedMask = 0;
  bool nested = false;  // a nested table slot (its value is an i32 row count)
  // The codec's binary form, plainRead() and plainWrite(), kept beside the slot for the
  // per-value loops.
  bool plainRead = false;
  bool plainWrite = false;
  BinaryForm form;
};

// The slot table of one level, built once per packet before the first row.
struct LevelSlots {
  bool prepared = false;
  bool hasNested = false;  // some slot is a nested table's: rows of this level enclose others
  std::vector<std::unique_ptr<FLDConv>> codecs;  // per column of the level; null for none
  std::vector<ValueSlot> slots;                  // slots 1..S at indexes 0..S-1
  std::uint32_t count() const { return static_cast<std::uint32_t>(slots.size()); }
  // Bytes of the row header: the status byte and the blank bits.
  std::size_t headerBytes() const { return 1 + (slots.size() + 3) / 4; }
};

// Creates the codec for one column of a level. The binary form uses createBinarySlotCodec; the
// XML paths pass their own (with their context in `context`).
using SlotCodecFactory = StatusCode (*)(void* context, const PacketColumnDesc& column,
                                        std::unique_ptr<FLDConv>* out);

StatusCode createBinarySlotCodec(void* context, const PacketColumnDesc& column,
                                 std::unique_ptr<FLDConv>* out);

// Largest slot count accepted for one level. A row holds (S+3)/4 header bytes, so larger slot
// tables could never be filled from a packet of sane size.
inline constexpr std::size_t kMaxSlotsPerLevel = std::size_t{1} << 22;

// Builds `slots` from the level's `columns` (children of records and arrays inline, as in the
// packet). Nested table slots get their nested level from `nestedLevelOf(column index)`, which
// the caller supplies through `nestedLevels` (index parallel to `columns`, 0 for none).
// Fails with 0x4005 when a record or array claims children the level does not hold or the slot
// count exceeds `maxSlots`, and with the factory's status (0x2710) when a column has no codec.
// On failure `slots` is left unprepared.
StatusCode prepareLevelSlots(const std::vector<PacketColumnDesc>& columns,
                             const std::vector<std::uint32_t>& nestedLevels, std::size_t maxSlots,
                             SlotCodecFactory factory, void* context, LevelSlots* slots);

}  // namespace ostrel
