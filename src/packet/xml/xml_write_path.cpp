// The XML writing path of DSDATAPACKET (layout in xml_write_path.hpp). Output goes straight into
// the writer's buffer through the XMLPACKET primitives; every step first makes sure the buffer
// has room for all it writes, closing tags included.
#include "packet/xml/xml_write_path.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_known_attrs.hpp"
#include "packet/xml/xml_row_stager.hpp"
#include "platform/memory_budget.hpp"
#include "types/ascii.hpp"
#include "types/field_types.hpp"

namespace ostrel::xml {

// ---- Construction and settings ----

XmlWriter::XmlWriter(WriterState& state)
    : state_(&state), x_(state.streamMode, state.utf8Strings, state.codePage) {}

// The writer's state outlives its paths: it must not keep sending values here.
XmlWriter::~XmlWriter() {
  if (state_) dropStager(*state_);
}

StatusCode XmlWriter::textModeChanged(WriterState& state) {
  state_ = &state;
  // Once part of the document went to the sink, its encoding is settled.
  if (state.sentBytes > 0) return status::kNotApplicable;
  x_.setMode(state.streamMode);
  x_.setUtf8Strings(state.utf8Strings);
  if (x_.codePage() != state.codePage) x_.setCodePage(state.codePage);
  return status::kOk;
}

void XmlWriter::resetDocument(WriterState& state) {
  state_ = &state;
  dropStager(state);
  x_.resetTagState();
  stack_.clear();
  stackBytes_ = 0;
  for (LevelXml& l : lx_) l.boundsPlan = nullptr;  // a new document's slots, a new plan
  documentOpen_ = false;
  rowsStarted_ = false;
  insertionPoint_ = 0;
  knownWritten_.clear();
  metadataDepth_ = 0;
  declReserved_ = x_.DeclarationLength();
  pos_ = declReserved_;
  state.columnPos = state.rowPos = state.datasetAttrPos = pos_;
  // A new document is kept whole until it is given a sink of its own.
  state.sink = nullptr;
  state.sentBytes = 0;
}

XmlWriter::LevelXml& XmlWriter::addLevelXml() {
  LevelXml& l = lx_.emplace_back();
  levelXml_.push_back(&l);
  return l;
}

StatusCode XmlWriter::beginPacket(WriterState& state) {
  lx_.clear();
  levelXml_.clear();
  addLevelXml().row = XmlRowFormat("ROW");
  columnIndex_.clear();
  resetDocument(state);
  return reserve(kColumnRoom);
}

StatusCode XmlWriter::beginRowsOnly(WriterState& state, bool restart) {
  if (!restart) return beginPacket(state);
  // A further rows-only packet with the columns kept: the new document repeats them.
  resetDocument(state);
  for (LevelXml& l : lx_) {
    l.phase = 0;
    l.nestedOpened = false;
    l.pending.clear();
  }
  for (ColumnLevel& level : state.levels) {
    level.slotIndex = 0;
    level.nestedRowsLeft = 0;
    level.deferredCountAt = kNoPosition;
  }
  state.currentLevel = 0;
  OSTREL_RETURN_IF_ERROR(reserve(kColumnRoom));
  if (x_.hasMetadata() && !state.levels.empty()) return emitKeptColumns(state, 0);
  return status::kOk;
}

// ---- Output helpers ----

StatusCode XmlWriter::growFor(std::size_t n) {
  const StatusCode s = state_->ensureFree(pos_, n);
  state_->rowPos = pos_;
  return s;
}

void XmlWriter::push(const char* name, int owner) {
  std::uint8_t* p = out();
  if (x_.startTagOpen()) p = x_.CloseStartTag(p, false);
  commit(x_.OpenStartTag(p, name));
  const std::size_t bytes = 3 * std::strlen(name) + 4;
  stack_.push_back(OpenElement{name, owner, bytes});
  stackBytes_ += bytes;
}

void XmlWriter::pushRow(LevelXml& l, std::uint8_t state) {
  std::uint8_t* p = out();
  if (x_.startTagOpen()) p = x_.CloseStartTag(p, false);
  commit(l.row.writeStart(x_, p, state));
  const std::size_t bytes = l.row.endBound();
  stack_.push_back(OpenElement{l.row.rowElement().c_str(), -1, bytes});
  stackBytes_ += bytes;
}

void XmlWriter::pushClosed(const char* name) {
  commit(x_.WriteStartTag(out(), name));
  const std::size_t bytes = 3 * std::strlen(name) + 4;
  stack_.push_back(OpenElement{name, -1, bytes});
  stackBytes_ += bytes;
}

void XmlWriter::pop() {
  const OpenElement e = stack_.back();
  stack_.pop_back();
  stackBytes_ -= e.bytes;
  if (x_.startTagOpen()) {
    commit(x_.CloseStartTag(out(), true));
  } else {
    commit(x_.WriteEndTag(out(), e.name));
  }
}

void XmlWriter::popTo(std::size_t depth) {
  while (stack_.size() > depth) pop();
}

// ---- Metadata ----

void XmlWriter::openDocument() {
  if (documentOpen_) return;
  documentOpen_ = true;
  push("DATAPACKET");
  commit(x_.WriteXmlAttribute(out(), "Version", "2.0"));
  if (x_.hasMetadata()) {
    metadataDepth_ = stack_.size();
    push("METADATA");
  }
}

// Closes a level's metadata: its FIELDS, then its PARAMS (an empty one when it had no table
// attributes). The FIELD of a nested column stays open until its parent moves on.
StatusCode XmlWriter::finishLevel(std::uint32_t level) {
  LevelXml& l = lx_[level];
  if (l.phase == 3) return status::kOk;
  OSTREL_RETURN_IF_ERROR(reserve(kSlack));
  const bool onStack =
      l.fieldsDepth < stack_.size() && stack_[l.fieldsDepth].owner == static_cast<int>(level);
  if (l.phase == 0) {
    openDocument();
    l.fieldsDepth = stack_.size();
    push("FIELDS", static_cast<int>(level));
    l.phase = 1;
  } else if (!onStack) {
    l.phase = 3;  // its elements were closed already
    return status::kOk;
  }
  popTo(l.fieldsDepth);
  if (l.phase == 1) {
    push("PARAMS", static_cast<int>(level));
    pop();
  }
  l.phase = 3;
  return status::kOk;
}

StatusCode XmlWriter::writeFieldElement(const PacketColumnDesc& column, const std::string& tag,
                                        bool differs, std::uint32_t* width) {
  std::string_view typeName;
  OSTREL_RETURN_IF_ERROR(types::xmlTypeNameFromPacketWord(column.typeWord, typeName, *width));
  push("FIELD");
  if (differs) {
    commit(x_.WriteXmlAttribute(
        out(), "fieldname",
        std::string_view(column.name, strnlen(column.name, sizeof column.name))));
  }
  commit(x_.WriteXmlAttribute(out(), "attrname", tag.c_str()));
  commit(x_.WriteXmlAttribute(out(), "fieldtype", typeName));
  if (column.attributeWord & faReadonly) commit(x_.WriteXmlAttribute(out(), "readonly", "true"));
  if (column.attributeWord & faRequired) commit(x_.WriteXmlAttribute(out(), "required", "true"));
  if (column.attributeWord & faHiddenCol) commit(x_.WriteXmlAttribute(out(), "hidden", "true"));
  if (column.attributeWord & faLink) commit(x_.WriteXmlAttribute(out(), "linkfield", "true"));
  insertionPoint_ = pos_;
  knownWritten_.clear();
  return status::kOk;
}

StatusCode XmlWriter::writeColumn(WriterState& state, const PacketColumnDesc& column) {
  state_ = &state;
  if (!state.buffer) return status::kNotApplicable;  // the packet was handed over
  if (std::strncmp(column.name, "RowState", sizeof column.name) == 0) return status::kNotApplicable;
  std::uint32_t cur = state.currentLevel;
  while (state.levels[cur].complete()) {
    if (cur == 0) return status::kNotApplicable;
    if (x_.hasMetadata()) OSTREL_RETURN_IF_ERROR(finishLevel(cur));
    cur = state.levels[cur].parent;
    state.currentLevel = cur;
  }
  // Only types with an XML name can be written.
  std::string_view typeName;
  std::uint32_t width = 0;
  OSTREL_RETURN_IF_ERROR(types::xmlTypeNameFromPacketWord(column.typeWord, typeName, width));

  ColumnLevel& level = state.levels[cur];
  LevelXml& l = lx_[cur];
  std::string tag;
  const std::size_t nameLength = strnlen(column.name, sizeof column.name);
  const bool differs = deriveTagName(x_, std::string_view(column.name, nameLength),
                                     state.columnsWritten, l.tags, tag);
  level.columns.push_back(column);
  level.nestedLevels.push_back(0);
  level.columnsDone += 1;
  l.tags.push_back(tag);
  l.subtypes.emplace_back();
  lastColumnLevel_ = cur;
  lastColumnIndex_ = level.columnsDone - 1;

  if (x_.hasMetadata()) {
    OSTREL_RETURN_IF_ERROR(reserve(kColumnRoom + 12 * nameLength));
    openDocument();
    if (l.phase == 0) {
      l.fieldsDepth = stack_.size();
      push("FIELDS", static_cast<int>(cur));
      l.phase = 1;
    } else {
      popTo(l.fieldsDepth + 1);  // the previous FIELD
    }
    OSTREL_RETURN_IF_ERROR(writeFieldElement(column, tag, differs, &width));
  }

  if (types::packetTypeOf(column.typeWord) == types::ptNestedTable) {
    const std::uint32_t nestedCount = types::widthOf(column.typeWord);
    if (level.expectedColumns < level.columnsDone + nestedCount) return status::kNotApplicable;
    level.expectedColumns -= nestedCount;
    std::uint32_t nested = 0;
    OSTREL_RETURN_IF_ERROR(beginNestedLevel(state.levels, cur, nestedCount, &nested));
    LevelXml& n = addLevelXml();
    n.nestedTag = tag;
    n.row = XmlRowFormat("ROW" + tag);
    state.levels[nested].rowElementName = n.row.rowElement();
    state.currentLevel = nested;
  }
  state.allColumns.push_back(column);
  state.columnsWritten += 1;

  if (width != 0 && x_.hasMetadata()) {
    const std::uint16_t w = static_cast<std::uint16_t>(width);
    static const std::uint32_t widthWord =
        types::packetWordFromXmlTypeName(knownAttributeReadType("WIDTH"));
    return writeAttribute(state, 0, "WIDTH", widthWord, 2, &w);
  }
  return status::kOk;
}

// Re-emits the kept columns of `level` (and its nested levels) for a restarted rows-only packet.
StatusCode XmlWriter::emitKeptColumns(WriterState& state, std::uint32_t level) {
  LevelXml& l = lx_[level];
  const ColumnLevel& cl = state.levels[level];
  OSTREL_RETURN_IF_ERROR(reserve(kColumnRoom));
  openDocument();
  l.fieldsDepth = stack_.size();
  push("FIELDS", static_cast<int>(level));
  l.phase = 1;
  for (std::size_t i = 0; i < cl.columns.size(); ++i) {
    OSTREL_RETURN_IF_ERROR(reserve(kColumnRoom));
    popTo(l.fieldsDepth + 1);
    const PacketColumnDesc& column = cl.columns[i];
    const bool differs =
        l.tags[i] != std::string_view(column.name, strnlen(column.name, sizeof column.name));
    std::uint32_t width = 0;
    OSTREL_RETURN_IF_ERROR(writeFieldElement(column, l.tags[i], differs, &width));
    if (i < cl.nestedLevels.size() && cl.nestedLevels[i] != 0)
      OSTREL_RETURN_IF_ERROR(emitKeptColumns(state, cl.nestedLevels[i]));
  }
  return finishLevel(level);
}

// Puts a known attribute into the open FIELD or PARAMS start tag at the insertion point, also
// when PARAM elements follow it already.
StatusCode XmlWriter::writeKnownAttribute(const char* name, std::string_view value) {
  OSTREL_RETURN_IF_ERROR(
      reserve(3 * std::strlen(name) + XMLPACKET::escapedBound(value.data(), value.size()) + 16));
  const std::size_t end = pos_;
  commit(x_.WriteXmlAttribute(out(), name, value));
  const std::size_t length = pos_ - end;
  if (insertionPoint_ < end) {
    std::uint8_t* b = state_->buffer;
    std::rotate(b + insertionPoint_, b + end, b + pos_);
  }
  insertionPoint_ += length;
  return status::kOk;
}

StatusCode XmlWriter::writeAttribute(WriterState& state, std::uint32_t scope, const char* name,
                                     std::uint32_t typeWord, std::uint32_t length,
                                     const void* value) {
  state_ = &state;
  if (!state.buffer || state.rowCount != 0 || stager_) return status::kNotApplicable;
  if (scope > 1) return status::kInvalidParameter;
  const std::uint32_t cur = state.currentLevel;
  if (!x_.hasMetadata()) {
    if (!value) state.currentLevel = state.levels[cur].parent;
    return status::kOk;
  }
  if (!value) {
    // The end of the current level's attribute list.
    if (scope == 1) OSTREL_RETURN_IF_ERROR(finishLevel(cur));
    state.currentLevel = state.levels[cur].parent;
    return status::kOk;
  }
  if (!name) return status::kInvalidParameter;
  if (scope == 0 && state.columnsWritten == 0) return status::kNotApplicable;  // no FIELD yet
  LevelXml& l = lx_[cur];
  if (scope == 1 && l.phase < 2) {
    if (l.phase == 0) {
      OSTREL_RETURN_IF_ERROR(reserve(kSlack));
      openDocument();
      l.fieldsDepth = stack_.size();
      push("FIELDS", static_cast<int>(cur));
    }
    OSTREL_RETURN_IF_ERROR(reserve(kSlack));
    popTo(l.fieldsDepth);
    push("PARAMS", static_cast<int>(cur));
    l.phase = 2;
    insertionPoint_ = pos_;
    knownWritten_.clear();
  }

  std::unique_ptr<XmlFLDConv> codec;
  OSTREL_RETURN_IF_ERROR(CreateXmlValueCodec(typeWord, &x_, codec));
  const std::uint32_t type = types::packetTypeOf(typeWord);
  std::string_view typeName;
  if (type != types::ptString) {
    std::uint32_t width = 0;
    OSTREL_RETURN_IF_ERROR(types::xmlTypeNameFromPacketWord(typeWord, typeName, width));
  }
  if (types::equalsNoCaseAscii(name, "FIELDPROPS")) return status::kOk;

  // The value bytes: a varying value starts after its length prefix.
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  std::int64_t n = length;
  if (types::isVarying(typeWord)) {
    const std::uint32_t prefix = types::widthOf(typeWord);
    bytes += prefix;
    n = n > prefix ? n - prefix : 0;
    if (n > 0 && type == types::ptString && bytes[n - 1] == 0) --n;
  }
  // A fixed-width value shorter than its type says cannot be read: refuse it rather than read
  // past the bytes the caller handed over.
  const bool counted =
      type == types::ptString || type == types::ptUniString || type == types::ptBytes;
  if (!counted && !types::isArrayWord(typeWord) &&
      n < static_cast<std::int64_t>(codec->recordBytes()))
    return status::kInvalidParameter;
  const KnownAttribute* known = findKnownAttribute(name);
  // An element holds each attribute once: a known attribute given twice for the same FIELD or
  // PARAMS keeps its first value there and travels as a PARAM element the second time.
  const bool repeated =
      known && std::find(knownWritten_.begin(), knownWritten_.end(), known) != knownWritten_.end();
  std::string_view text;
  if (type == types::ptString) {
    const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(n));
    text = std::string_view(
        reinterpret_cast<const char*>(bytes),
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes)
             : static_cast<std::size_t>(n));
  } else if (known && std::strcmp(known->xmlTypeName, "boolean") == 0 &&
             (type == types::ptInt || type == types::ptUInt)) {
    // An integer given for a boolean attribute (CALCULATED) is written as a boolean text, which
    // is how it reads back.
    bool set = false;
    for (std::int64_t i = 0; i < types::widthOf(typeWord) && i < 8 && i < n; ++i)
      set |= bytes[i] != 0;
    text = set ? "TRUE" : "FALSE";
  } else {
    codec->attributeText(bytes, static_cast<std::int32_t>(n), attrText_);
    text = attrText_;
  }
  if (scope == 0 && types::equalsNoCaseAscii(name, "SUBTYPE") && lastColumnLevel_ < lx_.size() &&
      lastColumnIndex_ < lx_[lastColumnLevel_].subtypes.size())
    lx_[lastColumnLevel_].subtypes[lastColumnIndex_] = std::string(text);

  if (known && !repeated) {
    OSTREL_RETURN_IF_ERROR(writeKnownAttribute(name, text));
    knownWritten_.push_back(known);
  } else {
    OSTREL_RETURN_IF_ERROR(
        reserve(6 * std::strlen(name) + XMLPACKET::escapedBound(text.data(), text.size()) + 200));
    push("PARAM");
    commit(x_.WriteXmlAttribute(out(), "Name", name));
    commit(x_.WriteXmlAttribute(out(), "Value", text));
    if (!typeName.empty()) commit(x_.WriteXmlAttribute(out(), "Type", typeName));
    if (typeWord & types::kRoundtrip) commit(x_.WriteXmlAttribute(out(), "Roundtrip", "True"));
    pop();
  }
  if (scope == 1) {
    state.levels[cur].datasetAttributes += 1;
    if (cur == 0) state.topDatasetAttributes += 1;
  }
  return status::kOk;
}

