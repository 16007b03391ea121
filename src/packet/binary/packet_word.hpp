// The parts of a packet type word as the packet code names them: the bits and packet types of
// the one type table (types/field_types.hpp), which builds every word.
#pragma once

#include <cstdint>

#include "types/field_types.hpp"

namespace ostrel::packet_word {

inline constexpr std::uint32_t kWidthMask = types::kWidthMask;
inline constexpr std::uint32_t kVarying = types::kVarying;        // length prefix of `width` bytes
inline constexpr std::uint32_t kArrayOfValues = types::kIsArray;  // i32 count, then the elements
inline constexpr std::uint32_t kRoundtrip = types::kRoundtrip;  // attribute from a Roundtrip PARAM

// Packet types (bits 16 to 21).
inline constexpr std::uint32_t kInt = types::ptInt;
inline constexpr std::uint32_t kUInt = types::ptUInt;
inline constexpr std::uint32_t kBool = types::ptBool;
inline constexpr std::uint32_t kFloat = types::ptFloat;
inline constexpr std::uint32_t kBcd = types::ptBcd;
inline constexpr std::uint32_t kDate = types::ptDate;
inline constexpr std::uint32_t kTime = types::ptTime;
inline constexpr std::uint32_t kDateTime = types::ptDateTime;
inline constexpr std::uint32_t kString = types::ptString;
inline constexpr std::uint32_t kUniString = types::ptUniString;
inline constexpr std::uint32_t kBytes = types::ptBytes;
inline constexpr std::uint32_t kAdt = types::ptAdt;
inline constexpr std::uint32_t kArray = types::ptArray;
inline constexpr std::uint32_t kNestedTable = types::ptNestedTable;
inline constexpr std::uint32_t kReference = types::ptReference;
inline constexpr std::uint32_t kSqlDateTime = types::ptSqlDateTime;
inline constexpr std::uint32_t kFmtBcd = types::ptFmtBcd;
inline constexpr std::uint32_t kSingle = types::ptSingle;
inline constexpr std::uint32_t kSqlDateTimeOffset = types::ptSqlDateTimeOffset;

inline constexpr std::uint32_t typeOf(std::uint32_t word) { return types::packetTypeOf(word); }
inline constexpr std::uint32_t widthOf(std::uint32_t word) { return types::widthOf(word); }
inline constexpr bool isVarying(std::uint32_t word) { return types::isVarying(word); }
inline constexpr bool isArrayOfValues(std::uint32_t word) { return types::isArrayWord(word); }
// Record and array columns: their children follow them in the same column level.
inline constexpr bool isComposite(std::uint32_t word) {
  return typeOf(word) == kAdt || typeOf(word) == kArray;
}

}  // namespace ostrel::packet_word
