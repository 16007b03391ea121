// A packet with every column kind, written through the writer: records, arrays, nested tables
// three levels deep, blobs, varying strings, decimals, floats, attributes of both scopes and
// rows in several states. Shared by the round-trip and the bad-input tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "packet_test_util.hpp"

namespace ostrel::test {

// Builds one packet's worth of test data and the results expected from reading it back. A list of
// steps drives the writer in call order: each row opens with its state byte, then gives one value
// per slot, with nested rows inline right after their count. The same list, minus the calls that
// end nested rows, becomes the values a reader should return. Columns and attributes are written
// by separate code, whose order the expected metadata lines must match, so a change to a column
// touches the steps, the writing and the metadata together.
struct Step {
  bool endNested = false;  // an EndNestedRows call instead of a value
  ValueKind kind = ValueKind::Present;
  Bytes value;
  std::int32_t length = 0;
  // Left unset, the read value is taken to equal what was written. An engaged but empty vector is
  // different: it states that no bytes come back.
  std::optional<Bytes> readBack;  // what the reader hands out when it differs from `value`
  std::optional<std::int32_t> readSize;
};

// The state goes through the same call as a column value, as a single present byte, so it also
// appears in the expected values.
inline Step row(std::uint8_t state) { return Step{false, ValueKind::Present, {state}, 1, {}, {}}; }
inline Step val(Bytes v) {
  // The size is taken before the move below, which may leave the vector empty.
  const auto n = static_cast<std::int32_t>(v.size());
  return Step{false, ValueKind::Present, std::move(v), n, {}, {}};
}
// For values whose read form differs from the written one. The expected size follows the second
// argument, so a 5-byte decimal read as 18 bytes expects 18.
inline Step val(Bytes v, Bytes back) {
  Step s = val(std::move(v));
  s.readSize = static_cast<std::int32_t>(back.size());
  s.readBack = std::move(back);
  return s;
}
inline Step nul() { return Step{false, ValueKind::Null, {}, 0, {}, {}}; }
inline Step unchanged() { return Step{false, ValueKind::Unchanged, {}, 0, {}, {}}; }
inline Step endNested() { return Step{true, ValueKind::Present, {}, 0, {}, {}}; }

// Everything the fixture packet holds, and what a reader must hand out for it.
struct Fixture {
  std::vector<Step> steps;
  std::vector<std::string> meta;
  std::vector<RowValue> values;
};

// Only the bytes the narrow record field holds. The packet form is 18 bytes, which is why the
// expected value is padded with zeros.
inline Bytes bcd5() { return Bytes{5, 2, 0x12, 0x34, 0x50}; }
// Bytes 1 to 16 all differ, so a shifted or reordered copy shows up in a comparison.
inline Bytes stamp16() {
  Bytes b(16);
  for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  return b;
}

// Lays out three top-level rows. Slots, not columns, set the number of steps: Scores takes one
// step for itself and three for its elements. A nested count given as 2 closes after two rows,
// while a count of -1 stays open until the end step and is read back as the real count, here 2.
inline Fixture fixtureRows() {
  Bytes bcdBack = bcd5();
  bcdBack.resize(18, 0);
  Fixture f;
  auto nulls = [&](int n) {
    for (int i = 0; i < n; ++i) f.steps.push_back(nul());
  };
  f.steps = {
      row(4),
      val(le<std::int32_t>(1)),
      val(text("Ann")),
      val(text("hello")),
      val(bcd5(), bcdBack),
      val(le<float>(1.5f)),
      val(le<double>(2.25)),
      val(le<double>(63e9)),
      val(le<std::int16_t>(1)),
      val(stamp16()),
      val({}),  // Addr: a record slot carries no bytes
      val(text("Main")),
      val(le<std::int32_t>(12345)),
      val({}),  // Scores: an array slot carries no bytes
      val(le<std::int16_t>(1)),
      val(le<std::int16_t>(2)),
      val(le<std::int16_t>(3)),
      val(le<std::int32_t>(2)),  // Lines: two nested rows
      row(0),
      val(le<std::int32_t>(10)),
      val(le<std::int32_t>(1)),  // Parts: one row
      row(0),
      val(le<std::int32_t>(100)),
      row(0),
      val(le<std::int32_t>(11)),
      val(le<std::int32_t>(-1), le<std::int32_t>(2)),
      row(0),
      val(le<std::int32_t>(200)),
      row(0),
      val(le<std::int32_t>(201)),
      endNested(),
      val(le<std::int32_t>(99)),  // Tail
      row(8),
      val(le<std::int32_t>(2)),
      nul(),
  };
  // Memo not fetched: a negative length and no bytes.
  Step memo = val(le<std::int32_t>(0));
  // The length overrides the four bytes in the vector, and the reader is expected to return the
  // same -1 as the size with no bytes.
  memo.length = -1;
  memo.readBack = Bytes{};
  memo.readSize = -1;
  f.steps.push_back(memo);
  f.steps.push_back(unchanged());               // Price
  f.steps.push_back(nul());                     // Ratio
  f.steps.push_back(unchanged());               // Amount
  // Ten slots: When, Flag, Stamp, Addr, Street, Zip, Scores and its three elements. Record and
  // array slots need their own null even though they carry no bytes.
  nulls(10);                                    // When .. the three elements
  f.steps.push_back(val(le<std::int32_t>(0)));  // Lines: no nested rows
  f.steps.push_back(unchanged());               // Tail
  f.steps.push_back(row(1));
  f.steps.push_back(val(le<std::int32_t>(3)));
  f.steps.push_back(val(Bytes{0}));                     // an empty string is one zero byte
  // Fourteen slots: Memo, Price, Ratio and Amount, then the same ten as in the row before.
  nulls(14);                                            // Memo .. the three elements
  // This count is neither zero rows nor an open list: no nested rows and no end step follow, so
  // the next step is already Tail.
  f.steps.push_back(val(le<std::int32_t>(INT32_MIN)));  // Lines not fetched
  f.steps.push_back(val(le<std::int32_t>(5)));

  for (const Step& s : f.steps) {
    // Ending nested rows puts no value in front of the reader, so it must not add an expected
    // entry.
    if (s.endNested) continue;
    RowValue v{s.kind, {}, 0};
    // Null and unchanged values keep empty bytes and size 0, and only the kind tells them apart.
    if (s.kind == ValueKind::Present) {
      v.bytes = s.readBack ? *s.readBack : s.value;
      // An explicit size wins over the byte count. Memo in the second row has no bytes but size
      // -1, which the vector alone could not express.
      v.size = s.readSize ? *s.readSize : static_cast<std::int32_t>(v.bytes.size());
    }
    f.values.push_back(v);
  }
  return f;
}

// At 300 bytes the value is too long for a one-byte length prefix. The pattern wraps at 256: index
// 37 gives 259, stored as 3.
inline Bytes bigAttribute() {
  Bytes b(300);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

// Writes the fixture packet; `steps` from fixtureRows().
inline StatusCode writeFixture(DSDATAPACKET& w, const std::vector<Step>& steps, PacketBytes* out) {
  // Scope 0 attaches the attribute to the column written just before, so each call must directly
  // follow its column.
  auto colAttr = [&](const char* name, std::uint32_t word, const Bytes& v) {
    return w.WriteAttribute(0, name, word, static_cast<std::uint32_t>(v.size()), v.data());
  };
  // Scope 1 attaches the attribute to the level still open, so its place relative to the end
  // markers decides which table gets it.
  auto setAttr = [&](const char* name, std::uint32_t word, const Bytes& v) {
    return w.WriteAttribute(1, name, word, static_cast<std::uint32_t>(v.size()), v.data());
  };
  // The 19 counts columns at all levels, including record children, the array element and nested
  // columns.
  OSTREL_RETURN_IF_ERROR(w.BeginPacket(3, 19));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("ID", 0x00010004, 0xFFFF)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Name", 0x00490001, faRequired)));
  OSTREL_RETURN_IF_ERROR(colAttr("WIDTH", 0x00020002, le<std::uint16_t>(20)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Memo", 0x004B0004)));
  // Varying attributes are passed with their length prefix: 5 covers the four letters and the zero
  // byte, 7 bytes in total.
  OSTREL_RETURN_IF_ERROR(
      colAttr("SUBTYPE", 0x00490002, cat({le<std::uint16_t>(5), text("Text"), Bytes{0}})));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Price", 0x00050005)));
  OSTREL_RETURN_IF_ERROR(colAttr("DECIMALS", 0x00020002, le<std::uint16_t>(2)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Ratio", 0x001B0004)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Amount", 0x00040008)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("When", 0x00080008)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Flag", 0x00030002)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Stamp", 0x00110010)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Addr", 0x010C0002)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Street", 0x00490001)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Zip", 0x00010004)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Scores", 0x030D0003)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("E", 0x00010002)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Lines", 0x050E0003)));
  OSTREL_RETURN_IF_ERROR(colAttr("NOTE", 0x00490001, cat({Bytes{2}, text("ab")})));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("LineNo", 0x00010004)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Parts", 0x050E0001)));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("PartNo", 0x00010004)));
  OSTREL_RETURN_IF_ERROR(setAttr("LEVEL3", 0x00020002, le<std::uint16_t>(7)));
  // A null name ends the innermost open level, here Parts. The next attribute therefore belongs to
  // Lines, and the second end marker must come before Tail, which is a top-level column.
  OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, nullptr, 0, 0, nullptr));
  OSTREL_RETURN_IF_ERROR(setAttr(
      "MD_FIELDLINKS", 0x00810002,
      cat({le<std::int32_t>(3), le<std::int16_t>(15), le<std::int16_t>(1), le<std::int16_t>(1)})));
  OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, nullptr, 0, 0, nullptr));
  OSTREL_RETURN_IF_ERROR(w.WriteColumn(column("Tail", 0x00010004)));
  OSTREL_RETURN_IF_ERROR(
      setAttr("DEFAULT_ORDER", 0x00820002,
              cat({le<std::int32_t>(2), le<std::uint16_t>(0x8002), le<std::uint16_t>(5)})));
  // Array values start with a four-byte element count: 3 elements of 4 bytes make 16 bytes.
  OSTREL_RETURN_IF_ERROR(setAttr("CHANGE_LOG", 0x00820004,
                                 cat({le<std::int32_t>(3), le<std::uint32_t>(1),
                                      le<std::uint32_t>(0), le<std::uint32_t>(4)})));
  OSTREL_RETURN_IF_ERROR(setAttr("EMPTY", 0x00820002, le<std::int32_t>(0)));
  OSTREL_RETURN_IF_ERROR(setAttr("BIG", 0x00490004, cat({le<std::int32_t>(300), bigAttribute()})));
  OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, nullptr, 0, 0, nullptr));
  for (const Step& s : steps) {
    if (s.endNested) {
      OSTREL_RETURN_IF_ERROR(w.EndNestedRows());
      continue;
    }
    static const std::uint8_t kNoBytes = 0;
    // An empty vector may return a null data pointer, so steps without bytes pass the address of a
    // dummy byte while their length stays 0.
    const void* value = s.value.empty() ? &kNoBytes : s.value.data();
    OSTREL_RETURN_IF_ERROR(w.PutRowValue(s.kind, s.length, value));
  }
  return w.TakePacket(out);
}

