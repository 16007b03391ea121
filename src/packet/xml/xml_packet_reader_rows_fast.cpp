// The XML reading path's rows on the fast path: the row state and attribute values read into
// the caller's buffers, a row at a time when the attributes stand in slot order. Whatever it
// does not take, the general path reads (xml_packet_reader_rows.cpp).
#include <cstdint>

#include "core/byte_order.hpp"
#include "packet/xml/xml_packet_reader.hpp"
#include "types/bcd.hpp"
#include "types/date_time_text.hpp"
#include "types/number_text.hpp"

namespace ostrel::xml::reader {

// The low `width` bytes of v, least significant first.
[[gnu::always_inline]] inline void storeLowBytes(std::uint8_t* dest, std::uint32_t v,
                                                 std::uint32_t width) {
  if (width == 4) {
    storeU32(dest, v);
  } else if (width == 2) {
    storeU16(dest, static_cast<std::uint16_t>(v));
  } else {
    for (std::uint32_t i = 0; i < width; ++i)
      dest[i] = static_cast<std::uint8_t>(std::uint64_t{v} >> (8 * i));
  }
}

namespace {
// Whether values of the form are parsed by parseFixedText.
inline bool isFixedForm(SlotForm form) {
  return static_cast<unsigned>(form) - static_cast<unsigned>(SlotForm::Integer32) <=
         static_cast<unsigned>(SlotForm::Bcd) - static_cast<unsigned>(SlotForm::Integer32);
}

// The value of a Fixed form from its text, into the `fixedLength` bytes its codec stores at
// `dest` (zeros for a null one, a decimal's left as they were): whether it is present.
[[gnu::always_inline]] inline bool parseFixedText(SlotForm form, const char* t, std::size_t length,
                                                  std::uint8_t* dest, std::uint32_t fixedLength) {
  switch (form) {
    case SlotForm::Integer32: {
      std::int32_t v = 0;
      const bool present = types::parseInteger32(t, length, v);
      storeLowBytes(dest, static_cast<std::uint32_t>(v), fixedLength);
      return present;
    }
    case SlotForm::Integer64: {
      std::int64_t v = 0;
      const bool present = types::parseInteger64(t, length, v);
      storeI64(dest, v);
      return present;
    }
    case SlotForm::Boolean: {
      std::int32_t v = 0;
      const bool present = types::parseBoolean(t, length, v);
      storeLowBytes(dest, present && v ? 1 : 0, fixedLength);
      return present;
    }
    case SlotForm::Float: {
      double v = 0;
      const bool present = types::parseFloat(t, length, v);
      storeF64(dest, present ? v : 0.0);
      return present;
    }
    case SlotForm::Date: {
      std::int32_t day = 0;
      const bool present = types::parseDate(t, length, day);
      storeI32(dest, present ? day : 0);
      return present;
    }
    case SlotForm::Time: {
      std::uint32_t ms = 0;
      const bool present = types::parseTime(t, length, ms);
      storeU32(dest, present ? ms : 0);
      return present;
    }
    case SlotForm::DateTime: {
      double v = 0;
      const bool present = types::parseDateTime(t, length, v);
      storeF64(dest, present ? v : 0.0);
      return present;
    }
    case SlotForm::Bcd:
      // (its codec's fixed length is the parsed form's size; a text that is no value leaves
      // the bytes untouched)
      return types::parseDecimal(t, length, dest) == types::DecimalParse::Value;
    case SlotForm::Codec:
    case SlotForm::String8:
      break;
  }
  return false;
}
}  // namespace

// The general path's result for the row state and for values of attribute-form columns, read
// into a buffer, within the rows: true when it took the value (result set), false when it looked
// at nothing and the general path must run.
inline bool XmlReader::readRowValueFast(ReaderState& state, std::uint32_t* size, void* value,
                                        ValueKind* kind, StatusCode& result) {
  if (!value || !size || !kind || *size == 0 || !state.opened || !packet_ || released_ ||
      !metadataFinished_ || nestedEndPending_ || isFailure(state.slotFailure))
    return false;
  const std::uint32_t current = state.currentLevel;
  ColumnLevel& level = state.levels[current];
  XmlLevel& xlevel = xml_[current];
  const std::uint32_t index = level.slotIndex;
  std::size_t n = 1;
  ValueKind k = ValueKind::Present;
  if (index == 0) {
    if (rowDataPending_) return false;
    static_cast<std::uint8_t*>(value)[0] = readRowState(xlevel);
  } else {
    if (index - 1 >= xlevel.attrSlots.size()) return false;
    const AttrSlot& slot = xlevel.attrSlots[index - 1];
    if (!slot.column) return false;
    if (index - 1 < xlevel.rowTextsKnown) {
      // The row's attributes were matched in slot order: the text is at hand.
      const std::string_view text = xlevel.slotTexts[index - 1];
      if (text.data())
        n = decodeAttributeText(*slot.column, *slot.codec, text, value, *size, k);
      else
        k = ValueKind::Unchanged;
    } else {
      n = readAttributeValue(*slot.column, std::string_view(slot.name, slot.nameLength),
                             *slot.codec, xlevel.attrs(), index - 1, value, *size, k);
    }
    if (k != ValueKind::Present) n = 0;
    if (n > *size) {
      // Too long for the caller's buffer: nothing is taken; the caller asks again with room.
      *size = static_cast<std::uint32_t>(n);
      result = status::kInvalidParameter;
      return true;
    }
  }
  level.slotIndex = index + 1;
  *size = static_cast<std::uint32_t>(n);
  *kind = k;
  result = index + 1 <= level.slotCount() ? status::kOk : finishRows(state);
  return true;
}

StatusCode XmlReader::readRowValue(ReaderState& state, std::uint32_t* size, void* value,
                                   ValueKind* kind) {
  StatusCode result;
  if (readRowValueFast(state, size, value, kind, result)) return result;
  return readRowValueGeneral(state, size, value, kind);
}

// The row state and the values of readRowValueFast's kind in one call: the state is tested once
// per row, and each value goes straight to its target.
bool XmlReader::readRow(ReaderState& state, std::uint8_t* rowState, RowValueTarget* targets,
                        std::uint32_t count, std::uint32_t* taken, StatusCode* result) {
  if (!state.opened || !packet_ || released_ || !metadataFinished_ || nestedEndPending_ ||
      rowDataPending_ || isFailure(state.slotFailure))
    return false;
  const std::uint32_t current = state.currentLevel;
  ColumnLevel& level = state.levels[current];
  XmlLevel& xlevel = xml_[current];
  if (level.slotIndex != 0 || count > level.slotCount() || count > xlevel.attrSlots.size())
    return false;
  std::uint32_t k = 0;
  if (!prefetchTried_ && current == 0) startPrefetch(state, xlevel, targets, count);
  const bool decodedOnWorkers = prefetch_ && current == 0 && !xlevel.rowAttrsParsed &&
                                prefetch_->take(xlevel.rowAttrText, targets, count, rowState);
  if (decodedOnWorkers) k = count;
  if (!decodedOnWorkers && prefetch_ && isFailure(prefetch_->failure())) {
    *taken = 0;  // a worker's failure is the reading's
    *result = prefetch_->failure();
    return true;
  }
  if (decodedOnWorkers ||
      (!xlevel.rowAttrsParsed && readRowInOrder(xlevel, rowState, targets, count, &k))) {
    level.slotIndex = k + 1;
    *taken = k;
    *result = level.slotIndex <= level.slotCount() ? status::kOk : finishRows(state);
    return true;
  }
  *rowState = readRowState(xlevel);
  for (; k < count; ++k) {
    const AttrSlot& slot = xlevel.attrSlots[k];
    RowValueTarget& target = targets[k];
    if (!slot.column || !target.dest || target.capacity == 0) break;
    ValueKind kind = ValueKind::Present;
    std::size_t n =
        readAttributeValue(*slot.column, std::string_view(slot.name, slot.nameLength), *slot.codec,
                           xlevel.attrs(), k, target.dest, target.capacity, kind);
    if (kind != ValueKind::Present) n = 0;
    if (n > target.capacity) break;  // left for readRowValue, which measures it
    target.size = static_cast<std::uint32_t>(n);
    target.kind = kind;
  }
  level.slotIndex = k + 1;
  *taken = k;
  *result = level.slotIndex <= level.slotCount() ? status::kOk : finishRows(state);
  return true;
}

// The values of the row's leading texts (slotTexts, as matched in order) into their targets, up
// to the first target without room: the number taken. The common Fixed forms are parsed here,
// 8-bit strings decoded at once, the others read by the codec. kCodePage: the text's
// valuesInCodePage.
template <bool kCodePage>
inline std::uint32_t XmlReader::decodeRowTexts(const XmlLevel& xlevel, RowValueTarget* targets,
                                               std::uint32_t count) {
  const AttrSlot* const slots = xlevel.attrSlots.data();
  const std::string_view* const texts = xlevel.slotTexts.data();
  std::uint32_t k = 0;
  for (; k < count; ++k) {
    RowValueTarget& target = targets[k];
    if (!target.dest || target.capacity == 0) break;
    const std::string_view text = texts[k];
    if (!text.data()) {
      target.size = 0;
      target.kind = ValueKind::Unchanged;
      continue;
    }
    const AttrSlot& slot = slots[k];
    auto* const dest = static_cast<std::uint8_t*>(target.dest);
    // A text left in the code page is parsed in its UTF-8 form, which the codec makes, unless it
    // is its own UTF-8 form.
    if (isFixedForm(slot.form) && target.capacity >= slot.fixedLength &&
        (!kCodePage || isPlainText(text.data(), text.size()))) {
      const bool present =
          parseFixedText(slot.form, text.data(), text.size(), dest, slot.fixedLength);
      target.size = present ? slot.fixedLength : 0;
      target.kind = present ? ValueKind::Present : ValueKind::Null;
      continue;
    }
    ValueKind kind = ValueKind::Present;
    std::size_t n =
        slot.form == SlotForm::String8
            ? decodeString8(packet_.get(), text.data(), text.size(), false, dest, target.capacity)
            : decodeAttributeText(*slot.column, *slot.codec, text, dest, target.capacity, kind);
    if (kind != ValueKind::Present) n = 0;
    if (n > target.capacity) break;  // left for readRowValue, which measures it
    target.size = static_cast<std::uint32_t>(n);
    target.kind = kind;
  }
  return k;
}

// readRow for a row whose attributes stand in slot order (any of them may be missing, and
// RowState may stand anywhere once): their texts are taken without a list, and the
// values are those the list's lookups would give, there being one attribute of each name.
// False, with nothing taken, when the row is not of that form.
inline bool XmlReader::readRowInOrder(XmlLevel& xlevel, std::uint8_t* rowState,
                                      RowValueTarget* targets, std::uint32_t count,
                                      std::uint32_t* taken) {
  const auto names = static_cast<std::uint32_t>(xlevel.slotNames.size());
  if (names == 0 || count > names) return false;
  std::uint32_t found = 0;
  std::string_view stateText;
  // The row's attribute text lies in the tokenizer's text, which may be read on to its end.
  const std::string_view attrText = xlevel.rowAttrText;
  if (attrText.size() > INT32_MAX) return false;  // a codec takes a length of 32 bits
  const std::string_view text = tok().text();
  const char* readable = nullptr;
  if (attrText.data() >= text.data() &&
      attrText.data() + attrText.size() <= text.data() + text.size())
    readable = text.data() + text.size();
  if (!Attr_List::matchInOrder(attrText, xlevel.slotNames.data(), names, "RowState",
                               xlevel.slotTexts.data(), &found, &stateText, xlevel.slotForms.data(),
                               readable))
    return false;
  *rowState = stateText.data() ? rowStateOf(stateText) : 0;
  xlevel.rowTextsKnown = names;
  *taken = packet_->valuesInCodePage() ? decodeRowTexts<true>(xlevel, targets, count)
                                       : decodeRowTexts<false>(xlevel, targets, count);
  return true;
}

}  // namespace ostrel::xml::reader
