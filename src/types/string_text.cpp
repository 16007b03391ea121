// 8-bit and UTF-16 string text forms.
#include "types/string_text.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage.hpp"
#include "types/ascii.hpp"

namespace ostrel::types {
namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;
constexpr char16_t kReplacement = 0xFFFD;

struct Reference {
  enum Kind { None, Numeric, Char } kind = None;
  std::uint32_t value = 0;  // the number (low 32 bits) or the character
  bool tooLarge = false;    // the number exceeds the Unicode range
  std::size_t consumed = 0;
};

int digitValue(char c, bool hex) {
  if (isAsciiDigit(c)) return c - '0';
  if (hex) {
    const char l = toAsciiLower(c);
    if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  }
  return -1;
}

// Hands the UTF-16 units of a code point to `put`: one unit, a surrogate pair, or U+FFFD for
// a number beyond the Unicode range.
template <typename PutUnit>
void putCodePointUnits(std::uint32_t cp, PutUnit put) {
  if (cp <= 0xFFFF) {
    put(cp);
  } else if (cp <= kMaxCodePoint) {
    cp -= 0x10000;
    put(0xD800 + (cp >> 10));
    put(0xDC00 + (cp & 0x3FF));
  } else {
    put(kReplacement);
  }
}

// One UTF-8 sequence of an 8-bit string value to UTF-16 units handed to `put`, as the output
// layer's UTF-8 to code page conversion reads it: continuation bytes are not examined; a byte
// that starts no sequence, or a lead byte without enough bytes, becomes a space.
template <typename PutUnit>
void decodeUtf8Sequence(const std::uint8_t* s, std::size_t n, PutUnit put) {
  std::size_t k = 0;
  while (k < n) {
    const std::uint8_t b = s[k];
    if (b < 0x80) {
      put(b);
      ++k;
    } else if (b >= 0xC2 && b <= 0xDF && k + 1 < n) {
      put(((b & 0x1Fu) << 6) | (s[k + 1] & 0x3Fu));
      k += 2;
    } else if (b >= 0xE0 && b <= 0xEF && k + 2 < n) {
      put(((b & 0x0Fu) << 12) | ((s[k + 1] & 0x3Fu) << 6) | (s[k + 2] & 0x3Fu));
      k += 3;
    } else if (b >= 0xF0 && b <= 0xF7 && k + 3 < n) {
      putCodePointUnits((static_cast<std::uint32_t>(b & 0x07) << 18) |
                            (static_cast<std::uint32_t>(s[k + 1] & 0x3F) << 12) |
                            (static_cast<std::uint32_t>(s[k + 2] & 0x3F) << 6) | (s[k + 3] & 0x3Fu),
                        put);
      k += 4;
    } else {
      put(u' ');
      ++k;
    }
  }
}

// The bytes of a word loaded from memory in the order of their addresses, lowest first.
inline std::uint64_t littleEndianOrder(std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(w);
  return w;
}

// The length of the run at `p` that holds no "&" and, when `stopHigh`, no byte of 0x80 or
// above: eight bytes at a time.
std::size_t plainLength(const char* p, std::size_t n, bool stopHigh) {
  const std::uint64_t highMask = stopHigh ? 0x8080808080808080ull : 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t x = w ^ 0x2626262626262626ull;  // a zero byte where w has an "&"
    // The lowest marked byte is exact (a borrow only marks bytes above a zero byte).
    const std::uint64_t hit =
        (((x - 0x0101010101010101ull) & ~x) & 0x8080808080808080ull) | (w & highMask);
    if (hit) return i + static_cast<std::size_t>(std::countr_zero(littleEndianOrder(hit)) / 8);
  }
  while (i < n && p[i] != '&' && !(stopHigh && static_cast<std::uint8_t>(p[i]) >= 0x80)) ++i;
  return i;
}

// A reference the single-pass decoders take: one of the five named ones written out, or a
// complete numeric one of at most U+10FFFF. `numeric` tells the two apart.
struct ExactReference {
  std::uint32_t value = 0;
  std::size_t consumed = 0;
  bool numeric = false;
};

