// The XML output layer: tag primitives, the declaration, the conversions between the dataset's
// code page and UTF-8, and attribute-value escaping.
//
// Conversion rules, by the UTF-8 strings setting (S) and UTF-8 output (U):
//   names (fixed vocabulary, tag names):  S = U unchanged; S off, U on CodePageToUtf8;
//                                         S on, U off Utf8ToCodePage
//   metadata values:  S off U off escape(multibyte); S off U on CodePageToUtf8 + escape(byte);
//                     S on U off Utf8ToReferences + escape(multibyte); S on U on escape(byte)
//   row values (code-page text): U off escape(multibyte); U on CodePageToUtf8 + escape(byte),
//                                in one pass through the byte table for a single-byte code page
//
// Escaping:  <  &lt;   >  &gt;   &+0x01  &#   &  &amp;   '  &apos;   "  &quot;
//            CR &#013;  LF &#010;  TAB &#009;  \  &#092;  byte 0: dropped
#include "packet/xml/xml_packet.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage.hpp"
#include "types/ascii.hpp"

namespace ostrel::xml {

namespace {

constexpr std::string_view kDeclarationCodePage = "<?xml version=\"1.0\" standalone=\"yes\"?>";
constexpr std::string_view kDeclarationUtf8 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

inline std::uint8_t* put(std::uint8_t* pos, std::string_view s) {
  std::memcpy(pos, s.data(), s.size());
  return pos + s.size();
}

constexpr std::array<bool, 256> makeSpecialTable() {
  std::array<bool, 256> t{};
  for (unsigned char c : {'<', '>', '&', '\'', '"', '\r', '\n', '\t', '\\', '\0'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = makeSpecialTable();

// The character of `kWidth` bytes at p: a byte, or a little-endian UTF-16 unit.
template <std::size_t kWidth>
inline unsigned characterAt(const std::uint8_t* p) {
  if constexpr (kWidth == 1) {
    return *p;
  } else {
    return p[0] | unsigned{p[1]} << 8;
  }
}

// The marker after the "&" at p when the two start a reference a converter emitted: the
// marker, decimal digits and ";"; null otherwise. Only that form is taken for one, so that a
// value's own "&" before a byte 0x01 is written as "&amp;" and reads back as it was. Zero bytes,
// which the escaping drops, are passed over: the text is judged as it is written. Characters
// of `kWidth` bytes: bytes of a text, or the UTF-16 units whose reference text is judged (each
// unit below 128 is its byte there, and the text of any other starts with "&").
template <std::size_t kWidth = 1>
inline const std::uint8_t* markedReference(const std::uint8_t* p, const std::uint8_t* end) {
  const auto at = [](const std::uint8_t* c) { return characterAt<kWidth>(c); };
  const std::uint8_t* m = p + kWidth;
  while (m < end && at(m) == 0) m += kWidth;
  if (m >= end || at(m) != static_cast<std::uint8_t>(kReferenceMarker)) return nullptr;
  const std::uint8_t* q = m + kWidth;
  bool digits = false;
  for (; q < end && ((at(q) >= '0' && at(q) <= '9') || at(q) == 0); q += kWidth)
    digits = digits || at(q) != 0;
  return digits && q < end && at(q) == ';' ? m : nullptr;
}

// What each byte that the scans stop at becomes, as one word: its text in the low bytes (at
// most six), its length in the top byte, so that where eight bytes of room are left it is
// written by one store. Bytes below 0x80 give their escape, nothing (byte 0) or themselves (a
// byte that the block test takes in but that needs no escape); bytes of 0x80 and above give
// themselves here and their UTF-8 form in a converting table (XMLPACKET::rowWords_).
constexpr std::uint64_t markWord(std::string_view text) {
  std::uint64_t w = std::uint64_t{text.size()} << 56;
  for (std::size_t i = 0; i < text.size(); ++i)
    w |= std::uint64_t{static_cast<std::uint8_t>(text[i])} << (8 * i);
  return w;
}
constexpr std::array<std::uint64_t, 256> makeEscapeWords() {
  std::array<std::uint64_t, 256> t{};
  for (std::size_t c = 1; c < t.size(); ++c) t[c] = (std::uint64_t{1} << 56) | c;
  const auto set = [&t](char c, std::string_view e) {
    t[static_cast<std::uint8_t>(c)] = markWord(e);
  };
  set('<', "&lt;");
  set('>', "&gt;");
  set('&', "&amp;");
  set('\'', "&apos;");
  set('"', "&quot;");
  set('\r', "&#013;");
  set('\n', "&#010;");
  set('\t', "&#009;");
  set('\\', "&#092;");
  t[0] = 0;
  return t;
}
constexpr std::array<std::uint64_t, 256> kEscapeWords = makeEscapeWords();
// What the "&" and marker of a converter's reference become.
constexpr std::uint64_t kReferenceStart = markWord("&#");

constexpr unsigned wordLength(std::uint64_t w) { return static_cast<unsigned>(w >> 56); }

// Eight bytes at `pos`, the low byte of `w` first.
inline void putEight(std::uint8_t* pos, std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(pos, &w, sizeof w);
  } else {
    for (std::size_t i = 0; i < sizeof w; ++i) pos[i] = static_cast<std::uint8_t>(w >> (8 * i));
  }
}

// A word's text, with eight bytes of room at `pos` (the bytes past the text are overwritten by
// what follows, or lie past the end of what is written).
inline std::uint8_t* putWord(std::uint8_t* pos, std::uint64_t w) {
  putEight(pos, w);
  return pos + wordLength(w);
}

// Exactly n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), by two overlapping moves.
template <class Word>
inline void putOverlapping(std::uint8_t* to, const void* from, std::size_t n) {
  const auto* f = static_cast<const char*>(from);
  Word a, b;
  std::memcpy(&a, f, sizeof a);
  std::memcpy(&b, f + n - sizeof b, sizeof b);
  std::memcpy(to, &a, sizeof a);
  std::memcpy(to + n - sizeof b, &b, sizeof b);
}
// Exactly n bytes, n below 16.
inline void putShort(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n >= 8) {
    putOverlapping<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    putOverlapping<std::uint32_t>(to, from, n);
  } else if (n >= 2) {
    putOverlapping<std::uint16_t>(to, from, n);
  } else if (n == 1) {
    *to = *from;
  }
}

// A word's text written exactly.
inline std::uint8_t* putWordExact(std::uint8_t* pos, std::uint64_t w) {
  const unsigned n = wordLength(w);
  if constexpr (std::endian::native == std::endian::little) {
    putShort(pos, reinterpret_cast<const std::uint8_t*>(&w), n);
  } else {
    for (unsigned i = 0; i < n; ++i) pos[i] = static_cast<std::uint8_t>(w >> (8 * i));
  }
  return pos + n;
}

// A row value's attribute prefix: short ones are moved without a call.
inline std::uint8_t* putPrefix(std::uint8_t* pos, std::string_view prefix) {
  if (prefix.size() >= 16) return put(pos, prefix);
  putShort(pos, reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size());
  return pos + prefix.size();
}

// The two digit characters of 0 to 99, the tens in the low byte.
constexpr std::array<std::uint16_t, 100> makeDigitPairs() {
  std::array<std::uint16_t, 100> t{};
  for (unsigned i = 0; i < 100; ++i)
    t[i] = static_cast<std::uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
  return t;
}
constexpr std::array<std::uint16_t, 100> kDigitPairs = makeDigitPairs();

// "&#", the decimal digits (three to five) and ";" of a UTF-16 unit of 128 and above, with
// eight bytes of room (the longest is eight bytes long).
inline std::uint8_t* putReference(std::uint8_t* pos, unsigned unit) {
  const unsigned high = unit / 100;  // 1 to 655
  const std::uint64_t low = kDigitPairs[unit % 100];
  std::uint64_t digits;
  unsigned count;
  if (high < 10) {
    digits = ('0' + high) | low << 8;
    count = 3;
  } else if (high < 100) {
    digits = kDigitPairs[high] | low << 16;
    count = 4;
  } else {
    digits = ('0' + high / 100) | std::uint64_t{kDigitPairs[high % 100]} << 8 | low << 24;
    count = 5;
  }
  putEight(pos, '&' | '#' << 8 | digits << 16 | std::uint64_t{';'} << (16 + 8 * count));
  return pos + count + 3;
}

// The UTF-16 unit at `u` of a row value, `u` moved past what it consumed, with eight bytes of
// room: written as the row-value escape writes the unit's reference text (a unit below 128 is
// its byte, any other "&#" decimal ";"; an "&" and the units up to a marker after it that read
// as a converter's reference give "&#"). Null for a surrogate half.
inline std::uint8_t* putUnit(std::uint8_t* pos, const std::uint8_t*& u, const std::uint8_t* end) {
  const unsigned unit = characterAt<2>(u);
  if (unit < 0x80) {
    if (unit == '&') {
      if (const std::uint8_t* marker = markedReference<2>(u, end)) {
        u = marker + 2;
        return putWord(pos, kReferenceStart);
      }
    }
    u += 2;
    return putWord(pos, kEscapeWords[unit]);
  }
  if (unit - 0xD800u <= 0x7FFu) return nullptr;
  u += 2;
  return putReference(pos, unit);
}

// One byte the scan stopped at, `p` pointing at it and moved past what was consumed, written
// exactly: a converter's reference as "&#" with its marker consumed, any other byte by its word
// (`words`: kEscapeWords, or the converting table).
inline std::uint8_t* writeMarked(std::uint8_t* pos, const std::uint8_t*& p, const std::uint8_t* end,
                                 const std::uint64_t* words) {
  if (*p == '&') {
    if (const std::uint8_t* marker = markedReference(p, end)) {
      pos[0] = '&';
      pos[1] = '#';
      p = marker + 1;  // the marker goes with the "&"
      return pos + 2;
    }
  }
  return putWordExact(pos, words[*p++]);
}

// The portable scan: byte by byte, through kSpecial (and, converting, the high bit).
template <bool kConvert>
std::uint8_t* escapeScanBytes(std::uint8_t* pos, const std::uint8_t* p, const std::uint8_t* end,
                              const std::uint64_t* words) {
  while (p < end) {
    while (p < end && !kSpecial[*p] && (!kConvert || *p < 0x80)) *pos++ = *p++;
    if (p >= end) break;
    pos = writeMarked(pos, p, end, words);
  }
  return pos;
}

#if defined(__SSE2__)
// Bit i set when byte i of `v` may need escaping: one of " & ' < > \ or any byte below 0x20,
// and converting also when it is 0x80 or above (the bytes that a signed compare finds below
// 0x20); "#" is taken in too (its word is itself), since " # & ' differ from "'" in bits 0 and
// 2 only and are tested with one compare; < and > differ in bit 1 only.
template <bool kConvert>
inline unsigned markedBits(__m128i v) {
  const __m128i outside = kConvert ? _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))
                                   : _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  __m128i m = _mm_or_si128(
      outside, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x05)), _mm_set1_epi8('\'')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}

