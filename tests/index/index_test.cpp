// Index definition, key order, searches and upkeep, through a small in-memory dataset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/byte_order.hpp"
#include "index/ds_idx.hpp"
#include "index/ds_idx_list.hpp"
#include "index/fake_dataset.hpp"
#include "index/key_comparators.hpp"

namespace ostrel {
namespace {

using testing::FakeDataset;
using testing::indexDesc;
using testing::orderOf;
using V = std::vector<std::uint32_t>;

// Checks which record numbers an index yields, in which order, and which status codes come back.
// Tests either load rows silently and then define or rebuild an index, which exercises the bulk
// build, or define it first and go through the logged operations, which exercises upkeep; orderOf
// then turns the result into a list to compare. Since records are numbered from 1 as they are
// stored, the expected lists can be checked against the order of the rows in each test. The
// comparator tests skip the dataset and feed raw field images straight to makeComparator.
FakeDataset intTextDataset() {
  return FakeDataset({{"ID", types::fld::Int32, 4}, {"NAME", types::fld::String, 21}});
}

// ---- key order ----

TEST(IndexOrder, DefaultOrderWithoutKeysIsRecordOrderOfLiveRecords) {
  // The IDs 3, 1, 2 must have no influence while the order has no keys; record 2 drops out only
  // because of its deleted status.
  FakeDataset ds = intTextDataset();
  const std::int32_t a = 3, b = 1, c = 2;
  ds.addRow(&a, "x");
  ds.addRow(&b, "y", kRowDeleted);
  ds.addRow(&c, "z");
  ASSERT_EQ(ds.list().rebuildAll(), status::kOk);
  EXPECT_EQ(orderOf(*ds.list().defaultOrder()), (V{1, 3}));
  DSIDXDesc d{};
  ASSERT_EQ(ds.list().ListIndexDescs(&d), status::kOk);
  EXPECT_STREQ(d.szName, "DEFAULT_ORDER");
  EXPECT_EQ(d.iFields, 0);
  EXPECT_EQ(d.iKeyLen, 0);
}

// The stored values are 5, null, 1, 9, null, 9. Descending is not the plain reverse of ascending:
// the ties 4, 6 and 2, 5 stay in record order both ways, and only the groups change places.
TEST(IndexOrder, NullsFirstAscendingLastDescendingEqualKeysInRecordOrder) {
  struct Case {
    int descending;
    V expected;
  } cases[] = {{0, V{2, 5, 3, 1, 4, 6}}, {1, V{4, 6, 1, 3, 2, 5}}};
  for (const auto& c : cases) {
    // Each direction needs a fresh dataset, because DEFAULT_ORDER accepts keys only once.
    FakeDataset ds = intTextDataset();
    const std::int32_t v5 = 5, v1 = 1, v9 = 9;
    ds.addRow(&v5, "a");      // 1
    ds.addRow(nullptr, "b");  // 2 null
    ds.addRow(&v1, "c");      // 3
    ds.addRow(&v9, "d");      // 4
    ds.addRow(nullptr, "e");  // 5 null
    ds.addRow(&v9, "f");      // 6
    ds.setLiveCount(6);
    // An empty name addresses DEFAULT_ORDER.
    DSIDXDesc d = indexDesc("", {1}, 0, {c.descending});
    // DEFAULT_ORDER and an ordinary index agree: both keep equal keys in record order.
    ASSERT_EQ(ds.list().DefineIndex(&d), status::kOk);
    DSIDXDesc other = indexDesc("BYID", {1}, 0, {c.descending});
    ASSERT_EQ(ds.list().DefineIndex(&other), status::kOk);
    EXPECT_EQ(orderOf(*ds.list().defaultOrder()), c.expected) << c.descending;
    DSIDX* byId = nullptr;
    ASSERT_EQ(ds.list().findIndex("BYID", &byId), status::kOk);
    EXPECT_EQ(orderOf(*byId), c.expected);
    // The key length is that of the one Int32 field.
    EXPECT_EQ(ds.list().defaultOrder()->desc().iKeyLen, 4);
  }
}

TEST(IndexOrder, InsertionKeepsEqualKeysInInsertionOrder) {
  // The index gets its keys while the dataset is empty, so the order comes from single insertions
  // alone. Values 2, 7, 2, 9, 7 become records 1 to 5; descending that gives 9 (record 4), 7 (2
  // and 5), then 2 (1 and 3).
  FakeDataset ds = intTextDataset();
  DSIDXDesc d = indexDesc("", {1}, 0, {1});
  ASSERT_EQ(ds.list().DefineIndex(&d), status::kOk);
  const std::int32_t vals[] = {2, 7, 2, 9, 7};
  for (std::int32_t v : vals) {
    auto b = ds.blankBuffer();
    ds.setInt32(b, 1, v);
    // The buffer is passed by value, so the local copy stays usable after the call.
    ASSERT_EQ(ds.insertLogged(b), status::kOk);
  }
  EXPECT_EQ(orderOf(*ds.list().defaultOrder()), (V{4, 2, 5, 1, 3}));
}

TEST(IndexOrder, CaseInsensitiveTextKeys) {
  FakeDataset ds = intTextDataset();
  const char* texts[] = {"b", "ABC", "a", "abc", "B"};
  for (const char* t : texts) ds.addRow(nullptr, t);
  ds.setLiveCount(5);
  DSIDXDesc ci = indexDesc("CI", {2}, 0, {1}, {1});  // descending, case-insensitive
  ASSERT_EQ(ds.list().DefineIndex(&ci), status::kOk);
  DSIDX* idx = nullptr;
  ASSERT_EQ(ds.list().findIndex("CI", &idx), status::kOk);
  // b == B (record order), then abc == ABC, then a.
  EXPECT_EQ(orderOf(*idx), (V{1, 5, 2, 4, 3}));
  // These two records hold ABC and abc.
  EXPECT_EQ(idx->compareRecords(2, 4, 1), 0);

  DSIDXDesc uniqueCi = indexDesc("UCI", {2}, 1, {0}, {1});
  // b with B and ABC with abc each collide once case is ignored. The lookup after it shows that a
  // refused definition leaves no index behind; passing null to findIndex asks only whether the
  // name exists.
  EXPECT_EQ(ds.list().DefineIndex(&uniqueCi), status::kKeyViolation);
  EXPECT_EQ(ds.list().findIndex("UCI", nullptr), status::kNoSuchIndex);
  // Case-sensitive, the same texts are all distinct.
  DSIDXDesc uniqueCs = indexDesc("UCS", {2}, 1);
  EXPECT_EQ(ds.list().DefineIndex(&uniqueCs), status::kOk);
}

TEST(IndexOrder, UniqueKeyViolations) {
  FakeDataset ds = intTextDataset();
  const std::int32_t one = 1, two = 2;
  ds.addRow(&one, "x");
  ds.addRow(&two, "y");
  ds.addRow(&one, "z");
  ds.setLiveCount(3);
  // Records 1 and 3 share ID 1, so both the named index and DEFAULT_ORDER must refuse a unique key
  // over this field.
  DSIDXDesc pk = indexDesc("PRIMARY_KEY", {1}, 2);
  EXPECT_EQ(ds.list().DefineIndex(&pk), status::kKeyViolation);
  DSIDXDesc defaultPk = indexDesc("", {1}, 1);
  EXPECT_EQ(ds.list().DefineIndex(&defaultPk), status::kKeyViolation);

  // Two keys make the rows distinct; a later insertion of an equal pair is refused and leaves
  // every index as it was.
  FakeDataset ds2 = intTextDataset();
  // PLAIN allows duplicates and would accept the second record by itself. That it still holds only
  // record 1 at the end shows that a refusal by U2 also keeps the record out of the other index.
  DSIDXDesc two_fields = indexDesc("U2", {1, 2}, 1);
  DSIDXDesc plain = indexDesc("PLAIN", {2});
  ASSERT_EQ(ds2.list().DefineIndex(&plain), status::kOk);
  ASSERT_EQ(ds2.list().DefineIndex(&two_fields), status::kOk);
  auto b = ds2.blankBuffer();
  ds2.setInt32(b, 1, 1);
  ds2.setText(b, 2, "x");
  ASSERT_EQ(ds2.insertLogged(b), status::kOk);
  // The same buffer again becomes record 2, with the pair (1, "x") that record 1 already holds.
  EXPECT_EQ(ds2.insertLogged(b), status::kKeyViolation);
  for (std::uint32_t i = 0; i < ds2.list().indexCount(); ++i) {
    const DSIDX* idx = ds2.list().indexAt(i);
    if (idx->kind() == IndexKind::Ordinary) {
      EXPECT_EQ(orderOf(*idx), V{1}) << idx->desc().szName;
    }
  }
}

TEST(IndexOrder, SortedBuildEqualsOneByOneInsertion) {
  // Short and long text keys (sort keys past the eight bytes an entry carries) with an integer
  // after them: the build must give the order that entering the records one by one gives, equal
  // keys in record order, nulls first ascending.
  struct Case {
    // A length of 9 leaves 8 characters beside the terminator, and 81 leaves 80.
    std::int32_t textLen;
    int descending;
    int caseInsensitive;
  } cases[] = {{9, 0, 0}, {9, 1, 1}, {81, 0, 1}, {81, 1, 0}};
  // Holds a null, an exact duplicate and words that differ only in case, so that ties depend on
  // the case flag.
  const char* words[] = {"pear", "Pear", "apple", "PEAR", "fig", nullptr, "Fig", "apple"};
  for (const auto& c : cases) {
    FakeDataset ds({{"ID", types::fld::Int32, 4}, {"T", types::fld::String, c.textLen}});
    // The text is the first key and ID the second; the flags of each case apply to the text alone.
    DSIDXDesc d = indexDesc("", {2, 1}, 0, {c.descending, 0}, {c.caseInsensitive, 0});
    ASSERT_EQ(ds.list().DefineIndex(&d), status::kOk);
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < std::size(words); ++i) {
        auto b = ds.blankBuffer();
        if (words[i]) ds.setText(b, 2, words[i]);
        // As 7 leaves remainder 1 when divided by 3, this is (i + round) % 3, so each word meets
        // the IDs 0, 1 and 2 once over the rounds. "apple" occurs twice in the list, which gives
        // true ties: with ID 0 it is records 11 and 24, and 11 must come first.
        ds.setInt32(b, 1, static_cast<std::int32_t>((i * 7 + static_cast<std::size_t>(round)) % 3));
        ASSERT_EQ(ds.insertLogged(b), status::kOk);
      }
    }
    const V inserted = orderOf(*ds.list().defaultOrder());
    // Replaces the order grown by insertion with one built in a single pass over the same 24
    // records.
    ASSERT_EQ(ds.list().rebuildAll(), status::kOk);
    EXPECT_EQ(orderOf(*ds.list().defaultOrder()), inserted) << c.textLen << c.descending;
    EXPECT_EQ(inserted.size(), 24u);
  }
}

