// The XML side of the value codecs: one object per column value slot or attribute value that
// turns a value's record form into its XML text (writeValue) and an XML text back into the
// record form (readValue). Created once per slot by CreateXmlValueCodec; never fail once created.
//
// Write side (xml_codecs.cpp): with a tag name the value is written as the row attribute
// ` tag="text"` through the output layer's row-value rules; without one only the bare text is
// produced (escaped for counted texts, unchanged for scalars), which the writer uses for attribute
// values and the array codec for its elements.
// Read side (xml_codecs_read.cpp): FLDConv::readValue; `text` is the attribute text as the XML
// reader holds it (references not yet resolved), `length` is in: the text's length in bytes, out:
// the byte length of the value's record form; `isNull` (optional) receives 1 for a null text where
// the codec decides nullness. With no destination, readValue only measures.
//
// Threads: a codec is used by the reader or writer that made it, one thread at a time, with one
// exception decided by the codec itself: when readsWithoutState() is true, readValue may run on
// several workers at once, each into room of its own. Workers that format rows make codecs of
// their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/status_codes.hpp"
#include "packet/binary/value_codecs.hpp"
#include "packet/xml/xml_packet.hpp"

namespace ostrel::xml {

// Copies n bytes exactly; short runs (attribute prefixes) by two overlapping fixed-size moves
// instead of a call.
inline void copyShort(std::uint8_t* to, const char* from, std::size_t n) {
  if (n >= 4 && n <= 8) {
    std::uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n > 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else {
    std::memcpy(to, from, n);
  }
}

// Base of the XML codecs. readValue (FLDConv's slot) takes `text` and *length as the text's
// length on entry; its return value is text + the text length.
class XmlFLDConv : public FLDConv {
 public:
  XmlFLDConv(XMLPACKET* context, std::uint32_t width, const char* xmlTypeName)
      : FLDConv(static_cast<std::int32_t>(width), BinaryForm{BinaryLayout::Fixed, width, width},
                xmlTypeName),
        context_(context) {}

  // ---- Write side ----
  // Writes the value (record form) at `pos`; returns the position after it. `length` is the
  // byte length of a varying value and is ignored by fixed-width codecs. A null value pointer
  // writes nothing.
  virtual std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) = 0;
  // Upper bound of the bytes writeValue writes for this value, attribute name and quotes
  // included.
  virtual std::size_t maxWriteLength(const void* value, std::int32_t length) const = 0;
  // The bare text of an attribute value into `out` (reused), ready for the metadata escaping;
  // returns its length.
  virtual std::size_t attributeText(const void* value, std::int32_t length, std::string& out);
  // Bytes of one value's record form (the element stride of an array of values).
  virtual std::uint32_t recordBytes() const { return static_cast<std::uint32_t>(width()); }
  // How many bytes from `value` writeValue reads for a value of `length`, so that a copy of them
  // can be written later; -1 for the codecs whose values cannot be copied so (nested tables,
  // arrays).
  virtual std::int64_t bytesRead(std::int32_t length) const {
    (void)length;
    return scalar_ ? std::int64_t{recordBytes()} : -1;
  }
  // How bytesRead depends on the length: Fixed, bytesRead(0) for every length; Length, the
  // length itself (0 when not positive); Other, neither (the values cannot be copied so).
  enum class ReadRule : std::uint8_t { Fixed, Length, Other };
  virtual ReadRule readRule() const { return scalar_ ? ReadRule::Fixed : ReadRule::Other; }

  // ---- Read side ----
  // How the reader takes this codec's values out of the text: a fixed-size value, an array of
  // values, 8-bit or UTF-16 text, bytes, or a nested table.
  enum class TextForm : std::uint8_t { Fixed, Repeat, String8, String16, Bytes, Nested };
  virtual TextForm textForm() const { return TextForm::Fixed; }
  // Whether reading keeps no state and writes the whole value when it has one: such a codec
  // may decode values on several threads at once (each value into its own room).
  virtual bool readsWithoutState() const { return false; }

  // The tag name under which row values are written (at most 80 bytes); empty: bare text.
  void setTagName(const char* tagName);
  const char* tagName() const { return tagName_.empty() ? nullptr : tagName_.c_str(); }
  XMLPACKET* context() const { return context_; }
  // For codecs of short texts (numbers, dates, booleans): the bound of every value, without a
  // virtual call; 0 for the others.
  std::size_t scalarBound() const { return scalarBound_; }
  static constexpr std::size_t kScalarTextBound = 80;

 protected:
  // Numbers, dates, times, booleans and base64 are ASCII without markup: their text is formatted
  // straight into the output at scalarText(pos), after the room of the attribute prefix, and
  // emitScalarAt then writes the prefix before it and the closing quote after it (bare in
  // element form). The room reserved for a scalar holds the prefix, kScalarTextBound bytes of
  // text, the formatter's terminating zero and the quote.
  char* scalarText(std::uint8_t* pos) const {
    return reinterpret_cast<char*>(pos + prefix_.size());
  }
  std::uint8_t* emitScalarAt(std::uint8_t* pos, std::size_t length) const {
    if (prefix_.empty()) return pos + length;
    copyShort(pos, prefix_.data(), prefix_.size());
    pos += prefix_.size() + length;
    *pos++ = '"';
    return pos;
  }
  // As scalarText and emitScalarAt, for the codecs whose room holds kScalarTextBound bytes of
  // text: the prefix is written first, a short one as a fixed 32-byte copy of prefixWords_, and
  // the text formatted over what that copy put past the prefix; then the closing quote.
  char* prefixedScalarText(std::uint8_t* pos) const {
    if (prefix_.size() <= sizeof prefixWords_) {
      std::memcpy(pos, prefixWords_, sizeof prefixWords_);
    } else {
      std::memcpy(pos, prefix_.data(), prefix_.size());
    }
    return reinterpret_cast<char*>(pos + prefix_.size());
  }
  // The end of the `length` bytes of text at `text` (prefixedScalarText's): the closing quote
  // is written over the text's zero, and counted when the value has a prefix (a bare text ends
  // before it).
  std::uint8_t* endPrefixedScalar(char* text, std::size_t length) const {
    text[length] = '"';
    return reinterpret_cast<std::uint8_t*>(text + length + quoteBytes_);
  }
  // Counted text (strings, bytes, base64): as a row attribute, or bare and escaped.
  std::uint8_t* emitCounted(std::uint8_t* pos, const char* text, std::size_t length) const;
  // Bound for emitScalar / emitCounted of a text of `length` bytes.
  std::size_t emitBound(std::size_t length) const {
    return prefix_.size() + XMLPACKET::maxEscapedLength(length) + 2;
  }

  XMLPACKET* context_;
  bool scalar_ = false;
  std::size_t scalarBound_ = 0;  // set with the tag name
  std::string tagName_;
  std::string prefix_;          // ` tag="` converted for the output, when a tag name is set
  char prefixWords_[32] = {};   // its first 32 bytes, zero-padded
  std::size_t quoteBytes_ = 0;  // 1 with a prefix: the closing quote
  static_assert(kScalarTextBound >= sizeof prefixWords_);
};

// Integer codecs: the value's signed interpretation in decimal; `isSigned` is informational.
class FLDCInt8 final : public XmlFLDConv {
 public:
  bool readsWithoutState() const override { return true; }
  FLDCInt8(XMLPACKET* c, bool isSigned) : XmlFLDConv(c, 1, isSigned ? "i1" : "ui1") {
    scalar_ = true;
  }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
class FLDCInt16 final : public XmlFLDConv {
 public:
  bool readsWithoutState() const override { return true; }
  FLDCInt16(XMLPACKET* c, bool isSigned) : XmlFLDConv(c, 2, isSigned ? "i2" : "ui2") {
    scalar_ = true;
  }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
class FLDCInt32 final : public XmlFLDConv {
 public:
  bool readsWithoutState() const override { return true; }
  FLDCInt32(XMLPACKET* c, bool isSigned) : XmlFLDConv(c, 4, isSigned ? "i4" : "ui4") {
    scalar_ = true;
  }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
class FLDCInt64 final : public XmlFLDConv {
 public:
  bool readsWithoutState() const override { return true; }
  FLDCInt64(XMLPACKET* c, bool isSigned) : XmlFLDConv(c, 8, isSigned ? "i8" : "ui8") {
    scalar_ = true;
  }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};

// Booleans of width 1, 2 or 4: "TRUE" / "FALSE".
class FLDCBool final : public XmlFLDConv {
 public:
  bool readsWithoutState() const override { return true; }
  FLDCBool(XMLPACKET* c, std::uint32_t width) : XmlFLDConv(c, width, "boolean") { scalar_ = true; }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};

class FLDCDATE final : public XmlFLDConv {
 public:
  explicit FLDCDATE(XMLPACKET* c) : XmlFLDConv(c, 4, "date") { scalar_ = true; }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
class FLDCTIME final : public XmlFLDConv {
 public:
  explicit FLDCTIME(XMLPACKET* c) : XmlFLDConv(c, 4, "time") { scalar_ = true; }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
class FLDCTIMESTAMP final : public XmlFLDConv {
 public:
  bool readsWithoutState() const override { return true; }
  explicit FLDCTIMESTAMP(XMLPACKET* c) : XmlFLDConv(c, 8, "dateTime") { scalar_ = true; }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
class FLDCSQLTIMESTAMP final : public XmlFLDConv {
 public:
  explicit FLDCSQLTIMESTAMP(XMLPACKET* c) : XmlFLDConv(c, 16, "SQLdateTime") { scalar_ = true; }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
class FLDCSQLTIMESTAMPOFFSET final : public XmlFLDConv {
 public:
  explicit FLDCSQLTIMESTAMPOFFSET(XMLPACKET* c) : XmlFLDConv(c, 20, "SQLdateTimeOffset") {
    scalar_ = true;
  }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};

// 4-byte float, 8 significant digits. Its width is 8 (the binary slot width).
class FLDCSingle final : public XmlFLDConv {
 public:
  explicit FLDCSingle(XMLPACKET* c) : XmlFLDConv(c, 8, "r4") { scalar_ = true; }
  std::uint32_t recordBytes() const override { return 4; }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
// 8-byte double, 16 significant digits.
class FLDCFloat final : public XmlFLDConv {
 public:
  explicit FLDCFloat(XMLPACKET* c) : XmlFLDConv(c, 8, "r8") { scalar_ = true; }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
// 10-byte extended float: no XML text form (a column of this type is refused before writing).
class FLDCFloatIEEE final : public XmlFLDConv {
 public:
  explicit FLDCFloatIEEE(XMLPACKET* c) : XmlFLDConv(c, 10, nullptr) {}
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
// Packed decimal, read into precision 32 and scale 16; 18 bytes. On writing, the record value
// holds `recordBytes` bytes (the word's width; 18 when the width cannot hold a decimal).
class FLDCBcd final : public XmlFLDConv {
 public:
  bool readsWithoutState() const override { return true; }
  FLDCBcd(XMLPACKET* c, std::uint32_t recordBytes)
      : XmlFLDConv(c, 18, "fixed"),
        recordBytes_(recordBytes >= 2 && recordBytes <= 34 ? recordBytes : 18) {
    scalar_ = true;
  }
  std::uint32_t recordBytes() const override { return recordBytes_; }
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
  static constexpr int kPrecision = 32;
  static constexpr int kScale = 16;

