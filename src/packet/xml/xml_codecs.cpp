// The XML value codecs, write side, and the factory that picks a codec for a packet type word.
// Short texts are formatted into the XML context's text area, long ones (UTF-16 references,
// base64) into its scratch buffer; nothing is allocated per value once the scratch has grown.
#include "packet/xml/xml_codecs.hpp"

#include <algorithm>
#include <cstring>

#include "types/base64.hpp"
#include "types/bcd.hpp"
#include "types/date_time_text.hpp"
#include "types/field_types.hpp"
#include "types/number_text.hpp"
#include "types/string_text.hpp"

namespace ostrel::xml {

namespace {

template <class T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr std::size_t kScalarTextBound = XmlFLDConv::kScalarTextBound;
// Counted values longer than this are measured for their reservation.
constexpr std::size_t kMeasuredLength = 4096;
static_assert(kScalarTextBound >= types::kNumberTextCapacity);
static_assert(kScalarTextBound >= types::kTemporalTextCapacity);

// Reads the reference "&" marker digits ";" at text[i]; its value and the index after it, or
// false.
bool readReference(const char* text, std::size_t n, std::size_t i, std::uint32_t& value,
                   std::size_t& next) {
  if (i + 3 > n || text[i] != '&' || text[i + 1] != kReferenceMarker) return false;
  std::size_t k = i + 2;
  value = 0;
  while (k < n && text[k] >= '0' && text[k] <= '9' && value < 0x110000) {
    value = value * 10 + static_cast<std::uint32_t>(text[k] - '0');
    ++k;
  }
  if (k == i + 2 || k >= n || text[k] != ';') return false;
  next = k + 1;
  return true;
}

// A character beyond U+FFFF comes out of the UTF-16 encoder as two references, one per
// surrogate half, which no XML text may hold: they become one reference to the character, and a
// lone half becomes U+FFFD. Rewrites `text` in place (it only shrinks); returns the new length.
std::size_t mergeSurrogateReferences(char* text, std::size_t n) {
  std::size_t in = 0, out = 0;
  while (in < n) {
    std::uint32_t v, w;
    std::size_t next, after;
    if (!readReference(text, n, in, v, next) || v < 0xD800 || v > 0xDFFF) {
      text[out++] = text[in++];
      continue;
    }
    std::uint32_t cp = 0xFFFD;
    if (v <= 0xDBFF && readReference(text, n, next, w, after) && w >= 0xDC00 && w <= 0xDFFF) {
      cp = 0x10000 + ((v - 0xD800) << 10) + (w - 0xDC00);
      next = after;
    }
    char digits[16];
    const std::size_t d = types::formatInteger(static_cast<std::int32_t>(cp), digits);
    text[out++] = '&';
    text[out++] = kReferenceMarker;
    std::memcpy(text + out, digits, d);
    out += d;
    text[out++] = ';';
    in = next;
  }
  return out;
}

bool hasSurrogate(const std::uint8_t* units, std::size_t bytes) {
  for (std::size_t i = 1; i < bytes; i += 2)
    if (units[i] >= 0xD8 && units[i] <= 0xDF) return true;
  return false;
}

}  // namespace

// ---- Base ----

void XmlFLDConv::setTagName(const char* tagName) {
  tagName_ = tagName ? tagName : "";
  if (tagName_.empty()) {
    prefix_.clear();
  } else {
    context_->prepareAttributePrefix(tagName_.c_str(), prefix_);
  }
  scalarBound_ = scalar_ ? emitBound(kScalarTextBound) : 0;
  quoteBytes_ = prefix_.empty() ? 0 : 1;
  std::memset(prefixWords_, 0, sizeof prefixWords_);
  std::memcpy(prefixWords_, prefix_.data(), std::min(prefix_.size(), sizeof prefixWords_));
}

std::uint8_t* XmlFLDConv::emitCounted(std::uint8_t* pos, const char* text,
                                      std::size_t length) const {
  if (prefix_.empty()) return context_->WriteXmlValue(pos, nullptr, text, length);
  return context_->WritePreparedValue(pos, prefix_, text, length);
}

std::size_t XmlFLDConv::attributeText(const void* value, std::int32_t length, std::string& out) {
  out.resize(maxWriteLength(value, length));
  auto* start = reinterpret_cast<std::uint8_t*>(out.data());
  const std::uint8_t* end = writeValue(start, value, length);
  out.resize(static_cast<std::size_t>(end - start));
  return out.size();
}

// ---- Integers ----

std::uint8_t* FLDCInt8::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const std::int32_t v = load<std::int8_t>(value);
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatIntegerInArea(v, t));
}
std::size_t FLDCInt8::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