// ---- comparators by type ----

struct CompareCase {
  const char* label;
  std::int32_t type;
  std::int32_t len;
  // Field images as they lie in a record, each at least len bytes long.
  std::vector<std::uint8_t> left, right;
  // Compared for equality, not just by sign, so a comparator has to return exactly -1, 0 or 1.
  int expected;  // ascending
};

// Lowest byte first: le(0x8000, 2) gives 00 80. n may be at most 8, the width of v.
std::vector<std::uint8_t> le(std::uint64_t v, int n) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}
template <class F>
std::vector<std::uint8_t> fp(F v) {
  std::vector<std::uint8_t> b(sizeof(F));
  std::memcpy(b.data(), &v, sizeof(F));
  return b;
}
std::vector<std::uint8_t> ts(std::initializer_list<std::uint16_t> parts, std::uint32_t fraction,
                             std::initializer_list<std::uint16_t> offset = {}) {
  // Six 16-bit parts and the 32-bit fraction make 16 bytes; two more parts for the offset make 20,
  // which matches the lengths in the case table.
  std::vector<std::uint8_t> b;
  for (auto p : parts)
    for (auto x : le(p, 2)) b.push_back(x);
  for (auto x : le(fraction, 4)) b.push_back(x);
  for (auto p : offset)
    for (auto x : le(p, 2)) b.push_back(x);
  return b;
}
// BCD: precision, scale(+sign), digits packed.
std::vector<std::uint8_t> bcd(std::uint8_t precision, std::uint8_t scale, bool negative,
                              const char* digits) {
  // Two header bytes leave 32 for digits, two to a byte with the first in the high half: "12345"
  // is packed as 12 34 50. The sign is the top bit of the second byte, so a negative value of
  // scale 2 has 0x82 there.
  std::vector<std::uint8_t> b(34, 0);
  b[0] = precision;
  b[1] = static_cast<std::uint8_t>(scale | (negative ? 0x80 : 0));
  for (int i = 0; digits[i]; ++i) {
    const auto d = static_cast<std::uint8_t>(digits[i] - '0');
    b[static_cast<std::size_t>(2 + i / 2)] |= static_cast<std::uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return b;
}
std::vector<std::uint8_t> varBytes(std::initializer_list<std::uint8_t> bytes, int len) {
  // The count comes first and unused bytes are zero. {1, 2} and {1, 2, 0} therefore differ only in
  // their count, which is what the "shorter first" case relies on.
  std::vector<std::uint8_t> b(static_cast<std::size_t>(len), 0);
  storeU16(b.data(), static_cast<std::uint16_t>(bytes.size()));
  std::size_t i = 2;
  for (auto x : bytes) b[i++] = x;
  return b;
}
std::vector<std::uint8_t> wide(const std::u16string& s, int len) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(len), 0);
  // The prefix counts bytes, not characters: "alpha" stores 10 and fills a 12-byte field
  // completely.
  storeU16(b.data(), static_cast<std::uint16_t>(2 * s.size()));
  for (std::size_t i = 0; i < s.size(); ++i) storeU16(b.data() + 2 + 2 * i, s[i]);
  return b;
}
std::vector<std::uint8_t> text(const char* s, int len) {
  // The text must be shorter than len, so that at least one zero ends it.
  std::vector<std::uint8_t> b(static_cast<std::size_t>(len), 0);
  std::memcpy(b.data(), s, std::strlen(s));
  return b;
}

