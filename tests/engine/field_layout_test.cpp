// Field descriptors and record layout through DefineFields, ListFieldDescs and QueryProps.
#include <gtest/gtest.h>

#include <string>

#include "dsbase_test_util.hpp"
#include "engine/dsbase.hpp"

namespace ostrel {
namespace {

using testing::Dataset;
using testing::fieldDesc;
namespace fld = types::fld;

// One descriptor to define and what the engine must report for it: fldLen is the bytes the value
// takes in a record, units1 the width read back, which can differ from the width asked for (an
// Int8 defined without one reports 1).
struct LengthCase {
  DSFLDDesc desc;
  std::int32_t fldLen;
  std::int32_t units1;
};

// The expected lengths follow from the width. A String adds one byte for its terminating zero, so
// 20 gives 21, and a length of 21 given without a width yields 20 again. A Bcd takes two bytes
// plus one for each two digits, rounded up: 32 digits give 2 + 16 = 18, 5 digits give 2 + 3 = 5.
// VarBytes and UniString add two bytes to the width, plain Bytes add none.
TEST(FieldLayout, FieldLengthsByType) {
  const LengthCase cases[] = {
      {fieldDesc("s", fld::String, 20), 21, 20},
      {fieldDesc("s", fld::String, 0, 0, 21), 21, 20},
      {fieldDesc("b", fld::Bcd, 32, 4), 18, 32},
      {fieldDesc("b", fld::Bcd, 5), 5, 5},
      {fieldDesc("b", fld::Bcd, 0), 3, 1},  // no precision: one digit, and its length
      {fieldDesc("i", fld::Int8), 2, 1},
      {fieldDesc("u", fld::UInt8), 2, 1},
      {fieldDesc("o", fld::Boolean8), 2, 1},
      {fieldDesc("o", fld::Boolean32), 4, 1},
      {fieldDesc("t", fld::SqlTimeStampOffset), 20, 1},
      {fieldDesc("w", fld::UniString, 10), 12, 10},
      {fieldDesc("v", fld::VarBytes, 10), 12, 10},
      {fieldDesc("y", fld::Bytes, 7), 7, 7},
      {fieldDesc("x", fld::Extended), 10, 1},
      {fieldDesc("m", fld::Blob), 4, 0},
  };
  for (const LengthCase& c : cases) {
    // Each case needs its own dataset, because defining fields on one that already has them
    // changes nothing and the old layout would be measured.
    Dataset t;
    ASSERT_EQ(t.define({c.desc}), status::kOk) << c.desc.iFldType;
    const auto f = t.fields();
    // Stops the test here when the list is empty, since the next lines index f[0] unchecked.
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].iFldLen, c.fldLen) << "type " << c.desc.iFldType;
    EXPECT_EQ(f[0].iUnits1, c.units1) << "type " << c.desc.iFldType;
  }
}

// Each descriptor is refused for its size or for the children it lacks. Besides the status, the
// loop checks that nothing of the failed definition remains.
TEST(FieldLayout, RefusedDefinitions) {
  const struct {
    DSFLDDesc desc;
    StatusCode status;
  } cases[] = {
      {fieldDesc("s", fld::String), status::kInvalidParameter},
      {fieldDesc("y", fld::Bytes), status::kInvalidParameter},
      {fieldDesc("a", fld::Adt, 0), status::kInvalidFieldType},
      {fieldDesc("n", fld::NestedTable, 0), status::kInvalidFieldType},
      {fieldDesc("a", fld::Array, 2), status::kInvalidParameter},  // no element
      {fieldDesc("s", fld::String, 70000), status::kInvalidFieldType},
  };
  for (const auto& c : cases) {
    Dataset t;
    EXPECT_EQ(t.define({c.desc}), c.status) << c.desc.iFldType;
    DatasetProps p{};
    t.ds()->QueryProps(&p);
    EXPECT_EQ(p.iFields, 0);
    // A failed definition leaves the dataset without fields: a second one is accepted.
    EXPECT_EQ(t.define({fieldDesc("i", fld::Int32)}), status::kOk);
  }
  Dataset none;
  // A definition of no fields through a null pointer is an error, not an empty dataset.
  EXPECT_EQ(none.ds()->DefineFields(0, nullptr, "x"), status::kInvalidParameter);
}

