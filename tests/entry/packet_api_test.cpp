// ostrel2xml::Packet: what info() tells of a packet, typed row values of every column kind,
// commit (the rows the application shows) and change sets (exact, loading back as change sets
// through both packet forms), on nested tables three levels deep; edits (insert, modify, delete,
// savepoints and undo) with their refusals, through both packet forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "entry/feature_packets.hpp"
#include "ostrel2xml/ostrel2xml.hpp"

namespace ostrel::test {
namespace {

using ostrel2xml::Format;
using ostrel2xml::Packet;
using ostrel2xml::Row;
using ostrel2xml::Value;
using ostrel2xml::ValueType;

// A compact text of a value: the tests compare whole rows at once.
std::string show(const Value& v);
std::string show(const Row& r) {
  std::string s = r.status ? "<" + std::to_string(r.status) + ">" : "";
  s += "(";
  for (std::size_t i = 0; i < r.values.size(); ++i) s += (i ? "," : "") + show(r.values[i]);
  return s + ")";
}
std::string show(const Value& v) {
  switch (v.type) {
    case ValueType::Null:
      return "null";
    case ValueType::Unchanged:
      return "=";
    case ValueType::NotFetched:
      return "?";
    case ValueType::Boolean:
      return v.boolean ? "true" : "false";
    case ValueType::Integer:
      return std::to_string(v.integer);
    case ValueType::Unsigned:
      return std::to_string(v.unsignedInteger) + "u";
    case ValueType::Float: {
      char b[40];
      std::snprintf(b, sizeof b, "%g", v.number);
      return b;
    }
    case ValueType::Bytes: {
      std::string s = "0x";
      char b[4];
      for (std::uint8_t c : v.bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
      }
      return s;
    }
    case ValueType::Record:
    case ValueType::Array: {
      std::string s = v.type == ValueType::Record ? "{" : "[";
      for (std::size_t i = 0; i < v.items.size(); ++i) s += (i ? "," : "") + show(v.items[i]);
      return s + (v.type == ValueType::Record ? "}" : "]");
    }
    case ValueType::Table: {
      std::string s = "T[";
      for (std::size_t i = 0; i < v.rows.size(); ++i) s += (i ? "," : "") + show(v.rows[i]);
      return s + "]";
    }
    default:
      return "'" + v.text + "'";
  }
}

std::vector<std::string> rowsOf(const Packet& p) {
  std::vector<std::string> out;
  p.rows([&](const Row& r) {
    out.push_back(show(r));
    return true;
  });
  return out;
}

Bytes made(Bytes (*make)(StatusCode&)) {
  StatusCode failure = status::kOk;
  Bytes b = make(failure);
  EXPECT_EQ(failure, status::kOk);
  return b;
}

Packet load(const Bytes& b, bool columnsOnly = false) {
  ostrel2xml::OpenOptions o;
  o.columnsOnly = columnsOnly;
  return Packet::fromBytes(b, o);
}

const std::string kFullValues =
    "-8,-1600,-9007199254740993,200u,65000u,4000000000u,18446744073709551615u,true,1.5,-2.25,"
    "3.5,";
const std::string kTemporal =
    "'2024-02-29','13:05:07.089','2024-02-29T01:02:03.004','2024-02-29T23:59:58.123',"
    "'2024-02-29T08:30:00.005-05:30',";
const std::string kTail =
    "'Zoë 漢字',0xDEADBEEF,0x010203,'line one\r\nline \"two\", with comma',0x89504E4700,"
    "{'Main St 1',12345},[7,8,9],";

TEST(PacketInfo, KindsPacketFormColumnsCountsAndKeys) {
  const Bytes bytes = made(kindsPacket);
  const ostrel2xml::PacketInfo info = load(bytes).info();
  EXPECT_FALSE(info.xml);
  EXPECT_EQ(info.version, loadU16(bytes.data() + 4));
  EXPECT_EQ(info.bytes, bytes.size());
  const ostrel2xml::Table& t = info.table;
  ASSERT_EQ(t.columns.size(), 28u);
  EXPECT_EQ(t.columns[12].name, "Amount");
  EXPECT_EQ(t.columns[12].type, "Bcd");
  EXPECT_EQ(t.columns[12].width, 10);
  EXPECT_EQ(t.columns[12].decimals, 2);
  EXPECT_EQ(t.columns[23].subtype, "Text");
  EXPECT_EQ(t.columns[25].type, "Adt");
  ASSERT_EQ(t.columns[25].children.size(), 2u);
  EXPECT_EQ(t.columns[25].children[1].name, "Zip");
  EXPECT_EQ(t.columns[26].type, "Array");
  EXPECT_EQ(t.columns[26].width, 3);
  ASSERT_EQ(t.columns[27].table.size(), 1u);
  EXPECT_EQ(t.columns[27].table[0].columns.size(), 2u);
  EXPECT_EQ(t.columns[27].table[0].counts.rows, 4u);  // under records 1 and 4
  EXPECT_EQ(t.counts.rows, 5u);
  EXPECT_EQ(t.counts.live, 3u);
  EXPECT_EQ(t.counts.original, 1u);
  EXPECT_EQ(t.counts.inserted, 1u);
  EXPECT_EQ(t.counts.modified, 1u);
  EXPECT_EQ(t.counts.deleted, 1u);
  EXPECT_EQ(t.counts.beforeImages, 1u);
  EXPECT_EQ(t.changeLogLength, 3u);
  ASSERT_EQ(t.keys.size(), 1u);
  EXPECT_EQ(t.keys[0].name, "DEFAULT_ORDER");
  ASSERT_EQ(t.keys[0].fields.size(), 1u);
  EXPECT_EQ(t.keys[0].fields[0].column, "ID");
  // Attributes decoded by type: stored ones only (DEFAULT_ORDER and TABLENAME among them).
  std::vector<std::string> attrs;
  for (const auto& a : t.attributes) attrs.push_back(a.name + "=" + show(a.value));
  EXPECT_EQ(attrs, (std::vector<std::string>{"DEFAULT_ORDER=[1u]", "TABLENAME='KINDS'",
                                             "PROVIDER_NOTE='Grüße'"}));
}

TEST(PacketInfo, ColumnsOnlyReadsNoRows) {
  const Packet p = load(made(kindsPacket), true);
  const ostrel2xml::PacketInfo info = p.info();
  EXPECT_FALSE(info.table.rowsRead);
  EXPECT_EQ(info.table.columns.size(), 28u);
  EXPECT_EQ(info.table.counts.rows, 0u);
  EXPECT_TRUE(rowsOf(p).empty());
  EXPECT_THROW(p.save(Format::Binary), ostrel2xml::EDatabaseError);
}

TEST(PacketInfo, XmlFormAndEncoding) {
  const Bytes xml = ostrel2xml::convertBuffer(made(nestedPacket), Format::XmlUtf8);
  const ostrel2xml::PacketInfo info = load(xml).info();
  EXPECT_TRUE(info.xml);
  EXPECT_EQ(info.encoding, "UTF-8");
  EXPECT_EQ(info.table.counts.rows, 4u);
}

TEST(PacketCommit, KindsRowsAreTheMergedLiveRows) {
  Packet p = load(made(kindsPacket));
  p.commit();
  const std::vector<std::string> rows = rowsOf(p);
  ASSERT_EQ(rows.size(), 3u);
  // Record 5 with the unchanged values of record 1, sorted first by ID.
  EXPECT_EQ(rows[0], "(1," + kFullValues + "'999.90','0.750'," + kTemporal + "'first changed'," +
                         "'Zoë 漢字',0xDEADBEEF,0x010203,'new memo',0x89504E4700,"
                         "{'Main St 1',12345},[7,8,9],T[('bolt',10),('nut',11)])");
  EXPECT_EQ(rows[1],
            "(3,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
            "null,null,null,null,null,null,null,null,null,null,null,null,T[])");
  EXPECT_EQ(rows[2], "(4," + kFullValues + "'123.45','0.750'," + kTemporal + "'fourth'," + kTail +
                         "T[('bolt',40),('nut',41)])");
  // The committed packet has no change log and reads back with the same rows.
  const Packet again = load(p.save(Format::Binary));
  EXPECT_EQ(again.info().table.changeLogLength, 0u);
  EXPECT_EQ(again.info().table.counts.rows, 3u);
  EXPECT_EQ(rowsOf(again), rows);
}

TEST(PacketCommit, NestedThreeLevels) {
  Packet p = load(made(nestedPacket));
  p.commit();
  EXPECT_EQ(rowsOf(p), (std::vector<std::string>{
                           "(1,'uno',T[(10,T[(100,T[(1000)])])])",
                           "(2,'two',T[(20,T[(200,T[(2001),(2002)])]),(22,T[(220,T[])])])"}));
}

// A nested row may carry its state without a log of its own (the rows of an inserted row):
// committed, it is a plain row too; in the change set it is inserted with its parent.
TEST(PacketCommit, NestedStatesWithoutALogOfTheirOwn) {
  PacketBuilder b(3);
  b.col("ID", kInt32)
      .col("Kids", nestedWord(1))
      .col("V", kInt32)
      .endLevel()
      .dsAttr("CHANGE_LOG", kLogList, list32({2, 0, 4}));
  b.row(0).i32(1).i32(0);
  b.row(0x04).i32(2).i32(1).row(0x04).i32(20);
  const Bytes packet = b.take();
  ASSERT_EQ(b.failure, status::kOk);
  EXPECT_EQ(rowsOf(load(packet).changes()), (std::vector<std::string>{"<4>(2,T[<4>(20)])"}));
  Packet p = load(packet);
  p.commit();
  const Bytes xml = p.save(Format::XmlUtf8);
  EXPECT_EQ(std::string(xml.begin(), xml.end()).find("RowState"), std::string::npos);
  EXPECT_EQ(rowsOf(p), (std::vector<std::string>{"(1,T[])", "(2,T[(20)])"}));
}

// The committed rows are what the XML form of the committed packet shows, and they read back
// from it as they were.
TEST(PacketCommit, XmlFormShowsTheCommittedRows) {
  Packet p = load(made(nestedPacket));
  p.commit();
  const std::vector<std::string> rows = rowsOf(p);
  for (const Format f : {Format::Xml, Format::XmlUtf8}) {
    const Bytes xml = p.save(f);
    const Packet back = load(xml);
    EXPECT_EQ(back.info().table.changeLogLength, 0u);
    EXPECT_EQ(rowsOf(back), rows);
    EXPECT_EQ(back.save(f), xml);
  }
}

TEST(PacketChanges, KindsChangeSet) {
  const Packet delta = load(made(kindsPacket)).changes();
  const ostrel2xml::PacketInfo info = delta.info();
  EXPECT_TRUE(info.table.changeSet);
  EXPECT_EQ(info.table.name, "_DELTA");
  const std::vector<std::string> rows = rowsOf(delta);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].substr(0, 6), "<1>(1,");
  EXPECT_EQ(rows[1],
            "<8>(=,=,=,=,=,=,=,=,=,=,=,=,'999.90',=,=,=,=,=,=,'first changed',=,=,=,"
            "'new memo',=,=,=,=)");
  EXPECT_EQ(rows[2].substr(0, 6), "<2>(2,");
  // The nested rows of the inserted row are inserted with it.
  EXPECT_EQ(rows[3].substr(0, 6), "<4>(4,");
  EXPECT_NE(rows[3].find("T[<4>('bolt',40),<4>('nut',41)]"), std::string::npos) << rows[3];
  EXPECT_NE(rows[0].find("T[])"), std::string::npos) << rows[0];  // no nested change
  // Loads back as a change set, and a second save changes nothing.
  const Bytes saved = delta.save(Format::Binary);
  const Packet back = load(saved);
  EXPECT_TRUE(back.info().table.changeSet);
  EXPECT_EQ(rowsOf(back), rows);
  EXPECT_EQ(back.save(Format::Binary), saved);
}