TEST(KeyComparators, OrderByFieldType) {
  using namespace types::fld;
  // One case has a NaN on the left and another has one on the right; both expect the left value to
  // count as smaller.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Several rows give the same bytes to two types: FF 00 is -1 as Int8 but 255 as UInt8. The Bcd
  // rows expect sign first, then the number of integer digits (precision minus scale), then the
  // digits. So 0000.1 with four integer digits ranks above 999.99 with three, and 123.0 comes
  // before 123.00 although the values are equal.
  const CompareCase cases[] = {
      {"Int8 signed", Int8, 2, le(0xFF, 2), le(1, 2), -1},
      {"UInt8 unsigned", UInt8, 2, le(0xFF, 2), le(1, 2), 1},
      {"Boolean8", Boolean8, 2, le(1, 2), le(0, 2), 1},
      {"Int16", Int16, 2, le(0x8000, 2), le(0x7FFF, 2), -1},
      {"UInt16", UInt16, 2, le(0x8000, 2), le(0x7FFF, 2), 1},
      {"Int32", Int32, 4, le(0xFFFFFFFF, 4), le(0, 4), -1},
      {"Date unsigned", Date, 4, le(0xFFFFFFFF, 4), le(0, 4), 1},
      {"Time", Time, 4, le(5, 4), le(5, 4), 0},
      {"Int64", Int64, 8, le(~0ull, 8), le(2, 8), -1},
      {"UInt64", UInt64, 8, le(~0ull, 8), le(2, 8), 1},
      {"Single", Single, 4, fp(1.5f), fp(-2.0f), 1},
      {"Single NaN left smaller", Single, 4, fp(1.0f), fp(std::nanf("")), -1},
      {"Float", Float, 8, fp(-0.5), fp(0.25), -1},
      {"Float NaN left smaller", Float, 8, fp(nan), fp(1.0), -1},
      {"TimeStamp", TimeStamp, 8, fp(2.0e11), fp(1.0e11), 1},
      {"Bcd equal images", Bcd, 34, bcd(5, 2, false, "12345"), bcd(5, 2, false, "12345"), 0},
      {"Bcd negative first", Bcd, 34, bcd(5, 2, true, "00001"), bcd(5, 2, false, "99999"), -1},
      {"Bcd more integer digits", Bcd, 34, bcd(5, 1, false, "00001"), bcd(5, 2, false, "99999"), 1},
      {"Bcd digits", Bcd, 34, bcd(4, 2, false, "1234"), bcd(4, 2, false, "1299"), -1},
      {"Bcd negatives reversed", Bcd, 34, bcd(4, 2, true, "1234"), bcd(4, 2, true, "1299"), 1},
      {"FmtBcd prefix smaller", FmtBcd, 34, bcd(4, 1, false, "1230"), bcd(5, 2, false, "12300"),
       -1},
      {"String", String, 11, text("apple", 11), text("banana", 11), -1},
      {"String case", String, 11, text("abc", 11), text("abc", 11), 0},
      {"UniString", UniString, 12, wide(u"zeta", 12), wide(u"alpha", 12), 1},
      {"VarBytes bytes", VarBytes, 8, varBytes({1, 9}, 8), varBytes({2}, 8), -1},
      {"VarBytes shorter first", VarBytes, 8, varBytes({1, 2}, 8), varBytes({1, 2, 0}, 8), -1},
      {"SqlTimeStamp year", SqlTimeStamp, 16, ts({2001, 1, 1, 0, 0, 0}, 0),
       ts({2000, 12, 31, 23, 59, 59}, 999), 1},
      {"SqlTimeStamp fraction", SqlTimeStamp, 16, ts({2000, 1, 1, 0, 0, 0}, 1),
       ts({2000, 1, 1, 0, 0, 0}, 2), -1},
      {"SqlTimeStampOffset offset", SqlTimeStampOffset, 20, ts({2000, 1, 1, 0, 0, 0}, 0, {2, 0}),
       ts({2000, 1, 1, 0, 0, 0}, 0, {1, 30}), 1},
      {"Bytes first byte most significant", Bytes, 3, {0x01, 0xFF, 0xFF}, {0x02, 0x00, 0x00}, -1},
      {"Extended bytewise", Extended, 10, std::vector<std::uint8_t>(10, 0x80),
       std::vector<std::uint8_t>(10, 0x7F), 1},
  };
  for (const auto& c : cases) {
    DSFLDDesc f{};
    f.iFldType = c.type;
    f.iFldLen = c.len;
    f.iUnits1 = c.len;
    for (bool descending : {false, true}) {
      auto cmp = makeComparator({&f, descending, false, 0, 65001});
      ASSERT_TRUE(cmp);
      // Descending turns the sign round, and equal stays 0.
      const int want = descending ? -c.expected : c.expected;
      EXPECT_EQ(cmp->compareValues(c.left.data(), c.right.data()), want) << c.label;
      // Absent values: equal to each other, first ascending, last descending.
      EXPECT_EQ(cmp->compareValues(nullptr, nullptr), 0) << c.label;
      EXPECT_EQ(cmp->compareValues(nullptr, c.right.data()), descending ? 1 : -1) << c.label;
      EXPECT_EQ(cmp->compareValues(c.left.data(), nullptr), descending ? -1 : 1) << c.label;
    }
  }
}

