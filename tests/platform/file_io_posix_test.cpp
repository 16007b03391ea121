// Files on POSIX descriptors: unnamed temporary files, symbolic links, the process's own
// descriptors and pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "file_io_fixture.hpp"
#include "platform/executor.hpp"
#include "platform/fault_injection.hpp"
#include "platform/file_io.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

// A large input is read in parts on workers (here every input is large: the thresholds are
// lowered). Whatever the workers do, the read gives the file's bytes from the current position,
// leaves the position after them, and reports a short file or a failed worker as a failure.
TEST_F(FileIo, AnInputReadInPartsIsTheFileOrAFailure) {
  setThreadWorkShift(20);  // parts of 4 bytes, from 16 bytes on
  std::string bytes;
  for (int i = 0; i < 5003; ++i) bytes += static_cast<char>('a' + (i * 7) % 26);
  writeFile("in.bin", bytes);
  struct Case {
    const char* name;
    unsigned threads;
    Fault fault;
    std::uint64_t k;  // the k-th event of `fault` fails (0: none)
    bool every;
    bool shrink;  // the file ends before the bytes asked for
    bool ok;
  };
  const Case cases[] = {
      {"on workers", 4, Fault::Allocation, 0, false, false, true},
      {"threads off", 0, Fault::Allocation, 0, false, false, true},
      {"no thread starts", 4, Fault::ThreadStart, 1, true, false, true},
      {"the second start fails", 4, Fault::ThreadStart, 2, false, false, true},
      {"a worker fails", 4, Fault::WorkerFailure, 1, false, false, false},
      {"the file ends early", 4, Fault::Allocation, 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("in.bin", bytes);
    ThreadLimitScope limit(c.threads);
    InputFile in;
    int err = -1;
    ASSERT_TRUE(in.open(path("in.bin"), &err));
    std::uint8_t head[3];
    ASSERT_TRUE(in.readExact(head, sizeof head, &err));  // from a place past the start
    const std::size_t size = bytes.size() - sizeof head - 10;
    if (c.shrink) fs::resize_file(dir_ / "in.bin", bytes.size() / 2);
    std::vector<std::uint8_t> buf(size);
    if (c.k > 0) armFault(c.fault, c.k, c.every);
    const bool read = in.readExact(buf.data(), size, &err);
    const std::uint64_t injected = c.k > 0 ? faultsInjected(c.fault) : 0;
    disarmFaults();
    EXPECT_EQ(read, c.ok) << err;
    if (c.k > 0) {
      EXPECT_GT(injected, 0u);
    }
    if (!c.ok) continue;
    EXPECT_EQ(std::string(buf.begin(), buf.end()), bytes.substr(sizeof head, size));
    EXPECT_EQ(in.remaining(), 10);
    std::uint8_t tail[10];
    ASSERT_TRUE(in.readExact(tail, sizeof tail, &err));
    EXPECT_EQ(std::string(tail, tail + 10), bytes.substr(bytes.size() - 10));
  }
  setThreadWorkShift(0);
}

// Zeroed pages keep their bytes and give zeros as new room when they grow in place and when
// the pages after them are taken, so that they must move.
TEST(ZeroedPages, GrowInPlaceAndByMoving) {
  constexpr std::size_t kLarge = std::size_t{2} << 20;
  const long page = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked);
    std::size_t size = kLarge + 5;
    auto* p = static_cast<std::uint8_t*>(allocateZeroedPages(size));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i % 253 + 1);
    void* blocker = nullptr;
    const std::size_t mapped = (size + page - 1) / page * page;
    if (blocked) {
      blocker = ::mmap(p + mapped, page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (blocker == MAP_FAILED) blocker = nullptr;
    }
    for (const std::size_t grown : {3 * kLarge + 1, 7 * kLarge}) {
      auto* q = static_cast<std::uint8_t*>(growZeroedPages(p, size, grown));
      ASSERT_NE(q, nullptr);
      if (blocker && grown == 3 * kLarge + 1) {
        EXPECT_NE(q, p);  // it had to move
      }
      for (std::size_t i = 0; i < grown; i += (i < size ? 1 : 4093)) {
        ASSERT_EQ(q[i], i < size ? i % 253 + 1 : 0) << "byte " << i;
      }
      ASSERT_EQ(q[grown - 1], 0);
      for (std::size_t i = size; i < grown; ++i) q[i] = static_cast<std::uint8_t>(i % 253 + 1);
      p = q;
      size = grown;
    }
    freeZeroedPages(p, size);
    if (blocker) ::munmap(blocker, page);
  }
}

