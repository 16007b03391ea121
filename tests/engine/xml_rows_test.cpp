// Rows of an XML packet whose leading columns are plain ones are read a row at a time, straight
// into the record; a level whose first column is of another kind is read value by value. Both
// must give the same records and the same statuses, whatever the rows hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load_save_fixture.hpp"

namespace ostrel::test {

namespace {

// The plain columns, in packet order.
const char* const kColumns =
    "<FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"Count\" fieldtype=\"i8\"/>"
    "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"6\"/>"
    "<FIELD attrname=\"Amount\" fieldtype=\"fixed\" DECIMALS=\"2\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"Stamp\" fieldtype=\"dateTime\"/>"
    "<FIELD attrname=\"Data\" fieldtype=\"bin.hex\"/>"
    "<FIELD attrname=\"Memo\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
    "<FIELD attrname=\"Flag\" fieldtype=\"boolean\"/>"
    "<FIELD attrname=\"Small\" fieldtype=\"i2\"/>";
constexpr std::uint32_t kPlainColumns = 9;

// A packet of `rows` (each the text between "<ROW" and its end); `blocked` puts a UTF-16 string
// column first, which no row sets and which sends every row down the value-by-value path.
Bytes xmlPacket(const std::vector<std::string>& rows, bool blocked, bool changeSet) {
  std::string doc = "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\">";
  doc += "<METADATA><FIELDS>";
  if (blocked) doc += "<FIELD attrname=\"Wide\" fieldtype=\"string.uni\" WIDTH=\"4\"/>";
  doc += kColumns;
  doc += changeSet ? "</FIELDS><PARAMS DATASET_DELTA=\"1\"/>" : "</FIELDS><PARAMS/>";
  doc += "</METADATA><ROWDATA>";
  for (const std::string& row : rows) doc += "<ROW" + row;
  doc += "</ROWDATA></DATAPACKET>";
  return text(doc.c_str());
}

// Per record its status, and per plain field its null state and value (a blob's by its bytes).
std::string describe(DSBASE& d, std::uint32_t first) {
  std::string out;
  for (std::uint32_t r = 1; r < d.nextRecord(); ++r) {
    out += "record " + std::to_string(r) + " status " + std::to_string(d.recordStatus(r)) + ":";
    for (std::uint32_t f = first; f < first + kPlainColumns; ++f) {
      const std::uint8_t* v = nullptr;
      std::uint8_t state = 9;
      EXPECT_EQ(d.locateValue(r, f, &v, &state), status::kOk);
      out += " " + std::to_string(state);
      if (!v || state != kNullValue) continue;
      out += describeStored(d, f, v);
    }
    out += "\n";
  }
  return out;
}

const std::string kFull =
    " ID=\"1\" Count=\"-9000000000\" Name=\"abc\" Amount=\"12.5\" Stamp=\"20210730T03:20:16254\""
    " Data=\"AAEC\" Memo=\"memo &amp; more\" Flag=\"TRUE\" Small=\"-3\"/>";

// Rows of every kind the row path meets: complete ones, attributes missing or out of order, row
// states, entities, strings longer than their field and values longer than any room set aside
// for them, and rows with children (an end tag to read).
std::vector<std::string> everyKindOfRow() {
  const std::string longText(400, 'x');
  const std::string longBase64(600, 'Q');  // 450 bytes
  return {
      kFull,
      " ID=\"2\"/>",
      " Small=\"7\" Flag=\"FALSE\" Memo=\"eA==\" Data=\"\" Stamp=\"20000101\" Amount=\"-0.01\""
      " Name=\"&lt;&amp;&#233;&gt;\" Count=\"5\" ID=\"3\"/>",
      " RowState=\"4\" ID=\"4\" Name=\"abcdefghij\"/>",
      " RowState=\"8\" Count=\"1\"/>",
      " RowState=\"1\" ID=\"6\" Name=\"" + longText + "\" Data=\"" + longBase64 + "\"/>",
      " ID=\"7\" Amount=\"not a number\" Stamp=\"garbage\" Small=\"99999999\" Name=\"\"/>",
      " ID=\"8\" Name=\"&#x41;&#66;\"></ROW>",
      " ID=\"9\" Name=\"child\"><!-- a comment --></ROW>",
      " Count=\"10\" Unknown=\"u\" ID=\"10\" Data=\"" + longBase64 + "\" Memo=\"" + longBase64 +
          "\"/>",
      " ID=\"11\" Name=\"end\" RowState=\"8\"/>",
  };
}

// A packet of three levels: top-level rows of an ID, the plain columns and a nested table
// LINES whose rows hold the plain columns and a nested table SUB of rows of the plain columns.
// `blocked` puts a UTF-16 string column first in every level, which sends each level's rows
// down the value-by-value path. `rows` are the top-level rows' texts after their name, in
// which "%L" stands for LINES's element and "%S" for SUB's.
Bytes nestedXmlPacket(const std::vector<std::string>& rows, bool blocked, bool changeSet) {
  const std::string wide =
      blocked ? "<FIELD attrname=\"Wide\" fieldtype=\"string.uni\" WIDTH=\"4\"/>" : "";
  std::string doc = "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\">";
  doc += "<METADATA><FIELDS>" + wide + kColumns + "<FIELD attrname=\"LINES\" fieldtype=\"nested\">";
  doc += "<FIELDS>" + wide + kColumns + "<FIELD attrname=\"SUB\" fieldtype=\"nested\"><FIELDS>";
  doc += wide + kColumns + "</FIELDS><PARAMS/></FIELD></FIELDS><PARAMS/></FIELD>";
  doc += changeSet ? "</FIELDS><PARAMS DATASET_DELTA=\"1\"/>" : "</FIELDS><PARAMS/>";
  doc += "</METADATA><ROWDATA>";
  for (std::string row : rows) {
    for (std::size_t at; (at = row.find("%L")) != std::string::npos;) row.replace(at, 2, "LINES");
    for (std::size_t at; (at = row.find("%S")) != std::string::npos;) row.replace(at, 2, "SUB");
    doc += "<ROW" + row;
  }
  doc += "</ROWDATA></DATAPACKET>";
  return text(doc.c_str());
}

// A level's records (their plain fields from `first` on) and, after them, its nested tables'.
std::string describeNested(DSBASE& d, std::uint32_t first) {
  std::string out = describe(d, first);
  for (std::uint32_t f = first; f <= d.fieldCount(); ++f) {
    if (d.field(f).iFldType != types::fld::NestedTable) continue;
    DSBASE* child = d.nestedChild(f);
    EXPECT_NE(child, nullptr);
    if (child) out += "nested [\n" + describeNested(*child, first) + "]\n";
  }
  return out;
}

}  // namespace

TEST(XmlRows, RowsReadWholeGiveTheRecordsOfTheValueByValuePath) {
  for (const bool changeSet : {false, true}) {
    SCOPED_TRACE(changeSet ? "change set" : "dataset");
    const std::vector<std::string> rows = everyKindOfRow();
    RefPtr<TDSBASE> whole = newDataset();
    RefPtr<TDSBASE> byValue = newDataset();
    ASSERT_EQ(loadInto(*whole, xmlPacket(rows, false, changeSet)), status::kOk);
    ASSERT_EQ(loadInto(*byValue, xmlPacket(rows, true, changeSet)), status::kOk);
    const std::string got = describe(internals(whole), 1);
    EXPECT_EQ(got, describe(internals(byValue), 2));
    EXPECT_EQ(internals(whole).nextRecord(), rows.size() + 1);
    // A few values spelled out: the string cut to its width, entities resolved (to the code
    // page of a document that does not declare UTF-8), the memo as its text.
    EXPECT_NE(got.find(hex(cat({text("abcdef"), Bytes{0}}))), std::string::npos);
    EXPECT_NE(got.find(hex(cat({text("<&\xE9>"), Bytes{0}}))), std::string::npos);
    EXPECT_NE(got.find("=blob(0)=" + hex(text("memo & more")) + " "), std::string::npos);
  }
}

// Nested levels' rows are read whole as the top level's are: empty nested elements, rows with
// attributes out of order or missing, row states, three levels, blobs and long values in nested
// rows give the records of the value-by-value path.
TEST(XmlRows, NestedRowsReadWholeGiveTheRecordsOfTheValueByValuePath) {
  const std::vector<std::string> kinds = everyKindOfRow();
  // Row k of the kinds as a row of the level whose rows are named "ROW" + `level`.
  const auto row = [&](const std::string& level, std::size_t k) {
    std::string r = "<ROW" + level + kinds[k % kinds.size()];
    if (r.ends_with("</ROW>")) r.insert(r.size() - 1, level);
    return r;
  };
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // The row's attributes, then the nested rows it holds.
    std::string own = kinds[i].substr(0, kinds[i].find('>'));
    if (own.ends_with("/")) own.pop_back();
    std::string lines;
    switch (i % 4) {
      case 0:  // no rows in the nested element
        lines = "<%L/>";
        break;
      case 1:  // rows, one of them holding rows of the third level
        lines = "<%L>" + row("%L", i + 3) + "<ROW%L ID=\"40\" Memo=\"memo\"><%S>" +
                row("%S", i + 5) + "<ROW%S ID=\"41\" RowState=\"4\"/></%S></ROW%L>" +
                row("%L", i + 7) + "</%L>";
        break;
      case 2:  // no nested element at all
        break;
      default:  // rows out of order, and an empty third level
        lines = "<%L><ROW%L Small=\"1\" ID=\"42\" Name=\"n\"><%S></%S></ROW%L>" + row("%L", i + 1) +
                "</%L>";
        break;
    }
    rows.push_back(own + ">" + lines + "</ROW>");
  }
  for (const bool changeSet : {false, true}) {
    SCOPED_TRACE(changeSet ? "change set" : "dataset");
    RefPtr<TDSBASE> whole = newDataset();
    RefPtr<TDSBASE> byValue = newDataset();
    ASSERT_EQ(loadInto(*whole, nestedXmlPacket(rows, false, changeSet)), status::kOk);
    ASSERT_EQ(loadInto(*byValue, nestedXmlPacket(rows, true, changeSet)), status::kOk);
    const std::string got = describeNested(internals(whole), 1);
    EXPECT_EQ(got, describeNested(internals(byValue), 2));
    EXPECT_EQ(internals(whole).nextRecord(), rows.size() + 1);
    EXPECT_NE(got.find("=blob(0)=" + hex(text("memo")) + " "), std::string::npos) << got;
  }
}

