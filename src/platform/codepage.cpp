// Code page conversions on ICU converters. Single-byte code pages convert through two cached
// tables (256 bytes to UTF-16; code units to bytes, built a page of 256 units at a time as they
// are needed); double-byte code pages go through one ICU converter per code page and thread;
// UTF-8 uses ICU's stateless UTF-8 functions.
#include "platform/codepage.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace ostrel::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

// Invalid or unassigned input becomes U+FFFD, whatever substitution the converter carries.
void U_CALLCONV toWideReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                  UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  *err = U_ZERO_ERROR;
  const UChar rep = kReplacement;
  ucnv_cbToUWriteUChars(args, &rep, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// What is known about one code page; immutable once published in the registry, except for the
// pages of a single-byte code page's reverse table, which are filled in as they are first needed.
struct CodePageInfo {
  std::string icuName;  // empty for UTF-8, which needs no converter
  bool singleByte = false;
  bool multiByte = false;
  std::array<char16_t, 256> toWide{};  // single-byte code pages
  std::array<bool, 256> leadByte{};    // double-byte code pages

  // Single-byte code pages: the byte of each BMP code unit ('?' when unmapped), in pages of 256
  // units. A text touches few pages, so each is asked of the converter the first time one of its
  // units is converted instead of all 65536 units when the code page is first used.
  mutable std::array<std::atomic<const std::uint8_t*>, 256> fromWidePages{};
  mutable std::mutex pageMutex;  // guards the two members below
  mutable ConverterPtr pageConverter;
  mutable std::vector<std::unique_ptr<std::uint8_t[]>> pageStore;

  // The byte of code unit u (not a surrogate).
  std::uint8_t fromWide(char16_t u) const {
    const std::uint8_t* page = fromWidePages[u >> 8].load(std::memory_order_acquire);
    if (!page) page = fillPage(u >> 8);
    return page[u & 0xFF];
  }
  const std::uint8_t* fillPage(unsigned high) const;
};

// Opens a converter set up for the conversions to and from UTF-16:
// best-fit (fallback) mappings on, '?' for characters the code page lacks, U+FFFD for bad bytes.
ConverterPtr openConverter(const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  ConverterPtr c(ucnv_open(name.c_str(), &err));
  if (U_FAILURE(err) || !c) return nullptr;
  ucnv_setFallback(c.get(), true);
  err = U_ZERO_ERROR;
  ucnv_setSubstChars(c.get(), &kDefaultChar, 1, &err);
  err = U_ZERO_ERROR;
  ucnv_setToUCallBack(c.get(), toWideReplacement, nullptr, nullptr, nullptr, &err);
  return c;
}

// The ICU names tried for a code page number, in order.
std::vector<std::string> icuNamesFor(std::uint32_t cp) {
  std::vector<std::string> names;
  if (cp >= 28591 && cp <= 28606) names.push_back("iso-8859-" + std::to_string(cp - 28590));
  switch (cp) {
    case 20127:
      names.push_back("US-ASCII");
      break;
    case 54936:
      names.push_back("gb18030");
      break;
    case 51932:
      names.push_back("EUC-JP");
      break;
    case 51949:
      names.push_back("EUC-KR");
      break;
    case 65000:
      names.push_back("UTF-7");
      break;
    default:
      break;
  }
  names.push_back("windows-" + std::to_string(cp));
  names.push_back("ibm-" + std::to_string(cp));
  return names;
}

void buildSingleByteTables(UConverter* c, CodePageInfo& info) {
  for (int b = 0; b < 256; ++b) {
    ucnv_resetToUnicode(c);
    const char in = static_cast<char>(b);
    UErrorCode err = U_ZERO_ERROR;
    UChar out[4];
    const int32_t n = ucnv_toUChars(c, out, 4, &in, 1, &err);
    info.toWide[b] = (U_SUCCESS(err) && n == 1) ? out[0] : kReplacement;
  }
  // Units without a mapping are skipped by the reverse conversion, and so stay '?'.
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &err);
}

