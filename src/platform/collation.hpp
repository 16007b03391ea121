// Locale-aware text comparison by locale id (LCID), and locale id validation.
// Thread-safe; one collator per LCID and strength is cached. LCID 0 uses the root collation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel::platform {

// Compares two UTF-16 texts by the locale: <0, 0 or >0. ignoreCase compares at secondary strength.
int compareWide(std::uint32_t lcid, bool ignoreCase, std::u16string_view a, std::u16string_view b);

// Compares two 8-bit texts by the locale: the texts are decoded with `codePage` and compared as
// compareWide.
int compareAnsi(std::uint32_t lcid, bool ignoreCase, std::uint32_t codePage, std::string_view a,
                std::string_view b);

// Sort keys: byte strings whose unsigned lexicographic order (bytewise, then the shorter first)
// is the order compareWide / compareAnsi give the same texts under the same locale and case
// rule, equal keys for texts that compare equal. The key is appended to `out` without a
// terminator; a bulk sort keys every text once and then compares bytes. May throw
// std::bad_alloc when `out` grows.
void appendSortKeyWide(std::uint32_t lcid, bool ignoreCase, std::u16string_view text,
                       std::vector<std::uint8_t>& out);
void appendSortKeyAnsi(std::uint32_t lcid, bool ignoreCase, std::uint32_t codePage,
                       std::string_view text, std::vector<std::uint8_t>& out);

// True when the LCID maps to a known locale.
bool isValidLocale(std::uint32_t lcid);

// The default ANSI code page of a locale (for example 1252 for 1033, 932 for 1041); 0 when unknown.
std::uint32_t ansiCodePageOfLocale(std::uint32_t lcid);

}  // namespace ostrel::platform
