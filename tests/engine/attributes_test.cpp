// Dataset and field attributes through StoreAttribute, FindAttribute and RemoveAttribute, and
// the stored form handed back to a packet writer.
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

// Passes raw attribute values with their type words to the engine, then checks what each one
// changed or what was kept. Some names act on properties, descriptors, indexes or the change log,
// and certain of these leave no stored attribute; other names are simply kept and can be found
// again. Helpers build the value bytes, and the fixture gives each of its tests a freshly defined
// dataset. The last test skips StoreAttribute and drives the load's own steps, whose order
// matters.
constexpr std::uint32_t kUInt16Array = 0x820002;
constexpr std::uint32_t kUInt32Array = 0x820004;
constexpr std::uint32_t kBool16 = 0x30002;
constexpr std::uint32_t kInt32Word = 0x10004;
constexpr std::uint32_t kUInt16Word = 0x20002;
constexpr std::uint32_t kString16 = 0x490002;     // 8-bit text, 2-byte length prefix
constexpr std::uint32_t kUniString16 = 0x4A0002;  // UTF-16 text, 2-byte length prefix

// A 4-byte item count followed by 2-byte items: {1, 0, 4} becomes 10 bytes, beginning 3, 0, 0, 0.
std::vector<std::uint8_t> u16Array(std::initializer_list<std::uint16_t> items) {
  std::vector<std::uint8_t> v(4 + 2 * items.size());
  storeU32(v.data(), static_cast<std::uint32_t>(items.size()));
  std::size_t i = 0;
  for (const std::uint16_t x : items) storeU16(v.data() + 4 + 2 * i++, x);
  return v;
}

// The prefix counts the terminating zero as well: "T1" becomes 3, 0, 'T', '1', 0.
std::vector<std::uint8_t> prefixed(const std::string& text, bool withZero = true) {
  std::vector<std::uint8_t> v(2);
  const std::size_t n = text.size() + (withZero ? 1 : 0);
  storeU16(v.data(), static_cast<std::uint16_t>(n));
  v.insert(v.end(), text.begin(), text.end());
  if (withZero) v.push_back(0);
  return v;
}

// The descriptor after an array describes its elements and is no field of its own. The four
// descriptors therefore give five fields: 1 is id, 2 is name, 3 is A, and 4 and 5 are the elements
// of A. Tests use these expanded numbers.
class Attributes : public ::testing::Test {
 protected:
  void SetUp() override {
    DSFLDDesc autoinc = fieldDesc("id", fld::Int32);
    autoinc.iFldSubType = 0;
    ASSERT_EQ(t.define({autoinc, fieldDesc("name", fld::String, 10), fieldDesc("A", fld::Array, 2),
                        fieldDesc("E", fld::Int16)}),
              status::kOk);
  }
  // Field 0 addresses the dataset itself, other numbers a field. The length passed covers the
  // whole value, including its count or prefix.
  StatusCode store(std::uint32_t field, const char* name, std::uint32_t word,
                   const std::vector<std::uint8_t>& v) {
    return t.ds()->StoreAttribute(field, name, word, static_cast<std::uint32_t>(v.size()),
                                  v.data());
  }
  Dataset t;
};

TEST_F(Attributes, KnownNamesIgnoreCaseAndApply) {
  // An item is a field number whose high bit asks for descending order, so 2 | 0x8000 is field 2
  // descending, as the descriptor shows below.
  ASSERT_EQ(store(0, "default_order", kUInt16Array, u16Array({2 | 0x8000})), status::kOk);
  DSIDXDesc idx[4] = {};
  DatasetProps p{};
  t.ds()->QueryProps(&p);
  ASSERT_GE(p.iIndexes, 1);
  ASSERT_EQ(t.ds()->ListIndexDescs(idx), status::kOk);
  EXPECT_STREQ(idx[0].szName, "DEFAULT_ORDER");
  EXPECT_EQ(idx[0].iFields, 1);
  EXPECT_EQ(idx[0].iKeyFields[0], 2);
  EXPECT_EQ(idx[0].bDescending[0], 1);
  // A key list needs the array bit and must not promise more items than it holds.
  EXPECT_EQ(store(0, "UNIQUE_KEY", kUInt16Word, {1, 0}), status::kInvalidParameter);
  // The value holds one item in 6 bytes, but a count of 5 would need 4 + 2 * 5 = 14.
  auto lying = u16Array({1});
  storeU32(lying.data(), 5);
  EXPECT_EQ(store(0, "PRIMARY_KEY", kUInt16Array, lying), status::kInvalidParameter);
  // Same fields and case flags as DEFAULT_ORDER: it becomes the primary key.
  ASSERT_EQ(store(0, "PRIMARY_KEY", kUInt16Array, u16Array({2})), status::kOk);
  // DEFAULT_ORDER was descending and this key is not, so direction plays no part in matching the
  // two.
  ASSERT_EQ(t.ds()->ListIndexDescs(idx), status::kOk);
  EXPECT_EQ(idx[0].bUnique, 2);

  ASSERT_EQ(store(0, "READONLY", kBool16, {1, 0}), status::kOk);
  EXPECT_EQ(t.property(prop::kReadOnly), 1u);
  ASSERT_EQ(store(0, "Disable_Edits", kBool16, {0, 0}), status::kOk);
  EXPECT_EQ(t.property(prop::kDisableEdits), 1u);  // whatever the value
  ASSERT_EQ(store(0, "MD_SEMANTICS", kInt32Word, {3, 0, 0, 0}), status::kOk);
  // Of the three bits in the mask, the value 3 must set 0x04 and 0x08 and leave 0x20 clear; the
  // property's other bits are not compared.
  EXPECT_EQ(t.property(prop::kSemantics) & 0x2C, 0x0Cu);
  ASSERT_EQ(store(0, "UPDATEMODE", kUInt16Word, {2, 0}), status::kOk);
  EXPECT_EQ(t.property(prop::kUpdateMode), 2u);
}