// ---- Rows formatted on workers ----

// At the first row of a document with a sink: a table without nested tables whose every value
// can be copied is formatted on workers; its start goes to the sink first.
bool XmlWriter::startStaging(WriterState& state) {
  if (state.levels.size() != 1 || state.levels[0].slots.hasNested || lx_.empty()) return false;
  const ColumnLevel& level = state.levels[0];
  const LevelXml& l = lx_[0];
  RowStager::Table table;
  table.mode = state.streamMode;
  table.utf8Strings = state.utf8Strings;
  table.codePage = state.codePage;
  table.rowElement = l.row.rowElement();
  // The stager turns down a slot whose values cannot be copied.
  for (const ValueSlot& slot : level.slots.slots) {
    table.slotColumns.push_back(slot.column);
    table.slotMeasures.push_back(static_cast<const XmlFLDConv*>(slot.codec));
  }
  if (l.tags.size() != level.columns.size() || l.subtypes.size() != level.columns.size())
    return false;
  for (std::size_t i = 0; i < level.columns.size(); ++i) {
    table.columnWords.push_back(xmlValueWord(level.columns[i].typeWord, l.subtypes[i]));
    table.columnTags.push_back(l.tags[i]);
  }
  if (isFailure(sendOutput(state))) return false;
  stager_ = RowStager::start(table, state.sink, &state.tape);
  if (!stager_) {
    dropStager(state);
    return false;
  }
  stagedLevel_ = &state.levels[0];  // the levels do not change once rows are written
  stagedSlots_ = level.slotCount();
  state.tape.slot = level.slotIndex;
  state.tape.lastSlot = stagedSlots_;
  // The values of the next rows come straight here.
  state.rowValueHook = &XmlWriter::stagedValue;
  state.rowEndHook = &XmlWriter::stagedRowEnd;
  state.rowDeferHook = &XmlWriter::stagedRowsDeferred;
  state.rowValueContext = this;
  return true;
}

