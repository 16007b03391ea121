// The XML reading path of the packet reader (DSEXTRACT), shared by the files that make it up:
//   xml_read_path.cpp                  opening a packet, and the work it gives to workers
//                                      (counting the tags to come, rows decoded on workers)
//   xml_packet_reader_metadata.cpp     columns and attributes (METADATA)
//   xml_packet_reader_rows.cpp         rows on the general path: every value form, nested rows
//   xml_packet_reader_rows_fast.cpp    rows on the fast path: attribute values into the
//                                      caller's buffers, a row at a time when they stand in
//                                      slot order
// The reader walks the document forward one token at a time; where a token must be looked at
// without taking it, the tokenizer position is saved and restored. Every span handed on points
// into the tokenizer's text, which lives until the packet is released.
//
// Threads: one reader is used by one caller at a time. Its workers (RowPrefetch) only read the
// packet's text, each with codecs whose reading keeps no state (a codec property,
// XmlFLDConv::readsWithoutState); they stop before the reader drops the text or the codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "packet/binary/value_slots.hpp"
#include "packet/binary/xml_hooks.hpp"
#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_packet.hpp"
#include "packet/xml/xml_row_prefetch.hpp"
#include "packet/xml/xml_tokenizer.hpp"
#include "types/field_types.hpp"

namespace ostrel::xml::reader {

constexpr std::uint32_t kTextModeXml = 0x80;
constexpr std::uint32_t kOpenRowCount = 0xFFFFFFFFu;
constexpr std::int32_t kNestedRowsFollow = 0x7FFFFFFF;
constexpr std::size_t kNameBytes = 31;        // column and attribute names
constexpr std::size_t kParamNameBytes = 255;  // PARAM names

// "Matches over the name's length": the element name is a beginning of `word`.
inline bool nameBegins(std::string_view name, std::string_view word) {
  return name.size() <= word.size() && word.compare(0, name.size(), name) == 0;
}

inline std::string_view cut(std::string_view s, std::size_t n) { return s.substr(0, n); }

// At most `max` bytes of `s` into `out` with a terminating zero; in UTF-8 text a character is
// never split.
inline void copyName(char* out, std::string_view s, std::size_t max, bool utf8) {
  std::size_t n = s.size() < max ? s.size() : max;
  if (utf8 && n < s.size())
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

inline bool isString8(std::uint32_t word) {
  return types::packetTypeOf(word) == types::ptString && types::isVarying(word) &&
         !types::isArrayWord(word);
}

inline const std::uint8_t* bytesOf(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Bounds the state's row count by the tags still to come (the engine sizes its record store
// from it).
void boundRowCount(ReaderState& state, const XMLTOKENIZER& tok);

struct ColumnInfo {
  std::string tagName;  // the name of the column's row attribute or element, as written
  std::string subtype;  // its SUBTYPE attribute, decoded
  bool attributeForm = true;
  ValueRead read = ValueRead::Fixed;
  std::uint32_t fixedLength = 0;  // record bytes of a Fixed value
};

// The value forms that the rows read whole decode themselves, without the codec's call: the
// common Fixed ones (the same parse and the same stored bytes as the codec's readValue) and
// 8-bit strings. Codec: every other form, through decodeAttributeText.
enum class SlotForm : std::uint8_t {
  Codec,
  Integer32,
  Integer64,
  Boolean,
  Float,
  Date,
  Time,
  DateTime,
  Bcd,
  String8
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
  SlotForm form = SlotForm::Codec;
  std::uint32_t fixedLength = 0;  // the column's, at hand
};

// The form the values of a column read by `codec` are decoded in by the rows read whole.
SlotForm slotFormOf(const ColumnInfo& ci, const FLDConv* codec);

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
  // The leading slots that are attribute-form ones, when each has a distinct name of its own
  // (none "RowState"): the names in slot order, for rows read whole, and room for their values'
  // texts. Empty otherwise.
  std::vector<std::string_view> slotNames;
  std::vector<std::string_view> slotTexts;
  std::vector<Attr_List::NameForm> slotForms;  // the written forms of slotNames
  // The leading slots whose texts slotTexts holds for the current row (its attributes matched
  // in order): their values need no list. 0 when the row was not read so.
  std::uint32_t rowTextsKnown = 0;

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
  template <bool kCodePage>
  std::uint32_t decodeRowTexts(const XmlLevel& xlevel, RowValueTarget* targets,
                               std::uint32_t count);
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
  std::string bytesText_;  // a bytes value's UTF-8 form, when the text is read in the code page
  std::string text_;       // decoded attribute texts (SUBTYPE, names)
  // Top-level rows decoded on workers (see RowPrefetch), once tried for the rows of a packet. Last,
  // so that its workers stop before anything they read goes.
  bool prefetchTried_ = false;
  std::unique_ptr<RowPrefetch> prefetch_;
};

// ---- Values from the row's attributes: shared by the fast and the general path ----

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

}  // namespace ostrel::xml::reader
