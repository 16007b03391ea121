// Integer, float, boolean and packed decimal text forms.
#include "types/number_text.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "types/ascii.hpp"
#include "types/bcd.hpp"
#include "types/digit_pairs.hpp"

namespace ostrel::types {
namespace {

std::size_t finish(char* out, char* end) {
  *end = '\0';
  return static_cast<std::size_t>(end - out);
}

std::size_t copyText(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return s.size();
}

// atol-style read of a signed integer, saturating at the limits of Int.
template <typename Int>
std::size_t scanInteger(const char* text, std::size_t length, Int& value) {
  using U = std::make_unsigned_t<Int>;
  std::size_t i = 0;
  while (i < length && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t firstDigit = i;
  // Up to digits10 digits cannot reach the limits: those are summed without checks. A longer
  // run is read again with the saturating loop below.
  constexpr std::size_t kSafeDigits = std::numeric_limits<Int>::digits10;
  const std::size_t safeEnd = length - i > kSafeDigits ? i + kSafeDigits : length;
  U magnitude = 0;
  while (i < safeEnd && isAsciiDigit(text[i]))
    magnitude = static_cast<U>(magnitude * 10 + static_cast<U>(text[i++] - '0'));
  if (i > firstDigit && !(i == safeEnd && i < length && isAsciiDigit(text[i]))) {
    value = static_cast<Int>(negative ? static_cast<U>(0u - magnitude) : magnitude);
    return i;
  }
  i = firstDigit;
  magnitude = 0;
  // Magnitude limit: max for positive numbers, max + 1 for negative ones.
  const U limit = static_cast<U>(std::numeric_limits<Int>::max()) + (negative ? 1u : 0u);
  bool saturated = false;
  for (; i < length && isAsciiDigit(text[i]); ++i) {
    const auto d = static_cast<U>(text[i] - '0');
    if (saturated || magnitude > (limit - d) / 10) {
      saturated = true;
      continue;
    }
    magnitude = static_cast<U>(magnitude * 10 + d);
  }
  if (i == firstDigit) {
    value = 0;
    return 0;
  }
  if (saturated) magnitude = limit;
  // Two's complement negation in the unsigned type, then a well-defined conversion back.
  value = static_cast<Int>(negative ? static_cast<U>(0u - magnitude) : magnitude);
  return i;
}

constexpr int kMaxMantissa = 17;

// The digits of |value| correctly rounded to `digits` (1 to 17) significant digits, without
// trailing zeros, and the decimal exponent of the first one (|value| = d.ddd * 10^exponent).
int roundedDigits(double value, int digits, char* mantissa, std::int32_t& exponent) {
  char sci[40];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, digits - 1).ptr;
  const char* p = sci;
  if (*p == '-') ++p;
  int count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.' && count < kMaxMantissa) mantissa[count++] = *p;
  }
  exponent = 0;
  if (p + 2 <= end) {
    scanInteger(p + 2, static_cast<std::size_t>(end - p - 2), exponent);
    if (p[1] == '-') exponent = -exponent;
  }
  while (count > 1 && mantissa[count - 1] == '0') --count;
  return count;
}

constexpr double kPow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// The C runtime's atof for a text whose conversion overflowed or underflowed: infinity when
// the decimal exponent is positive, else zero (sign kept).
double outOfRangeValue(const char* p, const char* end, bool negative) {
  long long exponent10 = 0;  // decimal exponent of the first significant digit
  bool seenSignificant = false;
  bool inFraction = false;
  long long leadingFractionZeros = 0;
  long long integerDigits = 0;
  for (; p < end; ++p) {
    if (isAsciiDigit(*p)) {
      if (!inFraction) {
        if (seenSignificant || *p != '0') {
          seenSignificant = true;
          ++integerDigits;
        }
      } else if (!seenSignificant) {
        if (*p == '0') {
          ++leadingFractionZeros;
        } else {
          seenSignificant = true;
        }
      }
    } else if (*p == '.' && !inFraction) {
      inFraction = true;
    } else {
      break;
    }
  }
  exponent10 = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  if (p < end && (*p == 'e' || *p == 'E')) {
    std::int32_t e = 0;  // saturated, so the sum below cannot overflow
    scanInteger(p + 1, static_cast<std::size_t>(end - p - 1), e);
    exponent10 += e;
  }
  const double magnitude = exponent10 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

bool hasNumber(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (isAsciiDigit(text[i])) return true;
    if (isAsciiLetter(text[i])) return false;
  }
  return false;
}

namespace {
// The decimal digits of v at p, most significant first; returns the end. Split into groups of
// eight digits, each written in one step. Up to eight bytes past the end are written.
char* putDecimal(char* p, std::uint64_t v) {
  constexpr std::uint64_t kGroup = 100000000;
  if (v < kGroup) return putUpToEight(p, static_cast<std::uint32_t>(v));
  const auto low = static_cast<std::uint32_t>(v % kGroup);
  v /= kGroup;
  if (v < kGroup) return putUpToEightThenEight(p, static_cast<std::uint32_t>(v), low);
  const auto middle = static_cast<std::uint32_t>(v % kGroup);
  // v / 10^8 is below 10^4 here (2^64 has 20 digits).
  return putSixteen(putUpToFour(p, static_cast<std::uint32_t>(v / kGroup)), middle, low);
}

// putDecimal of a 32-bit value: at most two digits before the last eight, which come from the
// pair table (one digit from the pair's second byte; the byte copied after it is written over).
// Up to eight bytes past the end are written.
char* putDecimal32(char* p, std::uint32_t v) {
  constexpr std::uint32_t kGroup = 100000000;
  if (v < kGroup) return putUpToEight(p, v);
  const std::uint32_t top = v / kGroup;  // 1 to 42
  const std::uint32_t one = top < 10 ? 1 : 0;
  std::memcpy(p, &kDigitPairs.d[2 * top + one], 2);
  return putEight(p + 2 - one, v - top * kGroup);
}

// A minus sign for negative values, then the magnitude (the most negative value included).
char* putSignedDecimal(char* p, std::int64_t value) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *p++ = '-';
    magnitude = 0u - magnitude;
  }
  return putDecimal(p, magnitude);
}
}  // namespace

