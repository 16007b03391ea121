// Small ASCII character tests shared by the text forms (locale-independent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ostrel::types {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char toAsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
// The C runtime's white space: space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool equalsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toAsciiLower(a[i]) != toAsciiLower(b[i])) return false;
  }
  return true;
}

// Whether `hit` holds for a word of the text's bytes: eight bytes at a time, the last word
// overlapping the one before it, and a text shorter than a word assembled from overlapping
// loads of four, two or one bytes (the bytes not loaded are zero). Never reads past the text.
// `hit` must answer for a set of bytes, whatever their order and repetition.
template <class Hit>
inline bool anyWordHit(const char* p, std::size_t n, Hit hit) {
  const auto load = [p](std::size_t at, auto word) {
    std::memcpy(&word, p + at, sizeof word);
    return static_cast<std::uint64_t>(word);
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (hit(load(i, std::uint64_t{}))) return true;
    return hit(load(n - 8, std::uint64_t{}));
  }
  if (n >= 4) return hit(load(0, std::uint32_t{}) | load(n - 4, std::uint32_t{}) << 32);
  if (n >= 2) return hit(load(0, std::uint16_t{}) | load(n - 2, std::uint16_t{}) << 16);
  return n == 1 && hit(load(0, std::uint8_t{}));
}

// True when the text holds a byte of 0x80 or above.
inline bool hasHighByte(std::string_view text) {
  return anyWordHit(text.data(), text.size(),
                    [](std::uint64_t w) { return (w & 0x8080808080808080ull) != 0; });
}

// True when the text holds a byte of 0x80 or above or an "&".
inline bool hasHighByteOrAmpersand(std::string_view text) {
  return anyWordHit(text.data(), text.size(), [](std::uint64_t w) {
    const std::uint64_t x = w ^ 0x2626262626262626ull;  // a zero byte where w has an "&"
    return ((w | ((x - 0x0101010101010101ull) & ~x)) & 0x8080808080808080ull) != 0;
  });
}

}  // namespace ostrel::types
