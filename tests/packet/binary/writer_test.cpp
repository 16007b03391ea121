// The packet writer: exact bytes of small packets, counts raised in place, the row header and
// blank bits, nested row counts, and the writer's refusals.
#include <gtest/gtest.h>

#include "core/byte_order.hpp"
#include "packet/binary/packet_header.hpp"
#include "packet_test_util.hpp"

namespace ostrel::test {
namespace {

constexpr std::uint32_t kInt32 = 0x00010004;

TEST(Writer, OneColumnPacketBytes) {
  const PacketBytes empty = idPacket({});
  // Header: signature, version 1, subversion 0, columns at 24, 1 column, 0 rows, flags 3
  // (metadata and row data offset), row data at 37; then the descriptor and the dataset count.
  EXPECT_EQ(hex(bytesOf(empty)),
            "96 19 E0 BD 01 00 00 00 18 00 00 00 01 00 00 00 00 00 03 00 00 00 25 00 "
            "02 49 44 04 00 01 00 00 00 00 00 00 00");

  const PacketBytes rows = idPacket({7, -1});
  ASSERT_EQ(rows.length(), 37 + 2 * 6);
  const Bytes b = bytesOf(rows);
  EXPECT_EQ(loadU32(b.data() + kHeaderRowCountAt), 2u);
  EXPECT_EQ(loadU16(b.data() + kHeaderRowDataOffsetAt), 37u);
  EXPECT_EQ(hex(b.data() + 37, 12), "00 00 07 00 00 00 00 00 FF FF FF FF");
}

TEST(Writer, AttributeEntriesAndCountsInPlace) {
  auto w = newWriter();
  ASSERT_EQ(w->BeginPacket(3, 1), 0u);
  ASSERT_EQ(w->WriteColumn(column("M", 0x004B0004)), 0u);
  const Bytes subtype = cat({le<std::uint16_t>(5), text("Text"), Bytes{0}});
  ASSERT_EQ(w->WriteAttribute(0, "SUBTYPE", 0x00490002, 7, subtype.data()), 0u);
  const std::uint16_t width = 20;
  ASSERT_EQ(w->WriteAttribute(0, "WIDTH", 0x00020002, 2, &width), 0u);
  const Bytes order = cat({le<std::int32_t>(2), le<std::uint16_t>(0x8002), le<std::uint16_t>(5)});
  ASSERT_EQ(w->WriteAttribute(1, "DEFAULT_ORDER", 0x00820002, 8, order.data()), 0u);
  PacketBytes p;
  ASSERT_EQ(w->TakePacket(&p), 0u);
  const Bytes b = bytesOf(p);
  // Descriptor of M with its attribute count raised to 2.
  EXPECT_EQ(hex(b.data() + 24, 10), "01 4D 04 00 4B 00 00 00 02 00");
  EXPECT_EQ(hex(b.data() + 34, 19), "07 53 55 42 54 59 50 45 02 00 49 00 05 00 54 65 78 74 00");
  EXPECT_EQ(hex(b.data() + 53, 12), "05 57 49 44 54 48 02 00 02 00 14 00");
  // The dataset list: count 1, then the entry.
  EXPECT_EQ(hex(b.data() + 65, 2), "01 00");
  EXPECT_EQ(hex(b.data() + 67 + 1 + 13 + 4, 8), "02 00 00 00 02 80 05 00");
  EXPECT_EQ(b.size(), 67u + 1 + 13 + 4 + 8);
}

TEST(Writer, RowHeaderSizesAndBlankBits) {
  struct Case {
    int slots;
    std::size_t header;
  } cases[] = {{1, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}};
  for (const Case& c : cases) {
    auto w = newWriter();
    ASSERT_EQ(w->BeginPacket(3, static_cast<std::uint16_t>(c.slots)), 0u);
    for (int i = 0; i < c.slots; ++i) {
      const std::string name = numbered("C", i);
      ASSERT_EQ(w->WriteColumn(column(name.c_str(), kInt32)), 0u);
    }
    std::uint32_t before = 0;
    ASSERT_EQ(w->PacketLength(&before), 0u);
    const std::uint8_t state = 4;
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), 0u);
    for (int i = 0; i < c.slots; ++i)
      ASSERT_EQ(w->PutRowValue(i % 2 ? ValueKind::Unchanged : ValueKind::Null, 0, nullptr), 0u);
    std::uint32_t after = 0;
    ASSERT_EQ(w->PacketLength(&after), 0u);
    EXPECT_EQ(after - before, c.header) << c.slots << " slots";  // an all-blank row is its header
    PacketBytes p;
    ASSERT_EQ(w->TakePacket(&p), 0u);
    const std::uint8_t* row = p.data() + before;
    EXPECT_EQ(row[0], 4);
    if (c.slots >= 6) {
      EXPECT_EQ(row[2] & 0x0C, 0x08);  // slot 6 unchanged: bit 0x08 of byte 2
    }
    if (c.slots >= 5) {
      EXPECT_EQ(row[2] & 0x03, 0x01);  // slot 5 null: bit 0x01 of byte 2
    }
    std::uint8_t first = 0;  // slots 1-4 alternate null and unchanged
    for (int i = 0; i < c.slots && i < 4; ++i)
      first |= static_cast<std::uint8_t>((i % 2 ? 2 : 1) << (2 * i));
    EXPECT_EQ(row[1], first);
  }
}

