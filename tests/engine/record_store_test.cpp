// Record store, null states, BCD rescale, blobs and the change log of record operations.
#include "engine/record_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dsbase_test_util.hpp"
#include "engine/bcd_rescale.hpp"
#include "engine/blob_store.hpp"
#include "engine/dsbase.hpp"

namespace ostrel {
namespace {

using testing::Dataset;
using testing::fieldDesc;
namespace fld = types::fld;

TEST(RecordStore, ReserveAndCommitNextGrowth) {
  const struct {
    std::uint32_t start;   // capacity reached first
    std::uint32_t growth;  // what Commit-next adds when next reaches it
  } cases[] = {{1200, 600}, {800, 800}, {1000, 1000}};
  for (const auto& c : cases) {
    RecordStore s;
    ASSERT_EQ(s.shape(1, {4}), status::kOk);
    ASSERT_EQ(s.reserve(c.start, 0), status::kOk);
    EXPECT_EQ(s.capacity(), c.start);
    while (s.next() + 1 < c.start) ASSERT_EQ(s.commitNext(), status::kOk);
    ASSERT_EQ(s.commitNext(), status::kOk);
    EXPECT_EQ(s.capacity(), c.start + c.growth) << c.start;
  }
  // The load's reservations: 10 rows into an empty store, then 40 more.
  RecordStore s;
  ASSERT_EQ(s.shape(1, {4}), status::kOk);
  ASSERT_EQ(s.reserve(35, 0 + 35), status::kOk);
  EXPECT_EQ(s.capacity(), 35u);
  ASSERT_EQ(s.reserve(65, 10 + 65), status::kOk);
  EXPECT_EQ(s.capacity(), 75u);
  ASSERT_EQ(s.reserve(10, 20), status::kOk);  // already large enough
  EXPECT_EQ(s.capacity(), 75u);
}

// Very wide records grow the store by bytes: a few more records at a time, however many the
// row count would take; the growth stays geometric once the store is large.
// An array keeps its bytes and gets zeros as new room through every size: small, past the size
// from which it lives in mapped pages, shrunk and grown again, and moved.
TEST(ByteArray, KeepsItsBytesAndZerosNewRoomAtEverySize) {
  constexpr std::size_t kLarge = std::size_t{2} << 20;
  // 16383 to 300000: a malloc array grown to 16 KB moves into mapped pages of its own.
  const std::size_t sizes[] = {100,        4096,       16383,      16385,
                               300000,     kLarge - 1, kLarge + 1, 3 * kLarge + 7,
                               kLarge / 2, 5 * kLarge, 10};
  ByteArray a;
  std::size_t filled = 0;  // a[i] == i % 251 + 1 for i < filled, zero up to size()
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(a.resize(size));
    ASSERT_EQ(a.size(), size);
    filled = std::min(filled, size);
    for (std::size_t i = 0; i < size; i += 997) {
      const std::uint8_t want = i < filled ? static_cast<std::uint8_t>(i % 251 + 1) : 0;
      ASSERT_EQ(a.data()[i], want) << "byte " << i;
    }
    ASSERT_EQ(a.data()[size - 1], size - 1 < filled ? (size - 1) % 251 + 1 : 0);
    for (std::size_t i = filled; i < size; ++i)
      a.data()[i] = static_cast<std::uint8_t>(i % 251 + 1);
    filled = size;
  }
  ByteArray moved(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  ASSERT_TRUE(moved.resize(4 * kLarge));
  EXPECT_EQ(moved.data()[9], 10);
  EXPECT_EQ(moved.data()[4 * kLarge - 1], 0);
  moved.release();
  EXPECT_EQ(moved.size(), 0u);
}

TEST(RecordStore, WideRecordsGrowByBytes) {
  RecordStore s;
  constexpr std::uint32_t kWidth = 4u << 20;  // 4 MB a record
  ASSERT_EQ(s.shape(2, {kWidth, 4}), status::kOk);
  ASSERT_EQ(s.commitNext(), status::kOk);  // an empty store takes its first room
  EXPECT_EQ(s.capacity(), 3u);             // 16 MB of records, not a hundred of them
  while (s.next() < 3) ASSERT_EQ(s.commitNext(), status::kOk);
  EXPECT_EQ(s.capacity(), 6u);
}

// Columns keep every record's bytes, and new room is zero, through each way the columns are
// held as the store grows: in malloc memory, all sharing one mapping, some sharing while the
// larger ones have pages of their own, and each in pages of its own; a field added and removed
// on the way takes part in the sharing too.
TEST(RecordStore, ColumnsKeepTheirBytesWhetherTheySharePagesOrNot) {
  RecordStore s;
  std::vector<std::uint32_t> lengths = {16, 16, 0, 16, 128, 1, 16};
  ASSERT_EQ(s.shape(static_cast<std::uint32_t>(lengths.size()), lengths), status::kOk);
  const auto byteOf = [](std::uint32_t record, std::uint32_t field, std::uint32_t i) {
    return static_cast<std::uint8_t>((record * 7 + field * 13 + i) % 251 + 1);
  };
  const auto check = [&](std::uint32_t upTo) {
    std::vector<std::uint32_t> records;  // a sample of the filled ones, and the room's ends
    for (std::uint32_t r = 1; r < upTo; r += 97) records.push_back(r);
    for (std::uint32_t r = upTo - 1; r < std::min(upTo + 300, s.capacity()); ++r)
      records.push_back(r);
    records.push_back(s.capacity() - 1);
    for (const std::uint32_t r : records) {
      for (std::uint32_t f = 0; f < lengths.size(); ++f) {
        for (std::uint32_t i = 0; i < lengths[f]; ++i) {
          const std::uint8_t want = r < upTo ? byteOf(r, f, i) : 0;
          ASSERT_EQ(s.value(r, f)[i], want) << "record " << r << " field " << f << " byte " << i;
        }
      }
    }
  };
  constexpr std::uint32_t kRecords = 140000;  // the 16-byte columns pass a large page too
  ASSERT_EQ(s.reserve(100, 0), status::kOk);
  for (std::uint32_t r = 1; r <= kRecords; ++r) {
    ASSERT_LT(r, s.capacity());
    for (std::uint32_t f = 0; f < lengths.size(); ++f) {
      for (std::uint32_t i = 0; i < lengths[f]; ++i) s.value(r, f)[i] = byteOf(r, f, i);
    }
    ASSERT_EQ(s.commitNext(), status::kOk);
    if (r == 12000) {
      // Past the first sharing: a field added holds zeros for the records so far.
      ASSERT_EQ(s.addField(8), status::kOk);
      lengths.push_back(8);
      for (std::uint32_t q = 1; q <= r; ++q) {
        for (std::uint32_t i = 0; i < 8; ++i) s.value(q, 7)[i] = byteOf(q, 7, i);
      }
    }
    if (r == 20000) {
      ASSERT_EQ(s.removeTrailingFields(1), status::kOk);
      lengths.pop_back();
    }
    if (r == 11000 || r == 12001 || r == 20001 || r == 40000 || r == kRecords) {
      SCOPED_TRACE(r);
      check(r + 1);
    }
  }
  s.reset();
  EXPECT_EQ(s.capacity(), 0u);
}

TEST(RecordStore, NullStatesFollowParentsAndDescendants) {
  Dataset t;
  ASSERT_EQ(t.define({fieldDesc("A", fld::Adt, 2), fieldDesc("x", fld::Int32),
                      fieldDesc("y", fld::Int32)}),
            status::kOk);
  DSBASE& e = t.engine();
  ASSERT_EQ(e.reserve(10, 0), status::kOk);
  ASSERT_EQ(e.storeValue(1, 1, nullptr), status::kOk);  // the Adt becomes null ...
  std::uint8_t state = 0;
  for (std::uint32_t f = 1; f <= 3; ++f) {
    ASSERT_EQ(e.fetchValue(1, f, nullptr, &state), status::kOk);
    EXPECT_EQ(state, kNullNull) << f;  // ... and so do its children
  }
  const std::int32_t v = 42;
  ASSERT_EQ(e.storeValue(1, 3, &v), status::kOk);
  e.fetchValue(1, 1, nullptr, &state);
  EXPECT_EQ(state, kNullValue);  // a child value makes the Adt non-null
  std::int32_t back = 0;
  e.fetchValue(1, 3, &back, &state);
  EXPECT_EQ(back, 42);
  EXPECT_EQ(state, kNullValue);
  // Records beyond the one being filled are refused.
  EXPECT_EQ(e.storeValue(2, 2, &v), status::kOutOfRange);
  EXPECT_EQ(e.storeValue(0, 2, &v), status::kOutOfRange);
  EXPECT_EQ(t.ds()->SetFieldNull(nullptr, 5, 2, kNullNull), status::kOutOfRange);
  ASSERT_EQ(t.ds()->SetFieldNull(nullptr, 1, 1, kNullNull), status::kOk);
  e.fetchValue(1, 3, nullptr, &state);
  EXPECT_EQ(state, kNullNull);
}

// Packs digits into the record form: precision, scale, packed nibbles.
std::vector<std::uint8_t> bcd(const char* digits, int scale, bool negative = false) {
  const int p = static_cast<int>(std::strlen(digits));
  std::vector<std::uint8_t> v(2 + (p + 1) / 2, 0);
  v[0] = static_cast<std::uint8_t>(p);
  v[1] = static_cast<std::uint8_t>(scale | (negative ? 0x80 : 0));
  for (int k = 0; k < p; ++k) {
    const int d = digits[k] - '0';
    v[2 + k / 2] |= static_cast<std::uint8_t>(k % 2 == 0 ? d << 4 : d);
  }
  return v;
}

TEST(RecordStore, BcdRescale) {
  const struct {
    const char* in;
    int inScale;
    int P;
    int S;
    const char* out;  // nullptr: out of range
  } cases[] = {
      {"00000000000000000000000000123456", 4, 10, 2, "0000001234"},  // 12.3456 -> 12.34
      {"123", 0, 6, 2, "000012300"},
      {"123456789", 0, 10, 2, nullptr},  // nine integer digits, eight places
      {"000000001", 0, 3, 0, "001"},     // leading zeros may be dropped
      {"5", 0, 5, 5, nullptr},
  };
  for (const auto& c : cases) {
    const auto in = bcd(c.in, c.inScale, true);
    std::uint8_t out[34];
    std::memset(out, 0xEE, sizeof out);
    const std::uint32_t len = static_cast<std::uint32_t>(2 + (c.P + 1) / 2);
    const StatusCode s = bcdRescale(in.data(), out, len, c.P, c.S);
    if (!c.out) {
      EXPECT_EQ(s, status::kOutOfRange) << c.in;
      continue;
    }
    ASSERT_EQ(s, status::kOk) << c.in;
    const auto want = bcd(std::string(c.out).substr(std::strlen(c.out) - c.P).c_str(), c.S, true);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + len), want) << c.in;
  }
}