// Values are packed in field order without alignment, then one null byte per field follows. Int32
// fills 0 to 3, String(10) takes 11 bytes from 4, and Float takes 8 from 15, ending at 23. The
// null bytes are 23, 24 and 25, so the record is 26 bytes long. A Float at an odd offset must
// therefore be copied out, not read through a double pointer.
TEST(FieldLayout, RecordOffsetsAndNullBytes) {
  Dataset t;
  ASSERT_EQ(t.define({fieldDesc("a", fld::Int32), fieldDesc("b", fld::String, 10),
                      fieldDesc("c", fld::Float)}),
            status::kOk);
  DatasetProps p{};
  ASSERT_EQ(t.ds()->QueryProps(&p), status::kOk);
  EXPECT_EQ(p.iRecBufSize, 26);
  EXPECT_EQ(p.iBookMarkSize, 20);
  EXPECT_STREQ(p.szName, "T");
  const auto f = t.fields();
  const std::int32_t offsets[] = {0, 4, 15};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f[i].iFldOffsInRec, offsets[i]);
    EXPECT_EQ(f[i].iNullOffsInRec, 23 + i);
    // Field ids count from 1, which leaves 0 free to mean "no parent" in iFieldIDParent.
    EXPECT_EQ(f[i].iFieldID, i + 1);
    EXPECT_EQ(f[i].iFieldIDParent, 0);
  }
  // A second definition has no effect.
  EXPECT_EQ(t.define({fieldDesc("z", fld::Int16)}), status::kOk);
  EXPECT_EQ(t.fields().size(), 3u);
}