TEST(PacketChanges, NestedChangeSetRoundTripsThroughBothForms) {
  const Packet delta = load(made(nestedPacket)).changes();
  const std::vector<std::string> expected = {
      "<1>(1,'one',T[])", "<8>(=,'uno',=)",
      "<1>(2,'two',T[<1>(20,T[<1>(200,T[<1>(2000),<8>(2002),<4>(2001)]),<8>(=,=)]),<8>(=,=),"
      "<2>(21,T[]),<4>(22,T[<4>(220,T[])])])",
      "<8>(=,=,=)", "<2>(3,'three',T[])"};
  EXPECT_EQ(rowsOf(delta), expected);
  for (const Format f : {Format::Binary, Format::Xml, Format::XmlUtf8}) {
    const Bytes saved = delta.save(f);
    const Packet back = load(saved);
    EXPECT_TRUE(back.info().table.changeSet);
    EXPECT_EQ(rowsOf(back), expected);
    EXPECT_EQ(back.save(f), saved);
  }
  const Bytes binary = delta.save(Format::Binary);
  // Committing a change set keeps it as it is.
  Packet committed = load(binary);
  committed.commit();
  EXPECT_EQ(committed.save(Format::Binary), binary);
}

TEST(PacketChanges, NothingPendingAndChangeSetsAreRefused) {
  try {
    load(made(plainPacket)).changes();
    FAIL() << "no change set expected";
  } catch (const ostrel2xml::EDBClient& e) {
    EXPECT_EQ(e.ErrorCode(), 0x4001u);
  }
  const Bytes delta = load(made(nestedPacket)).changes().save(Format::Binary);
  try {
    load(delta).changes();
    FAIL() << "a change set has no changes to extract";
  } catch (const ostrel2xml::EDBClient& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2A04u);
  }
}

