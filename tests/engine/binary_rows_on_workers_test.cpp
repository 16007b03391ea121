// Binary rows of many values encoded on workers: the packet saved is the one the writer's own
// thread writes, whatever the rows hold, and whatever interrupts them (rows the workers cannot
// take whole, which the writer's thread then writes in their place).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "load_save_fixture.hpp"
#include "platform/executor.hpp"

namespace ostrel::test {

namespace {

// Small inputs reach the workers while it lives.
class SmallWorkScope {
 public:
  SmallWorkScope() { platform::setThreadWorkShift(16); }
  ~SmallWorkScope() { platform::setThreadWorkShift(0); }
};

enum : std::uint32_t { kInt8 = 0x00010001, kInt16 = 0x00010002 };
enum : std::uint8_t { kDeleted = 0x02, kInserted = 0x04, kModified = 0x08 };

// 17 columns: ID Int32, Tiny Int8, Small Int16, Big Int64, F Float, S Single, When stamp, Name
// String(6), Long String(300) of a 2-byte prefix, Amount Bcd(18,4), Memo blob (unless
// `noBlob`), then A Int32, B Int16, C Int64, D String(8), E Float, G Bool16.
using RowValues = std::function<void(PacketBuilder&)>;
struct Row {
  std::uint8_t status;
  RowValues values;
};

Bytes widePacket(const std::vector<Row>& rows, bool noBlob) {
  struct Column {
    const char* name;
    std::uint32_t word;
    std::uint16_t width = 0;
    std::uint16_t decimals = 0;
  };
  const Column columns[] = {
      {"ID", kInt32},          {"Tiny", kInt8},
      {"Small", kInt16},       {"Big", kInt64},
      {"F", kFloat},           {"S", kSingle},
      {"When", kStamp},        {"Name", kString1, 6},
      {"Long", kString2, 300}, {"Amount", bcdWord(18), 18, 4},
      {"Memo", kBlob},         {"A", kInt32},
      {"B", kInt16},           {"C", kInt64},
      {"D", kString1, 8},      {"E", kFloat},
      {"G", kBool16},
  };
  PacketBuilder b(noBlob ? 16 : 17);
  for (const Column& c : columns) {
    if (noBlob && c.word == kBlob) continue;
    b.col(c.name, c.word);
    if (c.width > 0) b.width(c.width);
    if (c.decimals > 0) b.decimals(c.decimals);
  }
  b.endLevel();
  for (const Row& r : rows) {
    b.row(r.status);
    r.values(b);
  }
  EXPECT_EQ(b.failure, status::kOk);
  return b.take();
}

// Row kinds: present values of every width, strings empty, short and as long as their field,
// decimals of the field's scale and of another one, blobs empty, long and not fetched, nulls
// and unchanged values, in rows of every status; with `noBlob`, without the Memo column.
std::vector<Row> rowKinds(bool noBlob) {
  const auto memo = [noBlob](PacketBuilder& b, const RowValues& value) {
    if (!noBlob) value(b);
  };
  const auto bcd184 = bcd(18, 4, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78});
  const auto bcd202 = bcd(20, 2, {0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
  return {
      {0,
       [=](PacketBuilder& b) {
         b.i32(7).v({0x85}).v(le<std::int16_t>(-3)).v(le<std::int64_t>(1LL << 40));
         b.v(le<double>(2.5)).v(cat({le<float>(1.5f), Bytes{0xAA, 0xBB, 0xCC, 0xDD}}));
         b.v(le<double>(6.4e13)).str("abc").str("long enough").v(bcd184);
         memo(b, [](PacketBuilder& m) { m.v(text("memo bytes")); });
         b.i32(-9).v(le<std::int16_t>(4)).v(le<std::int64_t>(-1)).str("dddddddd");
         b.v(le<double>(0.25)).v(le<std::int16_t>(1));
       }},
      {kDeleted,
       [=](PacketBuilder& b) {
         for (int i = 0; i < (noBlob ? 16 : 17); ++i) b.nul();
       }},
      {kModified,
       [=](PacketBuilder& b) {
         for (int i = 0; i < (noBlob ? 16 : 17); ++i) b.unchanged();
       }},
      {kModified,
       [=](PacketBuilder& b) {
         b.i32(8).v({2}).unchanged().nul().unchanged().unchanged().nul().str("mod");
         b.unchanged().unchanged();
         memo(b, [](PacketBuilder& m) { m.v(text("a changed memo")); });
         b.i32(6).unchanged().unchanged().str("m").unchanged().nul();
       }},
      {kInserted,
       [=](PacketBuilder& b) {
         b.i32(-1).nul().v(le<std::int16_t>(9)).unchanged().v(le<double>(-0.0)).nul();
         b.v(le<double>(1.0)).str("").v(Bytes(300, 'x')).v(bcd202);
         memo(b, [](PacketBuilder& m) { m.noBytes(); });
         b.nul().unchanged().v(le<std::int64_t>(5)).str("").nul().v(le<std::int16_t>(0));
       }},
      {0,
       [=](PacketBuilder& b) {
         b.i32(3).v({1}).v(le<std::int16_t>(1)).v(le<std::int64_t>(-5)).v(le<double>(3.0));
         b.v(cat({le<float>(2.0f), Bytes(4, 0)})).v(le<double>(0.0)).str("abcdef");
         b.v(Bytes(17, 'y')).v(bcd(0, 0, {}));
         memo(b, [](PacketBuilder& m) { m.v(Bytes(900, 0x5A)); });
         b.i32(1).v(le<std::int16_t>(2)).v(le<std::int64_t>(3)).str("d").v(le<double>(4.0));
         b.v(le<std::int16_t>(0));
       }},
      {0,
       [=](PacketBuilder& b) {
         b.i32(4).nul().nul().nul().nul().nul().nul().str("x").nul().nul();
         memo(b, [](PacketBuilder& m) { m.notFetched(-5); });
         b.i32(2).nul().nul().nul().nul().nul();
       }},
  };
}

// `count` rows: the kinds in turn; with `runs`, each kind repeated in runs of 1 to 300 rows, so
// that rows the workers cannot take come both often and rarely.
std::vector<Row> rowsOf(const std::vector<Row>& kinds, std::size_t count, bool runs) {
  std::vector<Row> rows;
  for (std::size_t k = 0; rows.size() < count; ++k) {
    const std::size_t repeat = runs ? 1 + (k * 7919) % 300 : 1;
    for (std::size_t r = 0; r < repeat && rows.size() < count; ++r)
      rows.push_back(kinds[k % kinds.size()]);
  }
  return rows;
}

// The binary save of `packet` with workers (and small inputs reaching them), and without.
struct Saves {
  StatusCode on = status::kOk, off = status::kOk;
  Bytes withWorkers, withoutWorkers;
  std::uint64_t started = 0;  // workers started by the save with them
};
Saves saveBothWays(const Bytes& packet) {
  Saves s;
  RefPtr<TDSBASE> ds = newDataset();
  EXPECT_EQ(loadInto(*ds, packet), status::kOk);
  {
    const platform::ThreadLimitScope none(0u);
    s.off = saveFrom(*ds, s.withoutWorkers);
  }
  const SmallWorkScope small;
  const platform::ThreadLimitScope four(4u);
  const std::uint64_t before = platform::helperThreadsStarted();
  s.on = saveFrom(*ds, s.withWorkers);
  s.started = platform::helperThreadsStarted() - before;
  return s;
}

}  // namespace

// Every row kind, alone and in runs, with and without a blob column (whose rows the workers
// take only when each blob is one the plan writes): the same packet, and it reads back to it.
TEST(BinaryRowsOnWorkers, SaveTheBytesOfTheWritersOwnThread) {
  struct Case {
    const char* name;
    bool noBlob;
    bool runs;
    std::size_t rows;
  };
  const Case cases[] = {
      {"every kind in turn", false, false, 3000},   {"every kind in runs", false, true, 6000},
      {"no blob, in turn", true, false, 3000},      {"no blob, in runs", true, true, 6000},
      {"fewer rows than a batch", true, false, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packet = widePacket(rowsOf(rowKinds(c.noBlob), c.rows, c.runs), c.noBlob);
    const Saves s = saveBothWays(packet);
    ASSERT_EQ(s.off, status::kOk);
    ASSERT_EQ(s.on, status::kOk);
    EXPECT_GT(s.started, 0u) << "no worker encoded the rows";
    EXPECT_TRUE(s.withWorkers == s.withoutWorkers) << "other bytes";
    EXPECT_EQ(convert(s.withWorkers), s.withoutWorkers) << "does not read back to itself";
  }
}

// Rows of few values, or of long ones, are not worth the workers: none starts for them.
TEST(BinaryRowsOnWorkers, RowsOfFewOrLongValuesStartNoWorker) {
  PacketBuilder few(3);
  few.col("ID", kInt32).col("Name", kString1).width(12).col("Big", kInt64).endLevel();
  for (int r = 0; r < 3000; ++r) few.row(0).i32(r).str("name").v(le<std::int64_t>(r));
  PacketBuilder longValues(16);
  for (int c = 0; c < 16; ++c) {
    const std::string name = "L" + std::to_string(c);
    longValues.col(name.c_str(), kString2).width(2000);
  }
  longValues.endLevel();
  for (int r = 0; r < 300; ++r) {
    longValues.row(0);
    for (int c = 0; c < 16; ++c) longValues.v(Bytes(1500, static_cast<std::uint8_t>('a' + c)));
  }
  for (PacketBuilder* b : {&few, &longValues}) {
    ASSERT_EQ(b->failure, status::kOk);
    const Saves s = saveBothWays(b->take());
    ASSERT_EQ(s.on, status::kOk);
    EXPECT_EQ(s.started, 0u);
    EXPECT_TRUE(s.withWorkers == s.withoutWorkers);
  }
}

}  // namespace ostrel::test
