// The packets of the inspection, commit, change-set and export tests, written with the
// project's own packet writer:
//   kinds    every column kind, nulls of each, and a change log with a before-image, a
//            modified row with unchanged values, a deleted and an inserted row
//   nested   nested tables three levels deep with changes at every level
//   plain    a flat table without changes, sorted by a descending DEFAULT_ORDER key
//   keyed    a table with a unique DEFAULT_ORDER key (ID) and a nested table, IDs 1 "one",
//            2 "two" and 3 "three", the last inserted (in the change log)
//   keyed_newer  the same table without changes: IDs 4 "four", 2 "TWO", 3 "THREE"
//   keyed_errors the server's answer to keyed's change set: its insert rejected
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/load_save_fixture.hpp"

namespace ostrel::test {

inline Bytes extended(long double v) {
  Bytes b(10);
  std::memcpy(b.data(), &v, 10);
  return b;
}

inline Bytes sqlStamp(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h,
                      std::uint16_t mi, std::uint16_t s, std::uint32_t ms) {
  return cat({le(y), le(mo), le(d), le(h), le(mi), le(s), le(ms)});
}

inline Bytes sqlStampOffset(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h,
                            std::uint16_t mi, std::uint16_t s, std::uint32_t ms, std::int16_t oh,
                            std::int16_t om) {
  return cat({sqlStamp(y, mo, d, h, mi, s, ms), le(oh), le(om)});
}

// Day numbers count from 1 January of year 1.
inline constexpr std::int32_t kDay20240229 = 738945;

// 34 top-level and structured columns: the order the tests read values in.
inline void kindsColumns(PacketBuilder& b) {
  b.col("ID", kInt32)
      .col("I8", 0x00010001)
      .col("I16", 0x00010002)
      .col("I64", kInt64)
      .col("U8", 0x00020001)
      .col("U16", kUInt16)
      .col("U32", kUInt32)
      .col("U64", 0x00020008)
      .col("Flag", kBool16)
      .col("Sgl", kSingle)
      .col("Dbl", kFloat)
      .col("Ext", 0x0004000A)
      .col("Amount", bcdWord(10))
      .decimals(2)
      .width(10)
      .col("FAmount", 0x00120000u | 7u)
      .decimals(3)
      .width(10)
      .col("Day", kDate)
      .col("Tm", 0x00070004)
      .col("Stamp", kStamp)
      .col("SqlTs", 0x00110010)
      .col("SqlTsOff", 0x00240014)
      .col("Name", kString1)
      .width(20)
      .col("Wide", kUniString1)
      .width(20)
      .col("Raw", 0x000B0004)
      .col("VB", kVarBytes1)
      .width(10)
      .col("Memo", kBlob)
      .subtype("Text")
      .col("Pic", kBlob)
      .subtype("Graphics")
      .col("Addr", adtWord(2))
      .col("Street", kString1)
      .width(20)
      .col("Zip", kInt32)
      .col("Tags", arrayWord(3))
      .col("Tags[0]", kInt32)
      .col("Lines", nestedWord(2))
      .col("Item", kString1)
      .width(10)
      .col("Qty", 0x00010002)
      .endLevel()
      .dsAttr("DEFAULT_ORDER", kKeyList, list16({1}))
      .dsAttr("CHANGE_LOG", kLogList, list32({2, 0, 2, 4, 0, 4, 5, 1, 8}))
      .dsAttr("TABLENAME", kString1, prefixed8(text("KINDS")))
      .dsAttr("PROVIDER_NOTE", kUniString2, prefixed16(utf16(u"Grüße")));
}

inline constexpr std::uint16_t kKindsColumnCount = 33;

inline PacketBuilder& nulls(PacketBuilder& b, int n) {
  for (int i = 0; i < n; ++i) b.nul();
  return b;
}
inline PacketBuilder& unchanged(PacketBuilder& b, int n) {
  for (int i = 0; i < n; ++i) b.unchanged();
  return b;
}

// A row with a value in every column; `id` makes it distinct.
inline void fullKindsRow(PacketBuilder& b, std::uint8_t status, std::int32_t id, const char* name,
                         std::int16_t qty) {
  b.row(status)
      .i32(id)
      .v(le<std::int8_t>(-8))
      .v(le<std::int16_t>(-1600))
      .v(le<std::int64_t>(-9007199254740993LL))
      .v(le<std::uint8_t>(200))
      .v(le<std::uint16_t>(65000))
      .v(le<std::uint32_t>(4000000000u))
      .v(le<std::uint64_t>(18446744073709551615ULL))
      .v(le<std::int16_t>(1))
      .v(le<float>(1.5f))
      .v(le<double>(-2.25))
      .v(extended(3.5L))
      .v(bcd(10, 2, {0x00, 0x00, 0x01, 0x23, 0x45}))  // 123.45
      .v(bcd(10, 3, {0x00, 0x00, 0x00, 0x07, 0x50}))  // 0.750
      .v(le<std::int32_t>(kDay20240229))
      .v(le<std::uint32_t>(13 * 3600000u + 5 * 60000u + 7 * 1000u + 89u))
      .v(le<double>(static_cast<double>(kDay20240229) * 86400000.0 + 3723004.0))
      .v(sqlStamp(2024, 2, 29, 23, 59, 58, 123))
      .v(sqlStampOffset(2024, 2, 29, 8, 30, 0, 5, -5, -30))
      .str(name)
      .v(utf16(u"Zoë 漢字"))
      .v(Bytes{0xDE, 0xAD, 0xBE, 0xEF})
      .v(Bytes{1, 2, 3})
      .str("line one\r\nline \"two\", with comma")
      .v(Bytes{0x89, 'P', 'N', 'G', 0})
      .noBytes()
      .str("Main St 1")
      .i32(12345)
      .noBytes()
      .i32(7)
      .i32(8)
      .i32(9)
      .i32(2)
      .row(0)
      .str("bolt")
      .v(le<std::int16_t>(qty))
      .row(0)
      .str("nut")
      .v(le<std::int16_t>(static_cast<std::int16_t>(qty + 1)));
}

inline Bytes kindsPacket(StatusCode& failure) {
  PacketBuilder b(kKindsColumnCount);
  kindsColumns(b);
  fullKindsRow(b, 0x01, 1, "first", 10);  // record 1: before-image of record 5
  // Record 2: deleted, Name its only value.
  b.row(0x02).i32(2);
  nulls(b, 18).str("gone");
  nulls(b, 12).i32(0);
  // Record 3: every value null.
  b.row(0).i32(3);
  nulls(b, 31).i32(0);
  fullKindsRow(b, 0x04, 4, "fourth", 40);  // record 4: inserted
  // Record 5: the new version of record 1; only Amount, Name and Memo changed.
  b.row(0x08);
  unchanged(b, 12).v(bcd(10, 2, {0x00, 0x00, 0x09, 0x99, 0x90}));  // 999.90
  unchanged(b, 6).str("first changed");
  unchanged(b, 3).str("new memo");
  unchanged(b, 9);
  failure = b.failure;
  return b.take();
}

// Nested tables three levels deep. Each nested level carries its own change log and the
// record number of each of its rows in LINK_FIELD.
//   top:   1 before-image of 4 (ID 1), 2 (ID 2), 3 deleted (ID 3), 4 modified (Name "uno")
//   Kids:  1 (V 10, under ID 1), 2 (V 20, under ID 2), 3 deleted (V 21), 4 inserted (V 22),
//          5 (V 30, under ID 3)
//   Grand: 1 (W 100, under V 10), 2 (W 200, under V 20), 3 inserted (W 220, under V 22)
//   Great: 1 (X 1000), 2 before-image of 4 (X 2000), 3 inserted (X 2001), 4 modified (X 2002)
inline Bytes nestedPacket(StatusCode& failure) {
  constexpr std::uint16_t kLinkAttr = 0x09;  // hidden, link
  PacketBuilder b(11);
  b.col("ID", kInt32)
      .col("Name", kString1)
      .width(10)
      .col("Kids", nestedWord(8))
      .col("V", kInt32)
      .col("LINK_FIELD", kUInt32, kLinkAttr)
      .col("Grand", nestedWord(5))
      .col("W", kInt32)
      .col("LINK_FIELD", kUInt32, kLinkAttr)
      .col("Great", nestedWord(2))
      .col("X", kInt32)
      .col("LINK_FIELD", kUInt32, kLinkAttr)
      .dsAttr("CHANGE_LOG", kLogList, list32({3, 0, 4, 4, 2, 8}))
      .endLevel()
      .dsAttr("CHANGE_LOG", kLogList, list32({3, 0, 4}))
      .endLevel()
      .dsAttr("CHANGE_LOG", kLogList, list32({3, 0, 2, 4, 0, 4}))
      .endLevel()
      .dsAttr("DEFAULT_ORDER", kKeyList, list16({1}))
      .dsAttr("CHANGE_LOG", kLogList, list32({3, 0, 2, 4, 1, 8}));
  auto link = [](std::uint32_t record) { return le<std::uint32_t>(record); };
  // ID 1 and its one line of descendants.
  b.row(0x01).i32(1).str("one").i32(1);
  b.row(0).i32(10).v(link(1)).i32(1);
  b.row(0).i32(100).v(link(1)).i32(1);
  b.row(0).i32(1000).v(link(1));
  // ID 2: a kept, a deleted and an inserted kid; changes three levels down.
  b.row(0).i32(2).str("two").i32(3);
  b.row(0).i32(20).v(link(2)).i32(1);
  b.row(0).i32(200).v(link(2)).i32(3);
  b.row(0x01).i32(2000).v(link(2));
  b.row(0x04).i32(2001).v(link(3));
  b.row(0x08).i32(2002).v(link(4));
  b.row(0x02).i32(21).v(link(3)).i32(0);
  b.row(0x04).i32(22).v(link(4)).i32(1);
  b.row(0x04).i32(220).v(link(3)).i32(0);
  // ID 3, deleted, with a kid.
  b.row(0x02).i32(3).str("three").i32(1);
  b.row(0).i32(30).v(link(5)).i32(0);
  // The new version of ID 1.
  b.row(0x08).unchanged().str("uno").unchanged();
  failure = b.failure;
  return b.take();
}

inline Bytes plainPacket(StatusCode& failure) {
  PacketBuilder b(3);
  b.col("Code", kInt32)
      .col("Label", kString1)
      .width(12)
      .col("Price", kFloat)
      .dsAttr("DEFAULT_ORDER", kKeyList, list16({0x8001}));
  b.row(0).i32(10).str("ten").v(le<double>(1.0));
  b.row(0).i32(30).str("thirty").v(le<double>(3.0));
  b.row(0).i32(20).str("twenty").nul();
  failure = b.failure;
  return b.take();
}

// Rows (ID, Name) of a table keyed by ID, each with one nested row V = ID * 10; with `withLog`
// the last row is inserted; with `unique` the key is a primary key.
inline Bytes keyedRows(const std::vector<std::pair<std::int32_t, const char*>>& rows, bool withLog,
                       bool unique, StatusCode& failure) {
  constexpr std::uint16_t kLinkAttr = 0x09;  // hidden, link
  PacketBuilder b(5);
  b.col("ID", kInt32)
      .col("Name", kString1)
      .width(10)
      .col("Kids", nestedWord(2))
      .col("V", kInt32)
      .col("LINK_FIELD", kUInt32, kLinkAttr)
      .endLevel()
      .dsAttr("DEFAULT_ORDER", kKeyList, list16({1}));
  if (unique) b.dsAttr("PRIMARY_KEY", kKeyList, list16({1}));
  if (withLog)
    b.dsAttr("CHANGE_LOG", kLogList, list32({static_cast<std::uint32_t>(rows.size()), 0, 4}));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::uint8_t state = withLog && r + 1 == rows.size() ? 0x04 : 0;
    b.row(state).i32(rows[r].first).str(rows[r].second).i32(1);
    b.row(state).i32(rows[r].first * 10).v(le<std::uint32_t>(static_cast<std::uint32_t>(r + 1)));
  }
  failure = b.failure;
  return b.take();
}

