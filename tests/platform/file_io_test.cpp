// Whole-file input and atomic output.
#include "platform/file_io.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "file_io_fixture.hpp"
#include "platform/codepage.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

// Exercises whole-file reading, atomic replacement of a destination, background writing and path
// naming against real files and devices. An InputFile is opened, sized with remaining and drained
// with readExact. An AtomicOutputFile goes through create, then write or writeParts, then commit,
// and a regular destination keeps its old state until that last step. A BackgroundFileWriter feeds
// an output that was already created, and is finished before the test writes to that output
// directly or commits it. Failures come back as false, with the reason stored in the int passed
// along.
TEST_F(FileIo, ReadsAWholeFileWithAUnicodeName) {
  writeFile("d\xC3\xA9j\xC3\xA0.bin", "hello");
  InputFile in;
  int err = -1;
  ASSERT_TRUE(in.open(path("d\xC3\xA9j\xC3\xA0.bin"), &err));
  ASSERT_EQ(in.remaining(), 5);
  std::uint8_t buf[5];
  ASSERT_TRUE(in.readExact(buf, 5, &err));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  EXPECT_EQ(in.remaining(), 0);
}

TEST_F(FileIo, OpenFailures) {
  InputFile in;
  int err = 0;
  EXPECT_FALSE(in.open(path("missing.bin"), &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_FALSE(lastErrorText(err).empty());
  EXPECT_FALSE(in.open(path(""), &err));  // the folder itself
  EXPECT_EQ(err, EISDIR);
}

TEST_F(FileIo, ShortReadIsAnError) {
  writeFile("a.bin", "0123456789");
  InputFile in;
  int err = -1;
  ASSERT_TRUE(in.open(path("a.bin"), &err));
  const std::int64_t size = in.remaining();
  ASSERT_EQ(size, 10);
  fs::resize_file(dir_ / "a.bin", 4);  // the file shrinks between sizing and reading
  std::uint8_t buf[10];
  // Ten bytes are asked for but only four are left, so the size taken at open is no promise that
  // the bytes will still be there.
  EXPECT_FALSE(in.readExact(buf, static_cast<std::size_t>(size), &err));
  // Zero tells a file that ended early from a read the system refused, which would carry an errno
  // value.
  EXPECT_EQ(err, 0);
}

TEST_F(FileIo, CommitReplacesTheDestinationAndKeepsItsPermissions) {
  writeFile("out.bin", "old contents");
  // Group read without any access for others differs from what a newly created file gets under the
  // usual umask, so the check after commit shows the mode was carried over.
  fs::permissions(dir_ / "out.bin",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  AtomicOutputFile out;
  int err = 0;
  ASSERT_TRUE(out.create(path("out.bin"), &err));
  ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>("new"), 3, &err));
  EXPECT_EQ(readFile("out.bin"), "old contents");  // untouched until commit
  ASSERT_TRUE(out.commit(&err));
  EXPECT_EQ(readFile("out.bin"), "new");
  EXPECT_EQ(fs::status(dir_ / "out.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entryCount(), 1u);  // no temporary file left
}

TEST_F(FileIo, DiscardLeavesAnExistingDestinationAndCreatesNone) {
  writeFile("keep.bin", "keep");
  {
    AtomicOutputFile out;
    int err = 0;
    ASSERT_TRUE(out.create(path("keep.bin"), &err));
    ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>("x"), 1, &err));
  }  // destroyed without commit
  {
    AtomicOutputFile out;
    int err = 0;
    ASSERT_TRUE(out.create(path("new.bin"), &err));
    // The final name must not appear at create; only a commit may bring it into being.
    EXPECT_FALSE(fs::exists(dir_ / "new.bin"));
    out.discard();
  }
  EXPECT_EQ(readFile("keep.bin"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "new.bin"));
  // Only keep.bin remains, so both the destructor and the explicit discard removed their temporary
  // files.
  EXPECT_EQ(entryCount(), 1u);
}

TEST_F(FileIo, UnwritableDestinationFailsAtCreate) {
  fs::create_directory(dir_ / "sub");
  struct Case {
    std::string name;
    int error;
  };
  // An existing folder cannot be replaced and a missing parent folder cannot hold the output. Both
  // must show at create, before a caller has spent work on producing data.
  const Case cases[] = {{"sub", EISDIR}, {"nodir/out.bin", ENOENT}};
  for (const Case& c : cases) {
    AtomicOutputFile out;
    int err = 0;
    EXPECT_FALSE(out.create(path(c.name), &err)) << c.name;
    EXPECT_EQ(err, c.error) << c.name;
  }
  // The one entry is the folder sub itself, so the failed creates left nothing behind.
  EXPECT_EQ(entryCount(), 1u);
}

TEST_F(FileIo, SourceAndDestinationMayBeTheSameFile) {
  writeFile("same.bin", "abc");
  // The buffer outlives the input, whose block ends before create: on Win32 an output cannot be
  // created over a file still open as an InputFile.
  std::uint8_t buf[3];
  {
    InputFile in;
    int err = 0;
    ASSERT_TRUE(in.open(path("same.bin"), &err));
    ASSERT_TRUE(in.readExact(buf, 3, &err));
  }
  AtomicOutputFile out;
  int err = 0;
  ASSERT_TRUE(out.create(path("same.bin"), &err));
  buf[0] = 'x';
  ASSERT_TRUE(out.write(buf, 3, &err));
  ASSERT_TRUE(out.commit(&err));
  EXPECT_EQ(readFile("same.bin"), "xbc");
}

TEST_F(FileIo, BackgroundWriterWritesEveryBlockInOrder) {
  AtomicOutputFile out;
  int err = 0;
  ASSERT_TRUE(out.create(path("bg.bin"), &err));
  std::string expected;
  {
    BackgroundFileWriter writer(out);
    std::vector<std::uint8_t> block;
    for (int i = 0; i < 200; ++i) {
      // Blocks of changing sizes and contents, reused at once as a producer does; every other
      // one handed over whole (only part of it counts), the buffer given back refilled.
      const auto n = static_cast<std::size_t>(1 + (i * 7919) % 70000);
      block.assign(n + (i % 2 ? 0 : 100), static_cast<std::uint8_t>(i));
      expected.append(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
      if (i % 2) {
        ASSERT_TRUE(writer.append(block.data(), n, &err));
      } else {
        ASSERT_TRUE(writer.appendBuffer(block, n, &err));
      }
      // Overwriting the buffer right after the handover would put 0xEE bytes in the file if the
      // writer still relied on the caller's memory.
      block.assign(block.size(), 0xEE);
    }
    // Finishing waits for the queued blocks to reach the output, so the direct write of "end"
    // below must land after them.
    ASSERT_TRUE(writer.finish(&err));
  }
  ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>("end"), 3, &err));
  ASSERT_TRUE(out.commit(&err));
  EXPECT_EQ(readFile("bg.bin"), expected + "end");
}

