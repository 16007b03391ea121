// Rows of plain values (numbers, dates, strings, decimals, blobs; no records, arrays or nested
// tables) are loaded and saved whole, straight between the packet and the record store. Their
// results must be those of the value-by-value path, which a level with a column of any other
// kind takes, and which writes the first row of every save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "core/packet_sink.hpp"
#include "load_save_fixture.hpp"
#include "packet/binary/packet_header.hpp"
#include "packet/binary/writer_state.hpp"
#include "platform/executor.hpp"

namespace ostrel::test {

namespace {

constexpr std::uint32_t kInt8 = 0x00010001;
constexpr std::uint32_t kInt16 = 0x00010002;
constexpr std::uint8_t kDeleted = 0x02, kInserted = 0x04, kModified = 0x08;

// One row of the plain columns below, in packet order.
struct PlainRow {
  std::uint8_t status;
  std::function<void(PacketBuilder&)> values;
};

// ID Int32, Tiny Int8, Small Int16, Big Int64, F Float, S Single, When stamp, Name String(6),
// Long String(300) of a 2-byte prefix, Amount Bcd(18,4), Memo blob; `blocked` adds a UniString
// column at the end. `byValue` puts a nested table column (null in every row) before them all:
// the level then has no leading field the whole-row path takes, so its rows are read value by
// value, and the plain columns are fields 2 to 12.
Bytes plainPacket(const std::vector<PlainRow>& rows, bool blocked, bool byValue = false) {
  PacketBuilder b(static_cast<std::uint16_t>(11 + (blocked ? 1 : 0) + (byValue ? 2 : 0)));
  if (byValue) b.col("N", nestedWord(1)).col("K", kInt32).endLevel();
  b.col("ID", kInt32)
      .col("Tiny", kInt8)
      .col("Small", kInt16)
      .col("Big", kInt64)
      .col("F", kFloat)
      .col("S", kSingle)
      .col("When", kStamp)
      .col("Name", kString1)
      .width(6)
      .col("Long", kString2)
      .width(300)
      .col("Amount", bcdWord(18))
      .width(18)
      .decimals(4)
      .col("Memo", kBlob);
  if (blocked) b.col("U", kUniString1).width(4);
  b.endLevel();
  for (const PlainRow& r : rows) {
    b.row(r.status);
    if (byValue) b.nul();
    r.values(b);
    if (blocked) b.nul();
  }
  EXPECT_EQ(b.failure, status::kOk);
  return b.take();
}

Bytes repeated(std::size_t n, std::uint8_t byte) { return Bytes(n, byte); }

// Every value kind once: present values of every width, strings shorter and longer than their
// field and longer than any buffer, decimals already of the field's scale and of another one,
// empty, long and unfetched blobs, nulls and unchanged values.
std::vector<PlainRow> everyKindOfRow() {
  auto bcd184 = bcd(18, 4, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78});
  auto bcd202 = bcd(20, 2, {0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
  auto negative = bcd(18, 2 | 0x80, {0, 0, 0, 0, 0, 0, 0, 0x01, 0x50});  // -1.50
  return {
      {0,
       [=](PacketBuilder& b) {
         b.i32(7).v({0x85}).v(le<std::int16_t>(-3)).v(le<std::int64_t>(1LL << 40));
         b.v(le<double>(2.5)).v(cat({le<float>(1.5f), Bytes{0xAA, 0xBB, 0xCC, 0xDD}}));
         b.v(le<double>(6.4e13)).str("abc").str("long enough").v(bcd184).v(text("memo bytes"));
       }},
      {kDeleted,
       [](PacketBuilder& b) {
         for (int i = 0; i < 11; ++i) b.nul();
       }},
      {kModified,
       [](PacketBuilder& b) {
         for (int i = 0; i < 11; ++i) b.unchanged();
       }},
      {kInserted,
       [=](PacketBuilder& b) {
         b.i32(-1).nul().v(le<std::int16_t>(9)).unchanged().v(le<double>(-0.0)).nul();
         b.v(le<double>(1.0)).str("").v(repeated(400, 'x')).v(bcd202).noBytes();
       }},
      {0,
       [=](PacketBuilder& b) {
         b.i32(3).v({1}).v(le<std::int16_t>(1)).v(le<std::int64_t>(-5)).v(le<double>(3.0));
         b.v(cat({le<float>(2.0f), Bytes(4, 0)})).v(le<double>(0.0)).str("abcdefghij");
         b.v(repeated(300, 'y')).v(negative).v(repeated(1000, 0x5A));
       }},
      {0,
       [=](PacketBuilder& b) {
         b.i32(4).nul().nul().nul().nul().nul().nul().str("x").nul().v(bcd(0, 0, {}));
         b.notFetched(-5);
       }},
  };
}

// The whole state of a loaded dataset: per record its status, and per field of the plain
// columns (from field `first` on) its null state and value (a blob's by its bytes).
std::string describe(DSBASE& d, std::uint32_t first = 1) {
  return describeRecords(d, first, first + 10);
}

// Collects the parts of a document sent while it is written.
class PartsSink final : public PacketSink {
 public:
  bool send(const std::uint8_t* bytes, std::size_t size) override {
    if (std::this_thread::get_id() != caller_) ++sendsAside;
    text.append(reinterpret_cast<const char*>(bytes), size);
    return true;
  }
  std::string text;
  int sendsAside = 0;  // sends from the formatting threads

 private:
  std::thread::id caller_ = std::this_thread::get_id();
};

// Saves `ds` as XML (mode 5 or 13) once whole and once to a sink, with its rows formatted aside
// (the engine then records whole rows for the formatting threads itself) or, with `aside`
// false, sent by the writer itself part by part: the same document.
void expectStagedRowsAsWrittenWhole(const RefPtr<TDSBASE>& ds, std::uint32_t mode,
                                    bool aside = true) {
  Bytes whole;
  ASSERT_EQ(saveFrom(*ds, whole, mode), status::kOk);
  PartsSink sink;
  internals(ds).offerSaveSink(&sink);
  Bytes rest;
  ASSERT_EQ(saveFrom(*ds, rest, mode), status::kOk);
  internals(ds).offerSaveSink(nullptr);
  if (aside) {
    EXPECT_GT(sink.sendsAside, 0) << "the rows were not formatted aside";
  } else {
    EXPECT_EQ(sink.sendsAside, 0);
    EXPECT_GT(sink.text.size(), 256u * 1024u) << "the rows were not sent part by part";
  }
  const std::string staged = sink.text + std::string(rest.begin(), rest.end());
  const std::string expected(whole.begin(), whole.end());
  ASSERT_EQ(staged.size(), expected.size());
  EXPECT_TRUE(staged == expected);
}

// Loads `packet`, of `rows` rows all alike, into `ds` and saves it: every row saved has the bytes
// of the first, which the value-by-value path writes.
void expectEqualRowsSaved(TDSBASE& ds, const Bytes& packet, std::size_t rows, Bytes& saved) {
  ASSERT_EQ(loadInto(ds, packet), status::kOk);
  ASSERT_EQ(saveFrom(ds, saved), status::kOk);
  const std::size_t rowsAt = decodePacketHeader(saved.data()).rowDataOffset;
  ASSERT_GT(rowsAt, 0u);
  EXPECT_EQ(decodePacketHeader(saved.data()).rowCount, rows);
  ASSERT_EQ((saved.size() - rowsAt) % rows, 0u);
  const std::size_t length = (saved.size() - rowsAt) / rows;
  const Bytes first(saved.begin() + static_cast<std::ptrdiff_t>(rowsAt),
                    saved.begin() + static_cast<std::ptrdiff_t>(rowsAt + length));
  for (std::size_t k = 1; k < rows; ++k) {
    const auto at = saved.begin() + static_cast<std::ptrdiff_t>(rowsAt + k * length);
    if (!std::equal(first.begin(), first.end(), at)) {
      ADD_FAILURE() << "row " << k + 1 << " differs from the first: "
                    << hex(Bytes(at, at + static_cast<std::ptrdiff_t>(length))) << " / "
                    << hex(first);
      return;
    }
  }
}

}  // namespace

TEST(PlainRows, LoadGivesTheValuesOfTheValueByValuePath) {
  const std::vector<PlainRow> rows = everyKindOfRow();
  RefPtr<TDSBASE> whole = newDataset();
  RefPtr<TDSBASE> byValue = newDataset();
  ASSERT_EQ(loadInto(*whole, plainPacket(rows, false)), status::kOk);
  ASSERT_EQ(loadInto(*byValue, plainPacket(rows, false, true)), status::kOk);
  const std::string got = describe(internals(whole));
  EXPECT_EQ(got, describe(internals(byValue), 2));
  // A trailing UniString column leaves the leading fields on the whole-row path.
  RefPtr<TDSBASE> withCounted = newDataset();
  ASSERT_EQ(loadInto(*withCounted, plainPacket(rows, true)), status::kOk);
  EXPECT_EQ(describe(internals(withCounted)), got);
  EXPECT_EQ(internals(whole).nextRecord(), rows.size() + 1);
  // A few values spelled out: the string cut to its width, the rescaled decimal.
  EXPECT_NE(got.find(hex(cat({text("abcdef"), Bytes{0}}))), std::string::npos);
  // 12345678.00 of precision 20 and scale 2 as precision 18 and scale 4.
  EXPECT_NE(got.find(hex(Bytes{18, 4, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0})), std::string::npos);
}

// A decimal that does not fit its field fails the load on either path, with the same status.
TEST(PlainRows, LoadFailuresAreThoseOfTheValueByValuePath) {
  const std::vector<PlainRow> rows = {
      {0, [](PacketBuilder& b) {
         b.i32(1).nul().nul().nul().nul().nul().nul().nul().nul();
         b.v(bcd(30, 0, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56})).nul();
       }}};
  RefPtr<TDSBASE> whole = newDataset();
  RefPtr<TDSBASE> byValue = newDataset();
  const StatusCode expected = loadInto(*byValue, plainPacket(rows, false, true));
  EXPECT_TRUE(isFailure(expected));
  EXPECT_EQ(loadInto(*whole, plainPacket(rows, false)), expected);
}

// A packet that ends inside a row, or whose bytes are damaged, fails or loads without reading
// outside the packet (the sanitizer build checks that part), and saves what it loaded.
TEST(PlainRows, TruncatedAndDamagedRowsStayInsideThePacket) {
  expectCutAndDamagedRowsStayInside(plainPacket(everyKindOfRow(), false));
}

// The first row of a save is written value by value, the others whole: a packet of one row
// kind repeated saves as equal rows, and loads back to the same values.
TEST(PlainRows, SaveWritesEveryRowAsTheValueByValuePath) {
  for (const PlainRow& row : everyKindOfRow()) {
    RefPtr<TDSBASE> ds = newDataset();
    Bytes saved;
    expectEqualRowsSaved(*ds, plainPacket({row, row, row}, false), 3, saved);
    RefPtr<TDSBASE> again = newDataset();
    ASSERT_EQ(loadInto(*again, saved), status::kOk);
    EXPECT_EQ(describe(internals(again)), describe(internals(ds)));
  }
}

// Counted values (UniString, VarBytes) on the binary fast path, empty, short, full and null:
// each row kind repeated saves as its first row, which the value-by-value path writes.
TEST(PlainRows, CountedValuesSaveAsTheValueByValuePath) {
  const std::function<void(PacketBuilder&)> kinds[] = {
      [](PacketBuilder& b) { b.v(Bytes{}).v(Bytes{}); },
      [](PacketBuilder& b) {
        b.v(utf16(u"abc")).v(Bytes{1, 2, 3});
      },
      [](PacketBuilder& b) { b.v(utf16(u"\u03B1bcdefgh")).v(Bytes(10, 0xEE)); },
      [](PacketBuilder& b) { b.nul().v(Bytes{0}); },
  };
  for (const auto& values : kinds) {
    PacketBuilder b(3);
    b.col("ID", kInt32).col("U", kUniString1).width(8).col("V", kVarBytes1).width(10).endLevel();
    for (int r = 0; r < 4; ++r) {
      b.row(0).i32(7);
      values(b);
    }
    ASSERT_EQ(b.failure, status::kOk);
    RefPtr<TDSBASE> ds = newDataset();
    Bytes saved;
    expectEqualRowsSaved(*ds, b.take(), 4, saved);
    RefPtr<TDSBASE> again = newDataset();
    ASSERT_EQ(loadInto(*again, saved), status::kOk);
    Bytes twice;
    ASSERT_EQ(saveFrom(*again, twice), status::kOk);
    EXPECT_TRUE(twice == saved);
  }
}

namespace {

// Columns whose every value the row fast path copies (no value through a codec): ID
// Int32, Big Int64, When stamp, Name String(6), Long String(300), Amount Bcd(18,4), Memo blob.
Bytes copiedPacket(const std::vector<PlainRow>& rows) {
  PacketBuilder b(7);
  b.col("ID", kInt32).col("Big", kInt64).col("When", kStamp).col("Name", kString1).width(6);
  b.col("Long", kString2).width(300).col("Amount", bcdWord(18)).width(18).decimals(4);
  b.col("Memo", kBlob).endLevel();
  for (const PlainRow& r : rows) {
    b.row(r.status);
    r.values(b);
  }
  EXPECT_EQ(b.failure, status::kOk);
  return b.take();
}

// Every value kind once, as everyKindOfRow for the columns of copiedPacket.
std::vector<PlainRow> copiedRows() {
  auto bcd184 = bcd(18, 4, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78});
  return {
      {0,
       [=](PacketBuilder& b) {
         b.i32(7).v(le<std::int64_t>(1LL << 40)).v(le<double>(6.4e13)).str("abc");
         b.str("long enough").v(bcd184).v(text("memo bytes"));
       }},
      {kDeleted, [](PacketBuilder& b) { b.nul().nul().nul().nul().nul().nul().nul(); }},
      {kModified,
       [](PacketBuilder& b) {
         b.unchanged().unchanged().unchanged().unchanged().unchanged().unchanged().unchanged();
       }},
      {kInserted,
       [](PacketBuilder& b) {
         b.i32(-1).nul().v(le<double>(1.0)).str("").v(repeated(400, 'x')).unchanged().noBytes();
       }},
      {0,
       [](PacketBuilder& b) {
         b.i32(3).v(le<std::int64_t>(-5)).v(le<double>(0.0)).str("abcdefghij");
         b.v(repeated(300, 'y')).nul().v(repeated(1000, 0x5A));
       }},
      {0,
       [](PacketBuilder& b) {
         b.i32(4).nul().nul().str("x").nul().v(bcd(0, 0, {}));
         b.notFetched(-5);
       }},
  };
}

}  // namespace