TEST(RecordStore, BcdFieldsRescaleOnStore) {
  Dataset t;
  ASSERT_EQ(t.define({fieldDesc("b", fld::Bcd, 10, 2)}), status::kOk);
  DSBASE& e = t.engine();
  ASSERT_EQ(e.reserve(10, 0), status::kOk);
  auto value = bcd("00000000000000000000000000123456", 4);
  value.resize(34, 0);
  ASSERT_EQ(e.storeValue(1, 1, value.data()), status::kOk);
  std::uint8_t out[7] = {};
  ASSERT_EQ(e.fetchValue(1, 1, out, nullptr), status::kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 7), bcd("0000001234", 2));
  auto big = bcd("00000000000000000000000123456789", 0);
  big.resize(34, 0);
  EXPECT_EQ(e.storeValue(1, 1, big.data()), status::kOutOfRange);
}

TEST(BlobStore, IdsAndStates) {
  BlobStore b;
  std::uint32_t id1 = 0;
  std::uint32_t id2 = 0;
  ASSERT_EQ(b.put("abc", 3, &id1), status::kOk);
  ASSERT_EQ(b.put("abc", 3, &id2), status::kOk);
  EXPECT_EQ(id1, 1u);
  EXPECT_EQ(id2, 2u);
  std::uint32_t len = 0;
  const std::uint8_t* p = nullptr;
  ASSERT_EQ(b.get(id1, &len, &p), status::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), len), "abc");
  EXPECT_EQ(b.get(0, &len, &p), status::kInvalidBlobHandle);
  EXPECT_EQ(b.get(3, &len, &p), status::kInvalidBlobHandle);
  EXPECT_EQ(b.get(0x80000010u, &len, &p), status::kBlobNotFetched);
  EXPECT_EQ(len, 0x80000010u);

  ASSERT_EQ(b.write(id1, 2, "XYZ", 3), status::kOk);
  b.get(id1, &len, &p);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), len), "abXYZ");
  EXPECT_EQ(b.write(id1, 9, "Q", 1), status::kOutOfRange);
  ASSERT_EQ(b.write(id1, 1, "", 0), status::kOk);  // truncates
  b.get(id1, &len, &p);
  EXPECT_EQ(len, 1u);

  b.settle();
  b.free(0);  // everything is settled: nothing is freed
  EXPECT_EQ(b.count(), 2u);
  std::uint32_t id3 = 0;
  ASSERT_EQ(b.put("t", 1, &id3), status::kOk);
  b.free(0);
  EXPECT_EQ(b.count(), 2u);
  // Many blobs cross page and chunk boundaries; earlier ones stay valid.
  std::vector<char> big(40000, 'x');
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(b.put(big.data(), i % 7 == 0 ? 40000 : 9, nullptr), 0u);
  b.get(id2, &len, &p);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), len), "abc");
  b.clear();
  EXPECT_EQ(b.get(id2, &len, &p), status::kInvalidBlobHandle);
}