std::size_t formatIntegerInArea(std::int32_t value, char* out) {
  char* p = out;
  auto magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    *p++ = '-';
    magnitude = 0u - magnitude;
  }
  return finish(out, putDecimal32(p, magnitude));
}

std::size_t formatIntegerInArea(std::int64_t value, char* out) {
  return finish(out, putSignedDecimal(out, value));
}

std::size_t formatInteger(std::int32_t value, char* out) {
  return formatInteger(std::int64_t{value}, out);
}

std::size_t formatInteger(std::int64_t value, char* out) {
  char text[kNumberTextCapacity];
  const std::size_t n = formatIntegerInArea(value, text);
  std::memcpy(out, text, n + 1);
  return n;
}

std::size_t scanInteger32(const char* text, std::size_t length, std::int32_t& value) {
  return scanInteger(text, length, value);
}

std::size_t scanInteger64(const char* text, std::size_t length, std::int64_t& value) {
  return scanInteger(text, length, value);
}

namespace {
// Eight ASCII digits at `p` (the first the most significant): their value; false when any of
// the eight bytes is not a digit.
inline bool readEightDigits(const char* p, std::uint64_t& value) {
  std::uint64_t w = 0;  // byte k at bits 8k, whatever the host's byte order (one load here)
  for (int k = 0; k < 8; ++k) w |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  // A digit byte has the high nibble 3 and stays so when 6 is added (a carry out of a byte
  // comes only from a byte whose high nibble is F, which fails the first test).
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
  constexpr std::uint64_t kZeros = 0x3030303030303030ull;
  if ((w & kHigh) != kZeros || ((w + 0x0606060606060606ull) & kHigh) != kZeros) return false;
  w -= kZeros;
  w = (w * 10) + (w >> 8);  // digit pairs in the even bytes
  w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  value = w;
  return true;
}

// Four ASCII digits at `p` (the first the most significant): their value; false when any of
// the four bytes is not a digit. The tests of readEightDigits in 32 bits, whose constants the
// instructions carry.
inline bool readFourDigits(const char* p, std::uint32_t& value) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  if ((w & 0xF0F0F0F0u) != 0x30303030u || ((w + 0x06060606u) & 0xF0F0F0F0u) != 0x30303030u)
    return false;
  w -= 0x30303030u;
  w = (w * 10) + (w >> 8);  // digit pairs in bytes 0 and 2
  value = (w & 0xFF) * 100 + ((w >> 16) & 0xFF);
  return true;
}

// The digit at p appended to v: false, with v as it was, when the byte is no digit.
inline bool takeDigit(const char* p, std::uint64_t& v) {
  const auto d = static_cast<std::uint32_t>(static_cast<unsigned char>(*p)) - '0';
  if (d > 9) return false;
  v = v * 10 + d;
  return true;
}

