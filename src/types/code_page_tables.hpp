// Per-code-page tables of a single-byte code page whose bytes below 0x80 are ASCII: each byte's
// UTF-16 unit and UTF-8 bytes, the byte it comes back as after a trip through UTF-8, and the
// byte of each UTF-16 unit. They give the same results as the platform's conversions, one
// character at a time, without a call per text.
//
// Not thread-safe as a whole: build(), narrowPage() and twoByteUnits() change the object; wide(),
// utf8(), utf8Length() and roundTrip() only read what build() made, so once built they may be used
// by several threads while no thread calls the other two.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::types {

class CodePageTables {
 public:
  // Builds the tables of `codePage` (once; a later call for the same code page keeps them).
  // False, and the tables unusable, for a code page that is not single-byte, whose bytes below
  // 0x80 are not ASCII, or whose surrogates the platform converts in neither of the two ways
  // pairIsOneCharacter() tells apart.
  bool build(std::uint32_t codePage);
  bool usable() const { return usable_; }
  std::uint32_t codePage() const { return codePage_; }

  // The UTF-16 unit of a byte (U+FFFD where the code page has none or gives a surrogate).
  char16_t wide(std::uint8_t b) const { return wide_[b]; }
  // The UTF-8 bytes of wide(b): 1 to 3 of them.
  const char* utf8(std::uint8_t b) const { return utf8_[b].data(); }
  std::uint8_t utf8Length(std::uint8_t b) const { return utf8Length_[b]; }
  // The byte that b's character becomes when it is turned into the code page again.
  std::uint8_t roundTrip(std::uint8_t b) const { return roundTrip_[b]; }
  // True when roundTrip(b) == b for every byte.
  bool roundTripKeepsBytes() const { return roundTripKeepsBytes_; }

  // The bytes of the 256 UTF-16 units whose high byte is `high` (the surrogates of their pages
  // become '?'), asked of the platform the first time a unit of the page is converted; null
  // when the platform did not give one byte per unit.
  const std::uint8_t* narrowPage(unsigned high) {
    high &= 0xFF;
    return narrowTried_[high] ? narrow_[high].get() : fillNarrowPage(high);
  }
  // The bytes of the units 0x000 to 0x7FF, the characters of two-byte UTF-8 sequences, in one
  // table indexed by the unit (made from their pages the first time); null when a page is.
  const std::uint8_t* twoByteUnits() { return twoByteTried_ ? twoByte_.get() : fillTwoByteUnits(); }
  // The byte a surrogate the code page lacks becomes.
  std::uint8_t defaultByte() const { return defaultByte_; }
  // True when the platform turns a high surrogate followed by a low one into one defaultByte();
  // false when each of the two becomes one. Every other surrogate is one defaultByte().
  bool pairIsOneCharacter() const { return pairIsOneCharacter_; }

 private:
  const std::uint8_t* fillNarrowPage(unsigned high);
  const std::uint8_t* fillTwoByteUnits();
  // The bytes of `units` (ASCII and surrogates) as the tables give them, pairs one character
  // or one per half as `pairIsOne` says.
  std::string surrogateBytes(std::u16string_view units, bool pairIsOne) const;

  std::uint32_t codePage_ = 0;
  bool tried_ = false;
  bool usable_ = false;
  bool roundTripKeepsBytes_ = false;
  std::uint8_t defaultByte_ = '?';
  bool pairIsOneCharacter_ = true;
  std::array<char16_t, 256> wide_{};
  std::array<std::array<char, 4>, 256> utf8_{};
  std::array<std::uint8_t, 256> utf8Length_{};
  std::array<std::uint8_t, 256> roundTrip_{};
  std::array<std::unique_ptr<std::uint8_t[]>, 256> narrow_{};
  std::array<bool, 256> narrowTried_{};
  std::unique_ptr<std::uint8_t[]> twoByte_;
  bool twoByteTried_ = false;
};

}  // namespace ostrel::types
