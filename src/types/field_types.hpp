// The one table of type codes: engine field types (iFldType), packet type words and XML type
// names, and the conversions between them. Pure functions over constant tables: no state, no
// allocation, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/status_codes.hpp"

namespace ostrel {

// The 32-bit description of one column or attribute value in both packet forms.
using PacketTypeWord = std::uint32_t;

namespace types {

// Bits of a packet type word.
inline constexpr PacketTypeWord kWidthMask = 0x0000FFFFu;       // width / prefix width / count
inline constexpr PacketTypeWord kPacketTypeMask = 0x003F0000u;  // the PacketType
inline constexpr unsigned kPacketTypeShift = 16;
inline constexpr PacketTypeWord kVarying = 0x00400000u;       // length prefix of `width` bytes
inline constexpr PacketTypeWord kIsArray = 0x00800000u;       // 32-bit count, then elements
inline constexpr PacketTypeWord kComposite = 0x01000000u;     // ADT, array, reference, nested
inline constexpr PacketTypeWord kArrayColumn = 0x02000000u;   // with kComposite: array column
inline constexpr PacketTypeWord kNestedColumn = 0x04000000u;  // with kComposite: nested table
inline constexpr PacketTypeWord kRoundtrip = 0x80000000u;     // PARAM carried "Roundtrip"

// Packet types (bits 16-21 of a packet type word).
enum PacketType : std::uint32_t {
  ptNone = 0,
  ptInt = 1,
  ptUInt = 2,
  ptBool = 3,
  ptFloat = 4,
  ptBcd = 5,
  ptDate = 6,
  ptTime = 7,
  ptDateTime = 8,
  ptString = 9,
  ptUniString = 10,
  ptBytes = 11,
  ptAdt = 12,
  ptArray = 13,
  ptNestedTable = 14,
  ptReference = 15,
  ptBytesAlias = 16,  // has no name of its own; taken as bytes
  ptSqlDateTime = 17,
  ptFmtBcd = 18,
  ptSingle = 27,
  ptSqlDateTimeOffset = 36,
};

// Engine field types, the values of DSFLDDesc::iFldType. Unscoped inside `fld` so that they
// compare directly with the descriptor's int32 field: `d.iFldType == fld::Int32`.
namespace fld {
enum EngineFieldType : std::int32_t {
  Untyped = 0,
  String = 1,
  Date = 2,
  Blob = 3,
  Boolean = 4,  // 2 bytes
  Int16 = 5,
  Int32 = 6,
  Float = 7,  // 8-byte double
  Bcd = 8,
  Bytes = 9,
  Time = 10,
  TimeStamp = 11,
  UInt16 = 12,
  UInt32 = 13,
  Extended = 14,  // 10-byte extended float
  VarBytes = 15,
  Int64 = 18,
  UInt64 = 19,
  Adt = 20,
  Array = 21,
  Reference = 22,
  NestedTable = 23,
  SqlTimeStamp = 24,
  FmtBcd = 25,
  Single = 27,
  Int8 = 28,
  UInt8 = 29,
  SqlTimeStampOffset = 36,
  Boolean8 = 0x1003,   // 1-byte boolean
  Boolean32 = 0x1004,  // 4-byte boolean
  UniString = 0x1007,  // UTF-16 text
};
}  // namespace fld
using fld::EngineFieldType;

// The parts of a packet type word.
struct PacketWordParts {
  std::uint32_t packetType;    // bits 16-21
  std::uint32_t width;         // bits 0-15
  std::uint32_t varyingWidth;  // the width when kVarying is set, else 0
  bool isArray;                // kIsArray
};

constexpr std::uint32_t packetTypeOf(PacketTypeWord word) {
  return (word & kPacketTypeMask) >> kPacketTypeShift;
}
constexpr std::uint32_t widthOf(PacketTypeWord word) { return word & kWidthMask; }
// The one builder of packet type words: packet type `type` of `width` (bytes, a varying value's
// prefix width, an array's element width) with `flags` (kVarying, kIsArray, ...).
constexpr PacketTypeWord packetWord(std::uint32_t type, std::uint32_t width,
                                    PacketTypeWord flags = 0) {
  return flags | (type << kPacketTypeShift) | width;
}
// `word` with its width replaced by `width`.
constexpr PacketTypeWord withWidth(PacketTypeWord word, std::uint32_t width) {
  return (word & ~kWidthMask) | (width & kWidthMask);
}
constexpr bool isVarying(PacketTypeWord word) { return (word & kVarying) != 0; }
constexpr bool isArrayWord(PacketTypeWord word) { return (word & kIsArray) != 0; }

constexpr PacketWordParts splitPacketWord(PacketTypeWord word) {
  return PacketWordParts{packetTypeOf(word), widthOf(word), isVarying(word) ? widthOf(word) : 0u,
                         isArrayWord(word)};
}

// The packet type word of an engine field type; `iFldLen` and `iUnits1` are the descriptor's.
// 0 for a type without packet form. Never fails.
PacketTypeWord packetWordFromFieldType(std::int32_t fieldType, std::int32_t iFldLen,
                                       std::int32_t iUnits1);

// The engine field type of a packet column's word, and its fixed width (the word's width when
// kVarying is clear, else 0). Fails with kInvalidFieldType (0x2710) for a word with kIsArray;
// every other word succeeds, unknown packet types giving fld::Untyped.
StatusCode fieldTypeFromPacketWord(PacketTypeWord word, std::int32_t& fieldType,
                                   std::uint32_t& fixedWidth);

// The type part of a field descriptor made from a packet column.
struct FieldTypePart {
  std::int32_t iFldType;
  std::int32_t iFldLen;
  bool setsUnits1;       // true for Adt, Array and NestedTable
  std::int32_t iUnits1;  // the child or element count when setsUnits1
};
// fieldTypeFromPacketWord plus the descriptor rule: Adt, Array, NestedTable take the fixed width
// as iUnits1 (iFldLen 4 for NestedTable, 0 for the others); other types take it as iFldLen.
StatusCode fieldTypePartFromPacketWord(PacketTypeWord word, FieldTypePart& out);

// The packet type word of an XML type name ("fieldtype", PARAM Type); 0 when not recognised.
// Case is ignored.
PacketTypeWord packetWordFromXmlTypeName(std::string_view name);

// The XML type name of a packet type word. `width` is set to the word's width for fixed-width
// bytes (written as WIDTH) and to 0 otherwise. Fails with kInvalidFieldType for a word with
// both kIsArray and kVarying, and with kXmlFieldType (0x4010) for types without a name (name
// then empty). Names are static strings.
StatusCode xmlTypeNameFromPacketWord(PacketTypeWord word, std::string_view& name,
                                     std::uint32_t& width);

}  // namespace types
}  // namespace ostrel
