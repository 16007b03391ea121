// ostrel2xml::Packet: a loaded packet looked at through its dataset: the column tree, the
// attributes decoded by type, the row counts and keys, the rows as typed values, commit and
// change-set extraction, and saving.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "engine/dsbase.hpp"
#include "entry/dataset_frame.hpp"
#include "ostrel2xml/ostrel2xml.hpp"
#include "packet/binary/packet_header.hpp"
#include "platform/codepage.hpp"
#include "platform/status_texts.hpp"
#include "types/bcd.hpp"
#include "types/date_time_text.hpp"
#include "types/field_types.hpp"
#include "types/subtypes.hpp"

#ifndef OSTREL2XML_VERSION
#define OSTREL2XML_VERSION "0.0.0"
#endif

namespace ostrel2xml {

namespace {

namespace fld = ostrel::types::fld;
using ostrel::DSBASE;
using ostrel::DSFLDDesc;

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

// Appends `v` in decimal with at least `width` digits. The ISO texts below append into a
// value's text, which keeps its room from row to row.
void appendDigits(std::string& out, std::uint32_t v, int width) {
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
  isoClock(ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u, ms % 1000u, out);
}

void isoDateTime(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "0000-00-00T00:00:00.000";
    return;
  }
  const double days = std::floor(value / ostrel::types::kMsPerDay);
  double rest = value - days * ostrel::types::kMsPerDay;
  if (rest < 0) rest = 0;
  auto ms = static_cast<std::uint32_t>(std::llround(rest));
  auto day = static_cast<std::int32_t>(days);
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
  const int readable = static_cast<int>((length - 2) * 2);
  precision = std::min(precision, readable);
  std::string digits;
  for (int i = 0; i < precision; ++i)
    digits += static_cast<char>('0' + std::min(ostrel::types::bcdDigit(bcd, i), 9));
  while (static_cast<int>(digits.size()) < scale) digits.insert(digits.begin(), '0');
  const std::size_t intLen = digits.size() - static_cast<std::size_t>(scale);
  std::string integer = digits.substr(0, intLen);
  const std::size_t nz = integer.find_first_not_of('0');
  integer = nz == std::string::npos ? "0" : integer.substr(nz);
  std::string out = integer;
  if (scale > 0) out += "." + digits.substr(intLen);
  const bool zero = out.find_first_not_of("0.") == std::string::npos;
  if (ostrel::types::bcdIsNegative(bcd) && !zero) out.insert(out.begin(), '-');
  return out;
}

std::string utf16ToUtf8(const std::uint8_t* p, std::size_t bytes) {
  std::u16string wide(bytes / 2, u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(ostrel::loadU16(p + 2 * i));
  std::string out;
  ostrel::platform::wideToMultiByte(ostrel::platform::kCodePageUtf8, wide, out);
  return out;
}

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

Attribute attributeOf(const ostrel::AttributeEntry& e) {
  namespace t = ostrel::types;
  Attribute a;
  a.name = e.name.get();
  a.typeWord = e.typeWord;
  std::string_view xmlName;
  std::uint32_t width = 0;
  if (ostrel::isSuccess(
          t::xmlTypeNameFromPacketWord(e.typeWord & ~t::kRoundtrip, xmlName, width)) &&
      !xmlName.empty()) {
    a.type = std::string(xmlName);
  } else {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", e.typeWord);
    a.type = b;
  }
  const std::uint8_t* p = e.value.get();
  const std::size_t n = e.length;
  const std::uint32_t type = t::packetTypeOf(e.typeWord);
  const std::size_t itemWidth = t::widthOf(e.typeWord);
  if (t::isArrayWord(e.typeWord) && !t::isVarying(e.typeWord) && itemWidth > 0 && n >= 4) {
    a.value.type = ValueType::Array;
    const std::size_t count = std::min<std::size_t>(ostrel::loadU32(p), (n - 4) / itemWidth);
    for (std::size_t i = 0; i < count; ++i)
      a.value.items.push_back(attributeItem(type, p + 4 + i * itemWidth, itemWidth));
    return a;
  }
  if (t::isVarying(e.typeWord) || type == t::ptString || type == t::ptUniString) {
    a.value = attributeItem(type == t::ptUniString ? t::ptString : type, p, n);
    return a;
  }
  a.value = attributeItem(type, p, std::min(n, itemWidth ? itemWidth : n));
  return a;
}

bool isTextBlob(const DSFLDDesc& d) {
  return d.iFldSubType == ostrel::types::subtype::Text ||
         d.iFldSubType == ostrel::types::subtype::HMemo ||
         d.iFldSubType == ostrel::types::subtype::FixedChar;
}

// The size of a field's subtree in the expanded list (the field and its descendants).
std::uint32_t subtreeSize(const DSFLDDesc& d) {
  if (d.iFldType == fld::Adt || d.iFldType == fld::Array)
    return 1 + static_cast<std::uint32_t>(std::max(d.iUnits2, 0));
  return 1;
}

// The field numbers of one table's top-level columns (the link field of a nested table left
// out: it is the engine's own record of the parent row).
std::vector<std::uint32_t> topFields(const DSBASE& ds) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t f = 1; f <= ds.fieldCount();) {
    const DSFLDDesc& d = ds.field(f);
    if (!(ds.parent() && f == ds.linkField()) && d.bCalculated != 2) out.push_back(f);
    f += subtreeSize(d);
  }
  return out;
}

