// Value slots derived from a level's columns: array element groups repeat, records expand in
// place, and each slot gets its blank-bit byte and masks.
#include "packet/binary/value_slots.hpp"

#include <gtest/gtest.h>

#include "packet_test_util.hpp"

namespace ostrel::test {
namespace {

std::string slotNames(const std::vector<PacketColumnDesc>& cols, const LevelSlots& slots) {
  std::string out;
  for (const ValueSlot& s : slots.slots)
    out += std::string(out.empty() ? "" : " ") + cols[s.column].name;
  return out;
}

TEST(ValueSlots, ArraysRepeatTheirElementGroup) {
  struct Case {
    std::vector<PacketColumnDesc> columns;
    const char* slots;
  } cases[] = {
      // An array of 3 records of two children: 10 slots.
      {{column("A", 0x030D0003), column("R", 0x010C0002), column("c1", 0x00010004),
        column("c2", 0x00010004)},
       "A R c1 c2 R c1 c2 R c1 c2"},
      // A record whose second child is a record of two: five slots in column order.
      {{column("R", 0x010C0002), column("x", 0x00010004), column("S", 0x010C0002),
        column("y", 0x00010004), column("z", 0x00010004), column("t", 0x00010004)},
       "R x S y z t"},
      // An array of 2 arrays of 2 integers, then an ordinary column.
      {{column("A", 0x030D0002), column("B", 0x030D0002), column("e", 0x00010002),
        column("z", 0x00010004)},
       "A B e e B e e z"},
      // An array of 4 integers is two descriptors and five slots.
      {{column("A", 0x030D0004), column("e", 0x00010004)}, "A e e e e"},
  };
  for (const Case& c : cases) {
    LevelSlots slots;
    const std::vector<std::uint32_t> nested(c.columns.size(), 0);
    ASSERT_EQ(prepareLevelSlots(c.columns, nested, kMaxSlotsPerLevel, createBinarySlotCodec,
                                nullptr, &slots),
              0u);
    EXPECT_EQ(slotNames(c.columns, slots), c.slots);
  }
}

TEST(ValueSlots, BlankBitPositions) {
  std::vector<PacketColumnDesc> cols;
  for (int i = 0; i < 6; ++i) cols.push_back(column("c", 0x00010004));
  LevelSlots slots;
  ASSERT_EQ(prepareLevelSlots(cols, std::vector<std::uint32_t>(6, 0), kMaxSlotsPerLevel,
                              createBinarySlotCodec, nullptr, &slots),
            0u);
  EXPECT_EQ(slots.headerBytes(), 3u);
  const ValueSlot& sixth = slots.slots[5];
  EXPECT_EQ(sixth.blankByte, 2u);
  EXPECT_EQ(sixth.nullMask, 0x04);
  EXPECT_EQ(sixth.unchangedMask, 0x08);
  EXPECT_EQ(slots.slots[0].blankByte, 1u);
  EXPECT_EQ(slots.slots[3].nullMask, 0x40);
}

TEST(ValueSlots, Refusals) {
  LevelSlots slots;
  // A column without a codec.
  EXPECT_EQ(prepareLevelSlots({column("w", 0x00010003)}, {0}, kMaxSlotsPerLevel,
                              createBinarySlotCodec, nullptr, &slots),
            status::kInvalidFieldType);
  // More slots than allowed.
  EXPECT_EQ(prepareLevelSlots({column("A", 0x030D0064), column("e", 0x00010004)}, {0, 0}, 50,
                              createBinarySlotCodec, nullptr, &slots),
            status::kMismatch);
  // A nested table column whose level is unknown.
  EXPECT_EQ(prepareLevelSlots({column("N", 0x050E0000)}, {0}, kMaxSlotsPerLevel,
                              createBinarySlotCodec, nullptr, &slots),
            status::kMismatch);
  EXPECT_FALSE(slots.prepared);
}

}  // namespace
}  // namespace ostrel::test
