// The status texts from the string table in the resources of the module this code is linked
// into (the library, or a program that links the layers directly), read with LoadStringA.
// Each text is loaded once and kept, so the views handed out stay valid.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/status_texts.hpp"

namespace ostrel::platform {
namespace {

HMODULE ownModule() {
  static const HMODULE module = [] {
    HMODULE m = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ownModule), &m);
    return m;
  }();
  return module;
}

// The texts are at most 127 bytes; a longer one is cut there.
constexpr int kMostBytes = 127;

}  // namespace

std::string_view statusText(std::uint32_t status) {
  static std::mutex mutex;
  static std::map<std::uint16_t, std::string> loaded;  // nodes never move
  const auto code = static_cast<std::uint16_t>(status & 0xFFFFu);
  std::lock_guard<std::mutex> guard(mutex);
  auto it = loaded.find(code);
  if (it == loaded.end()) {
    char buffer[kMostBytes + 1];
    const int n = LoadStringA(ownModule(), code, buffer, sizeof buffer);
    it = loaded.emplace(code, std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0)).first;
  }
  return it->second;
}

}  // namespace ostrel::platform
