// Files on Win32 handles: the system's error numbers, and the destinations that cannot be
// replaced (a folder, a missing folder, a file another handle holds). A read-only file is one
// too on Windows, but not under Wine run as root, which ignores the file's permissions.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/codepage.hpp"
#include "platform/file_io.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

class FileIoWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ostrel_file_io_win32_" + std::to_string(GetCurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::u16string path(const std::string& name) const {
    std::u16string out;
    multiByteToWide(kCodePageUtf8, (dir_ / name).string(), out);
    return out;
  }
  void writeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::size_t entryCount() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
};

TEST_F(FileIoWin32, OpenFailuresCarryTheSystemsErrorAndText) {
  InputFile in;
  int err = 0;
  EXPECT_FALSE(in.open(path("missing.bin"), &err));
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(lastErrorText(err).empty());
  EXPECT_NE(lastErrorText(err).back(), '\n');
  EXPECT_FALSE(in.open(path("nodir/x.bin"), &err));
  EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(in.open(path(""), &err));  // the folder itself
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
}

TEST_F(FileIoWin32, UnreplaceableDestinationsFailAtCreate) {
  fs::create_directory(dir_ / "sub");
  writeFile("held.bin", "keep");
  const HANDLE held = CreateFileW((dir_ / "held.bin").wstring().c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case {
    const char* name;
    DWORD error;
  };
  const Case cases[] = {{"sub", ERROR_ACCESS_DENIED},
                        {"nodir/out.bin", ERROR_PATH_NOT_FOUND},
                        {"held.bin", ERROR_SHARING_VIOLATION}};
  for (const Case& c : cases) {
    AtomicOutputFile out;
    int err = 0;
    EXPECT_FALSE(out.create(path(c.name), &err)) << c.name;
    EXPECT_EQ(static_cast<DWORD>(err), c.error) << c.name;
  }
  CloseHandle(held);
  EXPECT_EQ(entryCount(), 2u);  // no temporary file left
}

TEST_F(FileIoWin32, TheInputIsNotSharedWhileOpen) {
  writeFile("in.bin", "abc");
  InputFile in;
  int err = 0;
  ASSERT_TRUE(in.open(path("in.bin"), &err));
  AtomicOutputFile out;
  EXPECT_FALSE(out.create(path("in.bin"), &err));
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  in.close();
  EXPECT_TRUE(out.create(path("in.bin"), &err));
}

TEST(FileOutputWin32, TheNulDeviceIsWrittenIntoNotReplaced) {
  AtomicOutputFile out;
  int err = 0;
  ASSERT_TRUE(out.create(u"NUL", &err));
  ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>("x"), 1, &err));
  ASSERT_TRUE(out.commit(&err));
}

TEST(FilePathsWin32, ExpandedPathIsAbsoluteAndNormalised) {
  EXPECT_EQ(expandedPath(u"C:\\a\\.\\b\\..\\c\\d"), u"C:\\a\\c\\d");
  EXPECT_EQ(expandedPath(u"C:/a/b"), u"C:\\a\\b");
  const std::u16string relative = expandedPath(u"x/y.bin");
  ASSERT_GT(relative.size(), 11u);
  EXPECT_EQ(relative.substr(1, 2), u":\\");
  EXPECT_EQ(relative.substr(relative.size() - 8), u"\\x\\y.bin");
  EXPECT_EQ(nativePath(u"caf\u00E9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace ostrel::platform