TEST(PacketRows, PlainRowsInDescendingKeyOrder) {
  EXPECT_EQ(rowsOf(load(made(plainPacket))),
            (std::vector<std::string>{"(30,'thirty',3)", "(20,'twenty',null)", "(10,'ten',1)"}));
}

Value integer(std::int64_t x) {
  Value v;
  v.type = ValueType::Integer;
  v.integer = x;
  return v;
}
Value text(std::string t) {
  Value v;
  v.type = ValueType::Text;
  v.text = std::move(t);
  return v;
}
Value number(double x) {
  Value v;
  v.type = ValueType::Float;
  v.number = x;
  return v;
}
Value unchanged() {
  Value v;
  v.type = ValueType::Unchanged;
  return v;
}

std::uint32_t statusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ostrel2xml::EDBClient& e) {
    return e.ErrorCode() & 0xFFFF;
  }
  return 0;
}

// Edits: a session through save, reload, change set, undo to a savepoint and commit in
// each form, nested rows kept by a modification, refusals.
class EditSession : public ::testing::TestWithParam<Format> {};

TEST_P(EditSession, RoundTripsThroughSaveReloadChangesUndoAndCommit) {
  const Format form = GetParam();
  // plain: Code descending, rows 30 "thirty" 3, 20 "twenty" null, 10 "ten" 1.
  Packet p = load(made(plainPacket));
  EXPECT_EQ(p.savepoint(), 0u);
  EXPECT_EQ(p.changeCount(), 0u);
  p.insert({integer(40), text("forty"), number(4)});
  p.modify(1, {unchanged(), text("THIRTY")});
  p.remove(3);
  p.insert({integer(25)});                  // the other columns null
  p.modify(1, {unchanged(), unchanged()});  // a modification that changes nothing
  const std::vector<std::string> edited{"<4>(40,'forty',4)", "<8>(30,'THIRTY',3)",
                                        "<4>(25,null,null)", "(20,'twenty',null)"};
  EXPECT_EQ(rowsOf(p), edited);
  // Two inserts and one delete; the two modifications of row 30 are one changed row.
  EXPECT_EQ(p.changeCount(), 4u);
  EXPECT_EQ(p.savepoint(), 5u);

  Packet q = load(p.save(form));
  EXPECT_EQ(rowsOf(q), edited);
  EXPECT_EQ(q.info().table.changeLogLength, 5u);
  EXPECT_EQ(q.changeCount(), 4u);
  EXPECT_EQ(q.save(form), p.save(form));

  const Packet delta = q.changes();
  const std::vector<std::string> changed = rowsOf(delta);
  // One entry per changed row; the modified row as its first and its last version, the values
  // it did not change left unchanged ("?").
  EXPECT_EQ(changed,
            (std::vector<std::string>{"<2>(10,'ten',1)", "<1>(30,'thirty',3)", "<8>(=,'THIRTY',=)",
                                      "<4>(40,'forty',4)", "<4>(25,null,null)"}));
  EXPECT_EQ(rowsOf(load(delta.save(form))), changed);

  // Changes after a savepoint go back; the ones before it stay.
  const std::uint32_t sp = q.savepoint();
  q.remove(0);
  q.modify(0, {unchanged(), text("again")});
  q.insert({integer(99), text("gone")});
  EXPECT_NE(rowsOf(q), edited);
  q.undoToSavepoint(sp);
  EXPECT_EQ(rowsOf(q), edited);
  EXPECT_EQ(q.savepoint(), sp);
  EXPECT_EQ(statusOf([&] { q.undoToSavepoint(sp + 1); }), 0x2702u);

  q.commit();
  EXPECT_EQ(q.changeCount(), 0u);
  const std::vector<std::string> committed{"(40,'forty',4)", "(30,'THIRTY',3)", "(25,null,null)",
                                           "(20,'twenty',null)"};
  EXPECT_EQ(rowsOf(q), committed);
  const Bytes saved = q.save(form);
  Packet r = load(saved);
  EXPECT_EQ(rowsOf(r), committed);
  EXPECT_EQ(r.info().table.changeLogLength, 0u);
  EXPECT_EQ(r.save(form), saved);

  // Undo to 0 takes back every change of a session.
  Packet s = load(made(plainPacket));
  s.insert({integer(1)});
  s.remove(0);
  s.undoToSavepoint(0);
  EXPECT_EQ(rowsOf(s), rowsOf(load(made(plainPacket))));
}