// Many rows of a kind, written on the fast path: every row the bytes of the first, which the
// value-by-value path writes; rows the fast path cannot write whole (an unfetched blob) are
// finished by the general path, in their place.
TEST(PlainRows, ManyRowsOnTheFastPathAreThoseOfTheValueByValuePath) {
  constexpr std::size_t kRows = 20000;
  for (const PlainRow& row : copiedRows()) {
    RefPtr<TDSBASE> ds = newDataset();
    Bytes saved;
    expectEqualRowsSaved(*ds, copiedPacket(std::vector<PlainRow>(kRows, row)), kRows, saved);
  }
}

namespace {

// Columns that take few bytes at most per row (no 2-byte length prefix), so that most rows of a
// packet are read with room for their most bytes left, without a check per value: ID Int32,
// Name String(6) of a 1-byte prefix, When stamp, Memo blob (a 4-byte prefix, checked always).
// `byValue` puts a nested table column (null in every row) before them, as plainPacket does.
// The rows mix present, null, unchanged, empty, unfetched and long values.
Bytes shortPacket(std::size_t rows, bool byValue) {
  PacketBuilder b(static_cast<std::uint16_t>(byValue ? 6 : 4));
  if (byValue) b.col("N", nestedWord(1)).col("K", kInt32).endLevel();
  b.col("ID", kInt32).col("Name", kString1).width(6).col("When", kStamp).col("Memo", kBlob);
  b.endLevel();
  const char* const names[] = {"abcdefgh", nullptr, "", "xy", "abcdef"};
  for (std::size_t r = 0; r < rows; ++r) {
    b.row(r % 7 == 3 ? kModified : (r % 11 == 5 ? kInserted : 0));
    if (byValue) b.nul();
    b.i32(static_cast<std::int32_t>(r));
    if (const char* name = names[r % 5]) {
      b.str(name);
    } else {
      b.nul();
    }
    if (r % 4 == 1) {
      b.nul();
    } else {
      b.v(le<double>(static_cast<double>(r)));
    }
    switch (r % 6) {
      case 0:
        b.v(repeated(r % 50 + 1, 'm'));
        break;
      case 1:
        b.noBytes();
        break;
      case 2:
        b.unchanged();
        break;
      case 3:
        b.notFetched(-3);
        break;
      case 4:
        b.nul();
        break;
      default:
        b.v(repeated(300, 'z'));
        break;
    }
  }
  EXPECT_EQ(b.failure, status::kOk);
  return b.take();
}

}  // namespace