TEST(KeyComparators, TextIgnoringCase) {
  DSFLDDesc f{};
  f.iFldType = types::fld::String;
  f.iFldLen = 8;
  auto cs = makeComparator({&f, false, false, 0, 65001});
  auto ci = makeComparator({&f, false, true, 0, 65001});
  const auto a = text("abc", 8), b = text("ABC", 8);
  // Asserts only that the two differ, since which case comes first is a matter of collation.
  EXPECT_NE(cs->compareValues(a.data(), b.data()), 0);
  EXPECT_EQ(ci->compareValues(a.data(), b.data()), 0);
  DSFLDDesc w{};
  w.iFldType = types::fld::UniString;
  w.iFldLen = 10;
  auto wci = makeComparator({&w, false, true, 0, 65001});
  // The temporary vectors live until the whole comparison has been evaluated, so the pointers from
  // data() stay valid during the call.
  EXPECT_EQ(wci->compareValues(wide(u"abc", 10).data(), wide(u"ABC", 10).data()), 0);
}

// ---- definition rules ----

TEST(DefineIndex, Rules) {
  FakeDataset ds({{"ID", types::fld::Int32, 4}, {"MEMO", types::fld::Blob, 4}});
  EXPECT_EQ(ds.list().DefineIndex(nullptr), status::kInvalidParameter);
  DSIDXDesc blob = indexDesc("B", {2});
  // A Blob field cannot serve as a key.
  EXPECT_EQ(ds.list().DefineIndex(&blob), status::kInvalidFieldType);
  DSIDXDesc a = indexDesc("A", {1});
  EXPECT_EQ(ds.list().DefineIndex(&a), status::kOk);
  EXPECT_EQ(ds.list().DefineIndex(&a), status::kOk);  // same description: no change
  DSIDXDesc a2 = indexDesc("A", {1}, 0, {1});
  // Same name but another direction, so this is a conflict and not a repeat of A.
  EXPECT_EQ(ds.list().DefineIndex(&a2), status::kNameNotUnique);
  // DEFAULT_ORDER takes keys once.
  DSIDXDesc def = indexDesc("DEFAULT_ORDER", {1});
  EXPECT_FALSE(ds.list().defaultOrderDefined());
  EXPECT_EQ(ds.list().DefineIndex(&def), status::kOk);
  EXPECT_TRUE(ds.list().defaultOrderDefined());
  EXPECT_EQ(ds.list().DefineIndex(&def), status::kIndexInUse);
  DSIDXDesc empty = indexDesc("", {});
  // Even a description without keys is refused once DEFAULT_ORDER has been defined.
  EXPECT_EQ(ds.list().DefineIndex(&empty), status::kIndexInUse);

  // Counts DEFAULT_ORDER and A; the refused definitions added nothing. ListIndexDescs fills one
  // element for each, so the array below must be this large.
  EXPECT_EQ(ds.list().visibleCount(), 2u);
  DSIDXDesc listed[2];
  ASSERT_EQ(ds.list().ListIndexDescs(listed), status::kOk);
  EXPECT_STREQ(listed[0].szName, "DEFAULT_ORDER");
  EXPECT_EQ(listed[0].iKeyLen, 4);
  EXPECT_STREQ(listed[1].szName, "A");
  // DEFAULT_ORDER exists from the start, so its id stays below that of A even though it received
  // its keys later.
  EXPECT_LT(ds.list().defaultOrder()->indexId(), ds.list().indexAt(1)->indexId());
}

