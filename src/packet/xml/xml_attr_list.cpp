// Attr_List: the attributes of one element, scanned from its attribute text in place (names and
// values are spans of the text; entities stay for the value codecs). Declared in
// xml_tokenizer.hpp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "packet/xml/xml_tokenizer.hpp"

namespace ostrel::xml {

namespace {
// The first `a` or `b` in [p, e), or nullptr. Attribute names and values are short: sixteen
// bytes are compared at once inline (never loading past `e`), which beats a library call or a
// byte loop per name and value.
inline const char* findEither(const char* p, const char* e, char a, char b) {
#if defined(__SSE2__)
  const __m128i na = _mm_set1_epi8(a);
  const __m128i nb = _mm_set1_epi8(b);
  for (; e - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, na), _mm_cmpeq_epi8(block, nb)));
    if (hits) return p + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
  for (; p < e; ++p)
    if (*p == a || *p == b) return p;
  return nullptr;
}

// The first '"' in [p, e), or nullptr, loading sixteen bytes at a time while they lie before
// `readable` (>= e; the bytes from e on are read but never taken).
inline const char* findQuote(const char* p, const char* e, const char* readable) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  // The next sixteen bytes, then, in a long value (a memo's text), 64 bytes a step with one
  // test for the four loads.
  if (readable - p >= 16 && p < e) {
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), quote)));
    if (hits) {
      const char* at = p + __builtin_ctz(hits);
      return at < e ? at : nullptr;
    }
    p += 16;
  }
  while (readable - p >= 64 && e - p >= 64) {
    const auto* q = reinterpret_cast<const __m128i*>(p);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q), quote),
                                                  _mm_cmpeq_epi8(_mm_loadu_si128(q + 1), quote)),
                                     _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q + 2), quote),
                                                  _mm_cmpeq_epi8(_mm_loadu_si128(q + 3), quote)));
    if (_mm_movemask_epi8(any)) break;  // found in the loop below
    p += 64;
  }
  for (; readable - p >= 16 && p < e; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)));
    if (hits) {
      const char* at = p + __builtin_ctz(hits);
      return at < e ? at : nullptr;
    }
  }
#else
  (void)readable;
#endif
  return p < e ? findEither(p, e, '"', '"') : nullptr;
}
}  // namespace

inline void Attr_List::add(const char* name, const char* nameEnd, const char* value,
                           const char* valueEnd) {
  if (count_ == slots_) {
    entries_.emplace_back();
    slots_ = static_cast<std::uint32_t>(entries_.size());
  }
  XmlAttrEntry& entry = entries_[count_++];
  entry.index = count_;
  entry.name = std::string_view(name, static_cast<std::size_t>(nameEnd - name));
  nameLengths_ |= lengthBit(entry.name.size());
  entry.value = std::string_view(value, static_cast<std::size_t>(valueEnd - value));
  entry.used = false;
}

// Reads the double-quoted name="value" pairs of [p, e) in order, handing each to
// sink(name, nameEnd, value, valueEnd) until the sink returns false. The one reading of attribute
// text: the list and the in-order match below take the same pairs.
template <class Sink>
inline void scanAttributes(const char* p, const char* const e, Sink&& sink) {
  for (;;) {
    while (p < e && static_cast<unsigned char>(*p) <= 0x20) ++p;
    const char* name = p;
    const char* equals = nullptr;
    const char* value = nullptr;
    const char* valueEnd = nullptr;
#if defined(__SSE2__)
    // The written form name="value" with the name, the "=" and the opening quote within
    // sixteen bytes: one load finds the "=" and, often, the closing quote too.
    if (e - p >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_cmpeq_epi8(block, _mm_set1_epi8('=')), _mm_cmpeq_epi8(block, _mm_set1_epi8('>')))));
      const unsigned i = stops ? static_cast<unsigned>(__builtin_ctz(stops)) : 16;
      if (i + 1 < 16 && p[i] == '=' && p[i + 1] == '"') {
        equals = p + i;
        value = equals + 2;
        const unsigned quotes =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')))) &
            ~((2u << (i + 1)) - 1);  // past the opening quote
        valueEnd = quotes ? p + __builtin_ctz(quotes) : findEither(p + 16, e, '"', '"');
        if (!valueEnd) return;
      }
    }