// A text of digits alone, of at most digits10 + 1 digits of `Int` (at most 19, so that their
// value fits 64 bits): that value. False for any other text.
template <typename Int>
[[gnu::always_inline]] inline bool readPlainDigits(const char* text, std::size_t length,
                                                   std::uint64_t& value) {
  if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<Int>::digits10) + 1)
    return false;
  // Eight digits at a time in one 64-bit word, then four in one 32-bit word, then the rest one
  // by one.
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t eight;
    if (!readEightDigits(text + i, eight)) return false;
    v = v * 100000000u + eight;
  }
  if (i + 4 <= length) {
    std::uint32_t four;
    if (!readFourDigits(text + i, four)) return false;
    v = v * 10000 + four;
    i += 4;
  }
  for (; i < length; ++i)
    if (!takeDigit(text + i, v)) return false;
  value = v;
  return true;
}

// parseInteger32 and parseInteger64: the written forms, digits with or without a minus sign,
// read at once and saturated at the limits as the scan saturates; anything else by the scan.
template <typename Int>
bool parseInteger(const char* text, std::size_t length, Int& value) {
  using U = std::make_unsigned_t<Int>;
  const bool negative = length > 1 && text[0] == '-';
  std::uint64_t magnitude = 0;
  if (readPlainDigits<Int>(text + (negative ? 1 : 0), length - (negative ? 1 : 0), magnitude)) {
    // Magnitude limit: max for positive numbers, max + 1 for negative ones.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + (negative ? 1u : 0u);
    if (magnitude > limit) magnitude = limit;
    const auto m = static_cast<U>(magnitude);
    value = static_cast<Int>(negative ? static_cast<U>(0u - m) : m);
    return true;
  }
  value = 0;
  if (!hasNumber(text, length)) return false;
  scanInteger(text, length, value);
  return true;
}
}  // namespace

bool parseInteger32(const char* text, std::size_t length, std::int32_t& value) {
  return parseInteger(text, length, value);
}

bool parseInteger64(const char* text, std::size_t length, std::int64_t& value) {
  return parseInteger(text, length, value);
}

namespace {
// 10^0 to 10^19.
constexpr std::uint64_t kPow10Int[] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};
// 5^0 to 5^16.
constexpr std::uint64_t kPow5Int[] = {
    1ull,         5ull,          25ull,         125ull,         625ull,         3125ull,
    15625ull,     78125ull,      390625ull,     1953125ull,     9765625ull,     48828125ull,
    244140625ull, 1220703125ull, 6103515625ull, 30517578125ull, 152587890625ull};

// roundedDigits for the common doubles and up to 16 digits, in integer arithmetic: a normal
// |value| of 1e-7 to 2^53 is m * 2^-s exactly (m below 2^53, s from 1 to 76), so |value| * 10^j
// (j up to 22) is the 128-bit m * 10^j shifted right by s, and its remainder tells the rounding.
// False, and nothing to rely on, when the value is outside that range, lies exactly halfway
// between two roundings, or rounds up to the next power of ten: roundedDigits decides those.
bool roundedDigitsExact(double value, int digits, char* mantissa, int& count,
                        std::int32_t& exponent) {
#if defined(__SIZEOF_INT128__)
  using U128 = unsigned __int128;
  if (digits > 16) return false;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return false;  // subnormal, infinite or not a number
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e2 = biased - 1075 + 52;  // 2^e2 <= |value| < 2^(e2 + 1)
  const int s = 52 - e2;              // |value| = m * 2^-s
  if (s < 1 || s > 76) return false;
  // The decimal exponent of the first digit: floor(e2 * log10 2), or one more.
  int e10 = (e2 * 78913) >> 18;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int j = digits - 1 - e10;
    if (j < 0 || j > 22) return false;
    // 10^j as a 128-bit number (10^19 and above from two factors).
    const U128 scale = j <= 19 ? U128{kPow10Int[j]} : U128{kPow10Int[19]} * kPow10Int[j - 19];
    const U128 product = U128{m} * scale;
    std::uint64_t n = static_cast<std::uint64_t>(product >> s);
    if (n >= kPow10Int[digits]) {  // the first digit is one place higher
      e10 += 1;
      continue;
    }
    const U128 rest = product & ((U128{1} << s) - 1);
    const U128 half = U128{1} << (s - 1);
    if (rest == half) return false;
    if (rest > half) n += 1;
    if (n >= kPow10Int[digits]) return false;
    // n holds `digits` digits: written as sixteen, of which the last `digits` are its own;
    // trailing zeros left out.
    char sixteen[16];
    putSixteen(sixteen, static_cast<std::uint32_t>(n / 100000000),
               static_cast<std::uint32_t>(n % 100000000));
    const char* const first = sixteen + 16 - digits;
    int c = digits;
    while (c > 1 && first[c - 1] == '0') --c;
    std::memcpy(mantissa, first, static_cast<std::size_t>(c));
    count = c;
    exponent = e10;
    return true;
  }
  return false;
