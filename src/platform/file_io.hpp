// Whole-file input and atomic output with UTF-16 paths, and the memory advice for the large
// buffers that whole packets live in.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/executor.hpp"

namespace ostrel::platform {

// UTF-16 path to the native (UTF-8) form.
std::string nativePath(std::u16string_view path);
// Absolute form of a path, for messages ("Cannot open file ...").
std::u16string expandedPath(std::u16string_view path);

// The operating system's text for the last error of a file operation (errno role).
std::string lastErrorText(int errorNumber);

// The system's error numbers (errno on POSIX, GetLastError on Windows) for the failures the
// file layer reports of its own: an input larger than allowed, no memory for its buffer, and a
// full disk (what a write a test makes fail reports unless told otherwise).
extern const int kErrorTooLarge;
extern const int kErrorNoMemory;
extern const int kErrorDiskFull;

// Buffers at least this large (one large page) are worth the advice below.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{2} << 20;

// Asks the system to back the pages of [data, data + size) that are not yet touched with large
// pages, so that filling a buffer of many megabytes takes few page faults. Only advice: the
// contents are not changed, and smaller buffers or a refusal by the system change nothing.
void adviseLargeBuffer(void* data, std::size_t size);

// A buffer of `size` bytes (contents unspecified) for a whole packet, to be released with
// std::free and resizable with std::realloc. A large one starts on a large-page boundary and is
// advised as above, so that the system can back all of it with large pages. Null when memory
// is exhausted.
std::uint8_t* allocateLargeBuffer(std::size_t size);

// Zeroed memory for a large array that grows: mapped pages, zero until written, advised as
// above, which growth keeps without a copy where the system can move the mapping, its new room
// zero without a pass over it. allocateZeroedPages: null when memory is exhausted.
// growZeroedPages: the array at its new size (the first bytes kept, new ones zero), or null
// with the old one as it was. freeZeroedPages takes the array's last size.
void* allocateZeroedPages(std::size_t size);
void* growZeroedPages(void* data, std::size_t oldSize, std::size_t newSize);
void freeZeroedPages(void* data, std::size_t size);

// The descriptor a path names when it is one of the process's own open descriptors
// ("/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N"); -1 otherwise.
// Such a path is read or written through that descriptor as the process received it, at its
// current position, never reopened or replaced. On Windows 0, 1 and 2 are the standard handles
// and no other number names one.
int inheritedDescriptor(const std::string& nativePath);

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Opens for reading; false (with *errorNumber) when the file cannot be opened. A path of one
  // of the process's descriptors (above) reads a duplicate of it.
  bool open(std::u16string_view path, int* errorNumber);
  // True for a regular file, whose size tells how much there is to read. A pipe, FIFO, socket
  // or device is read until it ends (readToEnd).
  bool regular() const { return regular_; }
  // The bytes from the current position to the end of the file (regular files).
  std::int64_t remaining() const;
  // Reads exactly `size` bytes; false on a short read (*errorNumber 0) or an error.
  bool readExact(std::uint8_t* data, std::size_t size, int* errorNumber);
  // Reads until the input ends into a buffer grown as the bytes come, to be released with
  // std::free. Before the buffer grows, `mayGrow`(new size) is asked; when it refuses, the read
  // stops and fails with *errorNumber kErrorTooLarge. Sizes above `limit` fail likewise, and a
  // buffer that cannot grow with kErrorNoMemory.
  template <class MayGrow>
  bool readToEnd(std::size_t limit, const MayGrow& mayGrow, std::uint8_t** data, std::size_t* size,
                 int* errorNumber) {
    return readToEndWith(
        limit, &mayGrow,
        [](const void* f, std::size_t n) { return (*static_cast<const MayGrow*>(f))(n); }, data,
        size, errorNumber);
  }
  void close();

 private:
  // Inputs from this size on are read in parts of kReadPartBytes on workers (readInParts).
  static constexpr std::size_t kPartedReadBytes = std::size_t{16} << 20;
  static constexpr std::size_t kReadPartBytes = std::size_t{4} << 20;
  static constexpr int kMostReaders = 7;
  bool readInParts(std::uint8_t* data, std::size_t size, off_t position, int* errorNumber);
  bool readToEndWith(std::size_t limit, const void* context,
                     bool (*mayGrow)(const void*, std::size_t), std::uint8_t** data,
                     std::size_t* size, int* errorNumber);
  // Reads what comes next, up to `size` bytes: *got 0 at the end of the input.
  bool readSome(std::uint8_t* data, std::size_t size, std::size_t* got, int* errorNumber);
  int fd_ = -1;
  bool regular_ = false;
};

