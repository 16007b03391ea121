// Base64 encoding and decoding.
#include "types/base64.hpp"

#include <array>
#include <bit>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define OSTREL_BASE64_BLOCKS 1
#endif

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
  // While eight bytes are left, two groups are read as one 64-bit unit; while a fourth byte
  // follows the group, one group as a 32-bit unit.
  for (; i + 8 <= n; i += 6) {
    std::uint64_t w;
    std::memcpy(&w, src + i, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    std::memcpy(p, &kPairs[w >> 52], 2);
    std::memcpy(p + 2, &kPairs[(w >> 40) & 0xFFF], 2);
    std::memcpy(p + 4, &kPairs[(w >> 28) & 0xFFF], 2);
    std::memcpy(p + 6, &kPairs[(w >> 16) & 0xFFF], 2);
    p += 8;
  }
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

namespace {
template <typename Word>
inline void storeBigEndian(std::uint8_t* to, Word w) {
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof w == 8) w = __builtin_bswap64(w);
    if constexpr (sizeof w == 4) w = __builtin_bswap32(w);
    if constexpr (sizeof w == 2) w = __builtin_bswap16(w);
  }
  std::memcpy(to, &w, sizeof w);
}

// The 24 bits of the group of four characters at u, or a value with kNotData set when any of
// them is not a data character.
inline std::uint32_t groupBits(const unsigned char* u) {
  return kShifted[0][u[0]] | kShifted[1][u[1]] | kShifted[2][u[2]] | kShifted[3][u[3]];
}