inline void copy16(std::uint8_t* to, const std::uint8_t* from) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}

// Exactly n bytes, by sixteen-byte moves from n = 16 on (the last one overlapping).
inline void putExact(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n < 16) {
    putShort(to, from, n);
    return;
  }
  for (std::size_t i = 0; i + 16 < n; i += 16) copy16(to + i, from + i);
  copy16(to + n - 16, from + n - 16);
}

// The marked bytes of the sixteen-byte block at `in`, which was stored whole at `pos`: `bits`
// holds its marks and bit 16 for its end. Each marked byte is written by one store of its word
// and the sixteen bytes after it are moved after that, so the clean bytes up to the next mark
// take no step of their own. Needs 32 readable bytes from `in`, and at `pos` room for sixteen
// bytes past anything written. Returns the position after the block's text; `in` moves to the
// block's end, or past a reference that runs beyond it.
inline std::uint8_t* writeBlockMarks(std::uint8_t* pos, const std::uint8_t*& in, unsigned bits,
                                     const std::uint8_t* end, const std::uint64_t* words) {
  const std::uint8_t* const base = in;
  // Byte i of the block goes to out + i: `out` is where the block's first byte would have gone
  // with what the marks before byte i added (less what they dropped). Kept as a number, since
  // it may stand before the output.
  auto out = reinterpret_cast<std::uintptr_t>(pos);
  unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
  do {
    const std::uint8_t b = base[i];
    if (b == '&' && base[i + 1] <= 1) {
      // Maybe a converter's reference (a marker, zero bytes before it): it may take more than
      // the "&", and the marks below where it ends are cleared.
      const std::uint8_t* q = base + i;
      std::uint8_t* const after =
          writeMarked(reinterpret_cast<std::uint8_t*>(out + i), q, end, words);
      const auto from = static_cast<unsigned>(q - base);
      if (from >= 16) {
        in = q;
        return after;
      }
      out = reinterpret_cast<std::uintptr_t>(after) - from;
      bits &= ~0u << from;
      copy16(after, q);
    } else {
      const std::uint64_t w = words[b];
      putEight(reinterpret_cast<std::uint8_t*>(out + i), w);
      out += (w >> 56) - 1;
      copy16(reinterpret_cast<std::uint8_t*>(out + i + 1), base + i + 1);
      bits &= bits - 1;
    }
    i = static_cast<unsigned>(__builtin_ctz(bits));
  } while (i != 16);
  in = base + 16;
  return reinterpret_cast<std::uint8_t*>(out + 16);
}