TEST(DiscardIndex, Rules) {
  FakeDataset ds = intTextDataset();
  DSIDXDesc a = indexDesc("A", {1});
  ASSERT_EQ(ds.list().DefineIndex(&a), status::kOk);
  // An empty name, a null name and the full name all mean DEFAULT_ORDER, which cannot be
  // discarded.
  EXPECT_EQ(ds.list().DiscardIndex(""), status::kIndexInUse);
  EXPECT_EQ(ds.list().DiscardIndex(nullptr), status::kIndexInUse);
  EXPECT_EQ(ds.list().DiscardIndex("DEFAULT_ORDER"), status::kIndexInUse);
  EXPECT_EQ(ds.list().DiscardIndex("NOPE"), status::kNoSuchIndex);
  EXPECT_EQ(ds.list().DiscardIndex("a"), status::kNoSuchIndex);  // names are case-sensitive
  DSIDX* idx = nullptr;
  ASSERT_EQ(ds.list().findIndex("A", &idx), status::kOk);
  idx->addReference();  // a cursor orders by it
  // One open reference blocks the discard, and the same call succeeds once it is released.
  EXPECT_EQ(ds.list().DiscardIndex("A"), status::kIndexInUse);
  EXPECT_EQ(idx->releaseReference(), status::kOk);
  EXPECT_EQ(ds.list().DiscardIndex("A"), status::kOk);
  EXPECT_EQ(ds.list().findIndex("A", nullptr), status::kNoSuchIndex);
  EXPECT_EQ(ds.list().visibleCount(), 1u);
}

