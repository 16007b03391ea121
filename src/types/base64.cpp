// Base64 encoding and decoding.
#include "types/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace ostrel::types {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t kNotInAlphabet = -1;
constexpr std::int8_t kPad = -2;

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = kNotInAlphabet;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  t[static_cast<unsigned char>('=')] = kPad;
  return t;
}
constexpr std::array<std::int8_t, 256> kDecode = makeDecodeTable();

// kShifted[k][c]: the six bits of data character c placed for position k of a group; any other
// character sets the top bit, so one OR of four entries tells a whole group of data apart.
constexpr std::uint32_t kNotData = 0x80000000u;
using ShiftedTable = std::array<std::array<std::uint32_t, 256>, 4>;
constexpr ShiftedTable makeShiftedTables() {
  ShiftedTable t{};
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 256; ++c)
      t[k][c] = kDecode[c] >= 0 ? static_cast<std::uint32_t>(kDecode[c]) << (18 - 6 * k) : kNotData;
  return t;
}
constexpr ShiftedTable kShifted = makeShiftedTables();

// kPairs[v]: the two alphabet characters of the twelve bits v, laid out so that the 16-bit unit
// copied to memory reads in text order.
constexpr std::array<std::uint16_t, 4096> makePairTable() {
  std::array<std::uint16_t, 4096> t{};
  for (int v = 0; v < 4096; ++v) {
    const auto first = static_cast<unsigned char>(kAlphabet[v >> 6]);
    const auto second = static_cast<unsigned char>(kAlphabet[v & 0x3F]);
    if constexpr (std::endian::native == std::endian::little)
      t[v] = static_cast<std::uint16_t>(first | second << 8);
    else
      t[v] = static_cast<std::uint16_t>(first << 8 | second);
  }
  return t;
}
constexpr std::array<std::uint16_t, 4096> kPairs = makePairTable();

// The piece the decoder takes between runs of characters outside the alphabet.
constexpr std::size_t kPieceLength = 76;

std::int8_t valueOf(char c) { return kDecode[static_cast<unsigned char>(c)]; }

}  // namespace

std::size_t encodeBase64(const std::uint8_t* src, std::size_t n, char* out) {
  char* p = out;
  std::size_t i = 0;
  // Twelve bits at a time through the pair table: two lookups and two two-byte stores per group.
  // While a fourth byte follows the group, the group is read as one 32-bit unit.
  for (; i + 4 <= n; i += 3) {
    std::uint32_t w;
    std::memcpy(&w, src + i, 4);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
    const std::uint32_t v = w >> 8;
    std::memcpy(p, &kPairs[v >> 12], 2);
    std::memcpy(p + 2, &kPairs[v & 0xFFF], 2);
    p += 4;
  }
  if (i + 3 <= n) {
    const std::uint32_t v = (static_cast<std::uint32_t>(src[i]) << 16) |
                            (static_cast<std::uint32_t>(src[i + 1]) << 8) | src[i + 2];
    std::memcpy(p, &kPairs[v >> 12], 2);
    std::memcpy(p + 2, &kPairs[v & 0xFFF], 2);
    p += 4;
    i += 3;
  }
  if (i < n) {
    const bool two = i + 2 == n;
    const std::uint32_t v = (static_cast<std::uint32_t>(src[i]) << 16) |
                            (two ? static_cast<std::uint32_t>(src[i + 1]) << 8 : 0u);
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 0x3F];
    p[2] = two ? kAlphabet[(v >> 6) & 0x3F] : '=';
    p[3] = '=';
    p += 4;
  }
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

std::size_t decodeBase64(const char* text, std::size_t length, std::uint8_t* dest,
                         std::size_t destCapacity) {
  std::size_t count = 0;
  const auto put = [&](std::uint32_t byte) {
    if (dest && count < destCapacity) dest[count] = static_cast<std::uint8_t>(byte);
    ++count;
  };
  std::size_t i = 0;
  while (i < length) {
    while (i < length && valueOf(text[i]) == kNotInAlphabet) ++i;
    const std::size_t pieceEnd = length - i < kPieceLength ? length : i + kPieceLength;
    if (dest && length - i >= 4) {
      // Groups of four data characters with room for their three bytes: no per-byte tests.
      const std::size_t room = count < destCapacity ? (destCapacity - count) / 3 : 0;
      std::size_t groups = (pieceEnd - i) / 4;
      if (groups > room) groups = room;
      const auto* u = reinterpret_cast<const unsigned char*>(text);
      for (; groups > 0; --groups, i += 4) {
        const std::uint32_t v = kShifted[0][u[i]] | kShifted[1][u[i + 1]] | kShifted[2][u[i + 2]] |
                                kShifted[3][u[i + 3]];
        if (v & kNotData) break;
        dest[count] = static_cast<std::uint8_t>(v >> 16);
        dest[count + 1] = static_cast<std::uint8_t>(v >> 8);
        dest[count + 2] = static_cast<std::uint8_t>(v);
        count += 3;
      }
    }
    for (; i + 4 <= pieceEnd; i += 4) {
      const std::int8_t a = valueOf(text[i]);
      const std::int8_t b = valueOf(text[i + 1]);
      const std::int8_t c = valueOf(text[i + 2]);
      const std::int8_t d = valueOf(text[i + 3]);
      if ((a | b | c | d) >= 0) {  // four data characters: three bytes
        const std::uint32_t v =
            (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
            (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
        if (dest && count + 3 <= destCapacity) {
          dest[count] = static_cast<std::uint8_t>(v >> 16);
          dest[count + 1] = static_cast<std::uint8_t>(v >> 8);
          dest[count + 2] = static_cast<std::uint8_t>(v);
          count += 3;
        } else {
          put(v >> 16);
          put((v >> 8) & 0xFF);
          put(v & 0xFF);
        }
        continue;
      }
      // Only whole groups decode: two data characters, then data or padding.
      if (a < 0 || b < 0 || c == kNotInAlphabet || d == kNotInAlphabet) continue;
      put((static_cast<std::uint32_t>(a) << 2) | (static_cast<std::uint32_t>(b) >> 4));
      if (c == kPad) continue;
      put(((static_cast<std::uint32_t>(b) << 4) & 0xF0) | (static_cast<std::uint32_t>(c) >> 2));
      if (d == kPad) continue;
      put(((static_cast<std::uint32_t>(c) << 6) & 0xC0) | static_cast<std::uint32_t>(d));
    }
    i = pieceEnd;  // a trailing partial group is dropped
  }
  return count;
}

}  // namespace ostrel::types
