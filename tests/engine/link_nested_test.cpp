// LinkNested with a detail that is not nested yet: the detail becomes the nested dataset of the
// master's NestedTable field, its rows grouped under the master rows whose link fields hold the
// same values; the link fields travel as MD_FIELDLINKS through both packet forms and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_order.hpp"
#include "core/properties.hpp"
#include "engine/dsbase_test_util.hpp"

namespace ostrel::testing {
namespace {

namespace fld = types::fld;

// A committed row of Int32 and String fields (the others null): `ints` by field number, then
// `texts` by field number.
void addRow(DSBASE& ds, const std::map<std::uint32_t, std::int32_t>& ints,
            const std::map<std::uint32_t, std::string>& texts) {
  std::vector<std::uint8_t> row(ds.recordSize(), 0);
  for (std::uint32_t f = 1; f <= ds.fieldCount(); ++f) row[ds.field(f).iNullOffsInRec] = 1;
  for (const auto& [f, v] : ints) {
    storeI32(row.data() + ds.field(f).iFldOffsInRec, v);
    row[ds.field(f).iNullOffsInRec] = 0;
  }
  for (const auto& [f, v] : texts) {
    std::memcpy(row.data() + ds.field(f).iFldOffsInRec, v.data(), v.size());
    row[ds.field(f).iNullOffsInRec] = 0;
  }
  ASSERT_EQ(ds.insertRecord(row.data(), nullptr), status::kOk);
  ASSERT_EQ(ds.CommitChanges(), status::kOk);
}

std::int32_t intOf(const DSBASE& ds, std::uint32_t record, std::uint32_t f) {
  const std::uint8_t* p = nullptr;
  std::uint8_t state = 0;
  EXPECT_EQ(ds.locateValue(record, f, &p, &state), status::kOk);
  return p ? loadI32(p) : -1;
}

// Master (id, name, Kids) with ids `masters`; detail (owner, item) with one row per owner.
struct Pair {
  Dataset master;
  Dataset detail;
  Pair(const std::vector<std::int32_t>& masters,
       const std::vector<std::pair<std::int32_t, const char*>>& details) {
    EXPECT_EQ(master.define({fieldDesc("id", fld::Int32), fieldDesc("name", fld::String, 8),
                             fieldDesc("Kids", fld::NestedTable, 1)},
                            "M"),
              status::kOk);
    EXPECT_EQ(
        detail.define({fieldDesc("owner", fld::Int32), fieldDesc("item", fld::String, 8)}, "D"),
        status::kOk);
    for (const std::int32_t id : masters) addRow(master.engine(), {{1, id}}, {{2, "m"}});
    for (const auto& [owner, item] : details) addRow(detail.engine(), {{1, owner}}, {{2, item}});
  }
  StatusCode link(std::uint32_t masterField, std::uint32_t detailField, const char* name) {
    const std::uint32_t m[] = {masterField};
    const std::uint32_t d[] = {detailField};
    return master.ds()->LinkNested(detail.ds(), 1, m, d, name, nullptr);
  }
};

// The detail rows under each master row, as (master id -> items), read through the link ids.
std::map<std::int32_t, std::vector<std::string>> grouped(const DSBASE& master) {
  std::map<std::int32_t, std::vector<std::string>> out;
  EXPECT_EQ(master.nestedCount(), 1u);
  if (master.nestedCount() != 1) return out;
  const DSBASE& child = *master.nestedAt(0).child;
  const std::uint32_t kids = master.nestedAt(0).fieldNo;
  for (std::uint32_t m = 1; m < master.nextRecord(); ++m) {
    if (!master.isLive(m)) continue;
    std::vector<std::string>& items = out[intOf(master, m, 1)];
    for (std::uint32_t c = 1; c < child.nextRecord(); ++c) {
      if (!child.isLive(c) || intOf(child, c, child.linkField()) != intOf(master, m, kids))
        continue;
      const std::uint8_t* p = nullptr;
      std::uint8_t state = 0;
      EXPECT_EQ(child.locateValue(c, 2, &p, &state), status::kOk);
      items.push_back(p ? reinterpret_cast<const char*>(p) : "null");
    }
  }
  return out;
}

TEST(LinkNested, ADetailBecomesTheNestedTableAndTravelsInBothForms) {
  Pair t({1, 2, 3}, {{2, "x"}, {1, "y"}, {2, "z"}});
  ASSERT_EQ(t.link(1, 1, "kids"), status::kOk);  // the field's name ignoring case
  const std::map<std::int32_t, std::vector<std::string>> expected{
      {1, {"y"}}, {2, {"x", "z"}}, {3, {}}};
  EXPECT_EQ(grouped(t.master.engine()), expected);
  EXPECT_EQ(t.detail.engine().parent(), &t.master.engine());
  // Linked once: the same detail again only takes the link fields.
  EXPECT_EQ(t.link(1, 1, "Kids"), status::kOk);

  for (const std::uint32_t mode : {0u, 5u, 13u}) {
    ASSERT_EQ(t.master.ds()->WriteProperty(prop::kStreamMode, mode), status::kOk);
    PacketBytes packet;
    ASSERT_EQ(t.master.ds()->SavePacket(&packet), status::kOk) << mode;
    Dataset again;
    ASSERT_EQ(again.ds()->LoadPacket(packet, true), status::kOk) << mode;
    ASSERT_EQ(again.engine().nestedCount(), 1u);
    EXPECT_EQ(again.engine().nestedAt(0).masterFields, std::vector<std::uint32_t>{1}) << mode;
    EXPECT_EQ(again.engine().nestedAt(0).detailFields, std::vector<std::uint32_t>{1}) << mode;
    EXPECT_EQ(grouped(again.engine()), expected) << mode;
    PacketBytes twice;
    ASSERT_EQ(again.ds()->WriteProperty(prop::kStreamMode, mode), status::kOk);
    ASSERT_EQ(again.ds()->SavePacket(&twice), status::kOk);
    ASSERT_EQ(twice.length(), packet.length()) << mode;
    EXPECT_EQ(std::memcmp(twice.data(), packet.data(), static_cast<std::size_t>(packet.length())),
              0)
        << mode;
  }
}

TEST(LinkNested, RefusalsLeaveBothDatasetsAsTheyWere) {
  const struct {
    std::vector<std::int32_t> masters;
    std::vector<std::pair<std::int32_t, const char*>> details;
    std::uint32_t masterField, detailField;
    const char* name;
    StatusCode expected;
  } cases[] = {
      {{1, 2}, {{3, "x"}}, 1, 1, nullptr, status::kNoMaster},       // no master row 3
      {{1, 1}, {{1, "x"}}, 1, 1, nullptr, status::kLinkNotUnique},  // two master rows 1
      {{1}, {{1, "x"}}, 2, 1, nullptr, status::kInvalidParameter},  // String against Int32
      {{1}, {{1, "x"}}, 1, 9, nullptr, status::kInvalidParameter},  // no detail field 9
      {{1}, {{1, "x"}}, 1, 1, "name", status::kNotApplicable},      // not a nested table
      {{1}, {{1, "x"}}, 1, 1, "Other", status::kInvalidParameter},  // no such field
      {{1}, {{1, "x"}}, 3, 1, nullptr, status::kInvalidParameter},  // a nested table as link
  };
  for (const auto& c : cases) {
    Pair t(c.masters, c.details);
    const std::uint32_t detailFields = t.detail.engine().fieldCount();
    EXPECT_EQ(t.link(c.masterField, c.detailField, c.name), c.expected) << c.name;
    EXPECT_EQ(t.master.engine().nestedCount(), 0u);
    EXPECT_EQ(t.detail.engine().parent(), nullptr);
    EXPECT_EQ(t.detail.engine().fieldCount(), detailFields);  // no link field added
  }
  // Not while either side has pending changes, nor a dataset into itself.
  Pair t({1}, {{1, "x"}});
  std::vector<std::uint8_t> row(t.detail.engine().recordSize(), 1);
  ASSERT_EQ(t.detail.engine().insertRecord(row.data(), nullptr), status::kOk);
  EXPECT_EQ(t.link(1, 1, nullptr), status::kNotApplicable);
  const std::uint32_t one[] = {1};
  EXPECT_EQ(t.master.ds()->LinkNested(t.master.ds(), 1, one, one, nullptr, nullptr),
            status::kInvalidParameter);
}

}  // namespace
}  // namespace ostrel::testing
