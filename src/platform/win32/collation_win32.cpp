// Locale-aware comparison on the system's CompareStringW / CompareStringA and sort keys from
// LCMapStringW, by LCID. LCID 0, and an LCID the system does not have installed, compare with
// the invariant locale. Ignoring case is NORM_IGNORECASE.
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/codepage.hpp"
#include "platform/collation.hpp"

namespace ostrel::platform {
namespace {

// The locale a comparison runs with, and the ANSI code page CompareStringA reads its texts in.
struct Locale {
  LCID id;
  std::uint32_t ansiCodePage;
};

Locale localeFor(std::uint32_t lcid) {
  // Hot loops compare under one locale: remember the last answer per thread.
  thread_local std::uint32_t lastLcid = ~0u;
  thread_local Locale last{};
  if (lcid == lastLcid) return last;
  const LCID id = isValidLocale(lcid) ? static_cast<LCID>(lcid) : LOCALE_INVARIANT;
  last = Locale{id, ansiCodePageOfLocale(id)};
  lastLcid = lcid;
  return last;
}

LCID effectiveLocale(std::uint32_t lcid) { return localeFor(lcid).id; }

DWORD flagsFor(bool ignoreCase) { return ignoreCase ? NORM_IGNORECASE : 0; }

int sign(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

// CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER_THAN as -1, 0, 1; the system refused: the binary
// order of the units.
template <class Text>
int fromSystem(int result, Text a, Text b) {
  if (result != 0) return result - CSTR_EQUAL;
  return sign(a.compare(b));
}

const wchar_t* wide(std::u16string_view text) {
  return text.empty() ? L"" : reinterpret_cast<const wchar_t*>(text.data());
}

}  // namespace

int compareWide(std::uint32_t lcid, bool ignoreCase, std::u16string_view a, std::u16string_view b) {
  if (a.size() > INT_MAX || b.size() > INT_MAX) return sign(a.compare(b));
  const int r = CompareStringW(effectiveLocale(lcid), flagsFor(ignoreCase), wide(a),
                               static_cast<int>(a.size()), wide(b), static_cast<int>(b.size()));
  return fromSystem(r, a, b);
}

int compareAnsi(std::uint32_t lcid, bool ignoreCase, std::uint32_t codePage, std::string_view a,
                std::string_view b) {
  const Locale locale = localeFor(lcid);
  const std::uint32_t cp = codePage == 0 ? systemAnsiCodePage() : codePage;
  // CompareStringA reads the texts in the locale's own ANSI code page; text in another code page
  // is widened first.
  if (cp == locale.ansiCodePage && a.size() <= INT_MAX && b.size() <= INT_MAX) {
    const int r = CompareStringA(locale.id, flagsFor(ignoreCase), a.empty() ? "" : a.data(),
                                 static_cast<int>(a.size()), b.empty() ? "" : b.data(),
                                 static_cast<int>(b.size()));
    return fromSystem(r, a, b);
  }
  // Reused per thread so that key comparisons allocate nothing once the buffers have grown.
  thread_local std::u16string wa;
  thread_local std::u16string wb;
  if (!multiByteToWide(cp, a, wa) || !multiByteToWide(cp, b, wb)) return sign(a.compare(b));
  return compareWide(lcid, ignoreCase, wa, wb);
}

void appendSortKeyWide(std::uint32_t lcid, bool ignoreCase, std::u16string_view text,
                       std::vector<std::uint8_t>& out) {
  const LCID locale = effectiveLocale(lcid);
  const DWORD flags = LCMAP_SORTKEY | flagsFor(ignoreCase);
  // The empty text is passed zero-terminated: the system refuses a length of 0.
  const int length = text.empty() ? -1 : static_cast<int>(text.size());
  const int need =
      text.size() > INT_MAX ? 0 : LCMapStringW(locale, flags, wide(text), length, nullptr, 0);
  const std::size_t at = out.size();
  if (need <= 0) {  // refused: the units in binary order, each big-endian
    out.resize(at + 2 * text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      out[at + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
      out[at + 2 * i + 1] = static_cast<std::uint8_t>(text[i] & 0xFF);
    }
    return;
  }
  out.resize(at + static_cast<std::size_t>(need));
  const int n = LCMapStringW(locale, flags, wide(text), length,
                             reinterpret_cast<LPWSTR>(out.data() + at), need);
  // The key ends with a zero byte, which is not kept.
  std::size_t keep = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (keep > 0 && out[at + keep - 1] == 0) --keep;
  out.resize(at + keep);
}

void appendSortKeyAnsi(std::uint32_t lcid, bool ignoreCase, std::uint32_t codePage,
                       std::string_view text, std::vector<std::uint8_t>& out) {
  thread_local std::u16string wide;
  if (!multiByteToWide(codePage, text, wide)) {
    // No usable code page: the comparison falls back to the bytes.
    const std::size_t at = out.size();
    out.resize(at + text.size());
    if (!text.empty()) std::memcpy(out.data() + at, text.data(), text.size());
    return;
  }
  appendSortKeyWide(lcid, ignoreCase, wide, out);
}

bool isValidLocale(std::uint32_t lcid) {
  return lcid != 0 && IsValidLocale(static_cast<LCID>(lcid), LCID_INSTALLED);
}

std::uint32_t ansiCodePageOfLocale(std::uint32_t lcid) {
  if (!isValidLocale(lcid)) return 0;
  DWORD cp = 0;
  if (GetLocaleInfoW(static_cast<LCID>(lcid), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(wchar_t)) == 0)
    return 0;
  return cp;
}

}  // namespace ostrel::platform