std::uint8_t* FLDCInt16::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const std::int32_t v = load<std::int16_t>(value);
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatIntegerInArea(v, t));
}
std::size_t FLDCInt16::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

std::uint8_t* FLDCInt32::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const auto v = load<std::int32_t>(value);
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatIntegerInArea(v, t));
}
std::size_t FLDCInt32::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

std::uint8_t* FLDCInt64::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const auto v = load<std::int64_t>(value);
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatIntegerInArea(v, t));
}
std::size_t FLDCInt64::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

// ---- Boolean ----

std::uint8_t* FLDCBool::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  bool v;
  switch (width()) {
    case 1:
      v = load<std::uint8_t>(value) != 0;
      break;
    case 2:
      v = load<std::uint16_t>(value) != 0;
      break;
    default:
      v = load<std::int32_t>(value) != 0;
      break;
  }
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatBoolean(v, t));
}
std::size_t FLDCBool::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

// ---- Dates and times ----

std::uint8_t* FLDCDATE::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const auto v = load<std::int32_t>(value);
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatDate(v, t));
}
std::size_t FLDCDATE::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

std::uint8_t* FLDCTIME::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const auto v = load<std::uint32_t>(value);
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatTime(v, t));
}
std::size_t FLDCTIME::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

std::uint8_t* FLDCTIMESTAMP::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const auto v = load<double>(value);
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatDateTime(v, t));
}
std::size_t FLDCTIMESTAMP::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

std::uint8_t* FLDCSQLTIMESTAMP::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const auto v = types::loadSqlTimeStamp(static_cast<const std::uint8_t*>(value));
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatSqlTimeStamp(v, t));
}
std::size_t FLDCSQLTIMESTAMP::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

std::uint8_t* FLDCSQLTIMESTAMPOFFSET::writeValue(std::uint8_t* pos, const void* value,
                                                 std::int32_t) {
  if (!value) return pos;
  const auto v = types::loadSqlTimeStampOffset(static_cast<const std::uint8_t*>(value));
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatSqlTimeStampOffset(v, t));
}
std::size_t FLDCSQLTIMESTAMPOFFSET::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

// ---- Floating point and decimals ----

std::uint8_t* FLDCSingle::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const auto v = load<float>(value);
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatFloat(v, t));
}
std::size_t FLDCSingle::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

std::uint8_t* FLDCFloat::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  const auto v = load<double>(value);
  char* t = prefixedScalarText(pos);
  return endPrefixedScalar(t, types::formatFloat(v, t));
}
std::size_t FLDCFloat::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

// A column of this type is refused before any value is written; nothing to write.
std::uint8_t* FLDCFloatIEEE::writeValue(std::uint8_t* pos, const void*, std::int32_t) {
  return pos;
}
std::size_t FLDCFloatIEEE::maxWriteLength(const void*, std::int32_t) const { return 0; }

std::uint8_t* FLDCBcd::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  char* t = prefixedScalarText(pos);
  // A decimal with digits that are not digits is written as zero, so no markup can come of it.
  return endPrefixedScalar(
      t, types::formatDecimal(static_cast<const std::uint8_t*>(value), recordBytes_, t));
}
std::size_t FLDCBcd::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(kScalarTextBound);
}

// ---- Strings and bytes ----

