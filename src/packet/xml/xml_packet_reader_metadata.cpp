// The XML reading path's columns and attributes: ReadColumn and ReadAttribute over METADATA,
// and the value codecs of every level, built at its end.
#include <algorithm>

#include "core/records.hpp"
#include "packet/xml/xml_known_attrs.hpp"
#include "packet/xml/xml_packet_reader.hpp"
#include "types/ascii.hpp"
#include "types/field_types.hpp"
#include "types/string_text.hpp"

namespace ostrel::xml::reader {

namespace {

// The type word of an attribute without a type of its own.
std::uint32_t stringWord() {
  static const std::uint32_t word = types::packetWordFromXmlTypeName("string");
  return word;
}

}  // namespace

StatusCode XmlReader::readColumn(ReaderState& state, PacketColumnDesc* out) {
  if (!packet_ || metadataFinished_ || xml_[state.currentLevel].columnsDone) return status::kEof;
  if (!out) return status::kInvalidParameter;
  XMLTOKEN t;
  if (fieldsPending_) {
    // The nested column's FIELDS start tag, after its attributes and PARAM children.
    fieldsPending_ = false;
    OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
    if (t.kind == XmlTokenKind::End) return status::kMismatch;
    if (t.kind == XmlTokenKind::Leaf) {
      xml_[state.currentLevel].columnsDone = true;
      return status::kEof;
    }
  }
  OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
  if (t.kind == XmlTokenKind::End || t.name == "PARAMS") {
    xml_[state.currentLevel].columnsDone = true;
    return status::kEof;
  }

  Attr_List& a = tok().attributes();
  a.parse(t.attrText);
  if (a.hasRepeatedName()) return status::kMismatch;
  bool attributeForm = true;
  std::uint32_t tagIndex = a.lookup("attrname", 1);
  if (!tagIndex) {
    attributeForm = false;
    tagIndex = a.lookup("tagname", 1);
  }
  if (!tagIndex) return status::kMismatch;
  a.markUsed(tagIndex);
  const std::string_view tag = a.entry(tagIndex).value;

  std::uint32_t word = 0;
  if (const std::uint32_t i = a.lookup("fieldtype", 2)) {
    a.markUsed(i);
    word = types::packetWordFromXmlTypeName(cut(a.entry(i).value, kNameBytes));
  }
  std::uint16_t attributeWord = 0;
  static constexpr struct {
    const char* name;
    std::uint32_t hint;
    std::uint16_t bit;
  } kFlags[] = {{"readonly", 3, faReadonly},
                {"hidden", 4, faHiddenCol},
                {"required", 5, faRequired},
                {"linkfield", 6, faLink}};
  for (const auto& flag : kFlags) {
    if (const std::uint32_t i = a.lookup(flag.name, flag.hint)) {
      a.markUsed(i);
      if (types::equalsNoCaseAscii(a.entry(i).value, "true")) attributeWord |= flag.bit;
    }
  }
  if (word == 0) return status::kInvalidFieldType;
  if (attributeForm) attributeWord |= faUnNamed;  // its values are attributes of the row element

  const bool utf8 = tok().textIsUtf8() || tok().valuesInCodePage();
  const std::uint32_t level = state.currentLevel;
  PacketColumnDesc column{};
  copyName(column.name, engineText(packet_.get(), tag, text_), kNameBytes, utf8);
  column.typeWord = word;
  column.attributeWord = attributeWord;
  state.levels[level].columns.push_back(column);
  state.levels[level].columnsDone++;
  ColumnInfo info;
  info.tagName.assign(tag);
  info.attributeForm = attributeForm;
  xml_[level].columns.push_back(std::move(info));
  attrHasColumn_ = true;
  attrLevel_ = level;
  attrColumn_ = static_cast<std::uint32_t>(xml_[level].columns.size() - 1);

  *out = column;
  if (const std::uint32_t i = a.lookup("fieldname", 1)) {
    // The engine's name for the column: an attribute text, so references are resolved.
    a.markUsed(i);
    copyName(out->name, decodeString8To(packet_.get(), a.entry(i).value, state.utf8Strings, text_),
             kNameBytes, state.utf8Strings);
  }
  // Names end at a zero byte: an empty one, or one that starts with a zero character, names
  // no field (and could not be written to a binary packet).
  if (out->name[0] == 0) return status::kFieldNameNull;

  if (types::packetTypeOf(word) == types::ptNestedTable) {
    std::uint32_t nested = 0;
    OSTREL_RETURN_IF_ERROR(beginNestedLevel(state.levels, level, 0, &nested));
    while (xml_.size() <= nested) xml_.emplace_back();
    state.currentLevel = nested;
    if (t.kind == XmlTokenKind::Start)
      fieldsPending_ = true;
    else
      xml_[nested].columnsDone = true;  // a nested column without FIELDS
  }
  return status::kOk;
}

StatusCode XmlReader::deliverAttribute(std::string_view attrName, std::size_t nameMax,
                                       std::uint32_t word, std::string_view text, char* name,
                                       std::uint32_t* typeWord, std::uint32_t* size, void* value,
                                       bool lookOnly) {
  const bool utf8Target = packet_->utf8Strings();
  std::unique_ptr<XmlFLDConv> codec;
  std::size_t n;
  if (isString8(word)) {
    // 8-bit string attributes are engine texts: UTF-8 when the engine's strings are.
    n = decodeString8(packet_.get(), text.data(), text.size(), utf8Target, nullptr, 0);
  } else {
    OSTREL_RETURN_IF_ERROR(CreateXmlValueCodec(word & ~types::kRoundtrip, packet_.get(), codec));
    std::int32_t length = static_cast<std::int32_t>(text.size());
    codec->readValue(nullptr, bytesOf(text), nullptr, &length);
    n = length > 0 ? static_cast<std::size_t>(length) : 0;
  }
  if (lookOnly) {  // AttributeSize: the caller's size is only an output
    if (size) *size = static_cast<std::uint32_t>(n);
    return status::kOk;
  }
  if (size) {
    if (*size < n) {
      *size = static_cast<std::uint32_t>(n);
      return status::kInvalidParameter;
    }
    *size = static_cast<std::uint32_t>(n);
  }
  if (name) copyName(name, attrName, nameMax, utf8Target);
  // A decimal's text gives the bytes of one packet value, whatever width its type names
  // ("fixed" names 32): the word says the width of what is handed over, so that the value
  // writes back.
  const std::uint32_t type = types::packetTypeOf(word);
  const bool decimal =
      (type == types::ptBcd || type == types::ptFmtBcd) && !types::isArrayWord(word);
  if (decimal) word = (word & ~types::kWidthMask) | static_cast<std::uint32_t>(n);
  if (typeWord) *typeWord = word;
  auto* dest = static_cast<std::uint8_t*>(value);
  if (dest) {
    if (codec) {
      std::int32_t length = static_cast<std::int32_t>(text.size());
      // A text that reads as no value leaves the codec's bytes unwritten: an attribute has no
      // null, so the value is zero (a decimal zero in the form a decimal text reads to), not
      // whatever the caller's buffer held before.
      std::memset(dest, 0, n);
      std::int32_t null = 0;
      codec->readValue(dest, bytesOf(text), &null, &length);
      if (null && decimal && n >= 2) {
        dest[0] = FLDCBcd::kPrecision;
        dest[1] = FLDCBcd::kScale;
      }
    } else {
      decodeString8(packet_.get(), text.data(), text.size(), utf8Target, dest, n);
    }
  }
  if (attrHasColumn_ && types::equalsNoCaseAscii(attrName, "SUBTYPE")) {
    // The subtype decides how the column's row values are read ("Text", "WideText").
    xml_[attrLevel_].columns[attrColumn_].subtype.assign(
        decodeString8To(packet_.get(), text, utf8Target, text_));
  }
  return status::kOk;
}

StatusCode XmlReader::readParam(ReaderState& state, const XMLTOKEN& t, char* name,
                                std::uint32_t* typeWord, std::uint32_t* size, void* value,
                                bool lookOnly) {
  Attr_List& a = tok().attributes();
  a.parse(t.attrText);
  StatusCode s = status::kOk;
  const std::uint32_t nameIndex = a.lookup("Name", 1);
  if (!nameIndex || a.hasRepeatedName()) {
    s = status::kMismatch;
  } else {
    const std::string paramName(
        decodeString8To(packet_.get(), a.entry(nameIndex).value, state.utf8Strings, text_));
    std::string_view typeName = state.utf8Strings ? "string.uni" : "string";
    if (const std::uint32_t i = a.lookup("Type", 2)) typeName = cut(a.entry(i).value, kNameBytes);
    std::uint32_t word = types::packetWordFromXmlTypeName(typeName);
    if (word == 0) word = stringWord();
    if (a.lookup("Roundtrip", 4)) word |= types::kRoundtrip;
    std::unique_ptr<XmlFLDConv> probe;
    s = CreateXmlValueCodec(word & ~types::kRoundtrip, packet_.get(), probe);
    if (isSuccess(s)) {
      const std::uint32_t valueIndex = a.lookup("Value", 3);
      if (!valueIndex)
        s = status::kMismatch;
      else
        s = deliverAttribute(paramName, kParamNameBytes, word, a.entry(valueIndex).value, name,
                             typeWord, size, value, lookOnly);
    }
  }
  if (lookOnly || isFailure(s)) tok().RestorePosition();  // the same PARAM is read again
  a.clear();
  return s;
}

StatusCode XmlReader::readAttribute(ReaderState& state, char* name, std::uint32_t* typeWord,
                                    std::uint32_t* size, void* value, bool lookOnly) {
  if (!packet_ || metadataFinished_) return status::kEof;
  if (!lookOnly && value && !size) return status::kInvalidParameter;
  Attr_List& a = tok().attributes();
  for (;;) {
    const std::uint32_t cursor = a.cursor();
    if (const std::uint32_t i = a.nextUnused()) {
      const XmlAttrEntry& e = a.entry(i);
      std::string nameText;
      const std::string_view attrName =
          cut(engineText(packet_.get(), e.name, nameText), kNameBytes);
      std::uint32_t word = types::packetWordFromXmlTypeName(knownAttributeReadType(attrName));
      if (word == 0) word = stringWord();
      const StatusCode s = deliverAttribute(attrName, kNameBytes, word, e.value, name, typeWord,
                                            size, value, lookOnly);
      if (lookOnly || isFailure(s))
        a.setCursor(cursor);
      else
        a.markUsed(i);
      return s;
    }

    tok().SavePosition();
    XMLTOKEN t;
    OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
    if (t.kind == XmlTokenKind::Start || (t.kind == XmlTokenKind::Leaf && t.hasAttrText())) {
      if (t.name == "PARAMS") {  // table attributes
        a.parse(t.attrText);
        if (a.hasRepeatedName()) return status::kMismatch;
        attrHasColumn_ = false;
        continue;
      }
      if (t.name == "PARAM") return readParam(state, t, name, typeWord, size, value, lookOnly);
      tok().RestorePosition();  // the next column or section
      return status::kEof;
    }

    XmlLevel& level = xml_[state.currentLevel];
    if (t.name == "FIELD" && !level.columnsDone) {
      // The end tag of a FIELD with PARAM children; a bare <FIELD/> is left for ReadColumn.
      if (t.kind == XmlTokenKind::Leaf) tok().RestorePosition();
      return status::kEof;
    }
    if (t.name == "FIELDS") {
      level.columnsDone = true;
      return status::kEof;
    }
    if (t.name == "PARAMS") {
      tok().SavePosition();
      OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
    }
    if (t.name == "METADATA") return finishMetadata(state);
    if (t.name == "FIELD" && xml_[state.currentLevel].columnsDone && state.currentLevel != 0) {
      // The end of a nested column: back to its parent, whose FIELDS may end here too.
      const std::uint32_t parent = state.levels[state.currentLevel].parent;
      state.currentLevel = parent;
      tok().SavePosition();
      OSTREL_RETURN_IF_ERROR(tok().NextToken(t));
      if (t.kind == XmlTokenKind::End)
        xml_[parent].columnsDone = true;
      else
        tok().RestorePosition();
    }
    return status::kEof;
  }
}

StatusCode XmlReader::finishMetadata(ReaderState& state) {
  metadataFinished_ = true;
  rowDataPending_ = true;
  state.currentLevel = 0;
  boundRowCount(state, tok());
  const StatusCode s = buildCodecs(state);
  if (isFailure(s)) {
    state.slotFailure = s;
    return s;
  }
  return status::kEof;
}

StatusCode XmlReader::slotCodec(void* context, const PacketColumnDesc& column,
                                std::unique_ptr<FLDConv>* out) {
  auto* c = static_cast<SlotContext*>(context);
  XmlReader& r = *c->reader;
  const std::vector<PacketColumnDesc>& columns = (*c->levels)[c->level].columns;
  const auto index = static_cast<std::size_t>(&column - columns.data());
  ColumnInfo& info = r.xml_[c->level].columns[index];

  // Memo values are plain text, not base64.
  const std::uint32_t word = xmlValueWord(column.typeWord, info.subtype);
  std::unique_ptr<XmlFLDConv> codec;
  OSTREL_RETURN_IF_ERROR(CreateXmlValueCodec(word, r.packet_.get(), codec));
  info.read = codec->textForm();
  if (info.read == ValueRead::Fixed) {
    std::int32_t length = 0;
    codec->readValue(nullptr, reinterpret_cast<const std::uint8_t*>(""), nullptr, &length);
    info.fixedLength = length > 0 ? static_cast<std::uint32_t>(length) : 0;
  }
  *out = std::move(codec);
  return status::kOk;
}

SlotForm slotFormOf(const ColumnInfo& ci, const FLDConv* codec) {
  if (ci.read == ValueRead::String8) return SlotForm::String8;
  if (ci.read != ValueRead::Fixed || !codec) return SlotForm::Codec;
  if (dynamic_cast<const FLDCInt8*>(codec) || dynamic_cast<const FLDCInt16*>(codec) ||
      dynamic_cast<const FLDCInt32*>(codec))
    return SlotForm::Integer32;
  if (dynamic_cast<const FLDCInt64*>(codec)) return SlotForm::Integer64;
  if (dynamic_cast<const FLDCBool*>(codec)) return SlotForm::Boolean;
  if (dynamic_cast<const FLDCFloat*>(codec)) return SlotForm::Float;
  if (dynamic_cast<const FLDCDATE*>(codec)) return SlotForm::Date;
  if (dynamic_cast<const FLDCTIME*>(codec)) return SlotForm::Time;
  if (dynamic_cast<const FLDCTIMESTAMP*>(codec)) return SlotForm::DateTime;
  if (dynamic_cast<const FLDCBcd*>(codec)) return SlotForm::Bcd;
  return SlotForm::Codec;
}

StatusCode XmlReader::buildCodecs(ReaderState& state) {
  prefetch_.reset();
  for (XmlLevel& xlevel : xml_) xlevel.attrSlots.clear();
  for (std::uint32_t i = 0; i < state.levels.size(); ++i) {
    ColumnLevel& level = state.levels[i];
    if (level.slots.prepared) continue;
    if (level.nestedLevels.size() < level.columns.size())
      level.nestedLevels.resize(level.columns.size(), 0);
    SlotContext context{this, &state.levels, i};
    OSTREL_RETURN_IF_ERROR(prepareLevelSlots(level.columns, level.nestedLevels, kMaxSlotsPerLevel,
                                             &XmlReader::slotCodec, &context, &level.slots));
  }
  for (std::uint32_t i = 0; i < state.levels.size() && i < xml_.size(); ++i) {
    XmlLevel& xlevel = xml_[i];
    const std::vector<ValueSlot>& slots = state.levels[i].slots.slots;
    xlevel.attrSlots.assign(slots.size(), AttrSlot{});
    for (std::size_t k = 0; k < slots.size(); ++k) {
      if (slots[k].column >= xlevel.columns.size() || !slots[k].codec) continue;
      const ColumnInfo& ci = xlevel.columns[slots[k].column];
      if (ci.attributeForm && ci.read != ValueRead::Nested)
        xlevel.attrSlots[k] = AttrSlot{&ci,
                                       slots[k].codec,
                                       ci.tagName.data(),
                                       ci.tagName.size(),
                                       slotFormOf(ci, slots[k].codec),
                                       ci.fixedLength};
    }
    // Rows read whole in their written order take the leading slots that are attributes, each
    // of a name of its own; a slot of another form (a nested table's element) ends them, and a
    // row holding an attribute of a later slot is read the general way.
    xlevel.slotNames.clear();
    bool distinct = true;
    for (const AttrSlot& slot : xlevel.attrSlots) {
      if (!slot.column) break;
      const std::string_view name(slot.name, slot.nameLength);
      if (name == "RowState" || !Attr_List::isPlainName(name)) distinct = false;
      xlevel.slotNames.push_back(name);
    }
    std::vector<std::string_view> sorted = xlevel.slotNames;
    std::sort(sorted.begin(), sorted.end());
    if (!distinct || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      xlevel.slotNames.clear();
    xlevel.slotTexts.assign(xlevel.slotNames.size(), std::string_view());
    Attr_List::writtenForms(xlevel.slotNames, xlevel.slotForms);
  }
  return status::kOk;
}

}  // namespace ostrel::xml::reader