// The live records of `ds` in DEFAULT_ORDER order.
std::vector<std::uint32_t> orderedRecords(const DSBASE& ds) {
  std::vector<std::uint32_t> out;
  if (const ostrel::DSIDX* order = ds.indexes().defaultOrder()) {
    out.reserve(order->entryCount());
    for (std::uint32_t i = 1; i <= order->entryCount(); ++i) out.push_back(order->recordAt(i));
  }
  return out;
}

// Reads typed rows out of one dataset tree.
class RowReader {
 public:
  // A value made null again, keeping the room of its text and bytes for the next row.
  static void reset(Value& v) {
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

  explicit RowReader(const DSBASE& ds) : ds_(ds), top_(topFields(ds)) {
    for (std::uint32_t i = 0; i < ds.nestedCount(); ++i) {
      const ostrel::NestedLink& link = ds.nestedAt(i);
      children_.emplace(link.fieldNo, std::make_unique<RowReader>(*link.child));
    }
    if (ds.parent() && ds.linkField()) {
      for (const std::uint32_t r : orderedRecords(ds)) {
        const std::uint8_t* p = nullptr;
        std::uint8_t state = 0;
        if (ostrel::isSuccess(ds.locateValue(r, ds.linkField(), &p, &state)) && p)
          byLink_[ostrel::loadU32(p)].push_back(r);
      }
    }
  }

  void row(std::uint32_t record, Row& out) const {
    out.status = ds_.store().status(record);
    out.values.resize(top_.size());
    for (std::size_t i = 0; i < top_.size(); ++i) value(record, top_[i], out.values[i]);
  }

  const std::vector<std::uint32_t>* rowsOf(std::uint32_t link) const {
    const auto it = byLink_.find(link);
    return it == byLink_.end() ? nullptr : &it->second;
  }

 private:
  void value(std::uint32_t record, std::uint32_t f, Value& v) const {
    reset(v);
    const DSFLDDesc& d = ds_.field(f);
    const std::uint8_t* p = nullptr;
    std::uint8_t state = 0;
    if (ostrel::isFailure(ds_.locateValue(record, f, &p, &state))) return;
    if (state == ostrel::kNullUnchanged) {
      v.type = ValueType::Unchanged;
      return;
    }
    if (state != ostrel::kNullValue) return;
    const auto n = static_cast<std::size_t>(d.iFldLen);
    switch (d.iFldType) {
      case fld::Adt:
      case fld::Array: {
        v.type = d.iFldType == fld::Adt ? ValueType::Record : ValueType::Array;
        const std::uint32_t end = f + subtreeSize(d);
        for (std::uint32_t c = f + 1; c < end && c <= ds_.fieldCount();
             c += subtreeSize(ds_.field(c))) {
          v.items.emplace_back();
          value(record, c, v.items.back());
        }
        return;
      }
      default:
        break;
    }
    if (!p) return;
    switch (d.iFldType) {
      case fld::Int8:
      case fld::Int16:
      case fld::Int32:
      case fld::Int64:
        // An Int8 occupies more than its byte in the record; only the byte is the value.
        v.type = ValueType::Integer;
        v.integer = signedOf(p, d.iFldType == fld::Int8 ? 1 : n);
        return;
      case fld::UInt8:
      case fld::UInt16:
      case fld::UInt32:
      case fld::UInt64:
        v.type = ValueType::Unsigned;
        v.unsignedInteger = unsignedOf(p, d.iFldType == fld::UInt8 ? 1 : n);
        return;
      case fld::Boolean:
      case fld::Boolean8:
      case fld::Boolean32:
        v.type = ValueType::Boolean;
        v.boolean = unsignedOf(p, n) != 0;
        return;
      case fld::Float:
        v.type = ValueType::Float;
        v.number = ostrel::loadF64(p);
        return;
      case fld::Single:
        v.type = ValueType::Float;
        v.number = ostrel::loadF32(p);
        return;
      case fld::Extended: {
        long double x = 0;
        std::memcpy(&x, p, std::min<std::size_t>(n, std::min<std::size_t>(10, sizeof x)));
        v.type = ValueType::Float;
        v.number = static_cast<double>(x);
        return;
      }
      case fld::Bcd:
      case fld::FmtBcd:
        v.type = ValueType::Decimal;
        v.text = decimalText(p, n);
        return;
      case fld::Date:
        v.type = ValueType::Date;
        isoDate(ostrel::loadI32(p), v.text);
        return;
      case fld::Time:
        v.type = ValueType::Time;
        isoTime(ostrel::loadU32(p), v.text);
        return;
      case fld::TimeStamp:
        v.type = ValueType::DateTime;
        isoDateTime(ostrel::loadF64(p), v.text);
        return;
      case fld::SqlTimeStamp:
        v.type = ValueType::DateTime;
        isoSqlTimeStamp(ostrel::types::loadSqlTimeStamp(p), v.text);
        return;
      case fld::SqlTimeStampOffset: {
        const ostrel::types::SqlTimeStampOffset t = ostrel::types::loadSqlTimeStampOffset(p);
        v.type = ValueType::DateTime;
        const bool negative = t.offsetHour < 0 || t.offsetMinute < 0;
        isoSqlTimeStamp(t.ts, v.text);
        v.text += negative ? '-' : '+';
        appendDigits(v.text, static_cast<std::uint32_t>(std::abs(t.offsetHour)), 2);
        v.text += ':';
        appendDigits(v.text, static_cast<std::uint32_t>(std::abs(t.offsetMinute)), 2);
        return;
      }
      case fld::String:
        v.type = ValueType::Text;
        v.text.assign(reinterpret_cast<const char*>(p),
                      strnlen(reinterpret_cast<const char*>(p), n));
        return;
      case fld::UniString:
        v.type = ValueType::Text;
        v.text = utf16ToUtf8(p + 2, std::min<std::size_t>(ostrel::loadU16(p), n - 2));
        return;
      case fld::VarBytes:
        v.type = ValueType::Bytes;
        v.bytes.assign(p + 2, p + 2 + std::min<std::size_t>(ostrel::loadU16(p), n - 2));
        return;
      case fld::Blob: {
        const std::uint32_t id = ostrel::loadU32(p);
        std::uint32_t length = 0;
        const std::uint8_t* bytes = nullptr;
        const ostrel::StatusCode s = ds_.blobs().get(id, &length, &bytes);
        if (s == ostrel::status::kBlobNotFetched) {
          v.type = ValueType::NotFetched;
          return;
        }
        if (ostrel::isFailure(s)) return;
        if (d.iFldSubType == ostrel::types::subtype::WideText) {
          v.type = ValueType::Text;
          v.text = utf16ToUtf8(bytes, length);
        } else if (isTextBlob(d)) {
          v.type = ValueType::Text;
          v.text.assign(reinterpret_cast<const char*>(bytes), length);
        } else {
          v.type = ValueType::Bytes;
          v.bytes.assign(bytes, bytes + length);
        }
        return;
      }
      case fld::NestedTable: {
        const std::uint32_t link = ostrel::loadU32(p);
        if (link & ostrel::BlobStore::kNotFetched) {
          v.type = ValueType::NotFetched;
          return;
        }
        v.type = ValueType::Table;
        const auto it = children_.find(f);
        if (it == children_.end()) return;
        if (const std::vector<std::uint32_t>* rows = it->second->rowsOf(link)) {
          v.rows.resize(rows->size());
          for (std::size_t i = 0; i < rows->size(); ++i) it->second->row((*rows)[i], v.rows[i]);
        }
        return;
      }
      default:
        v.type = ValueType::Bytes;
        v.bytes.assign(p, p + n);
        return;
    }
  }

  const DSBASE& ds_;
  std::vector<std::uint32_t> top_;
  std::unordered_map<std::uint32_t, std::unique_ptr<RowReader>> children_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> byLink_;
};

void describeTable(const DSBASE& ds, bool rowsRead, Table& out);

[[noreturn]] void throwArgument(const char* message) {
  throw EDatabaseError(message, OSTREL2XML_E_ARGUMENT);
}

void storeLittleEndian(std::uint8_t* p, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Fills a cursor's record buffer with the values of an edit, one per top-level column; a
// value left out, or Unchanged, keeps what the buffer holds. Each field goes in through the
// cursor, which owns the buffer's layout.
void fillRecordBuffer(const DSBASE& ds, ostrel::TDSCursor& cursor, const std::vector<Value>& values,
                      std::vector<std::uint8_t>& buffer) {
  const std::vector<std::uint32_t> top = topFields(ds);
  if (values.size() > top.size()) throwArgument("More values than columns");
  std::vector<std::uint8_t> scratch;
  auto put = [&](std::uint32_t f, const void* v) {
    if (ostrel::isFailure(cursor.PutFieldValue(buffer.data(), f, v)))
      throwArgument("The value does not fit its column");
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    const std::uint32_t f = top[i];
    const DSFLDDesc& d = ds.field(f);
    if (v.type == ValueType::Unchanged) continue;
    if (v.type == ValueType::Null) {
      const std::uint32_t end = f + subtreeSize(d);
      for (std::uint32_t c = f; c < end && c <= ds.fieldCount(); ++c) put(c, nullptr);
      continue;
    }
    const auto n = static_cast<std::size_t>(d.iFldLen);
    scratch.assign(n + 1, 0);
    bool fits = false;
    switch (d.iFldType) {
      case fld::Int8:
      case fld::Int16:
      case fld::Int32:
      case fld::Int64: {
        const std::size_t width = d.iFldType == fld::Int8 ? 1 : n;
        const bool given = v.type == ValueType::Integer ||
                           (v.type == ValueType::Unsigned && v.unsignedInteger <= INT64_MAX);
        const std::int64_t x =
            v.type == ValueType::Integer ? v.integer : static_cast<std::int64_t>(v.unsignedInteger);
        storeLittleEndian(scratch.data(), static_cast<std::uint64_t>(x), n);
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
        const std::uint64_t x = v.type == ValueType::Unsigned
                                    ? v.unsignedInteger
                                    : static_cast<std::uint64_t>(v.integer);
        storeLittleEndian(scratch.data(), x, n);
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
        ostrel::storeF32(scratch.data(), static_cast<float>(v.number));
        fits = v.type == ValueType::Float;
        break;
      case fld::String:
        std::memcpy(scratch.data(), v.text.data(), std::min(v.text.size(), n));
        fits = v.type == ValueType::Text && v.text.size() < n &&
               v.text.find('\0') == std::string::npos;
        break;
      case fld::Bytes:
        std::memcpy(scratch.data(), v.bytes.data(), std::min(v.bytes.size(), n));
        fits = v.type == ValueType::Bytes && v.bytes.size() == n;
        break;
      case fld::VarBytes:
        fits = v.type == ValueType::Bytes && n >= 2 && v.bytes.size() <= n - 2;
        if (fits) {
          ostrel::storeU16(scratch.data(), static_cast<std::uint16_t>(v.bytes.size()));
          std::memcpy(scratch.data() + 2, v.bytes.data(), v.bytes.size());
        }
        break;
      default:
        break;
    }
    if (!fits) throwArgument("The value does not fit its column");
    put(f, scratch.data());
  }
}

Column describeColumn(const DSBASE& ds, std::uint32_t f) {
  const DSFLDDesc& d = ds.field(f);
  Column c;
  c.name.assign(d.szName, strnlen(d.szName, sizeof d.szName));
  c.type = fieldTypeName(d.iFldType);
  c.typeWord = ostrel::types::packetWordFromFieldType(d.iFldType, d.iFldLen, d.iUnits1);
  switch (d.iFldType) {
    case fld::String:
    case fld::UniString:
    case fld::Bytes:
    case fld::VarBytes:
    case fld::Blob:
    case fld::Bcd:
    case fld::FmtBcd:
    case fld::Adt:
    case fld::Array:
      c.width = d.iUnits1;  // a width, a precision, or a count of fields or elements
      break;
    default:
      break;
  }
  if (d.iFldType != fld::Adt && d.iFldType != fld::Array) c.decimals = d.iUnits2;
  std::string_view subtype;
  if (d.iFldSubType != 0 &&
      ostrel::isSuccess(ostrel::types::subtypeNameFromCode(d.iFldSubType, subtype)))
    c.subtype = std::string(subtype);
  c.flags = static_cast<std::uint32_t>(d.iFldAttr) & 0xFFFFu;
  const ostrel::AttributeStore& attrs = ds.attributes();
  for (std::uint32_t i = 0; i < attrs.count(); ++i) {
    if (attrs.at(i).fieldNo == f) c.attributes.push_back(attributeOf(attrs.at(i)));
  }
  if (d.iFldType == fld::Adt) {
    const std::uint32_t end = f + subtreeSize(d);
    for (std::uint32_t k = f + 1; k < end && k <= ds.fieldCount(); k += subtreeSize(ds.field(k)))
      c.children.push_back(describeColumn(ds, k));
  } else if (d.iFldType == fld::Array && f < ds.fieldCount() && d.iUnits2 > 0) {
    c.children.push_back(describeColumn(ds, f + 1));
  }
  return c;
}

void describeTable(const DSBASE& ds, bool rowsRead, Table& out) {
  out.name = ds.name();
  out.changeSet = ds.isDelta();
  out.rowsRead = rowsRead;
  for (const std::uint32_t f : topFields(ds)) {
    out.columns.push_back(describeColumn(ds, f));
    if (ds.field(f).iFldType == fld::NestedTable) {
      if (const DSBASE* child = ds.nestedChild(f)) {
        out.columns.back().table.emplace_back();
        describeTable(*child, rowsRead, out.columns.back().table.back());
      }
    }
  }
  const ostrel::AttributeStore& attrs = ds.attributes();
  for (std::uint32_t i = 0; i < attrs.count(); ++i) {
    if (attrs.at(i).fieldNo == 0) out.attributes.push_back(attributeOf(attrs.at(i)));
  }
  for (std::uint32_t r = 1; r < ds.nextRecord(); ++r) {
    const std::uint8_t st = ds.store().status(r);
    if (st & ostrel::kRowExcluded) continue;
    ++out.counts.rows;
    if (ds.isLive(r)) ++out.counts.live;
    if (st & ostrel::kRowBeforeImage)
      ++out.counts.beforeImages;
    else if (st & ostrel::kRowDeleted)
      ++out.counts.deleted;
    else if (st & ostrel::kRowModified)
      ++out.counts.modified;
    else if (st & ostrel::kRowInserted)
      ++out.counts.inserted;
    else
      ++out.counts.original;
  }
  out.changeLogLength = ds.changeLog().exists() ? ds.changeLog().count() : 0;
  const ostrel::DSIDXList& list = ds.indexes();
  for (std::uint32_t i = 0; i < list.indexCount(); ++i) {
    const ostrel::DSIDX* index = list.indexAt(i);
    if (index->hidden() || index->kind() != ostrel::IndexKind::Ordinary) continue;
    const ostrel::DSIDXDesc& desc = index->desc();
    Key key;
    key.name.assign(desc.szName, strnlen(desc.szName, sizeof desc.szName));
    key.unique = desc.bUnique;
    for (std::int32_t k = 0; k < desc.iFields && k < ostrel::kMaxKeyFields; ++k) {
      const auto f = static_cast<std::uint32_t>(desc.iKeyFields[k]);
      if (f == 0 || f > ds.fieldCount() || (ds.parent() && f == ds.linkField())) continue;
      KeyField kf;
      kf.column.assign(ds.field(f).szName, strnlen(ds.field(f).szName, 32));
      kf.descending = desc.bDescending[k] != 0;
      kf.caseInsensitive = desc.bCaseInsensitive[k] != 0;
      key.fields.push_back(std::move(kf));
    }
    if (key.fields.empty() && key.name == "DEFAULT_ORDER") continue;
    out.keys.push_back(std::move(key));
  }
}

// The declared encoding of an XML document's declaration, empty when none.
std::string declaredEncoding(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), 512));
  const std::size_t end = text.find("?>");
  const std::string_view decl = text.substr(0, end == std::string_view::npos ? 0 : end);
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return {};
  const std::size_t close = decl.find(decl[q], q + 1);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(q + 1, close - q - 1));
}