std::uint8_t* FLDCVar::writeValue(std::uint8_t* pos, const void* value, std::int32_t length) {
  if (!value || length < 0) return pos;
  return emitCounted(pos, static_cast<const char*>(value), static_cast<std::size_t>(length));
}
std::size_t FLDCVar::maxWriteLength(const void* value, std::int32_t length) const {
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  // Long texts (memos) are measured as they will be written rather than reserved several times
  // over: a memo's room is taken at once, and on a formatting thread it is zero-filled.
  if (n > kMeasuredLength && value)
    return prefix_.size() +
           context_->writtenValueLength(static_cast<const char*>(value), n, !prefix_.empty()) + 2;
  return emitBound(n);
}

std::uint8_t* FLDUnicode::writeValue(std::uint8_t* pos, const void* value, std::int32_t length) {
  if (!value || length < 0) return pos;
  // A row value is written from the units in one pass unless it needs the reference text.
  if (!prefix_.empty()) {
    if (std::uint8_t* end =
            XMLPACKET::WritePreparedText16(pos, prefix_, static_cast<const std::uint8_t*>(value),
                                           static_cast<std::size_t>(length)))
      return end;
  }
  const std::size_t n = encode(value, length);
  if (n == kFailed) return pos;
  return emitCounted(pos, reinterpret_cast<const char*>(context_->scratch(0)), n);
}
std::size_t FLDUnicode::maxWriteLength(const void* value, std::int32_t length) const {
  // Every unit becomes at most 8 bytes of references, or 6 when an ASCII unit is escaped.
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (n <= kMeasuredLength || !value) return prefix_.size() + 4 * n + 8;
  const auto* units = static_cast<const std::uint8_t*>(value);
  std::size_t bound = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    const unsigned unit = units[i] | units[i + 1] << 8;
    if (unit >= 0x80) {
      bound += 8;
    } else {
      const bool markup = std::strchr("<>&'\"\r\n\t\\", static_cast<int>(unit)) != nullptr;
      bound += markup ? 6 : 1;  // strchr also finds the terminator: a zero unit counts 6
    }
  }
  return prefix_.size() + bound + 8;
}
std::size_t FLDUnicode::encode(const void* value, std::int32_t length) {
  const auto* units = static_cast<const std::uint8_t*>(value);
  const auto bytes = static_cast<std::size_t>(length);
  // Short values take the bound of eight bytes per unit; long ones are measured, so that the
  // scratch stays near their size.
  const std::size_t capacity =
      bytes <= kMeasuredLength ? 4 * bytes + 1 : types::encodeText16Capacity(units, bytes);
  std::uint8_t* out = context_->scratch(capacity);
  if (!out) return kFailed;
  auto* text = reinterpret_cast<char*>(out);
  const std::size_t n = types::encodeText16(units, bytes, text);
  // Text of ASCII units only (one byte each) holds no surrogate.
  return n != bytes / 2 && hasSurrogate(units, bytes) ? mergeSurrogateReferences(text, n) : n;
}
std::size_t FLDUnicode::attributeText(const void* value, std::int32_t length, std::string& out) {
  // Attribute values are escaped once, by the metadata rule: hand over the unescaped text.
  out.clear();
  if (!value || length < 0) return 0;
  const std::size_t n = encode(value, length);
  if (n != kFailed) out.assign(reinterpret_cast<const char*>(context_->scratch(0)), n);
  return out.size();
}

std::uint8_t* FLDBinary::writeValue(std::uint8_t* pos, const void* value, std::int32_t length) {
  length = valueBytes(length);
  if (!value || length < 0) return pos;
  // The base64 alphabet holds nothing to convert or escape: the text is encoded straight into
  // the output, whose reserved room (maxWriteLength) holds it with its zero and the quote.
  const auto n = static_cast<std::size_t>(length);
  return emitScalarAt(
      pos, types::encodeBase64(static_cast<const std::uint8_t*>(value), n, scalarText(pos)));
}
std::size_t FLDBinary::maxWriteLength(const void*, std::int32_t length) const {
  length = valueBytes(length);
  // Base64 text holds nothing that escaping or conversion lengthens.
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  return prefix_.size() + types::base64EncodedLength(n) + 8;
}