// One line per column, attribute and level end, in reading order. Varying attributes appear
// without their length prefix, but arrays keep their element count, so EMPTY still shows four zero
// bytes.
inline std::vector<std::string> fixtureMeta() {
  return {
      "col ID 00010004 FFFF",
      "col Name 00490001 0004",
      "attr WIDTH 00020002 14 00",
      "col Memo 004B0004 0000",
      "attr SUBTYPE 00490002 54 65 78 74 00",
      "col Price 00050005 0000",
      "attr DECIMALS 00020002 02 00",
      "col Ratio 001B0004 0000",
      "col Amount 00040008 0000",
      "col When 00080008 0000",
      "col Flag 00030002 0000",
      "col Stamp 00110010 0000",
      "col Addr 010C0002 0000",
      "col Street 00490001 0000",
      "col Zip 00010004 0000",
      "col Scores 030D0003 0000",
      "col E 00010002 0000",
      "col Lines 050E0003 0000",
      "attr NOTE 00490001 61 62",
      "col LineNo 00010004 0000",
      "col Parts 050E0001 0000",
      "col PartNo 00010004 0000",
      "attr LEVEL3 00020002 07 00",
      "end",
      "attr MD_FIELDLINKS 00810002 03 00 00 00 0F 00 01 00 01 00",
      "end",
      "col Tail 00010004 0000",
      "attr DEFAULT_ORDER 00820002 02 00 00 00 02 80 05 00",
      "attr CHANGE_LOG 00820004 03 00 00 00 01 00 00 00 00 00 00 00 04 00 00 00",
      "attr EMPTY 00820002 00 00 00 00",
      "attr BIG 00490004 " + hex(bigAttribute()),
      "end",
  };
}

inline PacketBytes fixturePacket() {
  auto w = newWriter();
  PacketBytes p;
  const StatusCode st = writeFixture(*w, fixtureRows().steps, &p);
  // A failed write gives an empty packet rather than a partial one, so tests should check for that
  // before reading.
  return st == 0 ? p : PacketBytes{};
}

}  // namespace ostrel::test