inline bool exactReference(const char* text, std::size_t length, std::size_t i, ExactReference& r) {
  const std::size_t rest = length - i;
  const char* p = text + i;
  if (rest < 4) return false;  // the shortest, "&lt;", has four characters
  const auto named = [&](const char* word, std::size_t n, char value) {
    if (rest < n || std::memcmp(p + 1, word, n - 1) != 0) return false;
    r = ExactReference{static_cast<std::uint8_t>(value), n, false};
    return true;
  };
  switch (p[1]) {
    case '#': {
      // Three decimal digits, the common form ("&#013;"), at once.
      const auto digit = [&](std::size_t k) { return static_cast<unsigned>(p[k] - '0'); };
      if (rest >= 6 && p[5] == ';' && digit(2) < 10 && digit(3) < 10 && digit(4) < 10) {
        r = ExactReference{digit(2) * 100 + digit(3) * 10 + digit(4), 6, true};
        return true;
      }
      std::size_t j = 2;
      const bool hex = p[j] == 'x' || p[j] == 'X';
      if (hex) ++j;
      const std::size_t first = j;
      std::uint32_t v = 0;
      if (hex) {
        for (int d; j < rest && (d = digitValue(p[j], true)) >= 0; ++j) {
          v = v * 16 + static_cast<std::uint32_t>(d);
          if (v > kMaxCodePoint) return false;
        }
      } else {
        for (; j < rest && isAsciiDigit(p[j]); ++j) {
          v = v * 10 + static_cast<std::uint32_t>(p[j] - '0');
          if (v > kMaxCodePoint) return false;
        }
      }
      if (j == first || j >= rest || p[j] != ';') return false;
      r = ExactReference{v, j + 1, true};
      return true;
    }
    case 'a':
      return p[2] == 'm' ? named("amp;", 5, '&') : named("apos;", 6, '\'');
    case 'l':
      return named("lt;", 4, '<');
    case 'g':
      return named("gt;", 4, '>');
    case 'q':
      return named("quot;", 6, '"');
    default:
      return false;
  }
}

// The reference starting at text[i] == '&'. Only the characters that tell the references
// apart are examined; the consumed count never reaches past the text.
Reference readReference(const char* text, std::size_t length, std::size_t i) {
  Reference r;
  // The common forms, written out in full, are read as they would be below.
  if (ExactReference e; exactReference(text, length, i, e)) {
    r.kind = e.numeric ? Reference::Numeric : Reference::Char;
    r.value = e.value;
    r.consumed = e.consumed;
    return r;
  }
  const auto at = [&](std::size_t k) { return k < length ? text[k] : '\0'; };
  const std::size_t rest = length - i;
  const char first = at(i + 1);
  if (first == '#') {
    std::size_t j = i + 2;
    const bool hex = at(j) == 'x' || at(j) == 'X';
    if (hex) ++j;
    const std::uint32_t base = hex ? 16 : 10;
    for (int d; j < length && (d = digitValue(text[j], hex)) >= 0; ++j) {
      const std::uint64_t next =
          static_cast<std::uint64_t>(r.value) * base + static_cast<std::uint32_t>(d);
      if (next > kMaxCodePoint) r.tooLarge = true;
      r.value = static_cast<std::uint32_t>(next);
    }
    while (j < length && text[j] != ';') ++j;
    r.kind = Reference::Numeric;
    r.consumed = (j < length ? j + 1 : length) - i;
    return r;
  }
  // Named references, told apart by their first letters alone: &amp; &apos; &gt; &lt; &quot;.
  if (first == 'a') {
    const bool apos = at(i + 2) == 'p';
    r.value = apos ? '\'' : '&';
    r.consumed = apos ? 6 : 5;
  } else if (first == 'g' || first == 'l') {
    r.value = first == 'g' ? '>' : '<';
    r.consumed = 4;
  } else if (first == 'q') {
    r.value = '"';
    r.consumed = 6;
  } else {
    return r;
  }
  r.kind = Reference::Char;
  if (r.consumed > rest) r.consumed = rest;
  return r;
}

// The length of the sequence a byte of 128 or above starts in an 8-bit string value.
std::size_t sequenceLength(std::uint8_t b) {
  return b <= 223 ? 2 : b <= 239 ? 3 : b <= 247 ? 4 : 1;
}

class ByteSink {
 public:
  ByteSink(std::uint8_t* dest, std::size_t capacity) : dest_(dest), capacity_(capacity) {}
  void put(std::uint8_t b) {
    if (dest_ && count_ < capacity_) dest_[count_] = b;
    ++count_;
  }
  void put(const char* s, std::size_t n) {
    if (dest_ && count_ < capacity_) {
      const std::size_t room = capacity_ - count_;
      std::memcpy(dest_ + count_, s, n < room ? n : room);
    }
    count_ += n;
  }
  // Room for `n` bytes at the end of the output (n at most 16), or null; when only counting,
  // a place whose bytes are not kept. advance() takes what was written there.
  std::uint8_t* room(std::size_t n) {
    if (!dest_) return discard_;
    return count_ < capacity_ && capacity_ - count_ >= n ? dest_ + count_ : nullptr;
  }
  void advance(std::size_t n) { count_ += n; }
  std::size_t count() const { return count_; }