// Shrunk to a size inside a page and grown again, the array's bytes past the smaller size are
// zero, as after any growth: the page kept across the shrink held other bytes there.
TEST(ZeroedPages, GrowthAfterAShrinkGivesZeroBytes) {
  const long page = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  const auto pageBytes = static_cast<std::size_t>(page);
  for (const std::size_t shrunk : {std::size_t{1}, pageBytes / 2, pageBytes, 3 * pageBytes + 7}) {
    SCOPED_TRACE(shrunk);
    const std::size_t size = 8 * pageBytes + 3;
    auto* p = static_cast<std::uint8_t*>(allocateZeroedPages(size));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, size);
    auto* q = static_cast<std::uint8_t*>(growZeroedPages(p, size, shrunk));
    ASSERT_NE(q, nullptr);
    for (std::size_t i = 0; i < shrunk; ++i) ASSERT_EQ(q[i], 0xA5) << "byte " << i;
    auto* r = static_cast<std::uint8_t*>(growZeroedPages(q, shrunk, size));
    ASSERT_NE(r, nullptr);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(r[i], i < shrunk ? 0xA5 : 0) << "byte " << i;
    freeZeroedPages(r, size);
  }
}

// A destination that does not exist yet never shows a file of the conversion's own in its folder
// until commit, where the file system gives files without a name; elsewhere the temporary file
// is named beside it and removed by discard.
TEST_F(FileIo, NoTemporaryFileIsVisibleWhereTheFileSystemAllowsOne) {
  const int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) GTEST_SKIP() << "no unnamed files here";
  ::close(probe);
  writeFile("old.bin", "old");
  for (const char* name : {"new.bin", "old.bin"}) {
    const std::size_t before = entryCount();
    AtomicOutputFile out;
    int err = 0;
    ASSERT_TRUE(out.create(path(name), &err)) << name;
    ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>("data"), 4, &err));
    EXPECT_EQ(entryCount(), before) << name;
    ASSERT_TRUE(out.commit(&err)) << name;
    EXPECT_EQ(readFile(name), "data");
  }
  EXPECT_EQ(entryCount(), 2u);
}

// A symbolic link is written through, also when the file it names does not exist yet; the link
// stays a link. A chain of links that never ends is refused.
TEST_F(FileIo, SymbolicLinksAreWrittenThrough) {
  writeFile("target.bin", "old");
  fs::create_symlink("target.bin", dir_ / "to-existing");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("sub/../sub/missing.bin", dir_ / "dangling");
  fs::create_symlink("dangling", dir_ / "to-dangling");
  const struct {
    const char* link;
    const char* target;
  } cases[] = {{"to-existing", "target.bin"}, {"to-dangling", "sub/missing.bin"}};
  for (const auto& c : cases) {
    AtomicOutputFile out;
    int err = 0;
    ASSERT_TRUE(out.create(path(c.link), &err)) << c.link << ": " << lastErrorText(err);
    ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>(c.link), 4, &err));
    ASSERT_TRUE(out.commit(&err)) << c.link;
    EXPECT_TRUE(fs::is_symlink(dir_ / c.link));
    EXPECT_EQ(readFile(c.target), std::string(c.link, 4));
  }
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  AtomicOutputFile out;
  int err = 0;
  EXPECT_FALSE(out.create(path("loop-a"), &err));
  EXPECT_EQ(err, ELOOP);
}

// A pipe has no size: it is read until it ends, within the limit and what mayGrow allows.
TEST(FileInput, APipeIsReadUntilItEnds) {
  std::signal(SIGPIPE, SIG_IGN);  // the feeder of an input refused as too large writes in vain
  const std::string bytes = pipeBytes();
  for (const PipeRead& read : kPipeReads) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread feeder([&] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    InputFile in;
    int err = -1;
    const std::string name = "/dev/fd/" + std::to_string(fds[0]);
    EXPECT_TRUE(in.open(std::u16string(name.begin(), name.end()), &err));
    expectPipeRead(in, read);
    ::close(fds[0]);  // the feeder ends when nobody reads any more
    feeder.join();
  }
}

// Written through a descriptor of the process (a pipe here), the bytes go straight into it.
TEST(FileOutput, AnInheritedDescriptorIsWrittenDirectly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string name = "/proc/self/fd/" + std::to_string(fds[1]);
  {
    AtomicOutputFile out;
    int err = 0;
    ASSERT_TRUE(out.create(std::u16string(name.begin(), name.end()), &err));
    ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>("piped"), 5, &err));
    ASSERT_TRUE(out.commit(&err));
  }
  ::close(fds[1]);  // the writer's duplicate is closed by commit
  char buf[16] = {};
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "piped");
  ::close(fds[0]);
}

}  // namespace
}  // namespace ostrel::platform