TEST_F(Attributes, DeltaAndChangeLog) {
  ASSERT_EQ(store(0, "DATASET_DELTA", kBool16, {0, 0}), status::kOk);  // false still counts
  EXPECT_EQ(t.property(prop::kIsDelta), 1u);
  EXPECT_EQ(t.property(prop::kChangeLogging), 0u);

  // Six values make two entries of three. The second, {2, 1, 8}, names 1 as the earlier version of
  // 2.
  std::vector<std::uint8_t> log(4 + 24);
  storeU32(log.data(), 6);
  const std::uint32_t entries[6] = {1, 0, 4, 2, 1, 8};
  for (int i = 0; i < 6; ++i) storeU32(log.data() + 4 + 4 * i, entries[i]);
  ASSERT_EQ(store(0, "CHANGE_LOG", kUInt32Array, log), status::kOk);
  ASSERT_EQ(t.engine().changeLog().count(), 2u);
  EXPECT_EQ(t.engine().changeLog().earlierVersion(2), 1u);

  // A log without entries is refused, and so is a whole entry given as 16-bit items.
  std::vector<std::uint8_t> empty(4, 0);
  EXPECT_EQ(store(0, "CHANGE_LOG", kUInt32Array, empty), status::kInvalidParameter);
  EXPECT_EQ(store(0, "CHANGE_LOG", kUInt16Array, u16Array({1, 0, 4})), status::kInvalidParameter);
  // A record number far beyond any record does not size the per-record index.
  std::vector<std::uint8_t> far(4 + 12);
  storeU32(far.data(), 3);
  storeU32(far.data() + 4, 0xFFFFFFF0u);
  storeU32(far.data() + 12, 2);
  ASSERT_EQ(store(0, "CHANGE_LOG", kUInt32Array, far), status::kOk);
  // The result 3 shows that a further CHANGE_LOG adds to the log: the first store made entries 1
  // and 2, the refused ones added nothing, and this one follows.
  EXPECT_EQ(t.engine().changeLog().latestEntryOf(0xFFFFFFF0u), 3u);
  // CHANGE_LOG itself is not stored.
  const char* name = "CHANGE_LOG";
  // Ordinal 0 searches by the name passed in; the outputs that are not wanted may be null.
  EXPECT_EQ(t.ds()->FindAttribute(0, 0, &name, nullptr, nullptr, nullptr), status::kNotFound);
}

