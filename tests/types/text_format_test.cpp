// Formatters at their internal boundaries: integers at every digit count and eight-digit group
// edge, decimals with long runs of leading zero bytes, dates across era boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "types/bcd.hpp"
#include "types/date_time_text.hpp"
#include "types/digit_pairs.hpp"
#include "types/number_text.hpp"

namespace ostrel::types {
namespace {

TEST(TextFormat, IntegersAtEveryDigitCount) {
  std::vector<std::int64_t> values = {0,
                                      std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::min() + 1,
                                      std::numeric_limits<std::int32_t>::max(),
                                      std::numeric_limits<std::int32_t>::min(),
                                      std::int64_t{std::numeric_limits<std::uint32_t>::max()}};
  // Every power of ten up to 10^18; the step after the last would overflow.
  for (std::int64_t p = 1;; p *= 10) {
    for (std::int64_t v : {p - 1, p, p + 1, 2 * p - 1, 9 * p}) {
      values.push_back(v);
      values.push_back(-v);
    }
    if (p == 1000000000000000000) break;
  }
  // Random values of every length, zeros inside their eight-digit groups among them.
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  for (int k = 0; k < 4000; ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const auto v = static_cast<std::int64_t>(state >> (k % 64));
    values.push_back(k % 3 == 0 ? v / 1000 * 1000 : v);
  }
  // The area formatters write into a heap block of exactly kNumberTextCapacity bytes, so that
  // the sanitizer build sees a byte written past it; the 32-bit ones take every value's low
  // 32 bits as well.
  const std::unique_ptr<char[]> area(new char[kNumberTextCapacity]);
  for (const std::int64_t v : values) {
    char buf[kNumberTextCapacity];
    const std::size_t n = formatInteger(v, buf);
    EXPECT_EQ(std::string(buf, n), std::to_string(v));
    EXPECT_EQ(buf[n], '\0');
    const std::size_t a = formatIntegerInArea(v, area.get());
    EXPECT_EQ(std::string(area.get(), a), std::to_string(v));
    EXPECT_EQ(area[a], '\0');
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    const std::size_t m = formatInteger(low, buf);
    EXPECT_EQ(std::string(buf, m), std::to_string(low));
    const std::size_t b = formatIntegerInArea(low, area.get());
    EXPECT_EQ(std::string(area.get(), b), std::to_string(low));
    EXPECT_EQ(area[b], '\0');
  }
}

// Two groups of eight digits are split in the lanes of one vector: every value at the edges
// of the splits (of ten thousand, of a hundred, of ten) and random ones give the digits the
// one-group split gives.
TEST(TextFormat, DigitGroupsSplitTogetherAsOneByOne) {
  std::vector<std::uint32_t> values = {0,   1,    9,    10,    99,    100,
                                       999, 1000, 9999, 10000, 10001, 99999999};
  for (std::uint32_t k = 1; k < 100000000; k *= 10) {
    for (const std::uint32_t v : {k - 1, k, k + 1, 99999999 / k * k})
      if (v < 100000000) values.push_back(v);
  }
  for (std::uint32_t v = 0; v < 20000; ++v) values.push_back(v * 4999 % 100000000);
  std::mt19937 next(20261226);
  for (int k = 0; k < 20000; ++k) values.push_back(static_cast<std::uint32_t>(next() % 100000000));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint32_t a = values[i];
    const std::uint32_t b = values[(i * 7 + 3) % values.size()];
    std::uint64_t first = 0, second = 0;
    sixteenDigitValues(a, b, &first, &second);
    ASSERT_EQ(first, eightDigitValues(a)) << a;
    ASSERT_EQ(second, eightDigitValues(b)) << b;
  }
}

TEST(TextFormat, IntegersWriteOnlyTheirDigits) {
  // Callers format small values into small areas: nothing beyond the text and its zero.
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(formatInteger(std::int32_t{-128}, buf), 4u);
  EXPECT_EQ(std::string(buf, 5), std::string("-128\0", 5));
  EXPECT_EQ(std::string(buf + 5, 3), "xxx");
}

// A packed decimal of `precision` digits and `scale`, all zero but a "7" at digit `at`.
std::string decimalWithDigitAt(int precision, int scale, int at) {
  std::vector<std::uint8_t> v(bcdSize(precision), 0);
  v[0] = static_cast<std::uint8_t>(precision);
  v[1] = static_cast<std::uint8_t>(scale);
  setBcdDigit(v.data(), at, 7);
  char buf[kNumberTextCapacity];
  return std::string(buf, formatDecimal(v.data(), v.size(), buf));
}

TEST(TextFormat, DecimalsWithLeadingZerosOfEveryLength) {
  for (const int precision : {18, 32, 33, 64}) {
    for (const int scale : {0, 4, 16}) {
      for (int at = 0; at < precision; ++at) {
        // The expected text, digit by digit.
        std::string digits(static_cast<std::size_t>(precision), '0');
        digits[static_cast<std::size_t>(at)] = '7';
        const int integerDigits = precision - scale;
        std::string integer = digits.substr(0, static_cast<std::size_t>(integerDigits));
        integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
        std::string expected;
        if (scale == 0) {
          expected = integer;
        } else {
          expected = (integer.empty() ? "0" : integer) + "." +
                     digits.substr(static_cast<std::size_t>(integerDigits));
        }
        EXPECT_EQ(decimalWithDigitAt(precision, scale, at), expected)
            << precision << " " << scale << " " << at;
      }
    }
  }
}

TEST(TextFormat, DatesAcrossCenturiesAndEras) {
  struct Case {
    std::int32_t dayNumber;
    const char* text;
  };
  // Day 1 is 1 January of year 1; 146097 days make 400 years.
  const Case cases[] = {{1, "00010101"},      {59, "00010228"},           {60, "00010301"},
                        {146097, "04001231"}, {146098, "04010101"},       {730120, "20000101"},
                        {730179, "20000229"}, {2147483647, "58796110711"}};
  for (const auto& c : cases) {
    char buf[kTemporalTextCapacity];
    const std::size_t n = formatDate(c.dayNumber, buf);
    EXPECT_EQ(std::string(buf, n), c.text) << c.dayNumber;
  }
}

// The text of a decimal built digit by digit: the sign, the digits the buffer holds with the
// point `scale` digits from their end, the integer part's leading zeros left out.
std::string decimalByDigits(const std::vector<std::uint8_t>& v, std::size_t length) {
  const int readable = std::min<int>(v[0], static_cast<int>(2 * (length - 2)));
  const int scale = v[1] & kBcdScaleMask;
  std::string digits;
  for (int i = 0; i < readable; ++i) {
    // A digit that is not one (a damaged value's) makes the text zero.
    if (bcdDigit(v.data(), i) > 9) return "0";
    digits += static_cast<char>('0' + bcdDigit(v.data(), i));
  }
  const std::string sign = (v[1] & (kBcdNegative | kBcdSpecial)) != 0 ? "-" : "";
  const auto stripped = [](std::string d) {
    d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
    return d;
  };
  const int pointAt = readable - scale;
  if (scale == 0 || pointAt < 0) {
    const std::string whole = stripped(digits);
    return sign + (whole.empty() ? "0" : whole);
  }
  const std::string whole = stripped(digits.substr(0, static_cast<std::size_t>(pointAt)));
  return sign + (whole.empty() ? "0" : whole) + "." +
         digits.substr(static_cast<std::size_t>(pointAt));
}

TEST(TextFormat, DecimalsOfEveryPrecisionScaleAndBufferLength) {
  // Every precision up to 34 and scale up to past the precision, after runs of leading zeros
  // of every length, read from a buffer of just its bytes, of 18 and of 34 bytes, and from one
  // shorter than its precision needs (its digits cut there); digits past the precision are
  // not the value's. Every other value has one digit above 9 at a random place: the text is
  // then "0" when the place is among the digits read.
  std::mt19937_64 next(20261226);
  for (int precision = 0; precision <= 34; ++precision) {
    for (int scale = 0; scale <= precision + 2; ++scale) {
      for (int zeros = 0; zeros <= precision; ++zeros) {
        std::vector<std::uint8_t> v(kBcdMaxSize, 0);
        v[0] = static_cast<std::uint8_t>(precision);
        v[1] = static_cast<std::uint8_t>(scale | (zeros % 3 == 0 ? kBcdNegative : 0));
        for (int i = zeros; i < 64; ++i)
          setBcdDigit(v.data(), i, static_cast<int>(next() % (i < precision ? 10 : 16)));
        if ((scale + zeros) % 2 == 1)
          setBcdDigit(v.data(), static_cast<int>(next() % 64), 10 + static_cast<int>(next() % 6));
        for (const std::size_t length :
             {bcdSize(precision), std::size_t{18}, kBcdMaxSize, bcdSize(precision / 2)}) {
          char text[kNumberTextCapacity];
          const std::size_t n = formatDecimal(v.data(), length, text);
          ASSERT_EQ(std::string(text, n), decimalByDigits(v, length))
              << precision << " " << scale << " " << zeros << " " << length;
          ASSERT_EQ(text[n], '\0');
        }
      }
    }
  }
}

TEST(TextFormat, TimesOfDayAtEveryField) {
  // Every hour and minute, seconds fields around their digit edges, times past the day and the
  // timestamp's time part: the text as printf gives it.
  std::vector<std::uint32_t> times = {0,    1,    9,     10,    99,       100,      999,
                                      1000, 9999, 10000, 59999, 86399999, 86400000, 4294967295u};
  for (std::uint32_t h = 0; h < 24; ++h)
    for (std::uint32_t m = 0; m < 60; ++m)
      for (std::uint32_t f : {0u, 7u, 1234u, 10001u, 59999u})
        times.push_back(h * 3600000 + m * 60000 + f);
  // Every seconds field once, and random times of the day.
  for (std::uint32_t f = 0; f < 60000; ++f) times.push_back(23 * 3600000 + 59 * 60000 + f);
  std::mt19937 next(20261226);
  for (int k = 0; k < 20000; ++k) times.push_back(static_cast<std::uint32_t>(next() % 86400000));
  for (const std::uint32_t ms : times) {
    const std::uint32_t t = ms < 86400000 ? ms : 0;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02u:%02u:%05u", t / 3600000, t / 60000 % 60,
                  t % 60000);
    char buf[kTemporalTextCapacity];
    const std::size_t n = formatTime(ms, buf);
    EXPECT_EQ(std::string(buf, n), expected) << ms;
    EXPECT_EQ(buf[n], '\0');
    if (ms >= 86400000) continue;
    const std::size_t k = formatDateTime(730120.0 * 86400000 + ms, buf);
    EXPECT_EQ(std::string(buf, k),
              ms == 0 ? std::string("20000101") : std::string("20000101T") + expected)
        << ms;
  }
}

}  // namespace
}  // namespace ostrel::types
