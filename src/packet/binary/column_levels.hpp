// Column levels: the top level of a packet and one level per nested table column, with the
// per-level state that the packet reader and writer (and their XML paths) keep.
//
// A level's expected column count starts at the header's ColumnCount for the top level and at
// the nested table column's width for a nested level (the width is also taken off the enclosing
// level's count). At most kMaxColumnLevels levels exist in one packet, counted over the whole
// packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/status_codes.hpp"
#include "packet/binary/value_slots.hpp"

namespace ostrel {

inline constexpr std::size_t kMaxColumnLevels = 63;
inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

struct ColumnLevel {
  std::uint32_t expectedColumns = 0;  // columns this level holds (record/array children included)
  std::uint32_t columnsDone = 0;      // columns read or written so far
  std::uint32_t parent = 0;           // index of the enclosing level (0 for the top level)
  std::uint32_t parentColumn = 0;     // 1-based position of the nested column in the parent
  // Nested rows still to read; the writer counts an open-ended (-1) row set down from -1.
  std::int64_t nestedRowsLeft = 0;
  std::uint32_t slotIndex = 0;            // next slot of the current row; 0 = the row header
  std::size_t rowStart = 0;               // packet offset of the current row's first byte
  std::vector<PacketColumnDesc> columns;  // the level's columns, in order
  // Per column (parallel to `columns`): the level holding a nested table column's rows, else 0.
  std::vector<std::uint32_t> nestedLevels;
  LevelSlots slots;

  // Writer only.
  std::size_t deferredCountAt = kNoPosition;  // offset of a nested row count given as -1
  std::uint32_t datasetAttributes = 0;        // dataset attributes written for this level
  std::string rowElementName;                 // "ROW", or "ROW" + the nested column's name

  bool complete() const { return columnsDone >= expectedColumns; }
  std::uint32_t slotCount() const { return slots.count(); }
};

// Appends a new level below `parent` for the nested table column just added to the parent
// (whose position is the parent's columnsDone) with `expected` columns; records it in the
// parent's nestedLevels. 0x2A04 when kMaxColumnLevels levels exist already. The caller takes
// `expected` off the parent's count first.
StatusCode beginNestedLevel(std::vector<ColumnLevel>& levels, std::uint32_t parent,
                            std::uint32_t expected, std::uint32_t* newLevel);

// Prepares the slots of every level with `factory`; stops at the first failure.
StatusCode prepareAllLevelSlots(std::vector<ColumnLevel>& levels, std::size_t maxSlots,
                                SlotCodecFactory factory, void* context);

}  // namespace ostrel
