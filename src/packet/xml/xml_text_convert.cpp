// Code-page text of an XML packet converted to UTF-8, with the character references of code
// points 0x80 and above resolved to their bytes (declared in xml_tokenizer.hpp): a whole text for
// a multi-byte code page, one value at a time for a single-byte one. Plain runs are copied in
// blocks; each conversion measures first and writes second.
#include <cstring>
#include <memory>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "packet/xml/xml_tokenizer.hpp"
#include "platform/codepage.hpp"
#include "types/code_page_tables.hpp"

namespace ostrel::xml {
namespace {

// Output sinks of the two-pass conversions.
struct CountSink {
  std::size_t n = 0;
  void put(char) { ++n; }
  void putRun(const char*, std::size_t length) { n += length; }
};
struct WriteSink {
  char* p;
  void put(char c) { *p++ = c; }
  void putRun(const char* s, std::size_t length) {
    std::memcpy(p, s, length);
    p += length;
  }
};

// Length of the run at `p` that holds no byte of 0x80 or above and no "&".
inline std::size_t plainRun(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  // A packet is mostly plain ASCII: 64 bytes at a time while no block holds a stop.
  for (; i + 64 <= n; i += 64) {
    const auto* q = reinterpret_cast<const __m128i*>(p + i);
    const __m128i b0 = _mm_loadu_si128(q);
    const __m128i b1 = _mm_loadu_si128(q + 1);
    const __m128i b2 = _mm_loadu_si128(q + 2);
    const __m128i b3 = _mm_loadu_si128(q + 3);
    const __m128i high = _mm_or_si128(_mm_or_si128(b0, b1), _mm_or_si128(b2, b3));
    const __m128i amps =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b0, amp), _mm_cmpeq_epi8(b1, amp)),
                     _mm_or_si128(_mm_cmpeq_epi8(b2, amp), _mm_cmpeq_epi8(b3, amp)));
    if (_mm_movemask_epi8(_mm_or_si128(high, amps))) break;  // the 16-byte steps find it
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // movemask takes the high bit of each byte: bytes of 0x80 and above, and the "&" matches.
    if (_mm_movemask_epi8(_mm_or_si128(block, _mm_cmpeq_epi8(block, amp)))) break;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t x = w ^ 0x2626262626262626ull;
    const std::uint64_t hit = (w | ((x - 0x0101010101010101ull) & ~x)) & 0x8080808080808080ull;
    if (hit) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80 && p[i] != '&') ++i;
  return i;
}

// UTF-8 bytes of the character each byte of a single-byte code page stands for.
struct Utf8Table {
  char bytes[256][3];
  std::uint8_t length[256];
  const char* utf8(std::uint8_t b) const { return bytes[b]; }
  std::uint8_t utf8Length(std::uint8_t b) const { return length[b]; }
};

