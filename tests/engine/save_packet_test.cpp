// Saving a dataset as a packet: which rows go out and in which order, the attributes the
// engine derives, change logs made by the engine's own record operations, rows-only packets,
// and the failures of a save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load_save_fixture.hpp"

namespace ostrel::test {

namespace {

// Builds a two-column packet from rows given as status byte, ID and Name. Expected packets come
// from this helper too, so a comparison covers the whole packet, column definitions and attributes
// included. Every attribute is written as a key list, so its value must be a list16.
Bytes idNamePacket(const std::vector<std::pair<std::uint8_t, std::pair<int, const char*>>>& rows,
                   const std::vector<std::pair<const char*, Bytes>>& datasetAttrs = {}) {
  PacketBuilder b(2);
  b.col("ID", kInt32).col("Name", kString1).width(8);
  for (const auto& [name, value] : datasetAttrs) b.dsAttr(name, kKeyList, value);
  for (const auto& [st, r] : rows) b.row(st).i32(r.first).str(r.second);
  return b.take();
}

}  // namespace

TEST(SavePacket, WhichRowsGoOutAndInWhichOrder) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes expected;
  };
  // In a key list item the high bit means descending and the rest is the field number, so 0x8002
  // is field 2 descending. Names b, c, a, c with IDs 1 to 4 therefore go out as IDs 2, 4, 1, 3.
  const Case cases[] = {
      {"rows of a packet without change log: deleted and excluded rows stay out",
       idNamePacket({{0, {1, "a"}}, {0x02, {2, "b"}}, {0x20, {3, "c"}}, {0, {4, "d"}}}),
       idNamePacket({{0, {1, "a"}}, {0, {4, "d"}}})},
      {"DEFAULT_ORDER on field 2 descending; equal keys keep their record order",
       idNamePacket({{0, {1, "b"}}, {0, {2, "c"}}, {0, {3, "a"}}, {0, {4, "c"}}},
                    {{"DEFAULT_ORDER", list16({0x8002})}}),
       idNamePacket({{0, {2, "c"}}, {0, {4, "c"}}, {0, {1, "b"}}, {0, {3, "a"}}},
                    {{"DEFAULT_ORDER", list16({0x8002})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusCode s = status::kOk;
    EXPECT_EQ(hex(convert(c.in, &s)), hex(c.expected));
    EXPECT_EQ(s, status::kOk);
  }
}

TEST(SavePacket, DefinedDefaultOrderWritesItsKeyAttributes) {
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, idNamePacket({{0, {1, "a"}}, {0, {3, "c"}}, {0, {2, "b"}}})),
            status::kOk);
  // The key is field 1, descending. The save must turn it into DEFAULT_ORDER 0x8001 and a
  // PRIMARY_KEY of plain 1 without the descending bit, and write IDs loaded as 1, 3, 2 in the
  // order 3, 2, 1.
  DSIDXDesc order{};
  order.iFields = 1;
  order.iKeyFields[0] = 1;
  order.bDescending[0] = 1;
  order.bUnique = 2;
  ASSERT_EQ(ds->DefineIndex(&order), status::kOk);
  Bytes saved;
  ASSERT_EQ(saveFrom(*ds, saved), status::kOk);
  EXPECT_EQ(hex(saved),
            hex(idNamePacket({{0, {3, "c"}}, {0, {2, "b"}}, {0, {1, "a"}}},
                             {{"DEFAULT_ORDER", list16({0x8001})}, {"PRIMARY_KEY", list16({1})}})));
}

// Changes made through the engine's record operations travel as a change log with
// before-images and deleted rows, nested groups and blobs of modified rows as unchanged; the
// packet then converts to itself.
TEST(SavePacket, ChangesMadeByTheEngineRoundTrip) {
  PacketBuilder b(4);
  b.col("ID", kInt32)
      .col("Memo", kBlob)
      .subtype("Text")
      .col("Kids", nestedWord(1))
      .col("V", kInt32);
  b.endLevel();
  // After a row's own values comes the count of its Kids rows, each with its own status byte.
  // Record 1 has one kid, record 2 a null memo and two kids, record 3 none.
  b.row(0).i32(1).str("memo one").i32(1).row(0).i32(10);
  b.row(0).i32(2).nul().i32(2).row(0).i32(20).row(0).i32(21);
  b.row(0).i32(3).str("three").i32(0);
  ASSERT_EQ(b.failure, status::kOk);
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, b.take()), status::kOk);
  DSBASE& d = internals(ds);

  std::vector<std::uint8_t> buffer(d.recordSize());
  // The buffer is filled with the whole record first, so that changing the ID alone leaves the
  // other fields as they were.
  d.recordToBuffer(1, buffer.data());
  storeI32(buffer.data() + d.field(1).iFldOffsInRec, 100);
  std::uint32_t modified = 0;
  ASSERT_EQ(d.modifyRecord(1, buffer.data(), &modified), status::kOk);
  ASSERT_EQ(d.deleteRecord(2), status::kOk);
  // Record 3 serves as the template for the inserted row, which differs from it in the ID.
  d.recordToBuffer(3, buffer.data());
  storeI32(buffer.data() + d.field(1).iFldOffsInRec, 4);
  ASSERT_EQ(d.insertRecord(buffer.data(), nullptr), status::kOk);

  Bytes saved;
  ASSERT_EQ(saveFrom(*ds, saved), status::kOk);
  RefPtr<TDSBASE> again = newDataset();
  ASSERT_EQ(loadInto(*again, saved), status::kOk);
  DSBASE& a = internals(again);
  // Equal record counts show that the deleted row and the earlier version travelled too. The log
  // holds three entries, one each for the modify, the delete and the insert.
  EXPECT_EQ(a.nextRecord(), d.nextRecord());
  ASSERT_EQ(a.changeLog().count(), 3u);
  for (std::uint32_t r = 1; r < a.nextRecord(); ++r) {
    EXPECT_EQ(a.recordStatus(r), d.recordStatus(r)) << "record " << r;
  }
  // The modified row's blob and nested group came back from its earlier version.
  const std::uint8_t* memo = nullptr;
  std::uint8_t state = 9;
  // The record number comes from the dataset before the save. It can be used here because
  // reloading keeps record numbers.
  ASSERT_EQ(a.locateValue(modified, 2, &memo, &state), status::kOk);
  EXPECT_EQ(state, kNullValue);
  Bytes resaved;
  ASSERT_EQ(saveFrom(*again, resaved), status::kOk);
  EXPECT_EQ(hex(resaved), hex(saved));
}

