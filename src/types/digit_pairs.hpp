// Decimal digits for the number and date writers: "00" to "99" by table, and eight digits at
// once in one 64-bit word.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// eightDigitValues of a and of b (each below 10^8) at once, in the lanes of one vector on the
// 64-bit processors that have them: into *first and *second.
inline void sixteenDigitValues(std::uint32_t a, std::uint32_t b, std::uint64_t* first,
                               std::uint64_t* second) {
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i v = _mm_set_epi64x(b, a);
  // Halves below 10^4 in 32-bit lanes: x / 10^4 is x * 0xD1B71759 >> 45 for every 32-bit x.
  const __m128i q =
      _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);
  const __m128i r = _mm_sub_epi64(v, _mm_mul_epu32(q, _mm_set1_epi32(10000)));
  const __m128i halves = _mm_or_si128(q, _mm_slli_epi64(r, 32));
  // Pairs in 16-bit lanes: a lane's hundreds are the high half of lane * 5243, shifted by 3
  // (lane * 5243 >> 19); the upper lanes, zero, multiply by zero.
  const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(halves, _mm_set1_epi32(5243)), 3);
  const __m128i pairs = _mm_or_si128(
      hundreds,
      _mm_slli_epi32(_mm_sub_epi16(halves, _mm_mullo_epi16(hundreds, _mm_set1_epi32(100))), 16));
  // Digits in bytes: a pair's tens are pair * 103 >> 10.
  const __m128i tens = _mm_srli_epi16(_mm_mullo_epi16(pairs, _mm_set1_epi16(103)), 10);
  const __m128i digits = _mm_or_si128(
      tens, _mm_slli_epi16(_mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10))), 8));
  *first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(digits));
  *second = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits)));
#else
  *first = eightDigitValues(a);
  *second = eightDigitValues(b);
#endif
}

// a and b (each below 10^8) as exactly sixteen digits at p; returns p + 16.
inline char* putSixteen(char* p, std::uint32_t a, std::uint32_t b) {
  std::uint64_t first, second;
  sixteenDigitValues(a, b, &first, &second);
  storeText(p, first + kAsciiZeros);
  storeText(p + 8, second + kAsciiZeros);
  return p + 16;
}

// a (from 1 to 10^8 - 1) without leading zeros, then b (below 10^8) as exactly eight digits,
// at p; returns the end. Eight bytes are written past a's digits whatever their length, and b's
// end the text.
inline char* putUpToEightThenEight(char* p, std::uint32_t a, std::uint32_t b) {
  std::uint64_t first, second;
  sixteenDigitValues(a, b, &first, &second);
  const int skipped = std::countr_zero(first) >> 3;  // a is not zero
  storeText(p, (first + kAsciiZeros) >> (8 * skipped));
  storeText(p + 8 - skipped, second + kAsciiZeros);
  return p + 16 - skipped;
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