// Output written to a temporary file beside the destination and put in its place on commit,
// so a failed write leaves an existing destination untouched and creates none. Where the file
// system allows, the temporary file has no name until commit links it in (O_TMPFILE), so that
// not even a killed process leaves one behind; elsewhere it is a named file beside the
// destination, removed on failure. The destination is replaced by a new file: a hard link to
// the old one keeps the old content. A symbolic link is written through, to the file it names
// (created when missing). A destination that exists and is not a regular file (a device or a
// pipe), or that names one of the process's descriptors, is written directly instead, and is
// then not atomic.
class AtomicOutputFile {
 public:
  AtomicOutputFile() = default;
  ~AtomicOutputFile();  // discards the temporary file unless committed
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  // Checks that the destination can be created or opened for writing, then creates the
  // temporary file. False (with *errorNumber) when either fails.
  bool create(std::u16string_view path, int* errorNumber);
  bool write(const std::uint8_t* data, std::size_t size, int* errorNumber);
  // Writes the parts one after the other, in as few calls as the system takes them in: one
  // large write costs the system much less than many small ones.
  struct Part {
    const std::uint8_t* data;
    std::size_t size;
  };
  bool writeParts(const Part* parts, std::size_t count, int* errorNumber);
  // Has the system start writing what was written since the last call to the disk, without
  // waiting for it. Renaming a file over an existing one makes the system write out all of it
  // first, so a file written in parts gets it done part by part while the rest is produced.
  // Only an optimisation: nothing changes where the system has no such call.
  void startWriteback();
  // Flushes, closes and renames the temporary file over the destination.
  bool commit(int* errorNumber);
  void discard();

 private:
  bool createNamed(mode_t mode, int* errorNumber);
  bool linkInPlace(int* errorNumber);
  int fd_ = -1;
  bool unnamed_ = false;  // fd_ is an O_TMPFILE file, linked in on commit
  std::string tempPath_;
  std::string finalPath_;
  bool destinationExisted_ = false;
  bool direct_ = false;            // writing straight into a device or pipe
  std::uint64_t written_ = 0;      // bytes written to the temporary file
  std::uint64_t writebackAt_ = 0;  // bytes of it the system was asked to start writing out
};

// Writes what is appended to an output file on a worker, so that the caller goes on producing
// the next bytes while the system copies the last ones. Each append is copied into (or handed
// over as) one of a ring of blocks; the worker writes all the blocks queued since its last write
// in one go, and the caller waits only while every block is still to be written. The worker
// starts once a megabyte has come (a small document starts none); until then, and when it
// cannot start, each block is written by the caller. Not
// thread-safe: one caller. Destroyed before finish, the document is abandoned: the write in
// progress ends and no block is written after it.
class BackgroundFileWriter {
 public:
  explicit BackgroundFileWriter(AtomicOutputFile& file) : file_(file) {}
  ~BackgroundFileWriter();  // stops the worker; the blocks not yet written are dropped
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;
  // Queues a copy of the bytes, or while no worker runs writes them at once. False (with
  // *errorNumber) when a write failed before, or the copy cannot be made; nothing is written
  // after a failure.
  bool append(const std::uint8_t* data, std::size_t size, int* errorNumber);
  // As append for the first `size` bytes of `buffer`, without a copy: the buffer is taken and
  // a written one (of any size) given back in its place.
  bool appendBuffer(std::vector<std::uint8_t>& buffer, std::size_t size, int* errorNumber);
  // Waits until every queued byte is written; false (with *errorNumber) when a write failed.
  bool finish(int* errorNumber);

 private:
  void run(std::stop_token stop);
  // With the lock held: what a failed write or a failed worker sets *errorNumber to; 0 while
  // neither failed.
  int failureNumber() const;
  AtomicOutputFile& file_;
  std::mutex mutex_;
  WorkSignal changed_;
  int freeBlock(int* errorNumber);
  bool queue(int i, int* errorNumber);
  bool writeHereAtOnce(const std::uint8_t* data, std::size_t size, int* errorNumber);
  // Blocks in a ring: the thread writes every block queued after the last it wrote at once.
  static constexpr int kBlocks = 8;
  static constexpr std::uint64_t kWorkerBytes = std::uint64_t{1} << 20;
  std::uint64_t appended_ = 0;  // bytes appended while no worker ran
  std::vector<std::uint8_t> blocks_[kBlocks];
  std::size_t sizes_[kBlocks] = {};  // the bytes of each block to write
  std::uint64_t unflushed_ = 0;      // bytes written since the last startWriteback
  bool queued_[kBlocks] = {};        // block i waits for the thread or is being written
  int next_ = 0;                     // the block the next append fills
  int failure_ = 0;                  // the failed write's error number (0: none)
  bool failed_ = false;
  bool started_ = false;    // the worker was started
  bool writeHere_ = false;  // no worker could start: the caller writes each block itself
  Workers workers_;         // last: stopped before the blocks go
};

}  // namespace ostrel::platform