 private:
  std::uint8_t* dest_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::uint8_t discard_[16];
};

// The output of a decoder whose destination holds every byte it can write (a one-pass decoder
// writes no more bytes than its text has, plus the zero): no test per byte.
class RawSink {
 public:
  RawSink(std::uint8_t* dest, std::size_t capacity)
      : begin_(dest), p_(dest), end_(dest + capacity) {}
  void put(std::uint8_t b) { *p_++ = b; }
  void put(const char* s, std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - p_)) n = static_cast<std::size_t>(end_ - p_);
    if (n <= 8) {
      for (std::size_t k = 0; k < n; ++k) p_[k] = static_cast<std::uint8_t>(s[k]);
    } else {
      std::memcpy(p_, s, n);
    }
    p_ += n;
  }
  std::uint8_t* room(std::size_t n) {
    return static_cast<std::size_t>(end_ - p_) >= n ? p_ : nullptr;
  }
  void advance(std::size_t n) { p_ += n; }
  std::size_t count() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
  std::uint8_t* begin_;
  std::uint8_t* p_;
  std::uint8_t* end_;
};

class UnitSink {
 public:
  UnitSink(std::uint8_t* dest, std::size_t capacity) : dest_(dest), capacity_(capacity) {}
  void put(std::uint32_t unit) {
    const std::size_t at = count_ * 2;
    if (dest_ && at + 2 <= capacity_) {
      dest_[at] = static_cast<std::uint8_t>(unit);
      dest_[at + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
    ++count_;
  }
  void putCodePoint(std::uint32_t cp) {
    putCodePointUnits(cp, [this](std::uint32_t u) { put(u); });
  }
  std::size_t count() const { return count_; }

 private:
  std::uint8_t* dest_;
  std::size_t capacity_;
  std::size_t count_ = 0;
};

// The code page's bytes of a run of UTF-8 sequences (text[i] is 0x80 or above) through the
// tables, one unit at a time as the platform converts a single-byte code page: every surrogate is
// the default character, but for a low one after a high one where the platform makes the pair
// one character. The run is taken in pieces of kRunPiece units
// as the general conversion takes it. `unitsBefore` units of the run, none of them a surrogate,
// were converted before text[i]. Returns the index after the run.
constexpr std::size_t kRunPiece = std::size_t{1} << 15;  // UTF-16 units

template <class Sink>
std::size_t narrowRun(const char* text, std::size_t length, std::size_t i, TextScratch& scratch,
                      Sink& out, std::size_t unitsBefore = 0) {
  CodePageTables& tables = scratch.tables;
  std::size_t pieceUnits = unitsBefore == 0 ? 0 : (unitsBefore - 1) % kRunPiece + 1;
  bool afterHigh = false;  // the last unit was a high surrogate, already given as the default
  unsigned pageHigh = ~0u;
  const std::uint8_t* page = nullptr;
  const auto put = [&](std::uint32_t u) {
    ++pieceUnits;
    if (u >= 0xD800 && u <= 0xDFFF) {
      const bool low = u >= 0xDC00;
      if (!(low && afterHigh && tables.pairIsOneCharacter())) out.put(tables.defaultByte());
      afterHigh = !low;
      return;
    }
    afterHigh = false;
    if (u >> 8 != pageHigh) {
      pageHigh = u >> 8;
      page = tables.narrowPage(pageHigh);
    }
    if (page) {
      out.put(page[u & 0xFF]);
      return;
    }
    const char16_t unit = static_cast<char16_t>(u);
    if (platform::wideToMultiByte(tables.codePage(), std::u16string_view(&unit, 1), scratch.narrow))
      out.put(scratch.narrow.data(), scratch.narrow.size());
  };
  const auto* s = reinterpret_cast<const std::uint8_t*>(text);
  while (i < length && s[i] >= 0x80) {
    if (pieceUnits >= kRunPiece) {
      pieceUnits = 0;
      afterHigh = false;
    }
    const std::uint8_t b = s[i];
    if (b >= 0xC2 && b <= 0xDF && i + 1 < length) {  // the common two-byte sequence
      put(((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu));
      i += 2;
      continue;
    }
    const std::size_t want = sequenceLength(b);
    const std::size_t n = want < length - i ? want : length - i;
    decodeUtf8Sequence(s + i, n, put);
    i += n;
  }
  return i;
}

// Copies n < 16 bytes with no byte more, in at most two overlapping moves of one width.
inline void copyShort(std::uint8_t* d, const char* s, std::size_t n) {
  if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(d, s, 2);
    std::memcpy(d + n - 2, s + n - 2, 2);
  } else if (n == 1) {
    d[0] = static_cast<std::uint8_t>(s[0]);
  }
}

// Puts the run at `p` (n bytes on) that holds no "&" and, when `stopHigh`, no byte of 0x80 or
// above; returns its length. Scanned and copied 16 bytes at a time while the text and the
// output have room for them.
template <class Sink>
std::size_t putPlainRun(const char* p, std::size_t n, bool stopHigh, Sink& out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i high = stopHigh ? _mm_set1_epi8(static_cast<char>(0x80)) : _mm_setzero_si128();
  while (n - i >= 16) {
    std::uint8_t* d = out.room(16);
    if (!d) break;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_and_si128(v, high))));
    if (stop == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
      out.advance(16);
      i += 16;
      continue;
    }
    const auto k = static_cast<std::size_t>(std::countr_zero(stop));
    copyShort(d, p + i, k);
    out.advance(k);
    return i + k;
  }