TEST(Writer, SingleAndNarrowDecimalForms) {
  auto w = newWriter();
  ASSERT_EQ(w->BeginPacket(3, 2), 0u);
  ASSERT_EQ(w->WriteColumn(column("R", 0x001B0004)), 0u);
  ASSERT_EQ(w->WriteColumn(column("P", 0x00050005)), 0u);  // precision 5: 5 record bytes
  const std::uint8_t state = 0;
  const float f = 1.5f;
  // A 5-byte decimal in a larger buffer: the bytes after the field must not reach the packet.
  const std::uint8_t bcd[8] = {5, 2, 0x12, 0x34, 0x50, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), 0u);
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 4, &f), 0u);
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 5, bcd), 0u);
  PacketBytes p;
  ASSERT_EQ(w->TakePacket(&p), 0u);
  const Bytes b = bytesOf(p);
  const std::size_t row = b.size() - (2 + 8 + 18);
  EXPECT_EQ(hex(b.data() + row + 2, 8), "00 00 C0 3F 00 00 00 00");
  EXPECT_EQ(hex(b.data() + row + 10, 18), "05 02 12 34 50 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(Writer, DescriptorsOfCompositeAndNestedColumns) {
  // Top: A (nested of 5) [X, Y, B (nested of 2) [P, Q]] and Z: ColumnCount 2 + 5.
  auto w = newWriter();
  ASSERT_EQ(w->BeginPacket(3, 7), 0u);
  ASSERT_EQ(w->WriteColumn(column("A", 0x050E0005)), 0u);
  ASSERT_EQ(w->WriteColumn(column("X", kInt32)), 0u);
  ASSERT_EQ(w->WriteColumn(column("Y", kInt32)), 0u);
  ASSERT_EQ(w->WriteColumn(column("B", 0x050E0002)), 0u);
  ASSERT_EQ(w->WriteColumn(column("P", kInt32)), 0u);
  ASSERT_EQ(w->WriteColumn(column("Q", kInt32)), 0u);
  ASSERT_EQ(w->WriteAttribute(1, nullptr, 0, 0, nullptr), 0u);  // end of B's level
  ASSERT_EQ(w->WriteAttribute(1, nullptr, 0, 0, nullptr), 0u);  // end of A's level
  ASSERT_EQ(w->WriteColumn(column("Z", kInt32)), 0u);
  EXPECT_EQ(w->WriteColumn(column("W", kInt32)), status::kNotApplicable);  // beyond the count
  std::uint32_t added = 0;
  ASSERT_EQ(w->AddedColumnCount(&added), 0u);
  EXPECT_EQ(added, 7u);
  std::vector<PacketColumnDesc> all(7);
  ASSERT_EQ(w->CopyColumns(all.data()), 0u);
  EXPECT_STREQ(all[3].name, "B");
  EXPECT_STREQ(all[6].name, "Z");
  PacketBytes p;
  ASSERT_EQ(w->TakePacket(&p), 0u);
  EXPECT_EQ(loadU16(p.data() + kHeaderVersionAt), 2u);  // a column of type 12 or above

  auto r = newReader();
  std::vector<std::string> meta;
  ASSERT_EQ(r->OpenPacket(p), 0u);
  ASSERT_EQ(readLevel(*r, meta), 0u);
  const std::vector<std::string> expected = {"col A 050E0005 0000",
                                             "col X 00010004 0000",
                                             "col Y 00010004 0000",
                                             "col B 050E0002 0000",
                                             "col P 00010004 0000",
                                             "col Q 00010004 0000",
                                             "end",
                                             "end",
                                             "col Z 00010004 0000",
                                             "end"};
  EXPECT_EQ(meta, expected);
}