// The element descriptor E is repeated once per element and renamed after the array, so three
// descriptors become five fields. B starts at 12, which is three Int32 elements of 4 bytes: the
// array field itself takes no value bytes.
TEST(FieldLayout, ArrayExpansionAndCollapsedView) {
  Dataset t;
  ASSERT_EQ(t.define({fieldDesc("A", fld::Array, 3), fieldDesc("E", fld::Int32),
                      fieldDesc("B", fld::Int16)}),
            status::kOk);
  auto f = t.fields();
  ASSERT_EQ(f.size(), 5u);
  const char* names[] = {"A", "A[0]", "A[1]", "A[2]", "B"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(f[i].szName, names[i]);
  EXPECT_EQ(f[0].iUnits2, 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(f[i].iFieldIDParent, 1);
  EXPECT_EQ(f[4].iFieldIDParent, 0);
  EXPECT_EQ(f[4].iFldOffsInRec, 12);

  // Collapsing changes what is listed: only the first element stands for the array, so A, A[0] and
  // B remain.
  ASSERT_EQ(t.ds()->WriteProperty(prop::kCollapsedArrays, 1), status::kOk);
  f = t.fields();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_STREQ(f[1].szName, "A[0]");
  EXPECT_EQ(f[2].iFieldID, 5);  // collapsed copies keep their expanded numbers
}

// Full element names hold at most 31 characters here. The array's name is shortened, never the
// index, so elements stay distinct: 28 letters plus "[0]" and 27 plus "[10]" both make 31.
TEST(FieldLayout, ElementNamesAreCutToFit) {
  const std::string name(29, 'n');
  Dataset t;
  ASSERT_EQ(t.define({fieldDesc(name.c_str(), fld::Array, 12), fieldDesc("E", fld::Int32)}),
            status::kOk);
  const auto f = t.fields();
  ASSERT_EQ(f.size(), 13u);
  EXPECT_EQ(std::string(f[1].szName), std::string(28, 'n') + "[0]");
  EXPECT_EQ(std::string(f[10].szName), std::string(28, 'n') + "[9]");
  EXPECT_EQ(std::string(f[11].szName), std::string(27, 'n') + "[10]");
  EXPECT_EQ(std::string(f[12].szName), std::string(27, 'n') + "[11]");
}

TEST(FieldLayout, NestedStructuresCountDescendantsAndParents) {
  // Adt(P){ Adt(Q){x, y}, z }, then an array of 2 Adts with 2 children each.
  Dataset t;
  ASSERT_EQ(
      t.define({fieldDesc("P", fld::Adt, 2), fieldDesc("Q", fld::Adt, 2),
                fieldDesc("x", fld::Int32), fieldDesc("y", fld::Int32), fieldDesc("z", fld::Int32),
                fieldDesc("R", fld::Array, 2), fieldDesc("S", fld::Adt, 2),
                fieldDesc("u", fld::Int16), fieldDesc("v", fld::Int16)}),
      status::kOk);
  const auto f = t.fields();
  ASSERT_EQ(f.size(), 12u);
  // Adt descriptors are defined with their direct children, 2 for P, but listed with all
  // descendants: Q, x, y and z make 4.
  EXPECT_EQ(f[0].iUnits2, 4);
  EXPECT_EQ(f[1].iUnits2, 2);
  // Parents are field ids, one more than the index in f. The second copy of S is field 10, so its
  // u and v point to 10, while both copies point to R, field 6.
  const int parents[] = {0, 1, 2, 2, 1, 0, 6, 7, 7, 6, 10, 10};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f[i].iFieldIDParent, parents[i]) << i;
  // Two elements, each an Adt with its two children: 2 * (1 + 2) = 6.
  EXPECT_EQ(f[5].iUnits2, 6);
  EXPECT_STREQ(f[6].szName, "R[0]");
  EXPECT_STREQ(f[9].szName, "R[1]");
  EXPECT_STREQ(f[10].szName, "u");
  DatasetProps p{};
  t.ds()->QueryProps(&p);
  // Three Int32 values, four Int16 values and twelve null bytes; the Adt and Array fields have a
  // null byte too, though no value bytes.
  EXPECT_EQ(p.iRecBufSize, 12 + 8 + 12);
}

TEST(FieldLayout, VarBytesFollowsTheStreamMode) {
  const struct {
    std::uint32_t streamMode;
    std::int32_t subtype;
    std::int32_t type;
    std::int32_t len;
    // Only the last case overrides this default, to define the field without a width.
    std::int32_t width = 10;
  } cases[] = {
      {0, 23, fld::VarBytes, 12},
      {5, 23, fld::Blob, 4},
      {0, 22, fld::Blob, 4},
      {0, 0, fld::VarBytes, 12},
      {5, 0, fld::Bytes, 10},
      {5, 0, fld::Blob, 4, 0},  // XML bin.hex without subtype or width: a blob
  };
  for (const auto& c : cases) {
    Dataset t;
    // The stream mode must be set before the definition, which is when the stored type is chosen.
    ASSERT_EQ(t.ds()->WriteProperty(prop::kStreamMode, c.streamMode), status::kOk);
    DSFLDDesc d = fieldDesc("v", fld::VarBytes, c.width);
    d.iFldSubType = c.subtype;
    ASSERT_EQ(t.define({d}), status::kOk);
    const auto f = t.fields();
    EXPECT_EQ(f[0].iFldType, c.type) << c.streamMode << "/" << c.subtype;
    EXPECT_EQ(f[0].iFldLen, c.len) << c.streamMode << "/" << c.subtype;
  }
}

// The fourth argument of N, 2, is the number of following descriptors that belong to it. c1 and c2
// leave the parent's list for a child dataset, so five descriptors leave three fields, and the
// child gains a link field at its end.
TEST(FieldLayout, NestedTablesMoveIntoChildrenWithALinkField) {
  Dataset t;
  ASSERT_EQ(t.define({fieldDesc("id", fld::Int32), fieldDesc("N", fld::NestedTable, 1, 2),
                      fieldDesc("c1", fld::String, 5), fieldDesc("c2", fld::Int32),
                      fieldDesc("tail", fld::Int16)}),
            status::kOk);
  const auto f = t.fields();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].iFldLen, 4);
  EXPECT_EQ(f[1].iUnits2, 0);
  EXPECT_EQ(f[1].iUnits1, 3);  // the child's fields, link field included
  EXPECT_STREQ(f[2].szName, "tail");

  TDSBASE* child = nullptr;
  // The index counts nested tables, not fields: N is the second field but nested dataset 0.
  ASSERT_EQ(t.ds()->NestedDataset(0, &child), status::kOk);
  // Holds the reference that came with child, so it is released even if a later assertion ends the
  // test early.
  RefPtr<TDSBASE> hold = RefPtr<TDSBASE>::adopt(child);
  DatasetProps p{};
  child->QueryProps(&p);
  ASSERT_EQ(p.iFields, 3);
  // ListFieldDescs is given no capacity, so the buffer must match iFields, asserted just above.
  std::vector<DSFLDDesc> cf(3);
  child->ListFieldDescs(cf.data());
  EXPECT_STREQ(cf[2].szName, "LINK_FIELD");
  EXPECT_EQ(cf[2].iFldType, fld::UInt32);
  EXPECT_EQ(cf[2].iFldAttr, faHiddenCol | faLink);
  EXPECT_EQ(cf[2].bCalculated, 2);
  std::uint32_t semantics = 0;
  child->ReadProperty(prop::kSemantics, &semantics);
  EXPECT_EQ(semantics, 0x12u);
  EXPECT_EQ(t.property(prop::kSemantics), 0x1u);

  TDSBASE* none = nullptr;
  EXPECT_EQ(t.ds()->NestedDataset(1, &none), status::kNotApplicable);
}

