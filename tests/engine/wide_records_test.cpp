// Datasets of very wide records (an array of thousands of elements): a small packet that
// claims many rows of them takes room for its rows as they come, not for the rows it claims.
#include <gtest/gtest.h>

#include "load_save_fixture.hpp"

namespace ostrel::test {
namespace {

constexpr int kElements = 4000;
constexpr std::uint16_t kElementWidth = 4000;  // 16 MB a record

// ID, and an array of kElements strings of kElementWidth characters; `rows` rows whose
// elements are all null, the row count in the header then set to `claimed`.
Bytes widePacket(int rows, std::uint32_t claimed) {
  PacketBuilder b(3);
  b.col("ID", kInt32).col("Arr", arrayWord(kElements)).col("Arr[0]", kString2).width(kElementWidth);
  b.endLevel();
  for (int r = 0; r < rows; ++r) {
    b.row(0).i32(r).noBytes();
    for (int e = 0; e < kElements; ++e) b.nul();
  }
  EXPECT_EQ(b.failure, status::kOk);
  Bytes packet = b.take();
  storeU32(packet.data() + 14, claimed);  // the header's row count
  return packet;
}

TEST(WideRecords, RoomFollowsTheRowsThePacketHolds) {
  const struct {
    int rows;
    std::uint32_t claimed;
  } cases[] = {{0, 0}, {0, 1000000}, {2, 2}, {2, 1000000}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.claimed) + " claimed");
    RefPtr<TDSBASE> ds = newDataset();
    const StatusCode loaded = loadInto(*ds, widePacket(c.rows, c.claimed));
    if (c.claimed != static_cast<std::uint32_t>(c.rows)) {
      // A row count the rows do not reach is refused; nothing large was taken on the way.
      EXPECT_TRUE(isFailure(loaded));
    } else {
      ASSERT_EQ(loaded, status::kOk);
      EXPECT_EQ(internals(ds).nextRecord(), static_cast<std::uint32_t>(c.rows) + 1);
    }
    const RecordStore& store = internals(ds).store();
    EXPECT_LE(store.capacity(), static_cast<std::uint32_t>(c.rows) + 4);
  }
}

}  // namespace
}  // namespace ostrel::test
