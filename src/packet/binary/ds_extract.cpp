// DSEXTRACT: reads the binary packet form; hands XML text to the installed XML reading path.
//
//   packet    := header(24) [level(top)] row{RowCount}        (columns from ColumnsOffset)
//   level     := column{expected} count:u16 attribute{count}
//   column    := L:u8 name{L} word:u32 attr:u16 count:u16 attribute{count} [level(nested)]
//   attribute := L:u8 name{L} word:u32 value
//   row       := status:u8 blank{(S+3)/4} value{...} (nested rows right after their count)
//
// Every read is checked against the end of the packet first; a packet that ends early or whose
// counts cannot hold fails with 0x4005 ("Mismatch in datapacket.").
#include "packet/binary/ds_extract.hpp"

#include <algorithm>
#include <cstring>

#include "core/byte_order.hpp"
#include "packet/binary/message_text.hpp"
#include "packet/binary/operation_guard.hpp"
#include "packet/binary/packet_word.hpp"

namespace ostrel {

namespace {

constexpr std::size_t kNameBuffer = 256;  // ReadAttribute's name buffer
constexpr std::size_t kColumnNameMax = 31;

// Slot tables larger than the packet could ever fill with rows are refused.
std::size_t maxSlotsFor(std::size_t packetLength) {
  // A row spends one byte of blank bits on up to four slots, so a packet of L bytes cannot hold a
  // row of more than 4 * L slots; the 64 leaves room for tiny packets. A packet of 100 bytes gives
  // 464, unless kMaxSlotsPerLevel is lower.
  const std::size_t byLength = 4 * packetLength + 64;
  return byLength < kMaxSlotsPerLevel ? byLength : kMaxSlotsPerLevel;
}

}  // namespace

StatusCode DSEXTRACT::OpenPacket(const PacketBytes& packet) {
  return guardAllocation([&]() -> StatusCode {
    // A negative length has to be refused before the casts to size_t below, which would turn it
    // into a huge one.
    if (!packet || packet.length() < 0) return status::kNotApplicable;
    // Whatever is not recognised as binary goes to the XML path, which has to judge the text
    // itself.
    if (!isBinaryPacket(packet.data(), static_cast<std::size_t>(packet.length())))
      return openXml(packet);
    return openBinary(packet);
  });
}

// Forgets everything but the engine text options.
static void resetReader(ReaderState& s) {
  const bool utf8 = s.utf8Strings;
  const std::uint32_t codePage = s.codePage;
  s = ReaderState{};
  s.utf8Strings = utf8;
  s.codePage = codePage;
}

// The old packet's state is cleared before the new header is checked, so a failed open does not
// leave the previous dataset readable. The opened flag is set last, once the top level exists and
// the packet is held.
StatusCode DSEXTRACT::openBinary(const PacketBytes& packet) {
  xml_.reset();
  resetReader(state_);
  const PacketHeader h = decodePacketHeader(packet.data());
  const std::size_t length = static_cast<std::size_t>(packet.length());
  // Mixed packets (XML values in a binary frame) are never written by this system.
  if (h.flags & kMixedText) return status::kMismatch;
  // An offset equal to the length passes here; the first read then finds no bytes left and returns
  // kMismatch.
  if (h.columnsOffset < kPacketHeaderSize || h.columnsOffset > length) return status::kMismatch;
  state_.header = h;
  state_.hasMetadata = (h.flags & kHasMetadata) != 0;
  state_.hasRowDataOffset = (h.flags & kHasRowDataOffset) != 0;
  state_.rowCount = h.rowCount;
  // Rows count from 1, so nextRow > rowCount means that none is left; with rowCount 0 this holds
  // from the start.
  state_.nextRow = 1;
  state_.listOfColumn = true;  // so that a level without columns moves on to its dataset list
  ColumnLevel top;
  // The header's count takes in the columns of nested tables at any depth. readColumnBinary
  // subtracts a nested table's width when it meets one, leaving the count of this level's own
  // columns.
  top.expectedColumns = h.columnCount;
  top.rowElementName = "ROW";
  state_.levels.push_back(std::move(top));
  state_.holdPacket(packet, h.columnsOffset);
  state_.opened = true;
  return status::kOk;
}

StatusCode DSEXTRACT::openXml(const PacketBytes& packet) {
  xml_.reset();
  resetReader(state_);
  // Without an installed factory an XML packet is reported like a malformed one.
  if (!xmlFactory_ || !xmlFactory_->createReadPath) return status::kMismatch;
  OSTREL_RETURN_IF_ERROR(xmlFactory_->createReadPath(state_, &xml_));
  state_.holdPacket(packet, 0);
  return xml_->open(state_, packet);
}

StatusCode DSEXTRACT::OpenNextPacket(const PacketBytes& packet) {
  return guardAllocation([&]() -> StatusCode {
    if (!packet || packet.length() < 0) return status::kInvalidParameter;
    const std::size_t length = static_cast<std::size_t>(packet.length());
    // Once xml_ exists, later packets go to it whatever their form, until the next OpenPacket
    // resets it. A reader opened on a binary packet gets its XML path here, built over the state
    // and columns it already has.
    if (xml_ || !isBinaryPacket(packet.data(), length)) {
      if (!xml_) {
        if (!xmlFactory_ || !xmlFactory_->createReadPath) return status::kMismatch;
        OSTREL_RETURN_IF_ERROR(xmlFactory_->createReadPath(state_, &xml_));
      }
      return xml_->openNext(state_, packet);
    }
    if (!state_.opened || state_.levels.empty()) return status::kNotApplicable;
    const PacketHeader h = decodePacketHeader(packet.data());
    if (h.flags & kMixedText) return status::kMismatch;
    const bool hasOffset = (h.flags & kHasRowDataOffset) != 0;
    // rowPhase is left as it is, so once the first packet's columns have been read, reading goes
    // straight on with rows at this offset. A packet without the flag has them start at
    // columnsOffset.
    const std::size_t start = hasOffset ? h.rowDataOffset : h.columnsOffset;
    if (start < kPacketHeaderSize || start > length) return status::kMismatch;
    state_.header = h;
    state_.hasMetadata = (h.flags & kHasMetadata) != 0;
    state_.hasRowDataOffset = hasOffset;
    state_.rowCount = h.rowCount;
    state_.nextRow = 1;
    state_.currentLevel = 0;
    // The previous packet may have been left in the middle of a row or of a nested row set. The
    // columns and slot tables stay, since the new rows have the same layout.
    for (ColumnLevel& level : state_.levels) {
      level.slotIndex = 0;
      level.nestedRowsLeft = 0;
    }
    state_.holdPacket(packet, start);
    // With no row to finish, closeFinishedRows would not get to release the packet, so it is let
    // go here.
    if (hasOffset && h.rowCount == 0) state_.dropPacket();
    return status::kOk;
  });
}

StatusCode DSEXTRACT::ReadColumn(PacketColumnDesc* out) {
  return guardAllocation([&]() -> StatusCode {
    if (xml_) return xml_->readColumn(state_, out);
    return readColumnBinary(out);
  });
}

// Columns and attribute lists alternate: after each column its attributes are read until kEof,
// then the next column. kEof here means the current level has all its columns, and ReadAttribute
// then delivers that level's own list. A nested table makes its level current at once, so the
// following columns belong to it until its list ends and endOfList climbs back.
StatusCode DSEXTRACT::readColumnBinary(PacketColumnDesc* out) {
  ReaderState& s = state_;
  if (!s.opened || s.rowPhase || !s.data) return status::kEof;
  if (!out) return status::kInvalidParameter;
  ColumnLevel& level = s.levels[s.currentLevel];
  if (level.complete()) {
    // A level without columns has had no column list to end: its dataset list opens here.
    if (s.listOfColumn && s.nextEntry > s.listEntries) OSTREL_RETURN_IF_ERROR(enterLevelList());
    return status::kEof;
  }
  // The position still stands inside the previous column's attributes, so reading a column now
  // would take attribute bytes for a name.
  if (s.nextEntry <= s.listEntries) return status::kNotApplicable;

  const std::size_t avail = s.length - s.position;
  const std::uint8_t* p = s.data + s.position;
  if (avail < 1) return status::kMismatch;
  const std::size_t nameLength = p[0];
  if (nameLength == 0) return status::kFieldNameNull;
  // The 8 bytes are the type word (4), the attribute word (2) and the attribute count (2). With a
  // name of 4 bytes they start at offsets 5, 9 and 11, and the entry ends at 13.
  if (avail < 1 + nameLength + 8) return status::kMismatch;
  // Names end at a zero byte: one that starts with it is empty too.
  if (p[1] == 0) return status::kFieldNameNull;
  const std::uint32_t word = loadU32(p + 1 + nameLength);
  PacketColumnDesc column{};
  // A longer name is cut to 31 bytes, but the position still moves by its full length: a name of
  // 40 bytes keeps 31 and the entry takes 49.
  const std::size_t kept = nameLength < kColumnNameMax ? nameLength : kColumnNameMax;
  std::memcpy(column.name, p + 1, kept);
  column.name[kept] = 0;
  column.typeWord = word;
  column.attributeWord = loadU16(p + 5 + nameLength);
  const std::uint16_t entries = loadU16(p + 7 + nameLength);

  namespace pw = packet_word;
  const bool nested = pw::typeOf(word) == pw::kNestedTable;
  const std::uint32_t width = pw::widthOf(word);
  // The nested subtree must fit in what the level still expects besides this column.
  if (nested && width > level.expectedColumns - level.columnsDone - 1) return status::kMismatch;

  level.columns.push_back(column);
  // One entry per column keeps nestedLevels in step with columns. Level 0 is the top one, so 0
  // cannot be mistaken for a nested level.
  level.nestedLevels.push_back(0);
  ++level.columnsDone;
  s.position += 1 + nameLength + 8;
  s.listEntries = entries;
  s.nextEntry = 1;
  s.listOfColumn = true;
  *out = column;
  if (nested) {
    // With 5 columns expected and 1 done, a nested table of width 2 passes the check above (2 <= 5
    // - 1 - 1) and leaves 3 expected: itself, the one before it and one more. The check also keeps
    // this subtraction from wrapping.
    level.expectedColumns -= width;
    std::uint32_t index = 0;
    // This adds to s.levels, which may move its elements, so the reference level must not be used
    // after the call.
    OSTREL_RETURN_IF_ERROR(beginNestedLevel(s.levels, s.currentLevel, width, &index));
    s.currentLevel = index;
  }
  return status::kOk;
}

StatusCode DSEXTRACT::AttributeSize(std::uint32_t* size) {
  return guardAllocation([&]() -> StatusCode {
    if (xml_) return xml_->readAttribute(state_, nullptr, nullptr, size, nullptr, true);
    if (!size) return status::kInvalidParameter;
    *size = 0xFFFFFFFFu;
    // The largest possible size lets the capacity test pass, and without name and value the entry
    // is not consumed, so ReadAttribute can still fetch it.
    return readAttributeBinary(nullptr, nullptr, size, nullptr);
  });
}

StatusCode DSEXTRACT::ReadAttribute(char* name, std::uint32_t* typeWord, std::uint32_t* size,
                                    void* value) {
  return guardAllocation([&]() -> StatusCode {
    if (xml_) return xml_->readAttribute(state_, name, typeWord, size, value, false);
    return readAttributeBinary(name, typeWord, size, value);
  });
}

// An entry is consumed only when both name and value are given; other calls just look at it and
// can be repeated. The name buffer needs room for 255 bytes and a zero, as no size is passed for
// it.
StatusCode DSEXTRACT::readAttributeBinary(char* name, std::uint32_t* typeWord, std::uint32_t* size,
                                          void* value) {
  ReaderState& s = state_;
  if (!s.opened || s.rowPhase || !s.data) return status::kEof;
  // Reporting the end also moves the reader to its next stage, from AttributeSize too. A caller
  // that ignores this kEof and asks again may already get the first entry of the level's own list.
  if (s.nextEntry > s.listEntries) {
    OSTREL_RETURN_IF_ERROR(endOfList());
    return status::kEof;
  }
  const std::size_t avail = s.length - s.position;
  const std::uint8_t* p = s.data + s.position;
  if (avail < 1) return status::kMismatch;
  const std::size_t nameLength = p[0];
  if (avail < 1 + nameLength + 4) return status::kMismatch;
  const std::uint32_t word = loadU32(p + 1 + nameLength);
  std::unique_ptr<FLDConv> codec;
  OSTREL_RETURN_IF_ERROR(CreateValueCodec(word, &codec));
  const std::uint8_t* v = p + 1 + nameLength + 4;
  ValueExtent extent;
  // An attribute value is always present; a negative length is a malformed entry.
  if (!measureBinaryValue(codec->binaryForm(), v, s.data + s.length, &extent) || extent.length < 0)
    return status::kMismatch;
  const std::uint32_t n = static_cast<std::uint32_t>(extent.length);
  // On input *size is the room in value, on output the length needed. When it is too small nothing
  // is consumed, so the call can be repeated with a larger buffer.
  if (size) {
    if (*size < n) {
      *size = n;
      return status::kInvalidParameter;
    }
    *size = n;
  }
  if (name) {
    static_assert(kNameBuffer > 255);
    std::memcpy(name, p + 1, nameLength);
    name[nameLength] = 0;
  }
  if (typeWord) *typeWord = word;
  if (value) codec->readValue(value, v, nullptr, nullptr);
  if (name && value) {
    ++s.nextEntry;
    s.position = static_cast<std::size_t>(v - s.data) + extent.packetBytes;
  }
  return status::kOk;
}

StatusCode DSEXTRACT::enterLevelList() {
  ReaderState& s = state_;
  if (!s.levels[s.currentLevel].complete()) {
    // More columns of this level follow; no list is open until the next column step.
    s.listEntries = 0;
    s.nextEntry = 1;
    s.listOfColumn = true;
    return status::kOk;
  }
  // The list of a level starts with its u16 count, which must lie wholly inside the packet.
  if (s.length - s.position < 2) return status::kMismatch;
  s.listEntries = loadU16(s.data + s.position);
  s.nextEntry = 1;
  s.listOfColumn = false;
  s.position += 2;
  return status::kOk;
}

// After a column's list, either more columns follow or the level's own list opens. After a level's
// own list, the top level goes on to the rows, while a nested one returns to its parent, where the
// same choice is made again: the nested table may have been the parent's last column.
StatusCode DSEXTRACT::endOfList() {
  ReaderState& s = state_;
  if (s.listOfColumn) return enterLevelList();
  if (!s.levels[s.currentLevel].complete()) return status::kOk;
  if (s.currentLevel == 0) {
    enterRowPhase();
    return status::kOk;
  }
  s.currentLevel = s.levels[s.currentLevel].parent;
  return enterLevelList();
}

void DSEXTRACT::enterRowPhase() {
  ReaderState& s = state_;
  s.rowPhase = true;
  s.currentLevel = 0;
  // The limit depends on the packet's length, so it is taken before the packet may be dropped.
  const std::size_t maxSlots = maxSlotsFor(s.length);
  if (s.nextRow > s.rowCount) s.dropPacket();
  // The slot tables are built even when this packet has no rows, because OpenNextPacket may bring
  // some. A failure is kept rather than returned: the column phase ends normally and reading a row
  // value reports it.
  s.slotFailure = prepareAllLevelSlots(s.levels, maxSlots, createBinarySlotCodec, nullptr);
}

StatusCode DSEXTRACT::ValueSize(std::uint32_t* size) {
  return guardAllocation([&]() -> StatusCode {
    if (xml_) return xml_->valueSize(state_, size);
    if (!size) return status::kInvalidParameter;
    *size = 0xFFFFFFFFu;
    const StatusCode st = readRowValueBinary(size, nullptr, nullptr);
    // A null value has a size of 0 and is no error when only the size is asked for.
    return st == status::kFieldBlank ? status::kOk : st;
  });
}

bool DSEXTRACT::ReadXmlRow(std::uint8_t* rowState, RowValueTarget* targets, std::uint32_t count,
                           std::uint32_t* taken, StatusCode* result) {
  if (!xml_) return false;
  bool read = false;
  *result = guardAllocation([&]() -> StatusCode {
    // The flag is captured because the lambda can only return a status. If an allocation fails
    // inside readRow, read stays false while *result holds the failure, which tells this case from
    // a row that ReadRowValue must read.
    read = xml_->readRow(state_, rowState, targets, count, taken, result);
    return read ? *result : status::kOk;
  });
  if (!read && isFailure(*result)) {
    // Failed part way: the failure stands for the row, with no value taken.
    *taken = 0;
    return true;
  }
  return read;
}

StatusCode DSEXTRACT::ReadRowValue(std::uint32_t* size, void* value, ValueKind* kind) {
  return guardAllocation([&]() -> StatusCode {
    if (xml_) return xml_->readRowValue(state_, size, value, kind);
    return readRowValueBinary(size, value, kind);
  });
}

// slotIndex 0 stands for the row header and k for slots[k - 1]. The value is first measured and
// copied, with the reader's state untouched, and only then is the position moved. A failure or a
// call for the size alone can therefore be followed by another try at the same value.
StatusCode DSEXTRACT::readRowValueBinary(std::uint32_t* size, void* value, ValueKind* kind) {
  ReaderState& s = state_;
  if (!s.rowPhase) return status::kNotApplicable;
  if (isFailure(s.slotFailure)) return s.slotFailure;
  if (!s.data) return status::kEof;
  if (value && (!size || *size < 1)) return status::kInvalidParameter;

  ColumnLevel* level = &s.levels[s.currentLevel];
  const std::uint8_t* p = s.data + s.position;
  const std::size_t avail = s.length - s.position;
  std::int32_t n = 0;
  std::size_t consumed = 0;
  ValueKind k = ValueKind::Present;
  StatusCode result = status::kOk;
  const ValueSlot* slot = nullptr;
  std::int32_t nestedCount = 0;

  if (level->slotIndex == 0) {
    // The header is the status byte plus the blank bits: 5 slots need (5 + 3) / 4 = 2 bytes, so 3
    // are consumed, though the caller gets just the status byte and a size of 1.
    consumed = level->slots.headerBytes();
    if (avail < consumed) return status::kMismatch;
    n = 1;
    if (value) *static_cast<std::uint8_t*>(value) = p[0];
  } else {
    slot = &level->slots.slots[level->slotIndex - 1];
    // The blank bits lie in the header of this level's current row. Each level keeps its own
    // rowStart, so the outer row's bits are still found after nested rows have been read.
    k = slotValueKind(s.data + level->rowStart, *slot);
    if (k == ValueKind::Null) {
      result = status::kFieldBlank;
    } else if (k == ValueKind::Present) {
      ValueExtent extent;
      if (!measureBinaryValue(slot->form, p, s.data + s.length, &extent)) return status::kMismatch;
      n = extent.length;
      if (n >= 0 && size && *size < static_cast<std::uint32_t>(n)) return status::kInvalidParameter;
      consumed = extent.packetBytes;
      if (value) slot->codec->readValue(value, p, nullptr, nullptr);
      // The value of a nested slot is the number of rows that follow it; a negative count is
      // treated as no rows.
      if (slot->nested) {
        nestedCount = loadI32(p);
        if (nestedCount < 0) nestedCount = 0;
      }
    }
  }
  if (size) *size = static_cast<std::uint32_t>(n);
  if (!value && !kind) return result;
  if (kind) *kind = k;

  if (level->slotIndex == 0) level->rowStart = s.position;
  s.position += consumed;
  ++level->slotIndex;
  // The parent's slotIndex has already moved past this slot, so it resumes at the next one. If
  // this was its last slot, the parent row is closed by closeFinishedRows when the last nested row
  // ends and it climbs back.
  if (slot && slot->nested && nestedCount > 0) {
    s.currentLevel = slot->nestedLevel;
    ColumnLevel& nested = s.levels[s.currentLevel];
    nested.nestedRowsLeft = nestedCount;
    nested.slotIndex = 0;
    return result;
  }
  closeFinishedRows(level);
  return result;
}

const RowReadPlan* DSEXTRACT::PlanRows(const LoadFieldPlan* fields, std::size_t count) {
  const ReaderState& s = state_;
  // A null result, also after a failed allocation, tells the caller to read with ReadRowValue.
  if (xml_ || !s.rowPhase || s.slotFailure != status::kOk || s.currentLevel >= s.levels.size())
    return nullptr;
  const RowReadPlan* made = nullptr;
  (void)guardAllocation([&]() -> StatusCode {
    auto plan = std::make_unique<RowReadPlan>();
    if (!planReadRows(s.levels[s.currentLevel].slots, fields, count, plan.get()))
      return status::kOk;
    // The reader owns the plan. The vector holds pointers, so a plan handed out earlier keeps its
    // address when more are added.
    plans_.push_back(std::move(plan));
    made = plans_.back().get();
    return status::kOk;
  });
  return made;
}

StatusCode DSEXTRACT::ReadPlannedRow(const RowReadPlan* plan, std::uint32_t record,
                                     std::uint8_t* rowStatus, std::uint8_t* nulls,
                                     std::uint8_t* const* columns, PacketRowTarget* target,
                                     std::uint32_t* from) {
  bool unchangedBlob = false;
  return readPlannedRow(plan, record, rowStatus, nulls, columns, target, from, &unchangedBlob);
}

StatusCode DSEXTRACT::ReadPlannedRows(const RowReadPlan* plan, std::uint32_t record,
                                      std::uint32_t most, std::uint8_t* statuses,
                                      std::uint8_t* nulls, std::size_t nullStride,
                                      std::uint8_t* const* columns, PacketRowTarget* target,
                                      std::uint32_t* rows, std::uint8_t* rowStatus,
                                      std::uint32_t* from) {
  *rows = 0;
  *from = kRowNotBegun;
  ReaderState& s = state_;
  // Returning kOk with no row begun sends the caller to ReadRowValue, which reports the actual
  // reason.
  if (!plan || xml_ || !s.rowPhase || !s.data || s.slotFailure != status::kOk) return status::kOk;
  ColumnLevel* level = &s.levels[s.currentLevel];
  // The single loop needs the start of a top-level row and a plan covering all its slots. Testing
  // nextRow first keeps the subtraction below from wrapping: with 10 rows and nextRow 8, a request
  // for 5 is cut to 3.
  if (s.currentLevel == 0 && &level->slots == plan->slots && level->slotIndex == 0 &&
      plan->steps.size() == level->slotCount() && s.nextRow <= s.rowCount) {
    // Top-level rows of a plan of all their slots: read in one loop, the rows closed together.
    most = std::min(most, s.rowCount - s.nextRow + 1);
    BinaryRowIn in;
    in.data = s.data;
    in.end = s.length;
    in.at = s.position;
    bool begun = false;
    std::size_t done = 0;
    const StatusCode st = decodeBinaryRows(*plan, in, record, most, statuses, nulls, nullStride,
                                           columns, *target, rows, &begun, &done);
    // The position and the whole rows are taken over even when decoding failed, so the reader
    // stands where the decoder stopped.
    s.position = in.at;
    s.nextRow += *rows;
    if (begun) {
      // A row not read whole: the general path reads the rest, as after ReadPlannedRow.
      level->rowStart = static_cast<std::size_t>(in.row - s.data);
      *rowStatus = in.row[0];
      *from = static_cast<std::uint32_t>(done + 1);
      level->slotIndex = static_cast<std::uint32_t>(done + 1);
    } else {
      if (*rows > 0) level->rowStart = static_cast<std::size_t>(in.row - s.data);
      if (s.nextRow > s.rowCount) s.dropPacket();
    }
    return st;
  }
  // Nested levels and partial plans go row by row. When a nested row set ends, the current level
  // changes, its slots no longer match the plan, and the batch stops with the next row not begun.
  for (std::uint32_t k = 0; k < most; ++k) {
    bool unchangedBlob = false;
    const StatusCode st = readPlannedRow(plan, record + k, rowStatus, nulls + k * nullStride,
                                         columns, target, from, &unchangedBlob);
    // Here *from is 0 only for a row read whole. Otherwise *rows still counts just the whole rows
    // before this one.
    if (isFailure(st) || *from != 0) return st;
    statuses[k] = *rowStatus;
    *rows = k + 1;
    *from = kRowNotBegun;
    // A row with an unchanged blob counts as read but ends the batch, even if more rows were asked
    // for.
    if (unchangedBlob) break;
  }
  return status::kOk;
}

inline StatusCode DSEXTRACT::readPlannedRow(const RowReadPlan* plan, std::uint32_t record,
                                            std::uint8_t* rowStatus, std::uint8_t* nulls,
                                            std::uint8_t* const* columns, PacketRowTarget* target,
                                            std::uint32_t* from, bool* unchangedBlob) {
  *from = kRowNotBegun;
  ReaderState& s = state_;
  if (!plan || xml_ || !s.rowPhase || !s.data || s.slotFailure != status::kOk) return status::kOk;
  ColumnLevel* level = &s.levels[s.currentLevel];
  const std::size_t header = level->slots.headerBytes();
  // A packet too short for the header is also left as not begun; the general path then meets the
  // same shortage and returns kMismatch.
  if (&level->slots != plan->slots || level->slotIndex != 0 || s.length - s.position < header)
    return status::kOk;
  // The row's header, then its values.
  level->rowStart = s.position;
  *rowStatus = s.data[s.position];
  BinaryRowIn in;
  in.data = s.data;
  in.end = s.length;
  in.row = s.data + s.position;
  in.at = s.position + header;
  level->slotIndex = 1;
  std::size_t done = 0;
  const StatusCode st = decodeBinaryRow(*plan, in, record, nulls, columns, *target, &done);
  s.position = in.at;
  *unchangedBlob = in.unchangedBlob;
  if (isFailure(st)) {
    *from = static_cast<std::uint32_t>(done + 1);
    // With 3 slots done this is 4, which makes ReadRowValue continue at slots[3], the value that
    // failed.
    level->slotIndex = static_cast<std::uint32_t>(done + 1);
    return st;
  }
  if (done == level->slotCount()) {
    *from = 0;
    // One past the last slot is the mark by which closeFinishedRows recognises a finished row.
    level->slotIndex = level->slotCount() + 1;
    closeFinishedRows(level);
  } else {
    // A value the plan could not read, or the first one after the plan's (a plan of the
    // level's leading slots).
    *from = static_cast<std::uint32_t>(done + 1);
    level->slotIndex = static_cast<std::uint32_t>(done + 1);
  }
  return status::kOk;
}

StatusCode DSEXTRACT::MessageText(StatusCode code, char* text) {
  return copyStatusMessage(code, text);
}

std::uint32_t DSEXTRACT::TextMode() { return xml_ ? xml_->textMode(state_) : 0; }

// This option and the code page survive OpenPacket, so they may be set before the first packet is
// opened.
StatusCode DSEXTRACT::SetUtf8Strings(bool flag) {
  state_.utf8Strings = flag;
  return status::kOk;
}

StatusCode DSEXTRACT::SetCodePage(std::uint32_t codePage) {
  state_.codePage = codePage;
  return status::kOk;
}

}  // namespace ostrel