TEST(Writer, NestedRowCounts) {
  // Top: ID, N (nested of 1) [V]. Rows: N given as -1 with three rows, then 0x80000000.
  auto w = newWriter();
  ASSERT_EQ(w->BeginPacket(3, 3), 0u);
  ASSERT_EQ(w->WriteColumn(column("ID", kInt32)), 0u);
  ASSERT_EQ(w->WriteColumn(column("N", 0x050E0001)), 0u);
  ASSERT_EQ(w->WriteColumn(column("V", kInt32)), 0u);
  ASSERT_EQ(w->WriteAttribute(1, nullptr, 0, 0, nullptr), 0u);
  const std::uint8_t state = 0;
  const std::int32_t open = -1, notFetched = INT32_MIN, one = 1;
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), 0u);
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 4, &one), 0u);
  EXPECT_EQ(w->EndNestedRows(), status::kNotApplicable);  // no open nested rows yet
  // A row count is four bytes; anything shorter is refused, not read past.
  EXPECT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), status::kInvalidParameter);
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 4, &open), 0u);
  for (std::int32_t v = 10; v < 13; ++v) {
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), 0u);
    EXPECT_EQ(w->EndNestedRows(), status::kNotApplicable);  // a nested row is unfinished
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, 4, &v), 0u);
  }
  ASSERT_EQ(w->EndNestedRows(), 0u);
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), 0u);
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 4, &one), 0u);
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 4, &notFetched), 0u);
  PacketBytes p;
  ASSERT_EQ(w->TakePacket(&p), 0u);
  EXPECT_EQ(loadU32(p.data() + kHeaderRowCountAt), 2u);
  const Bytes b = bytesOf(p);
  const std::size_t rows = loadU16(b.data() + kHeaderRowDataOffsetAt);
  // Row 1: header, ID, count 3, three nested rows of header + value; row 2: count 0x80000000.
  EXPECT_EQ(hex(b.data() + rows, 10 + 18 + 10),
            "00 00 01 00 00 00 03 00 00 00 "
            "00 00 0A 00 00 00 00 00 0B 00 00 00 00 00 0C 00 00 00 "
            "00 00 01 00 00 00 00 00 00 80");
  EXPECT_EQ(b.size(), rows + 38);
}

TEST(Writer, Refusals) {
  auto w = newWriter();
  EXPECT_EQ(w->BeginPacket(4, 1), status::kMismatch);
  ASSERT_EQ(w->BeginPacket(3, 2), 0u);
  EXPECT_EQ(w->WriteColumn(column("RowState", kInt32)), status::kNotApplicable);
  ASSERT_EQ(w->WriteColumn(column("A", kInt32)), 0u);
  EXPECT_EQ(w->WriteColumn(column("B", 0x00250004)), status::kNotApplicable);  // type 37
  EXPECT_EQ(w->WriteAttribute(0, "X", 0x00010003, 3, "abc"), status::kInvalidFieldType);

  auto v = newWriter();
  ASSERT_EQ(v->BeginPacket(3, 1), 0u);
  ASSERT_EQ(v->WriteColumn(column("S", 0x00490001)), 0u);
  const std::uint8_t state = 0;
  EXPECT_EQ(v->PutRowValue(ValueKind::Null, 0, nullptr), status::kInvalidParameter);
  ASSERT_EQ(v->PutRowValue(ValueKind::Present, 1, &state), 0u);
  std::vector<char> longText(300, 'x');  // more than a 1-byte prefix can count
  EXPECT_EQ(v->PutRowValue(ValueKind::Present, 300, longText.data()), status::kInvalidParameter);
  ASSERT_EQ(v->PutRowValue(ValueKind::Present, 3, "abc"), 0u);
  const std::uint16_t one = 1;
  EXPECT_EQ(v->WriteAttribute(1, "LATE", 0x00020002, 2, &one), status::kNotApplicable);
  EXPECT_EQ(v->TakePacket(nullptr), status::kInvalidParameter);
  EXPECT_EQ(v->PacketLength(nullptr), status::kInvalidParameter);

  auto u = newWriter();
  ASSERT_EQ(u->BeginPacket(3, 1), 0u);
  ASSERT_EQ(u->WriteColumn(column("W", 0x00010003)), 0u);  // no codec: rows cannot start
  EXPECT_EQ(u->PutRowValue(ValueKind::Present, 1, &state), status::kRowsNotReady);

  // XML modes need the XML path; the binary writer alone refuses them.
  auto x = newWriter();
  EXPECT_EQ(x->SetTextMode(5), status::kNotApplicable);
  EXPECT_EQ(x->SetTextMode(4), status::kNotApplicable);
  EXPECT_EQ(x->SetTextMode(0), 0u);
  EXPECT_EQ(x->TextMode(), 0u);
}