// Blobs put one after another, across page and chunk boundaries and with values too long to
// share a chunk among them, all keep their bytes; a freed last id is given again; after a clear
// the store fills again from nothing.
TEST(BlobStore, EveryValueKeepsItsBytesAcrossPagesAndChunks) {
  BlobStore b;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> values;
    for (std::uint32_t i = 0; i < 5000; ++i) {
      const std::size_t n = i % 500 == 0 ? 20000 : 1 + (i * 7919) % 300;
      values.push_back(std::string(n, static_cast<char>('a' + i % 26)) + std::to_string(i));
      std::uint32_t id = 0;
      ASSERT_EQ(b.put(values.back().data(), static_cast<std::uint32_t>(values.back().size()), &id),
                status::kOk);
      ASSERT_EQ(id, i + 1);
      if (i == 2000) {
        b.free(id);
        ASSERT_EQ(
            b.put(values.back().data(), static_cast<std::uint32_t>(values.back().size()), &id),
            status::kOk);
        ASSERT_EQ(id, i + 1);
      }
    }
    for (std::uint32_t i = 0; i < values.size(); ++i) {
      std::uint32_t len = 0;
      const std::uint8_t* p = nullptr;
      ASSERT_EQ(b.get(i + 1, &len, &p), status::kOk);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(p), len), values[i]) << "id " << i + 1;
    }
    b.clear();
  }
}

