// Text forms of dates, times and timestamps as the XML form carries them: a date is YYYYMMDD,
// a time HH:MM:sssss (sssss = seconds * 1000 + milliseconds), "T" between the two.
//
// Formatters write into a caller-supplied area of at least kTemporalTextCapacity bytes, add a
// terminating zero byte and return the length without it. Parsers read exactly the span
// (text, length) and never past it; they never fail: text that does not read as a value gives
// false (null). Nothing here allocates or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::types {

// Enough for every text below, terminating zero included (the longest regular text is 26).
inline constexpr std::size_t kTemporalTextCapacity = 64;

inline constexpr std::int32_t kMsPerDay = 86400000;

// The SQL timestamp record (16 bytes little-endian: six 16-bit fields, a 32-bit fraction of
// milliseconds) and its offset variant (20 bytes: then signed offset hour and minute).
struct SqlTimeStamp {
  std::uint16_t year;
  std::uint16_t month;
  std::uint16_t day;
  std::uint16_t hour;
  std::uint16_t minute;
  std::uint16_t second;
  std::uint32_t fraction;  // milliseconds, 0 to 999
};
struct SqlTimeStampOffset {
  SqlTimeStamp ts;
  std::int16_t offsetHour;
  std::int16_t offsetMinute;
};
inline constexpr std::size_t kSqlTimeStampSize = 16;
inline constexpr std::size_t kSqlTimeStampOffsetSize = 20;

SqlTimeStamp loadSqlTimeStamp(const std::uint8_t* p);  // reads 16 bytes
void storeSqlTimeStamp(std::uint8_t* p, const SqlTimeStamp& v);
SqlTimeStampOffset loadSqlTimeStampOffset(const std::uint8_t* p);  // reads 20 bytes
void storeSqlTimeStampOffset(std::uint8_t* p, const SqlTimeStampOffset& v);

// Calendar helpers (proleptic Gregorian, day 1 = 1 January of year 1, 0 = the zero date).
struct CivilDate {
  std::int32_t year;
  std::int32_t month;
  std::int32_t day;
};
bool isLeapYear(std::int32_t year);
// Day 0 and negative days give 0/0/0.
CivilDate civilFromDayNumber(std::int32_t dayNumber);
// Month 0 counts as January; day 0 is the day before the first of the month; 0/0/0 is day 0.
std::int32_t dayNumberFromCivil(std::int32_t year, std::int32_t month, std::int32_t day);

// YYYYMMDD; day 0 (and any day before day 1) gives "00000000".
std::size_t formatDate(std::int32_t dayNumber, char* out);
// HH:MM:sssss; 86400000 and more give "00:00:00000".
std::size_t formatTime(std::uint32_t milliseconds, char* out);
// YYYYMMDD when the milliseconds of the day are 0, else YYYYMMDDTHH:MM:sssss.
std::size_t formatDateTime(double dateTime, char* out);
// YYYYMMDD when hour, minute and seconds field are 0, else YYYYMMDDTHH:MM:sssss.
std::size_t formatSqlTimeStamp(const SqlTimeStamp& v, char* out);
// As formatSqlTimeStamp followed by the offset (+HH:MM, or "-" and the signed hour); the time
// part and the offset are also written at midnight when the offset is not zero.
std::size_t formatSqlTimeStampOffset(const SqlTimeStampOffset& v, char* out);

// Four year digits, two month digits, up to two day digits, each run skipping non-digits;
// false (null) when digits are missing, the month is above 12 or the day above 31.
bool parseDate(const char* text, std::size_t length, std::int32_t& dayNumber);
// HH at offset 0, MM at offset 3, the seconds field at offset 6 (right-padded with zeros to
// five digits). False (null) by the no-digit rule; an out-of-range time reads as 0.
bool parseTime(const char* text, std::size_t length, std::uint32_t& milliseconds);
// parseDate, then a time part after a capital "T" right after the day digits (else midnight).
// False (null) when the date part is null.
bool parseDateTime(const char* text, std::size_t length, double& dateTime);
// Fixed offsets: YYYYMMDD, then "T", HH, MM and the seconds field at 9, 12 and 15. Fields are
// not validated. False (null) by the no-digit rule; the record is cleared first.
bool parseSqlTimeStamp(const char* text, std::size_t length, SqlTimeStamp& v);
// parseSqlTimeStamp, then an offset at 20 ("+" or "-", then the signed hour, ":" and minute).
bool parseSqlTimeStampOffset(const char* text, std::size_t length, SqlTimeStampOffset& v);

}  // namespace ostrel::types
