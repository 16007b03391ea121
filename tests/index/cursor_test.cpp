// The cursor over a small in-memory dataset: attaching, stepping, reading, bookmarks, seeking
// and synchronisation with changes of its index.
#include <gtest/gtest.h>

#include <cstring>

#include "core/byte_order.hpp"
#include "index/ds_cursor.hpp"
#include "index/fake_dataset.hpp"

namespace ostrel {
namespace {

using testing::FakeDataset;
using testing::indexDesc;

// A cursor held the way the class factory hands it out (one reference).
RefPtr<DSCursor> newCursor() {
  auto* c = new DSCursor();
  void* out = nullptr;
  // QueryInterface supplies the reference that adopt() takes over below without adding another;
  // the reference counts checked in these tests depend on this balance.
  c->QueryInterface(kIID_IDSCursor, &out);
  // The void pointer holds a TDSCursor*, so it has to be cast back to that type first. Going
  // straight to DSCursor* would skip the pointer adjustment between base and derived class.
  return RefPtr<DSCursor>::adopt(static_cast<DSCursor*>(static_cast<TDSCursor*>(out)));
}

// Records are 17 bytes: ID at offset 0, NAME at offset 4 and one null flag for each field. The
// cursors are locals of the tests, so they are released before ds_ is destroyed.
class CursorTest : public ::testing::Test {
 protected:
  CursorTest() : ds_({{"ID", types::fld::Int32, 4}, {"NAME", types::fld::String, 11}}) {}

  // Rows (id, name) stored and the indexes rebuilt, as after a load.
  void load(std::initializer_list<std::pair<int, const char*>> rows) {
    for (const auto& r : rows) {
      // addRow() takes the ID by pointer, with null meaning a null field, hence the local copy.
      const std::int32_t id = r.first;
      ds_.addRow(&id, r.second);
    }
    ds_.setLiveCount(static_cast<std::uint32_t>(rows.size()));
    // Brings the stored rows into the indexes. A failed ASSERT here leaves only load(), and the
    // calling test carries on.
    ASSERT_EQ(ds_.list().rebuildAll(), status::kOk);
  }
  RefPtr<DSCursor> attached() {
    auto c = newCursor();
    // EXPECT instead of ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(c->AttachToDataset(&ds_), status::kOk);
    return c;
  }
  // The ID of the current row through CopyCurrentRow.
  std::int32_t currentId(DSCursor& c) {
    std::vector<std::uint8_t> buf(ds_.recordSize());
    EXPECT_EQ(c.CopyCurrentRow(buf.data()), status::kOk);
    // ID is the first field, so it sits at the start of the record.
    return loadI32(buf.data());
  }

