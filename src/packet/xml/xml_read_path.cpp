// The XML reading path of DSEXTRACT: columns and attributes from METADATA, then rows from
// ROWDATA, value slot by value slot. Where a token must be looked at without taking it, the
// tokenizer position is saved and restored. Every span handed on points into the tokenizer's
// text, which lives until the packet is released.
#include "packet/xml/xml_read_path.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_order.hpp"
#include "packet/binary/packet_word.hpp"
#include "packet/binary/value_slots.hpp"
#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_known_attrs.hpp"
#include "packet/xml/xml_packet.hpp"
#include "packet/xml/xml_row_prefetch.hpp"
#include "packet/xml/xml_tokenizer.hpp"
#include "platform/executor.hpp"
#include "types/ascii.hpp"
#include "types/base64.hpp"
#include "types/field_types.hpp"
#include "types/string_text.hpp"

namespace ostrel::xml {
namespace {

namespace pw = packet_word;

constexpr std::uint32_t kTextModeXml = 0x80;
constexpr std::uint32_t kOpenRowCount = 0xFFFFFFFFu;
constexpr std::int32_t kNestedRowsFollow = 0x7FFFFFFF;
constexpr std::uint32_t kStringWord = 0x490001;   // "string"
constexpr std::uint16_t kAttributeForm = 0x0010;  // values are attributes of the row element
constexpr std::size_t kNameBytes = 31;            // column and attribute names
constexpr std::size_t kParamNameBytes = 255;      // PARAM names

// "Matches over the name's length": the element name is a beginning of `word`.
bool nameBegins(std::string_view name, std::string_view word) {
  return name.size() <= word.size() && word.compare(0, name.size(), name) == 0;
}

std::string_view cut(std::string_view s, std::size_t n) { return s.substr(0, n); }

// At most `max` bytes of `s` into `out` with a terminating zero; in UTF-8 text a character is
// never split.
void copyName(char* out, std::string_view s, std::size_t max, bool utf8) {
  std::size_t n = s.size() < max ? s.size() : max;
  if (utf8 && n < s.size())
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

bool isString8(std::uint32_t word) {
  return pw::typeOf(word) == pw::kString && pw::isVarying(word) && !pw::isArrayOfValues(word);
}

const std::uint8_t* bytesOf(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// The engine sizes its record store from the reader's row count. No XML row has fewer than
// one start tag of its own, so the tags still to come bound the rows from above; the rows
// themselves still end at the end tag of ROWDATA.
void boundRowCount(ReaderState& state, const XMLTOKENIZER& tok) {
  const std::size_t tags = tok.countTagStarts();
  state.rowCount = tags < kOpenRowCount - 1 ? static_cast<std::uint32_t>(tags) : kOpenRowCount;
}

struct ColumnInfo {
  std::string tagName;  // the name of the column's row attribute or element, as written
  std::string subtype;  // its SUBTYPE attribute, decoded
  bool attributeForm = true;
  ValueRead read = ValueRead::Fixed;
  std::uint32_t fixedLength = 0;  // record bytes of a Fixed value
};

// A value slot whose values are attributes of the row element: the bulk of a packet's values,
// read on a short path of their own. `column` is null for every other slot. The columns do not
// change once the slots are prepared (they are read only before the rows), nor do the slots'
// codecs, so the pointers hold.
struct AttrSlot {
  const ColumnInfo* column = nullptr;
  FLDConv* codec = nullptr;
  const char* name = nullptr;  // the column's tag name
  std::size_t nameLength = 0;
};

struct XmlLevel {
  bool columnsDone = false;
  // The attribute text of the level's current row element, parsed into rowAttrs when first
  // looked up (rowAttrsParsed): rows read whole in their written order need no list.
  std::string_view rowAttrText;
  bool rowAttrsParsed = true;
  Attr_List rowAttrs;
  bool rowIsLeaf = false;    // the current row element has no children (its end tag is read)
  std::string_view rowName;  // the current row element's name
  std::vector<ColumnInfo> columns;
  // Parallel to the level's value slots, set whenever they are prepared (and empty until then):
  // what the short path of attribute values needs of each slot.
  std::vector<AttrSlot> attrSlots;
  // When every slot is an attribute-form one of its own distinct name (none "RowState"): the
  // names in slot order, for rows read whole, and room for their values' texts. Empty otherwise.
  std::vector<std::string_view> slotNames;
  std::vector<std::string_view> slotTexts;

  const Attr_List& attrs() {
    if (!rowAttrsParsed) {
      rowAttrs.parse(rowAttrText);
      rowAttrsParsed = true;
    }
    return rowAttrs;
  }
};

class XmlReader;

struct SlotContext {
  XmlReader* reader;
  std::vector<ColumnLevel>* levels;
  std::uint32_t level;
};

class XmlReader final : public XmlReadPath {
 public:
  StatusCode open(ReaderState& state, const PacketBytes& packet) override;
  StatusCode openNext(ReaderState& state, const PacketBytes& packet) override;
  StatusCode readColumn(ReaderState& state, PacketColumnDesc* out) override;
  StatusCode readAttribute(ReaderState& state, char* name, std::uint32_t* typeWord,
                           std::uint32_t* size, void* value, bool lookOnly) override;
  StatusCode valueSize(ReaderState& state, std::uint32_t* size) override;
  StatusCode readRowValue(ReaderState& state, std::uint32_t* size, void* value,
                          ValueKind* kind) override;
  bool readRow(ReaderState& state, std::uint8_t* rowState, RowValueTarget* targets,
               std::uint32_t count, std::uint32_t* taken, StatusCode* result) override;
  std::uint32_t textMode(const ReaderState&) const override { return packet_ ? kTextModeXml : 0; }

  static StatusCode slotCodec(void* context, const PacketColumnDesc& column,
                              std::unique_ptr<FLDConv>* out);

 private:
  XMLTOKENIZER& tok() { return *packet_->tokenizer; }
  void createContext(const ReaderState& state);
  StatusCode openText(const PacketBytes& packet);
  void addTopLevel(ReaderState& state);

  StatusCode readParam(ReaderState& state, const XMLTOKEN& t, char* name, std::uint32_t* typeWord,
                       std::uint32_t* size, void* value, bool lookOnly);
  StatusCode deliverAttribute(std::string_view attrName, std::size_t nameMax, std::uint32_t word,
                              std::string_view text, char* name, std::uint32_t* typeWord,
                              std::uint32_t* size, void* value, bool lookOnly);
  StatusCode finishMetadata(ReaderState& state);
  StatusCode buildCodecs(ReaderState& state);

  bool readRowValueFast(ReaderState& state, std::uint32_t* size, void* value, ValueKind* kind,
                        StatusCode& result);
  [[gnu::noinline]] StatusCode readRowValueGeneral(ReaderState& state, std::uint32_t* size,
                                                   void* value, ValueKind* kind);
  std::uint8_t readRowState(XmlLevel& level);
  std::uint8_t rowStateOf(std::string_view text);
  // `name` is the column's tag name.
  std::size_t readAttributeValue(const ColumnInfo& ci, std::string_view name, FLDConv& codec,
                                 const Attr_List& attrs, std::uint32_t hint, void* value,
                                 std::size_t capacity, ValueKind& kind);
  std::size_t decodeAttributeText(const ColumnInfo& ci, FLDConv& codec, std::string_view text,
                                  void* value, std::size_t capacity, ValueKind& kind);
  bool readRowInOrder(XmlLevel& xlevel, std::uint8_t* rowState, RowValueTarget* targets,
                      std::uint32_t count, std::uint32_t* taken);
  void startPrefetch(const ReaderState& state, XmlLevel& xlevel, const RowValueTarget* targets,
                     std::uint32_t count);
  void startPrefetchOn(const ReaderState& state, XmlLevel& xlevel, const RowValueTarget* targets,
                       std::uint32_t count);
  std::size_t decodeValue(const ColumnInfo& ci, FLDConv& codec, std::string_view text, void* value,
                          std::size_t capacity, bool& isNull);
  void beginRow(XmlLevel& level, const XMLTOKEN& row);
  StatusCode finishRows(ReaderState& state);
  void release(ReaderState& state);

  std::unique_ptr<XMLPACKET> packet_;
  std::vector<XmlLevel> xml_;  // parallel to state.levels
  std::unique_ptr<XmlFLDConv> rowStateCodec_;
  bool metadataFinished_ = false;
  bool rowDataPending_ = false;
  bool nestedEndPending_ = false;
  bool fieldsPending_ = false;  // a nested column's FIELDS start tag is still to be skipped
  bool released_ = false;
  // The column whose attributes are being read (for SUBTYPE).
  bool attrHasColumn_ = false;
  std::uint32_t attrLevel_ = 0;
  std::uint32_t attrColumn_ = 0;
  std::vector<std::uint8_t> spill_;  // a value larger than the caller's buffer, decoded whole
  // The bytes of the base64 text last sized by ValueSize, so that the read which follows copies
  // them instead of decoding the text again. Keyed by the text's place in the tokenizer's text,
  // which holds the same bytes until the next OpenText (which drops the key).
  std::vector<std::uint8_t> bytesCache_;
  const char* bytesCacheText_ = nullptr;
  std::size_t bytesCacheLength_ = 0;
  std::size_t bytesCacheSize_ = 0;
  std::string text_;  // decoded attribute texts (SUBTYPE, names)
  // Top-level rows decoded ahead (see RowPrefetch), once tried for the rows of a packet. Last,
  // so that its workers stop before anything they read goes.
  bool prefetchTried_ = false;
  std::unique_ptr<RowPrefetch> prefetch_;
};

void XmlReader::createContext(const ReaderState& state) {
  packet_ = std::make_unique<XMLPACKET>(kTextModeXml, state.utf8Strings, state.codePage);
  packet_->tokenizer = std::unique_ptr<XMLTOKENIZER, void (*)(XMLTOKENIZER*)>(
      new XMLTOKENIZER(*packet_), &destroyTokenizer);
  rowStateCodec_ = std::make_unique<FLDCInt8>(packet_.get(), false);
}

StatusCode XmlReader::openText(const PacketBytes& packet) {
  bytesCacheText_ = nullptr;
  prefetch_.reset();
  prefetchTried_ = false;
  if (!packet.data() || packet.length() < 0) return status::kMismatch;
  return tok().OpenText(packet.data(), static_cast<std::size_t>(packet.length()));
}

void XmlReader::addTopLevel(ReaderState& state) {
  state.levels.clear();
  state.levels.emplace_back();
  state.currentLevel = 0;
  xml_.clear();
  xml_.emplace_back();
}

StatusCode XmlReader::open(ReaderState& state, const PacketBytes& packet) {
  createContext(state);
  metadataFinished_ = rowDataPending_ = nestedEndPending_ = fieldsPending_ = released_ = false;
  attrHasColumn_ = false;
  OSTREL_RETURN_IF_ERROR(openText(packet));

  XMLTOKEN t;
  tok().SavePosition();
  OSTREL_RETURN_IF_ERROR(tok().ExpectStart(t));
  if (nameBegins(t.name, "DATAPACKET")) {  // its attributes (Version) are not looked at
    tok().SavePosition();
    OSTREL_RETURN_IF_ERROR(tok().ExpectStart(t));
  }
  addTopLevel(state);
  bool hasMetadata = false;
  if (nameBegins(t.name, "METADATA")) {
    hasMetadata = true;
    XMLTOKEN fields;
    OSTREL_RETURN_IF_ERROR(tok().NextToken(fields));
    if (!nameBegins(fields.name, "FIELDS")) return status::kMismatch;
    if (fields.kind != XmlTokenKind::Start) xml_[0].columnsDone = true;  // <FIELDS/>
  } else if (nameBegins(t.name, "ROWDATA")) {
    // Rows only: the engine refuses such a first packet; the rows start at ROWDATA.
    tok().RestorePosition();
    metadataFinished_ = true;
    rowDataPending_ = true;
    OSTREL_RETURN_IF_ERROR(buildCodecs(state));
  } else {
    return status::kMismatch;
  }
  state.opened = true;
  state.hasMetadata = hasMetadata;
  state.rowCount = kOpenRowCount;
  return status::kOk;
}

StatusCode XmlReader::openNext(ReaderState& state, const PacketBytes& packet) {
  if (!packet_) {
    createContext(state);
    if (state.levels.empty()) addTopLevel(state);
  }
  while (xml_.size() < state.levels.size()) xml_.emplace_back();
  // Rows are read by what the metadata of an XML packet told of each column; levels whose
  // columns came from a packet of the binary form hold none of that, so their rows cannot be
  // read here.
  for (std::size_t i = 0; i < state.levels.size(); ++i)
    if (xml_[i].columns.size() != state.levels[i].columns.size()) return status::kNotApplicable;
  if (isFailure(openText(packet))) return status::kNotApplicable;

  // A further packet may repeat the root and the metadata: both are passed over.
  XMLTOKEN t;
  tok().SavePosition();
  if (isSuccess(tok().NextToken(t)) && t.kind == XmlTokenKind::Start &&
      nameBegins(t.name, "DATAPACKET")) {
    tok().SavePosition();
    if (isSuccess(tok().NextToken(t)) && t.kind == XmlTokenKind::Start &&
        nameBegins(t.name, "METADATA")) {
      const int depth = tok().depth();
      while (tok().depth() >= depth)
        if (isFailure(tok().NextToken(t))) return status::kNotApplicable;
      tok().SavePosition();
    }
  }
  tok().RestorePosition();

  state.holdPacket(packet, 0);
  boundRowCount(state, tok());
  state.nextRow = 1;
  state.currentLevel = 0;
  for (ColumnLevel& level : state.levels) level.slotIndex = 0;
  released_ = false;
  nestedEndPending_ = false;
  metadataFinished_ = true;
  rowDataPending_ = true;
  const StatusCode s = buildCodecs(state);
  if (isFailure(s)) state.slotFailure = s;
  return s;
}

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
  if (attributeForm) attributeWord |= kAttributeForm;

  const bool utf8 = tok().textIsUtf8();
  const std::uint32_t level = state.currentLevel;
  PacketColumnDesc column{};
  copyName(column.name, tag, kNameBytes, utf8);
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
    const std::string_view raw = a.entry(i).value;
    text_.resize(raw.size() + 1);
    const std::size_t n =
        decodeString8(packet_.get(), raw.data(), raw.size(), state.utf8Strings,
                      reinterpret_cast<std::uint8_t*>(text_.data()), text_.size());
    copyName(out->name, std::string_view(text_.data(), n - 1), kNameBytes, state.utf8Strings);
  }
  // Names end at a zero byte: an empty one, or one that starts with a zero character, names
  // no field (and could not be written to a binary packet).
  if (out->name[0] == 0) return status::kFieldNameNull;

  if (pw::typeOf(word) == pw::kNestedTable) {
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
    OSTREL_RETURN_IF_ERROR(CreateXmlValueCodec(word & ~pw::kRoundtrip, packet_.get(), codec));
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
  const std::uint32_t type = pw::typeOf(word);
  const bool decimal = (type == pw::kBcd || type == pw::kFmtBcd) && !pw::isArrayOfValues(word);
  if (decimal) word = (word & ~pw::kWidthMask) | static_cast<std::uint32_t>(n);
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
    text_.resize(text.size() + 1);
    const std::size_t m =
        decodeString8(packet_.get(), text.data(), text.size(), utf8Target,
                      reinterpret_cast<std::uint8_t*>(text_.data()), text_.size());
    xml_[attrLevel_].columns[attrColumn_].subtype.assign(text_.data(), m - 1);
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
    std::string_view raw = a.entry(nameIndex).value;
    text_.resize(raw.size() + 1);
    const std::size_t n =
        decodeString8(packet_.get(), raw.data(), raw.size(), state.utf8Strings,
                      reinterpret_cast<std::uint8_t*>(text_.data()), text_.size());
    const std::string paramName(text_.data(), n - 1);
    std::string_view typeName = state.utf8Strings ? "string.uni" : "string";
    if (const std::uint32_t i = a.lookup("Type", 2)) typeName = cut(a.entry(i).value, kNameBytes);
    std::uint32_t word = types::packetWordFromXmlTypeName(typeName);
    if (word == 0) word = kStringWord;
    if (a.lookup("Roundtrip", 4)) word |= pw::kRoundtrip;
    std::unique_ptr<XmlFLDConv> probe;
    s = CreateXmlValueCodec(word & ~pw::kRoundtrip, packet_.get(), probe);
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
      const std::string_view attrName = cut(e.name, kNameBytes);
      std::uint32_t word = types::packetWordFromXmlTypeName(knownAttributeReadType(attrName));
      if (word == 0) word = kStringWord;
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
        xlevel.attrSlots[k] = AttrSlot{&ci, slots[k].codec, ci.tagName.data(), ci.tagName.size()};
    }
    // Rows read whole in their written order need every slot to be an attribute of a name of
    // its own.
    xlevel.slotNames.clear();
    bool distinct = true;
    for (const AttrSlot& slot : xlevel.attrSlots) {
      const std::string_view name(slot.name, slot.nameLength);
      if (!slot.column || name == "RowState" || !Attr_List::isPlainName(name)) distinct = false;
      xlevel.slotNames.push_back(name);
    }
    std::vector<std::string_view> sorted = xlevel.slotNames;
    std::sort(sorted.begin(), sorted.end());
    if (!distinct || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      xlevel.slotNames.clear();
    xlevel.slotTexts.assign(xlevel.slotNames.size(), std::string_view());
  }
  return status::kOk;
}

std::size_t XmlReader::decodeValue(const ColumnInfo& ci, FLDConv& codec, std::string_view text,
                                   void* value, std::size_t capacity, bool& isNull) {
  auto* dest = static_cast<std::uint8_t*>(value);
  if (!dest) capacity = 0;
  isNull = false;
  switch (ci.read) {
    case ValueRead::String8:
      return decodeString8(packet_.get(), text.data(), text.size(), false, dest, capacity);
    case ValueRead::String16:
      return types::decodeText16(text.data(), text.size(), tok().textIsUtf8(), dest, capacity);
    case ValueRead::Bytes:
      if (text.data() == bytesCacheText_ && text.size() == bytesCacheLength_ && text.data()) {
        const std::size_t n = bytesCacheSize_;
        if (dest) {
          std::size_t k = n < capacity ? n : capacity;
          if (k > bytesCache_.size()) k = bytesCache_.size();
          if (k > 0) std::memcpy(dest, bytesCache_.data(), k);
        }
        return n;
      }
      if (!dest && text.data()) {
        // Sizing: the decoded bytes are kept for the read that follows. Every three bytes
        // take four characters, so the text's length bounds them.
        if (bytesCache_.size() < text.size()) bytesCache_.resize(text.size());
        bytesCacheText_ = text.data();
        bytesCacheLength_ = text.size();
        bytesCacheSize_ =
            types::decodeBase64(text.data(), text.size(), bytesCache_.data(), bytesCache_.size());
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

// The row state of the level's current row element (its RowState attribute; 0 without one).
inline std::uint8_t XmlReader::readRowState(XmlLevel& level) {
  const Attr_List& attrs = level.attrs();
  if (const std::uint32_t i = attrs.lookup("RowState", 0)) return rowStateOf(attrs.entry(i).value);
  return 0;
}

// The row state a RowState attribute's text gives.
inline std::uint8_t XmlReader::rowStateOf(std::string_view text) {
  std::uint8_t rowState = 0;
  std::int32_t null = 0;
  std::int32_t length = static_cast<std::int32_t>(text.size());
  rowStateCodec_->readValue(&rowState, bytesOf(text), &null, &length);
  return null ? 0 : rowState;
}

// The value of an attribute-form column from the row's attributes (`hint`: the slot's place
// among them); an absent attribute leaves the value as it was.
inline std::size_t XmlReader::readAttributeValue(const ColumnInfo& ci, std::string_view name,
                                                 FLDConv& codec, const Attr_List& attrs,
                                                 std::uint32_t hint, void* value,
                                                 std::size_t capacity, ValueKind& kind) {
  const std::uint32_t i = attrs.lookup(name, hint);
  if (!i) {
    kind = ValueKind::Unchanged;
    return 0;
  }
  return decodeAttributeText(ci, codec, attrs.entry(i).value, value, capacity, kind);
}

// The value of an attribute-form column from the text of its attribute.
inline std::size_t XmlReader::decodeAttributeText(const ColumnInfo& ci, FLDConv& codec,
                                                  std::string_view text, void* value,
                                                  std::size_t capacity, ValueKind& kind) {
  bool isNull = false;
  std::size_t n;
  if (ci.read == ValueRead::Fixed && value && capacity >= ci.fixedLength) {
    // The common case of decodeValue, without its call: a fixed value into room for it.
    std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t null = 0;
    codec.readValue(value, bytesOf(text), &null, &length);
    n = ci.fixedLength;
    isNull = null != 0;
  } else {
    n = decodeValue(ci, codec, text, value, capacity, isNull);
  }
  if (isNull) kind = ValueKind::Null;
  return n;
}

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
    n = readAttributeValue(*slot.column, std::string_view(slot.name, slot.nameLength), *slot.codec,
                           xlevel.attrs(), index - 1, value, *size, k);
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
  const bool decodedAhead = prefetch_ && current == 0 && !xlevel.rowAttrsParsed &&
                            prefetch_->take(xlevel.rowAttrText, targets, count, rowState);
  if (decodedAhead) k = count;
  if (!decodedAhead && prefetch_ && isFailure(prefetch_->failure())) {
    *taken = 0;  // a worker's failure is the reading's
    *result = prefetch_->failure();
    return true;
  }
  if (decodedAhead ||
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

// readRow for a row whose attributes stand in slot order (any of them may be missing from the
// end, and RowState may stand anywhere once): their texts are taken without a list, and the
// values are those the list's lookups would give, there being one attribute of each name.
// False, with nothing taken, when the row is not of that form.
bool XmlReader::readRowInOrder(XmlLevel& xlevel, std::uint8_t* rowState, RowValueTarget* targets,
                               std::uint32_t count, std::uint32_t* taken) {
  const auto names = static_cast<std::uint32_t>(xlevel.slotNames.size());
  if (names == 0 || count > names) return false;
  std::uint32_t found = 0;
  std::string_view stateText;
  if (!Attr_List::matchInOrder(xlevel.rowAttrText, xlevel.slotNames.data(), names, "RowState",
                               xlevel.slotTexts.data(), &found, &stateText))
    return false;
  *rowState = stateText.data() ? rowStateOf(stateText) : 0;
  std::uint32_t k = 0;
  for (; k < count; ++k) {
    const AttrSlot& slot = xlevel.attrSlots[k];
    RowValueTarget& target = targets[k];
    if (!target.dest || target.capacity == 0) break;
    ValueKind kind = ValueKind::Present;
    std::size_t n = 0;
    if (k < found)
      n = decodeAttributeText(*slot.column, *slot.codec, xlevel.slotTexts[k], target.dest,
                              target.capacity, kind);
    else
      kind = ValueKind::Unchanged;
    if (kind != ValueKind::Present) n = 0;
    if (n > target.capacity) break;  // left for readRowValue, which measures it
    target.size = static_cast<std::uint32_t>(n);
    target.kind = kind;
  }
  *taken = k;
  return true;
}

// Starts decoding the top-level rows ahead when they are many, of a flat level whose slots are
// all attribute values of stateless codecs, asked for whole.
void XmlReader::startPrefetch(const ReaderState& state, XmlLevel& xlevel,
                              const RowValueTarget* targets, std::uint32_t count) {
  prefetchTried_ = true;
  try {
    startPrefetchOn(state, xlevel, targets, count);
  } catch (const std::bad_alloc&) {
    prefetch_.reset();  // the rows are read in place
  }
}

void XmlReader::startPrefetchOn(const ReaderState& state, XmlLevel& xlevel,
                                const RowValueTarget* targets, std::uint32_t count) {
  if (platform::threadLimit() <= 0 || count == 0 || count != state.levels[0].slotCount() ||
      count != xlevel.slotNames.size() || xlevel.rowAttrsParsed || !xlevel.rowAttrText.data())
    return;
  const std::string_view text = tok().text();
  const char* const end = text.data() + text.size();
  const char* const base = xlevel.rowAttrText.data();
  if (base < text.data() || base >= end ||
      static_cast<std::size_t>(end - base) < platform::minWork(RowPrefetch::kMinBytes))
    return;
  RowPrefetch::Setup setup;
  setup.base = base;
  setup.end = end;
  setup.rowName = xlevel.rowName;
  setup.textUtf8 = tok().textIsUtf8();
  setup.names = xlevel.slotNames;
  setup.rowStateCodec = rowStateCodec_.get();
  for (std::uint32_t k = 0; k < count; ++k) {
    const AttrSlot& slot = xlevel.attrSlots[k];
    RowPrefetch::Slot out;
    out.read = slot.column->read;
    out.codec = slot.codec;
    out.fixedLength = slot.column->fixedLength;
    out.capacity = targets[k].capacity;
    if (!targets[k].dest || out.capacity == 0) return;
    if (out.read == ValueRead::Fixed) {
      // Codecs whose reading keeps no state and writes its whole value when it has one.
      const auto* c = static_cast<const XmlFLDConv*>(slot.codec);
      if (!c->readsWithoutState() || out.capacity < out.fixedLength) return;
    } else if (out.read != ValueRead::String8 && out.read != ValueRead::Bytes) {
      return;
    }
    setup.slots.push_back(out);
  }
  auto prefetch = std::make_unique<RowPrefetch>();
  if (prefetch->start(std::move(setup), static_cast<unsigned>(platform::helperThreads(1, 4))))
    prefetch_ = std::move(prefetch);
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

}  // namespace

std::unique_ptr<XmlReadPath> makeXmlReadPath() { return std::make_unique<XmlReader>(); }

}  // namespace ostrel::xml
