// XMLPACKET: the XML state of one packet reader or writer, and the output layer that turns element
// and attribute requests into XML text inside the packet buffer.
//
// Output contract: every primitive takes the current output position, writes there and returns the
// position after what it wrote. No primitive checks the room left: the caller reserves enough
// space first (at most maxEscapedLength() of each text, plus the names and a few bytes of markup).
// A name of nullptr makes a primitive write nothing. Not thread-safe; one object per reader or
// writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::xml {

// StreamMode bits as the XML layer reads them.
inline constexpr std::uint32_t kModeXmlDocument = 0x3;  // either bit: an XML document
inline constexpr std::uint32_t kModeMetadata = 0x4;     // columns and attributes as XML
inline constexpr std::uint32_t kModeUtf8Output = 0x8;   // the document is UTF-8

// The byte that follows "&" when a converter emits a numeric character reference; escaping
// turns "&" + marker into "&#".
inline constexpr char kReferenceMarker = '\x01';

// Longest tag name kept in the tag state.
inline constexpr std::size_t kMaxTagName = 80;

enum class ScanKind {
  Byte,       // every byte is examined on its own (UTF-8 output)
  Multibyte,  // a lead byte of the code page and its trail byte count as one character
};

class XMLTOKENIZER;  // the reader's tokenizer (reader side)

// The UTF-8 form of one byte 0x80 to 0xFF of a single-byte code page. The bytes come first, so
// that where the room allows it the form is written by one four-byte store.
struct HighByteForm {
  char bytes[3];
  std::uint8_t length;
};

class XMLPACKET {
 public:
  XMLPACKET(std::uint32_t mode, bool utf8Strings, std::uint32_t codePage);
  ~XMLPACKET();
  XMLPACKET(const XMLPACKET&) = delete;
  XMLPACKET& operator=(const XMLPACKET&) = delete;

  // ---- Settings ----
  std::uint32_t mode() const { return mode_; }
  // Stores the mode; bit value 8 sets UTF-8 output, which is never cleared afterwards.
  void setMode(std::uint32_t mode);
  bool isDocument() const { return (mode_ & kModeXmlDocument) != 0; }
  bool hasMetadata() const { return (mode_ & kModeMetadata) != 0; }
  bool utf8Output() const { return utf8Output_; }
  bool utf8Strings() const { return utf8Strings_; }
  void setUtf8Strings(bool flag) { utf8Strings_ = flag; }
  // Reader side: the text is read in a single-byte code page and each value converted as it is
  // decoded (set by the tokenizer; see XMLTOKENIZER::valuesInCodePage).
  bool valuesInCodePage() const { return valuesInCodePage_; }
  void setValuesInCodePage(bool flag) { valuesInCodePage_ = flag; }
  std::uint32_t codePage() const { return codePage_; }
  void setCodePage(std::uint32_t codePage);
  // True when `byte` starts a two-byte character of the dataset's code page.
  bool isLeadByte(std::uint8_t byte) const { return leadBytes_[byte]; }

  // ---- Work areas lent to the value codecs ----
  // A buffer of at least n bytes; its contents are not kept when it grows (to n + 8 bytes).
  // Returns nullptr when it cannot be allocated.
  std::uint8_t* scratch(std::size_t n);

  // ---- Tag state ----
  bool startTagOpen() const { return startTagOpen_; }
  const char* currentTag() const { return currentTag_; }
  const char* lastTag() const { return lastTag_; }
  bool lastTagIs(const char* name) const;
  // Forgets the tags of a previous document (a new packet begins).
  void resetTagState();