 private:
  std::uint32_t recordBytes_;
};

// 8-bit strings (and "Text" memo values): the value's bytes as counted text. `width` is the
// length prefix width (1, 2 or 4).
class FLDCVar final : public XmlFLDConv {
 public:
  TextForm textForm() const override { return TextForm::String8; }
  FLDCVar(XMLPACKET* c, std::uint32_t prefixWidth) : XmlFLDConv(c, prefixWidth, nullptr) {}
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  std::int64_t bytesRead(std::int32_t length) const override { return length > 0 ? length : 0; }
  ReadRule readRule() const override { return ReadRule::Length; }
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};
using FLDCVar8 = FLDCVar;
using FLDCVar16 = FLDCVar;
using FLDCVar32 = FLDCVar;

// UTF-16 strings (and "WideText" memo values): ASCII with character references.
class FLDUnicode final : public XmlFLDConv {
 public:
  TextForm textForm() const override { return TextForm::String16; }
  FLDUnicode(XMLPACKET* c, std::uint32_t prefixWidth) : XmlFLDConv(c, prefixWidth, nullptr) {}
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  std::int64_t bytesRead(std::int32_t length) const override { return length > 0 ? length : 0; }
  ReadRule readRule() const override { return ReadRule::Length; }
  std::size_t attributeText(const void* value, std::int32_t length, std::string& out) override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;

