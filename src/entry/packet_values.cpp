// The typed values of the C++ API beside the engine's record form: type names, the ISO texts of
// dates and times, exact decimals, attribute values decoded by their type word, and field values
// decoded from and encoded into record bytes.
#include "entry/packet_values.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/byte_order.hpp"
#include "platform/codepage.hpp"
#include "types/bcd.hpp"
#include "types/date_time_text.hpp"
#include "types/field_types.hpp"
#include "types/subtypes.hpp"

namespace ostrel2xml::detail {

namespace {

namespace fld = ostrel::types::fld;
using ostrel::DSFLDDesc;

// Appends `v` in decimal with at least `width` digits. The ISO texts below append into a
// value's text, which keeps its room from row to row.
void appendDigits(std::string& out, std::uint32_t v, int width) {
  // Digits come out lowest first and are then appended in reverse: 7 with width 3 gives "007". The
  // 16 bytes hold the ten digits of the largest 32-bit number; `width` must not exceed 16 either.
  char b[16];
  int n = 0;
  do {
    b[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) b[n++] = '0';
  while (n > 0) out += b[--n];
}

void isoDate(std::int32_t dayNumber, std::string& out) {
  const ostrel::types::CivilDate c = ostrel::types::civilFromDayNumber(dayNumber);
  appendDigits(out, static_cast<std::uint32_t>(c.year), 4);
  out += '-';
  appendDigits(out, static_cast<std::uint32_t>(c.month), 2);
  out += '-';
  appendDigits(out, static_cast<std::uint32_t>(c.day), 2);
}

void isoClock(std::uint32_t hour, std::uint32_t minute, std::uint32_t second, std::uint32_t ms,
              std::string& out) {
  appendDigits(out, hour, 2);
  out += ':';
  appendDigits(out, minute, 2);
  out += ':';
  appendDigits(out, second, 2);
  out += '.';
  appendDigits(out, ms, 3);
}

void isoTime(std::uint32_t ms, std::string& out) {
  // The hour is not wrapped at 24. For example, 3723004 gives 01:02:03.004.
  isoClock(ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u, ms % 1000u, out);
}

// Splits a count of milliseconds into a day number and the time within that day. Using floor()
// rather than truncation keeps the time positive before day 0: -1 becomes day -1 at 23:59:59.999.
void isoDateTime(double value, std::string& out) {
  // Infinity and NaN have no day, and converting them to an integer below would be undefined, so
  // they get a fixed text.
  if (!std::isfinite(value)) {
    out += "0000-00-00T00:00:00.000";
    return;
  }
  const double days = std::floor(value / ostrel::types::kMsPerDay);
  double rest = value - days * ostrel::types::kMsPerDay;
  if (rest < 0) rest = 0;
  auto ms = static_cast<std::uint32_t>(std::llround(rest));
  auto day = static_cast<std::int32_t>(days);
  // Rounding to whole milliseconds can reach a full day: a rest of 86399999.7 rounds to 86400000,
  // which must become 00:00:00.000 of the next day and not hour 24.
  if (ms >= static_cast<std::uint32_t>(ostrel::types::kMsPerDay)) {
    ++day;
    ms = 0;
  }
  isoDate(day, out);
  out += 'T';
  isoTime(ms, out);
}

void isoSqlTimeStamp(const ostrel::types::SqlTimeStamp& t, std::string& out) {
  appendDigits(out, t.year, 4);
  out += '-';
  appendDigits(out, t.month, 2);
  out += '-';
  appendDigits(out, t.day, 2);
  out += 'T';
  isoClock(t.hour, t.minute, t.second, t.fraction, out);
}

// The exact decimal of a packed decimal with its own precision and scale, within `length`.
std::string decimalText(const std::uint8_t* bcd, std::size_t length) {
  if (length < 2) return "0";
  int precision = ostrel::types::bcdPrecision(bcd);
  const int scale = std::min(ostrel::types::bcdScale(bcd), 63);
  // Two header bytes come first and each later byte holds two digits, so 6 bytes hold 8. Cutting
  // the precision to this keeps the digit loop inside the field.
  const int readable = static_cast<int>((length - 2) * 2);
  precision = std::min(precision, readable);
  std::string digits;
  for (int i = 0; i < precision; ++i)
    digits += static_cast<char>('0' + std::min(ostrel::types::bcdDigit(bcd, i), 9));
  while (static_cast<int>(digits.size()) < scale) digits.insert(digits.begin(), '0');
  // The padding above guarantees at least `scale` digits, so this can't wrap. A single digit 5
  // with scale 3 is padded to "005" and gives "0.005"; digits 01250 with scale 2 give "12.50".
  const std::size_t intLen = digits.size() - static_cast<std::size_t>(scale);
  std::string integer = digits.substr(0, intLen);
  const std::size_t nz = integer.find_first_not_of('0');
  integer = nz == std::string::npos ? "0" : integer.substr(nz);
  std::string out = integer;
  if (scale > 0) out += "." + digits.substr(intLen);
  // Zero never carries a sign, so a negative 0.00 is written "0.00".
  const bool zero = out.find_first_not_of("0.") == std::string::npos;
  if (ostrel::types::bcdIsNegative(bcd) && !zero) out.insert(out.begin(), '-');
  return out;
}

}  // namespace

// `bytes` is a byte count, and an odd last byte is dropped: 5 bytes give two code units. Loading
// unit by unit avoids reading the bytes through a char16_t pointer, which would need alignment.
std::string utf16ToUtf8(const std::uint8_t* p, std::size_t bytes) {
  std::u16string wide(bytes / 2, u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(ostrel::loadU16(p + 2 * i));
  std::string out;
  ostrel::platform::wideToMultiByte(ostrel::platform::kCodePageUtf8, wide, out);
  return out;
}

namespace {

// Sign-extends a stored integer of n bytes: the single byte 0xFF gives -1 here and 255 in
// unsignedOf(). Widths other than 1, 2, 4 and 8 give 0.
std::int64_t signedOf(const std::uint8_t* p, std::size_t n) {
  switch (n) {
    case 1:
      return static_cast<std::int8_t>(p[0]);
    case 2:
      return ostrel::loadI16(p);
    case 4:
      return ostrel::loadI32(p);
    case 8:
      return static_cast<std::int64_t>(ostrel::loadU64(p));
    default:
      return 0;
  }
}

std::uint64_t unsignedOf(const std::uint8_t* p, std::size_t n) {
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return ostrel::loadU16(p);
    case 4:
      return ostrel::loadU32(p);
    case 8:
      return ostrel::loadU64(p);
    default:
      return 0;
  }
}

Value textValue(std::string text) {
  Value v;
  v.type = ValueType::Text;
  v.text = std::move(text);
  return v;
}

// One scalar item of an attribute value of packet type `type` and `width` bytes.
Value attributeItem(std::uint32_t type, const std::uint8_t* p, std::size_t n) {
  namespace t = ostrel::types;
  Value v;
  // A date or time whose width is not the expected one leaves the switch and is kept as raw bytes,
  // as is an unknown type.
  switch (type) {
    case t::ptInt:
      v.type = ValueType::Integer;
      v.integer = signedOf(p, n);
      return v;
    case t::ptUInt:
      v.type = ValueType::Unsigned;
      v.unsignedInteger = unsignedOf(p, n);
      return v;
    case t::ptBool:
      v.type = ValueType::Boolean;
      for (std::size_t i = 0; i < n; ++i) v.boolean = v.boolean || p[i] != 0;
      return v;
    case t::ptFloat:
      v.type = ValueType::Float;
      if (n == 8) v.number = ostrel::loadF64(p);
      if (n == 4) v.number = ostrel::loadF32(p);
      return v;
    case t::ptDate:
      if (n != 4) break;
      v.type = ValueType::Date;
      isoDate(ostrel::loadI32(p), v.text);
      return v;
    case t::ptTime:
      if (n != 4) break;
      v.type = ValueType::Time;
      isoTime(ostrel::loadU32(p), v.text);
      return v;
    case t::ptDateTime:
      if (n != 8) break;
      v.type = ValueType::DateTime;
      isoDateTime(ostrel::loadF64(p), v.text);
      return v;
    case t::ptString:
    case t::ptUniString:  // stored as UTF-8
      return textValue(std::string(reinterpret_cast<const char*>(p),
                                   strnlen(reinterpret_cast<const char*>(p), n)));
    default:
      break;
  }
  v.type = ValueType::Bytes;
  v.bytes.assign(p, p + n);
  return v;
}

}  // namespace

const char* fieldTypeName(std::int32_t type) {
  switch (type) {
    case fld::String:
      return "String";
    case fld::Date:
      return "Date";
    case fld::Blob:
      return "Blob";
    case fld::Boolean:
      return "Boolean";
    case fld::Int16:
      return "Int16";
    case fld::Int32:
      return "Int32";
    case fld::Float:
      return "Float";
    case fld::Bcd:
      return "Bcd";
    case fld::Bytes:
      return "Bytes";
    case fld::Time:
      return "Time";
    case fld::TimeStamp:
      return "DateTime";
    case fld::UInt16:
      return "UInt16";
    case fld::UInt32:
      return "UInt32";
    case fld::Extended:
      return "Extended";
    case fld::VarBytes:
      return "VarBytes";
    case fld::Int64:
      return "Int64";
    case fld::UInt64:
      return "UInt64";
    case fld::Adt:
      return "Adt";
    case fld::Array:
      return "Array";
    case fld::Reference:
      return "Reference";
    case fld::NestedTable:
      return "NestedTable";
    case fld::SqlTimeStamp:
      return "SqlTimeStamp";
    case fld::FmtBcd:
      return "FmtBcd";
    case fld::Single:
      return "Single";
    case fld::Int8:
      return "Int8";
    case fld::UInt8:
      return "UInt8";
    case fld::SqlTimeStampOffset:
      return "SqlTimeStampOffset";
    case fld::Boolean8:
      return "Boolean8";
    case fld::Boolean32:
      return "Boolean32";
    case fld::UniString:
      return "UniString";
    default:
      return "Untyped";
  }
}

// Searches by calling fieldTypeName() for codes 0 to 63, so both directions share one list.
// "Untyped" is refused because it is the shared answer for unknown codes and so identifies none.
// Matching is case-sensitive.
std::int32_t fieldTypeOfName(std::string_view name) {
  for (std::int32_t t = 0; t < 64; ++t) {
    const char* known = fieldTypeName(t);
    if (name == known && name != "Untyped") return t;
  }
  return -1;
}

Attribute attributeOf(const ostrel::AttributeView& e) {
  namespace t = ostrel::types;
  Attribute a;
  a.name = e.name ? e.name : "";
  a.typeWord = e.typeWord;
  std::string_view xmlName;
  std::uint32_t width = 0;
  // The kRoundtrip bits are removed only for the name lookup; typeWord keeps them. A word without
  // a name is shown in hexadecimal, so 0x1234 gives "0x00001234".
  if (ostrel::isSuccess(
          t::xmlTypeNameFromPacketWord(e.typeWord & ~t::kRoundtrip, xmlName, width)) &&
      !xmlName.empty()) {
    a.type = std::string(xmlName);
  } else {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", e.typeWord);
    a.type = b;
  }
  const std::uint8_t* p = e.value;
  const std::size_t n = e.length;
  const std::uint32_t type = t::packetTypeOf(e.typeWord);
  const std::size_t itemWidth = t::widthOf(e.typeWord);
  if (t::isArrayWord(e.typeWord) && !t::isVarying(e.typeWord) && itemWidth > 0 && n >= 4) {
    a.value.type = ValueType::Array;
    // The value starts with a 4-byte item count, capped here by what the rest can hold: with 12
    // bytes and items of 4, a count of 100 yields two items.
    const std::size_t count = std::min<std::size_t>(ostrel::loadU32(p), (n - 4) / itemWidth);
    for (std::size_t i = 0; i < count; ++i)
      a.value.items.push_back(attributeItem(type, p + 4 + i * itemWidth, itemWidth));
    return a;
  }
  // Varying values and strings are passed at their full length rather than cut to the width in the
  // type word.
  if (t::isVarying(e.typeWord) || type == t::ptString || type == t::ptUniString) {
    a.value = attributeItem(type == t::ptUniString ? t::ptString : type, p, n);
    return a;
  }
  a.value = attributeItem(type, p, std::min(n, itemWidth ? itemWidth : n));
  return a;
}

// WideText is not listed because RowReader::value() tests it first and converts it from UTF-16.
bool isTextBlob(const DSFLDDesc& d) {
  return d.iFldSubType == ostrel::types::subtype::Text ||
         d.iFldSubType == ostrel::types::subtype::HMemo ||
         d.iFldSubType == ostrel::types::subtype::FixedChar;
}

// The size of a field's subtree in the expanded list (the field and its descendants).
std::uint32_t subtreeSize(const DSFLDDesc& d) {
  // iUnits2 counts the descendants at every depth, and a negative count is taken as 0. The result
  // is at least 1, which the loops that step by it need to move forward.
  if (d.iFldType == fld::Adt || d.iFldType == fld::Array)
    return 1 + static_cast<std::uint32_t>(std::max(d.iUnits2, 0));
  return 1;
}

// Clears the containers in place so that a row read repeatedly can reuse their storage. A member
// added to Value must be reset here too, or it carries over from the previous row.
void resetValue(Value& v) {
  v.type = ValueType::Null;
  v.boolean = false;
  v.integer = 0;
  v.unsignedInteger = 0;
  v.number = 0;
  v.text.clear();
  v.bytes.clear();
  v.items.clear();
  v.rows.clear();
}

// Returns false, with v untouched, for the four types that need the dataset or the field list;
// RowReader::value() handles those itself. `p` must not be null, and v is expected to be reset
// already.
bool decodeScalar(const DSFLDDesc& d, const std::uint8_t* p, Value& v) {
  const auto n = static_cast<std::size_t>(d.iFldLen);
  switch (d.iFldType) {
    case fld::Int8:
    case fld::Int16:
    case fld::Int32:
    case fld::Int64:
      // An Int8 occupies more than its byte in the record; only the byte is the value.
      v.type = ValueType::Integer;
      v.integer = signedOf(p, d.iFldType == fld::Int8 ? 1 : n);
      return true;
    case fld::UInt8:
    case fld::UInt16:
    case fld::UInt32:
    case fld::UInt64:
      v.type = ValueType::Unsigned;
      v.unsignedInteger = unsignedOf(p, d.iFldType == fld::UInt8 ? 1 : n);
      return true;
    case fld::Boolean:
    case fld::Boolean8:
    case fld::Boolean32:
      v.type = ValueType::Boolean;
      v.boolean = unsignedOf(p, n) != 0;
      return true;
    case fld::Float:
      v.type = ValueType::Float;
      v.number = ostrel::loadF64(p);
      return true;
    case fld::Single:
      v.type = ValueType::Float;
      v.number = ostrel::loadF32(p);
      return true;
    case fld::Extended: {
      long double x = 0;
      std::memcpy(&x, p, std::min<std::size_t>(n, std::min<std::size_t>(10, sizeof x)));
      v.type = ValueType::Float;
      v.number = static_cast<double>(x);
      return true;
    }
    case fld::Bcd:
    case fld::FmtBcd:
      v.type = ValueType::Decimal;
      v.text = decimalText(p, n);
      return true;
    case fld::Date:
      v.type = ValueType::Date;
      isoDate(ostrel::loadI32(p), v.text);
      return true;
    case fld::Time:
      v.type = ValueType::Time;
      isoTime(ostrel::loadU32(p), v.text);
      return true;
    case fld::TimeStamp:
      v.type = ValueType::DateTime;
      isoDateTime(ostrel::loadF64(p), v.text);
      return true;
    case fld::SqlTimeStamp:
      v.type = ValueType::DateTime;
      isoSqlTimeStamp(ostrel::types::loadSqlTimeStamp(p), v.text);
      return true;
    case fld::SqlTimeStampOffset: {
      const ostrel::types::SqlTimeStampOffset t = ostrel::types::loadSqlTimeStampOffset(p);
      v.type = ValueType::DateTime;
      // The sign may sit on either part, so both are tested and their absolute values written:
      // hour 0 and minute -30 give "-00:30".
      const bool negative = t.offsetHour < 0 || t.offsetMinute < 0;
      isoSqlTimeStamp(t.ts, v.text);
      v.text += negative ? '-' : '+';
      appendDigits(v.text, static_cast<std::uint32_t>(std::abs(t.offsetHour)), 2);
      v.text += ':';
      appendDigits(v.text, static_cast<std::uint32_t>(std::abs(t.offsetMinute)), 2);
      return true;
    }
    case fld::String:
      v.type = ValueType::Text;
      // Text that fills the field has no terminating zero, so the search is bounded by the field
      // length.
      v.text.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
      return true;
    case fld::UniString:
      v.type = ValueType::Text;
      // The two-byte prefix is a length in bytes, not characters, capped by the room after it: a
      // 22-byte field gives at most 20 bytes, or ten UTF-16 units.
      v.text = utf16ToUtf8(p + 2, std::min<std::size_t>(ostrel::loadU16(p), n - 2));
      return true;
    case fld::VarBytes:
      v.type = ValueType::Bytes;
      v.bytes.assign(p + 2, p + 2 + std::min<std::size_t>(ostrel::loadU16(p), n - 2));
      return true;
    case fld::Adt:
    case fld::Array:
    case fld::Blob:
    case fld::NestedTable:
      return false;
    default:
      v.type = ValueType::Bytes;
      v.bytes.assign(p, p + n);
      return true;
  }
}

// Fills in d's type and record length. Only String and Bytes take a width, 1 to 8192; for the
// other accepted types it must be 0. d may already be changed when the result is false, so use it
// only after true.
bool calculableType(std::int32_t type, std::int32_t width, DSFLDDesc& d) {
  d.iFldType = type;
  switch (type) {
    case fld::Int16:
    case fld::UInt16:
    case fld::Boolean:
      d.iFldLen = 2;
      break;
    case fld::Int32:
    case fld::UInt32:
    case fld::Single:
      d.iFldLen = 4;
      break;
    case fld::Int64:
    case fld::UInt64:
    case fld::Float:
      d.iFldLen = 8;
      break;
    case fld::String:
      if (width < 1 || width > 8192) return false;
      d.iFldLen = width + 1;  // the text and its terminating zero
      d.iUnits1 = width;
      return true;
    case fld::Bytes:
      if (width < 1 || width > 8192) return false;
      d.iFldLen = width;
      d.iUnits1 = width;
      return true;
    default:
      return false;
  }
  return width == 0;
}

namespace {

void storeLittleEndian(std::uint8_t* p, std::uint64_t v, std::size_t n) {
  // n may be at most 8, since a shift by 64 bits is undefined. 0x0102 in two bytes is stored as 02
  // 01.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Writes the value into scratch in record form and reports whether it fits. Several cases write
// first and judge afterwards, so scratch is meaningful only when the result is true.
bool encodeScalar(const DSFLDDesc& d, const Value& v, std::vector<std::uint8_t>& scratch) {
  const auto n = static_cast<std::size_t>(d.iFldLen);
  // The extra byte keeps data() valid for a field of length 0, and the zeros terminate and pad
  // shorter text.
  scratch.assign(n + 1, 0);
  bool fits = false;
  switch (d.iFldType) {
    case fld::Int8:
    case fld::Int16:
    case fld::Int32:
    case fld::Int64: {
      const std::size_t width = d.iFldType == fld::Int8 ? 1 : n;
      // An unsigned value above INT64_MAX would turn negative in the cast below and could then
      // pass the read-back test.
      const bool given = v.type == ValueType::Integer ||
                         (v.type == ValueType::Unsigned && v.unsignedInteger <= INT64_MAX);
      const std::int64_t x =
          v.type == ValueType::Integer ? v.integer : static_cast<std::int64_t>(v.unsignedInteger);
      storeLittleEndian(scratch.data(), static_cast<std::uint64_t>(x), n);
      // Reading the bytes back is the range test: 300 in an Int8 leaves the byte 0x2C, which reads
      // as 44, so it is refused. All n bytes are written, so a negative Int8 is sign-extended over
      // its slot.
      fits = given && signedOf(scratch.data(), width) == x;
      break;
    }
    case fld::UInt8:
    case fld::UInt16:
    case fld::UInt32:
    case fld::UInt64: {
      const std::size_t width = d.iFldType == fld::UInt8 ? 1 : n;
      const bool given =
          v.type == ValueType::Unsigned || (v.type == ValueType::Integer && v.integer >= 0);
      const std::uint64_t x =
          v.type == ValueType::Unsigned ? v.unsignedInteger : static_cast<std::uint64_t>(v.integer);
      storeLittleEndian(scratch.data(), x, n);
      // The same test without a sign: 70000 in a UInt16 reads back as 4464.
      fits = given && unsignedOf(scratch.data(), width) == x;
      break;
    }
    case fld::Boolean:
    case fld::Boolean8:
    case fld::Boolean32:
      storeLittleEndian(scratch.data(), v.boolean ? 1 : 0, n);
      fits = v.type == ValueType::Boolean;
      break;
    case fld::Float:
      ostrel::storeF64(scratch.data(), v.number);
      fits = v.type == ValueType::Float;
      break;
    case fld::Single:
      // Rounding to float precision is accepted. Only the value's type is checked, so an Integer
      // is refused rather than converted.
      ostrel::storeF32(scratch.data(), static_cast<float>(v.number));
      fits = v.type == ValueType::Float;
      break;
    case fld::String:
      std::memcpy(scratch.data(), v.text.data(), std::min(v.text.size(), n));
      // The text must leave room for its terminating zero, and a zero inside it would cut it short
      // when decodeScalar() reads it back.
      fits =
          v.type == ValueType::Text && v.text.size() < n && v.text.find('\0') == std::string::npos;
      break;
    case fld::Bytes:
      std::memcpy(scratch.data(), v.bytes.data(), std::min(v.bytes.size(), n));
      // The field stores no length, so a shorter value is refused rather than padded.
      fits = v.type == ValueType::Bytes && v.bytes.size() == n;
      break;
    case fld::VarBytes:
      // Tested before copying because this copy is not clamped: a 12-byte field takes at most 10
      // bytes after its prefix.
      fits = v.type == ValueType::Bytes && n >= 2 && v.bytes.size() <= n - 2;
      if (fits) {
        ostrel::storeU16(scratch.data(), static_cast<std::uint16_t>(v.bytes.size()));
        std::memcpy(scratch.data() + 2, v.bytes.data(), v.bytes.size());
      }
      break;
    // Types without a case, dates, decimals and UniString among them, leave `fits` false and are
    // refused.
    default:
      break;
  }
  return fits;
}

}  // namespace ostrel2xml::detail