// The last bytes, fewer than 32: tested where they stand (from 16 on, as the first and the last
// sixteen) or from a zero-padded copy, and moved out at once when nothing in them is marked.
// Else they are copied into a zero-padded area and escaped by the same block steps into a local
// one, whose text is then moved out exactly (the reserved room may end right after it).
template <bool kConvert>
[[gnu::always_inline]] inline std::uint8_t* escapeRest(std::uint8_t* pos, const std::uint8_t* p,
                                                       const std::uint8_t* end,
                                                       const std::uint64_t* words) {
  const auto n = static_cast<unsigned>(end - p);
  // A block may start at any byte of the rest and reads 32 bytes from there.
  alignas(16) std::uint8_t in[64];
  const auto zero = [&in](unsigned from) {
    for (unsigned i = from; i < sizeof in; i += 16)
      _mm_store_si128(reinterpret_cast<__m128i*>(in + i), _mm_setzero_si128());
  };
  std::uint32_t marks;
  if (n >= 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    marks = markedBits<kConvert>(first) | markedBits<kConvert>(last) << (n - 16);
    if (marks == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pos), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pos + n - 16), last);
      return pos + n;
    }
    zero(16);
    _mm_store_si128(reinterpret_cast<__m128i*>(in), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(in + n - 16), last);
  } else {
    if (n == 0) return pos;
    _mm_store_si128(reinterpret_cast<__m128i*>(in), _mm_setzero_si128());
    putShort(in, p, n);
    marks = markedBits<kConvert>(_mm_load_si128(reinterpret_cast<const __m128i*>(in))) &
            ((1u << n) - 1u);  // the padding is not text
    if (marks == 0) {
      putShort(pos, p, n);
      return pos + n;
    }
    zero(16);
  }
  // At most six bytes of text a byte, and a store of sixteen past them.
  alignas(16) std::uint8_t out[6 * 31 + 16 + 16];
  std::uint8_t* o = out;
  const std::uint8_t* q = in;
  const std::uint8_t* const inEnd = in + n;
  while (q < inEnd) {
    copy16(o, q);
    const unsigned bits = (marks >> (q - in)) & 0xFFFFu;
    if (bits == 0) {
      q += 16;
      o += 16;
      continue;
    }
    o = writeBlockMarks(o, q, bits | 0x10000u, inEnd, words);
  }
  o -= q - inEnd;  // the padding past the text went out as clean bytes
  const auto m = static_cast<std::size_t>(o - out);
  putExact(pos, out, m);
  return pos + m;
}

