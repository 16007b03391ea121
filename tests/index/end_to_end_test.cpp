// Indexes and the cursor over the engine's own dataset, created through the class factory and
// used through the IDSBase and IDSCursor tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/byte_order.hpp"
#include "core/interfaces.hpp"
#include "engine/class_factory.hpp"
#include "engine/dsbase.hpp"
#include "types/field_types.hpp"

namespace ostrel {
namespace {

// Starts from a zeroed descriptor, so the short names copied here end in a zero byte. units1 is
// the length in characters for strings and 0 for ID.
DSFLDDesc field(const char* name, std::int32_t type, std::int32_t units1) {
  DSFLDDesc d{};
  std::strncpy(d.szName, name, 31);
  d.iFldType = type;
  d.iUnits1 = units1;
  return d;
}

// Builds the dataset through the class factory, then keeps the field offsets and record size the
// engine reports, so the tests never assume a record layout.
class EngineCursor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(createEngineObject(kCLSID_DSBase, kIID_IDSBase, ds_), hresult::kOk);
    const DSFLDDesc defs[] = {field("ID", types::fld::Int32, 0),
                              field("NAME", types::fld::String, 10)};
    ASSERT_EQ(ds_->DefineFields(2, defs, "T"), status::kOk);
    DatasetProps p{};
    ASSERT_EQ(ds_->QueryProps(&p), status::kOk);
    // ListFieldDescs writes one descriptor per field into the caller's array, so the vector must
    // have its full size first.
    fields_.resize(static_cast<std::size_t>(p.iFields));
    ASSERT_EQ(ds_->ListFieldDescs(fields_.data()), status::kOk);
    recordSize_ = static_cast<std::size_t>(p.iRecBufSize);
  }
  StatusCode insert(const std::int32_t* id, const char* name) {
    std::vector<std::uint8_t> b(recordSize_, 0);
    // The null flag is a byte of its own in the record: 1 marks ID as null, and its value bytes
    // then stay zero.
    b[static_cast<std::size_t>(fields_[0].iNullOffsInRec)] = id ? 0 : 1;
    if (id) storeI32(b.data() + fields_[0].iFldOffsInRec, *id);
    // Copies at most 10 characters into an 11-byte field; the zeroed buffer supplies the
    // terminator when all ten are used.
    std::strncpy(reinterpret_cast<char*>(b.data() + fields_[1].iFldOffsInRec), name, 10);
    // insertRecord() is called on the engine class, so the interface pointer is cast back to it.
    auto* engine = dynamic_cast<DSBASE*>(ds_.get());
    return engine->insertRecord(b.data(), nullptr);
  }
  RefPtr<TDSCursor> cursor() {
    RefPtr<TDSCursor> c;
    EXPECT_EQ(createEngineObject(kCLSID_DSCursor, kIID_IDSCursor, c), hresult::kOk);
    EXPECT_EQ(c->AttachToDataset(ds_.get()), status::kOk);
    return c;
  }
  // The NAME of every row the cursor presents, in order.
  std::vector<std::string> names(TDSCursor& c) {
    std::vector<std::string> out;
    std::vector<std::uint8_t> b(recordSize_);
    // Rewinds first, so the result does not depend on where the cursor was. Afterwards the cursor
    // stands past the last row, and a caller that needs its old place must restore it.
    EXPECT_EQ(c.GoBeforeFirst(), status::kOk);
    while (c.StepRows(1) == status::kOk) {
      EXPECT_EQ(c.CopyCurrentRow(b.data()), status::kOk);
      out.emplace_back(reinterpret_cast<const char*>(b.data() + fields_[1].iFldOffsInRec));
    }
    return out;
  }

  RefPtr<TDSBASE> ds_;
  std::vector<DSFLDDesc> fields_;
  std::size_t recordSize_ = 0;
};

TEST_F(EngineCursor, DefaultOrderWithoutKeysThenWithDescendingCaseInsensitiveKey) {
  const std::int32_t one = 1, two = 2, three = 3;
  ASSERT_EQ(insert(&one, "beta"), status::kOk);
  ASSERT_EQ(insert(&two, "Alpha"), status::kOk);
  ASSERT_EQ(insert(&three, "BETA"), status::kOk);
  ASSERT_EQ(insert(nullptr, "gamma"), status::kOk);
  {
    // This cursor lives only in the inner block, so it is released before the default order is
    // redefined below.
    auto c = cursor();
    DSIDXDesc d{};
    ASSERT_EQ(c->DescribeIndexes(-1, &d), status::kOk);
    EXPECT_STREQ(d.szName, "DEFAULT_ORDER");
    EXPECT_EQ(d.iFields, 0);
    EXPECT_EQ(d.iKeyLen, 0);
    // Without key fields the rows appear in the order they were inserted.
    EXPECT_EQ(names(*c), (std::vector<std::string>{"beta", "Alpha", "BETA", "gamma"}));
    std::uint32_t state = 0;
    ASSERT_EQ(c->GoToOrdinal(1), status::kOk);
    ASSERT_EQ(c->RowStateOfCurrent(&state), status::kOk);
    EXPECT_EQ(state, 0x04u);  // inserted through the engine
  }
  DSIDXDesc byName{};
  byName.iFields = 1;
  // Field 2 is NAME. Sorted descending and ignoring case, gamma comes first and Alpha last.
  byName.iKeyFields[0] = 2;
  byName.bDescending[0] = 1;
  byName.bCaseInsensitive[0] = 1;
  ASSERT_EQ(ds_->DefineIndex(&byName), status::kOk);  // empty name: DEFAULT_ORDER
  // The default order has a key now, and a second definition is refused instead of replacing it.
  EXPECT_EQ(ds_->DefineIndex(&byName), status::kIndexInUse);
  auto c = cursor();
  // beta == BETA keep their record order.
  EXPECT_EQ(names(*c), (std::vector<std::string>{"gamma", "beta", "BETA", "Alpha"}));
  DSIDXDesc d{};
  ASSERT_EQ(c->DescribeIndexes(-1, &d), status::kOk);
  // Ten characters of NAME plus the terminator.
  EXPECT_EQ(d.iKeyLen, 11);
  EXPECT_EQ(ds_->DiscardIndex("DEFAULT_ORDER"), status::kIndexInUse);
}