TEST(SavePacket, RowsOnlyPacketsAppendToAPartialDataset) {
  const Bytes full = idNamePacket({{0, {1, "a"}}, {0, {2, "b"}}});
  RefPtr<TDSBASE> source = newDataset();
  ASSERT_EQ(loadInto(*source, full), status::kOk);
  // With this property set, the save leaves the metadata out.
  ASSERT_EQ(source->WriteProperty(8, 1), status::kOk);
  Bytes rows;
  ASSERT_EQ(saveFrom(*source, rows), status::kOk);
  // Checked before byte 18 is read, so a short packet ends the test instead of being indexed past
  // its end.
  ASSERT_GE(rows.size(), 24u);
  EXPECT_EQ(rows[18] & 0x01, 0);  // no metadata

  RefPtr<TDSBASE> target = newDataset();
  // This packet brings the columns but no rows, and the next brings rows but no columns, so the
  // result equals the full packet only if the second load appends to the first.
  ASSERT_EQ(loadInto(*target, idNamePacket({}), false), status::kOk);
  ASSERT_EQ(loadInto(*target, rows, true), status::kOk);
  Bytes saved;
  ASSERT_EQ(saveFrom(*target, saved), status::kOk);
  EXPECT_EQ(hex(saved), hex(full));
}

// A UTF-16 attribute is held as UTF-8 inside the engine and handed back as UTF-16.
TEST(SavePacket, Utf16AttributeIsUtf8InsideAndUtf16InThePacket) {
  // The text takes 20 bytes in UTF-16 and 18 in UTF-8, so the length returned below also tells the
  // two encodings apart.
  const std::u16string text16 = u"Grüße € 漢字";
  PacketBuilder b(1);
  b.col("ID", kInt32).dsAttr("CAPTION", kUniString2, prefixed16(utf16(text16)));
  b.row(0).i32(1);
  const Bytes in = b.take();
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, in), status::kOk);
  const char* name = "CAPTION";
  std::uint32_t word = 0, length = 0;
  const void* value = nullptr;
  ASSERT_EQ(ds->FindAttribute(0, 0, &name, &word, &length, &value), status::kOk);
  // The type word still names the UTF-16 type although the value handed out is UTF-8.
  EXPECT_EQ(word, kUniString2);
  EXPECT_EQ(std::string(static_cast<const char*>(value), length), "Grüße € 漢字");
  Bytes out;
  ASSERT_EQ(saveFrom(*ds, out), status::kOk);
  EXPECT_EQ(hex(out), hex(in));
}

TEST(SavePacket, FailuresReturnTheirStatusAndNoPacket) {
  RefPtr<TDSBASE> empty = newDataset();
  PacketBytes out;
  EXPECT_EQ(empty->SavePacket(&out), status::kMismatch);
  EXPECT_FALSE(out);

  // Blobs and nested groups that were not fetched cannot be written as XML.
  PacketBuilder blob(2);
  blob.col("ID", kInt32).col("Memo", kBlob);
  blob.row(0).i32(1).notFetched();
  PacketBuilder nested(3);
  nested.col("ID", kInt32).col("Kids", nestedWord(1)).col("V", kInt32).endLevel();
  // The top bit set where the row count would stand marks the group as not fetched, so no nested
  // rows follow.
  nested.row(0).i32(1).v(le<std::uint32_t>(0x80000000u));
  for (Bytes packet : {blob.take(), nested.take()}) {
    for (std::uint32_t mode : {5u, 13u}) {
      // Each mode gets a fresh dataset, so a failed save cannot influence the next one. The load
      // itself must succeed, which leaves the save as the step that fails.
      RefPtr<TDSBASE> ds = newDataset();
      ASSERT_EQ(loadInto(*ds, packet), status::kOk);
      Bytes saved;
      EXPECT_EQ(saveFrom(*ds, saved, mode), status::kXmlDelayedFetch) << "mode " << mode;
      EXPECT_TRUE(saved.empty());
    }
  }
}

}  // namespace ostrel::test