#endif
  const std::size_t run = plainLength(p + i, n - i, stopHigh);
  out.put(p + i, run);
  return i + run;
}

// narrowRun from text[i], with the two- and three-byte characters other than surrogates, the
// common ones, straight through the tables up to the first other sequence.
template <class Sink>
std::size_t narrowSequences(const char* text, std::size_t length, std::size_t i,
                            TextScratch& scratch, Sink& out) {
  CodePageTables& tables = scratch.tables;
  const auto* const u = reinterpret_cast<const std::uint8_t*>(text);
  std::size_t units = 0;
  while (i < length && u[i] >= 0x80) {
    const std::uint8_t c = u[i];
    const std::uint8_t* twoByte;
    if (c >= 0xC2 && c <= 0xDF && length - i >= 2 && (twoByte = tables.twoByteUnits())) {
      out.put(twoByte[((c & 0x1Fu) << 6) | (u[i + 1] & 0x3Fu)]);
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && length - i >= 3) {
      const std::uint32_t unit =
          ((c & 0x0Fu) << 12) | ((u[i + 1] & 0x3Fu) << 6) | (u[i + 2] & 0x3Fu);
      const std::uint8_t* page =
          unit >= 0xD800 && unit <= 0xDFFF ? nullptr : tables.narrowPage(unit >> 8);
      if (!page) break;
      out.put(page[unit & 0xFF]);
      i += 3;
    } else {
      break;
    }
    ++units;
  }
  if (i < length && u[i] >= 0x80) return narrowRun(text, length, i, scratch, out, units);
  return i;
}

// Puts the code page's byte (or bytes) of a reference the single-pass decoders take.
template <class Sink>
void putExactReference(const ExactReference& r, TextScratch& scratch, Sink& out) {
  CodePageTables& tables = scratch.tables;
  const std::uint32_t v = r.value;
  if (!r.numeric || v < 0x80 || (v >= 0xD800 && v <= 0xDFFF)) {
    out.put(static_cast<std::uint8_t>(v));  // numbers are kept in 8 bits
    return;
  }
  // The character the reference stands for, in the code page.
  const std::uint8_t* page = v <= 0xFFFF ? tables.narrowPage(v >> 8) : nullptr;
  if (page) {
    out.put(page[v & 0xFF]);
    return;
  }
  scratch.wide.clear();
  putCodePointUnits(v, [&](std::uint32_t u) { scratch.wide.push_back(static_cast<char16_t>(u)); });
  if (platform::wideToMultiByte(tables.codePage(), scratch.wide, scratch.narrow))
    out.put(scratch.narrow.data(), scratch.narrow.size());
}