TEST(DefineIndex, LinkFieldOfNestedDatasetGoesFirst) {
  FakeDataset ds({{"A", types::fld::Int32, 4}, {"LINK_FIELD", types::fld::UInt32, 4}});
  // Pairs of A and link value, stored as records 1 to 3.
  const std::int32_t rows[][2] = {{5, 2}, {1, 2}, {9, 1}};
  for (const auto& r : rows) {
    auto b = ds.blankBuffer();
    ds.setInt32(b, 1, r[0]);
    ds.setInt32(b, 2, r[1]);
    ds.store(b);
  }
  ds.setLiveCount(3);
  // Must be set before DefineIndex, which adds the link field to the keys it is given.
  ds.setLinkField(2);
  DSIDXDesc d = indexDesc("BYA", {1}, 0, {1});
  ASSERT_EQ(ds.list().DefineIndex(&d), status::kOk);
  DSIDX* idx = nullptr;
  ASSERT_EQ(ds.list().findIndex("BYA", &idx), status::kOk);
  EXPECT_EQ(idx->desc().iFields, 2);
  EXPECT_EQ(idx->desc().iKeyFields[0], 2);
  // The descending flag moves with its key from position 0 to 1, while the link key itself is
  // ascending.
  EXPECT_EQ(idx->desc().bDescending[1], 1);
  // Link value 1 brings record 3 first; within link value 2, A runs downwards with 5 (record 1)
  // and then 1 (record 2).
  EXPECT_EQ(orderOf(*idx), (V{3, 1, 2}));
  // Linking afterwards puts the link field first in every index but the change index.
  ASSERT_EQ(ds.list().createChangeIndex(), status::kOk);
  ASSERT_EQ(ds.list().prependLinkField(2), status::kOk);
  EXPECT_EQ(ds.list().defaultOrder()->desc().iKeyFields[0], 2);
  EXPECT_EQ(ds.list().changeIndex()->keyFieldCount(), 0u);
  EXPECT_EQ(idx->desc().iFields, 2);  // already first: not doubled
}

// ---- searches ----

