// Integer, float, boolean and packed decimal texts.
#include "types/number_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "exact_text.hpp"
#include "types/bcd.hpp"

namespace ostrel::types {
namespace {

using testing::ExactText;

// Checks the writing and reading of integers, floats, booleans and packed decimals. Tables of
// literal cases fix the rules, and sweeps then compare each quick path with a slower reference:
// parseInteger32 and parseInteger64 with the scans, parseFloat with scanFloat, formatGeneral with
// the C runtime, and parseDecimal with its own result for the same text plus a space. Reader
// inputs mostly sit in an ExactText block, so a read past the end leaves the heap block. Random
// inputs start from fixed seeds, which lets a failing sweep be repeated.
template <typename T>
std::string intText(T v) {
  char buf[kNumberTextCapacity];
  const std::size_t n = formatInteger(v, buf);
  // The returned length leaves out the terminating zero, but the zero must be there. The string
  // built below takes only n characters and would not notice its absence.
  EXPECT_EQ(buf[n], '\0');
  return std::string(buf, n);
}
// The digits argument counts significant digits, not places after the point: 123.456 with 16
// digits stays "123.456".
std::string generalText(double v, int digits) {
  char buf[kNumberTextCapacity];
  const std::size_t n = formatGeneral(v, digits, buf);
  EXPECT_EQ(buf[n], '\0');
  return std::string(buf, n);
}

TEST(NumberText, NoDigitRule) {
  struct Case {
    const char* text;
    bool number;
  };
  // A digit makes a number unless a letter comes first, so "x1" and "e5" fail while "+-.,9"
  // passes. The byte 0xE9 does not count as a letter. Its text is split into two literals because
  // a following 5 would be taken into the hex escape.
  const Case cases[] = {{"", false},
                        {"abc", false},
                        {"e5", false},
                        {"x1", false},
                        {"-", false},
                        {" . ", false},
                        {"-5", true},
                        {".5", true},
                        {"  7", true},
                        {"1e5", true},
                        {"\xE9"
                         "5",
                         true},
                        {"+-.,9", true}};
  for (const auto& c : cases) {
    const ExactText t(c.text);
    EXPECT_EQ(hasNumber(t.data(), t.size()), c.number) << c.text;
  }
}

TEST(NumberText, Integers) {
  // The cast makes 0xFF the signed byte -1, and widening to 32 bits keeps the sign, so the text is
  // "-1" and not "255".
  EXPECT_EQ(intText(std::int32_t{static_cast<std::int8_t>(0xFF)}), "-1");
  EXPECT_EQ(intText(std::int32_t{static_cast<std::int16_t>(0xFFFF)}), "-1");
  EXPECT_EQ(intText(std::int32_t{0}), "0");
  // Written as a subtraction because 2147483648 does not fit an int, so a plain minus sign before
  // it would give a wider type.
  EXPECT_EQ(intText(std::int32_t{-2147483647 - 1}), "-2147483648");
  EXPECT_EQ(intText(static_cast<std::int32_t>(4294967295u)), "-1");
  EXPECT_EQ(intText(std::int64_t{std::numeric_limits<std::int64_t>::min()}),
            "-9223372036854775808");
  EXPECT_EQ(intText(std::int64_t{1234567890123}), "1234567890123");

  struct Case {
    const char* text;
    bool valid;
    std::int32_t v32;
    std::int64_t v64;
  };
  // Too large a number is still valid and stops at the nearest limit of its type: "99999999999"
  // reads as 2147483647 in 32 bits and exactly in 64. Blanks before the sign are skipped and text
  // after the digits is ignored.
  const Case cases[] = {
      {"  -12abc", true, -12, -12},
      {"+7", true, 7, 7},
      {"\t\n 7", true, 7, 7},
      {"300", true, 300, 300},
      {"007", true, 7, 7},
      {"2147483647", true, 2147483647, 2147483647},
      {"-2147483648", true, -2147483647 - 1, -2147483648LL},
      {"99999999999", true, 2147483647, 99999999999LL},
      {"-99999999999", true, -2147483647 - 1, -99999999999LL},
      {"9223372036854775807", true, 2147483647, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", true, -2147483647 - 1, std::numeric_limits<std::int64_t>::min()},
      {"123456789012345678901234567890", true, 2147483647,
       std::numeric_limits<std::int64_t>::max()},
      {"-123456789012345678901234567890", true, -2147483647 - 1,
       std::numeric_limits<std::int64_t>::min()},
      // Around the number of digits that cannot overflow (9 and 18): leading zeros count.
      {"999999999", true, 999999999, 999999999},
      {"0000000000001", true, 1, 1},
      {"-000000000002147483649", true, -2147483647 - 1, -2147483649LL},
      {"999999999999999999", true, 2147483647, 999999999999999999LL},
      {"9999999999999999999", true, 2147483647, std::numeric_limits<std::int64_t>::max()},
      {"- 5", true, 0, 0},  // the digit counts, but the sign is not followed by it
      {"abc", false, 0, 0},
      {"-", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const ExactText t(c.text);
    // Starts at 99 because the invalid rows expect 0: the readers must store a zero even when they
    // report no number.
    std::int32_t v32 = 99;
    std::int64_t v64 = 99;
    EXPECT_EQ(parseInteger32(t.data(), t.size(), v32), c.valid) << c.text;
    EXPECT_EQ(parseInteger64(t.data(), t.size(), v64), c.valid) << c.text;
    EXPECT_EQ(v32, c.v32) << c.text;
    EXPECT_EQ(v64, c.v64) << c.text;
  }
  // The array reader's scan reports where the number ended.
  std::int32_t v = 0;
  // The count includes skipped blanks: two blanks, the sign and two digits make 5, which leaves
  // the caller at the blank before the 7.
  EXPECT_EQ(scanInteger32("  -42 7", 7, v), 5u);
  EXPECT_EQ(v, -42);
  EXPECT_EQ(scanInteger32("x", 1, v), 0u);
  EXPECT_EQ(v, 0);
}

// Texts of digits alone are read eight at a time: every length up to 18 digits, each with one
// byte at each place that is just outside the digits or differs from one in a single bit,
// reads as the one-by-one scan reads it.
TEST(NumberText, DigitRunsMatchTheScan) {
  // Lengths 1, 5, 7 and 8 fall below and exactly on one group of eight digits, with zeros in front
  // that must not shift the value.
  for (const std::string lead : {"0", "00000", "0000001", "10000000"}) {
    const ExactText t(lead);
    std::int32_t v = -1;
    ASSERT_TRUE(parseInteger32(t.data(), t.size(), v)) << lead;
    EXPECT_EQ(v, std::stoi(lead)) << lead;
  }
  // All 18 digits fit 64 bits and the first 9, 918273645, fit 32 bits, so no prefix of these
  // lengths can reach a limit.
  const std::string digits = "918273645546372819";
  // '/' and ':' are the neighbours of '0' and '9' in the character table. 0xB0, 0x10, a blank and
  // 'p' are '0' with one bit changed, which a digit test on whole words could miss if it masked
  // that bit away.
  const char odd[] = {'/', ':', ' ', '\x30' | '\x80', '\xFA', '\xFF', '\x10', 'p', '\x39' + 16};
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    const std::string plain = digits.substr(0, n);
    std::int64_t v64 = 0;
    std::int32_t v32 = 0;
    ASSERT_TRUE(parseInteger64(plain.data(), n, v64));
    EXPECT_EQ(v64, std::stoll(plain)) << plain;
    // Beyond 9 digits the 32-bit reader may stop at its limit, while stoll would go on to the full
    // value.
    if (n <= 9) {
      ASSERT_TRUE(parseInteger32(plain.data(), n, v32));
      EXPECT_EQ(v32, std::stoll(plain)) << plain;
    }
    for (std::size_t at = 0; at < n; ++at) {
      for (const char c : odd) {
        std::string text = plain;
        text[at] = c;
        const ExactText t(text);
        // The reference is the one-by-one scan of the same block. With an odd byte at place 3,
        // both must stop after the first three digits.
        std::int64_t want = 0;
        (void)scanInteger64(t.data(), t.size(), want);
        std::int64_t got = -1;
        // The scan returns a length and not a validity, so hasNumber supplies the expected answer.
        // A 'p' at place 0, for example, makes the whole text no number, and the value must then
        // be 0.
        EXPECT_EQ(parseInteger64(t.data(), t.size(), got), hasNumber(t.data(), t.size())) << text;
        EXPECT_EQ(got, want) << text;
        if (n > 9) continue;
        std::int32_t want32 = 0;
        (void)scanInteger32(t.data(), t.size(), want32);
        std::int32_t got32 = -1;
        EXPECT_EQ(parseInteger32(t.data(), t.size(), got32), hasNumber(t.data(), t.size())) << text;
        EXPECT_EQ(got32, want32) << text;
      }
    }
  }
}

// A finite value always shows a point, even with nothing after it, and an exponent has a sign and
// at least three digits, as in "1.e+016". Infinities and NaN are bare words.
TEST(NumberText, GeneralFormat) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  // The limits of fixed notation apply to the value itself. With 8 digits 99999999.7 is below
  // 10^8, so it stays fixed although rounding carries it to "100000000.", nine digits long. With
  // 16 digits 1e16 is at the limit and gets an exponent.
  const Case cases[] = {
      {1.0, 16, "1."},
      {-1.0, 16, "-1."},
      {0.0, 16, "0."},
      {-0.0, 16, "-0."},
      {0.5, 16, "0.5"},
      {0.1, 16, "0.1"},
      {0.25, 16, "0.25"},
      {1.5, 16, "1.5"},
      {-1234567890.123, 16, "-1234567890.123"},
      {123.456, 16, "123.456"},
      {9.3, 16, "9.300000000000001"},  // 16 correctly rounded digits, not the shortest text
      {762.3038544496962, 16, "762.3038544496962"},
      {0.1 + 0.2, 16, "0.3"},
      {1.0 / 3.0, 16, "0.3333333333333333"},
      {2.0 / 3.0, 16, "0.6666666666666666"},
      {9999999999999998.0, 16, "9999999999999998."},
      {1e15, 16, "1000000000000000."},
      {1e16, 16, "1.e+016"},
      {1e20, 16, "1.e+020"},
      {-1.5e-5, 16, "-1.5e-005"},
      {0.05, 16, "5.e-002"},
      {0.099999999999999992, 16, "9.999999999999999e-002"},
      {0.099999999999999992, 8, "1.e-001"},  // notation decided before rounding
      {123456789012345678.0, 16, "1.234567890123457e+017"},
      {1.7976931348623157e308, 16, "1.797693134862316e+308"},
      {5e-324, 16, "4.940656458412465e-324"},
      {1e100, 16, "1.e+100"},
      {0.999999999, 8, "1."},
      {99999999.7, 8, "100000000."},
      {static_cast<double>(3.14f), 8, "3.1400001"},
      {static_cast<double>(0.1f), 8, "0.1"},
      {static_cast<double>(1e10f), 8, "1.e+010"},
      {static_cast<double>(16777216.0f), 8, "16777216."},
      {static_cast<double>(123456789.0f), 8, "1.2345679e+008"},
      {std::numeric_limits<double>::infinity(), 16, "inf"},
      {-std::numeric_limits<double>::infinity(), 16, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 16, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(generalText(c.value, c.digits), c.text) << c.value;

  char buf[kNumberTextCapacity];
  // The argument type picks the precision: a float is written with 8 digits, which shows 3.14f as
  // "3.1400001", and a double with 16. The call fills buf before the string constructor reads it,
  // as arguments are evaluated first.
  EXPECT_EQ(std::string(buf, formatFloat(3.14f, buf)), "3.1400001");
  EXPECT_EQ(std::string(buf, formatFloat(3.14, buf)), "3.14");
  EXPECT_EQ(std::string(buf, formatFloat(-std::numeric_limits<double>::max(), buf)),
            "-1.797693134862316e+308");
}

// The general form built from the C runtime's correctly rounded exponent form ("%.*e"): the
// digits without trailing zeros, fixed notation for values from 0.1 up to 10^digits.
std::string generalFromRuntime(double v, int digits) {
  char sci[64];
  // The precision of "%e" counts the digits after the point, so digits - 1 gives the wanted number
  // of significant digits.
  std::snprintf(sci, sizeof sci, "%.*e", digits - 1, v);
  std::string text = sci;
  std::string sign;
  // The sign is taken from the text and not from a comparison with zero, which would lose it for
  // negative zero.
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  // Needs a finite value: the runtime writes infinity without an exponent, and the search would
  // find nothing.
  const std::size_t e = text.find('e');
  // With one digit the runtime writes no point, as in "5e-01", so the 'e' is at index 1 and there
  // is no fraction to take. Otherwise the fraction starts at index 2, after the point.
  std::string mantissa = text.substr(0, 1) + (e > 1 ? text.substr(2, e - 2) : std::string());
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  const int exponent = std::stoi(text.substr(e + 1));
  const double magnitude = std::fabs(v);
  // Uses the unrounded magnitude because the exponent already reflects rounding: 99999999.7 with 8
  // digits has exponent 8 here but must still be written in fixed form.
  if (magnitude >= 0.1 && magnitude < std::pow(10.0, digits)) {
    // From 0.1 upward a negative exponent can only be -1, so no zeros are needed after the point:
    // 0.25 has the mantissa "25" and becomes "0.25".
    if (exponent < 0) return sign + "0." + mantissa;
    std::string whole = mantissa.substr(0, std::min<std::size_t>(mantissa.size(), exponent + 1));
    // Puts back the zeros removed from the end of the mantissa. For 1000 the mantissa is "1" and
    // the exponent 3, so the whole part grows to "1000" and the text is "1000.".
    whole.resize(static_cast<std::size_t>(exponent + 1), '0');
    const std::string fraction =
        mantissa.size() > whole.size() ? mantissa.substr(whole.size()) : std::string();
    return sign + whole + "." + fraction;
  }
  char tail[16];
  // The sign is written separately because "%03d" would count it in the width: exponent -5 would
  // give "-05" and not "-005".
  std::snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return sign + mantissa.substr(0, 1) + "." + mantissa.substr(1) + tail;
}

TEST(NumberText, GeneralFormMatchesCorrectRounding) {
  // Values of every magnitude the integer rounding takes and around its edges: random mantissas
  // at each binary exponent, neighbours of powers of ten, of 2^53 and of halfway points, short
  // decimals, and values of float precision.
  std::vector<double> values;
  // Must not be zero: shifts and exclusive ors of zero give zero again, and the sequence would
  // never leave it.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int e2 = -40; e2 <= 60; ++e2) {
    for (int k = 0; k < 200; ++k) {
      // The shift leaves 52 random bits, and the divisor is 2^52, so m is an exact double from 1
      // up to but not including 2, with any mantissa possible.
      const double m = 1.0 + static_cast<double>(next() >> 12) / 4503599627370496.0;
      values.push_back(std::ldexp(m, e2));
    }
  }
  for (int p = -9; p <= 18; ++p) {
    const double ten = std::pow(10.0, p);
    double below = ten, above = ten;
    // Four steps to each side of a power of ten reach the values where rounding may carry into one
    // more digit or the notation changes.
    for (int k = 0; k < 4; ++k) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e300);
      values.insert(values.end(), {below, above});
    }
    values.push_back(ten);
  }
  // 1234567890123456.5 and 1234567890123457.5 are exact doubles halfway between two 16-digit
  // texts, one after an even digit and one after an odd digit, so the pair fixes how ties are
  // rounded.
  for (const double v : {9007199254740991.0, 9007199254740992.0, 4503599627370495.5,
                         1234567890123456.5, 1234567890123457.5, 0.30000000000000004,
                         9999999999999999.0, 999999999999999.94, 5e-8, 1e-7, 123.456, 9.3}) {
    values.push_back(v);
  }
  for (int k = 0; k < 2000; ++k) {
    values.push_back(static_cast<double>(next() % 100000000) / 10000.0);
    // The division is done in float precision and then widened, which leaves digits past the
    // eighth that a decimal text of the source would not have.
    values.push_back(static_cast<double>(static_cast<float>(next() % 10000000) / 1000.0f));
  }
  // Values with short binary fractions, whose exact text is written without rounding: k / 2^j
  // at every j the exact text takes and around the number of digits each precision allows.
  for (int j = 0; j <= 20; ++j) {
    for (int k = 0; k < 60; ++k) {
      // The modulus is a power of two up to 2^53, so the numerators have many different lengths
      // and still fit a double exactly.
      const std::uint64_t scale = std::uint64_t{1} << (next() % 54);
      // Setting the lowest bit makes the numerator odd, so the fraction cannot be reduced and has
      // exactly j decimal places: 3 / 2^3 is 0.375.
      values.push_back(std::ldexp(static_cast<double>(next() % scale | 1), -j));
      values.push_back(std::ldexp(static_cast<double>(next() % 100000 | 1), -j));
    }
  }
  for (const double v : {0.1015625, 0.0999755859375, 0.5, 0.75, 12345678.5, 1234567.25,
                         123456789012345.5, 4503599627370495.5, 9007199254740991.0,
                         0.0000152587890625, 0.1000000000000000055511151231257827,
                         999999999999999.875, 99999999.5, 9999999.75, 152587890625.0}) {
    values.push_back(v);
  }
  // Walks over a copy, because adding to the vector being walked could move its storage and
  // invalidate the loop's iterators.
  for (const double v : std::vector<double>(values)) values.push_back(-v);
  for (const double v : values) {
    // 17 digits are enough to tell any two doubles apart, 16 and 8 are what formatFloat uses for
    // double and float, and 1 is the edge with no fraction digits. The hexfloat output shows the
    // exact value that failed.
    ASSERT_EQ(generalText(v, 17), generalFromRuntime(v, 17)) << std::hexfloat << v;
    ASSERT_EQ(generalText(v, 16), generalFromRuntime(v, 16)) << std::hexfloat << v;
    ASSERT_EQ(generalText(v, 8), generalFromRuntime(v, 8)) << std::hexfloat << v;
    ASSERT_EQ(generalText(v, 1), generalFromRuntime(v, 1)) << std::hexfloat << v;
  }
}

TEST(NumberText, FloatsReadBackWithinTheirDigits) {
  std::vector<double> values = {
      0.1,          -0.5,         1.0,  3.141592653589793, 1e-300, 2.5e-7, 6.02214076e23,
      -1234567.125, 4294967296.0, 1e16, 123456789012345.6};
  for (int k = -20; k <= 20; ++k) values.push_back(std::pow(7.3, k));
  for (double v : values) {
    char buf[kNumberTextCapacity];
    const std::size_t n = formatFloat(v, buf);
    double back = 0;
    ASSERT_TRUE(parseFloat(buf, n, back)) << buf;
    // A tolerance, since 16 digits do not always name the same double: 9.3 is written as
    // 9.300000000000001. Rounding to 16 digits moves a value by at most 5e-16 of its size, which
    // leaves room for the reading step.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-15) << buf;

    const auto f = static_cast<float>(v);
    // 1e-300 becomes 0 as a float, and a bound relative to zero would allow no difference at all.
    if (!std::isfinite(f) || f == 0) continue;
    const std::size_t m = formatFloat(f, buf);
    ASSERT_TRUE(parseFloat(buf, m, back)) << buf;
    EXPECT_NEAR(back, f, std::fabs(f) * 1e-7) << buf;
  }
}

TEST(NumberText, FloatReading) {
  struct Case {
    const char* text;
    bool valid;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The reader takes the longest number at the start. An exponent without digits is dropped, so
  // "1e+" is 1, and "0x10" stops after the 0. "--5" contains a digit and is therefore valid, but
  // nothing can be converted, so its value is 0. Overflow gives an infinity and underflow gives 0,
  // both still valid.
  const Case cases[] = {
      {"  -1.5e3xyz", true, -1500},
      {"1.", true, 1},
      {".5", true, 0.5},
      {"+5", true, 5},
      {"1e", true, 1},
      {"1e+", true, 1},
      {"1.e+020", true, 1e20},
      {"5.e-002", true, 0.05},
      {"1E3", true, 1000},
      {"--5", true, 0},
      {"- 5", true, 0},
      {"0x10", true, 0},
      {"1e400", true, inf},
      {"-1e400", true, -inf},
      {"1e-400", true, 0},
      {"0.000001e-400", true, 0},
      {"123456789e99999999999", true, inf},
      {"abc", false, 0},
      {"", false, 0},
      {"inf", false, 0},
      {"e5", false, 0},
  };
  for (const auto& c : cases) {
    const ExactText t(c.text);
    double v = 99;
    EXPECT_EQ(parseFloat(t.data(), t.size(), v), c.valid) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// Plain decimal texts are read at once; whatever their digits, signs, points and lengths, the
// value is the one the full conversion gives, bit for bit (the sign of zero too), and integers
// with a minus sign read as the scan reads them.
TEST(NumberText, PlainNumbersReadAsTheFullConversion) {
  std::uint32_t seed = 99;
  const auto nextRandom = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    // Uses the upper half of the state, because the low bits of a generator with a power-of-two
    // modulus repeat after short periods.
    return (seed >> 16) % bound;
  };
  // Compares bit patterns since == treats 0 and -0 as equal, and "-0" has to keep its sign.
  const auto bits = [](double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  // These sit at the edges of a quick path: 9007199254740993 is 2^53 + 1, which no double holds,
  // and the integer limits appear both as they are and one beyond.
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "0.0",
                                    "-0.0",
                                    "1",
                                    "-1",
                                    "1.",
                                    ".5",
                                    "-.5",
                                    "-",
                                    "--1",
                                    "1.5.",
                                    "1e5",
                                    "0.1",
                                    "0.3",
                                    "-0.3",
                                    "9007199254740993",
                                    "999999999999999",
                                    "99999999999999.9",
                                    "0.000000000000001",
                                    "123456789012345",
                                    "1234567890123456",
                                    "8027.5107421875",
                                    "-15104.501953125",
                                    "00000000000000000001.5",
                                    "1 ",
                                    " 1",
                                    "9007199254740992",
                                    "900719925474099.3",
                                    "2147483647",
                                    "2147483648",
                                    "-2147483648",
                                    "-2147483649",
                                    "9223372036854775807",
                                    "9223372036854775808",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "99999999999999999999",
                                    "0.00000000000000001",
                                    "0.000000000000000001",
                                    "1234x678",
                                    "12345678x",
                                    "1.2345678x",
                                    "12345678.12345678",
                                    "12345678.1234567e"};
  const std::string pool = "0123456789";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    if (nextRandom(3) == 0) text += '-';
    // Zero to twenty digits, so the text can be empty, a lone sign or a lone point, and can also
    // be longer than any 64-bit integer.
    const std::uint32_t integer = nextRandom(21);
    for (std::uint32_t k = 0; k < integer; ++k) text += pool[nextRandom(10)];
    if (nextRandom(3) != 0) {
      text += '.';
      const std::uint32_t fraction = nextRandom(21);
      for (std::uint32_t k = 0; k < fraction; ++k) text += pool[nextRandom(10)];
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const ExactText t(text);
    double got = 99;
    const bool present = parseFloat(t.data(), t.size(), got);
    ASSERT_EQ(present, hasNumber(t.data(), t.size())) << text;
    if (present) {
      // The scan is consulted only when a number is present; for the other texts just the answer
      // of parseFloat is checked here.
      ASSERT_EQ(bits(got), bits(scanFloat(t.data(), t.size()))) << text;
    }
    std::int32_t got32 = -1;
    std::int32_t want32 = 0;
    std::int64_t got64 = -1;
    // Stays 0 for a text without a number, which makes the comparison below demand that the reader
    // replaces its preset -1 with 0.
    std::int64_t want64 = 0;
    ASSERT_EQ(parseInteger32(t.data(), t.size(), got32), present) << text;
    ASSERT_EQ(parseInteger64(t.data(), t.size(), got64), present) << text;
    if (present) {
      (void)scanInteger32(t.data(), t.size(), want32);
      (void)scanInteger64(t.data(), t.size(), want64);
    }
    ASSERT_EQ(got32, want32) << text;
    ASSERT_EQ(got64, want64) << text;
  }
}

// The written float form is read a word of digits at a time: every split of up to 19 digits
// around the point, each with one byte at each place just outside the digits or differing from
// one in a single bit, reads as the full conversion reads it.
TEST(NumberText, FloatTextsWithAnOddByteReadAsTheFullConversion) {
  const auto bits = [](double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  // A failed ASSERT leaves only this lambda, so the sweep goes on and reports each differing text.
  // A text without a number must give positive zero, checked by its bits.
  const auto expectSame = [&bits](const std::string& text) {
    const ExactText t(text);
    double got = 99;
    const bool present = parseFloat(t.data(), t.size(), got);
    ASSERT_EQ(present, hasNumber(t.data(), t.size())) << text;
    ASSERT_EQ(bits(got), bits(present ? scanFloat(t.data(), t.size()) : 0.0)) << text;
  };
  const std::string digits = "91827364554637281906";
  const char odd[] = {'/', ':', ' ', '.', '-', 'e', '\x30' | '\x80', '\xB9', '\x10', '\0'};
  for (const char* sign : {"", "-"}) {
    for (std::size_t integer = 0; integer <= 19; ++integer) {
      for (std::size_t fraction = 0; integer + fraction <= 20; ++fraction) {
        for (const bool point : {false, true}) {
          // Without a point the fraction digits would simply join the integer digits, and those
          // longer integers have turns of their own.
          if (!point && fraction > 0) continue;
          // Integer digits come from the front of the string and fraction digits from its end.
          // With at most 20 in total they never overlap, so a digit taken from the wrong side
          // changes the value: 2 and 2 give "91.06".
          const std::string text = sign + digits.substr(0, integer) + (point ? "." : "") +
                                   digits.substr(digits.size() - fraction);
          expectSame(text);
          // The sign and the point are replaced too, which yields texts with two points, a sign in
          // the middle or no point at all.
          for (std::size_t at = 0; at < text.size(); ++at)
            for (const char c : odd) {
              std::string changed = text;
              changed[at] = c;
              expectSame(changed);
            }
        }
      }
    }
  }
}

TEST(NumberText, Booleans) {
  char buf[kNumberTextCapacity];
  EXPECT_EQ(std::string(buf, formatBoolean(true, buf)), "TRUE");
  EXPECT_EQ(std::string(buf, formatBoolean(false, buf)), "FALSE");
  EXPECT_EQ(std::string(buf, formatBoolean(2 != 0, buf)), "TRUE");
  struct Case {
    const char* text;
    bool valid;
    std::int32_t value;
  };
  // Only the first character decides: 't' or 'T' is true and anything else is false, including
  // "1". Blanks are not skipped, unlike in the number readers, so " T" is false. Only the empty
  // text is invalid, and it stores 0.
  const Case cases[] = {{"TRUE", true, 1}, {"true", true, 1},  {"t", true, 1},
                        {"Tx", true, 1},   {"FALSE", true, 0}, {"f", true, 0},
                        {"1", true, 0},    {" T", true, 0},    {"", false, 0}};
  for (const auto& c : cases) {
    const ExactText t(c.text);
    std::int32_t v = 99;
    EXPECT_EQ(parseBoolean(t.data(), t.size(), v), c.valid) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// A packed decimal from its precision, byte 1 and digit string.
std::vector<std::uint8_t> bcd(int precision, std::uint8_t byte1, const std::string& digits) {
  std::vector<std::uint8_t> v(bcdSize(precision), 0);
  v[0] = static_cast<std::uint8_t>(precision);
  // The low six bits hold the scale, and either of the two top bits makes the value negative: 0x82
  // is a negative value with two places, and 0x40 is negative with none.
  v[1] = byte1;
  for (std::size_t i = 0; i < digits.size(); ++i)
    setBcdDigit(v.data(), static_cast<int>(i), digits[i] - '0');
  return v;
}

std::string decimalText(const std::vector<std::uint8_t>& v) {
  char buf[kNumberTextCapacity];
  const std::size_t n = formatDecimal(v.data(), v.size(), buf);
  EXPECT_EQ(buf[n], '\0');
  return std::string(buf, n);
}

TEST(DecimalText, Format) {
  struct Case {
    int precision;
    std::uint8_t byte1;
    const char* digits;
    const char* text;
  };
  // Leading zeros are dropped, but one stays before the point, and all places of the scale are
  // written. For {7, 0x82, "0000305"} the scale is 2, so "00003" becomes "3", "05" follows the
  // point, and the text is "-3.05".
  const Case cases[] = {
      {4, 2, "0125", "1.25"},
      {4, 2, "0005", "0.05"},
      {3, 0, "123", "123"},
      {3, 0x80, "000", "-0"},
      {3, 0x40, "007", "-7"},
      {4, 0x82, "1000", "-10.00"},
      {2, 2, "50", "0.50"},
      {0, 0, "", "0"},
      {4, 2, "0000", "0.00"},
      {32, 16, "00000000000000125000000000000000", "12.5000000000000000"},
      // Odd and even runs of leading zeros before the first digit or the point.
      {5, 1, "00012", "1.2"},
      {6, 1, "000012", "1.2"},
      {5, 3, "00000", "0.000"},
      {6, 0, "000100", "100"},
      {7, 0x82, "0000305", "-3.05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimalText(bcd(c.precision, c.byte1, c.digits)), c.text) << c.text;
  }
  // Every scale of long values after every short run of leading zeros: the digits from odd and
  // even places, by bytes and by runs of eight.
  for (int zeros = 0; zeros <= 10; ++zeros) {
    // Odd and even precisions make the fraction start in either half of a byte as the scale moves.
    for (const int precision : {11, 17, 32, 33}) {
      std::string digits(static_cast<std::size_t>(zeros), '0');
      // Fills with digits from 1 to 9 and never 0, so the run of leading zeros is exactly as long
      // as intended. With at most 10 zeros and at least 11 places, one nonzero digit is always
      // present.
      while (digits.size() < static_cast<std::size_t>(precision))
        digits += static_cast<char>('1' + digits.size() % 9);
      for (int scale = 0; scale <= precision; ++scale) {
        std::string whole = digits.substr(0, static_cast<std::size_t>(precision - scale));
        // When the whole part is all zeros the search returns npos, and the minimum turns that
        // into the full length, leaving an empty string that is written as "0" below.
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
        const std::string expected =
            scale == 0 ? whole
                       : (whole.empty() ? "0" : whole) + "." +
                             digits.substr(static_cast<std::size_t>(precision - scale));
        EXPECT_EQ(decimalText(bcd(precision, static_cast<std::uint8_t>(scale), digits)), expected)
            << digits << " " << scale;
      }
    }
  }
  const std::string longest = std::string(63, '9') + "1";
  // 63 is the largest scale that six bits can hold. It leaves one digit before the point and 63
  // after it.
  EXPECT_EQ(decimalText(bcd(64, 0x80 | 63, longest)), "-9." + std::string(62, '9') + "1");
  // Both sign bits together still give a single minus sign: with scale 0 that is 64 digits and one
  // sign.
  EXPECT_EQ(decimalText(bcd(64, 0xC0, longest)).size(), 65u);
  // A stated precision larger than the buffer reads only the digits present.
  const std::vector<std::uint8_t> shortValue = {64, 0, 0x12, 0x34};
  EXPECT_EQ(decimalText(shortValue), "1234");
  // The value ends after its precision byte, so there is neither a scale nor a digit to read, and
  // the text is a plain zero.
  EXPECT_EQ(decimalText(std::vector<std::uint8_t>{5}), "0");
}

TEST(DecimalText, Parse) {
  struct Case {
    const char* text;
    DecimalParse result;
    bool negative;
    const char* digits;  // the 32 digits when parsed
  };
  // A parsed value always has 16 digits before the point and 16 after it. "12.5" becomes fourteen
  // zeros, 12, then 5 and fifteen zeros. Further fraction digits are cut off, not rounded:
  // ...34567 ends in 3456. A 17th integer digit is out of range even if it is a leading zero.
  // Blanks between digits are skipped, and a minus after a digit ends the number.
  const Case cases[] = {
      {"12.5", DecimalParse::Value, false, "00000000000000125000000000000000"},
      {"-0.001", DecimalParse::Value, true, "00000000000000000010000000000000"},
      {"1 000.5", DecimalParse::Value, false, "00000000000010005000000000000000"},
      {".5", DecimalParse::Value, false, "00000000000000005000000000000000"},
      {"7", DecimalParse::Value, false, "00000000000000070000000000000000"},
      {"1.2.3", DecimalParse::Value, false, "00000000000000123000000000000000"},  // last "." wins
      {"5-3", DecimalParse::Value, false, "00000000000000050000000000000000"},
      {"1234567890123456", DecimalParse::Value, false, "12345678901234560000000000000000"},
      {"0.12345678901234567890", DecimalParse::Value, false, "00000000000000001234567890123456"},
      {"12345678901234567", DecimalParse::OutOfRange, false, ""},
      // The written forms, read by the short path, and their neighbours read by the general one.
      {"-.5", DecimalParse::Value, true, "00000000000000005000000000000000"},
      {"5.", DecimalParse::Value, false, "00000000000000050000000000000000"},
      {"-0", DecimalParse::Value, true, "00000000000000000000000000000000"},
      {"-12.50x", DecimalParse::Value, true, "00000000000000125000000000000000"},
      {"12.5 ", DecimalParse::Value, false, "00000000000000125000000000000000"},
      {"00000000000000012.5", DecimalParse::OutOfRange, false, ""},
      {"0000000000000012.5", DecimalParse::Value, false, "00000000000000125000000000000000"},
      {"1234567890123456.98765432109876543", DecimalParse::Value, false,
       "12345678901234569876543210987654"},
      {"1.000000000000000000000000000000000000000000000000000000000000009", DecimalParse::Value,
       false, "00000000000000010000000000000000"},
      {"+5", DecimalParse::Null, false, ""},
      {"abc", DecimalParse::Null, false, ""},
      {"-", DecimalParse::Null, false, ""},
      {"", DecimalParse::Null, false, ""},
  };
  for (const auto& c : cases) {
    const ExactText t(c.text);
    std::uint8_t out[kBcdValueSize];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(parseDecimal(t.data(), t.size(), out), c.result) << c.text;
    if (c.result != DecimalParse::Value) {
      EXPECT_EQ(out[0], 0xAA) << c.text;  // nothing stored
      continue;
    }
    // The header does not depend on the text: precision 32 and scale 16 (0x10), with 0x80 added
    // for a minus sign, which "-0" keeps as well.
    EXPECT_EQ(out[0], 32);
    EXPECT_EQ(out[1], c.negative ? 0x90 : 0x10) << c.text;
    std::string digits;
    for (int i = 0; i < 32; ++i) digits += static_cast<char>('0' + bcdDigit(out, i));
    EXPECT_EQ(digits, c.digits) << c.text;
  }
  // Reading back what was written keeps the value.
  std::uint8_t out[kBcdValueSize];
  // The text comes back with all 16 places because the scale is stored as 16 and not as the single
  // place that was read.
  ASSERT_EQ(parseDecimal("-12.5", 5, out), DecimalParse::Value);
  EXPECT_EQ(decimalText(std::vector<std::uint8_t>(out, out + kBcdValueSize)),
            "-12.5000000000000000");
  // At most 64 digits are collected; the walk stops there.
  const std::string many = "0." + std::string(80, '1');
  ASSERT_EQ(parseDecimal(many.data(), many.size(), out), DecimalParse::Value);
  // Index 31 is the last of the 16 fraction places, so a 1 there shows that the fraction was
  // filled to its end.
  EXPECT_EQ(bcdDigit(out, 31), 1);
}

// The written form [-]digits[.digits] is read by a short path of its own: every such text, and
// every text with one byte changed to a near-digit or other byte, must read as the general path
// reads the same text followed by a space.
TEST(DecimalText, WrittenFormReadsAsTheGeneralPath) {
  const char odd[] = {'x', '/', ':', ' ', '.', '-', '\x80', '\xB0', '\xB9', '\0'};
  int checked = 0;
  const auto expectSame = [&checked](const std::string& text) {
    const ExactText t(text);
    const ExactText general(text + " ");
    std::uint8_t a[kBcdValueSize];
    std::uint8_t b[kBcdValueSize];
    // Equal filling of both buffers lets the comparison cover all their bytes, including those
    // left alone when nothing is stored.
    std::memset(a, 0xAA, sizeof a);
    std::memset(b, 0xAA, sizeof b);
    ASSERT_EQ(parseDecimal(t.data(), t.size(), a), parseDecimal(general.data(), general.size(), b))
        << text;
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << text;
    // Counted only after both checks pass, because a failed ASSERT returns from the lambda first.
    // The final check on the count then shows that the loops really ran.
    ++checked;
  };
  std::uint32_t seed = 7;
  const auto digits = [&seed](std::size_t n) {
    std::string d;
    for (std::size_t k = 0; k < n; ++k) {
      seed = seed * 1103515245u + 12345u;
      d += static_cast<char>('0' + (seed >> 16) % 10);
    }
    return d;
  };
  for (const char* sign : {"", "-"}) {
    for (std::size_t integer = 0; integer <= 18; ++integer) {
      // The lengths lie around groups of eight, around the 16 places that are kept, and around 48,
      // which together with 16 integer digits makes the limit of 64 collected digits.
      for (std::size_t fraction : {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 24, 46, 47, 48, 60}) {
        for (bool point : {false, true}) {
          if (!point && fraction > 0) continue;
          // The two digits() calls advance the same seed in an order the compiler may choose, so
          // the digits can differ between builds. The comparison does not depend on which digits
          // they are.
          const std::string text = sign + digits(integer) + (point ? "." : "") + digits(fraction);
          expectSame(text);
          // Texts over 24 characters are changed at every fifth place only, which limits the
          // number of combinations.
          for (std::size_t at = 0; at < text.size(); at += (text.size() > 24 ? 5 : 1))
            for (const char c : odd) {
              std::string changed = text;
              changed[at] = c;
              expectSame(changed);
            }
        }
      }
    }
  }
  EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace ostrel::types

namespace ostrel::types {
namespace {

// Has no expectations of its own: the results are dropped, and the test fails only when the
// address sanitizer reports a read outside the block.
TEST(NumberText, ParsersStayInsideTheirSpan) {
  const std::string texts[] = {"  -1234567.890e-12", "-0.00012345678901234567890123",
                               "99999999999999999999", "1 000.5x", "true"};
  for (const std::string& full : texts) {
    // Every prefix is tried, from the empty text to the full one, so the end falls once after each
    // sign, point, exponent letter and digit, wherever a parser might look one character ahead.
    for (std::size_t n = 0; n <= full.size(); ++n) {
      const ExactText t(std::string_view(full).substr(0, n));
      std::int32_t i32 = 0;
      std::int64_t i64 = 0;
      double d = 0;
      std::uint8_t bcdOut[kBcdValueSize];
      (void)hasNumber(t.data(), t.size());
      (void)parseInteger32(t.data(), t.size(), i32);
      (void)parseInteger64(t.data(), t.size(), i64);
      (void)parseFloat(t.data(), t.size(), d);
      (void)parseBoolean(t.data(), t.size(), i32);
      (void)parseDecimal(t.data(), t.size(), bcdOut);
    }
  }
}

}  // namespace
}  // namespace ostrel::types