#else
  // Targets without 128-bit integers (32-bit ones) leave every value to roundedDigits.
  (void)value, (void)digits, (void)mantissa, (void)count, (void)exponent;
  return false;
#endif
}
// The fixed text of a |value| from 0.1 below 2^53 whose exact decimal form has at most
// `digits` significant digits: an integer part ip and a binary fraction f / 2^s, which is
// (f * 5^s) / 10^s, s decimal digits exactly, the last (odd f) a 5. Needing no rounding, it is
// the general form's text. Returns the end, or nullptr when the value is not of that kind.
char* putExactFixed(char* o, double magnitude, int digits) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
  const int biased = static_cast<int>(bits >> 52);  // the sign bit is clear
  const int shift = 1075 - biased;                  // magnitude = m * 2^-shift
  if (biased == 0 || shift < 0 || shift > 52 + 16) return nullptr;
  std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int dropped = std::min(std::countr_zero(m), shift);
  m >>= dropped;
  const int s = shift - dropped;  // the fraction's binary digits, and decimal ones
  if (s > 16) return nullptr;
  const std::uint64_t ip = m >> s;
  const std::uint64_t fraction = (m & ((std::uint64_t{1} << s) - 1)) * kPow5Int[s];
  if (ip != 0) {
    if (s >= digits || ip >= kPow10Int[digits - s]) return nullptr;
    // The digits of ip and of the fraction as one number, then the point put between them:
    // the integer part and the fraction are copied in fixed sizes (the area holds what the
    // copies write past the text).
    char text[40] = {};
    const auto whole = static_cast<int>(putDecimal(text, ip * kPow10Int[s] + fraction) - text) - s;
    std::memcpy(o, text, 16);
    o[whole] = '.';
    std::memcpy(o + whole + 1, text + whole, 16);
    return o + whole + 1 + s;
  }
  if (s > digits || s == 0 || fraction < kPow10Int[s - 1]) return nullptr;  // below 0.1
  *o++ = '0';
  *o++ = '.';
  // The fraction's s digits, leading zeros included, as the first s of sixteen.
  const std::uint64_t sixteen = fraction * kPow10Int[16 - s];
  putSixteen(o, static_cast<std::uint32_t>(sixteen / 100000000),
             static_cast<std::uint32_t>(sixteen % 100000000));
  return o + s;
}

// formatGeneral of the values putExactFixed does not write: by the rounding, and the special
// values. Kept apart, so that the common values take no frame of its size.
[[gnu::noinline]] std::size_t formatRounded(double value, int digits, char* out) {
  if (std::isnan(value)) return copyText(out, "nan");
  if (std::isinf(value)) return copyText(out, value < 0 ? "-inf" : "inf");
  if (value == 0) return copyText(out, std::signbit(value) ? "-0." : "0.");

  char* o = out;
  if (std::signbit(value)) *o++ = '-';
  // Room past the digits, so that they are moved by fixed-size copies.
  char mantissa[kMaxMantissa + 32] = {};
  std::int32_t exponent = 0;
  int count = 0;
  if (!roundedDigitsExact(value, digits, mantissa, count, exponent))
    count = roundedDigits(value, digits, mantissa, exponent);

  // Fixed notation when the decimal exponent of the value lies between -1 and digits - 1. The
  // test is made on the value itself (a rounding carry does not change the notation); the
  // thresholds are exact, since no double below one of them reaches it at 17 digits.
  const double magnitude = std::fabs(value);
  if (magnitude >= 0.1 && magnitude < kPow10[digits]) {
    // The digits are copied 32 (and then 16) at a time: the text area holds what the copies
    // write past the text's end.
    if (exponent < 0) {
      *o++ = '0';
      *o++ = '.';
      std::memcpy(o, mantissa, 32);
      return finish(out, o + count);
    }
    const int whole = exponent + 1;  // the digits before the point
    std::memcpy(o, mantissa, 32);
    for (int k = count; k < whole; ++k) o[k] = '0';
    o += whole;
    *o++ = '.';
    if (count > whole) {
      std::memcpy(o, mantissa + whole, 16);
      o += count - whole;
    }
    return finish(out, o);
  }
  // Exponent notation: the point stays after the first digit; at least three exponent digits.
  *o++ = mantissa[0];
  *o++ = '.';
  for (int k = 1; k < count; ++k) *o++ = mantissa[k];
  *o++ = 'e';
  *o++ = exponent < 0 ? '-' : '+';
  const auto absExponent = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
  *o++ = static_cast<char>('0' + absExponent / 100);
  *o++ = static_cast<char>('0' + absExponent / 10 % 10);
  *o++ = static_cast<char>('0' + absExponent % 10);
  return finish(out, o);
}

}  // namespace