TEST(IndexSearch, RecordAndKeyPositions) {
  FakeDataset ds = intTextDataset();
  const std::int32_t keys[] = {10, 20, 20, 20, 30};
  const char* names[] = {"ant", "bee", "Bird", "cat", "dog"};
  for (int i = 0; i < 5; ++i) ds.addRow(&keys[i], names[i]);
  ds.setLiveCount(5);
  // ID is the first key and NAME, ignoring case, the second; otherwise "Bird" would not be sure to
  // fall between "bee" and "cat".
  DSIDXDesc d = indexDesc("K", {1, 2}, 0, {0, 0}, {0, 1});
  ASSERT_EQ(ds.list().DefineIndex(&d), status::kOk);
  DSIDX* idx = nullptr;
  ASSERT_EQ(ds.list().findIndex("K", &idx), status::kOk);
  ASSERT_EQ(orderOf(*idx), (V{1, 2, 3, 4, 5}));

  // 99 is no possible position here, so a search that failed to write its result would show.
  std::uint32_t pos = 99;
  // With one key field, record 3 stands for all entries with ID 20, at positions 2 to 4. With both
  // fields the key is unique, and even kFindAny has to return 3.
  EXPECT_EQ(idx->findRecordPosition(3, 1, kFindFirst, &pos), status::kOk);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(idx->findRecordPosition(3, 1, kFindLast, &pos), status::kOk);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(idx->findRecordPosition(3, 2, kFindAny, &pos), status::kOk);
  EXPECT_EQ(pos, 3u);

  auto key = ds.blankBuffer();
  struct Case {
    std::int32_t id;
    const char* text;  // null: only the first key field
    // When partial is not 0, the key is the full ID followed by that many leading characters of
    // the name.
    std::uint32_t partial;
    int mode;
    StatusCode status;
    // When nothing matches, this is the last entry that sorts before the key: ID 25 falls after
    // position 4, ID 5 gives 0 as nothing precedes it, and ID 40 gives 5, the last entry.
    std::uint32_t position;
  } cases[] = {
      {20, nullptr, 0, kFindFirst, status::kOk, 2},
      {20, nullptr, 0, kFindLast, status::kOk, 4},
      {25, nullptr, 0, kFindFirst, status::kRecordNotFound, 4},
      {5, nullptr, 0, kFindFirst, status::kRecordNotFound, 0},
      {40, nullptr, 0, kFindLast, status::kRecordNotFound, 5},
      {20, "BI", 2, kFindFirst, status::kOk, 3},  // partial, case-insensitive "Bird"
      {20, "b", 1, kFindFirst, status::kOk, 2},   // "bee" and "Bird"
      {20, "b", 1, kFindLast, status::kOk, 3},
      {20, "ca", 2, kFindFirst, status::kOk, 4},
      {20, "cz", 2, kFindFirst, status::kRecordNotFound, 4},
  };
  for (const auto& c : cases) {
    // Starts from a blank key each time, so that no name from the case before remains.
    key = ds.blankBuffer();
    ds.setInt32(key, 1, c.id);
    if (c.text) ds.setText(key, 2, c.text);
    pos = 99;
    EXPECT_EQ(idx->findKeyPosition(key.data(), 1, c.partial, c.mode, &pos), c.status)
        << c.id << " " << (c.text ? c.text : "");
    EXPECT_EQ(pos, c.position) << c.id << " " << (c.text ? c.text : "");
  }
  // Full two-field key, exact.
  key = ds.blankBuffer();
  ds.setInt32(key, 1, 20);
  ds.setText(key, 2, "CAT");
  // Here both fields are complete and partial is 0; "CAT" finds "cat" through the second key's
  // case flag.
  EXPECT_EQ(idx->findKeyPosition(key.data(), 2, 0, kFindFirst, &pos), status::kOk);
  EXPECT_EQ(pos, 4u);
}

// ---- upkeep ----

TEST(IndexUpkeep, DeleteAndReplace) {
  // Values 30, 10 and 20 become records 1, 2 and 3, hence the first order 2, 3, 1.
  FakeDataset ds = intTextDataset();
  DSIDXDesc d = indexDesc("", {1});
  ASSERT_EQ(ds.list().DefineIndex(&d), status::kOk);
  for (std::int32_t v : {30, 10, 20}) {
    auto b = ds.blankBuffer();
    ds.setInt32(b, 1, v);
    ASSERT_EQ(ds.insertLogged(b), status::kOk);
  }
  DSIDX& order = *ds.list().defaultOrder();
  EXPECT_EQ(orderOf(order), (V{2, 3, 1}));
  const std::uint32_t before = order.changeCounter();
  ASSERT_EQ(ds.deleteLogged(3), status::kOk);
  EXPECT_EQ(orderOf(order), (V{2, 1}));
  EXPECT_GT(order.changeCounter(), before);
  // The record has already left the order, so a second removal reports kNotApplicable.
  EXPECT_EQ(order.deleteRecord(3), status::kNotApplicable);
  // A modification that moves the key moves the record; one that keeps it stays in place.
  auto b = ds.blankBuffer();
  // Record 2 goes from 10 to 40. Its new version is record 4 and belongs behind the 30 of record
  // 1.
  ds.setInt32(b, 1, 40);
  std::uint32_t moved = 0;
  ASSERT_EQ(ds.modifyLogged(2, b, &moved), status::kOk);
  EXPECT_EQ(orderOf(order), (V{1, moved}));
  // The key of record 1 remains 30, so its new version, record 5, takes over the first position.
  ds.setInt32(b, 1, 30);
  std::uint32_t same = 0;
  ASSERT_EQ(ds.modifyLogged(1, b, &same), status::kOk);
  EXPECT_EQ(orderOf(order), (V{same, moved}));
}