INSTANTIATE_TEST_SUITE_P(BothForms, EditSession,
                         ::testing::Values(Format::Binary, Format::Xml, Format::XmlUtf8));

// A modified row keeps its nested rows; the edit travels with the packet's own changes.
TEST(PacketEdits, ModifyKeepsNestedRowsThroughBothForms) {
  auto renamed = [](std::vector<std::string> rows) {
    rows[1] = "<8>" + rows[1].replace(rows[1].find("'two'"), 5, "'dos'");
    return rows;
  };
  Packet p = load(made(nestedPacket));
  const std::vector<std::string> before = rowsOf(p);  // ID 1 "uno", ID 2 "two" with 2 kids
  ASSERT_EQ(before.size(), 2u);
  p.modify(1, {unchanged(), text("dos")});
  EXPECT_EQ(rowsOf(p), renamed(before));
  for (const Format form : {Format::Binary, Format::Xml}) {
    // Compared with the unedited packet saved in the same form.
    const std::vector<std::string> saved = rowsOf(load(load(made(nestedPacket)).save(form)));
    Packet q = load(p.save(form));
    EXPECT_EQ(rowsOf(q), renamed(saved));
    q.undoToSavepoint(q.savepoint() - 1);
    EXPECT_EQ(rowsOf(q), saved);
  }
}