// The block scan: sixteen input bytes are tested at once and stored whole, and a block with
// marks is finished by writeBlockMarks, while 32 input bytes are left: every byte of the block
// then has sixteen after it, and each of those makes at least one output byte of the reserved
// room (a dropped zero byte is reserved as an escape), so the stores stay inside it. The rest
// goes to escapeRest.
template <bool kConvert>
[[gnu::always_inline]] inline std::uint8_t* escapeScan(std::uint8_t* pos, const std::uint8_t* p,
                                                       const std::uint8_t* end,
                                                       const std::uint64_t* words) {
  while (end - p >= 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pos), v);
    const unsigned bits = markedBits<kConvert>(v);
    if (bits == 0) {
      p += 16;
      pos += 16;
      continue;
    }
    pos = writeBlockMarks(pos, p, bits | 0x10000u, end, words);
  }
  return escapeRest<kConvert>(pos, p, end, words);
}
#else
template <bool kConvert>
std::uint8_t* escapeScan(std::uint8_t* pos, const std::uint8_t* p, const std::uint8_t* end,
                         const std::uint64_t* words) {
  return escapeScanBytes<kConvert>(pos, p, end, words);
}
#endif

// The escaped text; converting, each byte of 0x80 or above is written as its UTF-8 form from
// `words`. `portable`: the byte scan, also where the block scan is built.
template <bool kConvert>
std::uint8_t* escapeText(std::uint8_t* pos, const char* text, std::size_t length,
                         const std::uint64_t* words, bool portable) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  if (portable) return escapeScanBytes<kConvert>(pos, p, p + length, words);
  return escapeScan<kConvert>(pos, p, p + length, words);
}

// Decodes UTF-8 leniently: a byte that does not start a well-formed sequence gives a space and
// consumes one byte. Returns the code point and advances `i`.
std::uint32_t decodeLenient(std::string_view t, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(t[i]);
  const std::size_t left = t.size() - i - 1;
  // A sequence is taken only when every byte after the lead is a continuation byte and it
  // gives a character of its own length (no overlong form, no surrogate, nothing past
  // U+10FFFF); otherwise the lead byte alone reads as a space and the next byte starts anew,
  // so that a stray byte never swallows the characters after it.
  auto cont = [&](std::size_t k) { return static_cast<std::uint32_t>(t[i + k]) & 0x3Fu; };
  auto isCont = [&](std::size_t k) {
    return (static_cast<unsigned char>(t[i + k]) & 0xC0) == 0x80;
  };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && left >= 1 && isCont(1)) {
    const std::uint32_t cp = (b0 & 0x1Fu) << 6 | cont(1);
    i += 2;
    return cp;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && left >= 2 && isCont(1) && isCont(2)) {
    const std::uint32_t cp = (b0 & 0x0Fu) << 12 | cont(1) << 6 | cont(2);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      i += 3;
      return cp;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && left >= 3 && isCont(1) && isCont(2) && isCont(3)) {
    const std::uint32_t cp = (b0 & 0x07u) << 18 | cont(1) << 12 | cont(2) << 6 | cont(3);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      i += 4;
      return cp;
    }
  }
  i += 1;
  return 0x20;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

