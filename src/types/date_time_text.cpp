// Date, time and timestamp text forms.
#include "types/date_time_text.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/byte_order.hpp"
#include "types/ascii.hpp"
#include "types/digit_pairs.hpp"
#include "types/number_text.hpp"

namespace ostrel::types {
namespace {

constexpr std::int32_t kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Days before each month (index 0 to 12), in a common and in a leap year.
struct DaysBefore {
  std::int32_t d[2][13];
  constexpr DaysBefore() : d() {
    for (int leap = 0; leap < 2; ++leap) {
      for (int m = 1; m <= 12; ++m)
        d[leap][m] = d[leap][m - 1] + kMonthLength[m - 1] + (leap && m == 2 ? 1 : 0);
    }
  }
};
constexpr DaysBefore kDaysBefore;

// Writes v in decimal with at least minDigits digits (leading zeros). Inline, so that a
// constant width picks its digit-pair branch at compile time.
[[gnu::always_inline]] inline char* putUnsigned(char* p, std::uint32_t v, int minDigits) {
  // The common field widths of dates and times take digit pairs.
  if (minDigits == 2 && v < 100) return putPair(p, v);
  if (minDigits == 4 && v < 10000) return putPair(putPair(p, v / 100), v % 100);
  if (minDigits == 5 && v < 100000) {
    *p++ = static_cast<char>('0' + v / 10000);
    v %= 10000;
    return putPair(putPair(p, v / 100), v % 100);
  }
  char tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int k = n; k < minDigits; ++k) *p++ = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

// printf "%02d" of a signed value: a negative value is its minus sign and digits.
char* putSigned2(char* p, std::int32_t v) {
  if (v < 0) {
    *p++ = '-';
    return putUnsigned(p, static_cast<std::uint32_t>(-static_cast<std::int64_t>(v)), 1);
  }
  return putUnsigned(p, static_cast<std::uint32_t>(v), 2);
}

std::size_t finish(char* out, char* end) {
  *end = '\0';
  return static_cast<std::size_t>(end - out);
}

char* putDate(char* p, std::int32_t dayNumber) {
  const CivilDate c = civilFromDayNumber(dayNumber);
  const auto year = static_cast<std::uint32_t>(c.year);
  if (year < 10000) {
    // YYYYMMDD from its four digit pairs at once.
    const std::uint32_t century = (year * 5243u) >> 19;  // year / 100
    const std::uint64_t pairs = century | std::uint64_t{year - century * 100} << 16 |
                                std::uint64_t{static_cast<std::uint32_t>(c.month)} << 32 |
                                std::uint64_t{static_cast<std::uint32_t>(c.day)} << 48;
    storeText(p, pairDigits(pairs) + kAsciiZeros);
    return p + 8;
  }
  p = putUnsigned(p, year, 4);
  p = putUnsigned(p, static_cast<std::uint32_t>(c.month), 2);
  return putUnsigned(p, static_cast<std::uint32_t>(c.day), 2);
}

// HH:MM:sssss from hours, minutes and the seconds field.
char* putTime(char* p, std::uint32_t hours, std::uint32_t minutes, std::uint32_t field) {
  p = putUnsigned(p, hours, 2);
  *p++ = ':';
  p = putUnsigned(p, minutes, 2);
  *p++ = ':';
  return putUnsigned(p, field, 5);
}

// The time of day's text in two stores: hours, minutes, seconds and the tens of milliseconds
// as four digit pairs of one word, spread round the colons, then the last digit. Writes 16
// bytes.
char* putTimeOfDay(char* p, std::uint32_t ms) {
  if (ms >= static_cast<std::uint32_t>(kMsPerDay)) ms = 0;
  const std::uint32_t allMinutes = ms / 60000;
  const std::uint32_t field = ms - allMinutes * 60000;    // the seconds field, below 60000
  const std::uint32_t hours = (allMinutes * 1093) >> 16;  // allMinutes (below 1440) / 60
  const std::uint32_t seconds = (field * 67109) >> 26;    // field / 1000
  const std::uint32_t millis = field - seconds * 1000;
  const std::uint32_t tens = (millis * 205) >> 11;  // millis / 10
  const std::uint64_t pairs = hours | std::uint64_t{allMinutes - hours * 60} << 16 |
                              std::uint64_t{seconds} << 32 | std::uint64_t{tens} << 48;
  const std::uint64_t d = pairDigits(pairs) + kAsciiZeros;  // HHMMSSTT
  const std::uint64_t colons = std::uint64_t{':'} << 16 | std::uint64_t{':'} << 40;
  storeText(p, (d & 0xFFFF) | colons | (d & 0xFFFF0000) << 8 | (d & 0xFFFF00000000) << 16);
  storeText(p + 8, d >> 48 | std::uint64_t{'0' + millis - tens * 10} << 16);
  return p + 11;
}

// YYYYMMDD of an SQL timestamp and, unless the time part is empty (or `forceTime`), the time.
char* putSqlTimeStamp(char* p, const SqlTimeStamp& v, bool forceTime, bool& wroteTime) {
  const std::uint32_t field = (static_cast<std::uint32_t>(v.second) * 1000u + v.fraction) % 65536u;
  p = putUnsigned(p, v.year, 4);
  p = putUnsigned(p, v.month, 2);
  p = putUnsigned(p, v.day, 2);
  wroteTime = forceTime || v.hour != 0 || v.minute != 0 || field != 0;
  if (wroteTime) {
    *p++ = 'T';
    p = putTime(p, v.hour, v.minute, field);
  }
  return p;
}

bool allDigits(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!isAsciiDigit(text[i])) return false;
  return true;
}

// The eight bytes at p, byte k at bits 8k, in one load.
inline std::uint64_t eightBytes(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Whether the eight bytes of w (byte k at bits 8k) are all ASCII digits.
inline bool eightDigits(std::uint64_t w) {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
  constexpr std::uint64_t kZeros = 0x3030303030303030ull;
  return (w & kHigh) == kZeros && ((w + 0x0606060606060606ull) & kHigh) == kZeros;
}

// The value of two digits the caller has checked.
inline std::int32_t twoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// For eight digit bytes w (checked): byte k becomes 10 * digit k + digit k + 1 (the last byte
// its digit times 10), the value of the digit pair starting there.
inline std::uint64_t digitPairs(std::uint64_t w) {
  const std::uint64_t digits = w - 0x3030303030303030ull;
  return digits * 10 + (digits >> 8);
}

// x / 100 for x below 43699, by a multiplication.
inline std::uint32_t hundreds(std::uint32_t x) { return (x * 5243u) >> 19; }

// dayNumberFromCivil for the fields of a written date (year 0 to 9999, month 0 to 12, day 0 to
// 31). From year 1 on every quantity is non-negative and small, so unsigned arithmetic with
// multiplications for the divisions gives the same days.
inline std::int32_t dayNumberOfFields(std::int32_t year, std::int32_t month, std::int32_t day) {
  if (year < 1) return dayNumberFromCivil(year, month, day);
  const auto y = static_cast<std::uint32_t>(year);
  const std::uint32_t centuries = hundreds(y);
  const bool leap = y % 4 == 0 && (y != centuries * 100 || centuries % 4 == 0);
  const std::int32_t lastMonth = month < 1 ? 1 : month;
  const std::uint32_t before = y - 1;
  const std::uint32_t beforeCenturies = hundreds(before);
  return day + kDaysBefore.d[leap ? 1 : 0][lastMonth - 1] +
         static_cast<std::int32_t>(before * 365 + before / 4 + beforeCenturies / 4 -
                                   beforeCenturies);
}

// Reads the next `want` digits of a date, skipping any other characters.
struct DigitWalker {
  const char* text;
  std::size_t length;
  std::size_t pos = 0;

  int collect(int want, std::int32_t& value) {
    int count = 0;
    value = 0;
    while (count < want && pos < length) {
      const char c = text[pos++];
      if (isAsciiDigit(c)) {
        value = value * 10 + (c - '0');
        ++count;
      }
    }
    return count;
  }
};

// parseDate; `end` receives the position after the day's last digit.
[[gnu::always_inline]] inline bool parseDateAt(const char* text, std::size_t length,
                                               std::int32_t& dayNumber, std::size_t& end) {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  const std::uint64_t word = length >= 8 ? eightBytes(text) : 0;
  if (length >= 8 && eightDigits(word)) {
    // The written form YYYYMMDD: the walk below would take exactly these eight digits, read
    // here as the word's digit pairs.
    const std::uint64_t d = digitPairs(word);
    year = static_cast<std::int32_t>((d & 0xFF) * 100 + ((d >> 16) & 0xFF));
    month = static_cast<std::int32_t>((d >> 32) & 0xFF);
    day = static_cast<std::int32_t>((d >> 48) & 0xFF);
    end = 8;
    if (month > 12 || day > 31) return false;
    dayNumber = dayNumberOfFields(year, month, day);
    return true;
  } else {
    DigitWalker w{text, length};
    if (w.collect(4, year) < 4) return false;
    if (w.collect(2, month) < 2) return false;
    if (w.collect(2, day) < 1) return false;
    end = w.pos;
  }
  if (month > 12 || day > 31) return false;
  dayNumber = dayNumberFromCivil(year, month, day);
  return true;
}

// The decimal number (atol-style) at `offset`; 0 when the offset lies past the text.
std::int32_t numberAt(const char* text, std::size_t length, std::size_t offset,
                      std::size_t* consumed = nullptr) {
  std::int32_t v = 0;
  const std::size_t n = offset < length ? scanInteger32(text + offset, length - offset, v) : 0;
  if (consumed) *consumed = n;
  return v;
}

// The seconds field: the digits starting at `offset`, right-padded with zeros to five digits.
// Longer runs keep all their digits (saturating far above any valid field).
std::uint32_t secondsFieldAt(const char* text, std::size_t length, std::size_t offset) {
  std::uint64_t v = 0;
  int n = 0;
  for (std::size_t i = offset; i < length && isAsciiDigit(text[i]); ++i, ++n) {
    if (v < 0xFFFFFFFFull) v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  for (int k = n; k < 5; ++k) v *= 10;
  return v > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<std::uint32_t>(v);
}

// The written time of day HH:MM:sssss in the 11 bytes at p, its digits checked in two words
// (the separators counted as "0"): true with its milliseconds as readTimeFields reads them (0
// when out of range); false, with `ms` untouched, for any other text.
inline bool writtenTimeOfDay(const char* p, std::uint32_t& ms) {
  if (p[2] != ':' || p[5] != ':') return false;
  const std::uint64_t head = (eightBytes(p) & ~0x0000FF0000FF0000ull) | 0x0000300000300000ull;
  const std::uint64_t tail = (eightBytes(p + 3) & ~0x0000000000FF0000ull) | 0x0000000000300000ull;
  if (!eightDigits(head) || !eightDigits(tail)) return false;
  const std::uint64_t h = digitPairs(head);  // HH at byte 0
  const std::uint64_t u = digitPairs(tail);  // MM ":" sssss
  const auto hour = static_cast<std::uint32_t>(h & 0xFF);
  const auto minute = static_cast<std::uint32_t>(u & 0xFF);
  const auto field = static_cast<std::uint32_t>(((u >> 24) & 0xFF) * 1000 +
                                                ((u >> 40) & 0xFF) * 10 + (tail >> 56) - '0');
  ms = hour > 23 || minute > 59 || field > 59999 ? 0 : (hour * 60u + minute) * 60000u + field;
  return true;
}

// HH at 0, MM at 3, the seconds field at 6; out-of-range times are 0.
std::uint32_t readTimeFields(const char* text, std::size_t length) {
  std::uint16_t hour;
  std::uint16_t minute;
  if (length >= 6 && allDigits(text, 2) && !isAsciiDigit(text[2]) && allDigits(text + 3, 2) &&
      !isAsciiDigit(text[5])) {
    // The written form HH:MM:...: each number is its two digits.
    hour = static_cast<std::uint16_t>(twoDigits(text));
    minute = static_cast<std::uint16_t>(twoDigits(text + 3));
  } else {
    hour = static_cast<std::uint16_t>(numberAt(text, length, 0));
    minute = static_cast<std::uint16_t>(numberAt(text, length, 3));
  }
  std::uint32_t field;
  if (length >= 11 && allDigits(text + 6, 5) && (length == 11 || !isAsciiDigit(text[11]))) {
    // The written seconds field: exactly five digits.
    field = static_cast<std::uint32_t>(twoDigits(text + 6) * 1000 + twoDigits(text + 8) * 10 +
                                       (text[10] - '0'));
  } else {
    field = secondsFieldAt(text, length, 6);
  }
  if (hour > 23 || minute > 59 || field > 59999) return 0;
  return (static_cast<std::uint32_t>(hour) * 60u + minute) * 60000u + field;
}

}  // namespace

SqlTimeStamp loadSqlTimeStamp(const std::uint8_t* p) {
  return SqlTimeStamp{loadU16(p),     loadU16(p + 2),  loadU16(p + 4), loadU16(p + 6),
                      loadU16(p + 8), loadU16(p + 10), loadU32(p + 12)};
}

void storeSqlTimeStamp(std::uint8_t* p, const SqlTimeStamp& v) {
  storeU16(p, v.year);
  storeU16(p + 2, v.month);
  storeU16(p + 4, v.day);
  storeU16(p + 6, v.hour);
  storeU16(p + 8, v.minute);
  storeU16(p + 10, v.second);
  storeU32(p + 12, v.fraction);
}

SqlTimeStampOffset loadSqlTimeStampOffset(const std::uint8_t* p) {
  return SqlTimeStampOffset{loadSqlTimeStamp(p), loadI16(p + 16), loadI16(p + 18)};
}

void storeSqlTimeStampOffset(std::uint8_t* p, const SqlTimeStampOffset& v) {
  storeSqlTimeStamp(p, v.ts);
  storeI16(p + 16, v.offsetHour);
  storeI16(p + 18, v.offsetMinute);
}

bool isLeapYear(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

CivilDate civilFromDayNumber(std::int32_t n) {
  if (n <= 0) return CivilDate{0, 0, 0};
  // Counted from 1 March of year 0 (day 1 is 1 January of year 1), so that a leap day ends its
  // year. With 4 * days + 3, a century's days (146097 / 4 on average) and a year's (1461 / 4)
  // divide evenly: the century is one quotient, the year of the century and the day of the
  // year the high and low half of one 64-bit product (2939745 / 2^32 is 4 / 1461 closely
  // enough for a century's days), and the month and the day the high and low half of one
  // 32-bit product (2141 / 2^16 is 5 / 153 closely enough for a year's days).
  const std::uint64_t days4 = 4 * (std::uint64_t{static_cast<std::uint32_t>(n)} + 305u) + 3;
  const auto century = static_cast<std::uint32_t>(days4 / 146097u);
  const std::uint32_t dayOfCentury4 = static_cast<std::uint32_t>(days4 % 146097u) | 3u;
  const std::uint64_t yearAndDay = std::uint64_t{2939745u} * dayOfCentury4;
  const auto yearOfCentury = static_cast<std::uint32_t>(yearAndDay >> 32);
  const std::uint32_t dayOfYear = static_cast<std::uint32_t>(yearAndDay) / (4u * 2939745u);
  const std::uint32_t monthAndDay = 2141u * dayOfYear + 197913u;  // March is month 3
  const bool nextYear = dayOfYear >= 306;                         // January and February
  const std::uint32_t month = (monthAndDay >> 16) - (nextYear ? 12u : 0u);
  const std::uint32_t day = (monthAndDay & 0xFFFFu) / 2141u + 1u;
  const std::uint32_t year = century * 100u + yearOfCentury + (nextYear ? 1u : 0u);
  return CivilDate{static_cast<std::int32_t>(year), static_cast<std::int32_t>(month),
                   static_cast<std::int32_t>(day)};
}

std::int32_t dayNumberFromCivil(std::int32_t year, std::int32_t month, std::int32_t day) {
  // The zero date is written as 00000000; it reads back as day 0.
  if (year == 0 && month == 0 && day == 0) return 0;
  std::int64_t n = day;
  const std::int32_t lastMonth = month < 1 ? 1 : (month > 13 ? 13 : month);
  n += kDaysBefore.d[isLeapYear(year) ? 1 : 0][lastMonth - 1];  // the months before lastMonth
  const std::int64_t y = static_cast<std::int64_t>(year) - 1;
  n += y * 365 + y / 4 + y / 400 - y / 100;
  return static_cast<std::int32_t>(n);
}

std::size_t formatDate(std::int32_t dayNumber, char* out) {
  return finish(out, putDate(out, dayNumber));
}

std::size_t formatTime(std::uint32_t milliseconds, char* out) {
  return finish(out, putTimeOfDay(out, milliseconds));
}

std::size_t formatDateTime(double dateTime, char* out) {
  // Whole milliseconds toward zero, then split into day and time of day; values outside the
  // range of day numbers are written as the zero date.
  constexpr double kLimit = 2147483647.0 * kMsPerDay;
  if (!(std::fabs(dateTime) < kLimit)) return formatDate(0, out);
  const auto total = static_cast<std::int64_t>(dateTime);
  std::int64_t day = total / kMsPerDay;
  std::int64_t ms = total % kMsPerDay;
  if (ms < 0) {
    --day;
    ms += kMsPerDay;
  }
  char* p = putDate(out, static_cast<std::int32_t>(day));
  if (ms != 0) {
    *p++ = 'T';
    p = putTimeOfDay(p, static_cast<std::uint32_t>(ms));
  }
  return finish(out, p);
}

std::size_t formatSqlTimeStamp(const SqlTimeStamp& v, char* out) {
  bool wroteTime = false;
  return finish(out, putSqlTimeStamp(out, v, false, wroteTime));
}

std::size_t formatSqlTimeStampOffset(const SqlTimeStampOffset& v, char* out) {
  // A non-zero offset is part of the value even at midnight, so it forces the time part.
  const bool hasOffset = v.offsetHour != 0 || v.offsetMinute != 0;
  bool wroteTime = false;
  char* p = putSqlTimeStamp(out, v.ts, hasOffset, wroteTime);
  if (wroteTime) {
    *p++ = v.offsetHour < 0 ? '-' : '+';
    p = putSigned2(p, v.offsetHour);
    *p++ = ':';
    p = putSigned2(p, v.offsetMinute);
  }
  return finish(out, p);
}

bool parseDate(const char* text, std::size_t length, std::int32_t& dayNumber) {
  std::size_t end = 0;
  dayNumber = 0;
  return parseDateAt(text, length, dayNumber, end);
}

bool parseTime(const char* text, std::size_t length, std::uint32_t& milliseconds) {
  milliseconds = 0;
  if (length == 11 && writtenTimeOfDay(text, milliseconds)) return true;
  if (!hasNumber(text, length)) return false;
  milliseconds = readTimeFields(text, length);
  return true;
}

bool parseDateTime(const char* text, std::size_t length, double& dateTime) {
  dateTime = 0;
  // The written form YYYYMMDDTHH:MM:sssss: the date's digits checked in one word, the time's
  // by writtenTimeOfDay.
  std::uint32_t ms = 0;
  if (length == 20 && text[8] == 'T') {
    const std::uint64_t date = eightBytes(text);
    if (eightDigits(date) && writtenTimeOfDay(text + 9, ms)) {
      // Read as the general path below reads it, the word's digit pairs at once.
      const std::uint64_t d = digitPairs(date);
      const auto month = static_cast<std::int32_t>((d >> 32) & 0xFF);
      const auto dayOfMonth = static_cast<std::int32_t>((d >> 48) & 0xFF);
      if (month > 12 || dayOfMonth > 31) return false;
      const auto year = static_cast<std::int32_t>((d & 0xFF) * 100 + ((d >> 16) & 0xFF));
      dateTime = static_cast<double>(dayNumberOfFields(year, month, dayOfMonth)) * kMsPerDay + ms;
      return true;
    }
  }
  std::int32_t day = 0;
  std::size_t end = 0;
  if (!parseDateAt(text, length, day, end)) return false;
  if (end < length && text[end] == 'T') ms = readTimeFields(text + end + 1, length - end - 1);
  dateTime = static_cast<double>(day) * kMsPerDay + ms;
  return true;
}

namespace {

// parseSqlTimeStamp after the no-digit rule; true when the time part was read.
bool readSqlTimeStamp(const char* text, std::size_t length, SqlTimeStamp& v) {
  v = SqlTimeStamp{};
  // Each date field is read from just its own characters.
  const auto fixedField = [&](std::size_t offset, std::size_t width) {
    if (offset >= length) return std::int32_t{0};
    std::int32_t n = 0;
    scanInteger32(text + offset, length - offset < width ? length - offset : width, n);
    return n;
  };
  v.year = static_cast<std::uint16_t>(fixedField(0, 4));
  v.month = static_cast<std::uint16_t>(fixedField(4, 2));
  v.day = static_cast<std::uint16_t>(fixedField(6, 2));
  if (length <= 8 || text[8] != 'T') return false;
  v.hour = static_cast<std::uint16_t>(numberAt(text, length, 9));
  v.minute = static_cast<std::uint16_t>(numberAt(text, length, 12));
  const std::uint32_t field = secondsFieldAt(text, length, 15);
  v.second = static_cast<std::uint16_t>(field / 1000);
  v.fraction = field % 1000;
  return true;
}

}  // namespace

bool parseSqlTimeStamp(const char* text, std::size_t length, SqlTimeStamp& v) {
  v = SqlTimeStamp{};
  if (!hasNumber(text, length)) return false;
  readSqlTimeStamp(text, length, v);
  return true;
}

bool parseSqlTimeStampOffset(const char* text, std::size_t length, SqlTimeStampOffset& v) {
  v = SqlTimeStampOffset{};
  if (!hasNumber(text, length)) return false;
  if (!readSqlTimeStamp(text, length, v.ts)) return true;
  if (length <= 20 || (text[20] != '+' && text[20] != '-')) return true;
  // The sign at 20 is not applied: the hour at 21 carries its own ("--5:00" is -5).
  std::size_t hourLength = 0;
  v.offsetHour = static_cast<std::int16_t>(numberAt(text, length, 21, &hourLength));
  // The minute follows the ":" after the hour, so hours of two digits and a sign keep it;
  // without that ":" it is read at its usual place.
  const std::size_t afterHour = 21 + hourLength;
  const std::size_t minuteAt =
      (hourLength > 0 && afterHour < length && text[afterHour] == ':') ? afterHour + 1 : 24;
  v.offsetMinute = static_cast<std::int16_t>(numberAt(text, length, minuteAt));
  return true;
}

}  // namespace ostrel::types