std::uint8_t* FLDCFixed::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value) return pos;
  return emitCounted(pos, static_cast<const char*>(value), static_cast<std::size_t>(width()));
}
std::size_t FLDCFixed::maxWriteLength(const void*, std::int32_t) const {
  return emitBound(static_cast<std::size_t>(width()));
}

// ---- Nested tables and arrays ----

std::uint8_t* FLDNested::writeValue(std::uint8_t* pos, const void* value, std::int32_t) {
  if (!value || tagName_.empty()) return pos;
  pos = context_->WriteStartTag(pos, tagName_.c_str());
  return context_->WriteEndTag(pos, tagName_.c_str());
}
std::size_t FLDNested::maxWriteLength(const void*, std::int32_t) const {
  return 3 * 2 * tagName_.size() + 16;
}

namespace {
// Elements the value holds: its count, but never more than its length carries.
std::int32_t repeatCount(const void* value, std::int32_t length, std::uint32_t elementBytes) {
  if (length < 4) return 0;  // not even the count is there
  std::int32_t count = load<std::int32_t>(value);
  if (count < 0) return 0;
  if (elementBytes > 0) {
    const auto fit =
        static_cast<std::int32_t>((static_cast<std::uint32_t>(length) - 4) / elementBytes);
    if (count > fit) count = fit;
  }
  return count;
}
}  // namespace

std::uint8_t* FLDCRepeat::writeValue(std::uint8_t* pos, const void* value, std::int32_t length) {
  if (!value) return pos;
  if (!prefix_.empty()) {
    // A row value: the list is one attribute.
    attributeText(value, length, text_);
    return context_->WritePreparedValue(pos, prefix_, text_.data(), text_.size());
  }
  const std::uint32_t stride = element_->recordBytes();
  const std::int32_t count = repeatCount(value, length, stride);
  const auto* item = static_cast<const std::uint8_t*>(value) + 4;
  for (std::int32_t i = 0; i < count; ++i, item += stride) {
    if (i) pos = context_->WriteRaw(pos, " ");
    pos = element_->writeValue(pos, item, 0);
  }
  return pos;
}

std::size_t FLDCRepeat::attributeText(const void* value, std::int32_t length, std::string& out) {
  // Grown element by element, so a long list (a change log) takes what its text needs.
  out.clear();
  if (!value) return 0;
  const std::uint32_t stride = element_->recordBytes();
  const std::int32_t count = repeatCount(value, length, stride);
  const auto* item = static_cast<const std::uint8_t*>(value) + 4;
  for (std::int32_t i = 0; i < count; ++i, item += stride) {
    if (i) out.push_back(' ');
    const std::size_t at = out.size();
    out.resize(at + element_->maxWriteLength(item, 0));
    auto* start = reinterpret_cast<std::uint8_t*>(out.data()) + at;
    out.resize(at + static_cast<std::size_t>(element_->writeValue(start, item, 0) - start));
  }
  return out.size();
}

std::size_t FLDCRepeat::maxWriteLength(const void* value, std::int32_t length) const {
  if (!value) return 0;
  const std::int32_t count = repeatCount(value, length, element_->recordBytes());
  return prefix_.size() + static_cast<std::size_t>(count) * (kScalarTextBound + 1) + 8;
}

std::uint8_t* FLDAlwaysNull::writeValue(std::uint8_t* pos, const void*, std::int32_t) {
  return pos;
}
std::size_t FLDAlwaysNull::maxWriteLength(const void*, std::int32_t) const { return 0; }

// ---- Factory ----