// Adding the same calculated field twice succeeds but stores it once, and the two refused calls
// add nothing, so two fields are listed afterwards.
TEST(FieldLayout, AddCalcFieldAppendsAndRemoves) {
  Dataset t;
  ASSERT_EQ(t.define({fieldDesc("a", fld::Int32)}), status::kOk);
  DSFLDDesc calc = fieldDesc("c", fld::Int16);
  calc.bCalculated = 1;
  ASSERT_EQ(t.ds()->AddCalcField(&calc), status::kOk);
  EXPECT_EQ(t.ds()->AddCalcField(&calc), status::kOk);  // same calculated field again
  DSFLDDesc clash = fieldDesc("a", fld::Int16);
  // The name belongs to an ordinary field, so this is a clash and not a repeat.
  EXPECT_EQ(t.ds()->AddCalcField(&clash), status::kNameNotUnique);
  DSFLDDesc adt = fieldDesc("q", fld::Adt, 1);
  EXPECT_EQ(t.ds()->AddCalcField(&adt), status::kInvalidParameter);
  auto f = t.fields();
  ASSERT_EQ(f.size(), 2u);
  // The descriptor was passed with 1; the dataset's own copy carries 2.
  EXPECT_EQ(f[1].bCalculated, 2);
  DatasetProps p{};
  t.ds()->QueryProps(&p);
  // Int32, Int16 and two null bytes: a calculated field takes room in the record like any other.
  EXPECT_EQ(p.iRecBufSize, 4 + 2 + 2);
  // A null descriptor removes the calculated fields and leaves the defined ones.
  ASSERT_EQ(t.ds()->AddCalcField(nullptr), status::kOk);
  EXPECT_EQ(t.fields().size(), 1u);
}

}  // namespace
}  // namespace ostrel
