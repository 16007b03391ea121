// Attributes that would change the counts of a record, array or nested table column are not
// applied: the column area gives the structure, and the rows are read and written by it.
#include <gtest/gtest.h>

#include "load_save_fixture.hpp"

namespace ostrel::test {
namespace {

TEST(DamagedStructure, CountAttributesOnStructuredColumnsAreIgnored) {
  PacketBuilder b(5);
  b.col("ID", kInt32)
      .col("Pts", arrayWord(2))
      .width(12)
      .decimals(2)
      .col("Pts[0]", adtWord(2))
      .width(9)
      .col("X", kInt32)
      .col("Lbl", kString1)
      .width(8);
  b.row(0).i32(1).noBytes().noBytes().i32(5).str("p").noBytes().i32(6).str("q");
  Bytes packet = b.take();
  ASSERT_EQ(b.failure, 0u);

  StatusCode failure = 0;
  const Bytes once = convert(packet, &failure);
  ASSERT_EQ(failure, 0u);
  const Bytes twice = convert(once, &failure);
  ASSERT_EQ(failure, 0u);
  EXPECT_EQ(twice, once);

  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, packet), 0u);
  DatasetProps props{};
  ASSERT_EQ(ds->QueryProps(&props), 0u);
  EXPECT_EQ(props.iFields, 1 + 1 + 2 * 3);  // the array keeps its 2 elements of 3 fields
}

}  // namespace
}  // namespace ostrel::test
