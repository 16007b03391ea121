// Files on POSIX descriptors. Paths arrive as UTF-16 and are opened in their UTF-8 form.
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/codepage.hpp"
#include "platform/executor.hpp"
#include "platform/fault_injection.hpp"

namespace ostrel::platform {
namespace {

// How many bytes the background writer writes between asking the system to start writing them
// out (see AtomicOutputFile::startWriteback).
constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;

void setError(int* errorNumber, int value) {
  if (errorNumber) *errorNumber = value;
}

std::u16string toWide(std::string_view s) {
  std::u16string out;
  multiByteToWide(kCodePageUtf8, s, out);
  return out;
}

// A name beside `finalPath` that no file has yet: the destination name with a unique suffix.
std::string temporaryNameFor(const std::string& finalPath, std::uint64_t salt) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  std::string name = finalPath;
  name += ".tmp";
  name += std::to_string(static_cast<long long>(::getpid()));
  name += '-';
  name += std::to_string(n);
  name += '-';
  name += std::to_string(salt % 1000000);
  return name;
}

// The file a chain of symbolic links ends in, which need not exist: a dangling link is written
// through as a link to an existing file is. False (ELOOP) for a chain that does not end.
bool followLinks(std::string& path, int* errorNumber) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return true;  // let open decide
    std::string next(target.data(), static_cast<std::size_t>(n));
    if (next.empty()) return true;
    if (next[0] != '/') {
      // Relative to the folder that holds the link.
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    }
    path = std::move(next);
  }
  setError(errorNumber, ELOOP);
  return false;
}

// The folder a file of `path` lies in.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A duplicate of an inherited descriptor, -1 (with *errorNumber) when it is not open.
int duplicate(int fd, int* errorNumber) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) setError(errorNumber, errno);
  return copy;
}

}  // namespace

const int kErrorTooLarge = EFBIG;
const int kErrorNoMemory = ENOMEM;
const int kErrorDiskFull = ENOSPC;

std::string nativePath(std::u16string_view path) {
  std::string out;
  wideToMultiByte(kCodePageUtf8, path, out);
  return out;
}

std::u16string expandedPath(std::u16string_view path) {
  std::string native = nativePath(path);
  if (native.empty() || native[0] != '/') {
    std::vector<char> cwd(PATH_MAX + 1);
    if (::getcwd(cwd.data(), cwd.size())) native = std::string(cwd.data()) + "/" + native;
  }
  // Lexical normalisation: drop "." and empty parts, let ".." remove the part before it.
  std::vector<std::string_view> parts;
  std::string_view rest(native);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const std::string_view part : parts) {
    result += '/';
    result += part;
  }
  if (result.empty()) result = "/";
  return toWide(result);
}