std::size_t formatGeneral(double value, int significantDigits, char* out) {
  const int digits = significantDigits < 1 ? 1 : (significantDigits > 17 ? 17 : significantDigits);
  // Zeros, subnormals, infinities and NaN (the lowest and highest exponents) are the rounded
  // path's.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<unsigned>(bits >> 52) & 0x7FFu;
  if (biased != 0 && biased != 0x7FFu) {
    char* o = out;
    if (bits >> 63) *o++ = '-';
    if (char* end = putExactFixed(o, std::fabs(value), digits)) return finish(out, end);
  }
  return formatRounded(value, digits, out);
}

std::size_t formatFloat(double value, char* out) { return formatGeneral(value, 16, out); }

std::size_t formatFloat(float value, char* out) {
  return formatGeneral(static_cast<double>(value), 8, out);
}

double scanFloat(const char* text, std::size_t length) {
  const char* p = text;
  const char* const end = text + length;
  while (p < end && isCSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Only digits or a point may start the number (from_chars would take a second sign, "inf"
  // or "nan").
  if (p == end || !(isAsciiDigit(*p) || *p == '.')) return negative ? -0.0 : 0.0;
  double value = 0;
  const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) return outOfRangeValue(p, end, negative);
  if (r.ec != std::errc()) return negative ? -0.0 : 0.0;
  return negative ? -value : value;
}

namespace {
// The written form [-]digits[.digits] whose digits, read as an integer, are at most 2^53, with
// at most 17 fraction digits: that integer and the power of ten are both exact, so their
// quotient, rounded once, is the correctly rounded value the full conversion gives. False for
// any other text (and where arithmetic may round twice).
bool readPlainFloat(const char* text, std::size_t length, double& value) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  constexpr std::size_t kMaxDigits = 19;  // no overflow of 64 bits
  constexpr std::size_t kMaxFraction = sizeof kPow10 / sizeof kPow10[0] - 1;
  std::size_t i = 0;
  const bool negative = length > 0 && text[0] == '-';
  if (negative) ++i;
  std::uint64_t digits = 0;
  // The digits from i on appended to `digits`, eight at a time while eight follow, then four,
  // then one by one (a longer run than 19 digits may wrap them: it is refused below).
  const auto takeDigits = [&] {
    std::uint64_t eight;
    for (; i + 8 <= length && readEightDigits(text + i, eight); i += 8)
      digits = digits * 100000000u + eight;
    std::uint32_t four;
    if (i + 4 <= length && readFourDigits(text + i, four)) {
      digits = digits * 10000 + four;
      i += 4;
    }
    for (; i < length && takeDigit(text + i, digits); ++i) {
    }
  };
  const std::size_t integerStart = i;
  takeDigits();
  const std::size_t integerCount = i - integerStart;
  if (integerCount == 0) return false;
  std::size_t fractionCount = 0;
  if (i < length && text[i] == '.') {
    const std::size_t fractionStart = ++i;
    takeDigits();
    fractionCount = i - fractionStart;
    if (fractionCount == 0) return false;
  }
  if (i != length || integerCount + fractionCount > kMaxDigits || fractionCount > kMaxFraction ||
      digits > (std::uint64_t{1} << 53))
    return false;
  const double magnitude = static_cast<double>(digits) / kPow10[fractionCount];
  value = negative ? -magnitude : magnitude;
  return true;
#else
  (void)text;
  (void)length;
  (void)value;
  return false;
#endif
}
}  // namespace

bool parseFloat(const char* text, std::size_t length, double& value) {
  value = 0;
  if (readPlainFloat(text, length, value)) return true;
  if (!hasNumber(text, length)) return false;
  value = scanFloat(text, length);
  return true;
}

std::size_t formatBoolean(bool value, char* out) {
  // The text and its zero in one eight-byte store (the area holds it), byte k at bits 8k.
  constexpr std::uint64_t kTrue = 0x45555254ull;     // "TRUE"
  constexpr std::uint64_t kFalse = 0x45534C4146ull;  // "FALSE"
  storeText(out, value ? kTrue : kFalse);
  return value ? 4 : 5;
}

bool parseBoolean(const char* text, std::size_t length, std::int32_t& value) {
  value = 0;
  if (length == 0) return false;
  value = (text[0] == 'T' || text[0] == 't') ? 1 : 0;
  return true;
}

