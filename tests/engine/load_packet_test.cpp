// Loading packets into a dataset: what rows, values, counts and states become, appending
// further packets to a partial dataset, and every way a load fails.
#include <gtest/gtest.h>

#include <cstring>

#include "load_save_fixture.hpp"
#include "types/field_types.hpp"

namespace ostrel::test {

namespace {

std::uint32_t property(TDSBASE& ds, std::uint32_t number) {
  std::uint32_t v = 0;
  EXPECT_EQ(ds.ReadProperty(number, &v), status::kOk);
  return v;
}

// The stored value of a field and its null state.
struct Stored {
  std::uint8_t state;
  Bytes bytes;
};
Stored stored(DSBASE& ds, std::uint32_t record, std::uint32_t field) {
  const std::uint8_t* v = nullptr;
  std::uint8_t state = 9;
  EXPECT_EQ(ds.locateValue(record, field, &v, &state), status::kOk);
  Stored out{state, {}};
  if (v) out.bytes.assign(v, v + ds.field(field).iFldLen);
  return out;
}

// ID and Name(5) with rows in the given states.
Bytes twoColumnPacket(std::initializer_list<std::uint8_t> states) {
  PacketBuilder b(2);
  b.col("ID", kInt32).col("Name", kString1).width(5);
  std::int32_t id = 1;
  for (std::uint8_t st : states) b.row(st).i32(id++).str("abc");
  return b.take();
}

}  // namespace

TEST(LoadPacket, RowsValuesAndCounts) {
  PacketBuilder b(5);
  b.col("ID", kInt32)
      .col("Name", kString1)
      .width(5)
      .colAttr("EMPTY", kString1, prefixed8({}))  // an empty value is skipped
      .colAttr("ORIGIN", kString1, prefixed8(text("N")))
      .col("Memo", kBlob)
      .subtype("Text")
      .col("Kids", nestedWord(1))
      .col("V", kInt32)
      .endLevel();
  b.row(0).i32(1).str("seven77").v(Bytes{}).i32(1).row(0).i32(100);
  b.row(0x02).i32(2).str("del").nul().i32(0);
  b.row(0).i32(3).nul().str("m").v(le<std::int32_t>(-2));
  b.row(0).i32(4).nul().nul().i32(2).row(0).i32(200).row(0).i32(201);
  ASSERT_EQ(b.failure, status::kOk);
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, b.take()), status::kOk);
  DSBASE& d = internals(ds);

  EXPECT_EQ(d.loadState(), LoadState::Complete);
  EXPECT_EQ(property(*ds, 5), 3u);   // the deleted row is stored but not live
  EXPECT_EQ(property(*ds, 19), 0u);  // a binary packet
  EXPECT_EQ(d.nextRecord(), 5u);
  // A String of width 5 keeps the first 5 bytes of a 7-byte value.
  EXPECT_EQ(stored(d, 1, 2).bytes, cat({text("seven"), Bytes{0}}));
  // An empty blob value is stored as null.
  EXPECT_EQ(stored(d, 1, 3).state, kNullNull);
  // The ORIGIN attribute was kept, the empty one skipped.
  const char* name = "ORIGIN";
  std::uint32_t word = 0, length = 0;
  const void* value = nullptr;
  EXPECT_EQ(ds->FindAttribute(0, 2, &name, &word, &length, &value), status::kOk);
  name = "EMPTY";
  EXPECT_EQ(ds->FindAttribute(0, 2, &name, &word, &length, &value), status::kNotFound);
  // Nested groups get the parent's link ids 1, 2, 3, ... in the order they are read; a
  // negative count gives the id with the top bit set and no rows.
  EXPECT_EQ(stored(d, 1, 4).bytes, le<std::uint32_t>(1));
  EXPECT_EQ(stored(d, 2, 4).bytes, le<std::uint32_t>(2));
  EXPECT_EQ(stored(d, 3, 4).bytes, le<std::uint32_t>(0x80000003u));
  EXPECT_EQ(stored(d, 4, 4).bytes, le<std::uint32_t>(4));
  DSBASE* child = d.nestedChild(4);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->nextRecord(), 4u);
  const std::uint32_t link = child->linkField();
  ASSERT_NE(link, 0u);
  EXPECT_EQ(stored(*child, 1, link).bytes, le<std::uint32_t>(1));
  EXPECT_EQ(stored(*child, 2, link).bytes, le<std::uint32_t>(4));
  EXPECT_EQ(stored(*child, 3, link).bytes, le<std::uint32_t>(4));
}

