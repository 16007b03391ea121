// The packet reader: round trips through the writer, the calling protocol, measuring calls,
// further packets and the form test.
#include <gtest/gtest.h>

#include "core/byte_order.hpp"
#include "packet/binary/packet_header.hpp"
#include "round_trip_fixture.hpp"

namespace ostrel::test {
namespace {

constexpr std::uint32_t kInt32 = 0x00010004;

TEST(Reader, RoundTripEveryColumnKind) {
  const PacketBytes p = fixturePacket();
  ASSERT_TRUE(p);
  auto r = newReader();
  std::vector<std::string> meta;
  std::vector<RowValue> values;
  ASSERT_EQ(readWhole(*r, p, meta, values), 0u);
  EXPECT_EQ(meta, fixtureMeta());
  const Fixture f = fixtureRows();
  ASSERT_EQ(values.size(), f.values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(values[i], f.values[i]) << "value " << i;
  EXPECT_EQ(loadU32(p.data() + kHeaderRowCountAt), 3u);
  EXPECT_EQ(r->TextMode(), 0u);
  // The packet is dropped after the last row; one more value is the end.
  std::uint32_t size = 4;
  std::uint8_t buf[4];
  EXPECT_EQ(r->ReadRowValue(&size, buf, nullptr), status::kEof);
  EXPECT_FALSE(r->state().packet);
}

PacketBytes idRows(std::int32_t count, bool rowsOnly = false) {
  return idPacket(idRange(count), rowsOnly);
}

TEST(Reader, FurtherPacketsAppendRows) {
  auto r = newReader();
  std::vector<std::string> meta;
  std::vector<RowValue> values;
  ASSERT_EQ(readWhole(*r, idRows(2), meta, values), 0u);
  ASSERT_EQ(values.size(), 4u);
  ASSERT_EQ(r->OpenNextPacket(idRows(5, true)), 0u);
  values.clear();
  ASSERT_EQ(readAllValues(*r, values), 0u);
  ASSERT_EQ(values.size(), 10u);
  EXPECT_EQ(values[9].bytes, le<std::int32_t>(4));
  // A further full packet without rows delivers none.
  ASSERT_EQ(r->OpenNextPacket(idRows(0)), 0u);
  std::uint32_t size = 0;
  EXPECT_EQ(r->ValueSize(&size), status::kEof);
  EXPECT_EQ(r->OpenNextPacket(PacketBytes{}), status::kInvalidParameter);
}

TEST(Reader, ProtocolAndMeasuringCalls) {
  const PacketBytes p = fixturePacket();
  auto r = newReader();
  std::uint32_t size = 16;
  std::uint8_t buf[512];
  EXPECT_EQ(r->OpenPacket(PacketBytes{}), status::kNotApplicable);
  ASSERT_EQ(r->OpenPacket(p), 0u);
  EXPECT_EQ(r->ReadRowValue(&size, buf, nullptr), status::kNotApplicable);  // metadata first
  EXPECT_EQ(r->ReadColumn(nullptr), status::kInvalidParameter);
  PacketColumnDesc c{};
  ASSERT_EQ(r->ReadColumn(&c), 0u);                      // ID, no attributes
  ASSERT_EQ(r->ReadColumn(&c), 0u);                      // Name, with WIDTH
  EXPECT_EQ(r->ReadColumn(&c), status::kNotApplicable);  // WIDTH not yet read
  // A name without a value returns the entry and does not advance.
  char name[256];
  std::uint32_t word = 0;
  size = 64;
  ASSERT_EQ(r->ReadAttribute(name, &word, &size, nullptr), 0u);
  EXPECT_STREQ(name, "WIDTH");
  EXPECT_EQ(size, 2u);
  size = 1;
  EXPECT_EQ(r->ReadAttribute(name, &word, &size, buf), status::kInvalidParameter);
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(r->ReadAttribute(name, &word, &size, buf), 0u);
  EXPECT_EQ(r->AttributeSize(&size), status::kEof);

  // Skip to the top level's dataset attributes and the 300-byte one.
  std::vector<std::string> meta;
  while (true) {
    ASSERT_EQ(r->ReadColumn(&c), 0u);
    if (std::string(c.name) == "Tail") break;
    while (r->AttributeSize(&size) == 0) {
      std::uint32_t n = sizeof buf;
      ASSERT_EQ(r->ReadAttribute(name, &word, &n, buf), 0u);
    }
    if (std::string(c.name) == "Parts") {
      ASSERT_EQ(r->ReadColumn(&c), 0u);  // PartNo
      ASSERT_EQ(r->AttributeSize(&size), status::kEof);
      ASSERT_EQ(r->ReadColumn(&c), status::kEof);
      while (r->AttributeSize(&size) == 0) {
        std::uint32_t n = sizeof buf;
        ASSERT_EQ(r->ReadAttribute(name, &word, &n, buf), 0u);
      }
      ASSERT_EQ(r->ReadColumn(&c), status::kEof);  // the Lines level is complete
      while (r->AttributeSize(&size) == 0) {
        std::uint32_t n = sizeof buf;
        ASSERT_EQ(r->ReadAttribute(name, &word, &n, buf), 0u);
      }
    }
  }
  ASSERT_EQ(r->AttributeSize(&size), status::kEof);
  ASSERT_EQ(r->ReadColumn(&c), status::kEof);
  for (int i = 0; i < 3; ++i) {
    std::uint32_t n = sizeof buf;
    ASSERT_EQ(r->ReadAttribute(name, &word, &n, buf), 0u);
  }
  ASSERT_EQ(r->AttributeSize(&size), 0u);
  EXPECT_EQ(size, 300u);
  size = 128;
  EXPECT_EQ(r->ReadAttribute(name, &word, &size, buf), status::kInvalidParameter);
  EXPECT_EQ(size, 300u);
  ASSERT_EQ(r->ReadAttribute(name, &word, &size, buf), 0u);
  EXPECT_EQ(Bytes(buf, buf + 300), bigAttribute());
  EXPECT_EQ(r->ReadAttribute(name, &word, &size, buf), status::kEof);  // enters the rows
  EXPECT_EQ(r->ReadColumn(&c), status::kEof);

  // Rows: a value larger than the buffer consumes nothing; ValueSize consumes nothing.
  std::uint32_t n = 0;
  EXPECT_EQ(r->ReadRowValue(&n, buf, nullptr), status::kInvalidParameter);  // size 0
  n = 1;
  ValueKind kind;
  ASSERT_EQ(r->ReadRowValue(&n, buf, &kind), 0u);
  EXPECT_EQ(buf[0], 4);
  n = 2;
  EXPECT_EQ(r->ReadRowValue(&n, buf, &kind), status::kInvalidParameter);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(r->ValueSize(&n), 0u);
  ASSERT_EQ(r->ValueSize(&n), 0u);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(r->ReadRowValue(&n, buf, &kind), 0u);
  EXPECT_EQ(loadI32(buf), 1);
}

TEST(Reader, BlankAndNotFetchedValues) {
  const PacketBytes p = fixturePacket();
  auto r = newReader();
  std::vector<std::string> meta;
  ASSERT_EQ(r->OpenPacket(p), 0u);
  ASSERT_EQ(readLevel(*r, meta), 0u);
  const std::size_t row2 = 31;  // the second top-level row header among the values
  std::uint8_t buf[64];
  ValueKind kind;
  for (std::size_t i = 0; i < row2 + 2; ++i) {
    std::uint32_t n = sizeof buf;
    const StatusCode st = r->ReadRowValue(&n, buf, &kind);
    ASSERT_TRUE(st == 0 || st == status::kFieldBlank) << i;
  }
  // Name is null: 0x260C from ReadRowValue, 0 with size 0 from ValueSize.
  std::uint32_t n = 0;
  ASSERT_EQ(r->ValueSize(&n), 0u);
  EXPECT_EQ(n, 0u);
  n = sizeof buf;
  EXPECT_EQ(r->ReadRowValue(&n, buf, &kind), status::kFieldBlank);
  EXPECT_EQ(kind, ValueKind::Null);
  // Memo was not fetched: size 0xFFFFFFFF, and measuring consumes nothing.
  ASSERT_EQ(r->ValueSize(&n), 0u);
  EXPECT_EQ(n, 0xFFFFFFFFu);
  n = sizeof buf;
  ASSERT_EQ(r->ReadRowValue(&n, buf, &kind), 0u);
  EXPECT_EQ(n, 0xFFFFFFFFu);
  n = sizeof buf;
  ASSERT_EQ(r->ReadRowValue(&n, buf, &kind), 0u);  // Price, unchanged
  EXPECT_EQ(kind, ValueKind::Unchanged);
  EXPECT_EQ(n, 0u);
}

TEST(Reader, RememberedSlotFailure) {
  // A column whose word has no codec reads as metadata; its rows fail with 0x2710.
  Bytes b = bytesOf(idRows(1));
  storeU32(b.data() + 24 + 3, 0x00010003);
  auto r = newReader();
  std::vector<std::string> meta;
  ASSERT_EQ(r->OpenPacket(packetOf(b)), 0u);
  ASSERT_EQ(readLevel(*r, meta), 0u);
  std::uint32_t n = 0;
  EXPECT_EQ(r->ValueSize(&n), status::kInvalidFieldType);
  std::uint8_t buf[8];
  n = sizeof buf;
  EXPECT_EQ(r->ReadRowValue(&n, buf, nullptr), status::kInvalidFieldType);
}

TEST(Reader, FormTest) {
  struct Case {
    std::uint32_t signature;
    std::uint16_t version, subVersion;
    bool binary;
  } cases[] = {{kPacketSignature, 3, 3, true},
               {kPacketSignature, 4, 0, false},
               {kPacketSignature, 1, 4, false},
               {kPacketSignatureOld, 9, 9, true},
               {0x3C3F786D, 0, 0, false}};
  for (const Case& c : cases) {
    Bytes b = bytesOf(idRows(1));
    storeU32(b.data(), c.signature);
    storeU16(b.data() + 4, c.version);
    storeU16(b.data() + 6, c.subVersion);
    auto r = newReader();
    // Without an XML path, text that is not a binary packet is a mismatch.
    EXPECT_EQ(r->OpenPacket(packetOf(b)), c.binary ? 0u : status::kMismatch) << c.version;
  }
  Bytes mixed = bytesOf(idRows(1));
  storeU32(mixed.data() + kHeaderFlagsAt, kHasMetadata | kMixedText);
  EXPECT_EQ(newReader()->OpenPacket(packetOf(mixed)), status::kMismatch);
}

TEST(Reader, LongColumnNameIsCut) {
  // Header, one column with a 40-byte name, no attributes, no rows.
  Bytes b(24, 0);
  storeU32(b.data(), kPacketSignature);
  storeU16(b.data() + 4, 1);
  storeU32(b.data() + 8, 24);
  storeU16(b.data() + 12, 1);
  storeU32(b.data() + kHeaderFlagsAt, kHasMetadata);
  b.push_back(40);
  for (int i = 0; i < 40; ++i) b.push_back(static_cast<std::uint8_t>('a' + i % 26));
  b = cat({b, le<std::uint32_t>(kInt32), le<std::uint16_t>(0xFFFF), le<std::uint16_t>(0),
           le<std::uint16_t>(0)});
  auto r = newReader();
  std::vector<std::string> meta;
  ASSERT_EQ(r->OpenPacket(packetOf(b)), 0u);
  ASSERT_EQ(readLevel(*r, meta), 0u);
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0], "col abcdefghijklmnopqrstuvwxyzabcde 00010004 FFFF");
  std::uint32_t n = 0;
  EXPECT_EQ(r->ValueSize(&n), status::kEof);  // no rows: the packet is already dropped
}

TEST(Reader, LongAttributeNamePassesWhole) {
  const std::string name(255, 'n');
  auto w = newWriter();
  ASSERT_EQ(w->BeginPacket(3, 1), 0u);
  ASSERT_EQ(w->WriteColumn(column("ID", kInt32)), 0u);
  const std::uint16_t v = 1;
  ASSERT_EQ(w->WriteAttribute(0, name.c_str(), 0x00020002, 2, &v), 0u);
  EXPECT_EQ(w->WriteAttribute(0, (name + "x").c_str(), 0x00020002, 2, &v),
            status::kInvalidParameter);
  PacketBytes p;
  ASSERT_EQ(w->TakePacket(&p), 0u);
  auto r = newReader();
  std::vector<std::string> meta;
  ASSERT_EQ(r->OpenPacket(p), 0u);
  ASSERT_EQ(readLevel(*r, meta), 0u);
  ASSERT_EQ(meta.size(), 3u);
  EXPECT_EQ(meta[1], "attr " + name + " 00020002 01 00");
}

TEST(Reader, MessageText) {
  auto r = newReader();
  char text[128];
  EXPECT_EQ(r->MessageText(status::kMismatch, nullptr), 0u);
  ASSERT_EQ(r->MessageText(status::kMismatch, text), 0u);
  EXPECT_STREQ(text, "Mismatch in datapacket.");
  EXPECT_EQ(r->MessageText(0x1234, text), status::kNotFound);
  EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace ostrel::test
