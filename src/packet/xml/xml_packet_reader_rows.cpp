// The XML reading path's rows on the general path: the row state and values of every form
// (attributes, child elements, nested tables), value by value through the value codecs.
#include "core/byte_order.hpp"
#include "packet/xml/xml_packet_reader.hpp"
#include "types/ascii.hpp"
#include "types/base64.hpp"
#include "types/string_text.hpp"

namespace ostrel::xml::reader {

std::size_t XmlReader::decodeValue(const ColumnInfo& ci, FLDConv& codec, std::string_view text,
                                   void* value, std::size_t capacity, bool& isNull) {
  auto* dest = static_cast<std::uint8_t*>(value);
  if (!dest) capacity = 0;
  isNull = false;
  switch (ci.read) {
    case ValueRead::String8:
      return decodeString8(packet_.get(), text.data(), text.size(), false, dest, capacity);
    case ValueRead::String16:
      return decodeString16(packet_.get(), text.data(), text.size(), dest, capacity);
    case ValueRead::Bytes:
      // (base64 text is long: the tokenizer's plain-text scan takes sixteen bytes a step)
      if (tok().valuesInCodePage() && !isPlainText(text.data(), text.size())) {
        // Read from the text's UTF-8 form, as the engine takes it.
        const std::string_view v = engineText(packet_.get(), text, bytesText_);
        return types::decodeBase64(v.data(), v.size(), dest, capacity);
      }
      if (text.data() == bytesCacheText_ && text.size() == bytesCacheLength_ && text.data()) {
        const std::size_t n = bytesCacheSize_;
        if (dest) {
          std::size_t k = n < capacity ? n : capacity;
          if (k > bytesCache_.size()) k = bytesCache_.size();
          if (k > 0) std::memcpy(dest, bytesCache_.data(), k);
        }
        return n;
      }
      if ((!dest || text.size() / 4 * 3 > capacity) && text.data()) {
        // Sizing, or a value that may not fit the caller's buffer: the decoded bytes are kept
        // for the read that follows, which asks again with room. Every three bytes take four
        // characters, so the text's length bounds them.
        if (bytesCache_.size() < text.size()) bytesCache_.resize(text.size());
        bytesCacheText_ = text.data();
        bytesCacheLength_ = text.size();
        bytesCacheSize_ =
            types::decodeBase64(text.data(), text.size(), bytesCache_.data(), bytesCache_.size());
        if (dest) {
          const std::size_t k = bytesCacheSize_ < capacity ? bytesCacheSize_ : capacity;
          if (k > 0) std::memcpy(dest, bytesCache_.data(), k);
        }
        return bytesCacheSize_;
      }
      return types::decodeBase64(text.data(), text.size(), dest, capacity);
    case ValueRead::Nested:
      return 0;
    case ValueRead::Repeat:
    case ValueRead::Fixed:
      break;
  }
  std::int32_t length = static_cast<std::int32_t>(text.size());
  std::size_t n = ci.fixedLength;
  if (ci.read == ValueRead::Repeat) {
    codec.readValue(nullptr, bytesOf(text), nullptr, &length);
    n = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (!dest) return n;
    length = static_cast<std::int32_t>(text.size());
  }
  std::int32_t null = 0;
  if (dest && capacity < n) {
    // The caller's buffer holds only the start of the value.
    spill_.resize(n);
    codec.readValue(spill_.data(), bytesOf(text), &null, &length);
    std::memcpy(dest, spill_.data(), capacity);
  } else {
    codec.readValue(dest, bytesOf(text), &null, &length);
  }
  isNull = null != 0;
  return n;
}

void XmlReader::beginRow(XmlLevel& level, const XMLTOKEN& row) {
  level.rowAttrText = row.attrText;
  level.rowAttrsParsed = false;
  level.rowTextsKnown = 0;
  level.rowIsLeaf = row.kind == XmlTokenKind::Leaf;
  level.rowName = row.name;
}

void XmlReader::release(ReaderState& state) {
  prefetch_.reset();
  released_ = true;
  state.dropPacket();
}

StatusCode XmlReader::valueSize(ReaderState& state, std::uint32_t* size) {
  if (!state.opened || !packet_) return status::kNotApplicable;
  if (released_) return status::kEof;
  if (!metadataFinished_) return status::kNotApplicable;
  if (isFailure(state.slotFailure)) return state.slotFailure;
  if (nestedEndPending_) return status::kEof;
  const ColumnLevel& level = state.levels[state.currentLevel];
  std::size_t n = 0;
  if (level.slotIndex == 0) {
    if (rowDataPending_) {
      tok().SavePosition();
      XMLTOKEN t;
      StatusCode s = tok().NextToken(t);
      if (isSuccess(s) && t.name != "ROWDATA") s = status::kMismatch;
      if (isSuccess(s) && t.kind != XmlTokenKind::Start) s = status::kEof;
      if (isSuccess(s)) s = tok().NextToken(t);
      if (isSuccess(s) && !nameBegins("ROW", t.name)) s = status::kMismatch;
      if (isSuccess(s) && t.kind == XmlTokenKind::End) s = status::kEof;
      tok().RestorePosition();
      OSTREL_RETURN_IF_ERROR(s);
    }
    n = 1;
  } else {
    const ValueSlot& slot = level.slots.slots[level.slotIndex - 1];
    const ColumnInfo& ci = xml_[state.currentLevel].columns[slot.column];
    bool isNull;
    if (ci.read == ValueRead::Nested) {
      n = 4;
    } else if (ci.read == ValueRead::Fixed) {
      n = ci.fixedLength;
    } else if (ci.attributeForm) {
      const Attr_List& attrs = xml_[state.currentLevel].attrs();
      if (const std::uint32_t i = attrs.lookup(ci.tagName, level.slotIndex - 1))
        n = decodeValue(ci, *slot.codec, attrs.entry(i).value, nullptr, 0, isNull);
    } else if (xml_[state.currentLevel].rowIsLeaf) {
      n = 0;  // an empty-element row holds no element-form value
    } else {
      tok().SavePosition();
      bool empty = true;
      std::string_view text;
      const StatusCode s = tok().ExpectLeaf(ci.tagName, &empty, &text);
      tok().RestorePosition();
      OSTREL_RETURN_IF_ERROR(s);
      if (!empty) n = decodeValue(ci, *slot.codec, text, nullptr, 0, isNull);
    }
  }
  if (size) *size = static_cast<std::uint32_t>(n);
  return status::kOk;
}

StatusCode XmlReader::readRowValueGeneral(ReaderState& state, std::uint32_t* size, void* value,
                                          ValueKind* kind) {
  if (!state.opened || !packet_) return status::kNotApplicable;
  if (released_) return status::kEof;
  if (value && (!size || *size == 0)) return status::kInvalidParameter;
  if (!value && !kind) return valueSize(state, size);
  if (!metadataFinished_) return status::kNotApplicable;
  if (isFailure(state.slotFailure)) return state.slotFailure;

  if (nestedEndPending_) {
    // The rows of a nested value are over; the enclosing row goes on (or ends) here.
    nestedEndPending_ = false;
    OSTREL_RETURN_IF_ERROR(finishRows(state));
    return status::kEof;
  }

  const std::uint32_t current = state.currentLevel;
  ColumnLevel& level = state.levels[current];
  XmlLevel& xlevel = xml_[current];
  const std::size_t capacity = value ? *size : 0;
  std::size_t n = 0;
  ValueKind k = ValueKind::Present;
  std::int32_t nestedCount = 0;
  bool enterNested = false;

  if (level.slotIndex == 0) {
    if (rowDataPending_) {
      rowDataPending_ = false;
      XMLTOKEN t;
      OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
      if (t.name != "ROWDATA") return status::kMismatch;
      if (t.kind != XmlTokenKind::Start) {  // ROWDATA without rows
        release(state);
        return status::kEof;
      }
      OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
      if (!nameBegins("ROW", t.name)) return status::kMismatch;
      if (t.kind == XmlTokenKind::End) {
        release(state);
        return status::kEof;
      }
      beginRow(xlevel, t);
    }
    const std::uint8_t rowState = readRowState(xlevel);
    if (value) static_cast<std::uint8_t*>(value)[0] = rowState;
    n = 1;
    level.slotIndex = 1;
  } else {
    const ValueSlot& slot = level.slots.slots[level.slotIndex - 1];
    const ColumnInfo& ci = xlevel.columns[slot.column];
    bool isNull = false;
    if (xlevel.rowIsLeaf && (ci.read == ValueRead::Nested || !ci.attributeForm)) {
      // An empty-element row has no children: its nested tables and element-form values are
      // null, and the element after it (the next row, whose name may begin like a column's)
      // is not looked at.
      k = ValueKind::Null;
      n = ci.read == ValueRead::Nested ? 4 : 0;
      if (value && capacity < n) {
        *size = static_cast<std::uint32_t>(n);
        return status::kInvalidParameter;
      }
      if (value && n == 4) storeI32(static_cast<std::uint8_t*>(value), 0);
    } else if (ci.read == ValueRead::Nested) {
      tok().SavePosition();
      XMLTOKEN t;
      OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
      if ((t.kind == XmlTokenKind::Start || t.kind == XmlTokenKind::Leaf) &&
          nameBegins(t.name, ci.tagName)) {
        // An element without rows is a present value with 0 rows.
        nestedCount = t.kind == XmlTokenKind::Start ? kNestedRowsFollow : 0;
        enterNested = nestedCount > 0;
      } else {
        tok().RestorePosition();  // the element is missing: a null value
        k = ValueKind::Null;
      }
      n = 4;
      if (value && capacity < 4) {
        tok().RestorePosition();
        *size = 4;
        return status::kInvalidParameter;
      }
      if (value) storeI32(static_cast<std::uint8_t*>(value), nestedCount);
    } else if (ci.attributeForm) {
      n = readAttributeValue(ci, ci.tagName, *slot.codec, xlevel.attrs(), level.slotIndex - 1,
                             value, capacity, k);
    } else {
      bool empty = true;
      std::string_view text;
      tok().SavePosition();
      OSTREL_RETURN_IF_ERROR(tok().ExpectLeaf(ci.tagName, &empty, &text));
      if (empty) {
        k = ValueKind::Null;
      } else {
        n = decodeValue(ci, *slot.codec, text, value, capacity, isNull);
        if (isNull) k = ValueKind::Null;
      }
    }
    if (k != ValueKind::Present && ci.read != ValueRead::Nested) n = 0;
    if (value && n > capacity) {
      // Too long for the caller's buffer: nothing is taken; the caller asks again with room.
      if (!ci.attributeForm) tok().RestorePosition();
      *size = static_cast<std::uint32_t>(n);
      return status::kInvalidParameter;
    }
    ++level.slotIndex;
  }
  if (size) *size = static_cast<std::uint32_t>(n);
  if (kind) *kind = k;

  if (enterNested) {
    const std::uint32_t nested = level.slots.slots[level.slotIndex - 2].nestedLevel;
    ColumnLevel& child = state.levels[nested];
    child.nestedRowsLeft = kNestedRowsFollow;
    child.slotIndex = 0;
    state.currentLevel = nested;
    XMLTOKEN t;
    OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
    if (t.kind == XmlTokenKind::End) {  // only comments inside: no rows after all
      state.currentLevel = child.parent;
      nestedEndPending_ = true;
      return status::kOk;
    }
    beginRow(xml_[nested], t);
    return status::kOk;
  }
  if (level.slotIndex <= level.slotCount()) return status::kOk;  // the row goes on
  return finishRows(state);
}

StatusCode XmlReader::finishRows(ReaderState& state) {
  for (;;) {
    ColumnLevel& level = state.levels[state.currentLevel];
    if (level.slotIndex <= level.slotCount()) return status::kOk;
    XmlLevel& xlevel = xml_[state.currentLevel];
    level.slotIndex = 0;
    if (!xlevel.rowIsLeaf) OSTREL_RETURN_IF_ERROR(tok().ExpectEnd());
    XMLTOKEN t;
    OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
    const bool top = state.currentLevel == 0;
    if (t.kind == XmlTokenKind::End) {  // the end of this level's rows
      if (top) {
        ++state.nextRow;
        release(state);
      } else {
        --level.nestedRowsLeft;
        state.currentLevel = level.parent;
        nestedEndPending_ = true;
      }
      return status::kOk;
    }
    if (top) {
      ++state.nextRow;
    } else if (--level.nestedRowsLeft <= 0) {
      state.currentLevel = level.parent;
      continue;
    }
    beginRow(xlevel, t);
    return status::kOk;
  }
}

}  // namespace ostrel::xml::reader