// Rows read many at a time, most of them without a check per value: the values of the
// value-by-value path, whatever the row count (one, a few, more than a batch of them); saved,
// they load back alike; cut short or damaged anywhere, the packet is never read outside.
TEST(PlainRows, RowsReadWithoutChecksAreThoseOfTheValueByValuePath) {
  for (const std::size_t rows : {1u, 40u, 700u}) {
    RefPtr<TDSBASE> whole = newDataset();
    RefPtr<TDSBASE> byValue = newDataset();
    ASSERT_EQ(loadInto(*whole, shortPacket(rows, false)), status::kOk);
    ASSERT_EQ(loadInto(*byValue, shortPacket(rows, true)), status::kOk);
    const std::string got = describeRecords(internals(whole), 1, 4);
    EXPECT_EQ(got, describeRecords(internals(byValue), 2, 5)) << rows << " rows";
    EXPECT_EQ(internals(whole).nextRecord(), rows + 1);
    Bytes saved;
    ASSERT_EQ(saveFrom(*whole, saved), status::kOk);
    RefPtr<TDSBASE> again = newDataset();
    ASSERT_EQ(loadInto(*again, saved), status::kOk);
    EXPECT_EQ(describeRecords(internals(again), 1, 4), got) << rows << " rows";
  }
  expectCutAndDamagedRowsStayInside(shortPacket(60, false));
}

