// The XML writing path's rows (layout in xml_write_path.hpp): the value codecs of every level,
// the fast path (a value written straight into the row's start tag) and the general path (row
// starts, nested tables, values after a nested element), and closing rows and levels. Rows of a
// flat table going to a sink are formatted on workers instead (xml_write_path.cpp).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "packet/binary/row_encoder.hpp"
#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_row_stager.hpp"
#include "packet/xml/xml_write_path.hpp"
#include "platform/memory_budget.hpp"

namespace ostrel::xml {

StatusCode XmlWriter::slotCodecFactory(void* context, const PacketColumnDesc& column,
                                       std::unique_ptr<FLDConv>* out) {
  auto* self = static_cast<XmlWriter*>(context);
  const auto it = std::lower_bound(
      self->columnIndex_.begin(), self->columnIndex_.end(), &column,
      [](const auto& entry, const PacketColumnDesc* p) { return std::less<>()(entry.first, p); });
  if (it == self->columnIndex_.end() || it->first != &column) return status::kInvalidFieldType;
  const auto [level, index] = it->second;
  const LevelXml& l = self->lx_[level];
  // Memo values travel as strings; the column keeps "bin.hex".
  std::unique_ptr<XmlFLDConv> codec;
  OSTREL_RETURN_IF_ERROR(
      CreateXmlValueCodec(xmlValueWord(column.typeWord, l.subtypes[index]), &self->x_, codec));
  codec->setTagName(l.tags[index].c_str());
  *out = std::move(codec);
  return status::kOk;
}

StatusCode XmlWriter::prepareSlots(WriterState& state) {
  columnIndex_.clear();
  for (std::uint32_t k = 0; k < state.levels.size(); ++k) {
    const auto& columns = state.levels[k].columns;
    for (std::uint32_t i = 0; i < columns.size(); ++i)
      columnIndex_.push_back({&columns[i], {k, i}});
  }
  std::sort(columnIndex_.begin(), columnIndex_.end(),
            [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
  const StatusCode s =
      prepareAllLevelSlots(state.levels, kMaxSlotsPerLevel, &slotCodecFactory, this);
  columnIndex_.clear();
  if (isFailure(s)) {
    state.slotsFailed = true;
    // Memory running out stays what it is; any other refusal is a type with no XML form.
    return (s & 0xFFFFu) == status::kNoMemory ? s : status::kInvalidFieldType;
  }
  state.slotsPrepared = true;
  return status::kOk;
}

StatusCode XmlWriter::startRows(WriterState& state) {
  rowsStarted_ = true;
  state.rowsBegun = true;
  if (x_.hasMetadata()) {
    openDocument();
    for (std::uint32_t k = static_cast<std::uint32_t>(lx_.size()); k-- > 0;)
      OSTREL_RETURN_IF_ERROR(finishLevel(k));
    OSTREL_RETURN_IF_ERROR(reserve(kSlack));
    popTo(metadataDepth_);
  } else {
    OSTREL_RETURN_IF_ERROR(reserve(kSlack));
    openDocument();
  }
  OSTREL_RETURN_IF_ERROR(reserve(kSlack));
  pushClosed("ROWDATA");
  return status::kOk;
}

StatusCode XmlWriter::closeRow(std::uint32_t level) {
  LevelXml& l = *levelXml_[level];
  if (l.nestedOpened && !l.pending.empty()) {
    // Attributes of columns after a nested column go into the row's start tag.
    const std::size_t n = l.pending.size();
    OSTREL_RETURN_IF_ERROR(reserve(n));
    std::uint8_t* b = state_->buffer;
    std::memmove(b + l.attrInsertAt + n, b + l.attrInsertAt, pos_ - l.attrInsertAt);
    std::memcpy(b + l.attrInsertAt, l.pending.data(), n);
    pos_ += n;
  }
  l.pending.clear();
  l.nestedOpened = false;
  OSTREL_RETURN_IF_ERROR(reserve(kSlack));
  pop();
  return status::kOk;
}

StatusCode XmlWriter::completeRows(WriterState& state) {
  for (;;) {
    const std::uint32_t cur = state.currentLevel;
    ColumnLevel& level = state.levels[cur];
    if (level.slotIndex <= level.slotCount()) break;
    OSTREL_RETURN_IF_ERROR(closeRow(cur));
    level.slotIndex = 0;
    if (cur == 0) {
      state.rowCount += 1;
      state.topRowsWritten += 1;
      if (state.sink && pos_ >= kSendBytes) OSTREL_RETURN_IF_ERROR(sendOutput(state));
      break;
    }
    level.nestedRowsLeft -= 1;
    if (level.nestedRowsLeft != 0) break;
    OSTREL_RETURN_IF_ERROR(reserve(kSlack));
    pop();  // the nested column's element
    state.currentLevel = level.parent;
  }
  state.rowPos = pos_;
  return status::kOk;
}

StatusCode XmlWriter::putRowValue(WriterState& state, ValueKind kind, std::int32_t length,
                                  const void* value) {
  state_ = &state;
  if (stager_) return stageValue(state, kind, length, value);
  // The fast path: a value of a column that is not a nested table, written straight into the
  // row's start tag.
  if (state.buffer && state.slotsPrepared && kind == ValueKind::Present && value && length >= 0) {
    ColumnLevel& level = state.levels[state.currentLevel];
    if (level.slotIndex != 0 && !levelXml_[state.currentLevel]->nestedOpened) {
      const ValueSlot& slot = level.slots.slots[level.slotIndex - 1];
      if (!slot.nested) {
        auto& codec = *static_cast<XmlFLDConv*>(slot.codec);
        OSTREL_RETURN_IF_ERROR(reserve(XmlRowFormat::valueBound(codec, value, length)));
        commit(XmlRowFormat::writeValue(codec, out(), value, length));
        level.slotIndex += 1;
        if (level.slotIndex <= level.slotCount()) return status::kOk;
        return completeRows(state);
      }
    }
  }
  return putOtherRowValue(state, kind, length, value);
}

StatusCode XmlWriter::putOtherRowValue(WriterState& state, ValueKind kind, std::int32_t length,
                                       const void* value) {
  if (!state.buffer) return status::kNotApplicable;
  if (!state.slotsPrepared) {
    if (state.slotsFailed || isFailure(prepareSlots(state))) return status::kRowsNotReady;
  }
  const std::uint32_t cur = state.currentLevel;
  ColumnLevel& level = state.levels[cur];
  LevelXml& l = *levelXml_[cur];

  if (level.slotIndex == 0) {
    if (!value || kind != ValueKind::Present) return status::kInvalidParameter;
    if (!rowsStarted_) {
      if (cur != 0) return status::kRowsNotReady;
      OSTREL_RETURN_IF_ERROR(startRows(state));
      if (state.sink && startStaging(state)) return stageValue(state, kind, length, value);
      if (!state.buffer) return kSendFailed;  // sending the document's start failed
    }
    OSTREL_RETURN_IF_ERROR(reserve(l.row.startBound()));
    pushRow(l, *static_cast<const std::uint8_t*>(value));
    l.nestedOpened = false;
    l.pending.clear();
    level.slotIndex = 1;
    if (level.slotIndex <= level.slotCount()) {
      state.rowPos = pos_;
      return status::kOk;
    }
    return completeRows(state);
  }

  const ValueSlot& slot = level.slots.slots[level.slotIndex - 1];
  if (kind == ValueKind::Present && length < 0) return status::kXmlDelayedFetch;
  if (kind == ValueKind::Present && value) {
    auto* codec = static_cast<XmlFLDConv*>(slot.codec);
    if (slot.nested) {
      std::int32_t count;
      std::memcpy(&count, value, sizeof count);
      if (count < -1) count = 0;
      const char* tag = levelXml_[slot.nestedLevel]->nestedTag.c_str();
      OSTREL_RETURN_IF_ERROR(reserve(6 * std::strlen(tag) + 16));
      if (!l.nestedOpened) {
        l.nestedOpened = true;
        l.attrInsertAt = pos_;
      }
      pushClosed(tag);
      level.slotIndex += 1;
      if (count == 0) {
        pop();
        return completeRows(state);
      }
      ColumnLevel& nested = state.levels[slot.nestedLevel];
      nested.nestedRowsLeft = count;
      nested.slotIndex = 0;
      nested.deferredCountAt = count == -1 ? 0 : kNoPosition;
      state.currentLevel = slot.nestedLevel;
      state.rowPos = pos_;
      return status::kOk;
    }
    const std::size_t bound = XmlRowFormat::valueBound(*codec, value, length);
    if (l.nestedOpened) {
      const std::size_t at = l.pending.size();
      if (!platform::memoryFits(std::uint64_t{at} + bound)) return status::kNoMemory;
      l.pending.resize(at + bound);
      auto* start = reinterpret_cast<std::uint8_t*>(l.pending.data()) + at;
      std::uint8_t* end = XmlRowFormat::writeValue(*codec, start, value, length);
      l.pending.resize(at + static_cast<std::size_t>(end - start));
    } else {
      OSTREL_RETURN_IF_ERROR(reserve(bound));
      commit(XmlRowFormat::writeValue(*codec, out(), value, length));
    }
  }
  level.slotIndex += 1;
  if (level.slotIndex <= level.slotCount()) return status::kOk;
  return completeRows(state);
}

// A planned row formatted straight from the record store: each value as the engine's general
// path hands it to putRowValue (the same value and length), written by the slot's codec into
// the row's start tag. A value the plan does not decide (a blob the general path's rules take)
// hands the rest of the row back at its field.
StatusCode XmlWriter::putPlannedRow(WriterState& state, const RowPlan& plan, std::uint32_t record,
                                    std::uint8_t rowStatus, std::uint32_t* from) {
  using Op = RowPlan::Step::Op;
  *from = kRowNotBegun;
  state_ = &state;
  // The first row of the document, rows going to workers and a row already begun take the
  // general path.
  if (stager_ || !state.buffer || !rowsStarted_ || !state.slotsPrepared) return status::kOk;
  const std::uint32_t cur = state.currentLevel;
  ColumnLevel& level = state.levels[cur];
  if (&level.slots != plan.slots || level.slotIndex != 0) return status::kOk;
  LevelXml& l = *levelXml_[cur];
  // Room for the row's start and end and every fixed-size value at once; a value of another
  // size makes room of its own (and again for the fixed-size values after it).
  if (l.boundsPlan != &plan) {
    l.boundsPlan = &plan;
    l.boundsBytes = 0;
    for (const RowPlan::Step& step : plan.steps)
      l.boundsBytes += static_cast<XmlFLDConv*>(step.slot->codec)->scalarBound();
  }
  const std::size_t scalarBytes = l.boundsBytes;
  OSTREL_RETURN_IF_ERROR(reserve(l.row.startBound() + l.row.endBound() + scalarBytes));
  pushRow(l, rowStatus);
  l.nestedOpened = false;
  l.pending.clear();
  std::uint8_t* p = out();

  const std::uint8_t* const nulls = plan.source->nullStates(record);
  const RowPlan::Step* const steps = plan.steps.data();
  const std::size_t count = plan.steps.size();
  std::uint8_t bcd[kSavedBcdBytes];
  std::size_t i = 0;
  for (; i < count; ++i) {
    const RowPlan::Step& step = steps[i];
    if (nulls[step.field] != static_cast<std::uint8_t>(ValueKind::Present)) continue;
    const std::uint8_t* value = step.column + std::size_t{record} * step.stride;
    auto& codec = *static_cast<XmlFLDConv*>(step.slot->codec);
    std::int32_t length = 0;
    if (step.op != Op::Copy) {  // a fixed value is the record's as it stands
      switch (step.op) {
        case Op::String:
          length = savedStringLength(value, step.bytes);
          break;
        case Op::Counted:
          length = savedCountedLength(value, step.bytes);
          value += kCountedPrefixBytes;
          break;
        case Op::Bcd:
          // The codec reads no more than its record bytes: a field that holds them all is
          // read where it stands.
          if (step.bytes < codec.recordBytes()) {
            fillSavedDecimal(bcd, sizeof bcd, value, step.bytes);
            value = bcd;
          }
          break;
        case Op::Blob:
          if (!plannedBlobValue(*plan.source, value, rowStatus, &value, &length)) goto handBack;
          if (!value) continue;  // written as null: nothing
          break;
        default:
          break;
      }
    }
    if (codec.scalarBound() == 0) {
      commit(p);
      OSTREL_RETURN_IF_ERROR(reserve(codec.maxWriteLength(value, length) + scalarBytes));
      p = out();
    }
    p = XmlRowFormat::writeValue(codec, p, value, length);
  }
handBack:
  commit(p);
  level.slotIndex = static_cast<std::uint32_t>(i + 1);
  state.rowPos = pos_;
  if (i < count) {
    *from = steps[i].field + 1;
    return status::kOk;
  }
  *from = 0;
  // A plan of the level's leading slots: the general path goes on after its last field.
  if (level.slotIndex <= level.slotCount()) {
    *from = steps[count - 1].field + 2;
    return status::kOk;
  }
  if (cur != 0) return completeRows(state);
  // A whole top-level row holds no nested element: completeRows' work for it, its start tag
  // ended with "/>" in the room made above.
  stackBytes_ -= stack_.back().bytes;
  stack_.pop_back();
  commit(x_.CloseStartTag(out(), true));
  level.slotIndex = 0;
  state.rowCount += 1;
  state.topRowsWritten += 1;
  if (state.sink && pos_ >= kSendBytes) OSTREL_RETURN_IF_ERROR(sendOutput(state));
  state.rowPos = pos_;
  return status::kOk;
}

StatusCode XmlWriter::endNestedRows(WriterState& state) {
  state_ = &state;
  if (!state.buffer) return status::kNotApplicable;
  const std::uint32_t cur = state.currentLevel;
  ColumnLevel& level = state.levels[cur];
  if (cur == 0 || level.slotIndex != 0 || level.deferredCountAt == kNoPosition)
    return status::kNotApplicable;
  level.deferredCountAt = kNoPosition;
  level.nestedRowsLeft = 0;
  OSTREL_RETURN_IF_ERROR(reserve(kSlack));
  pop();  // the nested column's element
  state.currentLevel = level.parent;
  return completeRows(state);
}

}  // namespace ostrel::xml
