// The parts of a packet type word: the 32-bit description of a column or attribute value.
#pragma once

#include <cstdint>

namespace ostrel::packet_word {

inline constexpr std::uint32_t kWidthMask = 0x0000FFFFu;
inline constexpr std::uint32_t kVarying = 0x00400000u;        // length prefix of `width` bytes
inline constexpr std::uint32_t kArrayOfValues = 0x00800000u;  // i32 count, then the elements
inline constexpr std::uint32_t kRoundtrip = 0x80000000u;      // attribute from a Roundtrip PARAM

// Packet types (bits 16 to 21).
inline constexpr std::uint32_t kInt = 1;
inline constexpr std::uint32_t kUInt = 2;
inline constexpr std::uint32_t kBool = 3;
inline constexpr std::uint32_t kFloat = 4;
inline constexpr std::uint32_t kBcd = 5;
inline constexpr std::uint32_t kDate = 6;
inline constexpr std::uint32_t kTime = 7;
inline constexpr std::uint32_t kDateTime = 8;
inline constexpr std::uint32_t kString = 9;
inline constexpr std::uint32_t kUniString = 10;
inline constexpr std::uint32_t kBytes = 11;
inline constexpr std::uint32_t kAdt = 12;
inline constexpr std::uint32_t kArray = 13;
inline constexpr std::uint32_t kNestedTable = 14;
inline constexpr std::uint32_t kReference = 15;
inline constexpr std::uint32_t kSqlDateTime = 17;
inline constexpr std::uint32_t kFmtBcd = 18;
inline constexpr std::uint32_t kSingle = 27;
inline constexpr std::uint32_t kSqlDateTimeOffset = 36;

inline constexpr std::uint32_t typeOf(std::uint32_t word) { return (word >> 16) & 0x3Fu; }
inline constexpr std::uint32_t widthOf(std::uint32_t word) { return word & kWidthMask; }
inline constexpr bool isVarying(std::uint32_t word) { return (word & kVarying) != 0; }
inline constexpr bool isArrayOfValues(std::uint32_t word) { return (word & kArrayOfValues) != 0; }
// Record and array columns: their children follow them in the same column level.
inline constexpr bool isComposite(std::uint32_t word) {
  return typeOf(word) == kAdt || typeOf(word) == kArray;
}

}  // namespace ostrel::packet_word
