// Bad input: truncated packets at every length, corrupted counts, widths and offsets. Nothing
// outside the packet may be read (the sanitizer build checks), and each case fails cleanly.
#include <gtest/gtest.h>

#include "core/byte_order.hpp"
#include "packet/binary/packet_header.hpp"
#include "round_trip_fixture.hpp"

namespace ostrel::test {
namespace {

constexpr std::uint32_t kInt32 = 0x00010004;

// Reads the bytes whole from a buffer of exactly their size.
StatusCode readBytes(const Bytes& b) {
  auto r = newReader();
  std::vector<std::string> meta;
  std::vector<RowValue> values;
  return readWhole(*r, packetOf(b), meta, values);
}

PacketBytes writeColumns(const std::vector<PacketColumnDesc>& cols,
                         const std::vector<Step>& steps) {
  auto w = newWriter();
  EXPECT_EQ(w->BeginPacket(3, static_cast<std::uint16_t>(cols.size())), 0u);
  for (const PacketColumnDesc& c : cols) {
    EXPECT_EQ(w->WriteColumn(c), 0u);
  }
  for (const PacketColumnDesc& c : cols) {  // end each nested level's attribute list
    if ((c.typeWord >> 16 & 0x3F) == 14) {
      EXPECT_EQ(w->WriteAttribute(1, nullptr, 0, 0, nullptr), 0u);
    }
  }
  for (const Step& s : steps) {
    EXPECT_EQ(w->PutRowValue(s.kind, s.length, s.value.data()), 0u);
  }
  PacketBytes p;
  EXPECT_EQ(w->TakePacket(&p), 0u);
  return p;
}

// Small packets: the "ID" packet with two rows; a blob and a string; a nested table.
std::vector<Bytes> smallPackets() {
  std::vector<Bytes> out;
  out.push_back(bytesOf(writeColumns({column("ID", kInt32)}, {row(0), val(le<std::int32_t>(7)),
                                                              row(4), val(le<std::int32_t>(8))})));
  out.push_back(bytesOf(writeColumns({column("B", 0x004B0004), column("S", 0x00490002)},
                                     {row(0), val(text("blob")), val(text("string"))})));
  out.push_back(
      bytesOf(writeColumns({column("N", 0x050E0001), column("V", kInt32)},
                           {row(0), val(le<std::int32_t>(2)), row(0), val(le<std::int32_t>(1)),
                            row(0), val(le<std::int32_t>(2))})));
  out.push_back(bytesOf(fixturePacket()));
  return out;
}

TEST(BadInput, EveryTruncationFails) {
  for (const Bytes& full : smallPackets()) {
    ASSERT_EQ(readBytes(full), 0u);
    for (std::size_t n = 0; n < full.size(); ++n) {
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(readBytes(cut), status::kMismatch) << "length " << n << " of " << full.size();
    }
  }
}

TEST(BadInput, CorruptedCounts) {
  // The "ID" packet: header, column at 24 (name length, "ID", word at 27, attribute word at 31,
  // attribute count at 33), dataset count at 35, rows at 37 (status, blank bits, value).
  const Bytes id = smallPackets()[0];
  // The nested packet: N at 24 (word at 26), V at 34, V's level dataset count at 44, the top
  // level's at 46, rows at 48: status, blank bits, count at 50, nested rows.
  const Bytes nested = smallPackets()[2];
  // The blob packet: B at 24, S at 34, dataset count at 44, rows at 46: status, blank bits,
  // the blob length at 48, "blob", the string prefix at 56.
  const Bytes blob = smallPackets()[1];
  struct Case {
    const char* what;
    const Bytes* packet;
    std::size_t at;
    Bytes bytes;
    StatusCode expected;  // 0: any failure
  } cases[] = {
      {"columns offset past the end", &id, 8, le<std::uint32_t>(0xFFFFFFFF), status::kMismatch},
      {"columns offset inside the header", &id, 8, le<std::uint32_t>(3), status::kMismatch},
      {"more columns than the packet holds", &id, 12, le<std::uint16_t>(0xFFFF),
       status::kFieldNameNull},
      {"more rows than the packet holds", &id, 14, le<std::uint32_t>(1000), status::kMismatch},
      {"row count near the limit", &id, 14, le<std::uint32_t>(0xFFFFFFFF), status::kMismatch},
      {"name length past the end", &id, 24, Bytes{0xFF}, status::kMismatch},
      {"name length 0", &id, 24, Bytes{0}, status::kFieldNameNull},
      {"column attributes beyond the packet", &id, 33, le<std::uint16_t>(0xFFFF), 0},
      {"dataset attributes beyond the packet", &id, 35, le<std::uint16_t>(0xFFFF),
       status::kMismatch},
      {"nested width beyond the level", &nested, 26, le<std::uint16_t>(0xFFFF), status::kMismatch},
      {"nested row count beyond the packet", &nested, 50, le<std::int32_t>(0x7FFFFFFF),
       status::kMismatch},
      {"blob length beyond the packet", &blob, 48, le<std::int32_t>(0x7FFFFFFF), status::kMismatch},
      {"string length beyond the packet", &blob, 56, le<std::uint16_t>(0xFFFF), status::kMismatch},
      {"record with more children than the level", &id, 27, le<std::uint32_t>(0x010C0005),
       status::kMismatch},
      {"array without its element", &id, 27, le<std::uint32_t>(0x030D0005), status::kMismatch},
      {"varying word with a 3-byte prefix", &id, 27, le<std::uint32_t>(0x00490003),
       status::kInvalidFieldType},
  };
  for (const Case& c : cases) {
    Bytes b = *c.packet;
    ASSERT_LE(c.at + c.bytes.size(), b.size()) << c.what;
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.at));
    const StatusCode st = readBytes(b);
    if (c.expected) {
      EXPECT_EQ(st, c.expected) << c.what;
    } else {
      EXPECT_TRUE(isFailure(st) && st != status::kEof) << c.what;
    }
  }
}

