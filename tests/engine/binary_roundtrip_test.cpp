// Binary to binary through the engine: every packet the writer produces loads and saves back
// byte for byte, and a second conversion reproduces the first.
#include <gtest/gtest.h>

#include "load_save_fixture.hpp"

namespace ostrel::test {

namespace {

// Most column kinds, nulls, a dataset attribute the engine does not know.
void flatPacket(PacketBuilder& b) {
  b.col("ID", kInt32)
      .col("Name", kString1)
      .width(20)
      .col("Price", bcdWord(10))
      .decimals(2)
      .width(10)
      .col("Rate", kFloat)
      .col("When", kStamp)
      .col("Flag", kBool16)
      .col("Big", kInt64)
      .col("Raw", kVarBytes1)
      .width(10)
      .col("Small", bcdWord(5))
      .width(5)
      .col("Day", kDate)
      .col("Wide", kUniString1)
      .width(20)
      .col("Sgl", kSingle)
      .dsAttr("PROVIDER_NOTE", kString1, prefixed8(text("kept as is")));
  b.row(0)
      .i32(1)
      .str("Ann")
      .v(bcd(10, 2, {0x00, 0x00, 0x01, 0x23, 0x45}))
      .v(le<double>(1.25))
      .v(le<double>(63e12))
      .v(le<std::int16_t>(1))
      .v(le<std::int64_t>(-7))
      .v(Bytes{1, 2, 3})
      .v(bcd(5, 0, {0x12, 0x34, 0x50}))
      .v(le<std::int32_t>(738000))
      .v(utf16(u"Zoë"))
      .v(le<float>(1.5f));
  b.row(0)
      .i32(2)
      .str("")
      .nul()
      .nul()
      .nul()
      .nul()
      .nul()
      .v(Bytes(10, 0xAB))
      .v(bcd(5, 0, {0x98, 0x76, 0x50}))
      .nul()
      .v(utf16(u""))
      .nul();
  b.row(0)
      .nul()
      .str("Bob")
      .v(bcd(10, 2, {0x99, 0x99, 0x99, 0x99, 0x99}))
      .v(le<double>(-0.5))
      .nul()
      .v(le<std::int16_t>(0))
      .v(le<std::int64_t>(std::int64_t{1} << 40))
      .nul()
      .nul()
      .nul()
      .nul()
      .v(le<float>(-2.0f));
}

// Memos and graphics, fetched and not fetched.
void blobPacket(PacketBuilder& b) {
  b.col("ID", kInt32).col("Memo", kBlob).subtype("Text").col("Pic", kBlob).subtype("Graphics");
  b.row(0).i32(1).str("hello world").v(Bytes{0x89, 'P', 'N', 'G', 0, 0});
  b.row(0).i32(2).notFetched().nul();
  b.row(0).i32(3).str("x").notFetched(-5);
}

// Nested tables three levels deep, with empty and not fetched groups.
void nestedPacket(PacketBuilder& b) {
  b.col("ID", kInt32)
      .col("Kids", nestedWord(4))
      .col("Name", kString1)
      .width(10)
      .col("Grand", nestedWord(2))
      .col("V", kInt32)
      .col("Note", kString1)
      .width(4)
      .endLevel()
      .endLevel()
      .dsAttr("TOP_NOTE", kString1, prefixed8(text("top")));
  b.row(0).i32(1).i32(2);
  b.row(0).str("a").i32(2).row(0).i32(10).str("x").row(0).i32(11).nul();
  b.row(0).str("b").i32(0);
  b.row(0).i32(2).i32(0);
  b.row(0).i32(3).i32(1);
  b.row(0).str("c").v(le<std::uint32_t>(0x80000000u));
  b.row(0).i32(4).v(le<std::uint32_t>(0x80000000u));
}

// An array of records; the element copies share the first copy's name rule.
void arrayPacket(PacketBuilder& b) {
  b.col("ID", kInt32)
      .col("Pts", arrayWord(2))
      .col("Pts[0]", adtWord(2))
      .col("X", kInt32)
      .col("Lbl", kString1)
      .width(8);
  b.row(0).i32(1).noBytes().noBytes().i32(5).str("p").noBytes().i32(6).str("q");
  b.row(0).i32(2).noBytes().noBytes().i32(7).nul().nul().nul().nul();
  b.row(0).i32(3).nul().nul().nul().nul().nul().nul().nul();
}

// A nested table whose own change log places its rows by record number through the link
// field: the groups arrive out of record order.
void nestedChangeLogPacket(PacketBuilder& b) {
  b.col("ID", kInt32)
      .col("Kids", nestedWord(2))
      .col("V", kInt32)
      .col("LINK_FIELD", kUInt32, 0x09)
      .dsAttr("CHANGE_LOG", kLogList, list32({3, 0, 4}))
      .endLevel();
  b.row(0).i32(1).i32(2);
  b.row(0).i32(10).v(le<std::uint32_t>(2));
  b.row(0x04).i32(11).v(le<std::uint32_t>(3));
  b.row(0).i32(2).i32(1);
  b.row(0).i32(20).v(le<std::uint32_t>(1));
}

// Attributes of both scopes the engine only stores: UTF-16 text, an unknown subtype, a
// provider's own setting, a DEFAULT_ORDER with a descending key.
void attributePacket(PacketBuilder& b) {
  const Bytes wide = prefixed16(utf16(u"Grüße € 漢字"));
  b.col("Code", kInt32)
      .colAttr("DISPLAY", kUniString2, wide)
      .col("Label", kString1)
      .width(12)
      .subtype("Memo")
      .colAttr("ORIGIN", kString1, prefixed8(text("T.LABEL")))
      .dsAttr("DEFAULT_ORDER", kKeyList, list16({0x8001}))
      .dsAttr("CAPTION", kUniString2, wide)
      .dsAttr("LCID", kUInt32, le<std::uint32_t>(1033));
  b.row(0).i32(30).str("third");
  b.row(0).i32(20).str("second");
  b.row(0).i32(10).str("first");
}

// Settings the engine applies and writes back itself: an auto-increment field with its next
// value, and the link fields of a nested table.
void appliedPacket(PacketBuilder& b) {
  b.col("ID", kInt32, 0x02)
      .subtype("Autoinc")
      .col("Kids", nestedWord(2))
      .col("V", kInt32)
      .col("PID", kInt32)
      .endLevel()
      .dsAttr("AUTOINCVALUE", 0x00010004, le<std::int32_t>(57))
      .dsAttr("MD_FIELDLINKS", 0x00810002, list16({2, 1, 2}));
  b.row(0).i32(1).i32(1).row(0).i32(10).i32(1);
  b.row(0).i32(2).i32(0);
}

}  // namespace

std::vector<SamplePacket> samplePackets() {
  return {
      {"flat", true, 12, flatPacket},           {"blobs", true, 3, blobPacket},
      {"nested", true, 6, nestedPacket},        {"array", true, 5, arrayPacket},
      {"changeLog", true, 3, changeLogPacket},  {"nestedChangeLog", true, 4, nestedChangeLogPacket},
      {"attributes", true, 2, attributePacket}, {"applied", true, 4, appliedPacket},
  };
}

TEST(BinaryRoundTrip, EveryWrittenPacketConvertsToItself) {
  for (const SamplePacket& sample : samplePackets()) {
    SCOPED_TRACE(sample.name);
    StatusCode built = status::kOk;
    const Bytes p0 = sample.build(built);
    ASSERT_EQ(built, status::kOk);
    StatusCode s = status::kOk;
    const Bytes p1 = convert(p0, &s);
    ASSERT_EQ(s, status::kOk);
    if (sample.canonical) {
      EXPECT_EQ(hex(p1), hex(p0));
    }
    const Bytes p2 = convert(p1, &s);
    ASSERT_EQ(s, status::kOk);
    EXPECT_EQ(hex(p2), hex(p1));
  }
}

TEST(BinaryRoundTrip, SavingTwiceGivesTheSamePacket) {
  for (const SamplePacket& sample : samplePackets()) {
    SCOPED_TRACE(sample.name);
    StatusCode built = status::kOk;
    RefPtr<TDSBASE> ds = newDataset();
    ASSERT_EQ(loadInto(*ds, sample.build(built)), status::kOk);
    Bytes first, second;
    ASSERT_EQ(saveFrom(*ds, first), status::kOk);
    ASSERT_EQ(saveFrom(*ds, second), status::kOk);
    EXPECT_EQ(first, second);
  }
}

}  // namespace ostrel::test