// Many rows: those with every value, in order and with nothing to resolve, are decoded ahead on
// other threads, with the same records.
TEST(XmlRows, ManyRowsGiveTheRecordsOfTheValueByValuePath) {
  std::vector<std::string> kinds = everyKindOfRow();
  for (const char* state : {"", " RowState=\"4\"", " RowState=\"8\""}) {
    kinds.push_back(std::string(state) +
                    " ID=\"12\" Count=\"12\" Name=\"clean\" Amount=\"1.25\" Stamp=\"20210730\""
                    " Data=\"AAEC\" Memo=\"memo\" Flag=\"FALSE\" Small=\"12\"/>");
  }
  std::vector<std::string> rows;
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < 3 * 1024 * 1024; ++i) {
    rows.push_back(kinds[i % kinds.size()]);
    bytes += rows.back().size();
  }
  RefPtr<TDSBASE> whole = newDataset();
  RefPtr<TDSBASE> byValue = newDataset();
  ASSERT_EQ(loadInto(*whole, xmlPacket(rows, false, false)), status::kOk);
  ASSERT_EQ(loadInto(*byValue, xmlPacket(rows, true, false)), status::kOk);
  EXPECT_EQ(internals(whole).nextRecord(), rows.size() + 1);
  EXPECT_TRUE(describe(internals(whole), 1) == describe(internals(byValue), 2));
}

// A row damaged part way through the rows fails the load with the status of the value-by-value
// path; the rows before it change nothing of that.
TEST(XmlRows, DamagedRowsFailAsOnTheValueByValuePath) {
  const std::vector<std::string> damages = {
      " ID=\"3\"><X/></ROW>",           // a child element where none belongs
      " ID=\"3\">",                     // a row never closed
      " ID=\"3\" Name=\"open/>",        // a value without its closing quote
      " ID=\"3\"/><ROW ID=\"4\"></X>",  // the wrong end tag
      " ID=\"3\"/><FOO/><ROW ID=\"4\"/>",
  };
  for (const std::string& damage : damages) {
    SCOPED_TRACE(damage);
    std::vector<std::string> rows = {kFull, kFull, damage, kFull};
    RefPtr<TDSBASE> whole = newDataset();
    RefPtr<TDSBASE> byValue = newDataset();
    const StatusCode expected = loadInto(*byValue, xmlPacket(rows, true, false));
    EXPECT_EQ(loadInto(*whole, xmlPacket(rows, false, false)), expected);
    if (isSuccess(expected)) {
      EXPECT_EQ(describe(internals(whole), 1), describe(internals(byValue), 2));
    }
  }
}

}  // namespace ostrel::test