XMLPACKET::XMLPACKET(std::uint32_t mode, bool utf8Strings, std::uint32_t codePage)
    : utf8Strings_(utf8Strings) {
  setMode(mode);
  setCodePage(codePage);
}

XMLPACKET::~XMLPACKET() = default;

void XMLPACKET::setMode(std::uint32_t mode) {
  mode_ = mode;
  if (mode & kModeUtf8Output) utf8Output_ = true;
}

void XMLPACKET::setCodePage(std::uint32_t codePage) {
  if (codePage != codePage_) {
    highBytesTried_ = false;
    highBytesFused_ = false;
    highBytes_.reset();
    rowWords_.reset();
  }
  codePage_ = codePage;
  std::memset(leadBytes_, 0, sizeof leadBytes_);
  anyLeadByte_ = false;
  if (codePage != platform::kCodePageUtf8 && platform::isMultiByteCodePage(codePage)) {
    for (int b = 0x80; b < 256; ++b) {
      leadBytes_[b] = platform::isLeadByte(codePage, static_cast<std::uint8_t>(b));
      anyLeadByte_ = anyLeadByte_ || leadBytes_[b];
    }
  }
}

std::uint8_t* XMLPACKET::scratch(std::size_t n) {
  if (!scratch_ || scratchCapacity_ < n) {
    scratch_.reset();
    scratchCapacity_ = 0;
    scratch_.reset(new (std::nothrow) std::uint8_t[n + 8]);
    if (!scratch_) return nullptr;
    scratchCapacity_ = n + 8;
  }
  return scratch_.get();
}

bool XMLPACKET::lastTagIs(const char* name) const {
  return name && std::strcmp(lastTag_, name) == 0;
}

void XMLPACKET::resetTagState() {
  startTagOpen_ = false;
  currentTag_[0] = 0;
  currentLength_ = 0;
  lastTag_[0] = 0;
}

void XMLPACKET::setCurrentTag(std::string_view name) {
  currentLength_ = std::min(name.size(), kMaxTagName);
  // A row element's name (once a row) is short: moved without a call.
  if (currentLength_ < 16) {
    putShort(reinterpret_cast<std::uint8_t*>(currentTag_),
             reinterpret_cast<const std::uint8_t*>(name.data()), currentLength_);
  } else {
    std::memcpy(currentTag_, name.data(), currentLength_);
  }
  currentTag_[currentLength_] = 0;
}

void XMLPACKET::setLastTag(std::string_view name) {
  const std::size_t n = std::min(name.size(), kMaxTagName);
  std::memcpy(lastTag_, name.data(), n);
  lastTag_[n] = 0;
}

// ---- Tag primitives ----

std::uint8_t* XMLPACKET::OpenStartTag(std::uint8_t* pos, const char* name) {
  if (!name) return pos;
  if (startTagOpen_) pos = CloseStartTag(pos, true);
  const std::string_view n(name);
  *pos++ = '<';
  pos = put(pos, convertName(n, nameBuffer_));
  setCurrentTag(n);
  startTagOpen_ = true;
  return pos;
}

std::uint8_t* XMLPACKET::OpenPreparedStartTag(std::uint8_t* pos, std::string_view name,
                                              std::string_view opening) {
  if (startTagOpen_) pos = CloseStartTag(pos, true);
  pos = putPrefix(pos, opening);
  setCurrentTag(name);
  startTagOpen_ = true;
  return pos;
}

void XMLPACKET::OpeningOf(const char* name, std::string& out) {
  out.assign(1, '<');
  if (name) out.append(convertName(name, nameBuffer_));
}

std::uint8_t* XMLPACKET::CloseStartTag(std::uint8_t* pos, bool ends) {
  if (ends) *pos++ = '/';
  *pos++ = '>';
  std::swap(currentTag_, lastTag_);  // the current name becomes the last one
  currentTag_[0] = 0;
  currentLength_ = 0;
  startTagOpen_ = false;
  return pos;
}

std::uint8_t* XMLPACKET::WriteStartTag(std::uint8_t* pos, const char* name) {
  if (!name) return pos;
  if (startTagOpen_) pos = CloseStartTag(pos, false);
  const std::string_view n(name);
  *pos++ = '<';
  pos = put(pos, convertName(n, nameBuffer_));
  *pos++ = '>';
  setLastTag(n);
  currentTag_[0] = 0;
  currentLength_ = 0;
  return pos;
}

std::uint8_t* XMLPACKET::WriteEndTag(std::uint8_t* pos, const char* name) {
  if (!name) return pos;
  if (startTagOpen_) pos = CloseStartTag(pos, false);
  const std::string_view n(name);
  *pos++ = '<';
  *pos++ = '/';
  pos = put(pos, convertName(n, nameBuffer_));
  *pos++ = '>';
  setLastTag(n);
  currentTag_[0] = 0;
  currentLength_ = 0;
  return pos;
}

