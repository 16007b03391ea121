// Files on Win32 handles, opened with CreateFileW on the UTF-16 paths. Error numbers are the
// system's (GetLastError). The output goes to a temporary file beside the destination that
// MoveFileExW puts in its place. The standard handles are read and written as they are, under
// the names the POSIX side gives its standard descriptors.
//
// The handles are kept in the int members of the shared header: Windows guarantees that kernel
// handles carry only 32 significant bits (they may be truncated and sign-extended between 32-bit
// and 64-bit processes), and INVALID_HANDLE_VALUE becomes -1, the header's "none".
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "platform/codepage.hpp"
#include "platform/fault_injection.hpp"
#include "platform/file_io.hpp"

namespace ostrel::platform {
namespace {

// The most bytes one ReadFile or WriteFile call is given.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

void setError(int* errorNumber, DWORD value) {
  if (errorNumber) *errorNumber = static_cast<int>(value);
}

// A duplicate of the handle behind descriptor `fd` of inheritedDescriptor: the standard handles
// for 0 to 2. INVALID_HANDLE_VALUE (with *errorNumber) when the process has no such handle.
HANDLE duplicateInherited(int fd, int* errorNumber) {
  static constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  const HANDLE h = fd <= 2 ? GetStdHandle(kStandard[fd]) : nullptr;
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    setError(errorNumber, ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    setError(errorNumber, GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  return copy;
}

int fromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}
HANDLE toHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

std::wstring widePath(std::string_view utf8) {
  std::u16string wide;
  multiByteToWide(kCodePageUtf8, utf8, wide);
  return std::wstring(wide.begin(), wide.end());
}

std::wstring widePath(std::u16string_view path) { return std::wstring(path.begin(), path.end()); }

// Writes all of [data, data + size) at the file's position.
bool writeAll(HANDLE h, const std::uint8_t* data, std::size_t size, int* errorNumber) {
  while (size > 0) {
    const auto chunk = static_cast<DWORD>(std::min(size, kMostPerCall));
    DWORD written = 0;
    if (injectedFault(Fault::Write)) {
      setError(errorNumber, static_cast<DWORD>(injectedWriteError()));
      return false;
    }
    if (!WriteFile(h, data, chunk, &written, nullptr)) {
      setError(errorNumber, GetLastError());
      return false;
    }
    if (written == 0) {  // nothing taken: no progress would ever be made
      setError(errorNumber, ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// A name beside `finalPath` that no file has yet: the destination name with a unique suffix.
std::string temporaryNameFor(const std::string& finalPath, std::uint64_t salt) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return finalPath + ".tmp" + std::to_string(GetCurrentProcessId()) + '-' + std::to_string(n) +
         '-' + std::to_string(salt % 1000000);
}

}  // namespace

const int kErrorTooLarge = ERROR_FILE_TOO_LARGE;
const int kErrorNoMemory = ERROR_NOT_ENOUGH_MEMORY;
const int kErrorDiskFull = ERROR_DISK_FULL;

std::string nativePath(std::u16string_view path) {
  std::string out;
  wideToMultiByte(kCodePageUtf8, path, out);
  return out;
}

std::u16string expandedPath(std::u16string_view path) {
  const std::wstring wide = widePath(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return std::u16string(path);
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the terminator here
  }
  return std::u16string(full.begin(), full.end());
}

std::string lastErrorText(int errorNumber) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(errorNumber), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::u16string wide;
  if (n > 0 && text) wide.assign(text, text + n);
  if (text) LocalFree(text);
  // The system's texts end in a line break.
  while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r' || wide.back() == u' '))
    wide.pop_back();
  std::string out;
  wideToMultiByte(kCodePageUtf8, wide, out);
  return out;
}

void adviseLargeBuffer(void*, std::size_t) {}

std::uint8_t* allocateLargeBuffer(std::size_t size) {
  return static_cast<std::uint8_t*>(allocateBytes(size > 0 ? size : 1));
}

void* allocateZeroedPages(std::size_t size) { return allocateZeroedBytes(size > 0 ? size : 1); }

void* growZeroedPages(void* data, std::size_t oldSize, std::size_t newSize) {
  auto* p = static_cast<std::uint8_t*>(reallocateBytes(data, newSize > 0 ? newSize : 1));
  if (p && newSize > oldSize) std::memset(p + oldSize, 0, newSize - oldSize);
  return p;
}

void freeZeroedPages(void* data, std::size_t) { std::free(data); }

InputFile::~InputFile() { close(); }

bool InputFile::open(std::u16string_view path, int* errorNumber) {
  close();
  HANDLE h = INVALID_HANDLE_VALUE;
  if (const int inherited = inheritedDescriptor(nativePath(path)); inherited >= 0) {
    h = duplicateInherited(inherited, errorNumber);
    if (h == INVALID_HANDLE_VALUE) return false;
  } else {
    // Read with no sharing: nobody changes the file while it is read.
    h = CreateFileW(widePath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      setError(errorNumber, GetLastError());
      return false;
    }
  }
  fd_ = fromHandle(h);
  // A pipe, console or other device has no size to go by.
  regular_ = GetFileType(h) == FILE_TYPE_DISK;
  return true;
}

std::int64_t InputFile::remaining() const {
  if (fd_ < 0 || !regular_) return 0;
  LARGE_INTEGER size{};
  LARGE_INTEGER position{};
  const LARGE_INTEGER zero{};
  if (!GetFileSizeEx(toHandle(fd_), &size) ||
      !SetFilePointerEx(toHandle(fd_), zero, &position, FILE_CURRENT))
    return 0;
  return size.QuadPart - position.QuadPart;
}

bool InputFile::readExact(std::uint8_t* data, std::size_t size, int* errorNumber) {
  if (fd_ < 0) {
    setError(errorNumber, ERROR_INVALID_HANDLE);
    return false;
  }
  while (size > 0) {
    const auto chunk = static_cast<DWORD>(std::min(size, kMostPerCall));
    DWORD n = 0;
    if (!ReadFile(toHandle(fd_), data, chunk, &n, nullptr)) {
      setError(errorNumber, GetLastError());
      return false;
    }
    if (n == 0) {
      setError(errorNumber, 0);  // the file ended early
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

bool InputFile::readSome(std::uint8_t* data, std::size_t size, std::size_t* got, int* errorNumber) {
  *got = 0;
  if (fd_ < 0) {
    setError(errorNumber, ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD n = 0;
  if (!ReadFile(toHandle(fd_), data, static_cast<DWORD>(std::min(size, kMostPerCall)), &n,
                nullptr)) {
    // A pipe whose writer has closed its end has ended.
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return true;
    setError(errorNumber, error);
    return false;
  }
  *got = n;
  return true;
}

void InputFile::close() {
  if (fd_ >= 0) CloseHandle(toHandle(fd_));
  fd_ = -1;
  regular_ = false;
}

AtomicOutputFile::~AtomicOutputFile() { discard(); }

bool AtomicOutputFile::create(std::u16string_view path, int* errorNumber) {
  discard();
  finalPath_ = nativePath(path);
  if (finalPath_.empty()) {
    setError(errorNumber, ERROR_INVALID_NAME);
    return false;
  }
  // One of the standard handles (standard output, say) is written as it is.
  if (const int inherited = inheritedDescriptor(finalPath_); inherited >= 0) {
    const HANDLE h = duplicateInherited(inherited, errorNumber);
    if (h == INVALID_HANDLE_VALUE) return false;
    fd_ = fromHandle(h);
    direct_ = true;
    return true;
  }
  const std::wstring finalWide = widePath(finalPath_);
  // The destination must be writable now, before any work is done. An existing file is opened
  // for writing without truncation; a missing one is created and removed again at once.
  HANDLE probe = CreateFileW(finalWide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    destinationExisted_ = true;
    if (GetFileType(probe) != FILE_TYPE_DISK) {
      // A device or pipe cannot be replaced by renaming (and must not be): write into it.
      direct_ = true;
      fd_ = fromHandle(probe);
      return true;
    }
    CloseHandle(probe);
  } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
    probe = CreateFileW(finalWide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      setError(errorNumber, GetLastError());
      return false;
    }
    CloseHandle(probe);
    DeleteFileW(finalWide.c_str());
    destinationExisted_ = false;
  } else {
    setError(errorNumber, GetLastError());
    return false;
  }

  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryNameFor(finalPath_, device());
    const HANDLE h = CreateFileW(widePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      fd_ = fromHandle(h);
      tempPath_ = std::move(name);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      setError(errorNumber, error);
      return false;
    }
  }
  setError(errorNumber, ERROR_FILE_EXISTS);
  return false;
}

bool AtomicOutputFile::write(const std::uint8_t* data, std::size_t size, int* errorNumber) {
  const Part part{data, size};
  return writeParts(&part, 1, errorNumber);
}

bool AtomicOutputFile::writeParts(const Part* parts, std::size_t count, int* errorNumber) {
  if (fd_ < 0) {
    setError(errorNumber, ERROR_INVALID_HANDLE);
    return false;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (!writeAll(toHandle(fd_), parts[k].data, parts[k].size, errorNumber)) return false;
    written_ += parts[k].size;
  }
  return true;
}

void AtomicOutputFile::startWriteback() { writebackAt_ = written_; }

bool AtomicOutputFile::commit(int* errorNumber) {
  if (fd_ < 0) {
    setError(errorNumber, ERROR_INVALID_HANDLE);
    return false;
  }
  const HANDLE h = toHandle(fd_);
  fd_ = -1;
  if (direct_) {
    direct_ = false;
    if (CloseHandle(h)) return true;
    setError(errorNumber, GetLastError());
    return false;
  }
  const std::wstring tempWide = widePath(tempPath_);
  if (!CloseHandle(h) || !MoveFileExW(tempWide.c_str(), widePath(finalPath_).c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    setError(errorNumber, GetLastError());
    DeleteFileW(tempWide.c_str());
    tempPath_.clear();
    return false;
  }
  tempPath_.clear();
  return true;
}

void AtomicOutputFile::discard() {
  if (fd_ >= 0) CloseHandle(toHandle(fd_));
  fd_ = -1;
  direct_ = false;
  if (!tempPath_.empty()) DeleteFileW(widePath(tempPath_).c_str());
  tempPath_.clear();
}

// On Windows the writer writes each block as it comes, on the caller's thread: the file system
// cache takes the bytes at once, and a thread of its own was never measured to pay here.
BackgroundFileWriter::~BackgroundFileWriter() = default;

bool BackgroundFileWriter::append(const std::uint8_t* data, std::size_t size, int* errorNumber) {
  if (failed_) {
    setError(errorNumber, static_cast<DWORD>(failure_));
    return false;
  }
  int error = 0;
  if (file_.write(data, size, &error)) return true;
  failed_ = true;
  failure_ = error;
  setError(errorNumber, static_cast<DWORD>(error));
  return false;
}

bool BackgroundFileWriter::appendBuffer(std::vector<std::uint8_t>& buffer, std::size_t size,
                                        int* errorNumber) {
  return append(buffer.data(), std::min(size, buffer.size()), errorNumber);
}

bool BackgroundFileWriter::finish(int* errorNumber) {
  if (!failed_) return true;
  setError(errorNumber, static_cast<DWORD>(failure_));
  return false;
}

}  // namespace ostrel::platform