// Converts the 256 code units of one page (the surrogates of their pages left out) in one pass;
// the offsets tell which unit each output byte came from. A single-byte converter maps every
// unit by itself, so the page reads as it would within a conversion of all units at once.
const std::uint8_t* CodePageInfo::fillPage(unsigned high) const {
  std::lock_guard<std::mutex> guard(pageMutex);
  if (const std::uint8_t* done = fromWidePages[high].load(std::memory_order_acquire)) return done;
  auto page = std::make_unique<std::uint8_t[]>(256);
  std::memset(page.get(), kDefaultChar, 256);
  UChar units[256];
  int32_t count = 0;
  for (unsigned low = 0; low < 256; ++low) {
    const unsigned u = high << 8 | low;
    if (u < 0xD800 || u > 0xDFFF) units[count++] = static_cast<UChar>(u);
  }
  if (count > 0 && pageConverter) {
    char bytes[512];
    int32_t offsets[512];
    UConverter* c = pageConverter.get();
    ucnv_resetFromUnicode(c);
    char* target = bytes;
    const UChar* source = units;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(c, &target, bytes + sizeof bytes, &source, units + count, offsets, true, &err);
    if (U_SUCCESS(err)) {
      const auto produced = static_cast<std::size_t>(target - bytes);
      for (std::size_t i = 0; i < produced; ++i)
        if (offsets[i] >= 0 && offsets[i] < count)
          page[units[offsets[i]] & 0xFF] = static_cast<std::uint8_t>(bytes[i]);
    }
  }
  const std::uint8_t* result = page.get();
  pageStore.push_back(std::move(page));
  fromWidePages[high].store(result, std::memory_order_release);
  return result;
}

void buildLeadByteTable(UConverter* c, CodePageInfo& info) {
  // A byte is a lead byte when the converter takes it and waits for more.
  for (int b = 0; b < 256; ++b) {
    ucnv_resetToUnicode(c);
    const char in = static_cast<char>(b);
    const char* src = &in;
    UChar out[4];
    UChar* target = out;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(c, &target, out + 4, &src, &in + 1, nullptr, false, &err);
    UErrorCode perr = U_ZERO_ERROR;
    info.leadByte[b] = U_SUCCESS(err) && target == out && ucnv_toUCountPending(c, &perr) > 0;
  }
  ucnv_resetToUnicode(c);
}

std::unique_ptr<CodePageInfo> probeCodePage(std::uint32_t cp) {
  auto info = std::make_unique<CodePageInfo>();
  if (cp == kCodePageUtf8) {
    info->multiByte = true;
    return info;
  }
  // 0, 1 to 3 (the "current" code page roles) and the UTF-16 pages are not byte code pages.
  if (cp < 4 || cp == 1200 || cp == 1201 || cp > 65535) return nullptr;
  for (const std::string& name : icuNamesFor(cp)) {
    ConverterPtr c = openConverter(name);
    if (!c) continue;
    info->icuName = name;
    const UConverterType type = ucnv_getType(c.get());
    if (ucnv_getMaxCharSize(c.get()) == 1 &&
        (type == UCNV_SBCS || type == UCNV_LATIN_1 || type == UCNV_US_ASCII)) {
      info->singleByte = true;
      buildSingleByteTables(c.get(), *info);
      info->pageConverter = std::move(c);
    } else {
      info->multiByte = true;
      if (type == UCNV_DBCS || type == UCNV_MBCS || type == UCNV_EBCDIC_STATEFUL)
        buildLeadByteTable(c.get(), *info);
    }
    return info;
  }
  return nullptr;
}

// Process-wide registry; entries are never removed, so returned pointers stay valid.
class Registry {
 public:
  const CodePageInfo* find(std::uint32_t cp) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(cp);
    if (it == entries_.end()) it = entries_.emplace(cp, probeCodePage(cp)).first;
    return it->second.get();
  }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::unique_ptr<CodePageInfo>> entries_;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread's converter cache
  return *r;
}

// The last code pages this thread asked for, so hot loops skip the registry's mutex.
const CodePageInfo* lookup(std::uint32_t cp) {
  struct Hit {
    std::uint32_t cp = ~0u;
    const CodePageInfo* info = nullptr;
  };
  thread_local std::array<Hit, 4> recent;
  thread_local unsigned next = 0;
  for (const Hit& h : recent)
    if (h.cp == cp) return h.info;
  const CodePageInfo* info = registry().find(cp);
  recent[next++ % recent.size()] = Hit{cp, info};
  return info;
}

// ICU converters are not thread-safe: each thread keeps its own, one per code page.
UConverter* threadConverter(std::uint32_t cp, const CodePageInfo& info) {
  thread_local std::unordered_map<std::uint32_t, ConverterPtr> converters;
  auto it = converters.find(cp);
  if (it == converters.end()) it = converters.emplace(cp, openConverter(info.icuName)).first;
  return it->second.get();
}