// ---- Attributes and values ----

std::uint8_t* XMLPACKET::WriteXmlAttribute(std::uint8_t* pos, const char* name, const char* value) {
  if (!value) return pos;
  return WriteXmlAttribute(pos, name, std::string_view(value));
}

std::uint8_t* XMLPACKET::WriteXmlAttribute(std::uint8_t* pos, const char* name,
                                           std::string_view value) {
  if (!name) return pos;
  *pos++ = ' ';
  pos = put(pos, convertName(name, nameBuffer_));
  *pos++ = '=';
  *pos++ = '"';
  ScanKind scan;
  const std::string_view text = convertMetadataValue(value, valueBuffer_, scan);
  pos = EscapeText(pos, text.data(), text.size(), scan);
  *pos++ = '"';
  return pos;
}

std::uint8_t* XMLPACKET::WriteXmlValue(std::uint8_t* pos, const char* tagName, const char* text,
                                       std::size_t length) {
  if (!text) return pos;
  if (!tagName)
    return EscapeText(pos, text, length, utf8Output_ ? ScanKind::Byte : ScanKind::Multibyte);
  *pos++ = ' ';
  pos = put(pos, convertName(tagName, nameBuffer_));
  *pos++ = '=';
  *pos++ = '"';
  pos = WriteRowText(pos, text, length);
  *pos++ = '"';
  return pos;
}

std::uint8_t* XMLPACKET::WriteXmlScalar(std::uint8_t* pos, const char* tagName, const char* text) {
  if (!text) return pos;
  if (!tagName) return put(pos, text);
  return WriteXmlValue(pos, tagName, text, std::strlen(text));
}

std::uint8_t* XMLPACKET::WriteRaw(std::uint8_t* pos, std::string_view text) {
  return put(pos, text);
}

std::uint8_t* XMLPACKET::WriteDeclaration(std::uint8_t* pos) const {
  pos = put(pos, utf8Output_ ? kDeclarationUtf8 : kDeclarationCodePage);
  *pos++ = ' ';
  *pos++ = ' ';
  return pos;
}

std::size_t XMLPACKET::DeclarationLength() const {
  return (utf8Output_ ? kDeclarationUtf8 : kDeclarationCodePage).size() + 2;
}

void XMLPACKET::prepareAttributePrefix(const char* tagName, std::string& out) {
  out.clear();
  if (!tagName) return;
  out.push_back(' ');
  out.append(convertName(tagName, nameBuffer_));
  out.append("=\"");
}

std::size_t XMLPACKET::escapedBound(const char* text, std::size_t length) {
  std::size_t bound = length;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  for (std::size_t i = 0; i < length; ++i) {
    if (p[i] >= 0x80) {
      // A code-page byte becomes at most three UTF-8 bytes; a UTF-8 sequence of two to four
      // bytes a reference of at most ten.
      bound += 3;
    } else if (kSpecial[p[i]]) {
      bound += 5;  // the longest escape is six bytes
    }
  }
  return bound;
}

std::size_t XMLPACKET::writtenValueLength(const char* text, std::size_t length, bool converted) {
  std::string_view v(text, length);
  if (converted && utf8Output_ && fusedRowConversion()) {
    // Measured through the table: no converted copy of a long text.
    std::size_t bound = length;
    for (const char c : v) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b >= 0x80) {
        bound += highBytes_[b - 0x80].length - 1u;
      } else if (kSpecial[b]) {
        bound += 5;  // the longest escape is six bytes
      }
    }
    return bound;
  }
  if (converted && utf8Output_) {
    ScanKind scan;
    v = convertRowValue(v, valueBuffer_, scan);
  }
  std::size_t bound = v.size();
  for (const char c : v) {
    if (kSpecial[static_cast<std::uint8_t>(c)]) bound += 5;  // the longest escape is six bytes
  }
  return bound;
}

std::uint8_t* XMLPACKET::WritePreparedValue(std::uint8_t* pos, std::string_view prefix,
                                            const char* text, std::size_t length) {
  pos = putPrefix(pos, prefix);
  pos = WriteRowText(pos, text, length);
  *pos++ = '"';
  return pos;
}

std::uint8_t* XMLPACKET::WritePreparedText16(std::uint8_t* pos, std::string_view prefix,
                                             const std::uint8_t* units, std::size_t bytes) {
  pos = putPrefix(pos, prefix);
  const std::uint8_t* u = units;
  const std::uint8_t* const end = units + (bytes & ~std::size_t{1});
#if defined(__SSE2__)
  while (end - u >= 16) {
    // Eight units below 128 that need no escape: packed to bytes and stored at once; else the
    // eight one at a time.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi16(-128)),
                                         _mm_setzero_si128())) == 0xFFFF) {
      const __m128i packed = _mm_packus_epi16(v, v);
      if ((markedBits<false>(packed) & 0xFFu) == 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pos), packed);
        pos += 8;
        u += 16;
        continue;
      }
    }
    for (const std::uint8_t* const stop = u + 16; u < stop;)
      if (!(pos = putUnit(pos, u, end))) return nullptr;
  }
