// The document the XML writing path produces: the example table, metadata shapes (PARAMS at
// every level, known attributes at the insertion point), rows with nested tables.
#include <gtest/gtest.h>

#include "xml_write_test_util.hpp"

namespace ostrel::xml::test {
namespace {

constexpr std::uint32_t kI4 = 0x00010004u;
// The low 16 bits carry the value's size in bytes, 2 here against 4 in kI4; the codes below also
// use that half.
constexpr std::uint32_t kI2 = 0x00010002u;
constexpr std::uint32_t kString1 = 0x00490001u;
constexpr std::uint32_t kBlob = 0x004B0004u;
// The low half holds the number of columns beneath the nested table at any depth, so nestedWord(3)
// gives 0x050E0003. A column that is itself nested counts along with its own columns.
std::uint32_t nestedWord(std::uint16_t columns) { return 0x050E0000u | columns; }

// The example table: ID, NAME (string of width 20 with the column attribute ORIGIN), NOTE (a
// "Text" memo), LINES (nested table of QTY); LCID 1033; two rows.
std::string writeExample(std::uint32_t mode) {
  // The helper returns a string, so its checks are EXPECT_EQ: gtest's ASSERT macros need a
  // function returning void. After a failed call the remaining calls still run.
  Writer w(mode);
  // The count covers nested columns too: ID, NAME, NOTE, LINES and QTY make 5.
  EXPECT_EQ(w.begin(5), 0u);
  EXPECT_EQ(w.col("ID", kI4), 0u);
  EXPECT_EQ(w.col("NAME", kString1), 0u);
  // Scope 0 attaches the attribute to the column declared last, so attribute calls must directly
  // follow their column.
  EXPECT_EQ(w.attrU16(0, "WIDTH", 20), 0u);
  const auto origin = varying("Shop", 1);
  EXPECT_EQ(w.attr(0, "ORIGIN", kString1, origin.data(), static_cast<std::uint32_t>(origin.size())),
            0u);
  EXPECT_EQ(w.col("NOTE", kBlob), 0u);
  EXPECT_EQ(w.attrText(0, "SUBTYPE", "Text"), 0u);
  EXPECT_EQ(w.col("LINES", nestedWord(1)), 0u);
  EXPECT_EQ(w.col("QTY", kI2), 0u);
  // Ends the column list of LINES. Without it, LCID would land in the nested PARAMS, because scope
  // 1 means the table whose list is still open.
  EXPECT_EQ(w.endAttrs(), 0u);
  EXPECT_EQ(w.attrI32(1, "LCID", 1033), 0u);
  // Row 1: two nested rows.
  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.i32(1), 0u);
  EXPECT_EQ(w.str("Ann & Bob"), 0u);
  EXPECT_EQ(w.str("first\nsecond"), 0u);
  // Announcing two rows up front means no closing call is needed: after the second QTY, the next
  // row() belongs to the outer table again.
  EXPECT_EQ(w.nested(2), 0u);
  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.i16(5), 0u);
  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.i16(7), 0u);
  // Row 2: inserted, NOTE null, no nested rows.
  EXPECT_EQ(w.row(4), 0u);
  EXPECT_EQ(w.i32(2), 0u);
  EXPECT_EQ(w.str("Cy"), 0u);
  // A null leaves the attribute out of the ROW altogether, rather than writing an empty one.
  EXPECT_EQ(w.null(), 0u);
  // Zero nested rows still produce an empty LINES element, unlike a null nested value, which
  // produces no element.
  EXPECT_EQ(w.nested(0), 0u);
  return w.take();
}

// Holds everything after the XML declaration, so one text serves both encodings. The line break in
// NOTE is expected as a character reference, because XML parsers turn a literal line break in an
// attribute value into a space.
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

constexpr std::string_view kOpen = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";

TEST(XmlWriteDocument, NoRowsAndNoAttributesStillGetParamsAndRowdata) {
  // The closing endAttrs() of the outermost table is optional; both paths must give the same
  // document.
  for (const bool endList : {false, true}) {
    Writer w(kModeUtf8);
    ASSERT_EQ(w.begin(1), 0u);
    ASSERT_EQ(w.col("ID", kI4), 0u);
    if (endList) {
      ASSERT_EQ(w.endAttrs(), 0u);
    }
    EXPECT_EQ(w.take(), std::string(kDeclUtf8) + std::string(kOpen) +
                            "<FIELD attrname=\"ID\" fieldtype=\"i4\"/></FIELDS><PARAMS/>"
                            "</METADATA><ROWDATA></ROWDATA></DATAPACKET>")
        << endList;
  }
}