// decodeText8OnePass into `out`.
template <class Sink>
std::size_t onePass8(const char* text, std::size_t length, bool utf8, TextScratch& scratch,
                     Sink& out) {
  CodePageTables& tables = scratch.tables;
  const bool stopHigh = utf8 || !tables.roundTripKeepsBytes();
  const auto* const u = reinterpret_cast<const std::uint8_t*>(text);
  std::size_t i = 0;
  while (i < length) {
    i += putPlainRun(text + i, length - i, stopHigh, out);
    if (i >= length) break;
    const std::uint8_t c = u[i];
    if (c != '&') {
      if (!utf8) {
        out.put(tables.roundTrip(c));
        ++i;
      } else {
        i = narrowSequences(text, length, i, scratch, out);
      }
      continue;
    }
    // What was written so far is a beginning of what the general path writes: references
    // are read from left to right, and nothing before one depends on it.
    ExactReference r;
    if (!exactReference(text, length, i, r)) return kTakeGeneralPath;
    i += r.consumed;
    putExactReference(r, scratch, out);
  }
  out.put(0);
  return out.count();
}

// The eight bytes at p as a number whose lowest byte is p[0].
inline std::uint64_t loadWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return littleEndianOrder(w);
}

// The first `n` bytes of `s` as loadWord gives them.
constexpr std::uint64_t wordOf(const char* s, std::size_t n) {
  std::uint64_t w = 0;
  for (std::size_t k = n; k-- > 0;) w = w << 8 | static_cast<std::uint8_t>(s[k]);
  return w;
}

// The five named references and "&#" with three decimal digits, told from the eight bytes at
// their "&" by a few comparisons; false for anything else (exactReference reads it then).
inline bool commonReferenceInWord(std::uint64_t w, ExactReference& r) {
  constexpr std::uint64_t k4 = 0xFFFFFFFFull, k5 = 0xFFFFFFFFFFull, k6 = 0xFFFFFFFFFFFFull;
  switch (static_cast<char>(w >> 8)) {
    case '#': {
      if (static_cast<char>(w >> 40) != ';') return false;
      const std::uint64_t d = (w >> 16) & 0xFFFFFF;
      // Each byte a digit: neither below "0" nor above "9" (the lowest byte that is not a
      // digit is marked whatever the bytes above it do).
      if ((((d - 0x303030) | (d + 0x464646)) & 0x808080) != 0) return false;
      r = ExactReference{
          static_cast<std::uint32_t>(((d & 0xF) * 100) + ((d >> 8 & 0xF) * 10) + (d >> 16 & 0xF)),
          6, true};
      return true;
    }
    case 'a':
      if ((w & k5) == wordOf("&amp;", 5)) {
        r = ExactReference{'&', 5, false};
        return true;
      }
      if ((w & k6) == wordOf("&apos;", 6)) {
        r = ExactReference{'\'', 6, false};
        return true;
      }
      return false;
    case 'l':
      if ((w & k4) != wordOf("&lt;", 4)) return false;
      r = ExactReference{'<', 4, false};
      return true;
    case 'g':
      if ((w & k4) != wordOf("&gt;", 4)) return false;
      r = ExactReference{'>', 4, false};
      return true;
    case 'q':
      if ((w & k6) != wordOf("&quot;", 6)) return false;
      r = ExactReference{'"', 6, false};
      return true;
    default:
      return false;
  }
}

// The marks of the bytes of a word that end a plain run: the high bit of each "&" and, when
// kStopHigh, of each byte of 0x80 and above. The lowest mark is exact (a borrow only marks
// bytes above a zero byte); marks above it may be wrong.
template <bool kStopHigh>
inline std::uint64_t stopMarks(std::uint64_t w) {
  const std::uint64_t x = w ^ 0x2626262626262626ull;  // a zero byte where w has an "&"
  const std::uint64_t marks = ((x - 0x0101010101010101ull) & ~x) & 0x8080808080808080ull;
  return kStopHigh ? marks | (w & 0x8080808080808080ull) : marks;
}

// The index of the first of the 16 bytes at p that ends a plain run, or 16 when none does;
// copies them to d when none does.
template <bool kStopHigh>
inline std::size_t blockToStop(const char* p, std::uint8_t* d) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i stop = _mm_cmpeq_epi8(v, _mm_set1_epi8('&'));
  if constexpr (kStopHigh) stop = _mm_or_si128(stop, v);
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
  if (mask) return static_cast<std::size_t>(std::countr_zero(mask));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
  return 16;
#else
  for (std::size_t half = 0; half < 16; half += 8)
    if (const std::uint64_t m = stopMarks<kStopHigh>(loadWord(p + half)))
      return half + static_cast<std::size_t>(std::countr_zero(m) / 8);
  std::memcpy(d, p, 16);
  return 16;
#endif
}