namespace {
// The 32 digits of the 16 digit bytes at `digits` as text, digit k at text[k]; returns the
// digits that are not digits (nibbles above 9), digit k at bit k.
inline std::uint32_t spreadSixteenBytes(const std::uint8_t* digits, char* text) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low);
  const __m128i zeros = _mm_set1_epi8('0');
  const __m128i last = _mm_and_si128(bytes, low);
  const __m128i first16 = _mm_unpacklo_epi8(high, last);
  const __m128i next16 = _mm_unpackhi_epi8(high, last);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text), _mm_add_epi8(first16, zeros));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 16), _mm_add_epi8(next16, zeros));
  const __m128i nine = _mm_set1_epi8(9);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(first16, nine))) |
         static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(next16, nine))) << 16;
#else
  std::uint32_t bad = 0;
  for (int k = 0; k < 16; ++k) {
    const int first = digits[k] >> 4;
    const int second = digits[k] & 0x0F;
    text[2 * k] = static_cast<char>('0' + first);
    text[2 * k + 1] = static_cast<char>('0' + second);
    bad |= (first > 9 ? 1u : 0u) << (2 * k) | (second > 9 ? 1u : 0u) << (2 * k + 1);
  }
  return bad;
#endif
}

// True when a byte of a decimal's text is ':' or above: a digit that is not one. The area
// holds eight bytes from every byte of the text; those past it are masked off.
bool hasNonDigit(const char* text, std::size_t n) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kToHigh = 0x4646464646464646ull;  // ':' (0x3A) + 0x46 = 0x80
  for (std::size_t k = 0; k < n; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, text + k, sizeof w);
    std::uint64_t marks = (w + kToHigh) & kHigh;  // the text's bytes are all below 0x40
    if (n - k < 8) marks &= (std::uint64_t{1} << (8 * (n - k))) - 1;
    if (marks != 0) return true;
  }
  return false;
}

// The text of a decimal with digits that are not digits: it has no value to show.
std::size_t damagedDecimal(char* out) {
  out[0] = '0';
  return finish(out, out + 1);
}

// The number of leading zero digits of the 16 digit bytes at `digits`.
inline int leadingZeroDigits(const std::uint8_t* digits) {
  std::uint64_t first, second;
  std::memcpy(&first, digits, sizeof first);
  std::memcpy(&second, digits + 8, sizeof second);
  if constexpr (std::endian::native == std::endian::little) {
    first = __builtin_bswap64(first);
    second = __builtin_bswap64(second);
  }
  if (first != 0) return std::countl_zero(first) >> 2;
  return second != 0 ? 16 + (std::countl_zero(second) >> 2) : 32;
}
// The first n (up to 16) digit bytes at `from`, then zeros, into the 16 bytes at `to`: in
// two overlapping copies of fixed size, the second ending at the last byte.
inline void copyDigitBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  std::memset(to, 0, 16);
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}
}  // namespace

