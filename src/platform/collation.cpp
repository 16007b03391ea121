// Locale-aware comparison on ICU collators, one per LCID and strength, created on first use and
// kept for the life of the process. A collator is not changed after creation, so threads share it.
#include "platform/collation.hpp"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/codepage.hpp"

namespace ostrel::platform {
namespace {

// The ICU locale of an LCID; false when ICU knows none (LCID 0 is the root locale).
bool localeOf(std::uint32_t lcid, std::array<char, ULOC_FULLNAME_CAPACITY>& name) {
  if (lcid == 0) {
    std::snprintf(name.data(), name.size(), "root");
    return true;
  }
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n =
      uloc_getLocaleForLCID(lcid, name.data(), static_cast<int32_t>(name.size()), &err);
  return U_SUCCESS(err) && n > 0 && n < static_cast<int32_t>(name.size());
}

struct CloseCollator {
  void operator()(UCollator* c) const { ucol_close(c); }
};

class CollatorCache {
 public:
  ~CollatorCache() {
    for (auto& entry : collators_)
      if (entry.second) ucol_close(entry.second);
  }
  // Never null: a locale ICU does not know falls back to the root collation.
  const UCollator* get(std::uint32_t lcid, bool ignoreCase) {
    const auto key = std::make_pair(lcid, ignoreCase);
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = collators_.find(key);
    if (it != collators_.end()) return it->second;
    std::array<char, ULOC_FULLNAME_CAPACITY> name{};
    if (!localeOf(lcid, name)) std::snprintf(name.data(), name.size(), "root");
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = ucol_open(name.data(), &err);
    if (U_FAILURE(err) || !c) {
      err = U_ZERO_ERROR;
      c = ucol_open("", &err);
    }
    // Owned here until the cache holds it: a cache that cannot grow must not leak it.
    std::unique_ptr<UCollator, CloseCollator> owned(c);
    if (c) ucol_setStrength(c, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY);
    collators_.emplace(key, c);
    return owned.release();
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::uint32_t, bool>, UCollator*> collators_;
};

CollatorCache& cache() {
  static CollatorCache c;
  return c;
}

const UCollator* collatorFor(std::uint32_t lcid, bool ignoreCase) {
  // Hot loops compare under one locale: remember the last answer per thread.
  thread_local std::uint32_t lastLcid = ~0u;
  thread_local bool lastIgnoreCase = false;
  thread_local const UCollator* last = nullptr;
  if (last && lastLcid == lcid && lastIgnoreCase == ignoreCase) return last;
  last = cache().get(lcid, ignoreCase);
  lastLcid = lcid;
  lastIgnoreCase = ignoreCase;
  return last;
}

int sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

int compareBinary(std::u16string_view a, std::u16string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The binary order of UTF-16 units as bytes: each unit big-endian.
void appendUnits(std::u16string_view text, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + 2 * text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[at + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
    out[at + 2 * i + 1] = static_cast<std::uint8_t>(text[i] & 0xFF);
  }
}

void appendCollatorKey(const UCollator* c, const UChar* text, int32_t length,
                       std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  // Most keys fit in this guess; a longer one is asked for again with its exact size. The
  // length ICU reports counts the terminating zero byte, which is not kept.
  std::size_t room = 4 * static_cast<std::size_t>(length) + 16;
  for (;;) {
    out.resize(at + room);
    const int32_t need = ucol_getSortKey(c, text, length, out.data() + at,
                                         static_cast<int32_t>(room > INT32_MAX ? INT32_MAX : room));
    if (need <= 0) {
      out.resize(at);
      return;
    }
    if (static_cast<std::size_t>(need) <= room) {
      out.resize(at + static_cast<std::size_t>(need) - 1);
      return;
    }
    room = static_cast<std::size_t>(need);
  }
}

}  // namespace

void appendSortKeyWide(std::uint32_t lcid, bool ignoreCase, std::u16string_view text,
                       std::vector<std::uint8_t>& out) {
  const UCollator* c = collatorFor(lcid, ignoreCase);
  if (!c) return appendUnits(text, out);
  appendCollatorKey(c, reinterpret_cast<const UChar*>(text.data()),
                    static_cast<int32_t>(text.size()), out);
}

void appendSortKeyAnsi(std::uint32_t lcid, bool ignoreCase, std::uint32_t codePage,
                       std::string_view text, std::vector<std::uint8_t>& out) {
  thread_local std::u16string wide;
  if (codePage == kCodePageUtf8 && collatorFor(lcid, ignoreCase)) {
    // ASCII text widens unit for unit.
    std::size_t ascii = 0;
    wide.resize(text.size() + 1);
    for (; ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80; ++ascii)
      wide[ascii] = static_cast<char16_t>(text[ascii]);
    if (ascii == text.size()) {
      appendSortKeyWide(lcid, ignoreCase, std::u16string_view(wide.data(), ascii), out);
      return;
    }
    // The UTF-8 comparison reads each maximal ill-formed subsequence as one U+FFFD; decode the
    // same way.
    UErrorCode err = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                         &units, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &err);
    if (U_SUCCESS(err)) {
      appendSortKeyWide(lcid, ignoreCase, std::u16string_view(wide.data(), units), out);
      return;
    }
  }
  if (!multiByteToWide(codePage, text, wide)) {
    // No usable code page: the comparison falls back to the bytes.
    const std::size_t at = out.size();
    out.resize(at + text.size());
    if (!text.empty()) std::memcpy(out.data() + at, text.data(), text.size());
    return;
  }
  appendSortKeyWide(lcid, ignoreCase, wide, out);
}

int compareWide(std::uint32_t lcid, bool ignoreCase, std::u16string_view a, std::u16string_view b) {
  const UCollator* c = collatorFor(lcid, ignoreCase);
  if (!c) return compareBinary(a, b);
  return sign(ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()),
                           static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
                           static_cast<int32_t>(b.size())));
}

