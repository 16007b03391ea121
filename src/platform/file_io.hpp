// Whole-file input and atomic output with UTF-16 paths, and the memory advice for the large
// buffers that whole packets live in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrel::platform {

// UTF-16 path to the native (UTF-8) form.
std::string nativePath(std::u16string_view path);
// Absolute form of a path, for messages ("Cannot open file ...").
std::u16string expandedPath(std::u16string_view path);

// The operating system's text for the last error of a file operation (errno role).
std::string lastErrorText(int errorNumber);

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

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Opens for reading; false (with *errorNumber) when the file cannot be opened.
  bool open(std::u16string_view path, int* errorNumber);
  // The bytes from the current position to the end of the file.
  std::int64_t remaining() const;
  // Reads exactly `size` bytes; false on a short read (*errorNumber 0) or an error.
  bool readExact(std::uint8_t* data, std::size_t size, int* errorNumber);
  void close();

 private:
  int fd_ = -1;
};

// Output written to a temporary file beside the destination and renamed over it on commit,
// so a failed write leaves an existing destination untouched and creates none. A destination
// that exists and is not a regular file (a device or a pipe) is written directly instead.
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
  int fd_ = -1;
  std::string tempPath_;
  std::string finalPath_;
  bool destinationExisted_ = false;
  bool direct_ = false;            // writing straight into a device or pipe
  std::uint64_t written_ = 0;      // bytes written to the temporary file
  std::uint64_t writebackAt_ = 0;  // bytes of it the system was asked to start writing out
};

// Writes what is appended to an output file on a thread of its own, so that the caller goes on
// producing the next bytes while the system copies the last ones. Each append is copied into
// (or handed over as) one of a ring of blocks; the thread writes all the blocks queued since its
// last write in one go, and the caller waits only while every block is still to be written. The
// thread starts with the first append. Not thread-safe: one caller.
class BackgroundFileWriter {
 public:
  explicit BackgroundFileWriter(AtomicOutputFile& file) : file_(file) {}
  ~BackgroundFileWriter();  // waits for the blocks in flight
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;
  // Queues a copy of the bytes. False (with *errorNumber) when a write failed before, or the
  // copy cannot be made; nothing is written after a failure.
  bool append(const std::uint8_t* data, std::size_t size, int* errorNumber);
  // As append for the first `size` bytes of `buffer`, without a copy: the buffer is taken and
  // a written one (of any size) given back in its place.
  bool appendBuffer(std::vector<std::uint8_t>& buffer, std::size_t size, int* errorNumber);
  // Waits until every queued byte is written; false (with *errorNumber) when a write failed.
  bool finish(int* errorNumber);

 private:
  void run();
  AtomicOutputFile& file_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int freeBlock(int* errorNumber);
  bool queue(int i, int* errorNumber);
  // Blocks in a ring: the thread writes every block queued after the last it wrote at once.
  static constexpr int kBlocks = 8;
  std::vector<std::uint8_t> blocks_[kBlocks];
  std::size_t sizes_[kBlocks] = {};  // the bytes of each block to write
  std::uint64_t unflushed_ = 0;      // bytes written since the last startWriteback
  bool queued_[kBlocks] = {};        // block i waits for the thread or is being written
  int next_ = 0;                     // the block the next append fills
  int failure_ = 0;                  // the failed write's error number (0: none)
  bool failed_ = false;
  bool stopping_ = false;
  bool writeHere_ = false;  // no thread could start: the caller writes each block itself
};

}  // namespace ostrel::platform