TEST_F(EngineCursor, UniqueKeyRefusesEqualRowAndCursorFollowsInsertions) {
  const std::int32_t one = 1, two = 2;
  ASSERT_EQ(insert(&two, "b"), status::kOk);
  DSIDXDesc pk{};
  std::strcpy(pk.szName, "PK");
  pk.iFields = 1;
  pk.iKeyFields[0] = 1;
  pk.bUnique = 2;
  ASSERT_EQ(ds_->DefineIndex(&pk), status::kOk);
  // ID 2 is already present, so the row is refused although its NAME differs.
  EXPECT_EQ(insert(&two, "again"), status::kKeyViolation);
  DatasetProps p{};
  ASSERT_EQ(ds_->QueryProps(&p), status::kOk);
  // Sized from properties read after PK was defined, so the list has room for it.
  std::vector<DSIDXDesc> listed(static_cast<std::size_t>(p.iIndexes));
  ASSERT_EQ(ds_->ListIndexDescs(listed.data()), status::kOk);
  bool sawPk = false;
  // Looks through the whole list, so the test does not depend on where PK stands in it.
  for (const auto& d : listed) sawPk = sawPk || std::strcmp(d.szName, "PK") == 0;
  EXPECT_TRUE(sawPk);

  auto c = cursor();
  ASSERT_EQ(c->OrderByIndexName("PK"), status::kOk);
  ASSERT_EQ(c->StepRows(1), status::kOk);
  std::uint8_t mark[20];
  ASSERT_EQ(c->TakeBookmark(mark), status::kOk);
  ASSERT_EQ(insert(&one, "a"), status::kOk);  // sorts before the current row
  std::uint32_t ordinal = 0;
  ASSERT_EQ(c->RowOrdinal(&ordinal), status::kOk);
  // The row was first until ID 1 went in ahead of it.
  EXPECT_EQ(ordinal, 2u);  // the cursor stayed on its record
  EXPECT_EQ(names(*c), (std::vector<std::string>{"a", "b"}));
  // names() left the cursor after the last row. The bookmark was taken at position 1, where ID 1
  // now stands, yet it must lead back to ID 2.
  ASSERT_EQ(c->GoToBookmark(mark), status::kOk);
  std::int32_t id = 0;
  ASSERT_EQ(c->ReadFieldValue(nullptr, 1, &id, nullptr), status::kOk);
  EXPECT_EQ(id, 2);
}

// NAME order starts as a, b, c for records 2, 3, 1. Record 2 becomes "d" and record 3 becomes "e",
// so both move behind "c".
TEST_F(EngineCursor, ModificationsMoveRowsInKeyedDefaultOrder) {
  const std::int32_t ids[] = {1, 2, 3};
  const char* texts[] = {"c", "a", "b"};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(insert(&ids[i], texts[i]), status::kOk);
  DSIDXDesc byName{};
  byName.iFields = 1;
  byName.iKeyFields[0] = 2;
  ASSERT_EQ(ds_->DefineIndex(&byName), status::kOk);
  auto* engine = dynamic_cast<DSBASE*>(ds_.get());
  std::vector<std::uint8_t> b(recordSize_, 0);
  // Logged: a new version replaces record 2; in place (logging off): record 3 changes.
  for (const bool logging : {true, false}) {
    ASSERT_EQ(ds_->WriteProperty(0, logging ? 1 : 0), status::kOk);
    const std::uint32_t record = logging ? 2 : 3;
    // Fetches the whole record first, so that only NAME changes and ID and the null flags keep
    // their values.
    engine->recordToBuffer(record, b.data());
    std::strcpy(reinterpret_cast<char*>(b.data() + fields_[1].iFldOffsInRec), logging ? "d" : "e");
    ASSERT_EQ(engine->modifyRecord(record, b.data(), nullptr), status::kOk);
  }
  // Created after both changes, so the order it shows comes from the index itself and not from a
  // cursor following its row.
  auto c = cursor();
  EXPECT_EQ(names(*c), (std::vector<std::string>{"c", "d", "e"}));
}

}  // namespace
}  // namespace ostrel