TEST(LoadPacket, ZeroRowsGiveAnEmptyCompleteDataset) {
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, twoColumnPacket({})), status::kOk);
  DSBASE& d = internals(ds);
  EXPECT_EQ(d.loadState(), LoadState::Complete);
  EXPECT_EQ(d.nextRecord(), 1u);
  EXPECT_NE(d.indexes().defaultOrder(), nullptr);
  EXPECT_TRUE(d.changeLog().exists());
  EXPECT_EQ(d.changeLog().count(), 0u);
}

TEST(LoadPacket, ChangeSetCountsEveryRowAsLive) {
  PacketBuilder b(1);
  b.col("ID", kInt32).dsAttr("DATASET_DELTA", kBool16, le<std::int16_t>(0));
  b.row(0x02).i32(1);
  b.row(0x08).i32(2);
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, b.take()), status::kOk);
  EXPECT_EQ(property(*ds, 7), 1u);
  EXPECT_EQ(property(*ds, 5), 2u);
  EXPECT_EQ(property(*ds, 0), 1u);  // logging was off only while the change set loaded
  EXPECT_FALSE(internals(ds).changeLog().exists() && internals(ds).changeLog().count() > 0);
}

// Appending: a partial dataset takes rows-only packets until a last one (or none) completes it.
TEST(LoadPacket, AppendsRowsOnlyPacketsToAPartialDataset) {
  PacketBuilder b(2);
  b.col("ID", kInt32).col("Name", kString1).width(5);
  b.row(0).i32(1).str("one");
  const Bytes first = b.take();
  b.restartRowsOnly();
  b.row(0).i32(2).str("two").row(0).i32(3).str("three");
  const Bytes second = b.take();
  b.restartRowsOnly();
  b.row(0).i32(4).str("four");
  const Bytes third = b.take();
  ASSERT_EQ(b.failure, status::kOk);

  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, first, false), status::kOk);
  EXPECT_EQ(property(*ds, 4), 1u);  // partial
  ASSERT_EQ(loadInto(*ds, second, false), status::kOk);
  ASSERT_EQ(loadInto(*ds, third, false), status::kOk);
  ASSERT_EQ(ds->LoadPacket(PacketBytes{}, true), status::kOk);  // completes, reads nothing
  EXPECT_EQ(property(*ds, 4), 0u);
  EXPECT_EQ(property(*ds, 5), 4u);
  // Appended rows were inserted with logging off: no change log entries, no inserted status.
  EXPECT_EQ(internals(ds).changeLog().count(), 0u);

  PacketBuilder all(2);
  all.col("ID", kInt32).col("Name", kString1).width(5);
  all.row(0).i32(1).str("one").row(0).i32(2).str("two").row(0).i32(3).str("three");
  all.row(0).i32(4).str("four");
  Bytes saved;
  ASSERT_EQ(saveFrom(*ds, saved), status::kOk);
  EXPECT_EQ(hex(saved), hex(all.take()));

  // A complete dataset with a parked reader takes a further packet again.
  b.restartRowsOnly();
  b.row(0).i32(5).str("five");
  ASSERT_EQ(loadInto(*ds, b.take(), true), status::kOk);
  EXPECT_EQ(property(*ds, 5), 5u);
}

