// Conversions between engine field types, packet type words and XML type names.
#include "types/field_types.hpp"

#include <cstddef>

#include "types/ascii.hpp"

namespace ostrel::types {
namespace {

// The signed word of "i" names (second character) and of "u" names (third character).
PacketTypeWord sizedIntegerWord(std::uint32_t packetType, char sizeChar) {
  // Only this one character decides the width, and the caller picks it by position, so "i8" is
  // judged by its second character and "ui8" by its third.
  switch (sizeChar) {
    case '1':
      return packetWord(packetType, 1);
    case '2':
      return packetWord(packetType, 2);
    case '4':
    // The caller passes zero when the name ends before this position, so a bare "i" or "ui" means
    // four bytes.
    case '\0':
      return packetWord(packetType, 4);
    case '8':
      return packetWord(packetType, 8);
    default:
      // Every word built above has a non-zero packet type, so 0 can only mean no match. The caller
      // then goes on to whole names such as "int", whose "n" lands here.
      return 0;
  }
}

}  // namespace

// The field type picks the packet type and flags. The low 16 bits then hold a fixed size, a prefix
// size, iFldLen or iUnits1, depending on the case.
PacketTypeWord packetWordFromFieldType(std::int32_t fieldType, std::int32_t iFldLen,
                                       std::int32_t iUnits1) {
  // Both values are or'ed into words below without a mask, so they must lie between 0 and 0xFFFF;
  // anything else would change the type and flag bits. A Bcd with iFldLen 32 gives 0x00050020.
  const auto len = static_cast<PacketTypeWord>(iFldLen);
  const auto units = static_cast<PacketTypeWord>(iUnits1);
  // Size of the length prefix for String, VarBytes and UniString: iFldLen 254 gives one byte, 255
  // gives two.
  const std::uint32_t prefix = iFldLen < 255 ? 1 : 2;
  switch (fieldType) {
    case fld::Untyped:
      // The packet type bits stay 0 (ptNone), so an untyped field of length 0 gives the same word
      // as an unknown field type.
      return len;
    case fld::String:
      return packetWord(ptString, prefix, kVarying);
    case fld::Date:
      return packetWord(ptDate, 4);
    case fld::Blob:
      // The prefix is four bytes whatever iFldLen says. fieldTypeFromPacketWord relies on that 4
      // to tell a Blob from VarBytes, as both travel as varying ptBytes.
      return packetWord(ptBytes, 4, kVarying);
    case fld::Boolean:
      return packetWord(ptBool, 2);
    case fld::Int16:
      return packetWord(ptInt, 2);
    case fld::Int32:
      return packetWord(ptInt, 4);
    case fld::Float:
      return packetWord(ptFloat, 8);
    case fld::Bcd:
      return packetWord(ptBcd, 0) | len;
    case fld::Bytes:
      return packetWord(ptBytes, 0) | len;
    case fld::Time:
      return packetWord(ptTime, 4);
    case fld::TimeStamp:
      return packetWord(ptDateTime, 8);
    case fld::UInt16:
      return packetWord(ptUInt, 2);
    case fld::UInt32:
      return packetWord(ptUInt, 4);
    case fld::Extended:
      return packetWord(ptFloat, 10);
    case fld::VarBytes:
      return packetWord(ptBytes, prefix, kVarying);
    case fld::Int64:
      return packetWord(ptInt, 8);
    case fld::UInt64:
      return packetWord(ptUInt, 8);
    case fld::Adt:
      return packetWord(ptAdt, 0, kComposite) | units;
    case fld::Array:
      // kArrayColumn marks a column of array type and is not kIsArray, so this word passes the
      // array check in fieldTypeFromPacketWord.
      return packetWord(ptArray, 0, kComposite | kArrayColumn) | units;
    case fld::Reference:
      return packetWord(ptReference, 0, kComposite) | units;
    case fld::NestedTable:
      // With iUnits1 3 the word is 0x050E0003: both flags, packet type 14 and the count in the low
      // bits.
      return packetWord(ptNestedTable, 0, kComposite | kNestedColumn) | units;
    case fld::SqlTimeStamp:
      return packetWord(ptSqlDateTime, 16);
    case fld::FmtBcd:
      return packetWord(ptFmtBcd, 0) | len;
    case fld::Single:
      return packetWord(ptSingle, 4);
    case fld::Int8:
      return packetWord(ptInt, 1);
    case fld::UInt8:
      return packetWord(ptUInt, 1);
    case fld::SqlTimeStampOffset:
      return packetWord(ptSqlDateTimeOffset, 20);
    case fld::Boolean8:
      return packetWord(ptBool, 1);
    case fld::Boolean32:
      return packetWord(ptBool, 4);
    case fld::UniString:
      return packetWord(ptUniString, prefix, kVarying);
    default:
      return 0;
  }
}

// Packet types with several sizes need the width to choose the field type; the others map directly
// and their width is not checked.
StatusCode fieldTypeFromPacketWord(PacketTypeWord w, std::int32_t& fieldType,
                                   std::uint32_t& fixedWidth) {
  // Returns before either output is written, so the caller's variables keep their old values.
  if (isArrayWord(w)) return status::kInvalidFieldType;
  const std::uint32_t width = widthOf(w);
  const bool varying = isVarying(w);
  // A varying word's width is the size of its length prefix, not of the value, so it must not be
  // reported as a fixed width.
  fixedWidth = varying ? 0 : width;
  switch (packetTypeOf(w)) {
    case ptInt:
      // An unlisted width is not an error: ptInt with width 3 gives Untyped, with fixedWidth still
      // 3.
      fieldType = width == 1   ? fld::Int8
                  : width == 2 ? fld::Int16
                  : width == 4 ? fld::Int32
                  : width == 8 ? fld::Int64
                               : fld::Untyped;
      break;
    case ptUInt:
      fieldType = width == 1   ? fld::UInt8
                  : width == 2 ? fld::UInt16
                  : width == 4 ? fld::UInt32
                  : width == 8 ? fld::UInt64
                               : fld::Untyped;
      break;
    case ptBool:
      fieldType = width == 1   ? fld::Boolean8
                  : width == 2 ? fld::Boolean
                  : width == 4 ? fld::Boolean32
                               : fld::Untyped;
      break;
    case ptFloat:
      // Width 4 is accepted here although packetWordFromFieldType writes Single as ptSingle; both
      // words read back as the same field type.
      fieldType = width == 8    ? fld::Float
                  : width == 10 ? fld::Extended
                  : width == 4  ? fld::Single
                                : fld::Untyped;
      break;
    case ptSingle:
      fieldType = width == 4 ? fld::Single : fld::Untyped;
      break;
    case ptBcd:
      fieldType = fld::Bcd;
      break;
    case ptFmtBcd:
      fieldType = fld::FmtBcd;
      break;
    case ptDate:
      fieldType = fld::Date;
      break;
    case ptTime:
      fieldType = fld::Time;
      break;
    case ptDateTime:
      fieldType = fld::TimeStamp;
      break;
    case ptSqlDateTime:
      fieldType = fld::SqlTimeStamp;
      break;
    case ptSqlDateTimeOffset:
      fieldType = fld::SqlTimeStampOffset;
      break;
    case ptString:
      fieldType = fld::String;
      break;
    case ptUniString:
      fieldType = fld::UniString;
      break;
    case ptBytes:
    case ptBytesAlias:
      // Reverses the choices of packetWordFromFieldType: no prefix is Bytes, a four-byte prefix is
      // Blob, and other prefixes are VarBytes.
      fieldType = !varying ? fld::Bytes : (width == 4 ? fld::Blob : fld::VarBytes);
      break;
    case ptAdt:
      fieldType = fld::Adt;
      break;
    case ptArray:
      fieldType = fld::Array;
      break;
    case ptNestedTable:
      fieldType = fld::NestedTable;
      break;
    default:
      // ptNone and ptReference also end here, and the status is still kOk, so a caller must look
      // at the field type itself.
      fieldType = fld::Untyped;
      break;
  }
  return status::kOk;
}

StatusCode fieldTypePartFromPacketWord(PacketTypeWord w, FieldTypePart& out) {
  std::int32_t type = fld::Untyped;
  std::uint32_t fixedWidth = 0;
  OSTREL_RETURN_IF_ERROR(fieldTypeFromPacketWord(w, type, fixedWidth));
  out.iFldType = type;
  const auto width = static_cast<std::int32_t>(fixedWidth);  // at most 0xFFFF
  // For these types the low bits carry a count, not a byte size. The nested table word 0x050E0003
  // gives iUnits1 3 and iFldLen 4.
  if (type == fld::Adt || type == fld::Array || type == fld::NestedTable) {
    out.setsUnits1 = true;
    out.iUnits1 = width;
    out.iFldLen = type == fld::NestedTable ? 4 : 0;
  } else {
    out.setsUnits1 = false;
    out.iUnits1 = 0;
    // This is 0 for varying types: the word holds only the prefix size, so the declared maximum
    // length cannot be recovered from it.
    out.iFldLen = width;
  }
  return status::kOk;
}

// The first letter, in either case, selects a short group of names, so a name is compared only
// with those that could match.
PacketTypeWord packetWordFromXmlTypeName(std::string_view name) {
  if (name.empty()) return 0;
  // Reads past the end as zero, which lets one-letter names go through sizedIntegerWord without a
  // length check.
  const auto at = [&](std::size_t i) { return i < name.size() ? name[i] : '\0'; };
  switch (toAsciiLower(name[0])) {
    case 'b':
      if (equalsNoCaseAscii(name, "boolean")) return packetWord(ptBool, 2);
      if (equalsNoCaseAscii(name, "bin.hex")) return packetWord(ptBytes, 1, kVarying);
      return 0;
    case 'd':
      if (equalsNoCaseAscii(name, "date")) return packetWord(ptDate, 4);
      if (equalsNoCaseAscii(name, "dateTime")) return packetWord(ptDateTime, 8);
      return 0;
    case 'f':
      if (equalsNoCaseAscii(name, "fixedFMT")) return packetWord(ptFmtBcd, 32);
      // Names starting with "f" other than "fixedFMT" take this word, "fixed" among them. The name
      // carries no size, so the width is set to 32.
      return packetWord(ptBcd, 32);
    case 'i':
      if (const PacketTypeWord w = sizedIntegerWord(ptInt, at(1))) return w;
      if (equalsNoCaseAscii(name, "int")) return packetWord(ptInt, 4);
      // For an array word the width is that of one element, here four bytes.
      if (equalsNoCaseAscii(name, "IntArray")) return packetWord(ptInt, 4, kIsArray);
      return 0;
    case 'r':
      if (equalsNoCaseAscii(name, "r4")) return packetWord(ptSingle, 4);
      if (equalsNoCaseAscii(name, "r8")) return packetWord(ptFloat, 8);
      if (equalsNoCaseAscii(name, "r10")) return packetWord(ptFloat, 10);
      return 0;
    case 's':
      if (equalsNoCaseAscii(name, "string")) return packetWord(ptString, 1, kVarying);
      if (equalsNoCaseAscii(name, "string.uni")) return packetWord(ptUniString, 1, kVarying);
      if (equalsNoCaseAscii(name, "SQLdateTime")) return packetWord(ptSqlDateTime, 16);
      if (equalsNoCaseAscii(name, "SQLdateTimeOffset")) return packetWord(ptSqlDateTimeOffset, 20);
      return 0;  // "struct" is decided here too, so it never reaches the rule below

    case 't':
      if (equalsNoCaseAscii(name, "time")) return packetWord(ptTime, 4);
      return 0;
    case 'u':
      if (const PacketTypeWord w = sizedIntegerWord(ptUInt, at(2))) return w;
      if (equalsNoCaseAscii(name, "uint")) return packetWord(ptUInt, 4);
      if (equalsNoCaseAscii(name, "UIntArray")) return packetWord(ptUInt, 4, kIsArray);
      return 0;
    default:
      if (equalsNoCaseAscii(name, "nested"))
        return packetWord(ptNestedTable, 0, kComposite | kNestedColumn);
      if (equalsNoCaseAscii(name, "struct")) return packetWord(ptAdt, 0, kComposite);
      return 0;
  }
}

StatusCode xmlTypeNameFromPacketWord(PacketTypeWord w, std::string_view& name,
                                     std::uint32_t& width) {
  // Both outputs are cleared before the first return, so they hold no old values on failure.
  width = 0;
  name = {};
  if (isArrayWord(w) && isVarying(w)) return status::kInvalidFieldType;
  const std::uint32_t wordWidth = widthOf(w);
  const bool array = isArrayWord(w);
  switch (packetTypeOf(w)) {
    case ptInt:
      // The array flag is tested before the width, since an array of four-byte elements would
      // otherwise be named "i4".
      if (array) {
        name = "IntArray";
      } else if (wordWidth == 1) {
        name = "i1";
      } else if (wordWidth == 2) {
        name = "i2";
      } else if (wordWidth == 4) {
        name = "i4";
      } else if (wordWidth == 8) {
        name = "i8";
      }
      break;
    case ptUInt:
      if (array) {
        name = "UIntArray";
      } else if (wordWidth == 1) {
        name = "ui1";
      } else if (wordWidth == 2) {
        name = "ui2";
      } else if (wordWidth == 4) {
        name = "ui4";
      }
      break;
    case ptBool:
      // The width is not part of this name: one-byte and four-byte booleans are written alike, and
      // packetWordFromXmlTypeName reads the name back as two bytes.
      name = "boolean";
      break;
    case ptBcd:
      name = "fixed";
      break;
    case ptFmtBcd:
      name = "fixedFMT";
      break;
    case ptDate:
      name = "date";
      break;
    case ptTime:
      name = "time";
      break;
    case ptDateTime:
      name = "dateTime";
      break;
    case ptSqlDateTime:
      name = "SQLdateTime";
      break;
    case ptSqlDateTimeOffset:
      name = "SQLdateTimeOffset";
      break;
    case ptFloat:
      if (wordWidth == 8) name = "r8";
      break;
    case ptSingle:
      if (wordWidth == 4) name = "r4";
      break;
    case ptString:
      name = "string";
      break;
    case ptUniString:
      name = "string.uni";
      break;
    case ptBytes:
      name = "bin.hex";
      // Fixed and varying bytes share one name, so a non-zero width is what tells the caller that
      // the value has a fixed size.
      if (!isVarying(w)) width = wordWidth;
      break;
    case ptNestedTable:
      name = "nested";
      break;
    default:
      break;
  }
  // The branches above report no errors themselves: a type or width that none of them names leaves
  // the name empty, and that alone decides the status.
  return name.empty() ? status::kXmlFieldType : status::kOk;
}

}  // namespace ostrel::types