int compareAnsi(std::uint32_t lcid, bool ignoreCase, std::uint32_t codePage, std::string_view a,
                std::string_view b) {
  if (codePage == kCodePageUtf8) {
    const UCollator* c = collatorFor(lcid, ignoreCase);
    if (c) {
      UErrorCode err = U_ZERO_ERROR;
      const UCollationResult r = ucol_strcollUTF8(c, a.data(), static_cast<int32_t>(a.size()),
                                                  b.data(), static_cast<int32_t>(b.size()), &err);
      if (U_SUCCESS(err)) return sign(r);
    }
  }
  // Reused per thread so that key comparisons allocate nothing once the buffers have grown.
  thread_local std::u16string wa;
  thread_local std::u16string wb;
  if (!multiByteToWide(codePage, a, wa) || !multiByteToWide(codePage, b, wb)) {
    const int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return compareWide(lcid, ignoreCase, wa, wb);
}

bool isValidLocale(std::uint32_t lcid) {
  if (lcid == 0) return false;
  std::array<char, ULOC_FULLNAME_CAPACITY> name{};
  return localeOf(lcid, name) && std::string_view(name.data()) != "root";
}

std::uint32_t ansiCodePageOfLocale(std::uint32_t lcid) {
  if (!isValidLocale(lcid)) return 0;
  const std::uint32_t primary = lcid & 0x3FF;
  const std::uint32_t sub = (lcid >> 10) & 0x3F;
  switch (primary) {
    case 0x04:  // Chinese: simplified for China and Singapore, traditional elsewhere
      return (sub == 2 || sub == 4) ? 936 : 950;
    case 0x11:
      return 932;  // Japanese
    case 0x12:
      return 949;  // Korean
    case 0x1E:
      return 874;  // Thai
    case 0x2A:
      return 1258;  // Vietnamese
    case 0x08:
      return 1253;  // Greek
    case 0x0D:
      return 1255;  // Hebrew
    case 0x01:
    case 0x20:
    case 0x29:
    case 0x8C:
      return 1256;  // Arabic, Urdu, Persian, Dari
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;  // Estonian, Latvian, Lithuanian
    case 0x1F:
      return 1254;  // Turkish
    case 0x2C:
    case 0x43:
      return sub == 2 ? 1251 : 1254;  // Azerbaijani, Uzbek
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x1C:
    case 0x24:
      return 1250;  // Czech, Hungarian, Polish, Romanian, Slovak, Albanian, Slovenian
    case 0x1A:      // Croatian, Serbian and Bosnian: Cyrillic forms use 1251
      return (sub == 3 || sub == 7 || sub == 8) ? 1251 : 1250;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x44:
    case 0x50:
    case 0x28:
    case 0x6D:
      return 1251;  // Bulgarian, Russian, Ukrainian, Belarusian, Macedonian, Kazakh, Kyrgyz,
                    // Tatar, Mongolian, Tajik, Bashkir
    case 0x03:
    case 0x06:
    case 0x07:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0F:
    case 0x10:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x1D:
    case 0x21:
    case 0x2D:
    case 0x36:
    case 0x38:
    case 0x3C:
    case 0x3E:
    case 0x41:
    case 0x52:
    case 0x56:
    case 0x62:
      return 1252;  // Catalan, Danish, German, English, Spanish, Finnish, French, Icelandic,
                    // Italian, Dutch, Norwegian, Portuguese, Swedish, Indonesian, Basque,
                    // Afrikaans, Faroese, Irish, Malay, Swahili, Welsh, Galician, Frisian
    default:
      return 0;
  }
}

}  // namespace ostrel::platform