// Appended rows with nested groups: each group gets the parent's next link id.
TEST(LoadPacket, AppendsNestedRows) {
  PacketBuilder b(3);
  b.col("ID", kInt32).col("Kids", nestedWord(1)).col("V", kInt32).endLevel();
  b.row(0).i32(1).i32(1).row(0).i32(10);
  const Bytes first = b.take();
  b.restartRowsOnly();
  b.row(0).i32(2).i32(2).row(0).i32(20).row(0).i32(21);
  b.row(0).i32(3).i32(0);
  const Bytes second = b.take();
  ASSERT_EQ(b.failure, status::kOk);

  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, first, false), status::kOk);
  ASSERT_EQ(loadInto(*ds, second, true), status::kOk);
  Bytes saved;
  ASSERT_EQ(saveFrom(*ds, saved), status::kOk);
  PacketBuilder all(3);
  all.col("ID", kInt32).col("Kids", nestedWord(1)).col("V", kInt32).endLevel();
  all.row(0).i32(1).i32(1).row(0).i32(10);
  all.row(0).i32(2).i32(2).row(0).i32(20).row(0).i32(21);
  all.row(0).i32(3).i32(0);
  EXPECT_EQ(hex(saved), hex(all.take()));
}

TEST(LoadPacket, FailuresReturnTheirStatus) {
  const Bytes good = twoColumnPacket({0, 0});
  Bytes noMetadata;
  {
    PacketBuilder rows(2, {column("ID", kInt32), column("Name", kString1)});
    rows.row(0).i32(1).str("a");
    noMetadata = rows.take();
  }
  Bytes noColumns;
  {
    PacketBuilder empty(0);
    noColumns = empty.take();
  }
  struct Case {
    const char* name;
    Bytes packet;
    StatusCode expected;
  };
  const Case cases[] = {
      {"first packet without metadata", noMetadata, status::kNoMetaData},
      {"no columns at all", noColumns, status::kMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<TDSBASE> ds = newDataset();
    EXPECT_EQ(loadInto(*ds, c.packet), c.expected);
    EXPECT_EQ(internals(ds).loadState(), LoadState::NoFields);
    // A failed first load leaves the dataset able to take a good packet.
    EXPECT_EQ(loadInto(*ds, good), status::kOk);
  }

  RefPtr<TDSBASE> empty = newDataset();
  EXPECT_EQ(empty->LoadPacket(PacketBytes{}, true), status::kNotApplicable);

  // A further packet with metadata and rows but no row data offset.
  RefPtr<TDSBASE> partial = newDataset();
  ASSERT_EQ(loadInto(*partial, good, false), status::kOk);
  Bytes flagged = good;
  flagged[18] &= static_cast<std::uint8_t>(~0x02);  // clear HasRowDataOffset
  EXPECT_EQ(loadInto(*partial, flagged, false), status::kMismatch);

  // A complete dataset without a reader cannot take further packets.
  RefPtr<TDSBASE> defined = newDataset();
  DSFLDDesc f{};
  std::strcpy(f.szName, "ID");
  f.iFldType = types::fld::Int32;
  ASSERT_EQ(defined->DefineFields(1, &f, "T"), status::kOk);
  EXPECT_EQ(loadInto(*defined, good), status::kNotPartial);
}

// A nested level whose link column is not a 4-byte integer loads and saves inside its bounds.
TEST(LoadPacket, OddLinkColumnStaysInBounds) {
  PacketBuilder b(4);
  b.col("ID", kInt32)
      .col("Kids", nestedWord(2))
      .col("V", kInt32)
      .col("L", kFloat, 0x08)
      .dsAttr("CHANGE_LOG", kLogList, list32({1, 0, 4}))
      .endLevel();
  b.row(0).i32(1).i32(1).row(0x04).i32(10).v(le<double>(1.0));
  ASSERT_EQ(b.failure, status::kOk);
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, b.take()), status::kOk);
  Bytes out;
  EXPECT_EQ(saveFrom(*ds, out), status::kOk);
}