TEST(PacketEdits, RefusalsAndBadArguments) {
  struct Case {
    const char* attribute;
    std::uint32_t insert, modify, remove;
  };
  const Case cases[] = {
      {"READONLY", 0x2A0B, 0x2A0B, 0x2A0B},
      {"DISABLE_INSERTS", 0x2A0B, 0, 0},
      {"DISABLE_EDITS", 0, 0x2A0B, 0},
      {"DISABLE_DELETES", 0, 0, 0x2A0B},
  };
  for (const Case& c : cases) {
    PacketBuilder b(2);
    b.col("Code", kInt32)
        .col("Label", kString1)
        .width(8)
        .dsAttr(c.attribute, kInt32, le<std::int32_t>(1));
    b.row(0).i32(1).str("one");
    ASSERT_EQ(b.failure, status::kOk);
    Packet p = load(b.take());
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(statusOf([&] { p.insert({integer(2)}); }), c.insert);
    EXPECT_EQ(statusOf([&] { p.modify(0, {integer(5)}); }), c.modify);
    EXPECT_EQ(statusOf([&] { p.remove(0); }), c.remove);
  }
  Packet p = load(made(plainPacket));
  EXPECT_THROW(p.remove(3), ostrel2xml::EDatabaseError);
  EXPECT_THROW(p.insert({text("not a number")}), ostrel2xml::EDatabaseError);
  EXPECT_THROW(p.insert({integer(1), text("longer than twelve")}), ostrel2xml::EDatabaseError);
  EXPECT_THROW(p.insert({integer(1), text("a"), number(1), integer(2)}),
               ostrel2xml::EDatabaseError);
  EXPECT_EQ(p.changeCount(), 0u);
  // A change set takes no edits.
  p.insert({integer(1)});
  Packet delta = p.changes();
  EXPECT_EQ(statusOf([&] { delta.insert({integer(2)}); }), 0x2A04u);
}

// Merge: keyedPacket (IDs 1, 2, 3 inserted) refreshed from keyedNewerPacket (4, 2, 3).
TEST(PacketMerge, NewerRowsReplaceMatchingRowsKeepingNestedRowsAndLog) {
  Packet base = load(made(keyedPacket));
  const Bytes newer = made(keyedNewerPacket);
  base.merge(newer);
  // ID 4 has no match; nested rows and the inserted row's state stay the base's.
  const std::vector<std::string> merged{"(1,'one',T[(10)])", "(2,'TWO',T[(20)])",
                                        "<4>(3,'THREE',T[<4>(30)])"};
  EXPECT_EQ(rowsOf(base), merged);
  EXPECT_EQ(base.info().table.changeLogLength, 1u);
  for (const Format form : {Format::Binary, Format::Xml}) {
    const Bytes saved = base.save(form);
    Packet again = load(saved);
    EXPECT_EQ(rowsOf(again), merged);
    EXPECT_EQ(again.info().table.changeLogLength, 1u);
    // The newer packet may come in either form.
    Packet fromXml = load(made(keyedPacket));
    fromXml.merge(load(newer).save(form));
    EXPECT_EQ(rowsOf(fromXml), merged);
  }
}

