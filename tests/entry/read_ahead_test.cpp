// Rows of large flat XML tables are read ahead on a second thread: every conversion must give
// exactly what reading them in turn gives, also when the reading ahead has to stop part-way
// (a value too long for it, a damaged row, a row of another form) and for code-page text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "ostrel2xml/errors.hpp"
#include "ostrel2xml/ostrel2xml.hpp"
#include "packet/xml/xml_read_path.hpp"

namespace ostrel {
namespace {

using ostrel2xml::Format;

// Converts a large generated table twice, once with reading ahead held off and once with it
// forced, and demands identical results. document() joins kHead, the numbered rows and kTail,
// swapping chosen rows for ones with a long value, a stray end tag or an end tag of their own.
// convert() turns an exception into a string, so failures are compared just like output. The
// threshold is shared state, which ReadAhead sets for one conversion and then puts back.
constexpr char kHead[] =
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"Count\" fieldtype=\"i8\"/>"
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "<FIELD attrname=\"Amount\" fieldtype=\"fixed\" DECIMALS=\"4\" WIDTH=\"18\"/>"
    "<FIELD attrname=\"Stamp\" fieldtype=\"dateTime\"/>"
    "<FIELD attrname=\"Data\" fieldtype=\"bin.hex\"/>"
    "</FIELDS><PARAMS/></METADATA><ROWDATA>";
constexpr char kTail[] = "</ROWDATA></DATAPACKET>";
constexpr int kRows = 20000;  // about 2.5 MB of rows

// Row r of the table; `special` rows get something the reading ahead cannot take.
std::string row(int r) {
  std::string s = "<ROW";
  if (r % 13 == 0) s += " RowState=\"4\"";
  s += " ID=\"" + std::to_string(r) + "\"";
  // Every seventh row leaves Count out altogether. The multiplication is done in 64 bits because
  // row 20000 gives -20000060000, which does not fit an int.
  if (r % 7 != 0) s += " Count=\"" + std::to_string(std::int64_t{r} * -1000003) + "\"";
  // The raw E9 byte is the code-page form of the letter; document() rewrites it when the text is
  // to be UTF-8.
  s += " Name=\"n&amp;&#233;&lt;" + std::to_string(r % 101) + "\xE9\"";
  s += " Amount=\"" + std::to_string(r % 9973) + ".0" + std::to_string(r % 10) + "\"";
  // The month needs two digits: a remainder of 8 gives 09, and a remainder of 9 gives 10 without
  // the added zero.
  s += " Stamp=\"2021" + std::string(r % 12 < 9 ? "0" : "") + std::to_string(r % 12 + 1) +
       "15T10:20:30000\"";
  // Every fifth row has an empty Data attribute, unlike Count, which is missing when it has no
  // value.
  s += " Data=\"" + std::string(r % 5 == 0 ? "" : "AAECAwQFBgc=") + "\"/>";
  return s;
}

std::string document(bool utf8, int longValueAt, std::size_t longLength, int damagedAt,
                     int otherFormAt) {
  std::string doc = utf8 ? "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  "
                         : "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
  doc += kHead;
  for (int r = 1; r <= kRows; ++r) {
    // Rows are numbered from 1, so a position of 0 switches its special row off.
    if (r == longValueAt) {
      doc +=
          "<ROW ID=\"" + std::to_string(r) + "\" Data=\"" + std::string(longLength, 'Q') + "\"/>";
    } else if (r == damagedAt) {
      doc += "<ROW ID=\"" + std::to_string(r) + "\"/></NOT_OPEN>";
    } else if (r == otherFormAt) {
      doc += "<ROW ID=\"" + std::to_string(r) + "\"></ROW>";
    } else {
      std::string one = row(r);
      // The loop ends because neither replacement byte is E9, so each pass leaves one fewer to
      // find.
      if (utf8) {
        // The code page's e acute as UTF-8.
        for (std::size_t at; (at = one.find('\xE9')) != std::string::npos;)
          one.replace(at, 1, "\xC3\xA9");
      }
      doc += one;
    }
  }
  return doc + kTail;
}

// The conversion's bytes, or the message of its error.
std::string convert(const std::string& doc, Format format) {
  try {
    const auto out = ostrel2xml::convertBuffer(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(doc.data()),
                                      doc.size()),
        format);
    return std::string(out.begin(), out.end());
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// Holds a read-ahead minimum for one scope. The setter returns the previous value, which the
// destructor restores however the scope is left.
struct ReadAhead {
  explicit ReadAhead(std::size_t minimum) : old(xml::setReadAheadMinimum(minimum)) {}
  ~ReadAhead() { xml::setReadAheadMinimum(old); }
  std::size_t old;
};

TEST(ReadAhead, GivesWhatReadingInTurnGives) {
  struct Case {
    const char* what;
    bool utf8;
    int longValueAt;
    std::size_t longLength;
    int damagedAt, otherFormAt;
  };
  const Case cases[] = {
      {"clean, UTF-8", true, 0, 0, 0, 0},
      {"clean, code page", false, 0, 0, 0, 0},
      {"a value too long for the room ahead", true, 15000, 120000, 0, 0},
      {"a value longer than the engine's buffer", true, 11000, 40000, 0, 0},
      {"a damaged row", true, 0, 0, 12000, 0},
      {"a row with an end tag", false, 0, 0, 0, 9000},
      {"a damaged row after a long value", false, 3000, 120000, 17000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string doc =
        document(c.utf8, c.longValueAt, c.longLength, c.damagedAt, c.otherFormAt);
    ASSERT_GT(doc.size(), 2000000u);
    for (const Format f : {Format::Binary, Format::XmlUtf8}) {
      std::string inTurn, ahead;
      {
        // No document reaches the largest size_t, so the counter of started read-aheads must stand
        // still here.
        ReadAhead never(std::numeric_limits<std::size_t>::max());
        const std::size_t before = xml::readAheadsStarted();
        inTurn = convert(doc, f);
        EXPECT_EQ(xml::readAheadsStarted(), before);
      }
      {
        // With a minimum of 0 reading ahead must start exactly once, which proves that the
        // comparison below covers two different paths.
        ReadAhead always(0);
        const std::size_t before = xml::readAheadsStarted();
        ahead = convert(doc, f);
        EXPECT_EQ(xml::readAheadsStarted(), before + 1);
      }
      EXPECT_EQ(ahead.size(), inTurn.size());
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text; only the
      // first 200 characters are shown.
      EXPECT_TRUE(ahead == inTurn) << ahead.substr(0, 200);
      if (c.damagedAt != 0) {
        // Searching backwards from position 0 can match only at the start, so 0 means that the
        // result is an error message.
        EXPECT_EQ(inTurn.rfind("error: ", 0), 0u);
      } else {
        EXPECT_NE(inTurn.rfind("error: ", 0), 0u) << inTurn.substr(0, 300);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