// The index of the first byte that ends a plain run in the last n < 16 bytes of a text of
// `length` bytes ending at `end`, or n when none does. Loads that reach back before the tail
// (never before the text) drop the marks of the bytes before it.
template <bool kStopHigh>
inline std::size_t firstStopInTail(const char* end, std::size_t n, std::size_t length) {
#if defined(__SSE2__)
  if (length >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    __m128i stop = _mm_cmpeq_epi8(v, _mm_set1_epi8('&'));
    if constexpr (kStopHigh) stop = _mm_or_si128(stop, v);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop)) >> (16 - n);
    return mask ? static_cast<std::size_t>(std::countr_zero(mask)) : n;
  }
#endif
  if (n >= 8) {
    if (const std::uint64_t m = stopMarks<kStopHigh>(loadWord(end - n)))
      return static_cast<std::size_t>(std::countr_zero(m) / 8);
    // The last eight bytes; those of them already looked at hold no stop.
    if (const std::uint64_t m = stopMarks<kStopHigh>(loadWord(end - 8)))
      return n - 8 + static_cast<std::size_t>(std::countr_zero(m) / 8);
    return n;
  }
  if (length >= 8 && n > 0) {
    // Marks above the lowest may be wrong, so the bytes before the tail are shifted out
    // before the lowest is taken.
    const std::uint64_t m = stopMarks<kStopHigh>(loadWord(end - 8) >> (8 * (8 - n)));
    return m ? static_cast<std::size_t>(std::countr_zero(m) / 8) : n;
  }
  const auto* u = reinterpret_cast<const std::uint8_t*>(end - n);
  std::size_t i = 0;
  while (i < n && u[i] != '&' && !(kStopHigh && u[i] >= 0x80)) ++i;
  return i;
}

// onePass8 into a destination with room for every byte it can write, the text's bytes plus the
// zero (every character and reference gives at most as many bytes as it has). Plain bytes are
// taken 16 at a time, and two- and three-byte characters and the common references in the same
// loop; nothing past the result is written, as callers that sized the value may give a larger
// capacity than their room. Any other character goes, with the rest of its run of bytes of
// 0x80 and above, to narrowSequences from the run's start, as onePass8 gives it.
template <bool kUtf8, bool kStopHigh>
std::size_t onePassRoomy(const char* text, std::size_t length, TextScratch& scratch,
                         std::uint8_t* dest, std::size_t destCapacity) {
  CodePageTables& tables = scratch.tables;
  const std::uint8_t* const twoByte = kUtf8 ? tables.twoByteUnits() : nullptr;
  const auto* const u = reinterpret_cast<const std::uint8_t*>(text);
  std::uint8_t* o = dest;
  std::uint8_t* const oEnd = dest + std::min(destCapacity, length + 1);
  // Puts what `put` gives through a sink at `at`; false when that fills the room, which the
  // platform's conversion of a character into more bytes than it has could do.
  const auto through = [&](std::uint8_t* at, auto put) {
    RawSink sink(at, static_cast<std::size_t>(oEnd - at));
    put(sink);
    o = at + sink.count();
    return o < oEnd;
  };
  const auto counted = [&] {
    ByteSink out(dest, destCapacity);
    return onePass8(text, length, kUtf8, scratch, out);
  };
  std::size_t i = 0;
  for (;;) {
    for (;;) {
      const std::size_t rest = length - i;
      const std::size_t k = rest >= 16 ? blockToStop<kStopHigh>(text + i, o)
                                       : firstStopInTail<kStopHigh>(text + length, rest, length);
      if (k == 16) {
        o += 16;
        i += 16;
        continue;
      }
      copyShort(o, text + i, k);
      o += k;
      i += k;
      break;
    }
    if (i >= length) break;
    const std::uint8_t c = u[i];
    if (c == '&') {
      ExactReference r;
      if (!(length - i >= 8 && commonReferenceInWord(loadWord(text + i), r)) &&
          !exactReference(text, length, i, r))
        return kTakeGeneralPath;
      i += r.consumed;
      if (!r.numeric || r.value < 0x80)
        *o++ = static_cast<std::uint8_t>(r.value);
      else if (!through(o, [&](RawSink& sink) { putExactReference(r, scratch, sink); }))
        return counted();
      continue;
    }
    if constexpr (!kUtf8) {
      *o++ = tables.roundTrip(c);
      ++i;
    } else {
      // A run of bytes of 0x80 and above starts here. One that is a single two- or three-byte
      // character, the common case, is taken here; any other goes to narrowSequences.
      const std::size_t rest = length - i;
      if (c >= 0xC2 && c <= 0xDF && rest >= 2 && twoByte && (rest == 2 || u[i + 2] < 0x80)) {
        *o++ = twoByte[((c & 0x1Fu) << 6) | (u[i + 1] & 0x3Fu)];
        i += 2;
        continue;
      }
      if (c >= 0xE0 && c <= 0xEF && rest >= 3 && (rest == 3 || u[i + 3] < 0x80)) {
        const std::uint32_t unit =
            ((c & 0x0Fu) << 12) | ((u[i + 1] & 0x3Fu) << 6) | (u[i + 2] & 0x3Fu);
        const std::uint8_t* page =
            unit >= 0xD800 && unit <= 0xDFFF ? nullptr : tables.narrowPage(unit >> 8);
        if (page) {
          *o++ = page[unit & 0xFF];
          i += 3;
          continue;
        }
      }
      if (!through(o, [&](RawSink& sink) { i = narrowSequences(text, length, i, scratch, sink); }))
        return counted();
    }
  }
  *o++ = 0;
  return static_cast<std::size_t>(o - dest);
}

}  // namespace