  // ---- Output primitives ----
  // Closes an open start tag as an empty element first; then "<" and the name. The start tag
  // stays open for attributes.
  std::uint8_t* OpenStartTag(std::uint8_t* pos, const char* name);
  // As OpenStartTag, with the name's output form prepared: `opening` is "<" and the converted
  // name (from OpeningOf).
  std::uint8_t* OpenPreparedStartTag(std::uint8_t* pos, std::string_view name,
                                     std::string_view opening);
  // "<" and the converted name, for OpenPreparedStartTag.
  void OpeningOf(const char* name, std::string& out);
  // A number for the current name conversion: openings prepared under another are stale.
  std::uint64_t nameConversionMode() const {
    return (std::uint64_t{codePage_} << 3) | 4u | (utf8Strings_ ? 1u : 0u) |
           (utf8Output_ ? 2u : 0u);
  }
  // ends: "/>", else ">".
  std::uint8_t* CloseStartTag(std::uint8_t* pos, bool ends);
  // Closes an open start tag with ">" first; then "<name>".
  std::uint8_t* WriteStartTag(std::uint8_t* pos, const char* name);
  // Closes an open start tag with ">" first; then "</name>".
  std::uint8_t* WriteEndTag(std::uint8_t* pos, const char* name);
  // Metadata attribute: ` name="value"` with the metadata conversion rules. Nothing when the
  // value is nullptr.
  std::uint8_t* WriteXmlAttribute(std::uint8_t* pos, const char* name, const char* value);
  std::uint8_t* WriteXmlAttribute(std::uint8_t* pos, const char* name, std::string_view value);
  // Row value (counted code-page text). With a tag name: ` tag="text"` with the row-value
  // conversion rules; without: the text alone, escaped, not converted, without quotes.
  // Nothing when the text is nullptr.
  std::uint8_t* WriteXmlValue(std::uint8_t* pos, const char* tagName, const char* text,
                              std::size_t length);
  // Row value (terminated text). With a tag name: as WriteXmlValue; without: the text copied
  // unchanged. Nothing when the text is nullptr.
  std::uint8_t* WriteXmlScalar(std::uint8_t* pos, const char* tagName, const char* text);
  // The text unchanged.
  std::uint8_t* WriteRaw(std::uint8_t* pos, std::string_view text);
  // The declaration for the current UTF-8 output flag, then two spaces.
  std::uint8_t* WriteDeclaration(std::uint8_t* pos) const;
  // Length of that declaration plus 2.
  std::size_t DeclarationLength() const;

  // ---- Prepared attribute names (row hot path) ----
  // ` tag="` with the tag name converted by the attribute-name rule, so that a row value can be
  // written by one copy, the escaped text and a closing quote.
  void prepareAttributePrefix(const char* tagName, std::string& out);
  // Prefix + converted, escaped row-value text + `"`.
  std::uint8_t* WritePreparedValue(std::uint8_t* pos, std::string_view prefix, const char* text,
                                   std::size_t length);
  // Prefix + the UTF-16 text of `units` (little-endian; an odd last byte is ignored) + `"`, in
  // one pass: units below 128 escaped as row-value text (a zero unit dropped, an "&" judged by
  // the units after it as the escaping judges the text), every other as "&#" decimal ";". That
  // is what WritePreparedValue writes of the text's reference form (types::encodeText16). Null
  // when a unit is a surrogate half: such a text takes that general path, and the bytes written
  // here are to be overwritten. Writes at most 8 bytes a unit besides the prefix and the quote;
  // its room must hold, past the prefix, 8 bytes for each unit of 128 and above, 6 for each
  // that is escaped or zero, 1 for any other, and 8 more (the quote and the tail of the
  // eight-byte store each unit is written by).
  static std::uint8_t* WritePreparedText16(std::uint8_t* pos, std::string_view prefix,
                                           const std::uint8_t* units, std::size_t bytes);