TEST(XmlWriteDocument, KnownAttributesGoIntoTheStartTagAfterParams) {
  Writer w(kModeCodePage);
  ASSERT_EQ(w.begin(2), 0u);
  ASSERT_EQ(w.col("N", kString1), 0u);
  ASSERT_EQ(w.attrText(0, "ORIGIN", "x"), 0u);  // a PARAM without Type
  // The ORIGIN child already exists at this point, so WIDTH has to be inserted back into the FIELD
  // start tag, ahead of text written earlier.
  ASSERT_EQ(w.attrU16(0, "WIDTH", 5), 0u);      // known, after the PARAM
  // Integer attributes carry Type="i4" in their PARAM, while text ones such as ORIGIN have no
  // Type.
  ASSERT_EQ(w.attrI32(0, "CUSTOM", 7), 0u);
  // The call succeeds, yet the expected document contains no trace of this attribute.
  ASSERT_EQ(w.attrText(0, "FIELDPROPS", "never"), 0u);
  // Fixed bytes with every flag: WIDTH from the width, then the engine's CALCULATED.
  ASSERT_EQ(w.col("B", 0x000B0010u, 0x0F), 0u);
  // The numeric 1 is expected as the text TRUE. It follows the four flag attributes and
  // WIDTH="16", which comes from the 0x0010 in the column's type word.
  ASSERT_EQ(w.attrU16(0, "CALCULATED", 1), 0u);
  ASSERT_EQ(w.attrText(1, "NOTE", "hi"), 0u);
  // LCID arrives after the NOTE PARAM but still belongs in the PARAMS start tag, so the table
  // level needs the same insertion as columns.
  ASSERT_EQ(w.attrI32(1, "LCID", 1033), 0u);
  const std::int32_t three = 3;
  // The type word is kI4 with the top bit set. The type stays i4, and the bit shows up as
  // Roundtrip="True".
  ASSERT_EQ(w.attr(1, "RT", 0x80010004u, &three, 4), 0u);
  // A UTF-16 string attribute ("a&" and U+00E9) is escaped once.
  const char uni[] = {6, 0, 'a', 0, '&', 0, '\xE9', 0};
  // The buffer starts with a two-byte length counted in bytes: 6 for three two-byte units. The
  // ampersand becomes one entity, not a doubly escaped one, and U+00E9 becomes the reference 233.
  ASSERT_EQ(w.attr(1, "UNI", 0x004A0002u, uni, sizeof uni), 0u);
  const std::uint8_t order[] = {2, 0, 0, 0, 1, 0, 2, 0};
  // The first four bytes hold 2, matching the two 16-bit entries 1 and 2 that follow; just the
  // entries appear in the value, separated by a space.
  ASSERT_EQ(w.attr(1, "DEFAULT_ORDER", 0x00820002u, order, sizeof order), 0u);
  EXPECT_EQ(w.take(), std::string(kDeclCodePage) + std::string(kOpen) +
                          "<FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"5\">"
                          "<PARAM Name=\"ORIGIN\" Value=\"x\"/><PARAM Name=\"CUSTOM\" Value=\"7\" "
                          "Type=\"i4\"/></FIELD>"
                          "<FIELD attrname=\"B\" fieldtype=\"bin.hex\" readonly=\"true\" "
                          "required=\"true\" hidden=\"true\" linkfield=\"true\" WIDTH=\"16\" "
                          "CALCULATED=\"TRUE\"/>"
                          "</FIELDS><PARAMS LCID=\"1033\" DEFAULT_ORDER=\"1 2\">"
                          "<PARAM Name=\"NOTE\" Value=\"hi\"/>"
                          "<PARAM Name=\"RT\" Value=\"3\" Type=\"i4\" Roundtrip=\"True\"/>"
                          "<PARAM Name=\"UNI\" Value=\"a&amp;&#233;\" Type=\"string.uni\"/>"
                          "</PARAMS></METADATA><ROWDATA></ROWDATA></DATAPACKET>");
}

TEST(XmlWriteDocument, AKnownAttributeGivenTwiceStaysWellFormed) {
  Writer w(kModeUtf8);
  ASSERT_EQ(w.begin(1), 0u);
  // The call is refused with an error code, and the writer stays usable: the column and attributes
  // below are written as if it had not happened.
  EXPECT_EQ(w.attrU16(0, "WIDTH", 4), 0x2A04u);  // a column attribute before any column
  ASSERT_EQ(w.col("S", kString1), 0u);
  ASSERT_EQ(w.attrU16(0, "WIDTH", 8), 0u);
  // The name matches WIDTH except for case, and that place is already taken. The second value
  // therefore becomes a PARAM, keeping its own spelling and its ui2 type, while the tag keeps 8.
  ASSERT_EQ(w.attrU16(0, "width", 9), 0u);
  EXPECT_EQ(w.take(), std::string(kDeclUtf8) + std::string(kOpen) +
                          "<FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"8\">"
                          "<PARAM Name=\"width\" Value=\"9\" Type=\"ui2\"/></FIELD></FIELDS>"
                          "<PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>");
}