 private:
  static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
  // The reference text into the context's scratch buffer; its length, or kFailed.
  std::size_t encode(const void* value, std::int32_t length);
};

// Bytes (fixed, varying, blobs): base64 text.
class FLDBinary final : public XmlFLDConv {
 public:
  TextForm textForm() const override { return TextForm::Bytes; }
  // `fixed`: a Bytes column of `width` bytes, whose values come without a length.
  FLDBinary(XMLPACKET* c, std::uint32_t width, bool fixed)
      : XmlFLDConv(c, width, nullptr), fixed_(fixed) {}
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  std::int64_t bytesRead(std::int32_t length) const override {
    const std::int32_t n = valueBytes(length);
    return n > 0 ? n : 0;
  }
  ReadRule readRule() const override { return fixed_ ? ReadRule::Fixed : ReadRule::Length; }
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;

 private:
  std::int32_t valueBytes(std::int32_t length) const { return fixed_ ? width() : length; }
  bool fixed_;
};

// Any other fixed width n (0 for record and array columns): the n bytes as counted text.
class FLDCFixed final : public XmlFLDConv {
 public:
  FLDCFixed(XMLPACKET* c, std::uint32_t width) : XmlFLDConv(c, width, nullptr) {}
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  std::int64_t bytesRead(std::int32_t) const override { return width() > 0 ? width() : 0; }
  ReadRule readRule() const override { return ReadRule::Fixed; }
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};

// Nested table: an element named by the tag name (start tag directly followed by its end tag);
// the writer handles rows itself.
class FLDNested final : public XmlFLDConv {
 public:
  TextForm textForm() const override { return TextForm::Nested; }
  explicit FLDNested(XMLPACKET* c) : XmlFLDConv(c, 4, "nested") {}
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  std::int64_t bytesRead(std::int32_t) const override { return -1; }
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};

// Array of values: a 32-bit count, then the elements; text: the elements separated by one space.
class FLDCRepeat final : public XmlFLDConv {
 public:
  TextForm textForm() const override { return TextForm::Repeat; }
  FLDCRepeat(XMLPACKET* c, std::unique_ptr<XmlFLDConv> element)
      : XmlFLDConv(c, 4, nullptr),
        element_(std::move(element)),
        count_(std::make_unique<FLDCInt32>(c, false)) {}
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  std::int64_t bytesRead(std::int32_t) const override { return -1; }
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
  std::size_t attributeText(const void* value, std::int32_t length, std::string& out) override;
  XmlFLDConv* element() const { return element_.get(); }

