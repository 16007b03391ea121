// The remaining IDSBase slots of the dataset: properties and their propagation, status texts,
// value comparison, nested datasets, structure clones and the reserved slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsbase_test_util.hpp"
#include "engine/dsbase.hpp"

namespace ostrel {
namespace {

using testing::Dataset;
using testing::fieldDesc;
namespace fld = types::fld;

// id, N { c, M { g } }: a nested table inside a nested table.
void defineWithNested(Dataset& t) {
  // The descriptors form one flat list in depth-first order. The last argument of a nested table
  // is the number of descriptors below it: 3 for N (c, M and g) and 1 for M (g). Adding a field
  // inside M means raising both. A failing ASSERT_EQ leaves only this helper, so the calling test
  // would still run on.
  ASSERT_EQ(t.define({fieldDesc("id", fld::Int32), fieldDesc("N", fld::NestedTable, 1, 3),
                      fieldDesc("c", fld::Int32), fieldDesc("M", fld::NestedTable, 1, 1),
                      fieldDesc("g", fld::Int16)}),
            status::kOk);
}

// Reads a property of a nested dataset, which is held as a plain TDSBASE without the Dataset
// wrapper. The value starts with all bits set, so a read that reports success but stores nothing
// can't pass for 0.
std::uint32_t readOf(TDSBASE* ds, std::uint32_t property) {
  std::uint32_t v = 0xFFFFFFFF;
  EXPECT_EQ(ds->ReadProperty(property, &v), status::kOk);
  return v;
}

TEST(DatasetProperties, DefaultsAndAccess) {
  Dataset t;
  const struct {
    std::uint32_t property;
    std::uint32_t value;
  } defaults[] = {{prop::kChangeLogging, 1}, {prop::kReadOnly, 0},   {prop::kLiveRecords, 0},
                  {prop::kIsDelta, 0},       {prop::kStreamMode, 0}, {prop::kCodePage, 0},
                  {prop::kPartial, 0},       {prop::kSavepoint, 0}};
  for (const auto& d : defaults) EXPECT_EQ(t.property(d.property), d.value) << d.property;
  // Read-only and unknown numbers refuse writes.
  for (const std::uint32_t n : {2u, 5u, 7u, 10u, 13u, 15u, 17u, 28u, 1000u}) {
    EXPECT_EQ(t.ds()->WriteProperty(n, 1), status::kInvalidParameter) << n;
  }
  std::uint32_t v = 0;
  EXPECT_EQ(t.ds()->ReadProperty(28, &v), status::kInvalidParameter);
  // For this property the answer depends on the pointer: null is accepted, while a real buffer is
  // refused.
  EXPECT_EQ(t.ds()->ReadProperty(prop::kReserved14, nullptr), status::kOk);
  EXPECT_EQ(t.ds()->ReadProperty(prop::kReserved14, &v), status::kInvalidParameter);
  ASSERT_EQ(t.ds()->WriteProperty(prop::kReadOnly, 1), status::kOk);
  EXPECT_EQ(t.property(prop::kReadOnly), 1u);
  ASSERT_EQ(t.ds()->WriteProperty(prop::kSemantics, 0x4), status::kOk);
  ASSERT_EQ(t.ds()->WriteProperty(prop::kSemantics, 0x8), status::kOk);
  EXPECT_EQ(t.property(prop::kSemantics), 0xCu);  // writes OR in
  // Property 4 without a parked reader, property 6 without an auto-increment field.
  EXPECT_EQ(t.ds()->WriteProperty(prop::kPartial, 1), status::kNotApplicable);
  EXPECT_EQ(t.ds()->WriteProperty(prop::kNoAutoInc, 1), status::kNotApplicable);
  // Without an auto-increment field only switching the setting on is refused; writing 0 still
  // succeeds.
  EXPECT_EQ(t.ds()->WriteProperty(prop::kNoAutoInc, 0), status::kOk);
}

TEST(DatasetProperties, PropagatedWritesReachEveryNestedDataset) {
  Dataset t;
  defineWithNested(t);
  TDSBASE* child = nullptr;
  // Index 0 yields the only nested dataset here, the one of N; other tests reach the same one by
  // N's field number, 2. The pointer comes with a reference, which adopt takes over.
  ASSERT_EQ(t.ds()->NestedDataset(0, &child), status::kOk);
  RefPtr<TDSBASE> c = RefPtr<TDSBASE>::adopt(child);
  TDSBASE* grandchild = nullptr;
  ASSERT_EQ(c->NestedDataset(0, &grandchild), status::kOk);
  RefPtr<TDSBASE> g = RefPtr<TDSBASE>::adopt(grandchild);

  const struct {
    std::uint32_t property;
    std::uint32_t value;
    bool propagated;
  } cases[] = {{prop::kStreamMode, 13, true},    {prop::kChangeLogging, 0, true},
               {prop::kDisableDeletes, 1, true}, {prop::kKeepTrailingSpaces, 1, true},
               {prop::kReadOnly, 1, false},      {prop::kCodePage, 1252, false}};
  for (const auto& k : cases) {
    // Taken from g alone but also expected of c, which holds only while both nested datasets start
    // with the same setting. Each case uses a property of its own, so earlier cases don't disturb
    // this value.
    const std::uint32_t before = readOf(g.get(), k.property);
    // The code page case runs with kReadOnly already set to 1 by the case before it, so a
    // read-only dataset must still accept property writes.
    ASSERT_EQ(t.ds()->WriteProperty(k.property, k.value), status::kOk);
    EXPECT_EQ(t.property(k.property), k.value);
    EXPECT_EQ(readOf(c.get(), k.property), k.propagated ? k.value : before) << k.property;
    EXPECT_EQ(readOf(g.get(), k.property), k.propagated ? k.value : before) << k.property;
  }
  // A zero change counter reads the first nonzero one among the nested datasets.
  ASSERT_EQ(g->WriteProperty(prop::kChangeCounter, 7), status::kOk);
  // The 7 was written only to g, two levels down, so the search has to pass through the child,
  // whose own counter was never written.
  EXPECT_EQ(t.property(prop::kChangeCounter), 7u);
}

TEST(DatasetProperties, FieldNamesAndParents) {
  Dataset t;
  // Four descriptors give five fields, numbered from 1: P is 1, x is 2, A is 3, and the one
  // element descriptor y is repeated for the 2 elements, A[0] as 4 and A[1] as 5. Element names
  // are built from the array's name and index, not from y.
  ASSERT_EQ(t.define({fieldDesc("P", fld::Adt, 2), fieldDesc("x", fld::Int32),
                      fieldDesc("A", fld::Array, 2), fieldDesc("y", fld::Int32)}),
            status::kOk);
  std::uint8_t buffer[256] = {};
  // The buffer is both input and output: the field number goes in as its first four bytes and the
  // answer overwrites it, so the number must be stored again before each call.
  storeU32(buffer, 5);  // A[1]
  ASSERT_EQ(t.ds()->ReadProperty(prop::kFullFieldName, buffer), status::kOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "P.A[1]");
  storeU32(buffer, 2);
  ASSERT_EQ(t.ds()->ReadProperty(prop::kFullFieldName, buffer), status::kOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "P.x");
  storeU32(buffer, 4);
  ASSERT_EQ(t.ds()->ReadProperty(prop::kParentField, buffer), status::kOk);
  EXPECT_EQ(loadU32(buffer), 3u);
  // Both ends of the range are refused: numbering starts at 1, so 0 is no field, and 9 lies beyond
  // the last one, 5.
  storeU32(buffer, 0);
  EXPECT_EQ(t.ds()->ReadProperty(prop::kFullFieldName, buffer), status::kInvalidParameter);
  storeU32(buffer, 9);
  EXPECT_EQ(t.ds()->ReadProperty(prop::kParentField, buffer), status::kInvalidParameter);
}

TEST(DatasetSlots, ReservedSlotsAndStatusTexts) {
  Dataset t;
  EXPECT_EQ(t.ds()->Reserved23(), status::kNotApplicable);
  EXPECT_EQ(t.ds()->Reserved24(), status::kNotApplicable);
  EXPECT_EQ(t.ds()->Reserved25(), status::kNotApplicable);
  EXPECT_EQ(t.ds()->Reserved26(), status::kOk);
  char text[128];
  ASSERT_EQ(t.ds()->StatusText(status::kKeyViolation, text), status::kOk);
  EXPECT_STREQ(text, "Key violation.");
  // Old text is put in first so that the empty string below proves an unknown code clears the
  // buffer instead of leaving the previous message.
  std::strcpy(text, "stale");
  EXPECT_EQ(t.ds()->StatusText(0x1234, text), status::kNotFound);
  EXPECT_STREQ(text, "");
  // With no buffer the same unknown code gives kOk instead of kNotFound.
  EXPECT_EQ(t.ds()->StatusText(0x1234, nullptr), status::kOk);
  void* out = nullptr;
  EXPECT_EQ(t.ds()->QueryInterface(kIID_IDSCursor, &out), hresult::kNoInterface);
  EXPECT_EQ(out, nullptr);
}

TEST(DatasetSlots, CompareFieldValues) {
  // No fields are defined: the type, both values and the units all come as arguments, so the
  // comparison needs no structure. A null pointer stands for a null value, which equals another
  // null and sorts before a present one. The string cases pass 10 units for texts of at most 3
  // letters, so comparing has to end at the zero byte.
  Dataset t;
  const std::int32_t a = 5;
  const std::int32_t b = 9;
  const double x = 1.5;
  const double y = 2.5;
  const char s1[] = "abc";
  const char s2[] = "abd";
  const char s3[] = "ab";
  const struct {
    std::int32_t type;
    const void* l;
    const void* r;
    std::int32_t units;
    int sign;
  } cases[] = {
      {fld::Int32, nullptr, nullptr, 0, 0}, {fld::Int32, &a, nullptr, 0, 1},
      {fld::Int32, nullptr, &a, 0, -1},     {fld::Int32, &a, &b, 0, -1},
      {fld::Int32, &b, &a, 0, 1},           {fld::Float, &x, &y, 0, 1},
      {fld::Float, &x, &x, 0, 0},           {fld::String, s1, s2, 10, -1},
      {fld::String, s3, s2, 10, -1},        {fld::String, s2, s3, 10, 1},
      {fld::Bytes, s2, s1, 3, 1},
  };
  for (const auto& c : cases) {
    const std::int32_t r = t.ds()->CompareFieldValues(c.type, c.l, c.r, c.units, 0);
    // Reduces the result to -1, 0 or 1, since the table fixes only its sign: 4 becomes 1 - 0 = 1
    // and -4 becomes 0 - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.type;
  }
  // The Int32 result is the left value minus the right, 9 - 5 = 4.
  EXPECT_EQ(t.ds()->CompareFieldValues(fld::Int32, &b, &a, 0, 0), 4);  // by difference
}

TEST(DatasetSlots, CloneStructure) {
  Dataset t;
  defineWithNested(t);
  TDSBASE* clone = nullptr;
  ASSERT_EQ(t.ds()->CloneStructure(1, false, false, &clone), status::kOk);
  RefPtr<TDSBASE> c = RefPtr<TDSBASE>::adopt(clone);
  DatasetProps p{};
  c->QueryProps(&p);
  EXPECT_STREQ(p.szName, "T_DELTA");
  // Only top-level fields count, id and N; c, M and g belong to the nested datasets.
  EXPECT_EQ(p.iFields, 2);
  TDSBASE* nested = nullptr;
  ASSERT_EQ(c->NestedDataset(2, &nested), status::kOk);
  RefPtr<TDSBASE> n = RefPtr<TDSBASE>::adopt(nested);
  n->QueryProps(&p);
  EXPECT_EQ(p.iFields, 3);  // c, M and one link field

  // The same pointer variable can be reused because c already owns the first clone.
  ASSERT_EQ(t.ds()->CloneStructure(2, false, false, &clone), status::kOk);
  RefPtr<TDSBASE> e = RefPtr<TDSBASE>::adopt(clone);
  e->QueryProps(&p);
  // The 2 fields of the dataset plus 6 error fields. This has to stop the test on a mismatch,
  // because ListFieldDescs gets no length and fills the 8 entries allocated next. The array counts
  // from 0, so f[2] is field 3, the first error field, and f[7] is field 8, the last.
  ASSERT_EQ(p.iFields, 8);
  std::vector<DSFLDDesc> f(8);
  e->ListFieldDescs(f.data());
  EXPECT_STREQ(f[2].szName, "ERROR_RECORDNO");
  EXPECT_STREQ(f[7].szName, "ERROR_CODE");
}

// The server's answer as an error packet (the structure clone of kind 2): without rows every
// change was accepted and is committed; a row names a rejected change by its record in the
// change set, which stays pending with its error while the others are committed.
TEST(DatasetSlots, ReconcileChangesWithAnErrorPacket) {
  Dataset t;
  ASSERT_EQ(t.define({fieldDesc("id", fld::Int32)}), status::kOk);
  // Inserts a record with only its first field set, working on the raw record buffer. The last
  // fieldCount() bytes hold one null state per field: all are set to 1 for null, then that of
  // field 1 is cleared and the id stored at its offset. It serves both the dataset and the error
  // packet, as each has the Int32 id as field 1.
  auto insertInto = [](DSBASE& ds, std::int32_t id) {
    std::vector<std::uint8_t> row(ds.recordSize(), 0);
    std::memset(row.data() + ds.recordSize() - ds.fieldCount(), 1, ds.fieldCount());  // nulls
    row[ds.field(1).iNullOffsInRec] = 0;
    storeI32(row.data() + ds.field(1).iFldOffsInRec, id);
    return ds.insertRecord(row.data(), nullptr);
  };
  // Uses EXPECT_EQ since ASSERT_EQ returns without a value and can't be used in a function that
  // returns one.
  auto saved = [](TDSBASE& ds) {
    PacketBytes p;
    EXPECT_EQ(ds.SavePacket(&p), status::kOk);
    return p;
  };
  ASSERT_EQ(insertInto(t.engine(), 1), status::kOk);
  ASSERT_EQ(insertInto(t.engine(), 2), status::kOk);
  TDSBASE* clone = nullptr;
  ASSERT_EQ(t.ds()->CloneStructure(2, false, false, &clone), status::kOk);
  RefPtr<TDSBASE> errors = RefPtr<TDSBASE>::adopt(clone);
  DSBASE& e = *static_cast<DSBASE*>(errors.get());
  // Has to be saved before the first error row is inserted, as a packet without rows is what means
  // that every change was accepted.
  const PacketBytes none = saved(*errors);
  // One error row: the change set's record 2 (the insert of id 2), ERROR_RECORDNO field 2.
  ASSERT_EQ(insertInto(e, 2), status::kOk);
  const std::int32_t two = 2, code = 19;
  // storeValue gets no length, so the buffer has the full width of the field; the zero fill also
  // ends the text after its 9 letters.
  std::vector<char> message(static_cast<std::size_t>(e.field(4).iFldLen), 0);
  std::memcpy(message.data(), "duplicate", 9);
  ASSERT_EQ(e.storeValue(1, 2, &two), status::kOk);
  ASSERT_EQ(e.storeValue(1, 4, message.data()), status::kOk);
  ASSERT_EQ(e.storeValue(1, 7, &code), status::kOk);
  const PacketBytes rejected = saved(*errors);
  // The change set holds only 2 records, so an error row for record 3 matches none of them. The
  // row is changed only after the rejected packet has been saved.
  const std::int32_t beyond = 3;
  ASSERT_EQ(e.storeValue(1, 2, &beyond), status::kOk);
  const PacketBytes outside = saved(*errors);

  EXPECT_EQ(t.ds()->ReconcileChanges(outside, nullptr, nullptr), status::kMismatch);
  // The dataset's own packet lacks the error fields, so it is refused as well. Both refusals come
  // before the accepted answer so that the count below can show they left the 2 pending changes
  // alone.
  EXPECT_EQ(t.ds()->ReconcileChanges(saved(*t.ds()), nullptr, nullptr), status::kMismatch);
  EXPECT_EQ(t.engine().changeLog().count(), 2u);
  ASSERT_EQ(t.ds()->ReconcileChanges(rejected, nullptr, nullptr), status::kOk);
  ASSERT_EQ(t.engine().changeLog().count(), 1u);  // the insert of id 2 stays, with its error
  EXPECT_EQ(t.engine().changeLog().at(0).record, 2u);
  // Record 1 was accepted and is now an ordinary row, while record 2 keeps its inserted status and
  // can be sent again.
  EXPECT_EQ(t.engine().store().status(1), 0);
  EXPECT_EQ(t.engine().store().status(2), kRowInserted);
  ASSERT_NE(t.engine().changeError(2), nullptr);
  EXPECT_EQ(t.engine().changeError(2)->recordNo, 2);
  EXPECT_EQ(t.engine().changeError(2)->message, "duplicate");
  EXPECT_EQ(t.engine().changeError(2)->code, 19);
  EXPECT_EQ(t.engine().changeError(1), nullptr);

  // The empty answer now accepts the change left over from the previous round, which also drops
  // its stored error.
  EXPECT_EQ(t.ds()->ReconcileChanges(none, nullptr, nullptr), status::kOk);
  EXPECT_EQ(t.engine().changeLog().count(), 0u);
  EXPECT_EQ(t.engine().changeError(2), nullptr);
  EXPECT_EQ(t.property(5), 2u);  // the inserted rows stay, now committed

  // ReconcileNested with the change set and its answer: the change set must be the pending one.
  ASSERT_EQ(insertInto(t.engine(), 3), status::kOk);
  TDSBASE* made = nullptr;
  ASSERT_EQ(t.ds()->ExtractChanges(&made), status::kOk);
  RefPtr<TDSBASE> changes = RefPtr<TDSBASE>::adopt(made);
  const PacketBytes changeSet = saved(*changes);
  ASSERT_EQ(insertInto(t.engine(), 4), status::kOk);  // a change the server has not seen
  // The log now holds the inserts of ids 3 and 4 but the change set only that of id 3, so the
  // answer can't be applied to it.
  EXPECT_EQ(t.ds()->ReconcileNested(nullptr, &changeSet, &rejected, nullptr, nullptr),
            status::kMismatch);
  // Goes back to one pending change, which takes out id 4, so the log matches the change set again
  // and the next call succeeds.
  ASSERT_EQ(t.ds()->UndoToSavepoint(1), status::kOk);
  ASSERT_EQ(t.ds()->ReconcileNested(nullptr, &changeSet, &none, nullptr, nullptr), status::kOk);
  EXPECT_EQ(t.engine().changeLog().count(), 0u);
  // Ids 1, 2 and 3 remain; the insert of id 4 was undone before the commit.
  EXPECT_EQ(t.property(5), 3u);
}

// LinkNested gives a nested dataset its link fields, which travel as MD_FIELDLINKS.
TEST(DatasetSlots, LinkNestedSetsLinkFieldsThatSaveAndLoadBack) {
  Dataset t;
  defineWithNested(t);
  TDSBASE* nested = nullptr;
  ASSERT_EQ(t.ds()->NestedDataset(2, &nested), status::kOk);
  RefPtr<TDSBASE> child = RefPtr<TDSBASE>::adopt(nested);
  const std::uint32_t master[] = {1};
  const std::uint32_t detail[] = {1};
  const std::uint32_t beyond[] = {9};
  // Three refusals before the valid call: the dataset is not nested in itself, field 9 doesn't
  // exist in a child holding c and M, and a link needs at least one field pair. The valid call
  // links id of the master to c of the detail, each being field 1 of its own dataset.
  EXPECT_EQ(t.ds()->LinkNested(t.ds(), 1, master, detail, "", ""), status::kInvalidParameter);
  EXPECT_EQ(t.ds()->LinkNested(child.get(), 1, master, beyond, "", ""), status::kInvalidParameter);
  EXPECT_EQ(t.ds()->LinkNested(child.get(), 0, master, detail, "", ""), status::kInvalidParameter);
  ASSERT_EQ(t.ds()->LinkNested(child.get(), 1, master, detail, "", ""), status::kOk);

  PacketBytes packet;
  ASSERT_EQ(t.ds()->SavePacket(&packet), status::kOk);
  Dataset again;
  // The receiving dataset is never defined: structure and links both come out of the packet.
  ASSERT_EQ(again.ds()->LoadPacket(packet, true), status::kOk);
  ASSERT_EQ(again.engine().nestedCount(), 1u);
  EXPECT_EQ(again.engine().nestedAt(0).masterFields, std::vector<std::uint32_t>{1});
  EXPECT_EQ(again.engine().nestedAt(0).detailFields, std::vector<std::uint32_t>{1});
  PacketBytes twice;
  ASSERT_EQ(again.ds()->SavePacket(&twice), status::kOk);
  // Must stop the test on a mismatch, since the comparison below reads packet.length() bytes from
  // both buffers.
  ASSERT_EQ(twice.length(), packet.length());
  EXPECT_EQ(std::memcmp(twice.data(), packet.data(), static_cast<std::size_t>(packet.length())), 0);

  // Not while changes are pending.
  std::vector<std::uint8_t> row(t.engine().recordSize(), 0);
  // One insert is enough to make a change pending; the link call that succeeded above is then
  // refused with the same arguments.
  ASSERT_EQ(t.engine().insertRecord(row.data(), nullptr), status::kOk);
  EXPECT_EQ(t.ds()->LinkNested(child.get(), 1, master, detail, "", ""), status::kNotApplicable);
}

// SetCalcCallback fills the client calculated field of every live record, and of each record an
// insert or a modification stores; the indexes follow the new values.
TEST(DatasetSlots, CalcCallbackFillsClientCalculatedFields) {
  Dataset t;
  ASSERT_EQ(t.define({fieldDesc("id", fld::Int32)}), status::kOk);
  DSBASE& ds = t.engine();
  std::vector<std::uint8_t> row;
  // Builds the row afresh at the current record size, which grows once AddCalcField adds the
  // second field. From then on the last byte is that field's null state, set to 1 so that a
  // present value can only come from the callback.
  auto insert = [&](std::int32_t id) {
    row.assign(ds.recordSize(), 0);
    storeI32(row.data(), id);
    if (ds.fieldCount() > 1) row[ds.recordSize() - 1] = 1;  // calculated field null
    return ds.insertRecord(row.data(), nullptr);
  };
  // The ids are out of order on purpose: records 1, 2 and 3 hold ids 3, 1 and 2, so index order
  // can't be mistaken for record order.
  for (const std::int32_t id : {3, 1, 2}) ASSERT_EQ(insert(id), status::kOk);
  DSFLDDesc calc = fieldDesc("twice", fld::Int32);
  calc.bCalculated = 1;
  ASSERT_EQ(t.ds()->AddCalcField(&calc), status::kOk);
  // Defined while all calculated values are still null, so installing the callback has to re-sort
  // it. Key fields are numbered from 1, and 2 is the calculated field.
  DSIDXDesc byCalc{};
  std::strcpy(byCalc.szName, "BYCALC");
  byCalc.iFields = 1;
  byCalc.iKeyFields[0] = 2;
  ASSERT_EQ(t.ds()->DefineIndex(&byCalc), status::kOk);

  struct Factor {
    // Works on the raw record of exactly two Int32 fields: id at byte 0, the calculated value at
    // 4, and the null states at 8 and 9. Another field or type would move these offsets. data is
    // the pointer given to SetCalcCallback and is read on each call, so factor has to live as long
    // as the callback is installed.
    static StatusCode apply(void* data, std::uint8_t* buffer) {
      storeI32(buffer + 4, loadI32(buffer) * *static_cast<std::int32_t*>(data));
      buffer[9] = 0;  // null state of field 2: present
      return status::kOk;
    }
  };
  std::int32_t factor = 2;
  ASSERT_EQ(t.ds()->SetCalcCallback(&factor, &Factor::apply), status::kOk);
  ASSERT_EQ(insert(5), status::kOk);
  // Gives the calculated value, or -1 for null. The state starts as 9, so a fetch that leaves it
  // unset doesn't look like a present value. With a factor of -1 the record of id 1 really holds
  // -1, so this marker can't tell the two apart there.
  auto calculated = [&](std::uint32_t record) {
    std::uint8_t v[4] = {};
    std::uint8_t state = 9;
    EXPECT_EQ(ds.fetchValue(record, 2, v, &state), status::kOk);
    return state == 0 ? loadI32(v) : -1;
  };
  // Ids 3, 1, 2 and 5 times 2. The first three were stored before the callback existed and are
  // filled when it is installed; the fourth is filled by its insert.
  EXPECT_EQ((std::vector<std::int32_t>{calculated(1), calculated(2), calculated(3), calculated(4)}),
            (std::vector<std::int32_t>{6, 2, 4, 10}));
  DSIDX* index = nullptr;
  ASSERT_EQ(ds.indexes().findIndex("BYCALC", &index), status::kOk);
  // Index positions start at 1. The keys in order are 2, 4, 6 and 10, and 2 belongs to record 2.
  EXPECT_EQ(index->recordAt(1), 2u);  // id 1, the smallest

  factor = -1;  // reinstalled: recomputed, and the index reordered
  ASSERT_EQ(t.ds()->SetCalcCallback(&factor, &Factor::apply), status::kOk);
  EXPECT_EQ(calculated(4), -5);
  // The keys are now -3, -1, -2 and -5 for records 1 to 4, so record 4 comes first. The index
  // pointer found earlier must still be valid after the rebuild.
  EXPECT_EQ(index->recordAt(1), 4u);  // id 5, now the smallest

  // A null function removes the callback; the next insert then keeps the null state that the row
  // was built with.
  ASSERT_EQ(t.ds()->SetCalcCallback(nullptr, nullptr), status::kOk);
  ASSERT_EQ(insert(7), status::kOk);
  EXPECT_EQ(calculated(5), -1);  // left null without a callback
}

TEST(DatasetSlots, ReleaseDestroysTheDataset) {
  const long before = ModuleCounters::liveObjects();
  {
    // The inner block ends the dataset's life before the second count is read. The 3 live objects
    // are the dataset itself and the nested ones of N and M, so destroying the outer one must
    // release both levels below it.
    Dataset t;
    defineWithNested(t);
    EXPECT_EQ(ModuleCounters::liveObjects(), before + 3);
  }
  EXPECT_EQ(ModuleCounters::liveObjects(), before);
}

}  // namespace
}  // namespace ostrel