std::size_t formatDecimal(const std::uint8_t* bcd, std::size_t length, char* out) {
  char* p = out;
  if (length < 2) {
    *p++ = '0';
    return finish(out, p);
  }
  if (bcd[1] & (kBcdNegative | kBcdSpecial)) *p++ = '-';
  const int precision = bcdReadableDigits(bcd, length);
  if (precision <= 32) {
    // Up to 32 digits, all in the first sixteen digit bytes (those the buffer holds, then
    // zeros): the leading zeros counted in two words, every digit spread to text at once, and
    // the text's parts copied in fixed sizes (the area holds what the copies write past the
    // text).
    std::uint8_t digits[16];
    copyDigitBytes(digits, bcd + 2, std::min<std::size_t>(length - 2, sizeof digits));
    const int scale = bcdScale(bcd);
    const int pointAt = scale != 0 ? precision - scale : -1;
    const int stop = pointAt >= 0 && pointAt < precision ? pointAt : precision;
    const int first = std::min(leadingZeroDigits(digits), stop);
    if (first == precision) {
      *p++ = '0';  // nothing but zeros, and no point
      return finish(out, p);
    }
    if (first == pointAt) *p++ = '0';
    char text[64];
    std::memset(text + 32, 0, 32);
    // Digits past the precision are not the value's (a nibble of a longer record).
    if (spreadSixteenBytes(digits, text) & ((std::uint64_t{1} << precision) - 1))
      return damagedDecimal(out);
    if (pointAt >= first && pointAt < precision) {
      std::memcpy(p, text + first, 32);
      p += pointAt - first;
      *p++ = '.';
      std::memcpy(p, text + pointAt, 32);
      p += precision - pointAt;
    } else {
      std::memcpy(p, text + first, 32);
      p += precision - first;
    }
    return finish(out, p);
  }
  const int scale = bcdScale(bcd);
  const int integerDigits = precision - scale;
  // Leading zeros of the integer part are not written: skipped a byte (two digits) at a time
  // up to the first other digit or the point. From there on every digit is written.
  const int pointAt = scale != 0 ? integerDigits : -1;
  const int stop = pointAt >= 0 && pointAt < precision ? pointAt : precision;
  int first = 0;
  while (first + 16 <= stop) {  // eight bytes of zeros at a time
    std::uint64_t word;
    std::memcpy(&word, bcd + 2 + first / 2, sizeof word);
    if (word != 0) break;
    first += 16;
  }
  if (first + 8 <= stop) {  // then four bytes
    std::uint32_t word;
    std::memcpy(&word, bcd + 2 + first / 2, sizeof word);
    if (word == 0) first += 8;
  }
  while (first + 2 <= stop && bcd[2 + first / 2] == 0) first += 2;
  while (first < stop && bcdDigit(bcd, first) == 0) ++first;
  if (first == precision) {
    *p++ = '0';  // nothing but zeros, and no point
    return finish(out, p);
  }
  if (first == pointAt) *p++ = '0';
  // The integer digits, then the point and the fraction digits. Whole bytes give two digits,
  // four bytes eight: their nibbles spread to one a byte.
  const auto putDigits = [&](int from, int to) {
    int i = from;
    if (i < to && i % 2 != 0) *p++ = static_cast<char>('0' + bcdDigit(bcd, i++));
    const std::uint8_t* q = bcd + 2 + i / 2;
    for (; i + 8 <= to; i += 8, q += 4, p += 8) {
      std::uint32_t four;
      std::memcpy(&four, q, sizeof four);
      std::uint64_t t = four;
      t = (t | (t << 16)) & 0x0000FFFF0000FFFFull;
      t = (t | (t << 8)) & 0x00FF00FF00FF00FFull;  // byte k at byte 2k
      constexpr std::uint64_t kLow = 0x000F000F000F000Full;
      const std::uint64_t text = (((t >> 4) & kLow) | ((t & kLow) << 8)) + 0x3030303030303030ull;
      std::memcpy(p, &text, sizeof text);
    }
    for (; i + 2 <= to; i += 2, ++q, p += 2) {
      p[0] = static_cast<char>('0' + (*q >> 4));
      p[1] = static_cast<char>('0' + (*q & 0x0F));
    }
    if (i < to) *p++ = static_cast<char>('0' + (*q >> 4));
  };
  if (pointAt >= first && pointAt < precision) {
    putDigits(first, pointAt);
    *p++ = '.';
    putDigits(pointAt, precision);
  } else {
    putDigits(first, precision);
  }
  // The digits left out are leading zeros: those written are all there is to test.
  if (hasNonDigit(out, static_cast<std::size_t>(p - out))) return damagedDecimal(out);
  return finish(out, p);
}

namespace {
// The high bit of each byte of w that is not an ASCII digit. Every byte is tested by itself:
// its high bit is set aside first, so no sum carries into the next byte.
inline std::uint64_t nonDigitBytes(std::uint64_t w) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t low7 = w & ~kHigh;
  const std::uint64_t atLeast0 = low7 + 0x5050505050505050ull;  // high bit: byte >= "0"
  const std::uint64_t above9 = low7 + 0x4646464646464646ull;    // high bit: byte > "9"
  return (~atLeast0 | above9 | w) & kHigh;
}

inline std::uint64_t loadWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;  // byte k of the text at bits 8k
}

// The number of ASCII digits of the text from `at` on: eight bytes at a time, a tail through
// the word ending at the text's end (which may begin before `at`), shifted so that the tail
// comes first (the zero bytes shifted in end the run there). Never reads outside the text.
inline std::size_t digitRun(const char* text, std::size_t length, std::size_t at) {
  std::size_t i = at;
  for (; i + 8 <= length; i += 8) {
    if (const std::uint64_t bad = nonDigitBytes(loadWord(text + i)))
      return i - at + static_cast<std::size_t>(__builtin_ctzll(bad)) / 8;
  }
  if (i == length) return i - at;
  if (length >= 8) {
    const std::uint64_t tail = loadWord(text + length - 8) >> ((8 - (length - i)) * 8);
    return i - at + static_cast<std::size_t>(__builtin_ctzll(nonDigitBytes(tail))) / 8;
  }
  while (i < length && isAsciiDigit(text[i])) ++i;
  return i - at;
}