 private:
  std::unique_ptr<XmlFLDConv> element_;
  std::unique_ptr<XmlFLDConv> count_;
  std::string text_;  // a row value's list, built before it is escaped as one attribute
};

// Always null; selected by no packet type word.
class FLDAlwaysNull final : public XmlFLDConv {
 public:
  explicit FLDAlwaysNull(XMLPACKET* c) : XmlFLDConv(c, 0, nullptr) {}
  std::uint8_t* writeValue(std::uint8_t* pos, const void* value, std::int32_t length) override;
  std::size_t maxWriteLength(const void* value, std::int32_t length) const override;
  std::int64_t bytesRead(std::int32_t) const override { return 0; }
  ReadRule readRule() const override { return ReadRule::Fixed; }
  const std::uint8_t* readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                std::int32_t* length) override;
};

// The word whose codec serves the row values of a column in the XML form: a bytes column whose
// SUBTYPE text is exactly "Text" carries 8-bit strings, one with "WideText" UTF-16 strings (the
// other bits of the word unchanged); every other column its own word.
std::uint32_t xmlValueWord(std::uint32_t columnWord, std::string_view subtype);

// Picks the codec for a packet type word in the XML form. 0x2710 when the word has none
// (widths without a codec, a varying prefix other than 1, 2 or 4, array and varying together).
StatusCode CreateXmlValueCodec(std::uint32_t typeWord, XMLPACKET* context,
                               std::unique_ptr<XmlFLDConv>& out);

// ---- Read side ----
// Decodes the text of an 8-bit string value: references resolved, and UTF-8 text converted to
// the context's code page unless `toUtf8` is set (then it stays UTF-8). Numeric references of
// code points 0x80 and above become that character in the target encoding. Writes at most
// `capacity` bytes, a terminating zero included; returns the decoded bytes plus 1.
std::size_t decodeString8(XMLPACKET* context, const char* text, std::size_t length, bool toUtf8,
                          std::uint8_t* dest, std::size_t capacity);

// decodeString8 of a whole text into `out`; returns the decoded text (without its zero).
std::string_view decodeString8To(XMLPACKET* context, std::string_view text, bool toUtf8,
                                 std::string& out);

// Decodes the text of a UTF-16 string value (types::decodeText16 in the reader's encoding).
std::size_t decodeString16(XMLPACKET* context, const char* text, std::size_t length,
                           std::uint8_t* dest, std::size_t capacity);

// A text of the reader's input as the engine takes it: in a text whose values are converted one
// at a time, its UTF-8 form (in `buffer` when that differs); else the text itself.
std::string_view engineText(XMLPACKET* context, std::string_view text, std::string& buffer);

}  // namespace ostrel::xml