// ID, "Order Lines" (nested: QTY, SUB (nested: X)), TAIL after the nested column.
void writeNestedColumns(Writer& w) {
  ASSERT_EQ(w.begin(6), 0u);
  ASSERT_EQ(w.col("ID", kI4), 0u);
  // The 3 counts QTY, SUB and the X inside SUB. The space is not allowed in an XML name, so the
  // output uses Order_Lines for attrname and elements and keeps the original in fieldname.
  ASSERT_EQ(w.col("Order Lines", nestedWord(3)), 0u);
  ASSERT_EQ(w.col("QTY", kI2), 0u);
  ASSERT_EQ(w.col("SUB", nestedWord(1)), 0u);
  ASSERT_EQ(w.col("X", kI4), 0u);
  // Two calls in a row close SUB first and then Order Lines, which puts TAIL back at the top
  // level.
  ASSERT_EQ(w.endAttrs(), 0u);
  ASSERT_EQ(w.endAttrs(), 0u);
  ASSERT_EQ(w.col("TAIL", kString1), 0u);
  ASSERT_EQ(w.endAttrs(), 0u);
}

// Continues directly after kOpen and runs to the end of METADATA, so a test appends just its
// ROWDATA.
constexpr std::string_view kNestedMetadata =
    "<FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
    "<FIELD fieldname=\"Order Lines\" attrname=\"Order_Lines\" fieldtype=\"nested\"><FIELDS>"
    "<FIELD attrname=\"QTY\" fieldtype=\"i2\"/>"
    "<FIELD attrname=\"SUB\" fieldtype=\"nested\"><FIELDS>"
    "<FIELD attrname=\"X\" fieldtype=\"i4\"/></FIELDS><PARAMS/></FIELD>"
    "</FIELDS><PARAMS/></FIELD>"
    "<FIELD attrname=\"TAIL\" fieldtype=\"string\"/></FIELDS><PARAMS/></METADATA>";

TEST(XmlWriteDocument, NestedTablesWithAndWithoutRows) {
  Writer w(kModeUtf8);
  // A failed ASSERT inside this helper leaves just the helper; the test body carries on.
  writeNestedColumns(w);
  // Row 1: open-ended nested rows, the second with an empty SUB; TAIL after the nested column.
  ASSERT_EQ(w.row(0), 0u);
  ASSERT_EQ(w.i32(1), 0u);
  // With -1 the number of rows is left open, so the list lasts until EndNestedRows() below.
  ASSERT_EQ(w.nested(-1), 0u);
  ASSERT_EQ(w.row(0), 0u);
  ASSERT_EQ(w.i16(5), 0u);
  ASSERT_EQ(w.nested(1), 0u);
  ASSERT_EQ(w.row(0), 0u);
  ASSERT_EQ(w.i32(9), 0u);
  // SUB was announced with one row and has received it, so this row goes to Order Lines again.
  ASSERT_EQ(w.row(0), 0u);
  ASSERT_EQ(w.i16(6), 0u);
  ASSERT_EQ(w.nested(0), 0u);
  ASSERT_EQ(w->EndNestedRows(), 0u);
  // TAIL comes after the nested rows have been written, yet it must appear in the ROW start tag,
  // before the Order_Lines element.
  ASSERT_EQ(w.str("t1"), 0u);
  // Row 2: no nested rows, ID null.
  ASSERT_EQ(w.row(8), 0u);
  ASSERT_EQ(w.null(), 0u);
  ASSERT_EQ(w.nested(0), 0u);
  ASSERT_EQ(w.str("t2"), 0u);
  // Row 3: every value null.
  ASSERT_EQ(w.row(0), 0u);
  ASSERT_EQ(w.null(), 0u);
  ASSERT_EQ(w.null(), 0u);
  // Three nulls fill the whole row, since a null nested table counts as one value and needs no
  // rows of its own. The row shrinks to an empty ROW tag.
  ASSERT_EQ(w.null(), 0u);
  EXPECT_EQ(w.take(),
            std::string(kDeclUtf8) + std::string(kOpen) + std::string(kNestedMetadata) +
                "<ROWDATA><ROW ID=\"1\" TAIL=\"t1\"><Order_Lines>"
                "<ROWOrder_Lines QTY=\"5\"><SUB><ROWSUB X=\"9\"/></SUB></ROWOrder_Lines>"
                "<ROWOrder_Lines QTY=\"6\"><SUB></SUB></ROWOrder_Lines></Order_Lines></ROW>"
                "<ROW RowState=\"8\" TAIL=\"t2\"><Order_Lines></Order_Lines></ROW>"
                "<ROW/></ROWDATA></DATAPACKET>");
}