[[noreturn]] void throwOutOfMemory() {
  throw EDatabaseError(std::string(ostrel::platform::statusText(ostrel::status::kNoMemory)),
                       OSTREL2XML_E_OUT_OF_MEMORY);
}

std::uint32_t codePageOf(const OpenOptions& options) {
  if (!options.codePage) return ostrel::platform::systemAnsiCodePage();
  if (!ostrel::platform::isValidCodePage(*options.codePage)) {
    throw EDatabaseError("Code page " + std::to_string(*options.codePage) + " is not supported",
                         OSTREL2XML_E_CODE_PAGE);
  }
  return *options.codePage;
}

std::u16string widePath(std::string_view path) {
  std::u16string wide;
  ostrel::platform::multiByteToWide(ostrel::platform::kCodePageUtf8, path, wide);
  return wide;
}

}  // namespace

struct Packet::Impl {
  Impl(std::uint32_t cp, bool columns) : frame(cp), codePage(cp), columnsOnly(columns) {
    frame.setMetadataOnly(columns);
  }
  ostrel::DatasetFrame frame;
  std::uint32_t codePage = 0;
  bool columnsOnly = false;
  PacketInfo form;

  DSBASE& dataset() const {
    auto* ds = dynamic_cast<DSBASE*>(frame.dataset());
    if (!ds) throw EDatabaseError("The packet is not open", OSTREL2XML_E_INTERNAL);
    return *ds;
  }
  void noteForm() {
    const std::span<const std::uint8_t> bytes = frame.packetBytes();
    form.bytes = bytes.size();
    if (ostrel::isBinaryPacket(bytes.data(), bytes.size())) {
      const ostrel::PacketHeader h = ostrel::decodePacketHeader(bytes.data());
      form.version = h.version;
      form.subVersion = h.subVersion;
    } else {
      form.xml = true;
      form.encoding = declaredEncoding(bytes);
    }
  }
  // Edits need the rows and a dataset that is not a change set.
  void refuseEdits();
  // The frame's cursor on the row-th live row (from 0) in DEFAULT_ORDER order.
  ostrel::TDSCursor& cursorAtRow(std::uint64_t row);
  void refuseColumnsOnly() const {
    if (columnsOnly) {
      throw EDatabaseError("The packet was opened for its columns only", OSTREL2XML_E_ARGUMENT);
    }
  }
};