#endif
    if (!equals) {
      p = findEither(p, e, '=', '>');
      if (!p || *p != '=') return;
      equals = p;
      ++p;
      while (p < e && static_cast<unsigned char>(*p) <= 0x20) ++p;
      if (p >= e || *p != '"') return;
      value = ++p;
      valueEnd = findEither(p, e, '"', '"');
      if (!valueEnd) return;
    }
    const char* nameEnd = equals;
    while (nameEnd > name && static_cast<unsigned char>(nameEnd[-1]) <= 0x20) --nameEnd;
    if (!sink(name, nameEnd, value, valueEnd)) return;
    p = valueEnd + 1;
  }
}

void Attr_List::parse(std::string_view attrText) {
  clear();
  const char* p = attrText.data();
  if (!p) return;
  scanAttributes(
      p, p + attrText.size(),
      [this](const char* name, const char* nameEnd, const char* value, const char* valueEnd) {
        add(name, nameEnd, value, valueEnd);
        return true;
      });
}

bool Attr_List::matchInOrder(std::string_view attrText, const std::string_view* names,
                             std::uint32_t count, std::string_view extra, std::string_view* values,
                             std::uint32_t* found, std::string_view* extraValue,
                             const NameForm* forms, const char* readableEnd) {
  std::uint32_t k = 0;        // the slot of the name expected next
  std::uint32_t present = 0;  // the names taken
  bool inOrder = true;
  bool extraFound = false;
  *extraValue = std::string_view();
  const char* p = attrText.data();
  const char* const e = p + attrText.size();
  const char* const readable = readableEnd && readableEnd > e ? readableEnd : e;
  // Takes the value of names[j] (j >= k): the names from k to j are absent.
  const auto take = [&](std::uint32_t j, std::string_view value) {
    for (; k < j; ++k) values[k] = std::string_view();
    values[k++] = value;
    ++present;
  };
  while (p) {
    if (p >= e) break;  // nothing left to read
#if defined(__SSE2__)
    // The expected names in their written form, and often their values' closing quotes, one
    // load each.
    if (forms) {
      const __m128i quote = _mm_set1_epi8('"');
      bool ended = false;
      const NameForm* f = forms + k;
      const NameForm* const formsEnd = forms + count;
      std::string_view* out = values + k;
      std::uint32_t skipped = 0;  // names passed over as absent
      const auto written = [](const __m128i block, const NameForm* g) {
        const auto same = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(g->bytes)))));
        return (same & g->mask) == g->mask;  // never for a name without a written form
      };
      // Two loads an attribute: the written name at p, and the value from its start (a name's
      // form is at most 16 bytes, so the value's load lies within the 32 readable bytes). Up to
      // `roomy` any form fits before e and 32 bytes are readable.
      const auto at = [](const char* q) { return reinterpret_cast<std::uintptr_t>(q); };
      const std::uintptr_t roomy =
          at(e) >= 16 && at(readable) >= 32 ? std::min(at(e) - 16, at(readable) - 32) : 0;
      while (f != formsEnd && (at(p) <= roomy || (readable - p >= 32 &&
                                                  static_cast<std::size_t>(e - p) >= f->length))) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (__builtin_expect(!written(block, f), 0)) {
          // The name after it, written there: the expected one is absent (the pair the
          // general reading takes as that later name).
          const NameForm* const g = f + 1;
          if (g == formsEnd || static_cast<std::size_t>(e - p) < g->length || !written(block, g))
            break;
          *out++ = std::string_view();
          ++skipped;
          f = g;
        }
        const char* value = p + f->length;
        const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(value)), quote)));
        const char* valueEnd = __builtin_expect(quotes != 0, 1)
                                   ? value + __builtin_ctz(quotes)
                                   : findQuote(value + 16, e, readable);
        if (__builtin_expect(!valueEnd || valueEnd >= e, 0)) {
          ended = true;  // a value without its closing quote ends the text
          break;
        }
        *out++ = std::string_view(value, static_cast<std::size_t>(valueEnd - value));
        ++f;
        p = valueEnd + 1;
      }
      const auto taken = static_cast<std::uint32_t>(f - (forms + k));
      k += taken;
      present += taken - skipped;
      if (ended || p >= e) break;
    }
#else
    (void)forms, (void)readable;  // the written forms are matched sixteen bytes at a time