TEST(XmlWriteDocument, OpenEndedNestedRowsWithNoRows) {
  Writer w(kModeCodePage);
  writeNestedColumns(w);
  ASSERT_EQ(w.row(0), 0u);
  ASSERT_EQ(w.i32(1), 0u);
  ASSERT_EQ(w.nested(-1), 0u);
  // Closing at once must give the same empty element as nested(0).
  ASSERT_EQ(w->EndNestedRows(), 0u);
  ASSERT_EQ(w.str("t"), 0u);
  EXPECT_EQ(w.take(), std::string(kDeclCodePage) + std::string(kOpen) +
                          std::string(kNestedMetadata) +
                          "<ROWDATA><ROW ID=\"1\" TAIL=\"t\"><Order_Lines></Order_Lines></ROW>"
                          "</ROWDATA></DATAPACKET>");
}

TEST(XmlWriteDocument, NestedAttributesAtEveryLevel) {
  Writer w(kModeUtf8);
  ASSERT_EQ(w.begin(2), 0u);
  ASSERT_EQ(w.col("L", nestedWord(1)), 0u);
  ASSERT_EQ(w.col("Q", kI2), 0u);
  // The list of L is still open, so scope 1 means the nested table here; after endAttrs() the same
  // scope reaches the outer one, as TOP shows.
  ASSERT_EQ(w.attrI32(1, "LCID", 1031), 0u);
  ASSERT_EQ(w.attrText(1, "MINE", "m"), 0u);
  ASSERT_EQ(w.endAttrs(), 0u);
  ASSERT_EQ(w.attrText(1, "TOP", "t"), 0u);
  EXPECT_EQ(w.take(), std::string(kDeclUtf8) + std::string(kOpen) +
                          "<FIELD attrname=\"L\" fieldtype=\"nested\"><FIELDS>"
                          "<FIELD attrname=\"Q\" fieldtype=\"i2\"/></FIELDS>"
                          "<PARAMS LCID=\"1031\"><PARAM Name=\"MINE\" Value=\"m\"/></PARAMS>"
                          "</FIELD></FIELDS><PARAMS><PARAM Name=\"TOP\" Value=\"t\"/></PARAMS>"
                          "</METADATA><ROWDATA></ROWDATA></DATAPACKET>");
}

TEST(XmlWriteDocument, LengthAndEncodingChangeAfterBegin) {
  Writer w(kModeCodePage);
  ASSERT_EQ(w.begin(1), 0u);
  ASSERT_EQ(w.col("ID", kI4), 0u);
  ASSERT_EQ(w->SetTextMode(kModeUtf8), 0u);  // the declaration follows the final encoding
  ASSERT_EQ(w.row(0), 0u);
  ASSERT_EQ(w.i32(3), 0u);
  std::uint32_t length = 0;
  // Read before take() finishes the document, so the test expects just a smaller value, not an
  // exact one.
  ASSERT_EQ(w->PacketLength(&length), 0u);
  const std::string doc = w.take();
  EXPECT_EQ(doc, std::string(kDeclUtf8) + std::string(kOpen) +
                     "<FIELD attrname=\"ID\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA>"
                     "<ROWDATA><ROW ID=\"3\"/></ROWDATA></DATAPACKET>");
  EXPECT_LT(length, doc.size());
}

TEST(XmlWriteDocument, RowsOnlyPacketsRepeatTheirColumns) {
  Writer w(kModeUtf8);
  const PacketColumnDesc columns[] = {column("A B", kI4)};
  ASSERT_EQ(w->BeginRowsOnly(3, 1, columns), 0u);
  ASSERT_EQ(w.row(0), 0u);
  ASSERT_EQ(w.i32(1), 0u);
  const std::string first = w.take();
  // Called after the first document has been taken. The columns are not declared again, yet the
  // second document must repeat the full metadata and contain none of the first one's rows.
  ASSERT_EQ(w->RestartRowsOnly(), 0u);
  ASSERT_EQ(w.row(2), 0u);
  ASSERT_EQ(w.i32(2), 0u);
  const std::string metadata =
      std::string(kDeclUtf8) + std::string(kOpen) +
      "<FIELD fieldname=\"A B\" attrname=\"A_B\" fieldtype=\"i4\"/></FIELDS><PARAMS/>"
      "</METADATA><ROWDATA>";
  EXPECT_EQ(first, metadata + "<ROW A_B=\"1\"/></ROWDATA></DATAPACKET>");
  EXPECT_EQ(w.take(), metadata + "<ROW RowState=\"2\" A_B=\"2\"/></ROWDATA></DATAPACKET>");
}

}  // namespace
}  // namespace ostrel::xml::test