#endif
  while (u < end)
    if (!(pos = putUnit(pos, u, end))) return nullptr;
  *pos++ = '"';
  return pos;
}

bool XMLPACKET::fusedRowConversion() {
  if (!highBytesTried_) (void)buildHighBytes();
  return highBytesFused_;
}

std::uint8_t* XMLPACKET::WriteRowText(std::uint8_t* pos, const char* text, std::size_t length) {
  if (!utf8Output_) return EscapeText(pos, text, length, ScanKind::Multibyte);
  // A single-byte code page: converted and escaped in one pass.
  if (fusedRowConversion())
    return escapeText<true>(pos, text, length, rowWords_.get(), portableScan_);
  ScanKind scan;
  const std::string_view v = convertRowValue(std::string_view(text, length), valueBuffer_, scan);
  return EscapeText(pos, v.data(), v.size(), scan);
}

// ---- Conversion rules ----

std::string_view XMLPACKET::convertName(std::string_view name, std::string& buffer) {
  if (utf8Strings_ == utf8Output_) return name;
  return utf8Output_ ? CodePageToUtf8(name, buffer) : Utf8ToCodePage(name, buffer);
}

std::string_view XMLPACKET::convertMetadataValue(std::string_view value, std::string& buffer,
                                                 ScanKind& scan) {
  if (utf8Output_) {
    scan = ScanKind::Byte;
    return utf8Strings_ ? value : CodePageToUtf8(value, buffer);
  }
  scan = ScanKind::Multibyte;
  return utf8Strings_ ? Utf8ToReferences(value, buffer) : value;
}

std::string_view XMLPACKET::convertRowValue(std::string_view value, std::string& buffer,
                                            ScanKind& scan) {
  if (utf8Output_) {
    scan = ScanKind::Byte;
    return CodePageToUtf8(value, buffer);
  }
  scan = ScanKind::Multibyte;
  return value;
}

// ---- Escaping ----

std::uint8_t* XMLPACKET::EscapeText(std::uint8_t* pos, const char* text, std::size_t length,
                                    ScanKind scan) const {
  // With a single-byte code page both scans are the same.
  if (scan == ScanKind::Byte || !anyLeadByte_)
    return escapeText<false>(pos, text, length, kEscapeWords.data(), portableScan_);
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  const auto* const end = p + length;
  while (p < end) {
    const std::uint8_t* run = p;
    while (p < end && !kSpecial[*p]) {
      // A lead byte takes its trail byte with it, so a trail byte is never taken for markup.
      p += (leadBytes_[*p] && p + 1 < end && p[1] != 0) ? 2 : 1;
    }
    const std::size_t n = static_cast<std::size_t>(p - run);
    std::memcpy(pos, run, n);
    pos += n;
    if (p >= end) break;
    pos = writeMarked(pos, p, end, kEscapeWords.data());
  }
  return pos;
}

// ---- Conversions ----

bool XMLPACKET::buildHighBytes() {
  highBytesTried_ = true;
  highBytesFused_ = false;
  if (codePage_ == platform::kCodePageUtf8 || platform::isMultiByteCodePage(codePage_))
    return false;
  // Only where every byte below 0x80 is itself (some OEM code pages swap control codes), so
  // that ASCII runs are copied.
  std::string ascii(128, '\0');
  for (int b = 0; b < 0x80; ++b) ascii[static_cast<std::size_t>(b)] = static_cast<char>(b);
  if (!platform::multiByteToWide(codePage_, ascii, wideBuffer_) || wideBuffer_.size() != 128)
    return false;
  for (int b = 0; b < 0x80; ++b)
    if (wideBuffer_[static_cast<std::size_t>(b)] != static_cast<char16_t>(b)) return false;
  auto table = std::unique_ptr<HighByteForm[]>(new (std::nothrow) HighByteForm[128]);
  if (!table) return false;
  std::string utf8;
  bool fused = true;
  for (int b = 0x80; b < 0x100; ++b) {
    const char c = static_cast<char>(b);
    if (!platform::multiByteToWide(codePage_, std::string_view(&c, 1), wideBuffer_) ||
        wideBuffer_.size() != 1 || (wideBuffer_[0] >= 0xD800 && wideBuffer_[0] <= 0xDFFF))
      return false;
    utf8.clear();
    appendUtf8(utf8, wideBuffer_[0]);
    if (utf8.empty() || utf8.size() > 3) return false;
    HighByteForm& h = table[b - 0x80];
    h.length = static_cast<std::uint8_t>(utf8.size());
    std::memcpy(h.bytes, utf8.data(), utf8.size());
    fused = fused && utf8.size() >= 2;
  }
  if (fused) {
    // The converting table of the one-pass row conversion: escapes below 0x80, forms above.
    auto words = std::unique_ptr<std::uint64_t[]>(new (std::nothrow) std::uint64_t[256]);
    if (!words) return false;
    for (int b = 0; b < 0x100; ++b) {
      words[b] = b < 0x80
                     ? kEscapeWords[b]
                     : markWord(std::string_view(table[b - 0x80].bytes, table[b - 0x80].length));
    }
    rowWords_ = std::move(words);
  }
  highBytes_ = std::move(table);
  highBytesFused_ = fused;
  return true;
}