TEST(Writer, TooManyNestedLevels) {
  // 63 levels fit; a 64th nested table column is refused.
  auto w = newWriter();
  const std::uint16_t count = 64;
  ASSERT_EQ(w->BeginPacket(3, count), 0u);
  StatusCode st = 0;
  for (int i = 0; i < 63 && st == 0; ++i) {
    const std::uint32_t word = 0x050E0000u | static_cast<std::uint32_t>(count - 1 - i);
    st = w->WriteColumn(column(numbered("N", i).c_str(), word));
    if (i < 62) {
      EXPECT_EQ(st, 0u) << i;
    }
  }
  EXPECT_EQ(st, status::kNotApplicable);
}

TEST(Writer, RestartRowsOnly) {
  auto w = newWriter();
  EXPECT_EQ(w->RestartRowsOnly(), status::kNotApplicable);
  ASSERT_EQ(w->BeginPacket(3, 1), 0u);
  ASSERT_EQ(w->WriteColumn(column("ID", kInt32)), 0u);
  const std::uint8_t state = 0;
  const std::int32_t id = 5;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), 0u);
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, 4, &id), 0u);
  }
  PacketBytes first;
  ASSERT_EQ(w->TakePacket(&first), 0u);
  ASSERT_EQ(w->RestartRowsOnly(), 0u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), 0u);
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, 4, &id), 0u);
  }
  PacketBytes second;
  ASSERT_EQ(w->TakePacket(&second), 0u);
  ASSERT_EQ(second.length(), 24 + 2 * 6);
  EXPECT_EQ(loadU32(second.data() + kHeaderFlagsAt), 0u);
  EXPECT_EQ(loadU32(second.data() + kHeaderRowCountAt), 2u);
  EXPECT_EQ(loadU16(second.data() + kHeaderRowDataOffsetAt), 0u);
  // The first packet is untouched by the second.
  EXPECT_EQ(loadU32(first.data() + kHeaderRowCountAt), 3u);
  EXPECT_EQ(first.length(), 37 + 3 * 6);

  // A rows-only packet begun with its columns records its rows at 24.
  auto r = newWriter();
  const PacketColumnDesc cols[] = {column("ID", kInt32)};
  ASSERT_EQ(r->BeginRowsOnly(3, 1, cols), 0u);
  ASSERT_EQ(r->PutRowValue(ValueKind::Present, 1, &state), 0u);
  ASSERT_EQ(r->PutRowValue(ValueKind::Present, 4, &id), 0u);
  PacketBytes rowsOnly;
  ASSERT_EQ(r->TakePacket(&rowsOnly), 0u);
  EXPECT_EQ(rowsOnly.length(), 24 + 6);
  EXPECT_EQ(loadU32(rowsOnly.data() + kHeaderFlagsAt), kHasRowDataOffset);
  EXPECT_EQ(loadU16(rowsOnly.data() + kHeaderRowDataOffsetAt), 24u);
}

TEST(Writer, LargePacketBytesAreContiguous) {
  // Many rows of growing strings: the buffer grows many times and every row lands intact.
  auto w = newWriter();
  ASSERT_EQ(w->BeginPacket(3, 1), 0u);
  ASSERT_EQ(w->WriteColumn(column("S", 0x004B0004)), 0u);
  const std::uint8_t state = 0;
  std::string value;
  std::size_t expected = 36;  // header, the 10-byte descriptor of S, the dataset count
  for (int i = 0; i < 2000; ++i) {
    value.assign(static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), 0u);
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, i, value.data()), 0u);
    expected += 2 + 4 + static_cast<std::size_t>(i);
  }
  PacketBytes p;
  ASSERT_EQ(w->TakePacket(&p), 0u);
  ASSERT_EQ(static_cast<std::size_t>(p.length()), expected);
  std::size_t at = 36;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(loadI32(p.data() + at + 2), i);
    ASSERT_EQ(p.data()[at + 6 + (i ? i - 1 : 0)], i ? static_cast<std::uint8_t>('a' + i % 26) : 0)
        << i;
    at += 6 + static_cast<std::size_t>(i);
  }
}

}  // namespace
}  // namespace ostrel::test