// Rows of every kind mixed, a blob longer than the buffer's room, and then modified rows, whose
// blobs follow the change rules (which the fast path leaves to the general path): the packet
// saved loads back and saves again as the same bytes.
TEST(PlainRows, MixedRowsSaveToAFixpoint) {
  std::vector<PlainRow> rows;
  PlainRow huge = copiedRows()[0];
  huge.values = [](PacketBuilder& b) {
    b.i32(5).nul().nul().str("big").nul().nul().v(Bytes(3000000, 0x42));
  };
  for (int k = 0; k < 3000; ++k) {  // 18,000 rows: chunks of 8,192 rows and a partial one
    for (const PlainRow& row : copiedRows()) rows.push_back(row);
    if (k == 1700) rows.push_back(huge);
  }
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, copiedPacket(rows)), status::kOk);
  // The packet saved, loaded into a new dataset and saved again: the same bytes.
  const auto expectAsWrittenHere = [&] {
    Bytes built, again;
    ASSERT_EQ(saveFrom(*ds, built), status::kOk);
    RefPtr<TDSBASE> copy = newDataset();
    ASSERT_EQ(loadInto(*copy, built), status::kOk);
    ASSERT_EQ(saveFrom(*copy, again), status::kOk);
    EXPECT_EQ(built.size(), again.size());
    EXPECT_TRUE(built == again);
  };
  expectAsWrittenHere();

  DSBASE& d = internals(ds);
  std::vector<std::uint8_t> buffer(d.recordSize());
  int modified = 0;
  for (std::uint32_t r = 1; r < 10000; r += 12) {  // rows of the first kind, before the huge one
    d.recordToBuffer(r, buffer.data());
    storeI32(buffer.data() + d.field(1).iFldOffsInRec, static_cast<std::int32_t>(100000 + r));
    ASSERT_EQ(d.modifyRecord(r, buffer.data(), nullptr), status::kOk) << "record " << r;
    ++modified;
  }
  ASSERT_GT(modified, 800);
  expectAsWrittenHere();
}

