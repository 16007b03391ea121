// Code page conversions on the system's MultiByteToWideChar and WideCharToMultiByte (flags 0:
// invalid bytes become the code page's default character or U+FFFD, characters a code page
// lacks its best-fit character or '?'). What is known about a code page (whether the system
// has it, its largest character, its lead bytes) is asked of GetCPInfo once and kept.
#include <windows.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/codepage.hpp"

namespace ostrel::platform {
namespace {

struct CodePageInfo {
  bool multiByte = false;
  std::array<bool, 256> leadByte{};
};

std::unique_ptr<CodePageInfo> probeCodePage(std::uint32_t cp) {
  auto info = std::make_unique<CodePageInfo>();
  if (cp == kCodePageUtf8) {
    info->multiByte = true;
    return info;
  }
  // 0, 1 to 3 (the "current" code page roles) and the UTF-16 pages are not byte code pages.
  if (cp < 4 || cp == 1200 || cp == 1201 || cp > 65535 || !IsValidCodePage(cp)) return nullptr;
  CPINFO cpInfo{};
  if (!GetCPInfo(cp, &cpInfo)) return nullptr;
  info->multiByte = cpInfo.MaxCharSize > 1;
  if (cpInfo.MaxCharSize == 2) {
    // Pairs of bytes bound the ranges of lead bytes; a pair of zeros ends the list.
    for (int k = 0; k + 1 < MAX_LEADBYTES && cpInfo.LeadByte[k] != 0; k += 2)
      for (unsigned b = cpInfo.LeadByte[k]; b <= cpInfo.LeadByte[k + 1] && b < 256; ++b)
        info->leadByte[b] = true;
  }
  return info;
}

// Process-wide registry; entries are never removed, so returned pointers stay valid.
const CodePageInfo* lookup(std::uint32_t cp) {
  struct Hit {
    std::uint32_t cp = ~0u;
    const CodePageInfo* info = nullptr;
  };
  thread_local std::array<Hit, 4> recent;
  thread_local unsigned next = 0;
  for (const Hit& h : recent)
    if (h.cp == cp) return h.info;
  static std::mutex* mutex = new std::mutex;
  static auto* entries = new std::map<std::uint32_t, std::unique_ptr<CodePageInfo>>;
  const CodePageInfo* info;
  {
    std::lock_guard<std::mutex> guard(*mutex);
    auto it = entries->find(cp);
    if (it == entries->end()) it = entries->emplace(cp, probeCodePage(cp)).first;
    info = it->second.get();
  }
  recent[next++ % recent.size()] = Hit{cp, info};
  return info;
}

std::uint32_t resolve(std::uint32_t cp) { return cp == 0 ? systemAnsiCodePage() : cp; }

}  // namespace

bool isValidCodePage(std::uint32_t codePage) {
  return codePage != 0 && lookup(codePage) != nullptr;
}

// OSTREL_ANSI_CODEPAGE, when set to a usable code page, stands in for the system's (so that a
// run does not depend on the machine's language settings); else the system's ANSI code page.
std::uint32_t systemAnsiCodePage() {
  const char* value = std::getenv("OSTREL_ANSI_CODEPAGE");
  if (value && *value) {
    char* end = nullptr;
    const unsigned long cp = std::strtoul(value, &end, 10);
    if (end && *end == 0 && cp > 0 && cp <= 65535 &&
        isValidCodePage(static_cast<std::uint32_t>(cp)))
      return static_cast<std::uint32_t>(cp);
  }
  return GetACP();
}

bool multiByteToWide(std::uint32_t codePage, std::string_view src, std::u16string& out) {
  codePage = resolve(codePage);
  if (!lookup(codePage) || src.size() > INT_MAX) return false;
  out.clear();
  if (src.empty()) return true;
  const int length = static_cast<int>(src.size());
  // No byte code page gives more UTF-16 units than it has bytes.
  out.resize(src.size());
  int n = MultiByteToWideChar(codePage, 0, src.data(), length, reinterpret_cast<LPWSTR>(out.data()),
                              static_cast<int>(out.size()));
  if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    n = MultiByteToWideChar(codePage, 0, src.data(), length, nullptr, 0);
    out.resize(static_cast<std::size_t>(n));
    n = MultiByteToWideChar(codePage, 0, src.data(), length, reinterpret_cast<LPWSTR>(out.data()),
                            n);
  }
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return true;
}

bool wideToMultiByte(std::uint32_t codePage, std::u16string_view src, std::string& out) {
  codePage = resolve(codePage);
  const CodePageInfo* info = lookup(codePage);
  if (!info || src.size() > INT_MAX / 4) return false;
  out.clear();
  if (src.empty()) return true;
  const int length = static_cast<int>(src.size());
  const auto* wide = reinterpret_cast<LPCWCH>(src.data());
  out.resize(info->multiByte ? src.size() * 3 : src.size());
  int n = WideCharToMultiByte(codePage, 0, wide, length, out.data(), static_cast<int>(out.size()),
                              nullptr, nullptr);
  if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    n = WideCharToMultiByte(codePage, 0, wide, length, nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n));
    n = WideCharToMultiByte(codePage, 0, wide, length, out.data(), n, nullptr, nullptr);
  }
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return true;
}

bool isLeadByte(std::uint32_t codePage, std::uint8_t byte) {
  const CodePageInfo* info = lookup(resolve(codePage));
  return info && info->leadByte[byte];
}

bool isMultiByteCodePage(std::uint32_t codePage) {
  const CodePageInfo* info = lookup(resolve(codePage));
  return info && info->multiByte;
}

}  // namespace ostrel::platform