TEST(PacketMerge, RefusedWithoutAUniqueKeyOrWithOtherColumns) {
  StatusCode failure = status::kOk;
  Packet notUnique = load(keyedRows({{1, "one"}}, false, false, failure));
  EXPECT_EQ(statusOf([&] { notUnique.merge(made(keyedNewerPacket)); }), 0x2A04u);
  Packet base = load(keyedRows({{1, "one"}}, false, true, failure));
  EXPECT_EQ(failure, status::kOk);
  EXPECT_EQ(statusOf([&] { base.merge(made(plainPacket)); }), 0x4005u);
  EXPECT_EQ(rowsOf(base), (std::vector<std::string>{"(1,'one',T[(10)])"}));
}

// Apply: a change set accepted in full commits exactly the changes it holds.
TEST(PacketApply, AnAcceptedChangeSetCommitsTheChangesInBothForms) {
  for (const Format form : {Format::Binary, Format::Xml, Format::XmlUtf8}) {
    Packet committed = load(made(nestedPacket));
    committed.commit();
    Packet p = load(made(nestedPacket));
    p.apply(p.changes().save(form));
    EXPECT_EQ(rowsOf(p), rowsOf(committed));
    EXPECT_EQ(p.info().table.changeLogLength, 0u);
    EXPECT_EQ(p.save(Format::Binary), committed.save(Format::Binary));
    EXPECT_EQ(rowsOf(load(p.save(form))), rowsOf(committed));
  }
  // Edits made through the API, then accepted.
  Packet p = load(made(keyedPacket));
  p.modify(0, {unchanged(), text("uno")});
  p.remove(1);
  p.apply(p.changes().save(Format::Xml));
  EXPECT_EQ(rowsOf(p), (std::vector<std::string>{"(1,'uno',T[(10)])", "(3,'three',T[(30)])"}));
  EXPECT_EQ(p.changeCount(), 0u);
}

TEST(PacketApply, AChangeSetOfOtherChangesCommitsNothing) {
  Packet p = load(made(keyedPacket));
  const Bytes before = p.changes().save(Format::Binary);
  p.remove(0);  // a change the change set does not hold
  EXPECT_EQ(statusOf([&] { p.apply(before); }), 0x4005u);
  EXPECT_EQ(p.info().table.changeLogLength, 2u);
  EXPECT_EQ(statusOf([&] { p.apply(load(made(nestedPacket)).changes().save(Format::Binary)); }),
            0x4005u);
  EXPECT_EQ(statusOf([&] { p.apply(made(plainPacket)); }), 0x4005u);  // not a change set
  EXPECT_EQ(p.info().table.changeLogLength, 2u);
}

// The server's answer to a change set of plain's table: one error row per rejected change, its
// ERROR_RECORDNO the change's record in that change set.
struct Rejection {
  std::int32_t record;
  const char* message;
  std::int32_t code;
};
Bytes errorPacket(const std::vector<Rejection>& rejected) {
  PacketBuilder b(9);
  errorColumns(b.col("Code", kInt32).col("Label", kString1).width(12).col("Price", kFloat));
  for (const Rejection& r : rejected) {
    b.row(0).nul().nul().nul().i32(r.record).i32(1).str(r.message).str("server").i32(2).i32(r.code);
  }
  EXPECT_EQ(b.failure, status::kOk);
  return b.take();
}