  // ---- Escaping and conversions ----
  // Writes the escaped text (see the table in xml_packet.cpp); a zero byte inside is dropped.
  std::uint8_t* EscapeText(std::uint8_t* pos, const char* text, std::size_t length,
                           ScanKind scan) const;
  // Row-value text (code-page bytes) as the output takes it: converted to UTF-8 when the output
  // is UTF-8, and escaped; no quotes or prefix.
  std::uint8_t* WriteRowText(std::uint8_t* pos, const char* text, std::size_t length);
  // Tests: the byte-at-a-time scan (what targets without SSE2 build) in place of the block scan.
  void usePortableScan(bool on) { portableScan_ = on; }
  // Upper bound of the bytes any conversion plus escaping makes of `length` input bytes.
  static std::size_t maxEscapedLength(std::size_t length) { return 6 * length; }
  // A tight bound from a scan of the text: what any conversion (UTF-8, references) and escaping
  // can make of it at most. For long values, whose 6-fold bound would reserve far more than they
  // need.
  static std::size_t escapedBound(const char* text, std::size_t length);
  // At most what WritePreparedValue (`converted`) or WriteXmlValue without a tag name writes of
  // a row value's text, quotes and prefix aside: measured from the text as it will be written,
  // converted first to UTF-8 when the output is UTF-8 and the text needs it. For long values.
  std::size_t writtenValueLength(const char* text, std::size_t length, bool converted);
  // The three conversions. Each returns the text unchanged when it needs no conversion, else a
  // view into `buffer` (reused, grown as needed). A failed conversion gives an empty view.
  std::string_view CodePageToUtf8(std::string_view text, std::string& buffer);
  std::string_view Utf8ToCodePage(std::string_view text, std::string& buffer);
  static std::string_view Utf8ToReferences(std::string_view text, std::string& buffer);

  // The converted form of an attribute name (fixed vocabulary or tag name) for the output.
  std::string_view convertName(std::string_view name, std::string& buffer);

  // ---- Reader state ----
  // Owned by the XML reading path.
  std::unique_ptr<XMLTOKENIZER, void (*)(XMLTOKENIZER*)> tokenizer{nullptr, nullptr};

 private:
  std::string_view convertMetadataValue(std::string_view value, std::string& buffer,
                                        ScanKind& scan);
  std::string_view convertRowValue(std::string_view value, std::string& buffer, ScanKind& scan);
  void setCurrentTag(std::string_view name);
  void setLastTag(std::string_view name);

  std::uint32_t mode_ = 0;
  bool startTagOpen_ = false;
  // The current and the last tag name live in two areas that trade places when a start tag
  // closes, so closing copies nothing.
  char tagAreas_[2][kMaxTagName + 1] = {};
  char* currentTag_ = tagAreas_[0];
  std::size_t currentLength_ = 0;
  char* lastTag_ = tagAreas_[1];
  bool utf8Output_ = false;
  bool utf8Strings_ = false;
  bool valuesInCodePage_ = false;
  std::uint32_t codePage_ = 0;
  // The UTF-8 form of bytes 0x80 to 0xFF of a single-byte code page, each its own character:
  // made at the first conversion that needs it, null for a multi-byte code page, one whose bytes
  // below 0x80 are not ASCII, or when a byte does not give one character. Text of such a code
  // page converts through it. `highBytesFused_`: every form is two or three bytes, so row values
  // are converted and escaped in one pass (no form needs escaping or is dropped).
  bool highBytesTried_ = false;
  bool highBytesFused_ = false;
  std::unique_ptr<HighByteForm[]> highBytes_;
  // With `highBytesFused_`: what the one-pass row conversion writes of each byte, as the words of
  // the escape table (text in the low bytes, length in the top one), the forms for 0x80 and up.
  std::unique_ptr<std::uint64_t[]> rowWords_;
  bool buildHighBytes();
  // True when row values of UTF-8 output take the one-pass conversion and escape.
  bool fusedRowConversion();
  bool portableScan_ = false;
  bool leadBytes_[256] = {};
  bool anyLeadByte_ = false;
  std::unique_ptr<std::uint8_t[]> scratch_;
  std::size_t scratchCapacity_ = 0;
  // Reused conversion buffers: names and values are converted into separate ones.
  std::string nameBuffer_;
  std::string valueBuffer_;
  std::u16string wideBuffer_;
};

}  // namespace ostrel::xml