std::string_view XMLPACKET::CodePageToUtf8(std::string_view text, std::string& buffer) {
  if (!types::hasHighByte(text)) return text;
  buffer.clear();
  if (!highBytesTried_) (void)buildHighBytes();
  if (highBytes_) {
    // A single-byte code page: ASCII runs copied eight bytes at a time, every other byte from
    // the table; the size is counted first, so the buffer is allocated once.
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t size = n;
    for (std::size_t i = 0; i < n; ++i)
      if (p[i] >= 0x80) size += highBytes_[p[i] - 0x80].length - 1u;
    buffer.resize(size);
    char* out = buffer.data();
    std::size_t i = 0;
    while (i < n) {
      std::uint64_t eight;
      if (n - i >= 8 && (std::memcpy(&eight, p + i, 8), (eight & 0x8080808080808080ull) == 0)) {
        std::memcpy(out, p + i, 8);
        out += 8;
        i += 8;
        continue;
      }
      const std::uint8_t b = p[i++];
      if (b < 0x80) {
        *out++ = static_cast<char>(b);
      } else {
        const HighByteForm& h = highBytes_[b - 0x80];
        for (std::uint8_t k = 0; k < h.length; ++k) *out++ = h.bytes[k];
      }
    }
    return buffer;
  }
  // A long text of a single-byte code page, whose every byte is a character of its own, is
  // converted a slice at a time: its UTF-16 form is never held whole (twice the text's size).
  constexpr std::size_t kSliceBytes = std::size_t{1} << 16;
  const std::size_t slice =
      text.size() > 16 * kSliceBytes && !platform::isMultiByteCodePage(codePage_) ? kSliceBytes
                                                                                  : text.size();
  for (std::size_t at = 0; at < text.size(); at += slice) {
    if (!platform::multiByteToWide(codePage_, text.substr(at, slice), wideBuffer_)) return {};
    if (at == 0) buffer.reserve(3 * (slice == text.size() ? wideBuffer_.size() : text.size()));
    const std::size_t n = wideBuffer_.size();
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t u = wideBuffer_[i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && wideBuffer_[i + 1] >= 0xDC00 &&
          wideBuffer_[i + 1] <= 0xDFFF) {
        // A surrogate pair is one character: four UTF-8 bytes.
        u = 0x10000 + ((u - 0xD800) << 10) + (wideBuffer_[i + 1] - 0xDC00u);
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        u = 0xFFFD;  // a lone surrogate half has no UTF-8 form
      }
      appendUtf8(buffer, u);
    }
  }
  return buffer;
}

std::string_view XMLPACKET::Utf8ToCodePage(std::string_view text, std::string& buffer) {
  if (!types::hasHighByte(text)) return text;
  buffer.clear();
  wideBuffer_.clear();
  for (std::size_t i = 0; i < text.size();) {
    const std::uint32_t cp = decodeLenient(text, i);
    if (cp >= 0x10000) {
      wideBuffer_.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      wideBuffer_.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      wideBuffer_.push_back(static_cast<char16_t>(cp));
    }
  }
  if (!platform::wideToMultiByte(codePage_, wideBuffer_, buffer)) {
    buffer.clear();
    return {};
  }
  return buffer;
}

std::string_view XMLPACKET::Utf8ToReferences(std::string_view text, std::string& buffer) {
  if (!types::hasHighByte(text)) return text;
  buffer.clear();
  buffer.reserve(text.size() * 4);
  char digits[12];
  for (std::size_t i = 0; i < text.size();) {
    const std::uint32_t cp = decodeLenient(text, i);
    if (cp < 0x80) {
      buffer.push_back(static_cast<char>(cp));
      continue;
    }
    int n = 0;
    for (std::uint32_t v = cp; v; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    buffer.push_back('&');
    buffer.push_back(kReferenceMarker);
    while (n) buffer.push_back(digits[--n]);
    buffer.push_back(';');
  }
  return buffer;
}

}  // namespace ostrel::xml