#endif
    while (p < e && static_cast<unsigned char>(*p) <= 0x20) ++p;
    if (k < count) {
      // The expected name, its "=" and the opening quote: the pair scanAttributes would read
      // there, since the name holds no byte that ends a name.
      const std::size_t n = names[k].size();
      if (static_cast<std::size_t>(e - p) >= n + 2 && p[n] == '=' && p[n + 1] == '"' &&
          sameBytes(p, names[k].data(), n)) {
        const char* value = p + n + 2;
        const char* valueEnd = findEither(value, e, '"', '"');
        if (!valueEnd) break;
        take(k, std::string_view(value, static_cast<std::size_t>(valueEnd - value)));
        p = valueEnd + 1;
        continue;
      }
    }
    // Anything else: one pair read the general way, which must be a later name (those between
    // being absent) or `extra`.
    const char* next = nullptr;
    scanAttributes(
        p, e, [&](const char* name, const char* nameEnd, const char* value, const char* valueEnd) {
          const auto n = static_cast<std::size_t>(nameEnd - name);
          const std::string_view v(value, static_cast<std::size_t>(valueEnd - value));
          next = valueEnd + 1;
          if (!extraFound && n == extra.size() && sameBytes(name, extra.data(), n)) {
            extraFound = true;
            *extraValue = v;
            return false;
          }
          for (std::uint32_t j = k; j < count; ++j) {
            if (n == names[j].size() && sameBytes(name, names[j].data(), n)) {
              take(j, v);
              return false;
            }
          }
          inOrder = false;
          next = nullptr;
          return false;
        });
    p = next;
  }
  for (; k < count; ++k) values[k] = std::string_view();
  *found = present;
  return inOrder;
}

namespace {
inline bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}
}  // namespace

namespace {
// A hash of a name from at most two loads at each end (names differing only in the middle of
// a long name collide, and are told apart by the compare).
inline std::uint64_t nameHash(std::string_view name) {
  const char* p = name.data();
  const std::size_t n = name.size();
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) |
        static_cast<unsigned>(static_cast<unsigned char>(p[n / 2])) << 8 |
        static_cast<unsigned>(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  const std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + n) * 0xC2B2AE3D27D4EB4Full;
  return h ^ (h >> 29);
}
}  // namespace

void Attr_List::buildIndex() const {
  std::uint32_t size = 32;
  while (size < 2 * count_) size *= 2;
  tableMask_ = size - 1;
  table_.assign(size, 0);
  if (sameNext_.size() < count_) {
    sameNext_.resize(count_);
    sameLast_.resize(count_);
  }
  for (std::uint32_t i = 0; i < count_; ++i) {
    sameNext_[i] = 0;
    const std::string_view name = entries_[i].name;
    for (std::uint64_t at = nameHash(name);; ++at) {
      std::uint32_t& place = table_[at & tableMask_];
      if (place == 0) {
        place = i + 1;
        sameLast_[i] = i + 1;
        break;
      }
      if (sameName(entries_[place - 1].name, name)) {
        sameNext_[sameLast_[place - 1] - 1] = i + 1;
        sameLast_[place - 1] = i + 1;
        break;
      }
    }
  }
  indexed_ = true;
}

// The search behind a lookup whose hint misses: a scan of a short list, the name index of a
// long one.
std::uint32_t Attr_List::lookupFrom(std::string_view name, std::uint32_t hint) const {
  if (!(nameLengths_ & lengthBit(name.size()))) return 0;
  if (hint >= count_) hint = 0;
  if (count_ <= kScanEntries) {
    for (std::uint32_t i = hint; i < count_; ++i)
      if (sameName(entries_[i].name, name)) return i + 1;
    for (std::uint32_t i = 0; i < hint; ++i)
      if (sameName(entries_[i].name, name)) return i + 1;
    return 0;
  }
  if (!indexed_) buildIndex();
  for (std::uint64_t at = nameHash(name);; ++at) {
    const std::uint32_t first = table_[at & tableMask_];
    if (first == 0) return 0;
    if (!sameName(entries_[first - 1].name, name)) continue;
    // The entries of the name in their order: the first after the hint, else the first.
    for (std::uint32_t i = first; i != 0; i = sameNext_[i - 1])
      if (i > hint) return i;
    return first;
  }
}

bool Attr_List::hasRepeatedName() const {
  for (std::uint32_t i = 1; i < count_; ++i)
    for (std::uint32_t k = 0; k < i; ++k)
      if (sameName(entries_[i].name, entries_[k].name)) return true;
  return false;
}

std::uint32_t Attr_List::nextUnused() {
  while (cursor_ < count_) {
    const std::uint32_t i = cursor_++;
    if (!entries_[i].used) return i + 1;
  }
  return 0;
}

}  // namespace ostrel::xml
