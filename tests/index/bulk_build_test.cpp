// Bulk builds sort on keys made once per record (integer words, collation sort keys); they must
// give exactly the order and the unique-key verdict of a stable sort by the key comparators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "core/byte_order.hpp"
#include "index/ds_idx.hpp"
#include "index/ds_idx_list.hpp"
#include "index/fake_dataset.hpp"
#include "platform/codepage.hpp"

namespace ostrel {
namespace {

using testing::FakeDataset;
using testing::indexDesc;
using testing::orderOf;
using V = std::vector<std::uint32_t>;

// Fields: 1 ID Int32, 2 T String(40), 3 W UniString(2 + 2 * 40), 4 F Float, 5 L Int64,
// 6 U Int32 (distinct per record), 7 B Int8.
constexpr std::int32_t kTextLen = 40;

// Case, accents (precomposed and combining), punctuation and spaces, empty text, prefixes,
// differences early and late and after the eighth key byte, ligatures, sharp s, and (for UTF-8)
// ill-formed sequences. In UTF-8; the code page 1252 run reads the same bytes as 1252 text.
const char* const kTexts[] = {"",
                              "a",
                              "A",
                              "\xC3\xA1",
                              "\xC3\x81",
                              "a\xCC\x81",
                              "ab",
                              "aB",
                              "a b",
                              "a-b",
                              "-ab",
                              "abcdefghij",
                              "abcdefghiJ",
                              "abcdefghi",
                              "ABCDEFGHIJ",
                              "\xC3\xA6",
                              "ae",
                              "AE",
                              "co-op",
                              "coop",
                              "Coop",
                              "r\xC3\xA9sum\xC3\xA9",
                              "resume",
                              "R\xC3\x89SUM\xC3\x89",
                              "\xC3\x9F",
                              "ss",
                              "SS",
                              "zz",
                              "longer shared prefix 1",
                              "longer shared prefix 2",
                              "longer Shared prefix 1",
                              "longer shared prefix",
                              "\xC3",
                              "\xFF",
                              "a\x80",
                              "\xE2\x82"};

// Field numbers in the tests are one-based positions in this list, so fill() writes ID as field 1
// and the key table names T as 2. Moving or inserting a field here means renumbering both.
struct Data {
  // W holds a two-byte length followed by up to 40 two-byte units, which is 82 bytes; fill()
  // builds exactly this layout.
  FakeDataset ds{{{"ID", types::fld::Int32, 4},
                  {"T", types::fld::String, kTextLen},
                  {"W", types::fld::UniString, 2 + 2 * kTextLen},
                  {"F", types::fld::Float, 8},
                  {"L", types::fld::Int64, 8},
                  {"U", types::fld::Int32, 4},
                  {"B", types::fld::Int8, 1}}};
};

// Rows cycling through the texts with repeats, nulls in every field, small ids with the Int32
// extremes, Int64 values spread wider than 32 bits.
void fill(FakeDataset& ds, std::uint32_t codePage) {
  // 3 and -1 occur twice among the eight values, so equal keys appear within a single cycle and
  // the stable order of ties is exercised.
  const std::int32_t ids[] = {3,
                              -1,
                              0,
                              3,
                              std::numeric_limits<std::int32_t>::min(),
                              7,
                              -1,
                              std::numeric_limits<std::int32_t>::max()};
  // 1LL << 40 and -(1LL << 35) do not fit in 32 bits, so a sort key that kept only the low half of
  // the value would order these rows wrongly.
  const std::int64_t longs[] = {0,
                                -5,
                                std::numeric_limits<std::int64_t>::min(),
                                1LL << 40,
                                std::numeric_limits<std::int64_t>::max(),
                                -(1LL << 35),
                                0,
                                9};
  // There are 36 texts, so the loop below stores 108 records.
  const std::size_t texts = std::size(kTexts);
  // Counts live rows only. Records with r = 8, 25, 42, 59, 76 and 93 are stored as deleted, which
  // leaves 102.
  std::uint32_t rows = 0;
  for (std::size_t r = 0; r < 3 * texts; ++r) {
    auto b = ds.blankBuffer();
    // A field that is skipped stays null in the blank buffer. Each nullable field uses its own
    // modulus (11, 13, 9, 7, 5), so the nulls fall on different rows and composite keys meet many
    // mixtures of null and value.
    if (r % 11 != 4) ds.setInt32(b, 1, ids[r % std::size(ids)]);
    if (r % 13 != 6) {
      // 7 and 36 have no common factor, so the step visits every text once per 36 rows while
      // neighbours stay unsorted: r = 0, 1, 2 pick entries 0, 7 ("aB") and 14 ("ABCDEFGHIJ").
      const std::string t = kTexts[(r * 7) % texts];
      ds.setText(b, 2, t);
      std::u16string w;
      // W is converted from the same bytes as T under the code page of the run, so both fields
      // carry the same text in two encodings.
      platform::multiByteToWide(codePage, t, w);
      std::vector<std::uint8_t> v(2 + 2 * kTextLen, 0);
      // The prefix counts bytes, not units: "ab" gives 4. The longest text has 22 bytes and so at
      // most 22 units, well inside the 40 that v has room for.
      storeU16(v.data(), static_cast<std::uint16_t>(2 * w.size()));
      for (std::size_t i = 0; i < w.size(); ++i) storeU16(v.data() + 2 + 2 * i, w[i]);
      ds.setBytes(b, 3, v.data(), v.size());
    }
    if (r % 9 != 2) {
      // Yields -1.0, -0.5, 0.0, 0.5 and 1.0 in turn, so both signs and zero are compared; r = 3
      // gives 0.5.
      const double f = static_cast<double>(r % 5) * 0.5 - 1.0;
      ds.setBytes(b, 4, &f, sizeof f);
    }
    if (r % 7 != 3) {
      std::uint8_t l[8];
      // The cast keeps the two's complement bits, so negative values are stored unchanged.
      storeU64(l, static_cast<std::uint64_t>(longs[r % std::size(longs)]));
      ds.setBytes(b, 5, l, sizeof l);
    }
    // U is written on every row and falls from 1000 to 893 as record numbers rise. A key
    // containing U therefore has no equal pairs, and an ascending key on U alone reverses the
    // record order.
    ds.setInt32(b, 6, static_cast<std::int32_t>(1000 - r));
    if (r % 5 != 1) {
      // Cycles through -1, 0 and 1; for r = 3 the result is -1, stored as the byte 0xFF.
      const auto i8 = static_cast<std::uint8_t>(static_cast<std::int8_t>(r % 3) - 1);
      ds.setBytes(b, 7, &i8, 1);
    }
    // A deleted record every so often: builds take only the live ones.
    ds.store(std::move(b), r % 17 == 8 ? kRowDeleted : 0);
    // The condition must mirror the one in the store() call above, or the live count would
    // disagree with the records.
    if (r % 17 != 8) ++rows;
  }
  ds.setLiveCount(rows);
}

// The live records in a stable order by the index's own comparators.
V comparatorOrder(FakeDataset& ds, const DSIDX& index) {
  V records;
  // Record numbers start at 1 and nextRecordNumber() is one past the last. Collecting them in
  // ascending order matters: the stable sort then leaves equal keys in record order, which is the
  // tie rule the builds are held to.
  for (std::uint32_t r = 1; r < ds.nextRecordNumber(); ++r)
    if (ds.isLive(r)) records.push_back(r);
  const std::uint32_t n = index.keyFieldCount();
  std::stable_sort(records.begin(), records.end(), [&](std::uint32_t a, std::uint32_t b) {
    return index.compareRecords(a, b, n) < 0;
  });
  return records;
}

// Runs 22 keys under four locale settings. Each key is built three ways over the same rows: as a
// named index, as the default order, and as a unique index.
TEST(BulkBuild, KeyedSortEqualsComparatorSort) {
  struct Key {
    // The three lists run in parallel, one entry per key field. {{2, 1}, {1, 0}, {1, 0}} means T
    // descending and ignoring case, then ID ascending.
    std::initializer_list<std::int32_t> fields;
    std::initializer_list<int> descending;
    std::initializer_list<int> caseInsensitive;
  };
  // Single-field keys come first, then composites that mix integer, text and float fields in both
  // directions. The ignore-case flag is set only for the text fields 2 and 3.
  const Key keys[] = {{{1}, {0}, {0}},
                      {{1}, {1}, {0}},
                      {{5}, {0}, {0}},
                      {{5}, {1}, {0}},
                      {{7}, {1}, {0}},
                      {{2}, {0}, {0}},
                      {{2}, {1}, {0}},
                      {{2}, {0}, {1}},
                      {{2}, {1}, {1}},
                      {{3}, {0}, {0}},
                      {{3}, {1}, {1}},
                      {{2, 1}, {1, 0}, {1, 0}},
                      {{1, 2}, {0, 1}, {0, 1}},
                      {{2, 4}, {0, 1}, {1, 0}},
                      {{1, 3, 5}, {1, 0, 1}, {0, 1, 0}},
                      {{5, 2, 7}, {0, 1, 0}, {0, 0, 0}},
                      {{3, 2}, {1, 0}, {1, 1}},
                      {{2, 6}, {1, 0}, {1, 0}},
                      {{6}, {0}, {0}},
                      {{2, 3}, {0, 1}, {1, 0}},
                      {{4, 2}, {1, 0}, {0, 1}},
                      {{4, 3}, {0, 1}, {0, 0}}};
  struct Locale {
    std::uint32_t lcid;
    std::uint32_t codePage;
  } locales[] = {{1033, 65001}, {0, 65001}, {1053, 1252}, {1031, 1252}};
  for (const Locale& loc : locales) {
    // A new dataset for each setting, with locale and code page set before any row is stored or
    // any index is built.
    Data data;
    FakeDataset& ds = data.ds;
    ds.setLocale(loc.lcid);
    ds.setTextCodePage(loc.codePage);
    fill(ds, loc.codePage);
    int k = 0;
    for (const Key& key : keys) {
      // The number is the position in keys, so "1053/1252 key 3" points at the fourth entry under
      // the third locale.
      const std::string label = std::to_string(loc.lcid) + "/" + std::to_string(loc.codePage) +
                                " key " + std::to_string(k++);
      DSIDXDesc d = indexDesc("BYKEY", key.fields, 0, key.descending, key.caseInsensitive);
      ASSERT_EQ(ds.list().DefineIndex(&d), status::kOk) << label;
      DSIDX* index = nullptr;
      ASSERT_EQ(ds.list().findIndex("BYKEY", &index), status::kOk);
      // The reference order comes from the comparators of the index just built, so both sides use
      // the same key definition and differ only in how they sort.
      const V expected = comparatorOrder(ds, *index);
      EXPECT_EQ(orderOf(*index), expected) << label;
      // The same key as DEFAULT_ORDER, and unique: refused exactly when two keys compare equal.
      ASSERT_EQ(ds.list().rebuildDefaultOrder(d), status::kOk);
      EXPECT_EQ(orderOf(*ds.list().defaultOrder()), expected) << label;
      // In sorted order equal keys stand next to each other, so comparing neighbours finds a
      // duplicate if there is one.
      bool equalPair = false;
      for (std::size_t i = 1; i < expected.size(); ++i)
        if (index->compareRecords(expected[i - 1], expected[i], index->keyFieldCount()) == 0)
          equalPair = true;
      DSIDXDesc u = indexDesc("UNIQUE", key.fields, 1, key.descending, key.caseInsensitive);
      EXPECT_EQ(ds.list().DefineIndex(&u), equalPair ? status::kKeyViolation : status::kOk)
          << label;
      // The result is not checked because the unique index does not exist when its definition was
      // refused. BYKEY below must go, since the next key reuses the name.
      ds.list().DiscardIndex("UNIQUE");
      ASSERT_EQ(ds.list().DiscardIndex("BYKEY"), status::kOk);
    }
  }
}

// Here the verdicts are written out by hand instead of being derived from the comparators, so an
// error shared by sort and comparator would still show.
TEST(BulkBuild, UniqueVerdict) {
  // Texts that differ only in case are one key when the case is ignored; two nulls are equal.
  struct Case {
    std::vector<const char*> texts;  // null for a null value
    // With 0, "b" and "B" are two keys and the build succeeds; with 1 they collide and it is
    // refused.
    int caseInsensitive;
    // The last two cases separate null from empty text: two nulls collide, but a null and "" do
    // not.
    StatusCode expected;
  } cases[] = {
      {{"b", "B", "a"}, 0, status::kOk},
      {{"b", "B", "a"}, 1, status::kKeyViolation},
      {{"r\xC3\xA9sum\xC3\xA9", "resume", "R\xC3\xA9SUM\xC3\xA9"}, 0, status::kOk},
      {{"r\xC3\xA9sum\xC3\xA9", "resume", "R\xC3\xA9SUM\xC3\xA9"}, 1, status::kKeyViolation},
      {{"longer shared prefix 1", "longer shared prefix 2"}, 1, status::kOk},
      {{nullptr, "a", nullptr}, 0, status::kKeyViolation},
      {{nullptr, "a", ""}, 0, status::kOk},
  };
  for (const Case& c : cases) {
    FakeDataset ds({{"ID", types::fld::Int32, 4}, {"T", types::fld::String, kTextLen}});
    ds.setLocale(1033);
    // ID is null in every row, which has no effect because the key is T alone.
    for (const char* t : c.texts) ds.addRow(nullptr, t);
    ds.setLiveCount(static_cast<std::uint32_t>(c.texts.size()));
    // Reversing the direction must not change whether two keys are equal.
    for (int descending : {0, 1}) {
      DSIDXDesc d = indexDesc("U", {2}, 1, {descending}, {c.caseInsensitive});
      // The message streams the second text, so a new case needs a non-null text in that place.
      EXPECT_EQ(ds.list().DefineIndex(&d), c.expected) << c.texts[1] << " " << descending;
      ds.list().DiscardIndex("U");
    }
  }
  // Integer keys, the Int32 extremes among them.
  const std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  const std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  struct IntCase {
    // Pointers let nullptr stand for a null ID. With lo, null and hi all accepted together, a null
    // must not share a key with either extreme.
    std::vector<const std::int32_t*> ids;
    StatusCode expected;
  } intCases[] = {
      {{&lo, nullptr, &hi}, status::kOk},
      {{&lo, nullptr, &hi, nullptr}, status::kKeyViolation},
      {{&hi, &lo, &hi}, status::kKeyViolation},
  };
  for (const IntCase& c : intCases) {
    FakeDataset ds({{"ID", types::fld::Int32, 4}, {"T", types::fld::String, kTextLen}});
    // The text is the same in each row, so only ID can tell the keys apart.
    for (const std::int32_t* id : c.ids) ds.addRow(id, "x");
    ds.setLiveCount(static_cast<std::uint32_t>(c.ids.size()));
    for (int descending : {0, 1}) {
      DSIDXDesc d = indexDesc("U", {1}, 1, {descending});
      EXPECT_EQ(ds.list().DefineIndex(&d), c.expected) << c.ids.size() << " " << descending;
      ds.list().DiscardIndex("U");
    }
  }
}

}  // namespace
}  // namespace ostrel