// Parts written in one go, more of them than one system call takes, empty ones among them.
TEST_F(FileIo, PartsAreWrittenInOrder) {
  AtomicOutputFile out;
  int err = 0;
  ASSERT_TRUE(out.create(path("parts.bin"), &err));
  std::vector<std::vector<std::uint8_t>> blocks;
  std::string expected;
  for (int i = 0; i < 150; ++i) {
    // Every fifth block is empty, starting with the first, which is why parts[0] can serve below
    // as the empty part written alone.
    blocks.emplace_back(static_cast<std::size_t>(i % 5 == 0 ? 0 : (i * 131) % 5000),
                        static_cast<std::uint8_t>('a' + i % 26));
    expected.append(blocks.back().begin(), blocks.back().end());
  }
  std::vector<AtomicOutputFile::Part> parts;
  // Parts hold only pointers into blocks, so blocks must stay alive and unchanged until writeParts
  // returns.
  for (const auto& b : blocks) parts.push_back({b.data(), b.size()});
  ASSERT_TRUE(out.writeParts(parts.data(), parts.size(), &err));
  ASSERT_TRUE(out.writeParts(parts.data(), 1, &err));  // an empty part alone
  ASSERT_TRUE(out.write(nullptr, 0, &err));
  ASSERT_TRUE(out.commit(&err));
  EXPECT_EQ(readFile("parts.bin"), expected);
}

TEST(FileOutput, BackgroundWriterReportsAFailedWrite) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  AtomicOutputFile out;
  int err = 0;
  // On Linux this device accepts being opened but fails writes with ENOSPC, which gives a full
  // disk without filling one.
  ASSERT_TRUE(out.create(u"/dev/full", &err));
  BackgroundFileWriter writer(out);
  const std::vector<std::uint8_t> block(4096, 'x');
  bool failed = false;
  // The write happens in the background, so its failure may surface on a later append or not until
  // finish; the test accepts either.
  for (int i = 0; i < 10 && !failed; ++i) failed = !writer.append(block.data(), block.size(), &err);
  if (!failed) failed = !writer.finish(&err);
  EXPECT_TRUE(failed);
  EXPECT_EQ(err, ENOSPC);
  // Clearing err shows that the next append reports the first failure again instead of leaving the
  // old value in place.
  err = 0;
  EXPECT_FALSE(writer.append(block.data(), block.size(), &err));  // nothing more is written
  EXPECT_EQ(err, ENOSPC);
  EXPECT_FALSE(writer.finish(&err));
}

TEST(FileOutput, ADeviceIsWrittenIntoNotReplaced) {
  AtomicOutputFile out;
  int err = 0;
  ASSERT_TRUE(out.create(u"/dev/null", &err));
  ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>("x"), 1, &err));
  ASSERT_TRUE(out.commit(&err));
  // Had commit renamed a temporary file over the path, a regular file would now stand here.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// The names are the same on every platform.
TEST(FilePaths, InheritedDescriptorsAreNamedAsTheSystemNamesThem) {
  // The whole path must match: "/dev/fd/" has no number, "/dev/fd/1x" has a trailing letter and
  // "/tmp/dev/stdout" only ends like a known name, so they give -1.
  const struct {
    const char* path;
    int fd;
  } cases[] = {{"/dev/stdin", 0},      {"/dev/stdout", 1},       {"/dev/stderr", 2},
               {"/dev/fd/7", 7},       {"/proc/self/fd/12", 12}, {"/dev/fd/", -1},
               {"/dev/fd/1x", -1},     {"/dev/stdout2", -1},     {"-", -1},
               {"/tmp/dev/stdout", -1}};
  for (const auto& c : cases) EXPECT_EQ(inheritedDescriptor(c.path), c.fd) << c.path;
}

TEST(FilePaths, ExpandedPathIsAbsoluteAndNormalised) {
  EXPECT_EQ(expandedPath(u"/a/./b/../c//d"), u"/a/c/d");
  const std::u16string relative = expandedPath(u"x/y.bin");
  ASSERT_FALSE(relative.empty());
  EXPECT_EQ(relative[0], u'/');
  EXPECT_EQ(relative.substr(relative.size() - 8), u"/x/y.bin");
  EXPECT_EQ(nativePath(u"caf\u00E9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace ostrel::platform