// Rows that the buffer has no room for yet are finished value by value once it has grown: a
// save into a small offered buffer gives the packet of a save into room of the loaded size.
TEST(PlainRows, SaveIntoASmallBufferGivesTheSamePacket) {
  std::vector<PlainRow> rows;
  for (int k = 0; k < 200; ++k) {
    for (const PlainRow& row : everyKindOfRow()) rows.push_back(row);
  }
  const Bytes packet = plainPacket(rows, false);
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, packet), status::kOk);
  Bytes roomy;
  ASSERT_EQ(saveFrom(*ds, roomy), status::kOk);
  EXPECT_GT(roomy.size(), 2 * kInitialPacketCapacity);

  auto* small = static_cast<std::uint8_t*>(std::malloc(kInitialPacketCapacity + 100));
  ASSERT_NE(small, nullptr);
  internals(ds).offerSaveBuffer(small, kInitialPacketCapacity + 100);
  Bytes grown;
  ASSERT_EQ(saveFrom(*ds, grown), status::kOk);
  EXPECT_EQ(hex(grown), hex(roomy));
}

namespace {

// String columns of widths about the word sizes the row paths read them in (a 1-byte prefix),
// and one of a 2-byte prefix; `text(row, k, width)` is row `row`'s value of the k-th, a null
// when it gives nothing.
Bytes stringsPacket(
    std::uint32_t rows,
    const std::function<std::optional<Bytes>(std::uint32_t, std::size_t, std::uint16_t)>& text) {
  static constexpr std::uint16_t kWidths[] = {1,  2,  3,  5,  7,  8,  9,  15, 16,
                                              17, 23, 24, 25, 31, 32, 33, 40, 300};
  constexpr std::size_t kColumns = std::size(kWidths);
  PacketBuilder b(static_cast<std::uint16_t>(kColumns + 1));
  b.col("ID", kInt32);
  for (std::size_t k = 0; k < kColumns; ++k) {
    const std::string name = "S" + std::to_string(k);
    b.col(name.c_str(), k + 1 < kColumns ? kString1 : kString2).width(kWidths[k]);
  }
  b.endLevel();
  for (std::uint32_t r = 0; r < rows; ++r) {
    b.row(0).i32(static_cast<std::int32_t>(r));
    for (std::size_t k = 0; k < kColumns; ++k) {
      const std::optional<Bytes> value = text(r, k, kWidths[k]);
      if (!value) {
        b.nul();
      } else if (value->empty()) {
        b.str("");
      } else {
        b.v(*value);
      }
    }
  }
  EXPECT_EQ(b.failure, status::kOk);
  return b.take();
}

}  // namespace

