// Decimal digits for the number and date writers: "00" to "99" by table, and eight digits at
// once in one 64-bit word.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ostrel::types {

struct DigitPairs {
  char d[200];
  constexpr DigitPairs() : d() {
    for (int i = 0; i < 100; ++i) {
      d[2 * i] = static_cast<char>('0' + i / 10);
      d[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs;

// The two digits of v (below 100) at p; returns p + 2.
inline char* putPair(char* p, std::uint32_t v) {
  p[0] = kDigitPairs.d[2 * v];
  p[1] = kDigitPairs.d[2 * v + 1];
  return p + 2;
}

// Words of digits hold byte k of the text at bits 8k (the first character lowest), whatever
// the machine's byte order; storeText writes such a word's eight bytes at p.
inline void storeText(char* p, std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof w);
}
inline constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ull;

// Four numbers below 100 in the 16-bit lanes of `pairs` (the first lowest): their eight digit
// values, byte k the k-th digit. Each lane's tens are lane * 103 >> 10, exact below 179; no
// lane's product reaches the next lane, and what the shift brings down from it is masked off.
inline std::uint64_t pairDigits(std::uint64_t pairs) {
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  return tens | ((pairs - tens * 10) << 8);
}

// The eight digit values of v (below 10^8, leading zeros included), byte k the k-th digit.
// v is split into two halves below 10^4 in 32-bit lanes, each lane into two pairs (a lane's
// hundreds are lane * 5243 >> 19, exact below 43699), the pairs into digits.
inline std::uint64_t eightDigitValues(std::uint32_t v) {
  const std::uint64_t halves = (v / 10000) | (std::uint64_t{v % 10000} << 32);
  const std::uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007F0000007Full;
  return pairDigits(hundreds | ((halves - hundreds * 100) << 16));
}

// v (below 10^8) as exactly eight digits at p; returns p + 8.
inline char* putEight(char* p, std::uint32_t v) {
  storeText(p, eightDigitValues(v) + kAsciiZeros);
  return p + 8;
}

// v (below 10^8) in decimal without leading zeros at p; returns the end. Eight bytes are
// written whatever the length: the caller's area holds them.
inline char* putUpToEight(char* p, std::uint32_t v) {
  const std::uint64_t digits = eightDigitValues(v);
  // The leading zero digits are the word's low zero bytes; zero itself keeps its last digit.
  const int skipped = digits == 0 ? 7 : std::countr_zero(digits) >> 3;
  storeText(p, (digits + kAsciiZeros) >> (8 * skipped));
  return p + 8 - skipped;
}

// v (below 10^4) in decimal without leading zeros at p; returns the end. Eight bytes are
// written whatever the length: the caller's area holds them.
inline char* putUpToFour(char* p, std::uint32_t v) {
  const std::uint64_t hundreds = (v * 5243u) >> 19;  // v / 100
  const std::uint64_t digits = pairDigits(hundreds | (std::uint64_t{v - hundreds * 100} << 16));
  const int skipped = digits == 0 ? 3 : std::countr_zero(digits) >> 3;
  storeText(p, (digits + 0x30303030u) >> (8 * skipped));
  return p + 4 - skipped;
}

}  // namespace ostrel::types