TEST_F(Attributes, FieldRules) {
  // SUBTYPE Autoinc: a subtype code, the field becomes read-only, nothing stored.
  ASSERT_EQ(store(1, "SUBTYPE", kString16, prefixed("Autoinc")), status::kOk);
  auto f = t.fields();
  EXPECT_EQ(f[0].iFldSubType, 29);
  EXPECT_TRUE(f[0].iFldAttr & faReadonly);
  const char* name = "SUBTYPE";
  EXPECT_EQ(t.ds()->FindAttribute(0, 1, &name, nullptr, nullptr, nullptr), status::kNotFound);
  // An unknown subtype name gives 255 and is stored as received.
  ASSERT_EQ(store(2, "subtype", kString16, prefixed("NoSuchThing")), status::kOk);
  EXPECT_EQ(t.fields()[1].iFldSubType, 255);
  std::uint32_t word = 0;
  std::uint32_t length = 0;
  const void* value = nullptr;
  ASSERT_EQ(t.ds()->FindAttribute(0, 2, &name, &word, &length, &value), status::kOk);
  EXPECT_EQ(word, kString16);
  // The value comes back without its length prefix but with its terminating zero: 11 characters
  // and 1 make 12.
  EXPECT_EQ(std::string(static_cast<const char*>(value), length), std::string("NoSuchThing", 12));
  EXPECT_EQ(store(2, "SUBTYPE", kUInt16Word, {1, 0}), status::kInvalidParameter);

  ASSERT_EQ(store(2, "WIDTH", kUInt16Word, {30, 0}), status::kOk);
  EXPECT_EQ(t.fields()[1].iUnits1, 30);
  ASSERT_EQ(store(2, "DECIMALS", kUInt16Word, {3, 0}), status::kOk);
  EXPECT_EQ(t.fields()[1].iUnits2, 3);
  EXPECT_EQ(store(99, "WIDTH", kUInt16Word, {3, 0}), status::kNotApplicable);

  // AUTOINCVALUE needs an Autoinc field of 4 bytes.
  EXPECT_EQ(t.property(prop::kNoAutoInc), 1u);
  // Stored on the dataset, not on a field: the engine itself finds field 1 by its subtype.
  ASSERT_EQ(store(0, "AUTOINCVALUE", kInt32Word, {57, 0, 0, 0}), status::kOk);
  EXPECT_EQ(t.engine().autoIncField(), 1u);
  EXPECT_EQ(t.engine().autoIncValue(), 57);
  Dataset plain;
  ASSERT_EQ(plain.define({fieldDesc("x", fld::Int32)}), status::kOk);
  std::vector<std::uint8_t> v = {57, 0, 0, 0};
  // Without an Autoinc field the store still succeeds, but no field is chosen.
  ASSERT_EQ(plain.ds()->StoreAttribute(0, "AUTOINCVALUE", kInt32Word, 4, v.data()), status::kOk);
  EXPECT_EQ(plain.engine().autoIncField(), 0u);
}

TEST_F(Attributes, StoredInOrderFoundByOrdinalAndShared) {
  ASSERT_EQ(store(0, "PROVIDER_OWN", kInt32Word, {1, 0, 0, 0}), status::kOk);
  ASSERT_EQ(store(0, "TABLENAME", kString16, prefixed("T1")), status::kOk);
  ASSERT_EQ(store(0, "PROVIDER_OWN", kInt32Word, {2, 0, 0, 0}), status::kOk);  // duplicates kept
  ASSERT_EQ(store(4, "ORIGIN", kInt32Word, {9, 0, 0, 0}), status::kOk);        // first element A[0]
  DatasetProps p{};
  t.ds()->QueryProps(&p);
  // The total includes field attributes: three on the dataset and one on field 4.
  EXPECT_EQ(p.iAttributes, 4);

  const char* names[] = {"PROVIDER_OWN", "TABLENAME", "PROVIDER_OWN"};
  for (std::uint32_t n = 1; n <= 3; ++n) {
    const char* name = nullptr;
    ASSERT_EQ(t.ds()->FindAttribute(n, 0, &name, nullptr, nullptr, nullptr), status::kOk);
    EXPECT_STREQ(name, names[n - 1]);
  }
  const char* name = nullptr;
  // Ordinals count within one field number, so ORIGIN on field 4 is not the dataset's fourth
  // attribute.
  EXPECT_EQ(t.ds()->FindAttribute(4, 0, &name, nullptr, nullptr, nullptr), status::kNotFound);
  // Every element of the array shares the first element's attributes.
  name = "origin";
  const void* value = nullptr;
  ASSERT_EQ(t.ds()->FindAttribute(0, 5, &name, nullptr, nullptr, &value), status::kOk);
  EXPECT_EQ(*static_cast<const std::uint8_t*>(value), 9);
  EXPECT_EQ(t.ds()->FindAttribute(0, 99, &name, nullptr, nullptr, nullptr),
            status::kInvalidParameter);

  // Ordinals close up after a removal: TABLENAME moves from 2 to 1.
  ASSERT_EQ(t.ds()->RemoveAttribute(0, "provider_own"), status::kOk);
  ASSERT_EQ(t.ds()->FindAttribute(1, 0, &name, nullptr, nullptr, nullptr), status::kOk);
  EXPECT_STREQ(name, "TABLENAME");
  EXPECT_EQ(t.ds()->RemoveAttribute(0, "missing"), status::kNotFound);
}

