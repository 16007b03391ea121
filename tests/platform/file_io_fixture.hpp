// A folder of its own for each file test, removed afterwards, and the reads of a pipe to its end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/codepage.hpp"
#include "platform/file_io.hpp"

namespace ostrel::platform {

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel_file_io_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::u16string path(const std::string& name) const {
    std::u16string out;
    multiByteToWide(kCodePageUtf8, (dir_ / name).string(), out);
    return out;
  }
  void writeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t entryCount() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  std::filesystem::path dir_;
};

// What a pipe test feeds, and how it is read: whole, up to a limit of exactly its size, past a
// limit one byte short, and past what mayGrow allows.
struct PipeRead {
  std::size_t limit;
  std::size_t growLimit;  // the largest buffer mayGrow allows
  bool whole;             // read whole, else refused as too large
};
inline std::string pipeBytes() {
  std::string bytes(300000, 'p');
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  return bytes;
}
inline const PipeRead kPipeReads[] = {{1 << 30, 1 << 30, true},
                                      {300000, 1 << 30, true},
                                      {299999, 1 << 30, false},
                                      {1 << 30, 100000, false}};

// Reads `in`, opened on a pipe that is fed pipeBytes(), to its end as `read` says, and closes it.
inline void expectPipeRead(InputFile& in, const PipeRead& read) {
  EXPECT_FALSE(in.regular());
  EXPECT_EQ(in.remaining(), 0);
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  int err = -1;
  const bool done = in.readToEnd(
      read.limit, [&](std::size_t n) { return n <= read.growLimit; }, &data, &size, &err);
  in.close();
  if (read.whole) {
    EXPECT_TRUE(done) << lastErrorText(err);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), pipeBytes());
  } else {
    EXPECT_FALSE(done);
    EXPECT_EQ(err, kErrorTooLarge);
    EXPECT_EQ(data, nullptr);
  }
  std::free(data);
}

}  // namespace ostrel::platform