std::size_t decodeText8(const char* text, std::size_t length, bool utf8, std::uint32_t codePage,
                        TextScratch& scratch, std::uint8_t* dest, std::size_t destCapacity) {
  ByteSink out(dest, destCapacity);
  int singleByte = -1;  // the code page's kind, looked up once a run is long
  const bool tables = utf8 && scratch.useTables && scratch.tables.build(codePage);
  std::size_t i = 0;
  while (i < length) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c == '&') {
      const Reference r = readReference(text, length, i);
      if (r.kind == Reference::None) {
        out.put(c);
        ++i;
      } else {
        out.put(static_cast<std::uint8_t>(r.value));  // numbers are kept in 8 bits
        i += r.consumed;
      }
    } else if (utf8 && c >= 0x80 && tables) {
      i = narrowRun(text, length, i, scratch, out);
    } else if (utf8 && c >= 0x80) {
      // A run of sequences is converted at once; the code pages convert character by
      // character, so the bytes are those of converting each sequence alone. A long run into a
      // single-byte code page goes in pieces, so that its UTF-16 form is never held whole.
      scratch.wide.clear();
      const auto put = [&](std::uint32_t u) { scratch.wide.push_back(static_cast<char16_t>(u)); };
      while (i < length && static_cast<std::uint8_t>(text[i]) >= 0x80) {
        if (scratch.wide.size() >= kRunPiece) {
          if (singleByte < 0) singleByte = platform::isMultiByteCodePage(codePage) ? 0 : 1;
          if (singleByte == 1) break;
        }
        const std::size_t want = sequenceLength(static_cast<std::uint8_t>(text[i]));
        const std::size_t n = want < length - i ? want : length - i;
        decodeUtf8Sequence(reinterpret_cast<const std::uint8_t*>(text + i), n, put);
        i += n;
      }
      if (platform::wideToMultiByte(codePage, scratch.wide, scratch.narrow)) {
        out.put(scratch.narrow.data(), scratch.narrow.size());
      }
    } else {
      // Plain bytes up to the next reference or UTF-8 sequence are copied in one piece.
      const std::size_t j = i + 1 + plainLength(text + i + 1, length - i - 1, utf8);
      out.put(text + i, j - i);
      i = j;
    }
  }
  out.put(0);
  return out.count();
}

std::size_t decodeText8OnePass(const char* text, std::size_t length, bool utf8,
                               TextScratch& scratch, std::uint8_t* dest, std::size_t destCapacity) {
  if (dest && destCapacity > length) {
    if (utf8) return onePassRoomy<true, true>(text, length, scratch, dest, destCapacity);
    if (!scratch.tables.roundTripKeepsBytes())
      return onePassRoomy<false, true>(text, length, scratch, dest, destCapacity);
    return onePassRoomy<false, false>(text, length, scratch, dest, destCapacity);
  }
  ByteSink out(dest, destCapacity);
  return onePass8(text, length, utf8, scratch, out);
}

std::size_t decodeCodePageText16(const char* text, std::size_t length, const CodePageTables& tables,
                                 std::uint8_t* dest, std::size_t destCapacity) {
  UnitSink out(dest, destCapacity);
  for (std::size_t i = 0; i < length;) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c == '&') {
      ExactReference r;
      if (!exactReference(text, length, i, r)) return kTakeGeneralPath;
      out.putCodePoint(r.value);
      i += r.consumed;
    } else {
      out.put(tables.wide(c));
      ++i;
    }
  }
  out.put(0);
  return out.count() * 2;
}

