// Tables of a single-byte code page, made from the platform's own conversions so that every
// entry is what a conversion of that one character gives.
#include "types/code_page_tables.hpp"

#include <cstring>
#include <iterator>
#include <string>

#include "platform/codepage.hpp"

namespace ostrel::types {

// Builds per-byte lookup tables by sending all 256 byte values through the platform's conversion
// to UTF-16 and back, then probing how it treats surrogates. A code page that fails a check stays
// unusable. build() has to run first, because the two fill functions below make their tables on
// demand from the code page and default byte it stores.
bool CodePageTables::build(std::uint32_t codePage) {
  // A failed code page is remembered as well: asking for it again returns false without another
  // platform call.
  if (tried_ && codePage_ == codePage) return usable_;
  tried_ = true;
  codePage_ = codePage;
  usable_ = false;
  // Frees the pages of the previous code page, so pointers obtained earlier from narrowPage() or
  // twoByteUnits() dangle from here on.
  for (auto& page : narrow_) page.reset();
  narrowTried_.fill(false);
  twoByte_.reset();
  twoByteTried_ = false;
  if (!platform::isValidCodePage(codePage) || platform::isMultiByteCodePage(codePage)) return false;
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<char>(b);
  std::u16string units;
  if (!platform::multiByteToWide(codePage, all, units) || units.size() != 256) return false;
  for (int b = 0; b < 256; ++b) {
    char16_t u = units[static_cast<std::size_t>(b)];
    if (b < 0x80 && u != b) return false;  // ASCII must be itself: markup is read in place
    // A lone surrogate has no valid UTF-8 form, while U+FFFD encodes as three ordinary bytes.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    wide_[b] = u;
    auto& out = utf8_[b];
    if (u < 0x80) {
      out[0] = static_cast<char>(u);
      utf8Length_[b] = 1;
    } else if (u < 0x800) {
      out[0] = static_cast<char>(0xC0 | (u >> 6));
      out[1] = static_cast<char>(0x80 | (u & 0x3F));
      utf8Length_[b] = 2;
    } else {
      // U+20AC, for example, becomes E2 82 AC.
      out[0] = static_cast<char>(0xE0 | (u >> 12));
      out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (u & 0x3F));
      utf8Length_[b] = 3;
    }
  }
  std::string back;
  // Converts wide_, not the raw units, so a byte replaced by U+FFFD comes back as whatever the
  // platform gives for that character.
  if (!platform::wideToMultiByte(codePage, std::u16string_view(wide_.data(), 256), back) ||
      back.size() != 256)
    return false;
  roundTripKeepsBytes_ = true;
  for (int b = 0; b < 256; ++b) {
    roundTrip_[b] = static_cast<std::uint8_t>(back[static_cast<std::size_t>(b)]);
    if (roundTrip_[b] != b) roundTripKeepsBytes_ = false;
  }
  const char16_t lone = 0xD800;
  if (!platform::wideToMultiByte(codePage, std::u16string_view(&lone, 1), back) || back.size() != 1)
    return false;
  // Must be set before the probe, since surrogateBytes() builds its expected text from it.
  defaultByte_ = static_cast<std::uint8_t>(back[0]);
  // Platforms differ in how a pair of surrogates comes out: as one character or as one per
  // half. Surrogates alone, in pairs and out of order tell which; any other result leaves the
  // conversion to the platform.
  static constexpr char16_t kProbe[] = {0xD83D, 0xDE00, 0xD800, 0xD800, 0xDC00,
                                        u'a',   0xDC00, 0xD800, 0xDBFF, 0xDFFF};
  const std::u16string_view probe(kProbe, std::size(kProbe));
  if (!platform::wideToMultiByte(codePage, probe, back)) return false;
  // With pairs as one character the ten probe units give 7 bytes, three defaults, "a" and three
  // defaults; with one per half they give 10.
  if (back == surrogateBytes(probe, true)) {
    pairIsOneCharacter_ = true;
  } else if (back == surrogateBytes(probe, false)) {
    pairIsOneCharacter_ = false;
  } else {
    return false;
  }
  // Set last, so every early return above leaves the object unusable even with some tables filled.
  usable_ = true;
  return true;
}

std::string CodePageTables::surrogateBytes(std::u16string_view units, bool pairIsOne) const {
  std::string out;
  bool afterHigh = false;
  for (const char16_t u : units) {
    const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (!surrogate) {
      out += static_cast<char>(u);  // ASCII only
    } else if (!(pairIsOne && low && afterHigh)) {
      out += static_cast<char>(defaultByte_);
    }
    afterHigh = surrogate && !low;
  }
  return out;
}

const std::uint8_t* CodePageTables::fillNarrowPage(unsigned high) {
  // Marked before the work, so a failure is not retried: narrowPage() then returns the null entry.
  narrowTried_[high] = true;
  if (!usable_) return nullptr;
  std::u16string units;
  for (unsigned low = 0; low < 256; ++low) {
    const unsigned u = high << 8 | low;
    // Surrogates keep the default byte; for pages 0xD8 to 0xDF nothing is left to convert.
    if (u < 0xD800 || u > 0xDFFF) units.push_back(static_cast<char16_t>(u));
  }
  auto page = std::make_unique<std::uint8_t[]>(256);
  for (unsigned low = 0; low < 256; ++low) page[low] = defaultByte_;
  if (!units.empty()) {
    std::string bytes;
    if (!platform::wideToMultiByte(codePage_, units, bytes) || bytes.size() != units.size())
      return nullptr;
    for (std::size_t i = 0; i < units.size(); ++i)
      page[units[i] & 0xFF] = static_cast<std::uint8_t>(bytes[i]);
  }
  narrow_[high] = std::move(page);
  return narrow_[high].get();
}

const std::uint8_t* CodePageTables::fillTwoByteUnits() {
  twoByteTried_ = true;
  auto table = std::make_unique<std::uint8_t[]>(0x800);
  for (unsigned high = 0; high < 8; ++high) {
    const std::uint8_t* page = narrowPage(high);
    if (!page) return nullptr;
    // Unit 0x3A9 lands at 3 * 256 + 0xA9, its own value.
    std::memcpy(table.get() + high * 256, page, 256);
  }
  twoByte_ = std::move(table);
  return twoByte_.get();
}

}  // namespace ostrel::types
