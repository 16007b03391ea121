// The parts of the file layer that are the same on every platform: the names of the process's
// own descriptors (the command line passes standard input and output as "/dev/stdin" and
// "/dev/stdout" whatever the system), and reading an input without a size to its end.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/file_io.hpp"

namespace ostrel::platform {

int inheritedDescriptor(const std::string& nativePath) {
  if (nativePath == "/dev/stdin") return 0;
  if (nativePath == "/dev/stdout") return 1;
  if (nativePath == "/dev/stderr") return 2;
  for (const std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
    if (!std::string_view(nativePath).starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(nativePath).substr(prefix.size());
    if (digits.empty() || digits.size() > 6) return -1;
    int fd = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return -1;
}

bool InputFile::readToEndWith(std::size_t limit, const void* context,
                              bool (*mayGrow)(const void*, std::size_t), std::uint8_t** data,
                              std::size_t* size, int* errorNumber) {
  *data = nullptr;
  *size = 0;
  std::uint8_t* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
  auto fail = [&](int error) {
    std::free(buffer);
    if (errorNumber) *errorNumber = error;
    return false;
  };
  for (;;) {
    if (used == capacity) {
      // Room for one byte beyond the limit tells an input that is too large.
      if (capacity > limit) return fail(kErrorTooLarge);
      std::size_t grown = capacity < (std::size_t{64} << 10) ? std::size_t{64} << 10 : 2 * capacity;
      if (grown > limit) grown = limit + 1;
      if (!mayGrow(context, grown)) return fail(kErrorTooLarge);
      auto* p = static_cast<std::uint8_t*>(std::realloc(buffer, grown));
      if (!p) return fail(kErrorNoMemory);
      buffer = p;
      capacity = grown;
    }
    std::size_t n = 0;
    int error = 0;
    if (!readSome(buffer + used, capacity - used, &n, &error)) return fail(error);
    if (n == 0) break;
    used += n;
  }
  if (used > limit) return fail(kErrorTooLarge);
  *data = buffer;
  *size = used;
  return true;
}

}  // namespace ostrel::platform
