// Nested rows take the planned-row path in both directions: a level's leading fields are read and
// written whole, its nested table (with the rows below it) and the fields after it value by
// value. The packet builder writes every value through the writer's value-by-value path, so a
// packet in the engine's own order must convert to itself byte for byte; and the rows loaded
// must be those of a load in which no level has a leading field the planned path takes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "load_save_fixture.hpp"
#include "types/field_types.hpp"

namespace ostrel::test {

namespace {

constexpr std::uint8_t kBeforeImage = 0x01, kInserted = 0x04, kModified = 0x08;

// Builds one shape. With `byValue` every level starts with a nested table column (null in
// every row), so that each of the shape's fields is one number further on and every level's
// rows are read value by value.
class ShapeBuilder {
 public:
  ShapeBuilder(std::uint16_t columns, std::uint16_t levels, bool byValue)
      : b(static_cast<std::uint16_t>(columns + (byValue ? 2 * levels : 0))), byValue_(byValue) {}
  // The first column of a level (after its leading column, with `byValue`).
  ShapeBuilder& level() {
    if (byValue_) b.col("N", nestedWord(1)).col("K", kInt32).endLevel();
    return *this;
  }
  // A nested table column of `descriptors` (without the leading columns) over `levels` levels.
  ShapeBuilder& nested(const char* name, int descriptors, int levels) {
    b.col(name, nestedWord(descriptors + (byValue_ ? 2 * levels : 0)));
    return level();
  }
  PacketBuilder& row(std::uint8_t status = 0) {
    b.row(status);
    if (byValue_) b.nul();
    return b;
  }
  PacketBuilder b;

