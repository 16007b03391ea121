// The document the XML writing path produces: the example table, metadata shapes (PARAMS at
// every level, known attributes at the insertion point), rows with nested tables.
#include <gtest/gtest.h>

#include "xml_write_test_util.hpp"

namespace ostrel::xml::test {
namespace {

constexpr std::uint32_t kI4 = 0x00010004u;
constexpr std::uint32_t kI2 = 0x00010002u;
constexpr std::uint32_t kString1 = 0x00490001u;
constexpr std::uint32_t kBlob = 0x004B0004u;
std::uint32_t nestedWord(std::uint16_t columns) { return 0x050E0000u | columns; }

// The example table: ID, NAME (string of width 20 with the column attribute ORIGIN), NOTE (a
// "Text" memo), LINES (nested table of QTY); LCID 1033; two rows.
std::string writeExample(std::uint32_t mode) {
  Writer w(mode);
  EXPECT_EQ(w.begin(5), 0u);
  EXPECT_EQ(w.col("ID", kI4), 0u);
  EXPECT_EQ(w.col("NAME", kString1), 0u);
  EXPECT_EQ(w.attrU16(0, "WIDTH", 20), 0u);
  const auto origin = varying("Shop", 1);
  EXPECT_EQ(w.attr(0, "ORIGIN", kString1, origin.data(), static_cast<std::uint32_t>(origin.size())),
            0u);
  EXPECT_EQ(w.col("NOTE", kBlob), 0u);
  EXPECT_EQ(w.attrText(0, "SUBTYPE", "Text"), 0u);
  EXPECT_EQ(w.col("LINES", nestedWord(1)), 0u);
  EXPECT_EQ(w.col("QTY", kI2), 0u);
  EXPECT_EQ(w.endAttrs(), 0u);
  EXPECT_EQ(w.attrI32(1, "LCID", 1033), 0u);
  // Row 1: two nested rows.
  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.i32(1), 0u);
  EXPECT_EQ(w.str("Ann & Bob"), 0u);
  EXPECT_EQ(w.str("first\nsecond"), 0u);
  EXPECT_EQ(w.nested(2), 0u);
  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.i16(5), 0u);
  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.i16(7), 0u);
  // Row 2: inserted, NOTE null, no nested rows.
  EXPECT_EQ(w.row(4), 0u);
  EXPECT_EQ(w.i32(2), 0u);
  EXPECT_EQ(w.str("Cy"), 0u);
  EXPECT_EQ(w.null(), 0u);
  EXPECT_EQ(w.nested(0), 0u);
  return w.take();
}

constexpr std::string_view kExampleBody =
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\">"
    "<PARAM Name=\"ORIGIN\" Value=\"Shop\"/></FIELD>"
    "<FIELD attrname=\"NOTE\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
    "<FIELD attrname=\"LINES\" fieldtype=\"nested\"><FIELDS>"
    "<FIELD attrname=\"QTY\" fieldtype=\"i2\"/></FIELDS><PARAMS/></FIELD>"
    "</FIELDS><PARAMS LCID=\"1033\"/></METADATA><ROWDATA>"
    "<ROW ID=\"1\" NAME=\"Ann &amp; Bob\" NOTE=\"first&#010;second\">"
    "<LINES><ROWLINES QTY=\"5\"/><ROWLINES QTY=\"7\"/></LINES></ROW>"
    "<ROW RowState=\"4\" ID=\"2\" NAME=\"Cy\"><LINES></LINES></ROW>"
    "</ROWDATA></DATAPACKET>";

TEST(XmlWriteDocument, ExampleTableInBothEncodings) {
  EXPECT_EQ(writeExample(kModeCodePage), std::string(kDeclCodePage) + std::string(kExampleBody));
  EXPECT_EQ(writeExample(kModeUtf8), std::string(kDeclUtf8) + std::string(kExampleBody));
}

}  // namespace
}  // namespace ostrel::xml::test