// A header for hand-made packets: `columns` columns from offset 24, metadata flag set.
Bytes header(std::uint16_t columns, std::uint32_t rows) {
  Bytes b(24, 0);
  storeU32(b.data(), kPacketSignature);
  storeU16(b.data() + 4, 2);
  storeU32(b.data() + 8, 24);
  storeU16(b.data() + 12, columns);
  storeU32(b.data() + kHeaderRowCountAt, rows);
  storeU32(b.data() + kHeaderFlagsAt, kHasMetadata);
  return b;
}
Bytes descriptor(const char* name, std::uint32_t word, std::uint16_t attributes = 0) {
  return cat({Bytes{static_cast<std::uint8_t>(std::strlen(name))}, text(name), le(word),
              le<std::uint16_t>(0), le(attributes)});
}

TEST(BadInput, ImpossibleStructures) {
  // Nested tables one inside the other: the column that would open a 64th level is refused.
  {
    Bytes b = header(64, 0);
    for (int i = 0; i < 64; ++i)
      b = cat({b, descriptor("N", 0x050E0000u | static_cast<std::uint32_t>(63 - i))});
    auto r = newReader();
    ASSERT_EQ(r->OpenPacket(packetOf(b)), 0u);
    StatusCode st = 0;
    int read = 0;
    for (; read < 64 && st == 0; ++read) {
      PacketColumnDesc c{};
      st = r->ReadColumn(&c);
    }
    EXPECT_EQ(st, status::kNotApplicable);
    EXPECT_EQ(read, 63);
  }
  // Arrays of arrays whose slots could never fit in the packet: refused before any row.
  {
    Bytes b = cat({header(3, 1), descriptor("A", 0x030DFFFF), descriptor("B", 0x030DFFFF),
                   descriptor("C", kInt32), le<std::uint16_t>(0), Bytes{0, 0}});
    EXPECT_EQ(readBytes(b), status::kMismatch);
  }
  // An array-of-values attribute whose count is negative or beyond the packet.
  for (std::int32_t count : {-1, 0x7FFFFFFF, 0x40000001}) {
    Bytes b = cat({header(0, 0), le<std::uint16_t>(1), Bytes{1, 'X'}, le<std::uint32_t>(0x00820004),
                   le(count), le<std::uint32_t>(1)});
    EXPECT_EQ(readBytes(b), status::kMismatch) << count;
  }
}

TEST(BadInput, EveryByteCorrupted) {
  // Each byte of the fixture set to a few values in turn: every read ends, inside the packet.
  const Bytes full = bytesOf(fixturePacket());
  for (std::size_t i = 0; i < full.size(); ++i) {
    for (std::uint8_t v : {0x00, 0x7F, 0xFF}) {
      Bytes b = full;
      b[i] = v;
      (void)readBytes(b);
    }
  }
}

}  // namespace
}  // namespace ostrel::test