std::uint32_t resolve(std::uint32_t cp) { return cp == 0 ? systemAnsiCodePage() : cp; }

bool utf8ToWide(std::string_view src, std::u16string& out) {
  out.resize(src.size());
  if (src.empty()) return true;
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, src.data(), static_cast<int32_t>(src.size()), kReplacement, nullptr,
                       &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

bool wideToUtf8(std::u16string_view src, std::string& out) {
  out.resize(src.size() * 3);
  if (src.empty()) return true;
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                     kReplacement, nullptr, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

// Runs one ICU streaming conversion (`step` is ucnv_toUnicode or ucnv_fromUnicode) into `out`,
// growing it when the estimate was short.
template <class Out, class In, class Step>
bool icuConvert(UConverter* c, const In* source, const In* sourceEnd, std::size_t estimate,
                Step step, Out& out) {
  using Unit = std::remove_pointer_t<decltype(&*std::declval<Out&>().data())>;
  using Target = std::conditional_t<sizeof(Unit) == 2, UChar, char>;
  out.resize(estimate);
  std::size_t produced = 0;
  for (;;) {
    Target* begin = reinterpret_cast<Target*>(out.data());
    Target* target = begin + produced;
    UErrorCode err = U_ZERO_ERROR;
    step(c, &target, begin + out.size(), &source, sourceEnd, nullptr, true, &err);
    produced = static_cast<std::size_t>(target - begin);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    if (U_FAILURE(err)) return false;
    break;
  }
  out.resize(produced);
  return true;
}

bool icuToWide(UConverter* c, std::string_view src, std::u16string& out) {
  ucnv_resetToUnicode(c);
  return icuConvert(c, src.data(), src.data() + src.size(), src.size() + 1, ucnv_toUnicode, out);
}

bool icuFromWide(UConverter* c, std::u16string_view src, std::string& out) {
  ucnv_resetFromUnicode(c);
  const UChar* source = reinterpret_cast<const UChar*>(src.data());
  return icuConvert(c, source, source + src.size(),
                    src.size() * static_cast<std::size_t>(ucnv_getMaxCharSize(c)) + 4,
                    ucnv_fromUnicode, out);
}

}  // namespace

bool isValidCodePage(std::uint32_t codePage) {
  return codePage != 0 && lookup(codePage) != nullptr;
}

std::uint32_t systemAnsiCodePage() {
  const char* value = std::getenv("OSTREL_ANSI_CODEPAGE");
  if (value && *value) {
    char* end = nullptr;
    const unsigned long cp = std::strtoul(value, &end, 10);
    if (end && *end == 0 && cp > 0 && cp <= 65535 &&
        isValidCodePage(static_cast<std::uint32_t>(cp)))
      return static_cast<std::uint32_t>(cp);
  }
  return 1252;
}

bool multiByteToWide(std::uint32_t codePage, std::string_view src, std::u16string& out) {
  codePage = resolve(codePage);
  const CodePageInfo* info = lookup(codePage);
  if (!info) return false;
  if (info->singleByte) {
    out.resize(src.size());
    char16_t* dst = out.data();
    for (std::size_t i = 0; i < src.size(); ++i)
      dst[i] = info->toWide[static_cast<std::uint8_t>(src[i])];
    return true;
  }
  if (info->icuName.empty()) return utf8ToWide(src, out);
  UConverter* c = threadConverter(codePage, *info);
  return c && icuToWide(c, src, out);
}

bool wideToMultiByte(std::uint32_t codePage, std::u16string_view src, std::string& out) {
  codePage = resolve(codePage);
  const CodePageInfo* info = lookup(codePage);
  if (!info) return false;
  if (info->singleByte) {
    out.resize(src.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < src.size(); ++i) {
      const char16_t u = src[i];
      if (u >= 0xD800 && u <= 0xDFFF) {
        // A surrogate pair is one character the code page lacks: one default character.
        if (u <= 0xDBFF && i + 1 < src.size() && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) ++i;
        out[n++] = kDefaultChar;
        continue;
      }
      out[n++] = static_cast<char>(info->fromWide(u));
    }
    out.resize(n);
    return true;
  }
  if (info->icuName.empty()) return wideToUtf8(src, out);
  UConverter* c = threadConverter(codePage, *info);
  return c && icuFromWide(c, src, out);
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
