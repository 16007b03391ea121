// DSDATAPACKET: writes the binary packet form; hands the XML modes to the installed XML writing
// path. Counts that precede what they count are written as 0 and raised in place; all positions
// are offsets into the growing buffer.
#include "packet/binary/ds_datapacket.hpp"

#include <cstring>

#include "core/byte_order.hpp"
#include "packet/binary/message_text.hpp"
#include "packet/binary/operation_guard.hpp"
#include "packet/binary/packet_header.hpp"
#include "packet/binary/packet_word.hpp"

namespace ostrel {

namespace {

// A column written here takes at most 1 + 31 + 4 + 2 + 2 bytes and the count after it 2, 42 in
// all, so one check for this room covers all of its stores.
constexpr std::size_t kColumnRoom = 141;  // a descriptor with its name, and the next count
constexpr std::size_t kColumnNameMax = 31;
constexpr std::uint32_t kLastPacketType = 36;

// Wraps from 0xFFFF to 0; writeAttributeBinary refuses a full count before it gets here.
void addU16(std::uint8_t* at) { storeU16(at, static_cast<std::uint16_t>(loadU16(at) + 1)); }

// The header of a new packet: version 1, columns at 24, no rows yet.
void writeNewHeader(std::uint8_t* buffer, std::uint16_t columnCount, std::uint32_t flags) {
  PacketHeader h;
  h.signature = kPacketSignature;
  h.version = 1;
  h.columnsOffset = kPacketHeaderSize;
  h.columnCount = columnCount;
  h.flags = flags;
  encodePacketHeader(h, buffer);
}

}  // namespace

// Workers are stopped before the state they append to is cleared. The version is checked only
// after that, so a call with version 4 fails but has already dropped the rows of the last packet
// that were still waiting or on workers.
StatusCode DSDATAPACKET::resetAndBegin(std::uint32_t version, std::uint16_t columnCount,
                                       std::uint32_t flags) {
  WriterState& s = state_;
  dropBinaryRows();
  s.clearForNewPacket();
  handedRows_.clear();
  handedBy_ = nullptr;
  if (version > 3) return status::kMismatch;
  OSTREL_RETURN_IF_ERROR(s.newBuffer());
  writeNewHeader(s.buffer, columnCount, flags);
  s.announcedColumns = columnCount;
  ColumnLevel top;
  top.expectedColumns = columnCount;
  top.rowElementName = "ROW";
  s.levels.push_back(std::move(top));
  // All write positions start at 24, right behind the header; columns and attributes then move
  // them apart.
  s.columnPos = s.datasetAttrPos = s.rowPos = kPacketHeaderSize;
  s.datasetCountAt = kPacketHeaderSize;
  s.begun = true;
  return status::kOk;
}

StatusCode DSDATAPACKET::BeginPacket(std::uint32_t version, std::uint16_t columnCount) {
  return guardAllocation([&]() -> StatusCode {
    OSTREL_RETURN_IF_ERROR(resetAndBegin(version, columnCount, kHasMetadata));
    if (xmlOutput()) return xml_->beginPacket(state_);
    return status::kOk;
  });
}

// With `columns`, the writer starts afresh and takes them in without writing descriptors. With
// null, it keeps the known columns, levels and prepared slots and begins only a new buffer and
// header.
StatusCode DSDATAPACKET::BeginRowsOnly(std::uint32_t version, std::uint16_t columnCount,
                                       const PacketColumnDesc* columns) {
  return guardAllocation([&]() -> StatusCode {
    WriterState& s = state_;
    dropBinaryRows();
    if (!columns) {
      // A new rows-only packet over the columns already written; the levels and slots stay.
      if (s.columnsWritten == 0 || s.levels.empty()) return status::kNotApplicable;
      OSTREL_RETURN_IF_ERROR(s.newBuffer());
      writeNewHeader(s.buffer, columnCount, 0);
      // The fresh header says version 1 and WriteColumn does not run on this path, so the columns
      // already known must raise it to 2 again, as writeColumnBinary did when they were added.
      for (const PacketColumnDesc& c : s.allColumns) {
        const std::uint32_t type = packet_word::typeOf(c.typeWord);
        if (type > 11 && type <= kLastPacketType) storeU16(s.buffer + kHeaderVersionAt, 2);
      }
      s.columnPos = s.datasetAttrPos = s.rowPos = s.datasetCountAt = kPacketHeaderSize;
      s.lastColumnCountAt = 0;
      s.rowCount = 0;
      s.currentLevel = 0;
      // The last packet may have ended inside a row or an open nested row set. With these cursors
      // back at 0 and currentLevel at the top, the next value is taken as the status of a
      // top-level row.
      for (ColumnLevel& level : s.levels) {
        level.slotIndex = 0;
        level.nestedRowsLeft = 0;
        level.deferredCountAt = kNoPosition;
      }
      s.rowsOnly = true;
      s.begun = true;
      if (xmlOutput()) return xml_->beginRowsOnly(s, true);
      return status::kOk;
    }
    OSTREL_RETURN_IF_ERROR(resetAndBegin(version, columnCount, 0));
    // Must be set before the loop: it makes writeColumnBinary record each column in its level
    // without putting bytes into the packet.
    s.rowsOnly = true;
    if (xmlOutput()) OSTREL_RETURN_IF_ERROR(xml_->beginRowsOnly(s, false));
    for (std::uint16_t i = 0; i < columnCount; ++i) OSTREL_RETURN_IF_ERROR(WriteColumn(columns[i]));
    return status::kOk;
  });
}

StatusCode DSDATAPACKET::RestartRowsOnly() {
  return guardAllocation([&]() -> StatusCode {
    if (state_.columnsWritten == 0) return status::kNotApplicable;
    OSTREL_RETURN_IF_ERROR(
        BeginRowsOnly(0, static_cast<std::uint16_t>(state_.columnsWritten), nullptr));
    // BeginRowsOnly with null columns leaves these two counters alone, so they are cleared here,
    // and only once it has succeeded.
    state_.topDatasetAttributes = 0;
    state_.topRowsWritten = 0;
    return status::kOk;
  });
}

StatusCode DSDATAPACKET::WriteColumn(const PacketColumnDesc& column) {
  return guardAllocation([&]() -> StatusCode {
    if (!state_.begun) return status::kNotApplicable;
    OSTREL_RETURN_IF_ERROR(binaryRowsHome());
    if (xmlOutput()) return xml_->writeColumn(state_, column);
    return writeColumnBinary(column);
  });
}

StatusCode DSDATAPACKET::writeColumnBinary(const PacketColumnDesc& column) {
  namespace pw = packet_word;
  WriterState& s = state_;
  if (std::strncmp(column.name, "RowState", sizeof column.name) == 0) return status::kNotApplicable;
  // Climbs out of levels that are full. Example: 5 columns announced, the second a nested table of
  // width 2. The top level then expects 5 - 2 = 3, columns three and four fill the nested level,
  // and the fifth finds it complete and goes to the top level, which has 2 of its 3.
  while (s.levels[s.currentLevel].complete()) {
    if (s.currentLevel == 0) return status::kNotApplicable;
    s.currentLevel = s.levels[s.currentLevel].parent;
  }
  ColumnLevel& level = s.levels[s.currentLevel];
  const std::uint32_t type = pw::typeOf(column.typeWord);
  // The loop above leaves a level with at least one column open, so the subtraction in the next
  // check cannot wrap below zero.
  const std::uint32_t width = pw::widthOf(column.typeWord);
  // A nested subtree larger than what the level still expects would overrun the announced count.
  if (type == pw::kNestedTable && width > level.expectedColumns - level.columnsDone - 1)
    return status::kNotApplicable;
  level.columns.push_back(column);
  level.nestedLevels.push_back(0);
  ++level.columnsDone;

  if (!s.rowsOnly) {
    const std::size_t nameLength = strnlen(column.name, kColumnNameMax);
    OSTREL_RETURN_IF_ERROR(s.ensureFree(s.columnPos, kColumnRoom));
    std::uint8_t* p = s.buffer + s.columnPos;
    p[0] = static_cast<std::uint8_t>(nameLength);
    std::memcpy(p + 1, column.name, nameLength);
    p += 1 + nameLength;
    storeU32(p, column.typeWord);
    storeU16(p + 4, column.attributeWord);
    storeU16(p + 6, 0);
    // Kept so that column attributes can raise this count later. For a 5-letter name at offset 24,
    // the type word is at 30, the attribute word at 34, this count at 36, the provisional dataset
    // count at 38, and rows would start at 40. The next column starts at 38 and overwrites the
    // provisional count.
    s.lastColumnCountAt = static_cast<std::size_t>(p + 6 - s.buffer);
    s.columnPos = s.lastColumnCountAt + 2;
    storeU16(s.buffer + s.columnPos, 0);  // the level's dataset count unless overwritten
    s.datasetCountAt = s.columnPos;
    s.datasetAttrPos = s.rowPos = s.columnPos + 2;
  }
  if (type > 11) {
    if (type > kLastPacketType) return status::kNotApplicable;
    storeU16(s.buffer + kHeaderVersionAt, 2);
    if (type == pw::kNestedTable) {
      // Done before the new level is added, since adding it can move the vector and leave `level`
      // dangling; `level` is not used after the call.
      level.expectedColumns -= width;
      std::uint32_t index = 0;
      OSTREL_RETURN_IF_ERROR(beginNestedLevel(s.levels, s.currentLevel, width, &index));
      s.currentLevel = index;
    }
  }
  s.allColumns.push_back(column);
  ++s.columnsWritten;
  return status::kOk;
}

StatusCode DSDATAPACKET::WriteAttribute(std::uint32_t scope, const char* name,
                                        std::uint32_t typeWord, std::uint32_t length,
                                        const void* value) {
  return guardAllocation([&]() -> StatusCode {
    if (!state_.begun) return status::kNotApplicable;
    OSTREL_RETURN_IF_ERROR(binaryRowsHome());
    if (xmlOutput()) return xml_->writeAttribute(state_, scope, name, typeWord, length, value);
    return writeAttributeBinary(scope, name, typeWord, length, value);
  });
}

StatusCode DSDATAPACKET::writeAttributeBinary(std::uint32_t scope, const char* name,
                                              std::uint32_t typeWord, std::uint32_t length,
                                              const void* value) {
  WriterState& s = state_;
  // Attributes lie in front of the rows, so none can be added once a top-level row is complete.
  if (s.rowCount != 0) return status::kNotApplicable;
  if (scope > 1) return status::kInvalidParameter;
  // A rows-only packet carries no attributes, so they are accepted and dropped. The end of a list
  // still moves up one level, which lets callers make the same calls for both kinds of packet.
  if (s.rowsOnly) {
    if (!value) s.currentLevel = s.levels[s.currentLevel].parent;
    return status::kOk;
  }
  const std::size_t p = scope == 1 ? s.datasetAttrPos : s.columnPos;
  if (!value) {
    // End of the current level's list: a 0 that becomes the next count in place.
    OSTREL_RETURN_IF_ERROR(s.ensureFree(p, 2));
    storeU16(s.buffer + p, 0);
    s.columnPos = s.datasetCountAt = p;
    // After a nested level the 0 stays as the enclosing level's provisional count, and rows would
    // start behind it. When the top level's list ends with scope 1, datasetAttrPos is still p, so
    // the first row overwrites the 0.
    if (s.currentLevel != 0) s.datasetAttrPos = p + 2;
    s.rowPos = s.datasetAttrPos;
    s.currentLevel = s.levels[s.currentLevel].parent;
    return status::kOk;
  }
  if (!name) return status::kInvalidParameter;
  const std::size_t nameLength = std::strlen(name);
  if (nameLength > 255) return status::kInvalidParameter;
  // Offset 0 lies in the header and can never be a column's count, so it stands for "none".
  if (scope == 0 && s.lastColumnCountAt == 0) return status::kNotApplicable;  // no column yet
  const std::size_t countAt = scope == 0 ? s.lastColumnCountAt : s.datasetCountAt;
  // One more attribute would wrap the 16-bit count to 0.
  if (loadU16(s.buffer + countAt) == 0xFFFF) return status::kNotApplicable;

  std::unique_ptr<FLDConv> codec;
  OSTREL_RETURN_IF_ERROR(CreateValueCodec(typeWord, &codec));
  const auto* v = static_cast<const std::uint8_t*>(value);
  // Held in 64 bits so that a length above 0x7FFFFFFF is refused below instead of turning negative
  // in the cast to 32 bits.
  std::int64_t valueLength = length;
  if (packet_word::isVarying(typeWord)) {
    // The engine's value starts with its own length field as wide as the prefix.
    const std::uint32_t prefix = packet_word::widthOf(typeWord);
    if (length < prefix) return status::kInvalidParameter;
    v += prefix;
    // With a 2-byte prefix, a length of 7 leaves 5 value bytes; the codec writes the packet's own
    // prefix in front of them.
    valueLength -= prefix;
  }
  if (valueLength > 0x7FFFFFFF) return status::kInvalidParameter;
  std::size_t bytes = 0;
  if (!binaryWriteSize(codec->binaryForm(), v, static_cast<std::int32_t>(valueLength), &bytes))
    return status::kInvalidParameter;
  // The last 2 bytes are for the dataset count that follows a column attribute. A 4-letter name
  // with a 5-byte value and a 2-byte prefix needs 1 + 4 + 4 + 7 + 2 = 18.
  OSTREL_RETURN_IF_ERROR(s.ensureFree(p, 1 + nameLength + 4 + bytes + 2));
  std::uint8_t* out = s.buffer + p;
  out[0] = static_cast<std::uint8_t>(nameLength);
  std::memcpy(out + 1, name, nameLength);
  storeU32(out + 1 + nameLength, typeWord);
  out = codec->writeValue(out + 5 + nameLength, v, static_cast<std::int32_t>(valueLength));
  const std::size_t e = static_cast<std::size_t>(out - s.buffer);
  // A column attribute starts where the provisional dataset count was and overwrites it, so a new
  // 0 is put behind the attribute. The counts are raised only after the value is written; an
  // earlier failure leaves them as they were.
  if (scope == 0) {
    storeU16(s.buffer + e, 0);
    s.datasetCountAt = e;
    s.datasetAttrPos = s.rowPos = e + 2;
    s.columnPos = e;
    addU16(s.buffer + s.lastColumnCountAt);
  } else {
    ++s.levels[s.currentLevel].datasetAttributes;
    // columnPos moves too, so that a column of the enclosing level that comes next starts behind
    // this level's attributes.
    s.datasetAttrPos = s.rowPos = s.columnPos = e;
    addU16(s.buffer + s.datasetCountAt);
    if (s.currentLevel == 0) ++s.topDatasetAttributes;
  }
  return status::kOk;
}

StatusCode DSDATAPACKET::PutRowValue(ValueKind kind, std::int32_t length, const void* value) {
  // Rows waiting for workers are rare; their call stays off the path of every other value.
  if (!handedRows_.empty() || binaryRowsAway_) [[unlikely]]
    return putRowValueAfterWaitingRows(kind, length, value);
  return guardAllocation([&] { return putRowValueHere(kind, length, value); });
}

StatusCode DSDATAPACKET::putRowValueAfterWaitingRows(ValueKind kind, std::int32_t length,
                                                     const void* value) {
  return guardAllocation([&]() -> StatusCode {
    // Binary rows still on workers come earlier in the packet than this value, so they are
    // appended first. Without a begun packet the waiting rows are not handed over, and
    // putRowValueHere returns the failure.
    OSTREL_RETURN_IF_ERROR(binaryRowsHome());
    if (!handedRows_.empty() && state_.begun && state_.buffer)
      OSTREL_RETURN_IF_ERROR(handWaitingRowsToWorkers());
    return putRowValueHere(kind, length, value);
  });
}

// Works as a state machine over the current level's slotIndex: 0 expects the row status, h > 0 the
// value of slot h - 1. A nested count moves down to its level, and finishRows climbs back when
// rows are complete.
StatusCode DSDATAPACKET::putRowValueBinary(ValueKind kind, std::int32_t length, const void* value) {
  WriterState& s = state_;
  // A failed preparation is remembered, so later values fail at once instead of trying again. Only
  // running out of memory keeps its own code; other causes are reported as kRowsNotReady.
  if (s.slotsFailed) return status::kRowsNotReady;
  if (!s.slotsPrepared) {
    const StatusCode prepared =
        prepareAllLevelSlots(s.levels, kMaxSlotsPerLevel, createBinarySlotCodec, nullptr);
    if (isFailure(prepared)) {
      s.slotsFailed = true;
      return (prepared & 0xFFFFu) == status::kNoMemory ? prepared : status::kRowsNotReady;
    }
    s.slotsPrepared = true;
  }
  ColumnLevel* level = &s.levels[s.currentLevel];
  const std::uint32_t h = level->slotIndex;
  const ValueSlot* slot = h > 0 ? &level->slots.slots[h - 1] : nullptr;
  std::int32_t nestedCount = 0;

  if (!value || kind == ValueKind::Null || kind == ValueKind::Unchanged) {
    if (h == 0) return status::kInvalidParameter;  // a row status cannot be blank
    // A blank value takes no bytes, only bits in the row's header. The row is found through its
    // offset because the buffer may have moved since the row began.
    s.buffer[level->rowStart + slot->blankByte] |=
        kind == ValueKind::Unchanged ? slot->unchangedMask : slot->nullMask;
  } else if (h == 0) {
    // The row data offset is recorded once, at the first row's status. beginRowInline refuses rows
    // until rowsBegun is set, so this first row always passes through here.
    if (!s.rowsBegun) {
      if (s.currentLevel != 0) return status::kRowsNotReady;
      s.rowsBegun = true;
      s.recordRowDataOffset(s.rowPos);
    }
    const std::size_t header = level->slots.headerBytes();
    OSTREL_RETURN_IF_ERROR(s.ensureFree(s.rowPos, header));
    level->rowStart = s.rowPos;
    s.buffer[s.rowPos] = *static_cast<const std::uint8_t*>(value);
    // The blank bits must start at 0 since later values only OR into them. A level of 5 slots has
    // a header of 1 + (5 + 3) / 4 = 3 bytes.
    std::memset(s.buffer + s.rowPos + 1, 0, header - 1);
    s.rowPos += header;
  } else {
    if (slot->nested) {
      // A nested table's value is its 4-byte row count.
      if (length != 4) return status::kInvalidParameter;
      nestedCount = loadI32(static_cast<const std::uint8_t*>(value));
    }
    std::size_t bytes = 0;
    if (!binaryWriteSize(slot->form, value, length, &bytes)) return status::kInvalidParameter;
    OSTREL_RETURN_IF_ERROR(s.ensureFree(s.rowPos, bytes));
    const std::uint8_t* end = slot->codec->writeValue(s.buffer + s.rowPos, value, length);
    if (slot->nested && nestedCount == -1) {
      // rowPos has not moved yet and still points at the 4-byte count, which EndNestedRows
      // patches.
      s.levels[slot->nestedLevel].deferredCountAt = s.rowPos;
    }
    s.rowPos = static_cast<std::size_t>(end - s.buffer);
  }
  // Counted before moving down, so that finishRows finds this level already past the nested table
  // when it climbs back. A count of 0 or a blank opens no rows and goes straight on to the next
  // slot.
  ++level->slotIndex;
  if (slot && slot->nested && (nestedCount > 0 || nestedCount == -1)) {
    s.currentLevel = slot->nestedLevel;
    ColumnLevel& nested = s.levels[s.currentLevel];
    // An open-ended set starts at -1 and finishRows counts it down to -2, -3 and so on. It does
    // not pass through 0, so the level stays current until EndNestedRows.
    nested.nestedRowsLeft = nestedCount;
    nested.slotIndex = 0;
    return status::kOk;
  }
  finishRows();
  return status::kOk;
}

StatusCode DSDATAPACKET::EndNestedRows() {
  return guardAllocation([&]() -> StatusCode {
    if (!state_.begun || !state_.buffer) return status::kNotApplicable;
    OSTREL_RETURN_IF_ERROR(binaryRowsHome());
    if (xmlOutput()) return xml_->endNestedRows(state_);
    return endNestedRowsBinary();
  });
}

StatusCode DSDATAPACKET::endNestedRowsBinary() {
  WriterState& s = state_;
  ColumnLevel& level = s.levels[s.currentLevel];
  // Only an open-ended row set can be ended, and only between rows; a set with a given count
  // closes itself in finishRows.
  if (s.currentLevel == 0 || level.slotIndex != 0 || level.deferredCountAt == kNoPosition)
    return status::kNotApplicable;
  // After 3 rows nestedRowsLeft is -4 and ~(-4) = 3; with no rows it is still -1, which gives 0.
  storeI32(s.buffer + level.deferredCountAt, static_cast<std::int32_t>(~level.nestedRowsLeft));
  level.deferredCountAt = kNoPosition;
  level.nestedRowsLeft = 0;
  s.currentLevel = level.parent;
  // The nested table may have been the last value of its row, in which case that row, and perhaps
  // rows further out, end here.
  finishRows();
  return status::kOk;
}

void DSDATAPACKET::ReserveCapacity(std::size_t bytes) {
  // Capacity is only a hint, so a failed reservation is ignored; the writes check for room
  // themselves.
  if (!state_.begun || xmlOutput() || binaryRowsAway_) return;
  (void)state_.reserve(bytes);
}

bool DSDATAPACKET::AdoptBuffer(std::uint8_t* mallocBuffer, std::size_t size) {
  if (!state_.begun || xmlOutput() || binaryRowsAway_) return false;
  return state_.adoptBuffer(mallocBuffer, size);
}

std::uint32_t DSDATAPACKET::binaryPacketLength() const {
  const WriterState& s = state_;
  // Once there is a column, a top-level dataset attribute or a row, the packet ends at rowPos,
  // which also takes in the 2-byte dataset count behind the last column.
  if (s.rowCount != 0 || s.topDatasetAttributes != 0 || s.columnsWritten != 0)
    return static_cast<std::uint32_t>(s.rowPos);
  return static_cast<std::uint32_t>(s.columnPos);
}

StatusCode DSDATAPACKET::TakePacket(PacketBytes* out) {
  return guardAllocation([&]() -> StatusCode {
    if (!out) return status::kInvalidParameter;
    if (!state_.buffer) return status::kNotApplicable;
    // Rows still on workers or waiting for them belong to this packet, so both kinds are brought
    // in before its length is taken.
    OSTREL_RETURN_IF_ERROR(binaryRowsHome());
    OSTREL_RETURN_IF_ERROR(handRowsToWorkers());
    if (xmlOutput()) return xml_->takePacket(state_, out);
    // A packet without rows gets its row data offset here, pointing at the end of what was
    // written.
    if (!state_.rowsBegun) {
      state_.rowsBegun = true;
      state_.recordRowDataOffset(state_.rowPos);
    }
    state_.handOver(binaryPacketLength(), out);
    return status::kOk;
  });
}

StatusCode DSDATAPACKET::PacketLength(std::uint32_t* out) {
  if (!out) return status::kInvalidParameter;
  // rowPos does not yet count rows that are away, so they are appended before the length is read.
  if (binaryRowsAway_) OSTREL_RETURN_IF_ERROR(guardAllocation([&] { return binaryRowsHome(); }));
  if (xmlOutput()) return xml_->packetLength(state_, out);
  *out = state_.begun ? binaryPacketLength() : 0;
  return status::kOk;
}

StatusCode DSDATAPACKET::AddedColumnCount(std::uint32_t* out) {
  if (!out) return status::kInvalidParameter;
  *out = state_.columnsWritten;
  return status::kOk;
}

StatusCode DSDATAPACKET::CopyColumns(PacketColumnDesc* out) {
  if (!out) return status::kInvalidParameter;
  // Nested columns are included, in the order they were written; `out` needs room for as many
  // descriptors as AddedColumnCount reports.
  for (std::size_t i = 0; i < state_.allColumns.size(); ++i) out[i] = state_.allColumns[i];
  return status::kOk;
}

StatusCode DSDATAPACKET::MessageText(StatusCode code, char* text) {
  return copyStatusMessage(code, text);
}

StatusCode DSDATAPACKET::SetTextMode(std::uint32_t streamMode) {
  return guardAllocation([&]() -> StatusCode {
    // Modes without an XML document bit (binary frames with XML values) are not supported.
    if (streamMode != 0 && (streamMode & kStreamXmlBits) == 0) return status::kNotApplicable;
    // The XML path is created at the first nonzero mode and then kept: going back to 0 only makes
    // xmlOutput false. If creation fails, the old mode stays in force.
    if (streamMode != 0 && !xml_) {
      if (!xmlFactory_ || !xmlFactory_->createWritePath) return status::kNotApplicable;
      OSTREL_RETURN_IF_ERROR(xmlFactory_->createWritePath(state_, &xml_));
    }
    state_.streamMode = streamMode;
    if (xml_) return xml_->textModeChanged(state_);
    return status::kOk;
  });
}

std::uint32_t DSDATAPACKET::TextMode() { return xml_ ? state_.streamMode : 0; }

StatusCode DSDATAPACKET::SetUtf8Strings(bool flag) {
  // Stored even without an XML path, since one created later is given this state; an existing path
  // is told at once.
  state_.utf8Strings = flag;
  return xml_ ? guardAllocation([&] { return xml_->textModeChanged(state_); }) : status::kOk;
}

StatusCode DSDATAPACKET::SetCodePage(std::uint32_t codePage) {
  state_.codePage = codePage;
  return xml_ ? guardAllocation([&] { return xml_->textModeChanged(state_); }) : status::kOk;
}

}  // namespace ostrel