  FakeDataset ds_;
};

// The refused attachment must leave no trace: the other dataset gains no reference, and the cursor
// still steps through the first one.
TEST_F(CursorTest, AttachTwiceKeepsFirstAttachment) {
  load({{1, "a"}});
  auto c = attached();
  FakeDataset other({{"X", types::fld::Int32, 4}});
  EXPECT_EQ(c->AttachToDataset(&other), status::kNotApplicable);
  EXPECT_EQ(other.refs(), 0u);
  ASSERT_EQ(c->StepRows(1), status::kOk);
  EXPECT_EQ(currentId(*c), 1);
  // One reference belongs to the list and one to the cursor; releasing the cursor brings the count
  // back to 1.
  EXPECT_EQ(ds_.list().defaultOrder()->referenceCount(), 2u);
  c.reset();
  EXPECT_EQ(ds_.list().defaultOrder()->referenceCount(), 1u);
  EXPECT_EQ(ds_.refs(), 0u);
}

TEST_F(CursorTest, EmptyDataset) {
  load({});
  auto c = attached();
  EXPECT_EQ(c->GoBeforeFirst(), status::kOk);
  // With no rows a single step crosses from before the first to after the last, so the copy below
  // reports the end and not the beginning.
  EXPECT_EQ(c->StepRows(1), status::kEof);
  std::vector<std::uint8_t> buf(ds_.recordSize());
  EXPECT_EQ(c->CopyCurrentRow(buf.data()), status::kEof);
  // Starts at 99 so that the 0 checked below must have been written by CountRows.
  std::uint32_t n = 99;
  EXPECT_EQ(c->CountRows(&n), status::kOk);
  EXPECT_EQ(n, 0u);
}

TEST_F(CursorTest, SteppingInDefaultOrder) {
  load({{3, "c"}, {1, "a"}, {2, "b"}});
  // An empty name addresses DEFAULT_ORDER, so the rows stored as 3, 1, 2 are presented as 1, 2, 3.
  DSIDXDesc d = indexDesc("", {1});
  ASSERT_EQ(ds_.list().DefineIndex(&d), status::kOk);
  auto c = attached();
  ASSERT_EQ(c->GoBeforeFirst(), status::kOk);
  std::vector<std::uint8_t> buf(ds_.recordSize());
  EXPECT_EQ(c->CopyCurrentRow(buf.data()), status::kBof);
  for (int want : {1, 2, 3}) {
    ASSERT_EQ(c->StepRows(1), status::kOk);
    EXPECT_EQ(currentId(*c), want);
    std::uint32_t ordinal = 0;
    EXPECT_EQ(c->RowOrdinal(&ordinal), status::kOk);
    // Ordinals start at 1, and with the IDs 1 to 3 in order each equals its own ordinal.
    EXPECT_EQ(ordinal, static_cast<std::uint32_t>(want));
  }
  EXPECT_EQ(c->StepRows(1), status::kEof);
  std::uint32_t ordinal = 0;
  EXPECT_EQ(c->RowOrdinal(&ordinal), status::kEof);
  // The failed step left the cursor after the last row, so one step back lands on row 3.
  EXPECT_EQ(c->StepRows(-1), status::kOk);
  EXPECT_EQ(currentId(*c), 3);
  // A step that overshoots stops before the first row and keeps no remainder: from there two steps
  // forward reach row 2.
  EXPECT_EQ(c->StepRows(-5), status::kBof);
  EXPECT_EQ(c->StepRows(2), status::kOk);
  EXPECT_EQ(currentId(*c), 2);
  EXPECT_EQ(c->StepRows(0), status::kOk);
  EXPECT_EQ(c->GoAfterLast(), status::kOk);
  EXPECT_EQ(c->StepRows(-1), status::kOk);
  EXPECT_EQ(currentId(*c), 3);
  EXPECT_EQ(c->GoToOrdinal(2), status::kOk);
  EXPECT_EQ(currentId(*c), 2);
  // Ordinals outside 1 to 3 report the side they fall off: 4 is past the end, 0 is before the
  // beginning.
  EXPECT_EQ(c->GoToOrdinal(4), status::kEof);
  EXPECT_EQ(c->GoToOrdinal(0), status::kBof);
  std::uint32_t n = 0;
  EXPECT_EQ(c->CountRows(&n), status::kOk);
  EXPECT_EQ(n, 3u);
}

TEST_F(CursorTest, RowsAndFields) {
  ds_.addRow(nullptr, "x");  // ID null
  ds_.setLiveCount(1);
  ASSERT_EQ(ds_.list().rebuildAll(), status::kOk);
  auto c = attached();
  ASSERT_EQ(c->StepRows(1), status::kOk);
  // The filler is neither 0 nor 1, so the null flags checked below must come from the copy.
  std::vector<std::uint8_t> buf(ds_.recordSize(), 0xEE);
  ASSERT_EQ(c->CopyCurrentRow(buf.data()), status::kOk);
  const DSFLDDesc* f = ds_.fieldDescs();
  // The descriptor array counts from 0, while the field numbers given to ReadFieldValue count from
  // 1.
  EXPECT_EQ(buf[f[0].iNullOffsInRec], 1);
  EXPECT_EQ(buf[f[1].iNullOffsInRec], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(buf.data() + f[1].iFldOffsInRec), "x");

  char name[11] = {};
  std::int32_t isNull = -1;
  // A null record pointer reads the current row; a buffer, as in the call further down, is read
  // instead of it. A null destination asks only for the null flag.
  EXPECT_EQ(c->ReadFieldValue(nullptr, 2, name, &isNull), status::kOk);
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(isNull, 0);
  EXPECT_EQ(c->ReadFieldValue(buf.data(), 1, nullptr, &isNull), status::kOk);
  EXPECT_EQ(isNull, 1);
  EXPECT_EQ(c->ReadFieldValue(nullptr, 3, name, &isNull), status::kInvalidParameter);

  DatasetProps props{};
  ASSERT_EQ(c->QueryCursorProps(&props), status::kOk);
  // Four bytes of ID, eleven of NAME and two null flags make 17.
  EXPECT_EQ(props.iRecBufSize, 4 + 11 + 2);
  EXPECT_EQ(props.iBookMarkSize, 20);

  DSIDXDesc desc{};
  // -1 describes the index the cursor is using, 0 the first one in the list; here both are
  // DEFAULT_ORDER, which has no key fields yet.
  ASSERT_EQ(c->DescribeIndexes(-1, &desc), status::kOk);
  EXPECT_STREQ(desc.szName, "DEFAULT_ORDER");
  EXPECT_EQ(desc.iFields, 0);
  EXPECT_EQ(desc.iKeyLen, 0);
  DSIDXDesc listed{};
  ASSERT_EQ(c->DescribeIndexes(0, &listed), status::kOk);
  EXPECT_STREQ(listed.szName, "DEFAULT_ORDER");
}

// Record 1 is loaded; record 2 is inserted and then replaced by 3; record 4 replaces 1. The cursor
// therefore shows ID 9 followed by ID 3. Only the first had a loaded version, so only it counts as
// modified.
TEST_F(CursorTest, RowStateReportsInsertedForModifiedInsertedRow) {
  load({{1, "a"}});
  ASSERT_EQ(ds_.list().createChangeIndex(), status::kOk);
  auto b = ds_.blankBuffer();
  ds_.setInt32(b, 1, 2);
  ASSERT_EQ(ds_.insertLogged(b), status::kOk);  // record 2, inserted
  ds_.setInt32(b, 1, 3);
  ASSERT_EQ(ds_.modifyLogged(2, b), status::kOk);  // record 3 replaces it
  std::vector<std::uint8_t> m = ds_.blankBuffer();
  ds_.setInt32(m, 1, 9);
  ASSERT_EQ(ds_.modifyLogged(1, m), status::kOk);  // record 4 replaces loaded record 1
  auto c = attached();
  std::uint32_t state = 99;
  // A new cursor stands before the first row, where there is no row state to report.
  EXPECT_EQ(c->RowStateOfCurrent(&state), status::kBof);
  ASSERT_EQ(c->StepRows(1), status::kOk);
  ASSERT_EQ(currentId(*c), 9);
  EXPECT_EQ(c->RowStateOfCurrent(&state), status::kOk);
  EXPECT_EQ(state, kRowModified);
  ASSERT_EQ(c->StepRows(1), status::kOk);
  ASSERT_EQ(currentId(*c), 3);
  EXPECT_EQ(c->RowStateOfCurrent(&state), status::kOk);
  EXPECT_EQ(state, kRowInserted);
}

TEST_F(CursorTest, Bookmarks) {
  load({{1, "a"}, {2, "b"}, {3, "c"}});
  auto c = attached();
  // 20 bytes is the iBookMarkSize the cursor reports, so smaller buffers would be overrun.
  std::uint8_t before[20], second[20], third[20];
  ASSERT_EQ(c->TakeBookmark(before), status::kOk);
  ASSERT_EQ(c->StepRows(2), status::kOk);
  ASSERT_EQ(c->TakeBookmark(second), status::kOk);
  // The first word is the position in the index and the word at byte 8 the record number; both are
  // 2 here because the order without keys follows the records.
  EXPECT_EQ(loadU32(second), 2u);
  EXPECT_EQ(loadU32(second + 8), 2u);  // record number
  ASSERT_EQ(c->StepRows(1), status::kOk);
  ASSERT_EQ(c->TakeBookmark(third), status::kOk);
  std::int32_t cmp = 0;
  EXPECT_EQ(c->CompareBookmarks(second, third, &cmp), status::kOk);
  EXPECT_EQ(cmp, -1);
  EXPECT_EQ(c->CompareBookmarks(third, third, &cmp), status::kOk);
  EXPECT_EQ(cmp, 0);
  EXPECT_EQ(c->GoToBookmark(second), status::kOk);
  EXPECT_EQ(currentId(*c), 2);
  // A bookmark may also mark the place before the first row; returning to it reports kBof.
  EXPECT_EQ(c->GoToBookmark(before), status::kBof);

  // After the index changed, a bookmark finds its record's new position.
  ASSERT_EQ(ds_.deleteLogged(1), status::kOk);
  // The bookmark was taken at position 3. With record 1 gone its record is at position 2, so the
  // stored position alone would miss it.
  EXPECT_EQ(c->GoToBookmark(third), status::kOk);
  EXPECT_EQ(currentId(*c), 3);
  std::uint32_t ordinal = 0;
  EXPECT_EQ(c->RowOrdinal(&ordinal), status::kOk);
  EXPECT_EQ(ordinal, 2u);
}

TEST(CursorSync, CurrentRecordDeletedThenStepping) {
  // In an index without keys the next row moves into the position; in a unique keyed index the
  // cursor goes to where the deleted key belongs. Either way the next row is one step forward
  // and the previous row one step back.
  for (bool unique : {false, true}) {
    SCOPED_TRACE(unique);
    FakeDataset ds({{"ID", types::fld::Int32, 4}});
    for (std::int32_t id : {1, 2, 3}) ds.addRow(&id, nullptr);
    ds.setLiveCount(3);
    ASSERT_EQ(ds.list().rebuildAll(), status::kOk);
    auto c = newCursor();
    ASSERT_EQ(c->AttachToDataset(&ds), status::kOk);
    if (unique) {
      DSIDXDesc u = indexDesc("U", {1}, 1);
      ASSERT_EQ(ds.list().DefineIndex(&u), status::kOk);
      ASSERT_EQ(c->OrderByIndexName("U"), status::kOk);
    }
    // The forward round deletes ID 2 and must reach 3 without skipping it. In the second round the
    // index without keys holds 1, 3, 2, because record 4 comes last, so ID 3 is deleted there; the
    // unique index again loses ID 2. One step back gives 1 in both.
    for (const int back : {0, 1}) {
      SCOPED_TRACE(back);
      ASSERT_EQ(c->GoToOrdinal(2), status::kOk);
      // deleteLogged() takes a record number, so the position is translated through the index
      // first.
      ASSERT_EQ(ds.deleteLogged(c->currentIndex()->recordAt(2)), status::kOk);
      std::vector<std::uint8_t> buf(ds.recordSize());
      EXPECT_EQ(c->CopyCurrentRow(buf.data()), status::kKeyDeleted);
      std::int32_t id = 0;
      ASSERT_EQ(c->StepRows(back ? -1 : 1), status::kOk);
      ASSERT_EQ(c->ReadFieldValue(nullptr, 1, &id, nullptr), status::kOk);
      EXPECT_EQ(id, back ? 1 : 3);
      // Put the key back (record 4) for the next round.
      auto b = ds.blankBuffer();
      ds.setInt32(b, 1, 2);
      // Needed only after the forward round, as the backward round is the last.
      if (!back) {
        ASSERT_EQ(ds.insertLogged(b), status::kOk);
      }
    }
  }
}

TEST_F(CursorTest, CursorStaysWithItsRowThroughModifications) {
  load({{1, "a"}, {2, "b"}, {3, "c"}});
  DSIDXDesc d = indexDesc("", {1});
  ASSERT_EQ(ds_.list().DefineIndex(&d), status::kOk);
  auto c = attached();
  ASSERT_EQ(c->StepRows(2), status::kOk);
  // Same key: the new version takes the place; new key: the row moves and the cursor with it.
  for (const std::int32_t id : {2, 9}) {
    auto b = ds_.blankBuffer();
    ds_.setInt32(b, 1, id);
    ds_.setText(b, 2, "new");
    // Looked up again each round: the first modification puts record 4 in this position, and that
    // version is the one to replace next.
    const std::uint32_t old = c->currentIndex()->recordAt(2);  // the current row
    ASSERT_EQ(ds_.modifyLogged(old, b), status::kOk);
    EXPECT_EQ(currentId(*c), id);
    std::uint32_t ordinal = 0;
    ASSERT_EQ(c->RowOrdinal(&ordinal), status::kOk);
    // With ID 2 the order stays 1, 2, 3. With ID 9 it becomes 1, 3, 9, so the row is now third.
    EXPECT_EQ(ordinal, id == 2 ? 2u : 3u);
  }
}

TEST_F(CursorTest, CursorNoticesRebuildOfItsIndex) {
  load({{3, "c"}, {1, "a"}, {2, "b"}});
  auto c = attached();
  ASSERT_EQ(c->StepRows(1), status::kOk);
  ASSERT_EQ(currentId(*c), 3);
  DSIDXDesc d = indexDesc("", {1});
  ASSERT_EQ(ds_.list().DefineIndex(&d), status::kOk);  // rebuilds DEFAULT_ORDER
  EXPECT_EQ(currentId(*c), 3);                         // the same row, now last
  // The end right after this row proves that the cursor took over the new position 3 and did not
  // keep the old position 1.
  EXPECT_EQ(c->StepRows(1), status::kEof);
  ds_.list().recordsCleared();
  std::uint32_t n = 99;
  ASSERT_EQ(c->CountRows(&n), status::kOk);
  EXPECT_EQ(n, 0u);
}

TEST_F(CursorTest, SeekByKey) {
  load({{30, "carrot"}, {10, "apple"}, {20, "banana"}, {20, "Berry"}});
  auto c = attached();
  auto key = ds_.blankBuffer();
  ds_.setInt32(key, 1, 20);
  // DEFAULT_ORDER has no key fields at this point, so there is nothing to seek on.
  EXPECT_EQ(c->SeekKey(SeekMode::KeyEqual, 1, 0, key.data()), status::kNotIndexed);
  // K sorts by ID, then by NAME ignoring case: 10 apple, 20 banana, 20 Berry, 30 carrot.
  DSIDXDesc d = indexDesc("K", {1, 2}, 0, {0, 0}, {0, 1});
  ASSERT_EQ(ds_.list().DefineIndex(&d), status::kOk);
  ASSERT_EQ(c->OrderByIndexName("K"), status::kOk);
  EXPECT_EQ(c->OrderByIndexName("NONE"), status::kNoSuchIndex);

  // An exact seek for 15 reports kRecordNotFound yet still lands on and reads the next greater
  // row, banana. "bb" with two characters falls between "ba" and "be", so greater-or-equal gives
  // Berry.
  struct Case {
    SeekMode mode;
    std::int32_t id;
    const char* text;
    // Number of characters of text to compare after the one full key field; 0 seeks on ID alone.
    std::uint32_t partial;
    StatusCode status;
    const char* row;  // name of the row SeekAndRead returns, null for none
  } cases[] = {
      {SeekMode::KeyEqual, 20, nullptr, 0, status::kOk, "banana"},
      {SeekMode::KeyGreater, 20, nullptr, 0, status::kOk, "carrot"},
      {SeekMode::KeyGreaterOrEqual, 15, nullptr, 0, status::kOk, "banana"},
      {SeekMode::KeyEqual, 15, nullptr, 0, status::kRecordNotFound, "banana"},
      {SeekMode::KeyGreater, 30, nullptr, 0, status::kEof, nullptr},
      {SeekMode::KeyEqual, 20, "BE", 2, status::kOk, "Berry"},
      {SeekMode::KeyGreaterOrEqual, 20, "bb", 2, status::kOk, "Berry"},
  };
  for (const auto& cs : cases) {
    key = ds_.blankBuffer();
    ds_.setInt32(key, 1, cs.id);
    if (cs.text) ds_.setText(key, 2, cs.text);
    std::vector<std::uint8_t> buf(ds_.recordSize(), 0);
    const std::uint32_t n = 1;
    EXPECT_EQ(c->SeekAndRead(cs.mode, n, cs.partial, key.data(), buf.data()), cs.status)
        << cs.id << (cs.text ? cs.text : "");
    if (cs.row) {
      EXPECT_STREQ(reinterpret_cast<const char*>(buf.data() + 4), cs.row) << cs.id;
    }
  }
  // ExtractKey packs the key fields one after another.
  auto rec = ds_.blankBuffer();
  ds_.setInt32(rec, 1, 77);
  ds_.setText(rec, 2, "kiwi");
  // Only the 4 + 11 bytes of the fields, without null flags, so NAME follows at offset 4 as it
  // does in the record.
  std::vector<std::uint8_t> packed(4 + 11, 0xAA);
  ASSERT_EQ(c->ExtractKey(rec.data(), packed.data()), status::kOk);
  EXPECT_EQ(loadI32(packed.data()), 77);
  EXPECT_STREQ(reinterpret_cast<const char*>(packed.data() + 4), "kiwi");
}

TEST_F(CursorTest, ChangeIndexCursorRefusesChanges) {
  load({{1, "a"}});
  ASSERT_EQ(ds_.list().createChangeIndex(), status::kOk);
  auto c = attached();
  EXPECT_EQ(c->InsertRow(nullptr), status::kInvalidParameter);  // no buffer to insert
  ASSERT_EQ(c->OrderByIndexName("CHANGEINDEX"), status::kOk);
  // The same null buffer gave kInvalidParameter on the default order, so the read-only check must
  // come before the buffer check.
  EXPECT_EQ(c->InsertRow(nullptr), status::kReadOnlyIndex);
  EXPECT_EQ(c->DeleteRow(), status::kReadOnlyIndex);
  // The cursor keeps its index alive in the list until released.
  EXPECT_EQ(ds_.list().DiscardIndex("CHANGEINDEX"), status::kIndexInUse);
}

TEST_F(CursorTest, AttachLikeCursorTakesOverPosition) {
  load({{1, "a"}, {2, "b"}});
  auto a = attached();
  ASSERT_EQ(a->StepRows(2), status::kOk);
  auto b = newCursor();
  EXPECT_EQ(b->AttachLikeCursor(nullptr), status::kInvalidParameter);
  ASSERT_EQ(b->AttachLikeCursor(a.get()), status::kOk);
  EXPECT_EQ(currentId(*b), 2);
  // The list and the two cursors hold one reference each; the new cursor takes its own and does
  // not share the first one's.
  EXPECT_EQ(ds_.list().defaultOrder()->referenceCount(), 3u);
}

}  // namespace
}  // namespace ostrel