#if defined(OSTREL_BASE64_BLOCKS)
// Blocks of sixteen data characters at u, at most `blocks` of them, up to the first block
// holding another character: twelve bytes each at out, with the processor's byte shuffles (the
// caller asks only where the processor has them). Returns the blocks decoded.
[[gnu::target("ssse3")]] std::size_t decodeDataBlocks(const unsigned char* u, std::size_t blocks,
                                                      std::uint8_t* out) {
  // A character is data when the entries of its low and of its high nibble share no bit (every
  // byte of 0x80 and above fails by bit 0x10); its six bits are the character plus the entry of
  // its high nibble, one less for "/".
  const __m128i lowEntries = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i highEntries = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i shifts = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t b = 0;
  for (; b < blocks; ++b, u += 16, out += 12) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
    const __m128i low = _mm_and_si128(c, nibble);
    const __m128i shared =
        _mm_and_si128(_mm_shuffle_epi8(lowEntries, low), _mm_shuffle_epi8(highEntries, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(shared, _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i bits =
        _mm_add_epi8(c, _mm_shuffle_epi8(shifts, _mm_add_epi8(_mm_cmpeq_epi8(c, slash), high)));
    // Pairs (first * 64 + second), then pairs of pairs (first * 4096 + second): the group's 24
    // bits in each 32-bit lane, low byte first.
    const __m128i pairs = _mm_maddubs_epi16(bits, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    const __m128i bytes = _mm_shuffle_epi8(groups, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    const auto last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    std::memcpy(out + 8, &last, sizeof last);
  }
  return b;
}

bool hasByteShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// Decodes the groups of four data characters at u, at most maxGroups of them, up to the first
// group holding another character: three bytes each at out (with no destination only counted).
// Returns the groups decoded. Sixteen characters are tested and decoded at once while they last.
std::size_t decodeDataGroups(const unsigned char* u, std::size_t maxGroups, std::uint8_t* out) {
  std::size_t g = 0;
  if (out) {
    for (; g + 4 <= maxGroups; g += 4, u += 16, out += 12) {
      const std::uint32_t a = groupBits(u);
      const std::uint32_t b = groupBits(u + 4);
      const std::uint32_t c = groupBits(u + 8);
      const std::uint32_t d = groupBits(u + 12);
      if ((a | b | c | d) & kNotData) break;
      // Six bytes from the top of each word: the first eight stored at once, the last two of
      // them written again by the four after.
      const std::uint64_t first = std::uint64_t{a} << 40 | std::uint64_t{b} << 16;
      const std::uint64_t second = std::uint64_t{c} << 40 | std::uint64_t{d} << 16;
      storeBigEndian(out, first);
      storeBigEndian(out + 6, static_cast<std::uint32_t>(second >> 32));
      storeBigEndian(out + 10, static_cast<std::uint16_t>(second >> 16));
    }
    for (; g < maxGroups; ++g, u += 4, out += 3) {
      const std::uint32_t v = groupBits(u);
      if (v & kNotData) break;
      storeBigEndian(out, static_cast<std::uint16_t>(v >> 8));
      out[2] = static_cast<std::uint8_t>(v);
    }
    return g;
  }
  for (; g + 4 <= maxGroups; g += 4, u += 16)
    if ((groupBits(u) | groupBits(u + 4) | groupBits(u + 8) | groupBits(u + 12)) & kNotData) break;
  for (; g < maxGroups; ++g, u += 4)
    if (groupBits(u) & kNotData) break;
  return g;
}

// decodeDataGroups of a run that may be long: sixteen characters a step with the processor's
// byte shuffles where it has them.
std::size_t decodeDataRun(const unsigned char* u, std::size_t maxGroups, std::uint8_t* out) {
  std::size_t g = 0;
#if defined(OSTREL_BASE64_BLOCKS)
  if (out && maxGroups >= 8 && hasByteShuffles()) g = 4 * decodeDataBlocks(u, maxGroups / 4, out);
#endif
  return g + decodeDataGroups(u + 4 * g, maxGroups - g, out ? out + 3 * g : nullptr);
}
}  // namespace

std::size_t decodeBase64(const char* text, std::size_t length, std::uint8_t* dest,
                         std::size_t destCapacity) {
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  if (length > 0 && length <= kPieceLength && length % 4 == 0 &&
      (!dest || length / 4 * 3 <= destCapacity)) {
    // One piece of whole groups with room for them, the form of every short written value: its
    // groups but the last are data characters (else the general loop below takes it from the
    // start); the last gives what the rules give a group, padding or not.
    const std::size_t groups = length / 4 - 1;
    if (decodeDataGroups(u, groups, dest) == groups) {
      const std::size_t at = 4 * groups;
      const std::int8_t a = valueOf(text[at]);
      const std::int8_t b = valueOf(text[at + 1]);
      const std::int8_t c = valueOf(text[at + 2]);
      const std::int8_t d = valueOf(text[at + 3]);
      std::size_t count = 3 * groups;
      if (a < 0 || b < 0 || c == kNotInAlphabet || d == kNotInAlphabet) return count;
      const auto x = static_cast<std::uint32_t>(a);
      const auto y = static_cast<std::uint32_t>(b);
      if (dest) dest[count] = static_cast<std::uint8_t>(x << 2 | y >> 4);
      ++count;
      if (c == kPad) return count;
      const auto z = static_cast<std::uint32_t>(c);
      if (dest) dest[count] = static_cast<std::uint8_t>(((y << 4) & 0xF0) | z >> 2);
      ++count;
      if (d == kPad) return count;
      if (dest)
        dest[count] = static_cast<std::uint8_t>(((z << 6) & 0xC0) | static_cast<std::uint32_t>(d));
      return count + 1;
    }
  }
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < length) {
    while (i < length && valueOf(text[i]) == kNotInAlphabet) ++i;
    // Groups of data characters from the start of the piece on, with room for their bytes, in
    // bulk: a piece holding only those ends where the next begins, with no character to pass
    // over, so the run may go on through several pieces.
    std::size_t pieceStart = i;
    const std::size_t whole = (length - i) / 4;
    std::size_t groups;
    if (!dest) {
      groups = decodeDataGroups(u + i, whole, nullptr);
    } else {
      const std::size_t room = count < destCapacity ? (destCapacity - count) / 3 : 0;
      groups = decodeDataRun(u + i, whole < room ? whole : room, dest + count);
      if (groups == room && room < whole) {
        // The room ends within the run: the group there gives the bytes that fit, the rest of
        // the run is counted.
        const std::uint32_t v = groupBits(u + i + 4 * groups);
        if (!(v & kNotData)) {
          for (std::size_t k = 0, at = count + 3 * groups; k < 3 && at < destCapacity; ++k, ++at)
            dest[at] = static_cast<std::uint8_t>(v >> (16 - 8 * k));
          ++groups;
          groups += decodeDataGroups(u + i + 4 * groups, whole - groups, nullptr);
        }
      }
    }
    if (groups > 0) {
      i += 4 * groups;
      count += 3 * groups;
      pieceStart += 4 * groups / kPieceLength * kPieceLength;
      if (i == pieceStart) continue;  // at the start of the next piece
    }
    const std::size_t pieceEnd =
        length - pieceStart < kPieceLength ? length : pieceStart + kPieceLength;
    const auto put = [&count, dest, destCapacity](std::uint32_t byte) {
      if (dest && count < destCapacity) dest[count] = static_cast<std::uint8_t>(byte);
      ++count;
    };
    for (; i + 4 <= pieceEnd; i += 4) {
      const std::int8_t a = valueOf(text[i]);
      const std::int8_t b = valueOf(text[i + 1]);
      const std::int8_t c = valueOf(text[i + 2]);
      const std::int8_t d = valueOf(text[i + 3]);
      if ((a | b | c | d) >= 0) {  // four data characters: three bytes
        const std::uint32_t v =
            (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
            (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
        put(v >> 16);
        put((v >> 8) & 0xFF);
        put(v & 0xFF);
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
