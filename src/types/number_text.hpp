// Text forms of integers, floats, booleans and packed decimals as the XML form carries them.
//
// Formatters write into a caller-supplied area of at least kNumberTextCapacity bytes, add a
// terminating zero byte and return the length without it. Parsers read exactly the span
// (text, length), never past it, never fail and never allocate; text that does not read as a
// value is null (false, or DecimalParse::Null).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::types {

// Enough for every formatter here, terminating zero included ("-0." and 64 digits is longest).
inline constexpr std::size_t kNumberTextCapacity = 80;

// The no-digit rule: true when a digit "0"-"9" occurs before the first ASCII letter. False
// means the numeric text is null.
bool hasNumber(const char* text, std::size_t length);

// Signed decimal; 8- and 16-bit values are widened with their sign by the caller's type.
// These write nothing past the text's zero, so that small areas take small values.
std::size_t formatInteger(std::int32_t value, char* out);
std::size_t formatInteger(std::int64_t value, char* out);
// The same text in an area of kNumberTextCapacity bytes, whose bytes past the text's zero may
// be written too: the digits are written eight at a time.
std::size_t formatIntegerInArea(std::int32_t value, char* out);
std::size_t formatIntegerInArea(std::int64_t value, char* out);

// Reads like the C runtime's atol: leading white space, optional sign, digits up to the first
// other character. Numbers outside the range saturate. Returns the characters consumed (0
// when no digit was read, value then 0). No no-digit rule.
std::size_t scanInteger32(const char* text, std::size_t length, std::int32_t& value);
std::size_t scanInteger64(const char* text, std::size_t length, std::int64_t& value);

// The value codecs' integer reads: false (null, value 0) by the no-digit rule, else the
// scanned number.
bool parseInteger32(const char* text, std::size_t length, std::int32_t& value);
bool parseInteger64(const char* text, std::size_t length, std::int64_t& value);

// General format with `significantDigits` digits (1 to 17): fixed notation when the decimal
// exponent lies between -1 and digits - 1, else d.ddde+XXX; trailing fraction zeros dropped,
// the decimal point kept ("1.", "0.5", "1.5e-005"). Infinities and NaN give "inf", "-inf",
// "nan".
std::size_t formatGeneral(double value, int significantDigits, char* out);
// 16 significant digits for a double, 8 for a 4-byte float (widened first).
std::size_t formatFloat(double value, char* out);
std::size_t formatFloat(float value, char* out);

// Reads like the C runtime's atof (white space, sign, digits, point, exponent; stops at the
// first character that does not fit; no digits gives 0; overflow gives infinity). No no-digit
// rule.
double scanFloat(const char* text, std::size_t length);
// false (null, value 0) by the no-digit rule, else scanFloat.
bool parseFloat(const char* text, std::size_t length, double& value);

// "TRUE" or "FALSE".
std::size_t formatBoolean(bool value, char* out);
// Empty text is null (false); else value is 1 for a first character "T"/"t", otherwise 0.
bool parseBoolean(const char* text, std::size_t length, std::int32_t& value);

// Decimal text of a packed decimal of `length` readable bytes (see bcd.hpp). Digits beyond the
// buffer are not read. A value with a digit above 9 (a damaged packet's) is "0".
std::size_t formatDecimal(const std::uint8_t* bcd, std::size_t length, char* out);

enum class DecimalParse {
  Value,       // stored: precision 32, scale 16
  Null,        // nothing stored
  OutOfRange,  // more than 16 integer digits (status 0x2701); nothing stored
};
// Parses into kBcdValueSize (18) bytes at `out`.
DecimalParse parseDecimal(const char* text, std::size_t length, std::uint8_t* out);

}  // namespace ostrel::types
