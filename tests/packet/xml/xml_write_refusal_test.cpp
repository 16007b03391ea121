// What the XML writing path refuses: types without an XML form, values that were not fetched,
// calls out of place.
#include <gtest/gtest.h>

#include <memory>

#include "xml_write_test_util.hpp"

namespace ostrel::xml::test {
namespace {

constexpr std::uint32_t kI4 = 0x00010004u;

TEST(XmlWriteRefusal, ColumnTypesWithoutXmlForm) {
  const struct {
    std::uint32_t word;
    StatusCode status;
  } cases[] = {
      {0x010C0001u, 0x4010},  // record (ADT)
      {0x030D0002u, 0x4010},  // array column
      {0x010F0004u, 0x4010},  // reference
      {0x00020008u, 0x4010},  // unsigned 8-byte integer
      {0x0004000Au, 0x4010},  // 10-byte float
      {0x00100004u, 0x4010},  // packet type 16
      {0x00C90001u, 0x2710},  // array and varying together
  };
  for (const auto& c : cases) {
    Writer w(kModeUtf8);
    ASSERT_EQ(w.begin(4), 0u);
    EXPECT_EQ(w.col("C", c.word), c.status) << std::hex << c.word;
  }
}

TEST(XmlWriteRefusal, AttributeTypeWithoutXmlForm) {
  Writer w(kModeCodePage);
  ASSERT_EQ(w.begin(1), 0u);
  ASSERT_EQ(w.col("ID", kI4), 0u);
  const std::uint8_t value[8] = {};
  EXPECT_EQ(w.attr(1, "BIG", 0x00020008u, value, 8), 0x4010u);
  EXPECT_EQ(w.attr(1, "ODD", 0x00010003u, value, 3), 0x2710u);  // no codec for width 3
}

// A damaged packet can leave an attribute whose value is shorter than its type's width; the
// writer refuses it instead of reading past the bytes it was given.
TEST(XmlWriteRefusal, AttributeValueShorterThanItsType) {
  const struct {
    std::uint32_t word;
    std::uint32_t length;
  } cases[] = {
      {0x00060004u, 2},  // date
      {0x00010004u, 3},  // 4-byte integer
      {0x00050020u, 8},  // packed decimal
      {0x00080008u, 0},  // date-time
      {0x00450001u, 9},  // packed decimal marked varying: its value still takes 34 bytes
  };
  for (const auto& c : cases) {
    Writer w(kModeUtf8);
    ASSERT_EQ(w.begin(1), 0u);
    ASSERT_EQ(w.col("ID", kI4), 0u);
    const auto value = std::make_unique<std::uint8_t[]>(c.length + 1);
    EXPECT_EQ(w.attr(1, "SHORT", c.word, value.get(), c.length), 0x2702u) << std::hex << c.word;
  }
  // An array of values shorter than its count says writes the elements it holds.
  Writer w(kModeUtf8);
  ASSERT_EQ(w.begin(1), 0u);
  ASSERT_EQ(w.col("ID", kI4), 0u);
  const std::uint8_t list[6] = {9, 0, 0, 0, 7, 0};  // count 9, one 2-byte element
  EXPECT_EQ(w.attr(1, "LIST", 0x00820002u, list, 6), 0u);
  const std::uint8_t cut[2] = {9, 0};  // not even the count
  EXPECT_EQ(w.attr(1, "CUT", 0x00820002u, cut, 2), 0u);
}

TEST(XmlWriteRefusal, ValuesThatWereNotFetched) {
  Writer w(kModeUtf8);
  ASSERT_EQ(w.begin(2), 0u);
  ASSERT_EQ(w.col("B", 0x004B0004u), 0u);
  ASSERT_EQ(w.col("N", 0x050E0000u), 0u);
  ASSERT_EQ(w.endAttrs(), 0u);
  ASSERT_EQ(w.row(0), 0u);
  EXPECT_EQ(w->PutRowValue(ValueKind::Present, -1, nullptr), 0x4011u);

  Writer n(kModeUtf8);
  ASSERT_EQ(n.begin(2), 0u);
  ASSERT_EQ(n.col("B", 0x004B0004u), 0u);
  ASSERT_EQ(n.col("N", 0x050E0000u), 0u);
  ASSERT_EQ(n.endAttrs(), 0u);
  ASSERT_EQ(n.row(0), 0u);
  ASSERT_EQ(n.null(), 0u);
  const std::int32_t notFetched = static_cast<std::int32_t>(0x80000000u);
  EXPECT_EQ(n->PutRowValue(ValueKind::Present, notFetched, &notFetched), 0x4011u);
}

TEST(XmlWriteRefusal, CallsOutOfPlace) {
  {  // a column named RowState, and more columns than announced
    Writer w(kModeUtf8);
    ASSERT_EQ(w.begin(1), 0u);
    EXPECT_EQ(w.col("RowState", kI4), 0x2A04u);
    ASSERT_EQ(w.col("ID", kI4), 0u);
    EXPECT_EQ(w.col("MORE", kI4), 0x2A04u);
  }
  {  // an attribute after the first complete row
    Writer w(kModeUtf8);
    ASSERT_EQ(w.begin(1), 0u);
    ASSERT_EQ(w.col("ID", kI4), 0u);
    ASSERT_EQ(w.row(0), 0u);
    ASSERT_EQ(w.i32(1), 0u);
    EXPECT_EQ(w.attrI32(1, "LCID", 1033), 0x2A04u);
  }
  {  // EndNestedRows at the top level, inside a nested row, after counted rows
    Writer w(kModeUtf8);
    ASSERT_EQ(w.begin(2), 0u);
    ASSERT_EQ(w.col("N", 0x050E0001u), 0u);
    ASSERT_EQ(w.col("Q", kI4), 0u);
    ASSERT_EQ(w.endAttrs(), 0u);
    EXPECT_EQ(w->EndNestedRows(), 0x2A04u);
    ASSERT_EQ(w.row(0), 0u);
    ASSERT_EQ(w.nested(-1), 0u);
    ASSERT_EQ(w.row(0), 0u);
    EXPECT_EQ(w->EndNestedRows(), 0x2A04u);  // the nested row is unfinished
    ASSERT_EQ(w.i32(4), 0u);
    EXPECT_EQ(w->EndNestedRows(), 0u);
    ASSERT_EQ(w.row(0), 0u);
    ASSERT_EQ(w.nested(1), 0u);
    ASSERT_EQ(w.row(0), 0u);
    ASSERT_EQ(w.i32(5), 0u);
    EXPECT_EQ(w->EndNestedRows(), 0x2A04u);  // the rows were counted
  }
  {  // anything but a new rows-only packet after the packet was taken
    Writer w(kModeUtf8);
    ASSERT_EQ(w.begin(2), 0u);
    ASSERT_EQ(w.col("ID", kI4), 0u);
    w.take();
    EXPECT_EQ(w.col("MORE", kI4), 0x2A04u);
    EXPECT_EQ(w.row(0), 0x2A04u);
    EXPECT_EQ(w.attrI32(1, "LCID", 1033), 0x2A04u);
  }
  {  // a blank row status
    Writer w(kModeUtf8);
    ASSERT_EQ(w.begin(1), 0u);
    ASSERT_EQ(w.col("ID", kI4), 0u);
    EXPECT_EQ(w.null(), 0x2702u);
  }
}

TEST(XmlWriteRefusal, FirstRowInsideANestedLevel) {
  Writer w(kModeUtf8);
  ASSERT_EQ(w.begin(2), 0u);
  ASSERT_EQ(w.col("N", 0x050E0001u), 0u);
  ASSERT_EQ(w.col("Q", kI4), 0u);  // the nested attribute list is never ended
  EXPECT_EQ(w.row(0), 0x2103u);
}

TEST(XmlWriteRefusal, LevelWithoutCodecs) {
  // A column whose word has an XML name but no codec (an 8-bit string with a 3-byte prefix).
  Writer w(kModeUtf8);
  ASSERT_EQ(w.begin(1), 0u);
  ASSERT_EQ(w.col("S", 0x00490003u), 0u);
  EXPECT_EQ(w.row(0), 0x2103u);
  EXPECT_EQ(w.row(0), 0x2103u);
}

}  // namespace
}  // namespace ostrel::xml::test