Packet::Packet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Packet::Packet(Packet&&) noexcept = default;
Packet& Packet::operator=(Packet&&) noexcept = default;
Packet::~Packet() = default;

Packet Packet::open(std::string_view path, const OpenOptions& options) {
  try {
    auto impl = std::make_unique<Impl>(codePageOf(options), options.columnsOnly);
    impl->frame.Load(widePath(path));
    impl->noteForm();
    return Packet(std::move(impl));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

Packet Packet::fromBytes(std::span<const std::uint8_t> bytes, const OpenOptions& options) {
  try {
    auto impl = std::make_unique<Impl>(codePageOf(options), options.columnsOnly);
    impl->frame.LoadBytes(bytes);
    impl->noteForm();
    return Packet(std::move(impl));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

PacketInfo Packet::info() const {
  try {
    PacketInfo out = impl_->form;
    describeTable(impl_->dataset(), !impl_->columnsOnly, out.table);
    return out;
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::commit() {
  impl_->refuseColumnsOnly();
  DSBASE& ds = impl_->dataset();
  impl_->frame.Check(ds.CommitChanges());
}

Packet Packet::changes() const {
  impl_->refuseColumnsOnly();
  try {
    DSBASE& ds = impl_->dataset();
    ostrel::TDSBASE* made = nullptr;
    impl_->frame.Check(ds.ExtractChanges(&made));
    ostrel::RefPtr<ostrel::TDSBASE> delta = ostrel::RefPtr<ostrel::TDSBASE>::adopt(made);
    auto impl = std::make_unique<Impl>(impl_->codePage, false);
    impl->form = impl_->form;
    impl->frame.Adopt(std::move(delta));
    return Packet(std::move(impl));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::Impl::refuseEdits() {
  refuseColumnsOnly();
  if (dataset().isDelta()) frame.Check(ostrel::status::kNotApplicable);
}

ostrel::TDSCursor& Packet::Impl::cursorAtRow(std::uint64_t row) {
  ostrel::TDSCursor* cursor = frame.cursor();
  if (!cursor) throw EDatabaseError("The packet is not open", OSTREL2XML_E_INTERNAL);
  frame.Check(cursor->GoBeforeFirst());
  if (row >= static_cast<std::uint64_t>(INT32_MAX) ||
      cursor->StepRows(static_cast<std::int32_t>(row + 1)) != ostrel::status::kOk) {
    throwArgument("The row number is beyond the rows");
  }
  return *cursor;
}

void Packet::insert(const std::vector<Value>& values) {
  impl_->refuseEdits();
  try {
    ostrel::TDSCursor* cursor = impl_->frame.cursor();
    if (!cursor) throw EDatabaseError("The packet is not open", OSTREL2XML_E_INTERNAL);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(impl_->frame.recordSize()));
    impl_->frame.Check(cursor->BlankRecord(buffer.data()));
    fillRecordBuffer(impl_->dataset(), *cursor, values, buffer);
    impl_->frame.Check(cursor->InsertRow(buffer.data()));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::modify(std::uint64_t row, const std::vector<Value>& values) {
  impl_->refuseEdits();
  try {
    ostrel::TDSCursor& cursor = impl_->cursorAtRow(row);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(impl_->frame.recordSize()));
    impl_->frame.Check(cursor.CopyCurrentRow(buffer.data()));
    fillRecordBuffer(impl_->dataset(), cursor, values, buffer);
    impl_->frame.Check(cursor.ModifyRow(buffer.data()));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::remove(std::uint64_t row) {
  impl_->refuseEdits();
  impl_->frame.Check(impl_->cursorAtRow(row).DeleteRow());
}

std::uint32_t Packet::savepoint() const {
  std::uint32_t v = 0;
  impl_->frame.Check(impl_->dataset().ReadProperty(ostrel::prop::kSavepoint, &v));
  return v;
}

void Packet::undoToSavepoint(std::uint32_t savepoint) {
  impl_->refuseColumnsOnly();
  impl_->frame.Check(impl_->dataset().UndoToSavepoint(savepoint));
}

std::uint32_t Packet::changeCount() const {
  std::uint32_t v = 0;
  impl_->frame.Check(impl_->dataset().ReadProperty(ostrel::prop::kChangeCount, &v));
  return v;
}

namespace {

// A caller's packet as the engine takes it.
ostrel::PacketBytes engineBytes(std::span<const std::uint8_t> packet) {
  if (packet.size() > static_cast<std::size_t>(INT32_MAX)) throwArgument("The packet is too large");
  ostrel::PacketBytes bytes;
  if (!ostrel::PacketBytes::allocate(static_cast<std::int32_t>(packet.size()), bytes))
    throwOutOfMemory();
  if (!packet.empty()) std::memcpy(bytes.data(), packet.data(), packet.size());
  return bytes;
}

}  // namespace

void Packet::merge(std::span<const std::uint8_t> newer) {
  impl_->refuseColumnsOnly();
  impl_->frame.Check(impl_->dataset().MergeRefreshPacket(engineBytes(newer), 0, 0, 0));
}

void Packet::apply(std::span<const std::uint8_t> changeSet) {
  impl_->refuseColumnsOnly();
  const ostrel::PacketBytes bytes = engineBytes(changeSet);
  impl_->frame.Check(impl_->dataset().ReconcileNested(nullptr, &bytes, nullptr, nullptr, nullptr));
}

void Packet::rows(const std::function<bool(const Row&)>& visit) const {
  try {
    const DSBASE& ds = impl_->dataset();
    const RowReader reader(ds);
    Row row;
    for (const std::uint32_t r : orderedRecords(ds)) {
      reader.row(r, row);
      if (!visit(row)) return;
    }
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

std::vector<std::uint8_t> Packet::save(Format format) const {
  impl_->refuseColumnsOnly();
  if (static_cast<std::uint32_t>(format) > 2)
    throw EDatabaseError("Format code is not supported", OSTREL2XML_E_FORMAT);
  try {
    return impl_->frame.SaveBytes(static_cast<std::uint32_t>(format));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::save(std::string_view path, Format format) const {
  impl_->refuseColumnsOnly();
  if (static_cast<std::uint32_t>(format) > 2)
    throw EDatabaseError("Format code is not supported", OSTREL2XML_E_FORMAT);
  try {
    impl_->frame.Save(widePath(path), static_cast<std::uint32_t>(format));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

const char* version() { return OSTREL2XML_VERSION; }

void commitFile(std::string_view source, std::string_view destination, Format format,
                const OpenOptions& options) {
  Packet packet = Packet::open(source, options);
  packet.commit();
  packet.save(destination, format);
}

void mergeFile(std::string_view base, std::string_view newer, std::string_view destination,
               Format format, const OpenOptions& options) {
  Packet packet = Packet::open(base, options);
  // The newer packet read whole and checked as any packet is, then handed over as bytes.
  packet.merge(Packet::open(newer, options).save(Format::Binary));
  packet.save(destination, format);
}

void applyFile(std::string_view base, std::string_view changeSet, std::string_view destination,
               Format format, const OpenOptions& options) {
  Packet packet = Packet::open(base, options);
  packet.apply(Packet::open(changeSet, options).save(Format::Binary));
  packet.save(destination, format);
}

void changesFile(std::string_view source, std::string_view destination, Format format,
                 const OpenOptions& options) {
  Packet::open(source, options).changes().save(destination, format);
}

}  // namespace ostrel2xml