template <class Sink>
inline void putUtf8(Sink& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s.put(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.put(static_cast<char>(0xC0 | (cp >> 6)));
    s.put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.put(static_cast<char>(0xE0 | (cp >> 12)));
    s.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.put(static_cast<char>(0xF0 | (cp >> 18)));
    s.put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A character reference "&#digits;" or "&#xhex;" starting at units[i] (the "&"). Gives the
// code point and the number of units it takes; false when the units are not such a reference.
template <class Unit>
bool readCharReference(const Unit* u, std::size_t i, std::size_t n, std::uint32_t& cp,
                       std::size_t& taken) {
  std::size_t j = i + 1;
  if (j >= n || u[j] != '#') return false;
  ++j;
  const bool hex = j < n && (u[j] == 'x' || u[j] == 'X');
  if (hex) ++j;
  std::uint32_t value;
  bool tooLarge;
  std::size_t digits;
  j = scanReferenceDigits(u, j, n, hex, value, tooLarge, digits);
  if (tooLarge) return false;
  if (digits == 0 || j >= n || u[j] != ';') return false;
  cp = value;
  taken = j + 1 - i;
  return true;
}

// One walk of the resolving conversion over code units that map to code points through `map`.
// References of code points 0x80 and above (surrogates excluded) become their UTF-8 bytes; every
// other unit is encoded by itself, and a high surrogate followed by a low one is combined.
template <class Unit, class Map, class Sink>
void resolvingWalk(const Unit* u, std::size_t n, const Map& map, Sink& sink) {
  for (std::size_t i = 0; i < n;) {
    const Unit c = u[i];
    if (c == '&') {
      std::uint32_t cp;
      std::size_t taken;
      if (readCharReference(u, i, n, cp, taken) && cp >= 0x80 && (cp < 0xD800 || cp > 0xDFFF)) {
        putUtf8(sink, cp);
        i += taken;
        continue;
      }
    }
    std::uint32_t cp = map(c);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
      const std::uint32_t low = map(u[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        putUtf8(sink, 0x10000 + (((cp & 0x3FF) << 10) | (low & 0x3FF)));
        i += 2;
        continue;
      }
    }
    putUtf8(sink, cp);
    ++i;
  }
}

// The resolving conversion of single-byte code-page text: plain runs are copied at once.
template <class Table, class Sink>
void singleByteWalk(const char* text, std::size_t n, const Table& table, Sink& sink) {
  for (std::size_t i = 0; i < n;) {
    const std::size_t run = plainRun(text + i, n - i);
    sink.putRun(text + i, run);
    i += run;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      std::uint32_t cp;
      std::size_t taken;
      if (readCharReference(text, i, n, cp, taken) && cp >= 0x80 && (cp < 0xD800 || cp > 0xDFFF)) {
        putUtf8(sink, cp);
        i += taken;
      } else {
        sink.put('&');
        ++i;
      }
      continue;
    }
    sink.putRun(table.utf8(c), table.utf8Length(c));
    ++i;
  }
}

// Runs `walk` (a function of a sink) once to count and once to write into a new buffer with a
// terminating zero; false when the buffer cannot be allocated.
template <class Walk>
bool twoPass(const Walk& walk, std::unique_ptr<char[]>& out, std::size_t& outLength) {
  CountSink counter;
  walk(counter);
  out.reset(new (std::nothrow) char[counter.n + 1]);
  if (!out) return false;
  WriteSink writer{out.get()};
  walk(writer);
  out[counter.n] = 0;
  outLength = counter.n;
  return true;
}

}  // namespace

bool isPlainText(const char* text, std::size_t length) { return plainRun(text, length) == length; }

std::string_view codePageValueToUtf8(const types::CodePageTables& tables, std::string_view text,
                                     std::string& buffer) {
  if (plainRun(text.data(), text.size()) == text.size()) return text;
  CountSink counter;
  singleByteWalk(text.data(), text.size(), tables, counter);
  buffer.resize(counter.n);
  WriteSink writer{buffer.data()};
  singleByteWalk(text.data(), text.size(), tables, writer);
  return buffer;
}

bool codePageToUtf8Resolving(std::uint32_t codePage, const char* text, std::size_t length,
                             std::unique_ptr<char[]>& out, std::size_t& outLength, bool& changed) {
  changed = false;
  out.reset();
  outLength = 0;
  if (plainRun(text, length) == length) return true;
  if (!platform::isValidCodePage(codePage)) return false;

  if (!platform::isMultiByteCodePage(codePage)) {
    // Single-byte code page: one table lookup per byte outside the plain runs.
    char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    std::u16string units;
    if (platform::multiByteToWide(codePage, std::string_view(all, 256), units) &&
        units.size() == 256) {
      Utf8Table table;
      for (int i = 0; i < 256; ++i) {
        WriteSink w{table.bytes[i]};
        const std::uint32_t unit = units[static_cast<std::size_t>(i)];
        putUtf8(w, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        table.length[i] = static_cast<std::uint8_t>(w.p - table.bytes[i]);
      }
      if (!twoPass([&](auto& sink) { singleByteWalk(text, length, table, sink); }, out, outLength))
        return false;
      changed = outLength != length || std::memcmp(out.get(), text, length) != 0;
      if (!changed) out.reset();
      return true;
    }
  }
  std::u16string wide;
  if (!platform::multiByteToWide(codePage, std::string_view(text, length), wide)) return false;
  auto identity = [](char16_t c) { return static_cast<std::uint32_t>(c); };
  if (!twoPass([&](auto& sink) { resolvingWalk(wide.data(), wide.size(), identity, sink); }, out,
               outLength))
    return false;
  changed = outLength != length || std::memcmp(out.get(), text, length) != 0;
  if (!changed) out.reset();
  return true;
}

}  // namespace ostrel::xml