 private:
  bool byValue_;
};

struct NestedShape {
  const char* name;
  bool canonical;  // written in the engine's own order: converts to itself byte for byte
  std::function<Bytes(bool byValue)> build;
};

// Groups of several rows, an empty group, a null nested value, nulls, blobs and UTF-16 text in
// nested rows, and a field after the nested table.
Bytes groups(bool byValue) {
  ShapeBuilder s(7, 2, byValue);
  s.level();
  s.b.col("ID", kInt32).col("Name", kString1).width(8);
  s.nested("Kids", 3, 1);
  s.b.col("V", kInt32).col("Memo", kBlob).subtype("Text").col("U", kUniString1).width(8);
  s.b.endLevel();
  s.b.col("Tail", kInt32).endLevel();
  for (int round = 0; round < 3; ++round) {
    const std::int32_t id = 10 * round;
    s.row().i32(id + 1).str("first").i32(3);
    s.row().i32(100).str("memo one").v(utf16(u"\u00e9t\u00e9"));
    s.row().nul().nul().nul();
    s.row().i32(102).v(Bytes(300, 0x41)).v(Bytes{});
    s.b.i32(7);
    s.row().i32(id + 2).nul().i32(0).nul();
    s.row().i32(id + 3).str("").nul().i32(8);
    s.row().i32(id + 4).str("fourth").i32(1);
    s.row().nul().str("x").nul();
    s.b.i32(9);
  }
  EXPECT_EQ(s.b.failure, status::kOk);
  return s.b.take();
}

// Three nested levels, with groups of 0 to 3 rows at every level and a blob at the lowest one.
Bytes threeLevels(bool byValue) {
  ShapeBuilder s(8, 3, byValue);
  s.level();
  s.b.col("ID", kInt32);
  s.nested("A", 6, 2);
  s.b.col("X", kInt32).col("S", kString1).width(4);
  s.nested("B", 3, 1);
  s.b.col("Y", kInt32).col("M", kBlob).col("Z", kString1).width(20).endLevel();
  s.b.endLevel();
  s.b.endLevel();
  std::int32_t n = 0;
  for (int top = 0; top < 4; ++top) {
    const int as = top % 4;
    s.row().i32(++n).i32(as);
    for (int a = 0; a < as; ++a) {
      const int bs = (top + a) % 4;
      s.row().i32(++n).str(a % 2 ? "ab" : "abcd").i32(bs);
      for (int k = 0; k < bs; ++k) {
        s.row().i32(++n);
        if (k == 1) {
          s.b.nul().nul();
        } else {
          s.b.v(Bytes(static_cast<std::size_t>(5 + k), static_cast<std::uint8_t>(n))).str("z");
        }
      }
    }
  }
  EXPECT_EQ(s.b.failure, status::kOk);
  return s.b.take();
}

// Groups whose rows were not fetched travel as a marker of their own.
Bytes notFetched(bool byValue) {
  ShapeBuilder s(4, 2, byValue);
  s.level();
  s.b.col("ID", kInt32);
  s.nested("Kids", 2, 1);
  s.b.col("V", kInt32).col("W", kString1).width(4).endLevel();
  s.b.endLevel();
  for (std::int32_t id = 1; id <= 3; ++id) {
    s.row().i32(id).i32(2);
    s.row().i32(id * 10).str("a");
    s.row().i32(id * 10 + 1).nul();
    s.row().i32(id + 100).v(le<std::uint32_t>(0x80000000u));
  }
  EXPECT_EQ(s.b.failure, status::kOk);
  return s.b.take();
}

// A change set: a before-image with its nested rows, the modified row whose values and nested
// rows are unchanged, and an inserted row with a group of its own; the nested level carries its
// own change log and link field (a field of the packet, which the planned rows stop before).
Bytes delta(bool byValue) {
  ShapeBuilder s(5, 2, byValue);
  s.level();
  s.b.col("ID", kInt32).col("Name", kString1).width(6);
  s.nested("Kids", 2, 1);
  s.b.col("V", kInt32).col("LINK_FIELD", kUInt32, 0x09);
  s.b.dsAttr("CHANGE_LOG", kLogList, list32({3, 0, 4})).endLevel();
  s.b.dsAttr("CHANGE_LOG", kLogList, list32({2, 1, 8, 3, 0, 4})).endLevel();
  s.row(kBeforeImage).i32(1).str("old").i32(2);
  s.row().i32(10).v(le<std::uint32_t>(1));
  s.row().i32(11).v(le<std::uint32_t>(2));
  s.row(kModified).unchanged().str("new").unchanged();
  s.row(kInserted).i32(3).str("ins").i32(1);
  s.row(kInserted).i32(30).v(le<std::uint32_t>(3));
  EXPECT_EQ(s.b.failure, status::kOk);
  return s.b.take();
}

// Counted values longer than their fields, which keep what fits, at both levels.
Bytes cutValues(bool byValue) {
  ShapeBuilder s(5, 2, byValue);
  s.level();
  s.b.col("U", kUniString1).width(4).col("V", kVarBytes1).width(3);
  s.nested("Kids", 1, 1);
  s.b.col("W", kUniString2).width(6).endLevel();
  s.b.col("ID", kInt32).endLevel();
  for (std::int32_t id = 1; id <= 3; ++id) {
    s.row().v(utf16(u"abcdef")).v(Bytes{1, 2, 3, 4, 5}).i32(2);
    s.row().v(utf16(u"\u00e9\u00e9\u00e9\u00e9"));
    s.row().v(utf16(u"ab"));
    s.b.i32(id);
  }
  EXPECT_EQ(s.b.failure, status::kOk);
  return s.b.take();
}

// Long groups of a nested level whose only field beyond the packet's is its link, which are
// read many rows at a time: groups of 1 to 40 rows between empty ones, nulls, empty and long
// strings, blobs, and modified rows whose blob is unchanged (a batch stops after each).
Bytes longGroups(bool byValue) {
  ShapeBuilder s(5, 2, byValue);
  s.level();
  s.b.col("ID", kInt32);
  s.nested("Kids", 3, 1);
  s.b.col("V", kInt32).col("S", kString1).width(6).col("M", kBlob).endLevel();
  s.b.endLevel();
  std::int32_t n = 0;
  for (const int rows : {1, 40, 0, 5, 17, 2}) {
    s.row().i32(++n).i32(rows);
    for (int k = 0; k < rows; ++k) {
      s.row(k % 9 == 4 ? kModified : 0).i32(++n);
      if (k % 5 == 2) {
        s.b.nul();
      } else {
        s.b.str(k % 3 ? "abcdefgh" : "");
      }
      if (k % 9 == 4) {
        s.b.unchanged();
      } else if (k % 4 == 1) {
        s.b.nul();
      } else {
        s.b.v(Bytes(static_cast<std::size_t>(1 + k * 7), static_cast<std::uint8_t>(n)));
      }
    }
  }
  EXPECT_EQ(s.b.failure, status::kOk);
  return s.b.take();
}

std::vector<NestedShape> shapes() {
  return {
      {"groups", true, groups},         {"threeLevels", true, threeLevels},
      {"notFetched", true, notFetched}, {"delta", true, delta},
      {"cutValues", false, cutValues},  {"longGroups", false, longGroups},
  };
}

// A dataset's records from field `first` on (status, then each field's null state and value,
// a blob's by its bytes), and after them the records of each nested table, the same way.
std::string describe(DSBASE& d, std::uint32_t first) {
  std::string out = describeRecords(d, first, d.fieldCount());
  for (std::uint32_t f = first; f <= d.fieldCount(); ++f) {
    if (d.field(f).iFldType != types::fld::NestedTable) continue;
    DSBASE* child = d.nestedChild(f);
    EXPECT_NE(child, nullptr);
    if (child) {
      out += "nested " + std::to_string(f + 1 - first) + " [\n" + describe(*child, first) + "]\n";
    }
  }
  return out;
}

}  // namespace

TEST(NestedRows, PacketsConvertToThemselves) {
  for (const NestedShape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const Bytes p0 = shape.build(false);
    StatusCode s = status::kOk;
    const Bytes p1 = convert(p0, &s);
    ASSERT_EQ(s, status::kOk);
    if (shape.canonical) {
      EXPECT_EQ(hex(p1), hex(p0));
    }
    const Bytes p2 = convert(p1, &s);
    ASSERT_EQ(s, status::kOk);
    EXPECT_EQ(hex(p2), hex(p1));
  }
}

TEST(NestedRows, LoadGivesTheRowsOfTheValueByValuePath) {
  for (const NestedShape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    RefPtr<TDSBASE> planned = newDataset();
    RefPtr<TDSBASE> byValue = newDataset();
    ASSERT_EQ(loadInto(*planned, shape.build(false)), status::kOk);
    ASSERT_EQ(loadInto(*byValue, shape.build(true)), status::kOk);
    const std::string got = describe(internals(planned), 1);
    EXPECT_EQ(got, describe(internals(byValue), 2));
    EXPECT_NE(got.find("nested"), std::string::npos);
  }
}

// Nested levels saved as XML on the writer's thread: rows through the row plan (the leading
// fields of every level, the nested table and what follows it value by value) are those of the
// value-by-value path. Groups not fetched have no XML form: both saves fail alike.
TEST(NestedRows, PlannedXmlRowsAreThoseOfTheValueByValuePath) {
  for (const NestedShape& shape : shapes()) {
    for (const std::uint32_t mode : {5u, 13u}) {
      SCOPED_TRACE(std::string(shape.name) + " mode " + std::to_string(mode));
      const StatusCode s =
          expectPlannedXmlRowsAsByValue(shape.build(false), shape.build(true), mode);
      if (std::string(shape.name) != "notFetched") {
        EXPECT_EQ(s, status::kOk);
      }
    }
  }
}

// A packet cut inside its rows, or with a damaged byte, fails or loads without reading outside
// the packet, and saves what it loaded.
TEST(NestedRows, CutAndDamagedRowsStayInsideThePacket) {
  for (const NestedShape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    expectCutAndDamagedRowsStayInside(shape.build(false));
  }
}

}  // namespace ostrel::test