// Many entries (their pages come in blocks of many pages) keep their values, and the unsettled
// ones dropped at once give their ids to the next values.
TEST(BlobStore, ManySmallEntriesKeepTheirValues) {
  BlobStore b;
  constexpr std::uint32_t kSettled = 150000;
  const auto put = [&](std::uint32_t value) {
    std::uint32_t id = 0;
    EXPECT_EQ(b.put(&value, sizeof value, &id), status::kOk);
    return id;
  };
  for (std::uint32_t i = 1; i <= kSettled; ++i) ASSERT_EQ(put(i), i);
  b.settle();
  for (std::uint32_t i = 1; i <= 3000; ++i) put(0xAAAAAAAAu);
  b.free(0);
  EXPECT_EQ(b.count(), kSettled);
  for (std::uint32_t i = 1; i <= 3000; ++i) ASSERT_EQ(put(kSettled + i), kSettled + i);
  for (std::uint32_t id = 1; id <= b.count(); ++id) {
    std::uint32_t len = 0;
    const std::uint8_t* p = nullptr;
    ASSERT_EQ(b.get(id, &len, &p), status::kOk);
    ASSERT_EQ(len, 4u);
    std::uint32_t value = 0;
    std::memcpy(&value, p, 4);
    ASSERT_EQ(value, id);
  }
  b.clear();
  EXPECT_EQ(put(7), 1u);
}

class RecordOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(t.define({fieldDesc("id", fld::Int32), fieldDesc("s", fld::String, 8)}), status::kOk);
    buffer.assign(t.engine().recordSize(), 0);
  }
  std::uint32_t insert(std::int32_t id) {
    setId(id);
    std::uint32_t rec = 0;
    EXPECT_EQ(t.engine().insertRecord(buffer.data(), &rec), status::kOk);
    return rec;
  }
  void setId(std::int32_t id) {
    std::memcpy(buffer.data(), &id, 4);
    buffer[t.engine().nullBase()] = 0;
    buffer[t.engine().nullBase() + 1] = kNullNull;
  }
  Dataset t;
  std::vector<std::uint8_t> buffer;
};

TEST_F(RecordOps, ModifiedInsertedRowLogsBothChanges) {
  DSBASE& e = t.engine();
  const std::uint32_t old = insert(7);
  setId(8);
  std::uint32_t fresh = 0;
  ASSERT_EQ(e.modifyRecord(old, buffer.data(), &fresh), status::kOk);
  EXPECT_EQ(e.recordStatus(old), kRowInserted | kRowBeforeImage);
  EXPECT_EQ(e.recordStatus(fresh), kRowInserted | kRowModified);
  ASSERT_EQ(e.changeLog().count(), 2u);
  const ChangeLogEntry first = e.changeLog().at(0);
  const ChangeLogEntry second = e.changeLog().at(1);
  EXPECT_EQ((std::vector<std::uint32_t>{first.record, first.otherRecord, first.flags}),
            (std::vector<std::uint32_t>{old, 0, kLogInsert}));
  EXPECT_EQ((std::vector<std::uint32_t>{second.record, second.otherRecord, second.flags}),
            (std::vector<std::uint32_t>{fresh, old, kLogModify}));
  EXPECT_EQ(e.changeLog().earlierVersion(fresh), old);
  EXPECT_EQ(e.firstVersionOf(fresh), old);
  EXPECT_EQ(t.property(prop::kLiveRecords), 1u);
  EXPECT_EQ(t.property(prop::kChangeCount), 1u);

  ASSERT_EQ(e.deleteRecord(fresh), status::kOk);
  EXPECT_EQ(e.changeLog().earlierVersion(fresh), old);  // found past the delete entry
  EXPECT_EQ(e.deleteRecord(fresh), status::kNotApplicable);
  EXPECT_EQ(t.property(prop::kLiveRecords), 0u);
  EXPECT_EQ(t.property(prop::kSavepoint), 3u);

  ASSERT_EQ(t.ds()->UndoToSavepoint(1), status::kOk);
  EXPECT_EQ(e.changeLog().count(), 1u);
  EXPECT_EQ(e.recordStatus(old), kRowInserted);
  EXPECT_EQ(t.property(prop::kLiveRecords), 1u);
  EXPECT_EQ(t.ds()->UndoToSavepoint(5), status::kInvalidParameter);
}