// Reconcile: the rejected changes stay pending with their errors, the others are committed;
// what is kept saves, reloads and commits as any pending change does, in both forms.
TEST(PacketReconcile, RejectedChangesStayPendingWithTheirErrorsInBothForms) {
  for (const Format form : {Format::Binary, Format::Xml, Format::XmlUtf8}) {
    Packet p = load(made(plainPacket));  // Code descending: 30, 20, 10
    p.insert({integer(40), text("forty"), number(4)});
    p.modify(1, {unchanged(), text("THIRTY")});
    p.remove(3);
    // The change set: 1 the delete of 10, 2 and 3 the modification of 30, 4 the insert of 40.
    ASSERT_EQ(rowsOf(p.changes()),
              (std::vector<std::string>{"<2>(10,'ten',1)", "<1>(30,'thirty',3)",
                                        "<8>(=,'THIRTY',=)", "<4>(40,'forty',4)"}));
    const std::uint32_t before = p.changeCount();
    // An answer naming a record the change set does not hold applies nothing.
    EXPECT_EQ(statusOf([&] { p.reconcile(load(errorPacket({{9, "x", 1}})).save(form)); }), 0x4005u);
    EXPECT_EQ(statusOf([&] { p.reconcile(made(plainPacket)); }), 0x4005u);  // no error fields
    EXPECT_EQ(p.changeCount(), before);

    p.reconcile(load(errorPacket({{3, "locked", 7}, {1, "in use", 8}})).save(form));
    const std::vector<std::string> kept{"(40,'forty',4)", "<8>(30,'THIRTY',3)",
                                        "(20,'twenty',null)"};
    EXPECT_EQ(rowsOf(p), kept);
    std::vector<std::string> errors;
    p.rows([&](const Row& r) {
      if (r.error) {
        errors.push_back(std::to_string(r.error->recordNo) + " " + r.error->message + " " +
                         r.error->context + " " + std::to_string(r.error->code));
      }
      return true;
    });
    EXPECT_EQ(errors, std::vector<std::string>{"3 locked server 7"});
    const ostrel2xml::Table table = p.info().table;
    EXPECT_EQ(table.counts.rejected, 2u);  // the deleted row's too
    EXPECT_EQ(table.counts.deleted, 1u);
    EXPECT_EQ(table.changeLogLength, 2u);
    EXPECT_EQ(
        rowsOf(p.changes()),
        (std::vector<std::string>{"<2>(10,'ten',1)", "<1>(30,'thirty',3)", "<8>(=,'THIRTY',=)"}));

    // The kept changes travel as pending changes (their errors stay with this packet).
    Packet q = load(p.save(form));
    EXPECT_EQ(rowsOf(q), kept);
    EXPECT_EQ(q.info().table.changeLogLength, 2u);
    EXPECT_EQ(q.info().table.counts.rejected, 0u);
    // Sent again and accepted: everything is committed.
    p.reconcile(load(errorPacket({})).save(form));
    EXPECT_EQ(rowsOf(p), (std::vector<std::string>{"(40,'forty',4)", "(30,'THIRTY',3)",
                                                   "(20,'twenty',null)"}));
    EXPECT_EQ(p.info().table.changeLogLength, 0u);
    EXPECT_EQ(p.info().table.counts.rejected, 0u);
  }
  // Undoing a rejected change takes its error with it.
  Packet p = load(made(plainPacket));
  p.modify(0, {unchanged(), text("x")});
  p.insert({integer(5)});
  p.reconcile(errorPacket({{2, "no", 1}}));  // 1, 2: the modification of 30; 3 the insert
  EXPECT_EQ(p.info().table.counts.rejected, 1u);
  p.undoToSavepoint(0);
  EXPECT_EQ(p.info().table.counts.rejected, 0u);
  EXPECT_EQ(rowsOf(p), (std::vector<std::string>{"(30,'thirty',3)", "(20,'twenty',null)",
                                                 "(10,'ten',1)", "(5,null,null)"}));
}

// Code and Price rows without an order of their own: (1, 3), (2, 1), (3, 2).
Bytes pricedPacket() {
  PacketBuilder b(2);
  b.col("Code", kInt32).col("Price", kFloat).endLevel();
  b.row(0).i32(1).v(le<double>(3.0));
  b.row(0).i32(2).v(le<double>(1.0));
  b.row(0).i32(3).v(le<double>(2.0));
  EXPECT_EQ(b.failure, status::kOk);
  return b.take();
}

