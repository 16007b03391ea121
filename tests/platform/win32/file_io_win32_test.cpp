// Files on Win32 handles: the system's error numbers, the destinations that cannot be replaced
// (a folder, a missing folder, a file another handle holds), the standard handles read to their
// end and written into, and a write made to fail. A read-only file is one too on Windows, but
// not under Wine run as root, which ignores the file's permissions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.hpp"
#include "platform/fault_injection.hpp"
#include "platform/file_io.hpp"
#include "platform/file_io_fixture.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

class FileIoWin32 : public FileIo {};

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

// A write made to fail reports the system's disk-full error; nothing is committed, and the
// background writer writes nothing after it.
TEST_F(FileIoWin32, AFailedWriteReportsTheDiskFullError) {
  const std::vector<std::uint8_t> block(4096, 'x');
  {
    armFault(Fault::Write, 1);
    AtomicOutputFile out;
    int err = 0;
    ASSERT_TRUE(out.create(path("out.bin"), &err));
    EXPECT_FALSE(out.write(block.data(), block.size(), &err));
    EXPECT_EQ(err, ERROR_DISK_FULL);
    EXPECT_FALSE(lastErrorText(err).empty());
  }
  {
    armFault(Fault::Write, 2);
    AtomicOutputFile out;
    int err = 0;
    ASSERT_TRUE(out.create(path("out.bin"), &err));
    BackgroundFileWriter writer(out);
    EXPECT_TRUE(writer.append(block.data(), block.size(), &err));
    EXPECT_FALSE(writer.append(block.data(), block.size(), &err));
    EXPECT_EQ(err, ERROR_DISK_FULL);
    err = 0;
    EXPECT_FALSE(writer.append(block.data(), block.size(), &err));
    EXPECT_EQ(err, ERROR_DISK_FULL);
    EXPECT_EQ(faultEvents(Fault::Write), 2u);
    EXPECT_FALSE(writer.finish(&err));
  }
  disarmFaults();
  EXPECT_EQ(entryCount(), 0u);
}

// Sets a standard handle while it lives, then restores the one before.
class StandardHandle {
 public:
  StandardHandle(DWORD which, HANDLE h) : which_(which), previous_(GetStdHandle(which)) {
    SetStdHandle(which, h);
  }
  ~StandardHandle() { SetStdHandle(which_, previous_); }
  StandardHandle(const StandardHandle&) = delete;
  StandardHandle& operator=(const StandardHandle&) = delete;

 private:
  DWORD which_;
  HANDLE previous_;
};

// Standard input that is a pipe has no size: it is read until its writer closes it, within the
// limit and what mayGrow allows.
TEST(FileInputWin32, StandardInputIsReadUntilThePipeEnds) {
  const std::string bytes = pipeBytes();
  for (const PipeRead& read : kPipeReads) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
    std::thread feeder([&] {
      std::size_t done = 0;
      DWORD n = 0;
      while (done < bytes.size() &&
             WriteFile(writeEnd, bytes.data() + done,
                       static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536)), &n,
                       nullptr))
        done += n;
      CloseHandle(writeEnd);
    });
    InputFile in;
    int err = -1;
    {
      const StandardHandle input(STD_INPUT_HANDLE, readEnd);
      EXPECT_TRUE(in.open(u"/dev/stdin", &err)) << lastErrorText(err);
    }
    expectPipeRead(in, read);
    CloseHandle(readEnd);  // the feeder ends when nobody reads any more
    feeder.join();
  }
}

// Standard output (a pipe here) is written straight into, and its handle stays the process's.
TEST(FileOutputWin32, StandardOutputIsWrittenDirectly) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
  {
    const StandardHandle output(STD_OUTPUT_HANDLE, writeEnd);
    AtomicOutputFile out;
    int err = 0;
    ASSERT_TRUE(out.create(u"/dev/stdout", &err)) << lastErrorText(err);
    ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>("piped"), 5, &err));
    ASSERT_TRUE(out.commit(&err));
  }
  CloseHandle(writeEnd);  // the writer's duplicate is closed by commit
  char buf[16] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(readEnd, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "piped");
  CloseHandle(readEnd);
}

// Windows gives a process no descriptors beyond the standard three.
TEST(FilePathsWin32, OnlyTheStandardDescriptorsAreOpen) {
  InputFile in;
  AtomicOutputFile out;
  int err = 0;
  EXPECT_FALSE(in.open(u"/dev/fd/7", &err));
  EXPECT_EQ(err, ERROR_INVALID_HANDLE);
  err = 0;
  EXPECT_FALSE(out.create(u"/proc/self/fd/9", &err));
  EXPECT_EQ(err, ERROR_INVALID_HANDLE);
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