TEST_F(Attributes, Utf8NamesCompareWithoutCase) {
  // Set before the store. The two spellings differ in the second byte of their first letter, 84
  // against A4, which folding ASCII letters alone would not match.
  ASSERT_EQ(t.ds()->WriteProperty(prop::kUtf8Strings, 1), status::kOk);
  ASSERT_EQ(store(0, "\xC3\x84RGER", kInt32Word, {5, 0, 0, 0}), status::kOk);  // "ÄRGER"
  const char* name = "\xC3\xA4rger";                                           // "ärger"
  const void* value = nullptr;
  ASSERT_EQ(t.ds()->FindAttribute(0, 0, &name, nullptr, nullptr, &value), status::kOk);
  EXPECT_EQ(*static_cast<const std::uint8_t*>(value), 5);
  // A stored name that is only the beginning of the one sought is no match.
  name = "\xC3\xA4rgern";
  EXPECT_EQ(t.ds()->FindAttribute(0, 0, &name, nullptr, nullptr, nullptr), status::kNotFound);
}

TEST_F(Attributes, Utf16ValuesAreKeptAsUtf8AndHandedBackAsUtf16) {
  // "Grüße" in UTF-16LE with a 2-byte byte-count prefix.
  const std::u16string text = u"Gr\u00FC\u00DFe";
  std::vector<std::uint8_t> v(2 + 2 * text.size());
  storeU16(v.data(), static_cast<std::uint16_t>(2 * text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) storeU16(v.data() + 2 + 2 * i, text[i]);
  ASSERT_EQ(store(0, "GREETING", kUniString16, v), status::kOk);
  const char* name = "GREETING";
  std::uint32_t length = 0;
  const void* value = nullptr;
  ASSERT_EQ(t.ds()->FindAttribute(0, 0, &name, nullptr, &length, &value), status::kOk);
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // \x9F escape. The kept form is 7 bytes, with neither prefix nor terminating zero.
  EXPECT_EQ(std::string(static_cast<const char*>(value), length),
            "Gr\xC3\xBC\xC3\x9F"
            "e");

  const AttributeStore& attrs = t.engine().attributes();
  ASSERT_EQ(attrs.count(), 1u);
  std::string scratch;
  WriterAttribute out;
  // writerAttribute counts from 0, unlike the ordinals of FindAttribute. The original 12 bytes
  // must return: a prefix of 10, then five units.
  ASSERT_EQ(t.engine().writerAttribute(0, scratch, &out), status::kOk);
  EXPECT_EQ(out.typeWord, kUniString16);
  ASSERT_EQ(out.length, v.size());
  EXPECT_EQ(std::memcmp(out.value, v.data(), v.size()), 0);

  // An 8-bit varying value gets its length prefix back.
  ASSERT_EQ(store(0, "TABLENAME", kString16, prefixed("T1")), status::kOk);
  ASSERT_EQ(t.engine().writerAttribute(1, scratch, &out), status::kOk);
  const auto want = prefixed("T1");
  ASSERT_EQ(out.length, want.size());
  EXPECT_EQ(std::memcmp(out.value, want.data(), want.size()), 0);
}

TEST(LoadedAttributes, FieldNumbersMoveFromCollapsedToExpanded) {
  // The load applies column attributes to descriptors still being built, under their column
  // numbers, and moves them to expanded numbers once the arrays are expanded.
  Dataset t;
  // A with its three elements takes fields 1 to 4, so B is column 3 but field 5.
  DSFLDDesc columns[3] = {fieldDesc("A", fld::Array, 3), fieldDesc("E", fld::Int32),
                          fieldDesc("B", fld::String)};
  std::vector<std::uint8_t> width = {12, 0};
  const std::vector<std::uint8_t> tag = {7, 0, 0, 0};
  DSBASE& e = t.engine();
  ASSERT_EQ(e.applyFieldAttribute(columns[2], 3, "WIDTH", kUInt16Word, 2, width.data()),
            status::kOk);
  ASSERT_EQ(e.applyFieldAttribute(columns[2], 3, "ORIGIN", kInt32Word, 4, tag.data()), status::kOk);
  EXPECT_EQ(columns[2].iUnits1, 12);
  ASSERT_EQ(e.buildFieldList(3, columns), status::kOk);
  EXPECT_EQ(e.fieldCount(), 5u);
  EXPECT_EQ(e.collapsedCount(), 3u);
  EXPECT_EQ(e.expandedFieldNo(3), 5u);
  // Needs the numbering made by buildFieldList. Until this call ORIGIN is filed under 3, which
  // after the expansion is an element of A.
  e.renumberFieldAttributes();
  // Only ORIGIN was kept; WIDTH went into the descriptor alone.
  ASSERT_EQ(e.attributes().count(), 1u);
  EXPECT_EQ(e.attributes().at(0).fieldNo, 5u);
  // The length is the width of 12 plus one, so WIDTH has to reach the descriptor before the field
  // list is built.
  EXPECT_EQ(e.field(5).iFldLen, 13);
}

}  // namespace
}  // namespace ostrel