std::string lastErrorText(int errorNumber) {
  char buffer[256];
  // The GNU form returns a pointer that may or may not be the buffer.
  const char* text = ::strerror_r(errorNumber, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

void adviseLargeBuffer(void* data, std::size_t size) {
  if (!data || size < kLargeBufferBytes) return;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  // The advice covers every page the buffer touches. A large malloc'd buffer is a mapping of
  // its own that starts a few bytes before it; advising only the pages inside the buffer would
  // split that mapping in two, and realloc could then no longer move it without a copy, which
  // keeps the old and the new buffer alive at once while a large output grows.
  const auto mask = static_cast<std::uintptr_t>(page) - 1;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) & ~mask;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size + mask) & ~mask;
  if (end <= begin) return;
#ifdef MADV_HUGEPAGE
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

std::uint8_t* allocateLargeBuffer(std::size_t size) {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  if (size < kLargeBufferBytes)
    return static_cast<std::uint8_t*>(allocateBytes(size > 0 ? size : 1));
  if (size > SIZE_MAX - kLargePage) return nullptr;
  // aligned_alloc wants a multiple of the alignment; the pages past `size` are never touched.
  const std::size_t rounded = (size + kLargePage - 1) & ~(kLargePage - 1);
  auto* p = injectedFault(Fault::Allocation)
                ? nullptr
                : static_cast<std::uint8_t*>(std::aligned_alloc(kLargePage, rounded));
  if (!p) return nullptr;
  adviseLargeBuffer(p, rounded);
  return p;
}

namespace {

// Zeroed pages for `size` bytes; a large array starts on a large-page boundary, so that all of
// it can be backed by large pages (the system places a mapping on a small-page boundary).
void* mapZeroedPages(std::size_t size) {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  const int prot = PROT_READ | PROT_WRITE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (size < kLargeBufferBytes || size > SIZE_MAX - kLargePage) {
    void* p = ::mmap(nullptr, size, prot, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // A large page more than asked for, then the pages before the boundary and past the end go.
  const std::size_t mapped = size + kLargePage;
  void* p = ::mmap(nullptr, mapped, prot, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (begin + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t pageMask = page > 0 ? static_cast<std::size_t>(page) - 1 : 4095;
  const std::uintptr_t end = aligned + ((size + pageMask) & ~pageMask);
  if (aligned > begin) (void)::munmap(p, aligned - begin);
  if (begin + mapped > end) (void)::munmap(reinterpret_cast<void*>(end), begin + mapped - end);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* allocateZeroedPages(std::size_t size) {
  if (size == 0 || injectedFault(Fault::Allocation)) return nullptr;
  void* p = mapZeroedPages(size);
  if (!p) return nullptr;
  adviseLargeBuffer(p, size);
  return p;
}

void* growZeroedPages(void* data, std::size_t oldSize, std::size_t newSize) {
  if (newSize == 0 || injectedFault(Fault::Allocation)) return nullptr;
  if (newSize < oldSize) {
    // The pages past the new size go, but the last one kept keeps its old bytes past it:
    // zeroed here, so that a later growth gives zero bytes there too.
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t pageMask = page > 0 ? static_cast<std::size_t>(page) - 1 : 4095;
    const std::size_t keptEnd = std::min(oldSize, (newSize + pageMask) & ~pageMask);
    std::memset(static_cast<std::uint8_t*>(data) + newSize, 0, keptEnd - newSize);
  }
  // In place where the pages after the array are free; else the pages move, without a copy,
  // to the start of new pages on a large-page boundary (a move to wherever the system finds
  // room would split the large pages already filled and back the rest with small ones).
  void* p = ::mremap(data, oldSize, newSize, 0);
  if (p == MAP_FAILED && newSize > oldSize) {
    void* fresh = mapZeroedPages(newSize);
    if (!fresh) return nullptr;
    p = ::mremap(data, oldSize, oldSize, MREMAP_MAYMOVE | MREMAP_FIXED, fresh);
    if (p == MAP_FAILED) (void)::munmap(fresh, newSize);
  }
  if (p == MAP_FAILED) p = ::mremap(data, oldSize, newSize, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return nullptr;
  adviseLargeBuffer(p, newSize);
  return p;
}

void freeZeroedPages(void* data, std::size_t size) {
  if (data) (void)::munmap(data, size);
}

InputFile::~InputFile() { close(); }

bool InputFile::open(std::u16string_view path, int* errorNumber) {
  close();
  const std::string native = nativePath(path);
  const int inherited = inheritedDescriptor(native);
  const int fd = inherited >= 0 ? duplicate(inherited, errorNumber)
                                : ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (inherited < 0) setError(errorNumber, errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    setError(errorNumber, S_ISDIR(st.st_mode) ? EISDIR : errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  regular_ = S_ISREG(st.st_mode);
  return true;
}

std::int64_t InputFile::remaining() const {
  if (fd_ < 0 || !regular_) return 0;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return 0;
  return static_cast<std::int64_t>(st.st_size) - static_cast<std::int64_t>(position);
}

bool InputFile::readExact(std::uint8_t* data, std::size_t size, int* errorNumber) {
  if (fd_ < 0) {
    setError(errorNumber, EBADF);
    return false;
  }
  if (regular_ && size >= minWork(kPartedReadBytes)) {
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position >= 0) return readInParts(data, size, position, errorNumber);
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(errorNumber, errno);
      return false;
    }
    if (n == 0) {
      setError(errorNumber, 0);  // the file ended early
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A large input is read in parts by the caller and workers at once: most of the time of such a
// read goes into the system's first touch of the buffer's fresh pages, which several cores do
// side by side. Each thread reads the next part no one has taken, so every part is read even
// when no worker starts.
bool InputFile::readInParts(std::uint8_t* data, std::size_t size, off_t position,
                            int* errorNumber) {
  const std::size_t partBytes = minWork(kReadPartBytes);
  const std::size_t parts = (size + partBytes - 1) / partBytes;
  std::atomic<std::size_t> nextPart{0};
  std::atomic<int> error{-1};  // the first failed part's error number (0: the file ended early)
  const int fd = fd_;
  const auto readParts = [&] {
    for (std::size_t i = nextPart.fetch_add(1); i < parts && error.load() < 0;
         i = nextPart.fetch_add(1)) {
      const std::size_t from = i * partBytes;
      const std::size_t to = std::min(size, from + partBytes);
      for (std::size_t at = from; at < to;) {
        const ssize_t n = ::pread(fd, data + at, to - at, position + static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          int none = -1;
          error.compare_exchange_strong(none, n < 0 ? errno : 0);
          return;
        }
        at += static_cast<std::size_t>(n);
      }
    }
  };
  Workers workers;
  const int helpers = std::min<int>(helperThreads(1, kMostReaders),
                                    static_cast<int>(std::min<std::size_t>(parts, 64)) - 1);
  for (int i = 0; i < helpers; ++i)
    if (!workers.start([&readParts](std::stop_token) { readParts(); })) break;
  readParts();
  workers.join();
  int failed = error.load();
  // A worker that failed is the read's failure, though the others read its parts.
  if (failed < 0 && isFailure(workers.failure()))
    failed = workers.failure() == status::kNoMemory ? ENOMEM : EIO;
  if (failed >= 0) {
    setError(errorNumber, failed);
    return false;
  }
  if (::lseek(fd_, position + static_cast<off_t>(size), SEEK_SET) < 0) {
    setError(errorNumber, errno);
    return false;
  }
  return true;
}

bool InputFile::readSome(std::uint8_t* data, std::size_t size, std::size_t* got, int* errorNumber) {
  *got = 0;
  if (fd_ < 0) {
    setError(errorNumber, EBADF);
    return false;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      setError(errorNumber, errno);
      return false;
    }
  }
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  regular_ = false;
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

bool AtomicOutputFile::create(std::u16string_view path, int* errorNumber) {
  discard();
  finalPath_ = nativePath(path);
  if (finalPath_.empty()) {
    setError(errorNumber, ENOENT);
    return false;
  }
  // One of the process's own descriptors (standard output, say) is written as it is.
  if (const int inherited = inheritedDescriptor(finalPath_); inherited >= 0) {
    fd_ = duplicate(inherited, errorNumber);
    if (fd_ < 0) return false;
    direct_ = true;
    return true;
  }
  // A symbolic link is replaced by writing through to the file it names, which is created
  // when it does not exist yet.
  if (!followLinks(finalPath_, errorNumber)) return false;

  // The destination must be writable now, before any work is done. An existing file is opened
  // for writing without truncation; a missing one is created and removed again at once.
  mode_t mode = 0;
  int probe = ::open(finalPath_.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe >= 0) {
    struct stat st {};
    destinationExisted_ = ::fstat(probe, &st) == 0;
    mode = st.st_mode & 07777;
    if (destinationExisted_ && !S_ISREG(st.st_mode)) {
      // A device or pipe cannot be replaced by renaming (and must not be): write into it.
      direct_ = true;
      fd_ = probe;
      return true;
    }
    ::close(probe);
  } else if (errno == ENOENT) {
    probe = ::open(finalPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (probe < 0) {
      setError(errorNumber, errno);
      return false;
    }
    ::close(probe);
    ::unlink(finalPath_.c_str());
    destinationExisted_ = false;
  } else {
    setError(errorNumber, errno);
    return false;
  }

#ifdef O_TMPFILE
  // A file without a name in the destination's folder. It can be linked in only through its
  // /proc name; without /proc, the named form is used.
  const int fd = ::open(folderOf(finalPath_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    struct stat st {};
    if (::stat(descriptorPath(fd).c_str(), &st) == 0) {
      if (destinationExisted_) (void)::fchmod(fd, mode);  // keep the replaced file's permissions
      fd_ = fd;
      unnamed_ = true;
      return true;
    }
    ::close(fd);
  }
#endif
  return createNamed(mode, errorNumber);
}

// The temporary file as a named file beside the destination.
bool AtomicOutputFile::createNamed(mode_t mode, int* errorNumber) {
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryNameFor(finalPath_, device());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (destinationExisted_) (void)::fchmod(fd, mode);  // keep the replaced file's permissions
      fd_ = fd;
      tempPath_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) {
      setError(errorNumber, errno);
      return false;
    }
  }
  setError(errorNumber, EEXIST);
  return false;
}

// Gives the unnamed temporary file the destination's name. A missing destination gets it in one
// step; an existing one is replaced atomically by a name of its own renamed over it.
bool AtomicOutputFile::linkInPlace(int* errorNumber) {
  const std::string self = descriptorPath(fd_);
  if (!destinationExisted_) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalPath_.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) {  // a destination that appeared meanwhile is replaced as below
      setError(errorNumber, errno);
      return false;
    }
  }
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporaryNameFor(finalPath_, device());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      setError(errorNumber, errno);
      return false;
    }
    if (::rename(name.c_str(), finalPath_.c_str()) == 0) return true;
    setError(errorNumber, errno);
    ::unlink(name.c_str());
    return false;
  }
  setError(errorNumber, EEXIST);
  return false;
}

bool AtomicOutputFile::write(const std::uint8_t* data, std::size_t size, int* errorNumber) {
  if (fd_ < 0) {
    setError(errorNumber, EBADF);
    return false;
  }
  if (!direct_ && size >= kLargeBufferBytes) {
    // The blocks of a large packet are reserved in one step rather than page by page as the
    // write proceeds. Only an optimisation: a file system without it writes as before.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at >= 0) (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(size));
  }
  const Part part{data, size};
  return writeParts(&part, 1, errorNumber);
}

bool AtomicOutputFile::writeParts(const Part* parts, std::size_t count, int* errorNumber) {
  if (fd_ < 0) {
    setError(errorNumber, EBADF);
    return false;
  }
  constexpr std::size_t kMostParts = 64;
  iovec vec[kMostParts];
  std::size_t first = 0;   // the next part to write
  std::size_t offset = 0;  // bytes of it written already
  while (first < count) {
    std::size_t n = 0;
    std::size_t asked = 0;
    for (std::size_t k = first; k < count && n < kMostParts; ++k, ++n) {
      const std::size_t skip = k == first ? offset : 0;
      vec[n].iov_base = const_cast<std::uint8_t*>(parts[k].data + skip);
      vec[n].iov_len = parts[k].size - skip;
      asked += vec[n].iov_len;
    }
    if (asked == 0) {  // empty parts only
      first += n;
      offset = 0;
      continue;
    }
    const ssize_t written = injectedFault(Fault::Write) ? (errno = injectedWriteError(), -1)
                                                        : ::writev(fd_, vec, static_cast<int>(n));
    if (written < 0) {
      if (errno == EINTR) continue;
      setError(errorNumber, errno);
      return false;
    }
    if (written == 0) {  // nothing taken: no progress would ever be made
      setError(errorNumber, EIO);
      return false;
    }
    written_ += static_cast<std::uint64_t>(written);
    // Past the parts written whole, into the one written in part.
    auto left = static_cast<std::size_t>(written);
    while (first < count && left >= parts[first].size - offset) {
      left -= parts[first].size - offset;
      offset = 0;
      ++first;
    }
    offset += left;
  }
  return true;
}

void AtomicOutputFile::startWriteback() {
  if (fd_ < 0 || direct_ || written_ <= writebackAt_) return;
#ifdef __linux__
  (void)::sync_file_range(fd_, static_cast<off_t>(writebackAt_),
                          static_cast<off_t>(written_ - writebackAt_), SYNC_FILE_RANGE_WRITE);
#endif
  writebackAt_ = written_;
}

bool AtomicOutputFile::commit(int* errorNumber) {
  if (fd_ < 0) {
    setError(errorNumber, EBADF);
    return false;
  }
  if (unnamed_) {
    // Linked in while still open: an unnamed file has no other way to a name.
    const bool linked = linkInPlace(errorNumber);
    const int closed = ::close(fd_);
    fd_ = -1;
    unnamed_ = false;
    if (linked && closed != 0) setError(errorNumber, errno);
    return linked && closed == 0;
  }
  const int fd = fd_;
  fd_ = -1;
  if (direct_) {
    direct_ = false;
    if (::close(fd) == 0) return true;
    setError(errorNumber, errno);
    return false;
  }
  if (::close(fd) != 0) {
    setError(errorNumber, errno);
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    return false;
  }
  if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    setError(errorNumber, errno);
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    return false;
  }
  tempPath_.clear();
  return true;
}

void AtomicOutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);  // an unnamed temporary file goes with its descriptor
  fd_ = -1;
  direct_ = false;
  unnamed_ = false;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}

BackgroundFileWriter::~BackgroundFileWriter() { workers_.stop(); }

int BackgroundFileWriter::failureNumber() const {
  if (failed_) return failure_;
  const StatusCode s = workers_.failure();
  if (isSuccess(s)) return 0;
  return s == status::kNoMemory ? ENOMEM : EIO;
}

bool BackgroundFileWriter::append(const std::uint8_t* data, std::size_t size, int* errorNumber) {
  // While no worker runs, nothing is queued: bytes that do not start one are written here at
  // once, without the copy into a block.
  if (!started_ && (writeHere_ || appended_ + size < minWork(kWorkerBytes))) {
    if (const int error = failureNumber(); error != 0) {
      setError(errorNumber, error);
      return false;
    }
    if (!writeHere_) appended_ += size;
    return writeHereAtOnce(data, size, errorNumber);
  }
  const int i = freeBlock(errorNumber);
  if (i < 0) return false;
  try {
    blocks_[i].assign(data, data + size);
  } catch (const std::bad_alloc&) {
    setError(errorNumber, ENOMEM);
    return false;
  }
  sizes_[i] = size;
  return queue(i, errorNumber);
}

bool BackgroundFileWriter::appendBuffer(std::vector<std::uint8_t>& buffer, std::size_t size,
                                        int* errorNumber) {
  const int i = freeBlock(errorNumber);
  if (i < 0) return false;
  blocks_[i].swap(buffer);
  sizes_[i] = std::min(size, blocks_[i].size());
  return queue(i, errorNumber);
}

// The block the next append fills, once the thread has written it; -1 (with *errorNumber) when
// a write failed.
int BackgroundFileWriter::freeBlock(int* errorNumber) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int i = next_;
  // Ended early only when the worker failed.
  changed_.wait(lock, workers_.token(), [&] { return !queued_[i] || failed_; });
  const int error = failureNumber();
  if (error == 0 && !queued_[i]) return i;
  setError(errorNumber, error != 0 ? error : EIO);
  return -1;
}

// Writes bytes on the caller's thread while no worker runs; a failure ends the document.
bool BackgroundFileWriter::writeHereAtOnce(const std::uint8_t* data, std::size_t size,
                                           int* errorNumber) {
  const AtomicOutputFile::Part part{data, size};
  int error = 0;
  if (file_.writeParts(&part, 1, &error)) return true;
  failed_ = true;
  failure_ = error;
  setError(errorNumber, error);
  return false;
}

// Queues block i, filled, for the worker, which starts once the blocks come to
// minWork(kWorkerBytes); until then, and when no worker can start, each block is written here at
// once instead.
bool BackgroundFileWriter::queue(int i, int* errorNumber) {
  if (!started_ && !writeHere_) {
    appended_ += sizes_[i];
    if (appended_ >= minWork(kWorkerBytes)) {
      started_ = workers_.start([this](std::stop_token stop) { run(stop); });
      writeHere_ = !started_;
    }
  }
  if (!started_) return writeHereAtOnce(blocks_[i].data(), sizes_[i], errorNumber);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queued_[i] = true;
    next_ = (i + 1) % kBlocks;
  }
  changed_.notify_all();
  return true;
}

bool BackgroundFileWriter::finish(int* errorNumber) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto allWritten = [&] {
    return std::none_of(std::begin(queued_), std::end(queued_), [](bool q) { return q; });
  };
  // Ended early only when the worker failed.
  changed_.wait(lock, workers_.token(), [&] { return failed_ || allWritten(); });
  const int error = failureNumber();
  if (error == 0 && allWritten()) return true;
  setError(errorNumber, error != 0 ? error : EIO);
  return false;
}

// Writes the blocks in the order they were filled, from the one after the last written: all
// those queued by then in one go. Stopped, it writes nothing more.
void BackgroundFileWriter::run(std::stop_token stop) {
  int i = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [&] { return queued_[i]; })) return;
    AtomicOutputFile::Part parts[kBlocks];
    int count = 0;
    std::size_t bytes = 0;
    while (count < kBlocks && queued_[(i + count) % kBlocks]) {
      const int b = (i + count) % kBlocks;
      parts[count] = {blocks_[b].data(), sizes_[b]};
      bytes += sizes_[b];
      ++count;
    }
    const bool failedBefore = failed_;
    lock.unlock();
    int errorNumber = 0;
    const bool written =
        failedBefore || file_.writeParts(parts, static_cast<std::size_t>(count), &errorNumber);
    // Every few megabytes, the system starts writing them out while the next ones come.
    unflushed_ += bytes;
    if (written && unflushed_ >= kWritebackBytes) {
      file_.startWriteback();
      unflushed_ = 0;
    }
    lock.lock();
    if (!written && !failed_) {
      failed_ = true;
      failure_ = errorNumber;
    }
    for (int k = 0; k < count; ++k) queued_[(i + k) % kBlocks] = false;
    changed_.notify_all();
    i = (i + count) % kBlocks;
  }
}

}  // namespace ostrel::platform