std::size_t encodeText16Capacity(const std::uint8_t* value, std::size_t byteLength) {
  std::size_t n = 1;
  for (std::size_t k = 0; k + 1 < byteLength; k += 2)
    n += value[k + 1] != 0 || value[k] >= 128 ? 8 : 1;
  return n;
}

namespace {
// The two decimal digits of n < 100.
inline char* putDigitPair(char* p, unsigned n) {
  p[0] = static_cast<char>('0' + n / 10);
  p[1] = static_cast<char>('0' + n % 10);
  return p + 2;
}
}  // namespace

std::size_t encodeText16(const std::uint8_t* value, std::size_t byteLength, char* out) {
  char* p = out;
  const std::size_t end = byteLength & ~std::size_t{1};  // an odd last byte is ignored
  std::size_t k = 0;
  while (k < end) {
    const unsigned unit = value[k] | (static_cast<unsigned>(value[k + 1]) << 8);
    k += 2;
    if (unit < 128) {
      *p++ = static_cast<char>(unit);
      // The run of units below 128 this one may start is copied four at a time: the bits that
      // must be clear are the high byte and bit 7 of the low byte of each unit.
      std::uint64_t four;
      while (end - k >= 8 &&
             (std::memcpy(&four, value + k, 8), (four & 0xFF80FF80FF80FF80ull) == 0)) {
        const char packed[4] = {static_cast<char>(value[k]), static_cast<char>(value[k + 2]),
                                static_cast<char>(value[k + 4]), static_cast<char>(value[k + 6])};
        std::memcpy(p, packed, 4);
        p += 4;
        k += 8;
      }
      continue;
    }
    *p++ = '&';
    *p++ = kReferenceMarker;
    // 128 and above have three to five digits: written two at a time from a table.
    unsigned v = unit;
    if (v >= 10000) {
      *p++ = static_cast<char>('0' + v / 10000);
      v %= 10000;
      p = putDigitPair(p, v / 100);
    } else if (v >= 1000) {
      p = putDigitPair(p, v / 100);
    } else {
      *p++ = static_cast<char>('0' + v / 100);
    }
    p = putDigitPair(p, v % 100);
    *p++ = ';';
  }
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

std::size_t decodeText16(const char* text, std::size_t length, bool utf8, std::uint8_t* dest,
                         std::size_t destCapacity) {
  UnitSink out(dest, destCapacity);
  const auto byteAt = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[k]));
  };
  std::size_t i = 0;
  while (i < length) {
    const std::uint32_t c = byteAt(i);
    if (c == '&') {
      // The common forms, written out in full, without the call.
      if (ExactReference e; exactReference(text, length, i, e)) {
        out.putCodePoint(e.value);
        i += e.consumed;
        continue;
      }
      const Reference r = readReference(text, length, i);
      if (r.kind == Reference::None) {
        out.put(c);
        ++i;
      } else {
        out.putCodePoint(r.tooLarge ? kMaxCodePoint + 1 : r.value);
        i += r.consumed;
      }
      continue;
    }
    if (utf8 && c >= 0xC0) {
      const std::size_t n = (c & 0x20) == 0 ? 2 : (c & 0x10) == 0 ? 3 : 4;
      if (n <= length - i) {
        std::uint32_t cp = 0;
        if (n == 2) {
          cp = ((c & 0x1F) << 6) | (byteAt(i + 1) & 0x3F);
        } else if (n == 3) {
          cp = ((c & 0x0F) << 12) | ((byteAt(i + 1) & 0x3F) << 6) | (byteAt(i + 2) & 0x3F);
        } else {
          cp = ((c & 0x07) << 18) | ((byteAt(i + 1) & 0x3F) << 12) | ((byteAt(i + 2) & 0x3F) << 6) |
               (byteAt(i + 3) & 0x3F);
        }
        out.putCodePoint(cp);
        i += n;
        continue;
      }
      // A sequence cut off by the end of the text: its bytes are taken one by one.
    }
    out.put(c);
    ++i;
  }
  out.put(0);
  return out.count() * 2;
}

void copyFixedText(const char* text, std::size_t length, std::uint8_t* dest, std::size_t width) {
  const std::size_t n = length < width ? length : width;
  if (n > 0) std::memcpy(dest, text, n);
  if (n < width) std::memset(dest + n, 0, width - n);
}

}  // namespace ostrel::types