StatusCode XmlWriter::stagedValue(void* self, ValueKind kind, std::int32_t length,
                                  const void* value) {
  auto* writer = static_cast<XmlWriter*>(self);
  try {
    return writer->stageValue(*writer->state_, kind, length, value);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

// The row's status byte and last value, and every value the writer's fast path did not put
// into the row buffer; the row's place is the row buffer's.
StatusCode XmlWriter::stageValue(WriterState& state, ValueKind kind, std::int32_t length,
                                 const void* value) {
  if (!state.buffer) return kSendFailed;
  WriterState::RowTape& tape = state.tape;
  RowStager& stager = *stager_;
  std::uint32_t index = tape.slot;
  if (index == 0) {
    if (!value || kind != ValueKind::Present) return status::kInvalidParameter;
    stager.beginRow(*static_cast<const std::uint8_t*>(value));
  } else if (kind != ValueKind::Present) {
    stager.addNothing();
  } else if (length < 0) {
    return status::kXmlDelayedFetch;
  } else if (value) {
    stager.addValue(index - 1, length, value);
  } else {
    stager.addNothing();
  }
  if (++index <= stagedSlots_) {
    tape.slot = index;
    return status::kOk;
  }
  return endStagedRow(state);
}

StatusCode XmlWriter::stagedRowEnd(void* self) {
  auto* writer = static_cast<XmlWriter*>(self);
  WriterState& state = *writer->state_;
  if (!state.buffer) return kSendFailed;
  if (state.tape.slot != writer->stagedSlots_ + 1) return status::kNotApplicable;
  try {
    return writer->endStagedRow(state);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode XmlWriter::stagedRowsDeferred(void* self, const WriterState::RowRecorder* recorder,
                                         const std::uint64_t* rows, std::size_t count) {
  auto* writer = static_cast<XmlWriter*>(self);
  WriterState& state = *writer->state_;
  if (!state.buffer) return kSendFailed;
  if (state.tape.slot != 0) return status::kNotApplicable;
  try {
    const StatusCode s = writer->stager_->deferRows(recorder, rows, count);
    if (isFailure(s)) return writer->endStaging(state, true, s);
    state.rowCount += static_cast<std::uint32_t>(count);
    state.topRowsWritten += static_cast<std::uint32_t>(count);
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

// The last value of a row for the workers is in the row buffer: the row is complete.
StatusCode XmlWriter::endStagedRow(WriterState& state) {
  state.tape.slot = 0;
  state.rowCount += 1;
  state.topRowsWritten += 1;
  const StatusCode s = stager_->endRow();
  if (isFailure(s)) return endStaging(state, true, s);
  return status::kOk;
}

StatusCode XmlWriter::endStaging(WriterState& state, bool discard, StatusCode failure) {
  if (!stager_) return status::kOk;
  if (stagedLevel_) stagedLevel_->slotIndex = state.tape.slot;  // the row's place goes back
  std::uint64_t sent = 0;
  StatusCode s = failure;
  if (!discard) s = stager_->finish(&sent);
  dropStager(state);
  state.sentBytes += sent;
  if (isFailure(s)) loseDocument(state);
  return s;
}

void XmlWriter::dropStager(WriterState& state) {
  stager_.reset();
  if (state.rowValueContext == this) {
    state.rowValueHook = nullptr;
    state.rowEndHook = nullptr;
    state.rowDeferHook = nullptr;
    state.rowValueContext = nullptr;
  }
  state.tape = WriterState::RowTape();
}

void XmlWriter::loseDocument(WriterState& state) {
  // Part of the document is lost: nothing more can be written into it.
  state.releaseBuffer();
  state.sink = nullptr;
}

// ---- Finishing ----

StatusCode XmlWriter::placeDeclaration(WriterState& state) {
  const std::size_t need = x_.DeclarationLength();
  if (need != declReserved_) {
    OSTREL_RETURN_IF_ERROR(state.ensureFree(pos_, need));
    std::memmove(state.buffer + need, state.buffer + declReserved_, pos_ - declReserved_);
    pos_ = pos_ - declReserved_ + need;
    declReserved_ = need;
  }
  x_.WriteDeclaration(state.buffer);
  return status::kOk;
}

StatusCode XmlWriter::sendOutput(WriterState& state) {
  // The declaration goes out with the first part; the encoding cannot change after that.
  if (state.sentBytes == 0) OSTREL_RETURN_IF_ERROR(placeDeclaration(state));
  if (!state.sink->send(state.buffer, pos_)) {
    loseDocument(state);
    return kSendFailed;
  }
  state.sentBytes += pos_;
  pos_ = 0;
  state.rowPos = 0;
  return status::kOk;
}

StatusCode XmlWriter::takePacket(WriterState& state, PacketBytes* out) {
  state_ = &state;
  OSTREL_RETURN_IF_ERROR(endStaging(state, false));
  if (!rowsStarted_) OSTREL_RETURN_IF_ERROR(startRows(state));
  OSTREL_RETURN_IF_ERROR(reserve(kSlack));
  popTo(0);
  // The declaration goes into the room reserved for it, unless it went out with the part of the
  // document sent to the sink: the packet handed over is then the rest.
  if (state.sentBytes == 0) OSTREL_RETURN_IF_ERROR(placeDeclaration(state));
  state.sink = nullptr;
  state.rowPos = pos_;
  state.handOver(pos_, out);
  return status::kOk;
}

StatusCode XmlWriter::packetLength(const WriterState& state, std::uint32_t* out) {
  const std::uint64_t staged = stager_ ? stager_->textLength() : 0;
  *out = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      state.sentBytes + staged + pos_, std::numeric_limits<std::uint32_t>::max()));
  return status::kOk;
}

}  // namespace ostrel::xml