// Copies n bytes (at most 16) with at most two overlapping loads and stores of each size.
inline void copyShort(char* to, const char* from, std::size_t n) {
  const auto copy = [to, from](std::size_t at, auto word) {
    std::memcpy(&word, from + at, sizeof word);
    std::memcpy(to + at, &word, sizeof word);
  };
  if (n >= 8) {
    copy(0, std::uint64_t{});
    copy(n - 8, std::uint64_t{});
  } else if (n >= 4) {
    copy(0, std::uint32_t{});
    copy(n - 4, std::uint32_t{});
  } else if (n >= 2) {
    copy(0, std::uint16_t{});
    copy(n - 2, std::uint16_t{});
  } else if (n == 1) {
    *to = *from;
  }
}

// The written form of a decimal, [-]digits[.digits] with room for its integer digits and
// fewer than 64 digits in all: its 32 digit places are laid out as text (integer digits
// ending at place 16, fraction digits from there) and packed two to a byte at once. False,
// with `out` untouched, for any other text.
bool parsePlainDecimal(const char* text, std::size_t length, std::uint8_t* out) {
  std::size_t i = 0;
  const bool negative = length > 0 && text[0] == '-';
  if (negative) ++i;
  const std::size_t integerStart = i;
  i += digitRun(text, length, i);
  const std::size_t integerCount = i - integerStart;
  std::size_t fractionStart = i;
  if (i < length && text[i] == '.') fractionStart = ++i;
  i += digitRun(text, length, i);
  const std::size_t fractionCount = i - fractionStart;
  const std::size_t integerCapacity = kBcdParsedPrecision - kBcdParsedScale;
  if (i != length || integerCount + fractionCount == 0 ||
      integerCount + fractionCount >= static_cast<std::size_t>(kBcdMaxPrecision) ||
      integerCount > integerCapacity)
    return false;
  char places[kBcdParsedPrecision];
  std::memset(places, '0', sizeof places);
  copyShort(places + integerCapacity - integerCount, text + integerStart, integerCount);
  copyShort(places + integerCapacity, text + fractionStart,
            fractionCount < kBcdParsedScale ? fractionCount : kBcdParsedScale);
  out[0] = kBcdParsedPrecision;
  out[1] = static_cast<std::uint8_t>(kBcdParsedScale | (negative ? kBcdNegative : 0));
#if defined(__SSE2__)
  // In each 16-bit lane the first digit of a pair is the low byte: it becomes the high nibble.
  const __m128i zeros = _mm_set1_epi8('0');
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const auto pairs = [&](const char* p) {
    const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zeros);
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(d, lowByte), 4), _mm_srli_epi16(d, 8));
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2),
                   _mm_packus_epi16(pairs(places), pairs(places + 16)));
#else
  for (int k = 0; k < kBcdParsedPrecision / 2; ++k)
    out[2 + k] =
        static_cast<std::uint8_t>(((places[2 * k] - '0') << 4) | (places[2 * k + 1] - '0'));
#endif
  return true;
}
}  // namespace

DecimalParse parseDecimal(const char* text, std::size_t length, std::uint8_t* out) {
  if (parsePlainDecimal(text, length, out)) return DecimalParse::Value;
  if (!hasNumber(text, length)) return DecimalParse::Null;
  std::uint8_t digits[kBcdMaxPrecision];
  int count = 0;
  int integerCount = -1;
  bool negative = false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (isAsciiDigit(c)) {
      digits[count++] = static_cast<std::uint8_t>(c - '0');
      if (count == kBcdMaxPrecision) break;
    } else if (c == '-' && count == 0) {
      negative = true;
    } else if (c == '.') {
      integerCount = count;
    } else if (c != ' ') {
      break;
    }
  }
  if (count == 0) return DecimalParse::Null;
  if (integerCount < 0) integerCount = count;
  const int integerCapacity = kBcdParsedPrecision - kBcdParsedScale;
  if (integerCount > integerCapacity) return DecimalParse::OutOfRange;
  std::memset(out, 0, kBcdValueSize);
  out[0] = kBcdParsedPrecision;
  out[1] = static_cast<std::uint8_t>(kBcdParsedScale | (negative ? kBcdNegative : 0));
  // Digit i goes to the high nibble of byte 2 + i / 2 when i is even, else to the low one; the
  // bytes start at zero, so each digit is or'ed in.
  const int first = integerCapacity - integerCount;
  const int last = first + count < kBcdParsedPrecision ? first + count : kBcdParsedPrecision;
  for (int i = first; i < last; ++i)
    out[2 + i / 2] |= static_cast<std::uint8_t>(digits[i - first] << (i % 2 == 0 ? 4 : 0));
  return DecimalParse::Value;
}

}  // namespace ostrel::types