inline Bytes keyedPacket(StatusCode& failure) {
  return keyedRows({{1, "one"}, {2, "two"}, {3, "three"}}, true, true, failure);
}

inline Bytes keyedNewerPacket(StatusCode& failure) {
  return keyedRows({{4, "four"}, {2, "TWO"}, {3, "THREE"}}, false, true, failure);
}

// The six error fields that end the columns of a server's error packet, and the end of the
// dataset's attributes.
inline PacketBuilder& errorColumns(PacketBuilder& b) {
  return b.col("ERROR_RECORDNO", kInt32)
      .col("ERROR_RESPONSE", kInt32)
      .col("ERROR_MESSAGE", kString1)
      .width(255)
      .col("ERROR_CONTEXT", kString1)
      .width(255)
      .col("ERROR_CATEGORY", kInt32)
      .col("ERROR_CODE", kInt32)
      .endLevel();
}

// The server's answer to keyed's change set (its one change, the insert of ID 3, record 1):
// rejected with "Duplicate key" and code 9.
inline Bytes keyedErrorsPacket(StatusCode& failure) {
  PacketBuilder b(6);
  errorColumns(b);
  b.row(0).i32(1).i32(1).str("Duplicate key").str("ORDERS").i32(2).i32(9);
  failure = b.failure;
  return b.take();
}

}  // namespace ostrel::test