// Strings of every length up to their field's width, of bytes about the edges of the word
// tests for a zero byte (1, 0x7F, 0x80, 0x81, 0xFE, 0xFF), convert to themselves; strings that
// a zero byte ends early are written up to it, as the value-by-value writer writes them.
TEST(PlainRows, StringsOfEveryLengthAndByteConvertAsWritten) {
  static constexpr std::uint8_t kEdges[] = {0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF, 'a', 0x20};
  const auto filled = [](std::uint32_t r, std::size_t k, std::size_t length) {
    Bytes v(length);
    for (std::size_t j = 0; j < length; ++j) v[j] = kEdges[(3 * r + 5 * k + j) % std::size(kEdges)];
    return v;
  };
  const Bytes plain = stringsPacket(
      310, [&](std::uint32_t r, std::size_t k, std::uint16_t width) -> std::optional<Bytes> {
        if ((r + k) % 23 == 7) return std::nullopt;
        return filled(r, k, (r + 2 * k) % (width + 1u));
      });
  StatusCode s = status::kOk;
  EXPECT_EQ(hex(convert(plain, &s)), hex(plain));
  EXPECT_EQ(s, status::kOk);

  // A zero byte at every place of the field (and none): the string ends there.
  const auto zeroAt = [&](std::uint32_t r, std::size_t k, std::uint16_t width, bool cut) {
    const std::size_t at = r % (width + 1u);
    Bytes v = filled(r, k, std::min<std::size_t>(width, at + 1 + r % 9));
    if (at < v.size()) {
      v[at] = 0;
      if (cut) v.resize(at);
    }
    return std::optional<Bytes>(v);
  };
  const Bytes zeros = stringsPacket(
      330, [&](std::uint32_t r, std::size_t k, std::uint16_t w) { return zeroAt(r, k, w, false); });
  const Bytes cut = stringsPacket(
      330, [&](std::uint32_t r, std::size_t k, std::uint16_t w) { return zeroAt(r, k, w, true); });
  EXPECT_EQ(hex(convert(zeros, &s)), hex(cut));
  EXPECT_EQ(s, status::kOk);
}

// Blobs of modified rows follow the change rules: one that the row's earlier version holds
// travels as unchanged and comes back from that version.
TEST(PlainRows, ModifiedRowsKeepTheirBlobRules) {
  const std::vector<PlainRow> rows = everyKindOfRow();
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, plainPacket({rows[0], rows[4], rows[0]}, false)), status::kOk);
  DSBASE& d = internals(ds);
  std::vector<std::uint8_t> buffer(d.recordSize());
  for (std::uint32_t r : {1u, 2u}) {
    d.recordToBuffer(r, buffer.data());
    storeI32(buffer.data() + d.field(1).iFldOffsInRec, static_cast<std::int32_t>(100 + r));
    ASSERT_EQ(d.modifyRecord(r, buffer.data(), nullptr), status::kOk);
  }
  Bytes saved;
  ASSERT_EQ(saveFrom(*ds, saved), status::kOk);
  RefPtr<TDSBASE> again = newDataset();
  ASSERT_EQ(loadInto(*again, saved), status::kOk);
  DSBASE& a = internals(again);
  ASSERT_EQ(a.nextRecord(), d.nextRecord());
  for (std::uint32_t r = 4; r < a.nextRecord(); ++r) {
    // The modified versions: unchanged blobs resolved to the earlier version's bytes.
    std::uint8_t state = 9;
    const std::uint8_t* v = nullptr;
    ASSERT_EQ(a.locateValue(r, 11, &v, &state), status::kOk);
    EXPECT_EQ(state, kNullValue) << "record " << r;
  }
  EXPECT_EQ(describe(a), describe(d));
  Bytes resaved;
  ASSERT_EQ(saveFrom(*again, resaved), status::kOk);
  EXPECT_EQ(hex(resaved), hex(saved));
}