// A modification counts as a change only when a value differs: the bytes a record buffer holds
// past the end of a string are not part of its value.
TEST_F(RecordOps, ChangeCountComparesStringsUpToTheirEnd) {
  DSBASE& e = t.engine();
  const std::uint32_t nulls = e.nullBase();
  auto setText = [&](const char* text, char filler) {
    std::memset(buffer.data() + 4, filler, 9);
    std::memcpy(buffer.data() + 4, text, std::strlen(text) + 1);
    buffer[nulls + 1] = kNullValue;
  };
  ASSERT_EQ(t.ds()->WriteProperty(prop::kChangeLogging, 0), status::kOk);
  setId(7);
  setText("ab", 0);
  std::uint32_t rec = 0;
  ASSERT_EQ(e.insertRecord(buffer.data(), &rec), status::kOk);
  ASSERT_EQ(t.ds()->WriteProperty(prop::kChangeLogging, 1), status::kOk);

  setText("ab", 'x');  // the same value, other bytes behind its terminator
  std::uint32_t fresh = 0;
  ASSERT_EQ(e.modifyRecord(rec, buffer.data(), &fresh), status::kOk);
  ASSERT_EQ(e.changeLog().count(), 1u);
  EXPECT_EQ(t.property(prop::kChangeCount), 0u);

  setText("ac", 'x');
  std::uint32_t third = 0;
  ASSERT_EQ(e.modifyRecord(fresh, buffer.data(), &third), status::kOk);
  EXPECT_EQ(t.property(prop::kChangeCount), 1u);
}

TEST(RecordRefusals, ReadOnlyAndDisableAttributes) {
  const struct {
    std::uint32_t property;
    StatusCode insert;
    StatusCode modify;
    StatusCode remove;
  } cases[] = {
      {prop::kReadOnly, status::kReadOnlyData, status::kReadOnlyData, status::kReadOnlyData},
      {prop::kDisableInserts, status::kReadOnlyData, status::kOk, status::kOk},
      {prop::kDisableEdits, status::kOk, status::kReadOnlyData, status::kOk},
      {prop::kDisableDeletes, status::kOk, status::kOk, status::kReadOnlyData},
  };
  for (const auto& c : cases) {
    Dataset t;
    ASSERT_EQ(t.define({fieldDesc("id", fld::Int32)}), status::kOk);
    DSBASE& e = t.engine();
    std::vector<std::uint8_t> buffer(e.recordSize(), 0);
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    ASSERT_EQ(e.insertRecord(buffer.data(), &a), status::kOk);
    ASSERT_EQ(e.insertRecord(buffer.data(), &b), status::kOk);
    ASSERT_EQ(t.ds()->WriteProperty(c.property, 1), status::kOk);
    EXPECT_EQ(e.insertRecord(buffer.data(), nullptr), c.insert) << c.property;
    EXPECT_EQ(e.modifyRecord(a, buffer.data(), nullptr), c.modify) << c.property;
    EXPECT_EQ(e.deleteRecord(b), c.remove) << c.property;
    // With change logging off (as while loading) nothing is refused and nothing is logged.
    ASSERT_EQ(t.ds()->WriteProperty(prop::kChangeLogging, 0), status::kOk);
    const std::uint32_t logged = e.changeLog().count();
    std::uint32_t r = 0;
    ASSERT_EQ(e.insertRecord(buffer.data(), &r), status::kOk);
    EXPECT_EQ(e.recordStatus(r), 0);
    EXPECT_EQ(e.changeLog().count(), logged);
  }
}

TEST_F(RecordOps, CommitAndClear) {
  DSBASE& e = t.engine();
  const std::uint32_t a = insert(1);
  const std::uint32_t b = insert(2);
  ASSERT_EQ(e.deleteRecord(a), status::kOk);
  ASSERT_EQ(t.ds()->CommitChanges(), status::kOk);
  EXPECT_TRUE(e.changeLogEmpty());
  EXPECT_EQ(e.recordStatus(b), 0);
  EXPECT_FALSE(e.isLive(a));
  EXPECT_EQ(t.property(prop::kLiveRecords), 1u);
  ASSERT_EQ(t.ds()->ClearRecords(), status::kOk);
  EXPECT_EQ(e.nextRecord(), 1u);
  EXPECT_EQ(t.property(prop::kLiveRecords), 0u);
}

}  // namespace
}  // namespace ostrel
