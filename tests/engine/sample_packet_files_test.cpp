// Writes the round-trip sample packets to files, OSTREL_BINARY_DIR/fixtures/NAME.bin, and reads
// each back: the files are the inputs on which the Windows library must convert exactly as this
// build does (test.sh --windows compares the two).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/load_save_fixture.hpp"

namespace ostrel::test {
namespace {

TEST(SamplePacketFiles, EverySamplePacketIsWrittenAndReadsBack) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_BINARY_DIR) / "fixtures";
  std::filesystem::create_directories(dir);
  for (const SamplePacket& sample : samplePackets()) {
    SCOPED_TRACE(sample.name);
    StatusCode built = status::kOk;
    const Bytes packet = sample.build(built);
    ASSERT_EQ(built, status::kOk);
    const std::filesystem::path file = dir / (std::string(sample.name) + ".bin");
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(packet.data()),
                static_cast<std::streamsize>(packet.size()));
      ASSERT_TRUE(out.good());
    }
    std::ifstream in(file, std::ios::binary);
    const Bytes back{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(back, packet);
    StatusCode s = status::kOk;
    EXPECT_FALSE(convert(back, &s).empty());
    EXPECT_EQ(s, status::kOk);
  }
}

}  // namespace
}  // namespace ostrel::test