namespace {

StatusCode createScalarCodec(std::uint32_t word, XMLPACKET* c, std::unique_ptr<XmlFLDConv>& out) {
  const std::uint32_t type = types::packetTypeOf(word);
  const std::uint32_t width = types::widthOf(word);
  const bool varying = types::isVarying(word);
  switch (type) {
    case types::ptInt:
    case types::ptUInt: {
      const bool isSigned = type == types::ptInt;
      switch (width) {
        case 1:
          out = std::make_unique<FLDCInt8>(c, isSigned);
          break;
        case 2:
          out = std::make_unique<FLDCInt16>(c, isSigned);
          break;
        case 4:
          out = std::make_unique<FLDCInt32>(c, isSigned);
          break;
        case 8:
          out = std::make_unique<FLDCInt64>(c, isSigned);
          break;
        default:
          return status::kInvalidFieldType;
      }
      return status::kOk;
    }
    case types::ptBool:
      if (width != 1 && width != 2 && width != 4) return status::kInvalidFieldType;
      out = std::make_unique<FLDCBool>(c, width);
      return status::kOk;
    case types::ptDate:
      out = std::make_unique<FLDCDATE>(c);
      return status::kOk;
    case types::ptTime:
      out = std::make_unique<FLDCTIME>(c);
      return status::kOk;
    case types::ptDateTime:
      if (width != 8) return status::kInvalidFieldType;
      out = std::make_unique<FLDCTIMESTAMP>(c);
      return status::kOk;
    case types::ptFloat:
      if (width == 8) {
        out = std::make_unique<FLDCFloat>(c);
      } else if (width == 10) {
        out = std::make_unique<FLDCFloatIEEE>(c);
      } else {
        return status::kInvalidFieldType;
      }
      return status::kOk;
    case types::ptBcd:
    case types::ptFmtBcd:
      out = std::make_unique<FLDCBcd>(c, width);
      return status::kOk;
    case types::ptSqlDateTime:
      if (width != 16) return status::kInvalidFieldType;
      out = std::make_unique<FLDCSQLTIMESTAMP>(c);
      return status::kOk;
    case types::ptSingle:
      if (width != 4) return status::kInvalidFieldType;
      out = std::make_unique<FLDCSingle>(c);
      return status::kOk;
    case types::ptSqlDateTimeOffset:
      if (width != 20) return status::kInvalidFieldType;
      out = std::make_unique<FLDCSQLTIMESTAMPOFFSET>(c);
      return status::kOk;
    case types::ptAdt:
    case types::ptArray:
      out = std::make_unique<FLDCFixed>(c, 0);
      return status::kOk;
    case types::ptNestedTable:
      out = std::make_unique<FLDNested>(c);
      return status::kOk;
    case types::ptUniString:
      out = std::make_unique<FLDUnicode>(c, width);
      return status::kOk;
    case types::ptBytes:
      out = std::make_unique<FLDBinary>(c, width, !varying);
      return status::kOk;
    default:
      if (varying) {
        if (width != 1 && width != 2 && width != 4) return status::kInvalidFieldType;
        out = std::make_unique<FLDCVar>(c, width);
      } else {
        out = std::make_unique<FLDCFixed>(c, width);
      }
      return status::kOk;
  }
}

}  // namespace

std::uint32_t xmlValueWord(std::uint32_t columnWord, std::string_view subtype) {
  if (types::packetTypeOf(columnWord) != types::ptBytes) return columnWord;
  std::uint32_t type;
  if (subtype == "Text") {
    type = types::ptString;
  } else if (subtype == "WideText") {
    type = types::ptUniString;
  } else {
    return columnWord;
  }
  return (columnWord & ~types::kPacketTypeMask) | (type << types::kPacketTypeShift);
}

StatusCode CreateXmlValueCodec(std::uint32_t typeWord, XMLPACKET* context,
                               std::unique_ptr<XmlFLDConv>& out) {
  out.reset();
  if (types::isArrayWord(typeWord)) {
    if (types::isVarying(typeWord)) return status::kInvalidFieldType;
    std::unique_ptr<XmlFLDConv> element;
    OSTREL_RETURN_IF_ERROR(createScalarCodec(typeWord & ~types::kIsArray, context, element));
    out = std::make_unique<FLDCRepeat>(context, std::move(element));
    return status::kOk;
  }
  return createScalarCodec(typeWord, context, out);
}

}  // namespace ostrel::xml