// A calculated column: filled by the calculator in every live row when it is installed and in
// each row an edit stores, with the keys over it rebuilt (a unique one shows it); never saved.
TEST(PacketCalculated, TheCalculatorFillsRowsAndTheKeysFollow) {
  Packet p = load(pricedPacket());
  p.addCalculatedColumn("Neg", "Float");
  EXPECT_EQ(rowsOf(p), (std::vector<std::string>{"(1,3,null)", "(2,1,null)", "(3,2,null)"}));
  ASSERT_EQ(p.info().table.columns.size(), 3u);
  EXPECT_TRUE(p.info().table.columns[2].calculated);
  double sign = -1;
  auto calculator = [&sign](std::vector<Value>& v) {
    v[2] = v[1].type == ValueType::Float ? number(sign * v[1].number) : Value{};
  };
  p.setCalculator(calculator);
  EXPECT_EQ(rowsOf(p), (std::vector<std::string>{"(1,3,-3)", "(2,1,-1)", "(3,2,-2)"}));
  sign = 1;  // installed again: every row recomputed
  p.setCalculator(calculator);
  EXPECT_EQ(rowsOf(p), (std::vector<std::string>{"(1,3,3)", "(2,1,1)", "(3,2,2)"}));
  p.insert({integer(4), number(0.5), number(99)});  // the calculated value is the calculator's
  p.modify(0, {unchanged(), number(1.5)});
  EXPECT_EQ(rowsOf(p),
            (std::vector<std::string>{"<8>(1,1.5,1.5)", "(2,1,1)", "(3,2,2)", "<4>(4,0.5,0.5)"}));
  // A unique key over the column refuses a row whose calculated value is taken.
  Packet u = load(pricedPacket());
  u.addCalculatedColumn("Neg", "Float");
  u.setCalculator(calculator);
  u.defineKey("ByNeg", {{"Neg"}}, 1);
  EXPECT_EQ(statusOf([&] { u.insert({integer(5), number(2)}); }), 0x2601u);
  sign = -1;
  u.setCalculator(calculator);  // now 2 is free and -2 taken
  u.insert({integer(5), number(-2)});
  EXPECT_EQ(statusOf([&] { u.insert({integer(6), number(2)}); }), 0x2601u);

  // Saved without the column, in both forms.
  for (const Format form : {Format::Binary, Format::Xml}) {
    Packet q = load(u.save(form));
    EXPECT_EQ(q.info().table.columns.size(), 2u);
    EXPECT_EQ(rowsOf(q), (std::vector<std::string>{"(1,3)", "(2,1)", "(3,2)", "<4>(5,-2)"}));
  }
}

// DEFAULT_ORDER over a calculated column: the packet holds no such column, so the key is saved
// up to it, and no longer as unique; what is saved loads again in both forms.
TEST(PacketCalculated, DefaultOrderIsSavedUpToItsCalculatedColumn) {
  struct Case {
    std::vector<ostrel2xml::KeyField> key;
    std::vector<ostrel2xml::Key> saved;  // the keys of the table read back
  } cases[] = {
      {{{"Code", true}, {"Neg"}}, {{"DEFAULT_ORDER", {{"Code", true}}, 0}}},
      {{{"Neg"}, {"Code"}}, {}},
  };
  for (const Case& c : cases) {
    Packet p = load(pricedPacket());
    p.addCalculatedColumn("Neg", "Float");
    p.setCalculator([](std::vector<Value>& v) { v[2] = number(-v[1].number); });
    p.defineKey("", c.key, 2);
    for (const Format form : {Format::Binary, Format::Xml}) {
      const Bytes once = p.save(form);
      Packet q = load(once);
      std::vector<ostrel2xml::Key> keys;
      for (const ostrel2xml::Key& k : q.info().table.keys)
        if (k.name == "DEFAULT_ORDER" || k.name == "PRIMARY_KEY" || k.name == "UNIQUE_KEY")
          keys.push_back(k);
      ASSERT_EQ(keys.size(), c.saved.size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].unique, c.saved[i].unique);
        ASSERT_EQ(keys[i].fields.size(), c.saved[i].fields.size());
        for (std::size_t j = 0; j < keys[i].fields.size(); ++j) {
          EXPECT_EQ(keys[i].fields[j].column, c.saved[i].fields[j].column);
          EXPECT_EQ(keys[i].fields[j].descending, c.saved[i].fields[j].descending);
        }
      }
      EXPECT_EQ(q.save(form), once);
    }
  }
}

TEST(PacketCalculated, RefusalsAndAFailingCalculator) {
  Packet p = load(pricedPacket());
  EXPECT_THROW(p.addCalculatedColumn("Blob", "Blob"), ostrel2xml::EDatabaseError);
  EXPECT_THROW(p.addCalculatedColumn("S", "String"), ostrel2xml::EDatabaseError);  // no width
  EXPECT_EQ(statusOf([&] { p.addCalculatedColumn("Price", "Float"); }), 0x2719u);
  p.addCalculatedColumn("Label", "String", 5);
  EXPECT_THROW(p.setCalculator([](std::vector<Value>&) { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_THROW(p.setCalculator([](std::vector<Value>& v) { v[2] = text("too long"); }),
               ostrel2xml::EDatabaseError);
  // Neither is left installed: an insert runs no calculator.
  p.insert({integer(9)});
  p.setCalculator([](std::vector<Value>& v) { v[2] = text("ok"); });
  EXPECT_EQ(rowsOf(p).back(), "<4>(9,null,'ok')");
}

}  // namespace
}  // namespace ostrel::test