// Every strict prefix of every sample packet, and every single damaged byte, fails cleanly (or
// loads) without reading outside the packet; the sanitizer build checks the last part.
// A decimal whose scale exceeds its precision (only a damaged packet holds one) puts every digit
// past the field's last one: it stores as zero digits of the field's precision, and nothing
// outside the value is read.
TEST(LoadPacket, DecimalWithScaleAboveItsPrecisionLoadsAsZero) {
  PacketBuilder b(1);
  b.col("Amount", bcdWord(55)).width(55);
  b.row(0).v(bcd(0, 15, {}));
  ASSERT_EQ(b.failure, status::kOk);
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, b.take()), status::kOk);
  const Stored s = stored(internals(ds), 1, 1);
  EXPECT_EQ(s.state, kNullValue);
  Bytes want(2 + 28, 0);  // precision 55 takes 28 digit bytes
  want[0] = 55;
  EXPECT_EQ(s.bytes, want);
}

TEST(LoadPacket, TruncatedAndDamagedPacketsFailCleanly) {
  for (const SamplePacket& sample : samplePackets()) {
    SCOPED_TRACE(sample.name);
    StatusCode built = status::kOk;
    const Bytes full = sample.build(built);
    for (std::size_t n = 0; n < full.size(); ++n) {
      RefPtr<TDSBASE> ds = newDataset();
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_TRUE(isFailure(loadInto(*ds, cut))) << "prefix of " << n << " bytes loaded";
    }
    for (std::size_t i = 0; i < full.size(); ++i) {
      Bytes bad = full;
      bad[i] ^= 0xFF;
      RefPtr<TDSBASE> ds = newDataset();
      Bytes out;
      if (isSuccess(loadInto(*ds, bad))) (void)saveFrom(*ds, out);
    }
  }
}

}  // namespace ostrel::test

namespace ostrel::test {

// An XML packet loads with StreamMode 5 in either of its encodings. Outside change sets an
// unchanged value of a modified row becomes null, except a blob's, which takes the earlier
// version's; a Text memo of one zero byte stays one byte long.
TEST(LoadPacket, XmlPacketsSetStreamModeAndFollowTheXmlValueRules) {
  PacketBuilder b(3);
  b.col("ID", kInt32)
      .col("Name", kString1)
      .width(10)
      .col("Memo", kBlob)
      .subtype("Text")
      .dsAttr("CHANGE_LOG", kLogList, list32({2, 1, 8}));
  b.row(0x01).i32(1).str("old").str("memo");
  b.row(0x08).unchanged().str("new").unchanged();
  b.row(0).i32(3).str("").v(Bytes{0});
  ASSERT_EQ(b.failure, status::kOk);
  const Bytes binary = b.take();
  for (std::uint32_t mode : {5u, 13u}) {
    SCOPED_TRACE(mode);
    RefPtr<TDSBASE> source = newDataset();
    ASSERT_EQ(loadInto(*source, binary), status::kOk);
    Bytes xml;
    ASSERT_EQ(saveFrom(*source, xml, mode), status::kOk);
    RefPtr<TDSBASE> ds = newDataset();
    ASSERT_EQ(loadInto(*ds, xml), status::kOk);
    DSBASE& d = internals(ds);
    EXPECT_EQ(property(*ds, 19), 5u);
    ASSERT_EQ(d.nextRecord(), 4u);
    EXPECT_EQ(d.recordStatus(2), 0x08);
    EXPECT_EQ(stored(d, 2, 1).state, kNullUnchanged);         // as in the binary form
    EXPECT_EQ(stored(d, 2, 3).bytes, stored(d, 1, 3).bytes);  // the earlier version's memo
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;
    ASSERT_EQ(d.blobs().get(loadU32(stored(d, 3, 3).bytes.data()), &length, &bytes), status::kOk);
    EXPECT_EQ(length, 1u);
    // "memo" comes back from the XML text with its terminating zero, which the load drops.
    ASSERT_EQ(d.blobs().get(loadU32(stored(d, 1, 3).bytes.data()), &length, &bytes), status::kOk);
    EXPECT_EQ(length, 4u);
  }
}

}  // namespace ostrel::test
