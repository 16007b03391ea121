// Date, time and timestamp texts: formatting, reading, and reading only the given span.
#include "types/date_time_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "exact_text.hpp"

namespace ostrel::types {
namespace {

using testing::ExactText;

// Checks the text forms of dates, times, timestamps and SQL timestamps in both directions. The
// helpers below format into a buffer of kTemporalTextCapacity bytes, or parse from an ExactText
// copy, and the tests compare the results with tables, with round trips and with a second spelling
// of the same value that takes another parsing path. Day 1 is 1 January of year 1, times are
// milliseconds since midnight, and a timestamp is a double holding day * 86400000 plus the time.
// SQL timestamps keep separate fields instead and are not range checked when read.
std::string dateText(std::int32_t day) {
  char buf[kTemporalTextCapacity];
  const std::size_t n = formatDate(day, buf);
  EXPECT_EQ(buf[n], '\0');
  return std::string(buf, n);
}
std::string timeText(std::uint32_t ms) {
  char buf[kTemporalTextCapacity];
  return std::string(buf, formatTime(ms, buf));
}
std::string dateTimeText(double v) {
  char buf[kTemporalTextCapacity];
  return std::string(buf, formatDateTime(v, buf));
}
// Without the offset only the inner ts is formatted, so one value can be checked in both forms.
std::string sqlText(const SqlTimeStampOffset& v, bool withOffset) {
  char buf[kTemporalTextCapacity];
  return std::string(buf,
                     withOffset ? formatSqlTimeStampOffset(v, buf) : formatSqlTimeStamp(v.ts, buf));
}

// The parser gets a pointer and a length on an exactly sized copy, so it cannot count on a
// terminator or on further bytes after the text.
bool readDate(std::string_view s, std::int32_t& day) {
  const ExactText t(s);
  return parseDate(t.data(), t.size(), day);
}
bool readTime(std::string_view s, std::uint32_t& ms) {
  const ExactText t(s);
  return parseTime(t.data(), t.size(), ms);
}
bool readDateTime(std::string_view s, double& v) {
  const ExactText t(s);
  return parseDateTime(t.data(), t.size(), v);
}
bool readSql(std::string_view s, SqlTimeStampOffset& v) {
  const ExactText t(s);
  return parseSqlTimeStampOffset(t.data(), t.size(), v);
}

TEST(DateText, DayNumbersFormat) {
  struct Case {
    std::int32_t day;
    const char* text;
  };
  // The cases sit on leap year edges. Year 4 has 366 days, so day 1460 is its 30 December and 1461
  // its 31 December; year 100 is not leap, so 36524 days end it; 400 years take 146097 days. Zero
  // and negative days give the zero date, and day 3652060 needs a five-digit year.
  const Case cases[] = {{1, "00010101"},      {0, "00000000"},       {-5, "00000000"},
                        {31, "00010131"},     {59, "00010228"},      {365, "00011231"},
                        {366, "00020101"},    {1461, "00041231"},    {1460, "00041230"},
                        {36524, "01001231"},  {36525, "01010101"},   {146096, "04001230"},
                        {146097, "04001231"}, {146098, "04010101"},  {730179, "20000229"},
                        {738521, "20230101"}, {3652059, "99991231"}, {3652060, "100000101"}};
  for (const auto& c : cases) EXPECT_EQ(dateText(c.day), c.text) << c.day;
  // The largest day number is written without overflow.
  EXPECT_FALSE(dateText(2147483647).empty());
}

TEST(DateText, EveryDayRoundTripsThroughItsText) {
  // Steps by single days up to day 800000, in the year 2191, then by 997 to keep the run short;
  // 3652059 is 31 December 9999.
  for (std::int32_t day = 1; day <= 3652059; day += (day < 800000 ? 1 : 997)) {
    const std::string text = dateText(day);
    std::int32_t back = 0;
    ASSERT_TRUE(readDate(text, back)) << text;
    ASSERT_EQ(back, day) << text;
  }
  std::int32_t back = -1;
  ASSERT_TRUE(readDate("00000000", back));
  EXPECT_EQ(back, 0);  // the zero date reads back as itself
}

TEST(DateText, Reading) {
  std::int32_t may6 = 0;
  ASSERT_TRUE(readDate("20210506", may6));
  EXPECT_EQ(dateText(may6), "20210506");
  // Out-of-range days that are still accepted roll over: day 0 of January 2021 is 31 December
  // 2020, and 30 February 2023 lies two days past the 28th, so it is 2 March. Month 0 reads as
  // January.
  std::int32_t dec31 = dayNumberFromCivil(2020, 12, 31);
  std::int32_t mar2 = dayNumberFromCivil(2023, 3, 2);
  struct Case {
    const char* text;
    bool valid;
    std::int32_t day;
  };
  // Separators may stand between the fields, but the month still needs two digits, so "2021-5-6"
  // fails. The day may have one digit: "2023010" is day 0 of January. Month 13 and day 32 are
  // refused, unlike 30 February.
  const Case cases[] = {
      {"2021-05-06", true, may6},
      {"2021/05/06", true, may6},
      {" 2021 05 06x", true, may6},
      {"20210100", true, dec31},
      {"20210000", true, dec31},
      {"20230230", true, mar2},
      {"2021-5-6", false, 0},
      {"20231301", false, 0},
      {"20230132", false, 0},
      {"2023010", true, dayNumberFromCivil(2023, 1, 0)},
      {"202301", false, 0},
      {"20", false, 0},
      {"", false, 0},
      {"abcdefgh", false, 0},
  };
  for (const auto& c : cases) {
    std::int32_t day = 0;
    EXPECT_EQ(readDate(c.text, day), c.valid) << c.text;
    // The day is compared only for valid texts; what a failed read leaves in it is not part of
    // this check.
    if (c.valid) {
      EXPECT_EQ(day, c.day) << c.text;
    }
  }
}

TEST(TimeText, FormatAndRead) {
  EXPECT_EQ(timeText(0), "00:00:00000");
  // The last field holds seconds and milliseconds together: 45296789 is 12 * 3600000 + 34 * 60000
  // + 56789.
  EXPECT_EQ(timeText(45296789), "12:34:56789");
  EXPECT_EQ(timeText(86399999), "23:59:59999");
  EXPECT_EQ(timeText(86400000), "00:00:00000");
  // A time of a day or more becomes midnight and is not reduced modulo a day; 0xFFFFFFFF modulo
  // 86400000 would be 61367295, or 17:02:47295.
  EXPECT_EQ(timeText(0xFFFFFFFFu), "00:00:00000");

  struct Case {
    const char* text;
    bool valid;
    std::uint32_t ms;
  };
  // A short last field is padded with zeros on the right, so "5" means 50000 and "5678" means
  // 56780. Numbers out of range still succeed but give midnight; only a text that does not start
  // with a number fails.
  const Case cases[] = {
      {"12:34:56789", true, 45296789},
      {"12:34:56", true, 45296000},
      {"12:34:5", true, 45290000},
      {"12:34", true, 45240000},
      {"23:59:59999", true, 86399999},
      {"24:00:00000", true, 0},
      {"12:60:00000", true, 0},
      {"12:34:60000", true, 0},
      {"00:00:000001", true, 1},
      {"12:34:56789+05:30", true, 45296789},  // the field ends at the first non-digit
      {"12:34:5678", true, 45296780},         // four digits: padded to 56780
      {"12:34:5a789", true, 45290000},
      {"00:00:99999999999999999999", true, 0},
      {"-1:00:00000", true, 0},
      {"00:-1:00000", true, 0},
      {"ab", false, 0},
      {"", false, 0},
      {"x1", false, 0},
      {"7", true, 7 * 3600000},
  };
  for (const auto& c : cases) {
    // The start value 123 shows that a failed read also writes its result: the table expects 0
    // there.
    std::uint32_t ms = 123;
    EXPECT_EQ(readTime(c.text, ms), c.valid) << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;
  }
}

TEST(DateTimeText, FormatAndRead) {
  constexpr double kDay = 86400000.0;
  // A time of exactly midnight is left out, so the text is the date alone.
  EXPECT_EQ(dateTimeText(738521 * kDay), "20230101");
  EXPECT_EQ(dateTimeText(738521 * kDay + 1), "20230101T00:00:00001");
  EXPECT_EQ(dateTimeText(738521 * kDay + 45296789), "20230101T12:34:56789");
  EXPECT_EQ(dateTimeText(738521 * kDay + 1.75), "20230101T00:00:00001");  // fraction dropped
  // One millisecond before day 738522 must stay on day 738521, with the largest time of day.
  EXPECT_EQ(dateTimeText(738522 * kDay - 1), "20230101T23:59:59999");
  EXPECT_EQ(dateTimeText(0), "00000000");
  EXPECT_EQ(dateTimeText(kDay), "00010101");
  // Values outside the day range are written without undefined conversions.
  EXPECT_EQ(dateTimeText(1e300), "00000000");
  EXPECT_EQ(dateTimeText(std::numeric_limits<double>::quiet_NaN()), "00000000");
  EXPECT_EQ(dateTimeText(-std::numeric_limits<double>::infinity()), "00000000");

  struct Case {
    const char* text;
    bool valid;
    double value;
  };
  // The date decides whether the text is valid. A bad time, or a separator other than a capital T,
  // still succeeds and leaves midnight of that date.
  const Case cases[] = {
      {"20230101", true, 738521 * kDay},
      {"20230101T12:34:56789", true, 738521 * kDay + 45296789},
      {"20230101T12:34", true, 738521 * kDay + 45240000},
      {"20230101T99:00:00000", true, 738521 * kDay},  // invalid time: midnight
      {"20230101T", true, 738521 * kDay},
      {"20230101 12:00:00000", true, 738521 * kDay},
      {"20230101t12:00:00000", true, 738521 * kDay},  // only a capital T
      {"20231301T12:00:00000", false, 0},
      {"20230132T12:00:00000", false, 0},
      {"20230101T23:60:00000", true, 738521 * kDay},
      {"20230101T23:59:60000", true, 738521 * kDay},
      {"20230101T23:59:59999", true, 738522 * kDay - 1},
      {"20230101T12:34:5678x", true, 738521 * kDay + 45296780},
      {"2023-01-01T12:34:56", true, 738521 * kDay + 45296000},
      {"2023", false, 0},
  };
  for (const auto& c : cases) {
    // Neither a valid nor an invalid text yields -1, so a parser that leaves the value unwritten
    // is caught.
    double v = -1;
    EXPECT_EQ(readDateTime(c.text, v), c.valid) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // These are whole milliseconds below 2^53, which a double holds exactly, so the round trip can
  // be compared for equality.
  for (double v : {738521 * kDay, 738521 * kDay + 1, 3652059 * kDay + 86399999, kDay}) {
    double back = 0;
    ASSERT_TRUE(readDateTime(dateTimeText(v), back));
    EXPECT_EQ(back, v);
  }
}

// The written forms YYYYMMDDTHH:MM:sssss, YYYYMMDD and HH:MM:sssss have fast paths of their own:
// with any digit replaced by a byte just outside "0"-"9" (or any other non-digit) each must read
// exactly as the general path reads the same text followed by a space.
TEST(DateTimeText, WrittenFormReadsAsTheGeneralPath) {
  // '/' and ':' are the neighbours of '0' and '9' in ASCII, and 0xB9 is '9' with the high bit set,
  // which a digit test that drops that bit would let through.
  const char bad[] = {'/', ':', 'x', ' ', '\x80', '\xB9', '\0'};
  const auto check = [&](const std::string& base, auto read) {
    // The position one past the end stands for the unchanged text, which is compared once before
    // the inner loop breaks.
    for (std::size_t pos = 0; pos <= base.size(); ++pos) {
      for (const char b : bad) {
        std::string t = base;
        if (pos < base.size()) {
          // Separators are kept, as replacing one would change the form and not just a digit.
          if (t[pos] == 'T' || t[pos] == ':') continue;
          t[pos] = b;
        }
        decltype(read(t)) fast = read(t);
        // The added space changes the length and so keeps the text off the fast path. The pairs
        // hold the success flag and the value, so the two paths must also agree on what they store
        // after a failure.
        EXPECT_EQ(fast, read(t + " ")) << base << " " << pos << " " << int(b);
        if (pos == base.size()) break;
      }
    }
  };
  const auto dateTime = [](const std::string& t) {
    double v = -1;
    const bool ok = readDateTime(t, v);
    return std::make_pair(ok, v);
  };
  const auto time = [](const std::string& t) {
    std::uint32_t v = 7;
    const bool ok = readTime(t, v);
    return std::make_pair(ok, v);
  };
  const auto date = [](const std::string& t) {
    std::int32_t v = 7;
    const bool ok = readDate(t, v);
    return std::make_pair(ok, v);
  };
  check("20230101T12:34:56789", dateTime);
  check("20230101", date);
  // The last four are well formed but out of range, so the fast path must turn them into midnight
  // just as the general path does.
  for (const char* t : {"12:34:56789", "00:00:00000", "23:59:59999", "24:00:00000", "12:60:00000",
                        "12:34:60000", "99:99:99999"})
    check(t, time);
}

// The written forms YYYYMMDD and YYYYMMDDTHH:MM:sssss read their fields at once; a "-" after
// the year sends the same fields through the digit walk. Both must agree for every year and for
// month and day numbers in and out of range, and times in and out of range.
TEST(DateTimeText, WrittenFieldsReadAsTheDigitWalk) {
  const char* days[] = {"00", "01", "02", "27", "28", "29", "30", "31", "32", "99"};
  const char* times[] = {"00:00:00000", "09:05:00001", "23:59:59999", "24:00:00000",
                         "12:60:00000", "12:34:60000", "99:99:99999", "12:34:56789"};
  // Counts the timestamp comparisons, so that a change to the loops which skips nearly all of them
  // fails the test at the end.
  int checked = 0;
  for (int year = 0; year <= 9999; year += (year < 2100 ? 1 : 7)) {
    char y[16];
    std::snprintf(y, sizeof y, "%04d", year);
    for (int month = 0; month <= 13; ++month) {
      char m[16];
      std::snprintf(m, sizeof m, "%02d", month);
      for (const char* d : days) {
        const std::string written = std::string(y) + m + d;
        // The same digits with one "-" after the year, which is enough to leave the fast path.
        const std::string walked = std::string(y) + "-" + m + d;
        std::int32_t a = -1;
        std::int32_t b = -1;
        ASSERT_EQ(readDate(written, a), readDate(walked, b)) << written;
        ASSERT_EQ(a, b) << written;
        // Compares pointers, which works because d was copied from days. Only "01", "31" and "32"
        // go on to the times: a plain day, one that some months lack and one that is refused. This
        // keeps the number of combinations down.
        if (d != days[1] && d != days[7] && d != days[8]) continue;
        for (const char* time : times) {
          double x = -1;
          double z = -1;
          ASSERT_EQ(readDateTime(written + "T" + time, x), readDateTime(walked + "T" + time, z))
              << written << time;
          ASSERT_EQ(x, z) << written << time;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 100000);
}

// Takes plain ints and narrows them to the field types, so the tables can hold odd values such as
// month 13; f is in milliseconds, and the offset is zero unless given.
SqlTimeStampOffset sql(int y, int mo, int d, int h, int mi, int s, int f, int oh = 0, int om = 0) {
  return SqlTimeStampOffset{
      SqlTimeStamp{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(mo),
                   static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(h),
                   static_cast<std::uint16_t>(mi), static_cast<std::uint16_t>(s),
                   static_cast<std::uint32_t>(f)},
      static_cast<std::int16_t>(oh), static_cast<std::int16_t>(om)};
}

void expectSame(const SqlTimeStampOffset& a, const SqlTimeStampOffset& b, const std::string& t) {
  EXPECT_EQ(a.ts.year, b.ts.year) << t;
  EXPECT_EQ(a.ts.month, b.ts.month) << t;
  EXPECT_EQ(a.ts.day, b.ts.day) << t;
  EXPECT_EQ(a.ts.hour, b.ts.hour) << t;
  EXPECT_EQ(a.ts.minute, b.ts.minute) << t;
  EXPECT_EQ(a.ts.second, b.ts.second) << t;
  EXPECT_EQ(a.ts.fraction, b.ts.fraction) << t;
  EXPECT_EQ(a.offsetHour, b.offsetHour) << t;
  EXPECT_EQ(a.offsetMinute, b.offsetMinute) << t;
}

TEST(SqlTimeStampText, FormatsAndRoundTrips) {
  struct Case {
    SqlTimeStampOffset value;
    const char* plain;       // formatSqlTimeStamp
    const char* withOffset;  // formatSqlTimeStampOffset
  };
  // The offset text is a sign character followed by the hour with its own sign, so -5 gives
  // "--5:00" while 5 gives "+05:00". The minutes carry their own sign too, as in "--5:-30". This
  // is what lets a negative offset survive the round trip.
  const Case cases[] = {
      {sql(2023, 1, 1, 0, 0, 0, 0), "20230101", "20230101"},
      {sql(2023, 1, 1, 0, 0, 0, 1), "20230101T00:00:00001", "20230101T00:00:00001+00:00"},
      {sql(2023, 1, 1, 10, 0, 0, 0, 1, 0), "20230101T10:00:00000", "20230101T10:00:00000+01:00"},
      {sql(2023, 1, 1, 10, 0, 0, 0, -5, 0), "20230101T10:00:00000", "20230101T10:00:00000--5:00"},
      {sql(2023, 1, 1, 10, 0, 0, 0, 5, 30), "20230101T10:00:00000", "20230101T10:00:00000+05:30"},
      {sql(2023, 1, 1, 23, 59, 59, 999, 14, 0), "20230101T23:59:59999",
       "20230101T23:59:59999+14:00"},
      // A non-zero offset keeps the time part at midnight.
      {sql(2023, 1, 1, 0, 0, 0, 0, 1, 0), "20230101", "20230101T00:00:00000+01:00"},
      {sql(2023, 1, 1, 0, 0, 0, 0, 0, 30), "20230101", "20230101T00:00:00000+00:30"},
      // Offsets of ten hours and more keep their minutes.
      {sql(2023, 6, 30, 8, 5, 1, 2, -10, 30), "20230630T08:05:01002",
       "20230630T08:05:01002--10:30"},
      {sql(2023, 6, 30, 8, 5, 1, 2, -5, -30), "20230630T08:05:01002",
       "20230630T08:05:01002--5:-30"},
      {sql(1, 1, 1, 1, 0, 0, 0, 12, 45), "00010101T01:00:00000", "00010101T01:00:00000+12:45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlText(c.value, false), c.plain);
    const std::string text = sqlText(c.value, true);
    EXPECT_EQ(text, c.withOffset);
    // Filled with nines so that a field the parser does not set shows up as a difference.
    SqlTimeStampOffset back = sql(9, 9, 9, 9, 9, 9, 9, 9, 9);
    ASSERT_TRUE(readSql(text, back)) << text;
    expectSame(back, c.value, text);
  }
}

TEST(SqlTimeStampText, ReadingFixedOffsets) {
  struct Case {
    const char* text;
    bool valid;
    SqlTimeStampOffset value;
  };
  // The offset is expected at a fixed place, index 20. With a four-digit seconds field the "+"
  // stands at index 19, so no offset is read. The sign character itself has no effect: "-05:00"
  // gives 5, and "+0530" is one number, 530.
  const Case cases[] = {
      {"20230101T10:00:00000-05:00", true, sql(2023, 1, 1, 10, 0, 0, 0, 5, 0)},  // sign not applied
      {"20230101T10:00:00000+0530", true, sql(2023, 1, 1, 10, 0, 0, 0, 530, 0)},
      {"20230101T10:00:0000+01:00", true, sql(2023, 1, 1, 10, 0, 0, 0)},   // 4-digit field
      {"20231345T25:61:99999", true, sql(2023, 13, 45, 25, 61, 99, 999)},  // not validated
      {"20230101T10:00:5", true, sql(2023, 1, 1, 10, 0, 50, 0)},
      {"20230101 10:00:00000", true, sql(2023, 1, 1, 0, 0, 0, 0)},
      {"2023", true, sql(2023, 0, 0, 0, 0, 0, 0)},  // short texts read no further
      {"202301011", true, sql(2023, 1, 1, 0, 0, 0, 0)},
      {"20230101T1", true, sql(2023, 1, 1, 1, 0, 0, 0)},
      {"20230101T10:00:00000+", true, sql(2023, 1, 1, 10, 0, 0, 0)},
      {"20230101T10:00:00000--", true, sql(2023, 1, 1, 10, 0, 0, 0)},
      {"abc", false, sql(0, 0, 0, 0, 0, 0, 0)},
      {"", false, sql(0, 0, 0, 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SqlTimeStampOffset v = sql(9, 9, 9, 9, 9, 9, 9, 9, 9);
    EXPECT_EQ(readSql(c.text, v), c.valid) << c.text;
    expectSame(v, c.value, c.text);
    const ExactText t(c.text);
    SqlTimeStamp plain{};
    // The reader without an offset must accept and refuse the same texts; the hour stands in for
    // the fields the two share.
    EXPECT_EQ(parseSqlTimeStamp(t.data(), t.size(), plain), c.valid) << c.text;
    EXPECT_EQ(plain.hour, c.value.ts.hour) << c.text;
  }
}

TEST(SqlTimeStampText, RecordBytes) {
  const SqlTimeStampOffset v = sql(2023, 12, 31, 23, 59, 58, 999, -5, -30);
  std::uint8_t bytes[kSqlTimeStampOffsetSize];
  // Six 16-bit fields fill bytes 0 to 11, the 32-bit fraction starts at 12 and the offset hour at
  // 16. The bytes are checked one by one because a store and load that shared a wrong order would
  // still round trip.
  storeSqlTimeStampOffset(bytes, v);
  EXPECT_EQ(bytes[0], 0xE7);  // 2023 little-endian
  EXPECT_EQ(bytes[1], 0x07);
  EXPECT_EQ(bytes[12], 0xE7);  // 999
  EXPECT_EQ(bytes[13], 0x03);
  EXPECT_EQ(bytes[16], 0xFB);  // -5
  EXPECT_EQ(bytes[17], 0xFF);
  expectSame(loadSqlTimeStampOffset(bytes), v, "bytes");
  // The seconds field wraps at 16 bits as the text form computes it.
  EXPECT_EQ(sqlText(sql(2023, 1, 1, 0, 0, 65, 536), false), "20230101");
}

TEST(TemporalText, ParsersStayInsideTheirSpan) {
  const std::string texts[] = {"20230101T12:34:56789", "20230101T10:00:00000--10:30",
                               "2023-01-01T1", "12:34:56789", "20230101T10:00:00000+05:30"};
  for (const std::string& full : texts) {
    // Cuts each text at every length, the empty one included, so that the end falls inside each
    // field and separator in turn.
    for (std::size_t n = 0; n <= full.size(); ++n) {
      const ExactText t(std::string_view(full).substr(0, n));
      std::int32_t day = 0;
      std::uint32_t ms = 0;
      double dt = 0;
      SqlTimeStamp s{};
      SqlTimeStampOffset so{};
      (void)parseDate(t.data(), t.size(), day);
      (void)parseTime(t.data(), t.size(), ms);
      (void)parseDateTime(t.data(), t.size(), dt);
      (void)parseSqlTimeStamp(t.data(), t.size(), s);
      (void)parseSqlTimeStampOffset(t.data(), t.size(), so);
      // Whatever the text, a time read from it stays within one day, whose last millisecond is
      // 86399999.
      EXPECT_LE(ms, 86399999u);
    }
  }
}

}  // namespace
}  // namespace ostrel::types