TEST(IndexUpkeep, ReplaceIntoUniqueKeyFailsAndRestores) {
  FakeDataset ds = intTextDataset();
  DSIDXDesc d = indexDesc("U", {1}, 1);
  ASSERT_EQ(ds.list().DefineIndex(&d), status::kOk);
  for (std::int32_t v : {1, 2}) {
    auto b = ds.blankBuffer();
    ds.setInt32(b, 1, v);
    ASSERT_EQ(ds.insertLogged(b), status::kOk);
  }
  auto b = ds.blankBuffer();
  ds.setInt32(b, 1, 2);
  // The new value 2 collides with record 2. The new version must appear in no index and record 1
  // must be back in its place, in the unique index as well as in DEFAULT_ORDER, which has no keys
  // that could collide.
  EXPECT_EQ(ds.modifyLogged(1, b), status::kKeyViolation);
  DSIDX* u = nullptr;
  ASSERT_EQ(ds.list().findIndex("U", &u), status::kOk);
  EXPECT_EQ(orderOf(*u), (V{1, 2}));
  EXPECT_EQ(orderOf(*ds.list().defaultOrder()), (V{1, 2}));
}

TEST(ChangeIndex, FollowsChangesWithStatusFilter) {
  FakeDataset ds = intTextDataset();
  const std::int32_t v = 1;
  // Rows loaded this way have no log entries, so the change index starts out empty.
  ds.addRow(&v, "loaded1");  // 1
  ds.addRow(&v, "loaded2");  // 2
  ds.setLiveCount(2);
  ASSERT_EQ(ds.list().rebuildAll(), status::kOk);
  ASSERT_EQ(ds.list().createChangeIndex(), status::kOk);
  DSIDXCHG& chg = *ds.list().changeIndex();
  EXPECT_EQ(chg.entryCount(), 0u);
  // The change index counts as visible beside DEFAULT_ORDER.
  EXPECT_EQ(ds.list().visibleCount(), 2u);

  ASSERT_EQ(ds.insertLogged(ds.blankBuffer()), status::kOk);  // 3 inserted
  ASSERT_EQ(ds.deleteLogged(1), status::kOk);                 // 1 deleted
  std::uint32_t mod = 0;
  ASSERT_EQ(ds.modifyLogged(2, ds.blankBuffer(), &mod), status::kOk);  // 2 -> 4
  // A modification contributes two entries, the new version followed by the one it replaced.
  EXPECT_EQ(orderOf(chg), (V{3, 1, mod, 2}));
  // Record 4 stands before 3 because a replacement inherits the position of its old version, even
  // in record order.
  EXPECT_EQ(orderOf(*ds.list().defaultOrder()), (V{mod, 3}));

  struct Case {
    // A filter of 0 lets every change through. The kRowModified filter selects both versions of a
    // modified record.
    std::uint32_t filter;
    V expected;
  } cases[] = {
      {kRowInserted, V{3}}, {kRowDeleted, V{1}}, {kRowModified, V{mod, 2}}, {0, V{3, 1, mod, 2}}};
  for (const auto& c : cases) {
    ASSERT_EQ(ds.list().setChangeIndexFilter(c.filter), status::kOk);
    EXPECT_EQ(orderOf(chg), c.expected) << c.filter;
  }
  // Rebuilding from the log gives what the events gave.
  ASSERT_EQ(chg.buildIndex(nullptr, nullptr), status::kOk);
  EXPECT_EQ(orderOf(chg), (V{3, 1, mod, 2}));
  // While change logging is off the change index ignores record events.
  ds.setChangeLogging(false);
  // The record is stored but gets neither a log entry nor the kRowInserted status, so the count
  // stays at 4.
  ASSERT_EQ(ds.insertLogged(ds.blankBuffer()), status::kOk);
  EXPECT_EQ(chg.entryCount(), 4u);
}

TEST(IndexUpkeep, ClearedRecordsAndFilteredIndex) {
  FakeDataset ds = intTextDataset();
  const std::int32_t v = 7;
  ds.addRow(&v, "a");
  ds.addRow(&v, "b", kRowDeleted);
  ds.setLiveCount(1);
  // Built on its own and not entered in the dataset's list, so it has to be filled by a direct
  // call to buildIndex. Record 2 is left out because it is deleted.
  DSIDXFILT filt(ds);
  DSIDXDesc d = indexDesc("F", {1});
  ASSERT_EQ(filt.buildIndex(&d, nullptr), status::kOk);
  EXPECT_EQ(orderOf(filt), V{1});
  EXPECT_FALSE(filt.visible());
  ASSERT_EQ(ds.list().rebuildAll(), status::kOk);
  // Only the indexes are told here; the records themselves stay in the dataset, so the empty order
  // is the result of this call alone.
  ds.list().recordsCleared();
  EXPECT_EQ(ds.list().defaultOrder()->entryCount(), 0u);
}

}  // namespace
}  // namespace ostrel