// XML rows: an absent value stays unchanged in a modified row (a change set's or not: the XML
// form of a modified row leaves out the values it did not change), and in a Bytes field;
// otherwise it is null. Present values of every planned kind load as from the
// binary form.
TEST(PlainRows, XmlRowsFollowTheAbsentValueRules) {
  constexpr std::uint32_t kBytes4 = 0x000B0004;
  for (const bool changeSet : {false, true}) {
    for (const std::uint32_t mode : {5u, 13u}) {
      SCOPED_TRACE(std::string(changeSet ? "change set" : "dataset") + " mode " +
                   std::to_string(mode));
      PacketBuilder b(5);
      b.col("ID", kInt32).col("Name", kString1).width(10).col("Amount", bcdWord(18));
      b.width(18).decimals(4).col("Raw", kBytes4).col("Stamp", kStamp);
      if (changeSet) b.dsAttr("DATASET_DELTA", kBool16, le<std::int16_t>(1));
      b.endLevel();
      const Bytes amount = bcd(18, 4, {0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
      b.row(0).i32(1).str("name").v(amount).v({1, 2, 3, 4}).v(le<double>(6.4e13));
      for (std::uint8_t status : {std::uint8_t{0}, kModified}) {
        b.row(status).unchanged().unchanged().unchanged().unchanged().unchanged();
      }
      ASSERT_EQ(b.failure, status::kOk);
      RefPtr<TDSBASE> source = newDataset();
      ASSERT_EQ(loadInto(*source, b.take()), status::kOk);
      Bytes xml;
      ASSERT_EQ(saveFrom(*source, xml, mode), status::kOk);
      RefPtr<TDSBASE> ds = newDataset();
      ASSERT_EQ(loadInto(*ds, xml), status::kOk);
      DSBASE& d = internals(ds);
      DSBASE& s = internals(source);
      ASSERT_EQ(d.nextRecord(), 4u);
      for (std::uint32_t f = 1; f <= 5; ++f) {
        SCOPED_TRACE(f);
        const std::uint8_t* got = nullptr;
        const std::uint8_t* want = nullptr;
        std::uint8_t state = 9, wantState = 9;
        ASSERT_EQ(d.locateValue(1, f, &got, &state), status::kOk);
        ASSERT_EQ(s.locateValue(1, f, &want, &wantState), status::kOk);
        ASSERT_EQ(state, kNullValue);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(hex(got, d.field(f).iFldLen), hex(want, s.field(f).iFldLen));
        const bool bytes = f == 4;
        ASSERT_EQ(d.locateValue(2, f, &got, &state), status::kOk);
        EXPECT_EQ(state, bytes ? kNullUnchanged : kNullNull) << "row of status 0";
        ASSERT_EQ(d.locateValue(3, f, &got, &state), status::kOk);
        EXPECT_EQ(state, kNullUnchanged) << "modified row";
      }
    }
  }
}

// XML rows formatted aside are recorded by the engine, row by row, for the formatting threads:
// every value kind, nulls and unchanged values, a blob too long for the batch being filled
// (finished value by value) and, with `blocked`, a UniString column, give the document the writer
// writes itself.
TEST(PlainRows, StagedXmlRowsAreTheDocumentWrittenWhole) {
  PlainRow huge = everyKindOfRow()[4];
  huge.values = [](PacketBuilder& b) {
    b.i32(5).nul().nul().nul().nul().nul().nul().str("big").nul().nul();
    b.v(Bytes(300000, 0x42));
  };
  std::vector<PlainRow> kinds = everyKindOfRow();
  kinds.pop_back();  // its unfetched blob has no XML form
  std::vector<PlainRow> rows;
  for (int k = 0; k < 400; ++k) {
    for (const PlainRow& row : kinds) rows.push_back(row);
    if (k == 200) rows.push_back(huge);
  }
  for (const bool blocked : {false, true}) {
    RefPtr<TDSBASE> ds = newDataset();
    ASSERT_EQ(loadInto(*ds, plainPacket(rows, blocked)), status::kOk);
    for (const std::uint32_t mode : {5u, 13u}) {
      SCOPED_TRACE(std::string(blocked ? "blocked" : "plain") + " mode " + std::to_string(mode));
      expectStagedRowsAsWrittenWhole(ds, mode);
    }
  }
}

namespace {

// `rows` rows of counted values (UniString, VarBytes) of every length, a string with the
// characters XML escapes and a blob, empty or not: ID Int32, U UniString(8), V VarBytes(10),
// Name String(12), Memo blob. `changes`: every third row modified and some of its blobs
// unchanged. `byValue` as for plainPacket.
Bytes countedPacket(int rows, bool changes, bool byValue = false) {
  PacketBuilder b(static_cast<std::uint16_t>(5 + (byValue ? 2 : 0)));
  if (byValue) b.col("N", nestedWord(1)).col("K", kInt32).endLevel();
  b.col("ID", kInt32).col("U", kUniString1).width(8).col("V", kVarBytes1).width(10);
  b.col("Name", kString1).width(12).col("Memo", kBlob).endLevel();
  for (int r = 0; r < rows; ++r) {
    const auto n = static_cast<std::size_t>(r % 9);
    b.row(changes && r % 3 == 1 ? kModified : 0);
    if (byValue) b.nul();
    b.i32(r);
    if (r % 7 == 3) {
      b.nul();
    } else {
      b.v(utf16(std::u16string(n, static_cast<char16_t>(0x3B1 + r % 5))));
    }
    b.v(Bytes(n + 1, static_cast<std::uint8_t>(r)))
        .str(r % 5 == 0 ? "" : (changes ? "a<b&c\"'>" : "a<b&c"));
    if (r % 4 == 0) {
      b.noBytes();
    } else if (changes && r % 6 == 1) {
      b.unchanged();
    } else {
      b.v(Bytes(n * 3, static_cast<std::uint8_t>('a' + r % 26)));
    }
  }
  EXPECT_EQ(b.failure, status::kOk);
  return b.take();
}

}  // namespace

// Counted values (UniString, VarBytes) of every length, and modified rows whose blobs follow the
// change rules (left to the value-by-value path), staged as written whole.
TEST(PlainRows, StagedXmlRowsOfCountedValuesAndModifiedRows) {
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, countedPacket(6000, false)), status::kOk);
  for (const std::uint32_t mode : {5u, 13u}) expectStagedRowsAsWrittenWhole(ds, mode);

  DSBASE& d = internals(ds);
  std::vector<std::uint8_t> buffer(d.recordSize());
  for (std::uint32_t r = 2; r < 6000; r += 3) {
    d.recordToBuffer(r, buffer.data());
    storeI32(buffer.data() + d.field(1).iFldOffsInRec, static_cast<std::int32_t>(100000 + r));
    ASSERT_EQ(d.modifyRecord(r, buffer.data(), nullptr), status::kOk);
  }
  for (const std::uint32_t mode : {5u, 13u}) expectStagedRowsAsWrittenWhole(ds, mode);
}

