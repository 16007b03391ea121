// The packed decimal form shared by records, packets, codecs and key comparators:
//   byte 0      precision p, the number of digits (0 to 64)
//   byte 1      bit 7 negative, bit 6 special (also formats with a minus), bits 0-5 scale
//   byte 2...   the digits, two per byte, high nibble first; digit 0 is byte 2's high nibble
// Value = digit string / 10^scale. Helpers never touch bytes beyond the given length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::types {

inline constexpr int kBcdMaxPrecision = 64;
inline constexpr std::size_t kBcdMaxSize = 34;    // 2 + 64 / 2
inline constexpr std::size_t kBcdValueSize = 18;  // the form a text parses into
inline constexpr int kBcdParsedPrecision = 32;
inline constexpr int kBcdParsedScale = 16;
inline constexpr std::uint8_t kBcdNegative = 0x80;
inline constexpr std::uint8_t kBcdSpecial = 0x40;
inline constexpr std::uint8_t kBcdScaleMask = 0x3F;

// Bytes a value of precision p takes: 2 + ceil(p / 2).
constexpr std::size_t bcdSize(int precision) {
  return 2 + static_cast<std::size_t>((precision < 0 ? 0 : precision) + 1) / 2;
}
constexpr int bcdPrecision(const std::uint8_t* bcd) { return bcd[0]; }
constexpr int bcdScale(const std::uint8_t* bcd) { return bcd[1] & kBcdScaleMask; }
constexpr bool bcdIsNegative(const std::uint8_t* bcd) { return (bcd[1] & kBcdNegative) != 0; }

// Digit i (0-based from the most significant); the caller keeps i below the precision and
// within the buffer.
constexpr int bcdDigit(const std::uint8_t* bcd, int i) {
  const std::uint8_t b = bcd[2 + i / 2];
  return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}
inline void setBcdDigit(std::uint8_t* bcd, int i, int digit) {
  std::uint8_t& b = bcd[2 + i / 2];
  const auto d = static_cast<std::uint8_t>(digit & 0x0F);
  b = (i % 2 == 0) ? static_cast<std::uint8_t>((b & 0x0F) | (d << 4))
                   : static_cast<std::uint8_t>((b & 0xF0) | d);
}

// The number of digits that can be read safely from a buffer of `length` bytes: the stated
// precision, capped at 64 and at what the buffer holds.
int bcdReadableDigits(const std::uint8_t* bcd, std::size_t length);

}  // namespace ostrel::types