// XML rows formatted on the writer's thread through the row plan (every row after the first)
// are those the value-by-value path writes: every value kind, nulls and unchanged values, empty
// and long strings and blobs, decimals of another scale, a blob longer than the buffer, with and
// without a UniString column, in both XML forms.
TEST(PlainRows, PlannedXmlRowsAreThoseOfTheValueByValuePath) {
  std::vector<PlainRow> kinds = everyKindOfRow();
  kinds.pop_back();  // its unfetched blob has no XML form
  PlainRow huge = kinds[0];
  huge.values = [](PacketBuilder& b) {
    b.i32(5).nul().nul().nul().nul().nul().nul().str("big").nul().nul();
    b.v(Bytes(300000, 0x42));
  };
  std::vector<PlainRow> rows;
  for (int k = 0; k < 50; ++k) {
    for (const PlainRow& row : kinds) rows.push_back(row);
    if (k == 20) rows.push_back(huge);
  }
  for (const bool blocked : {false, true}) {
    for (const std::uint32_t mode : {5u, 13u}) {
      SCOPED_TRACE(std::string(blocked ? "blocked" : "plain") + " mode " + std::to_string(mode));
      EXPECT_EQ(expectPlannedXmlRowsAsByValue(plainPacket(rows, blocked),
                                              plainPacket(rows, blocked, true), mode),
                status::kOk);
    }
  }
}

// Without workers, planned XML rows going to a sink are sent by the writer itself, part by part
// as top-level rows end: the parts and the rest are the document written whole.
TEST(PlainRows, PlannedXmlRowsSentWithoutWorkersAreTheDocumentWrittenWhole) {
  const platform::ThreadLimitScope noWorkers(0u);
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, countedPacket(20000, false)), status::kOk);
  for (const std::uint32_t mode : {5u, 13u}) {
    SCOPED_TRACE(mode);
    expectStagedRowsAsWrittenWhole(ds, mode, false);
  }
}

// Modified rows, whose blobs follow the change rules (the plan hands those back to the general
// path at the blob), and counted values: the planned XML rows are the value-by-value path's.
TEST(PlainRows, PlannedXmlRowsOfModifiedRowsAndCountedValues) {
  for (const std::uint32_t mode : {5u, 13u}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(expectPlannedXmlRowsAsByValue(countedPacket(300, true),
                                            countedPacket(300, true, true), mode),
              status::kOk);
  }
}

}  // namespace ostrel::test
