// XML tokenizer of the packet reader: encoding detection, tokens with a nesting stack and the
// count of tags to come. The one-time conversion of code-page text is in xml_text_convert.cpp,
// the attribute lists in xml_attr_list.cpp. Every scan is bounded by the text end, which acts
// like a byte 0.
#include "packet/xml/xml_tokenizer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "packet/xml/xml_packet.hpp"
#include "platform/codepage.hpp"
#include "types/ascii.hpp"

namespace ostrel::xml {
namespace {

// Character classes of the scans.
constexpr std::uint8_t kWs = 0x01;        // 0x01 to 0x20: skipped as whitespace
constexpr std::uint8_t kNameStop = 0x02;  // 0x00 to 0x20, ">" and "/": end an element name
constexpr std::uint8_t kTextStop = 0x04;  // "<" and 0x00: end a leaf's text

struct CharClasses {
  std::uint8_t c[256];
  constexpr CharClasses() : c() {
    for (int i = 0; i <= 0x20; ++i) c[i] = kNameStop | (i > 0 ? kWs : 0);
    c[static_cast<unsigned char>('>')] |= kNameStop;
    c[static_cast<unsigned char>('/')] |= kNameStop;
    c[static_cast<unsigned char>('<')] |= kTextStop;
    c[0] |= kTextStop;
  }
};
constexpr CharClasses kClasses;

inline std::uint8_t cls(char ch) { return kClasses.c[static_cast<unsigned char>(ch)]; }

inline const char* skipWsFrom(const char* p, const char* end) {
  while (p < end && (cls(*p) & kWs)) ++p;
  return p;
}

// Reads the declaration's pseudo-attributes from its "?" (the first name absorbs "?xml") and
// tells whether one says encoding="UTF-8". Names drop spaces and control bytes; a pseudo-attribute
// not followed directly by "=" and a double quote ends the list.
bool declarationSaysUtf8(const char* p, const char* declEnd) {
  for (;;) {
    char name[10];
    std::size_t nameLength = 0;
    bool tooLong = false;
    while (p < declEnd && *p != '=' && *p != '>') {
      if (static_cast<unsigned char>(*p) > 0x20) {
        if (nameLength < sizeof name)
          name[nameLength++] = *p;
        else
          tooLong = true;
      }
      ++p;
    }
    if (p + 1 >= declEnd || *p != '=' || p[1] != '"') return false;
    const char* value = p + 2;
    const void* close = std::memchr(value, '"', static_cast<std::size_t>(declEnd - value));
    if (!close) return false;
    const char* valueEnd = static_cast<const char*>(close);
    if (!tooLong && types::equalsNoCaseAscii(std::string_view(name, nameLength), "encoding") &&
        types::equalsNoCaseAscii(
            std::string_view(value, static_cast<std::size_t>(valueEnd - value)), "UTF-8"))
      return true;
    p = valueEnd + 1;
  }
}

}  // namespace

namespace {

// The length of the sequence b[i] (0x80 or above) starts, or 0 when it breaks a rule: C2-DF
// and one continuation byte, E0-EF and two (A0 or more after E0).
inline std::size_t sequenceAt(const std::uint8_t* b, std::size_t i, std::size_t n) {
  const unsigned c = b[i];
  if (c >= 0xC2 && c <= 0xDF) return n - i >= 2 && (b[i + 1] & 0xC0) == 0x80 ? 2 : 0;
  if (c < 0xE0 || c > 0xEF || n - i < 3 || (b[i + 1] & 0xC0) != 0x80 || (b[i + 2] & 0xC0) != 0x80)
    return 0;
  return c != 0xE0 || b[i + 1] >= 0xA0 ? 3 : 0;
}

}  // namespace

#if defined(__SSE2__)
namespace {

inline __m128i bytes(int b) { return _mm_set1_epi8(static_cast<char>(b)); }
// The bytes of `v` that are `b` or above.
inline __m128i atLeast(__m128i v, int b) { return _mm_cmpeq_epi8(_mm_max_epu8(v, bytes(b)), v); }

// The bytes of the 16 bytes `v`, with the two before them (the last two bytes of `before`),
// that break a rule of the sequences: every byte a lead of C2-DF or E0-EF needs after it is a
// continuation byte and every continuation byte is needed, no C0, C1 or F0 and above, and E0
// is followed by A0 or more. A sequence the block cuts at its end is checked with the next one.
inline __m128i blockFaults(__m128i v, __m128i before) {
  const __m128i prev1 = _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(before, 15));
  const __m128i prev2 = _mm_or_si128(_mm_slli_si128(v, 2), _mm_srli_si128(before, 14));
  const __m128i continuation = _mm_cmplt_epi8(v, bytes(0xC0));  // 80-BF, as signed bytes
  // Zero where no lead asks for a continuation byte: C0 and above one byte back, E0 and above
  // two bytes back.
  const __m128i notNeeded = _mm_cmpeq_epi8(
      _mm_or_si128(_mm_subs_epu8(prev1, bytes(0xBF)), _mm_subs_epu8(prev2, bytes(0xDF))),
      _mm_setzero_si128());
  __m128i bad = _mm_cmpeq_epi8(continuation, notNeeded);
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_and_si128(v, bytes(0xFE)), bytes(0xC0)));  // C0, C1
  bad = _mm_or_si128(bad, atLeast(v, 0xF0));
  return _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(prev1, bytes(0xE0)),
                                         _mm_cmplt_epi8(v, bytes(0xA0))));  // 80-9F after E0
}

}  // namespace
#endif

bool isUtf8Text(const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Blocks of 16 bytes, starting where no sequence is open: plain ASCII (the bulk of a packet)
  // is passed over; any other block is judged whole, and a sequence it leaves open is taken up
  // again from its first byte.
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    if (_mm_movemask_epi8(v) == 0) {
      i += 16;
      continue;
    }
    if (_mm_movemask_epi8(blockFaults(v, _mm_setzero_si128())) != 0) return false;
    i += 16;
    if (b[i - 1] >= 0xC0) {
      i -= 1;
    } else if (b[i - 2] >= 0xE0) {
      i -= 2;
    }
  }
#endif
  while (i < n) {
    if (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t k = sequenceAt(b, i, n);
    if (k == 0) return false;
    i += k;
  }
  return true;
}

// ---- XMLTOKENIZER ----

void destroyTokenizer(XMLTOKENIZER* tokenizer) { delete tokenizer; }

StatusCode XMLTOKENIZER::OpenText(const std::uint8_t* text, std::size_t length) {
  // Each text is a document of its own: elements left open by an earlier one (its root) do not
  // count against this one's nesting.
  depth_ = 0;
  setValuesInCodePage(false);
  converted_.reset();
  narrowed_.clear();
  start_ = tokenStart_ = cur_ = end_ = nullptr;
  last_ = XMLTOKEN{};
  attributes_.clear();
  if (!text) return status::kMismatch;

  const char* b = reinterpret_cast<const char*>(text);
  const char* e = b + length;
  start_ = b;
  end_ = e;
  bool bom = false;
  const char* p = skipWsFrom(b, e);
  if (e - p >= 3 && static_cast<unsigned char>(p[0]) == 0xEF &&
      static_cast<unsigned char>(p[1]) == 0xBB && static_cast<unsigned char>(p[2]) == 0xBF) {
    bom = true;
    start_ = p + 3;
    p = skipWsFrom(start_, e);
  }
  if (p >= e || *p != '<') return status::kMismatch;

  const char* q = skipWsFrom(p + 1, e);
  const char* declEnd = nullptr;
  if (q < e && *q == '?') {
    for (const char* r = q;; ++r) {
      if (r >= e || *r == 0) return status::kMismatch;
      if (*r == '?') {
        const char* s = skipWsFrom(r + 1, e);
        if (s < e && *s == '>') {
          declEnd = s;
          break;
        }
      }
    }
    tokenStart_ = declEnd + 1;
  } else {
    tokenStart_ = p;
  }

  textIsUtf8_ = bom;
  if (!bom && declEnd && declarationSaysUtf8(q, declEnd))
    textIsUtf8_ = isUtf8Text(reinterpret_cast<const std::uint8_t*>(start_),
                             static_cast<std::size_t>(e - start_));

  const StatusCode s = convert();
  cur_ = tokenStart_;
  savedCur_ = cur_;
  savedDepth_ = depth_;
  savedMask_ = 0;
  return s;
}

void XMLTOKENIZER::setValuesInCodePage(bool flag) {
  valuesInCodePage_ = flag;
  owner_.setValuesInCodePage(flag);  // the codecs look at their packet only
}

StatusCode XMLTOKENIZER::convert() {
  const std::size_t n = static_cast<std::size_t>(end_ - tokenStart_);
  const bool engineWantsUtf8 = owner_.utf8Strings();
  const std::uint32_t codePage = owner_.codePage();
  if (textIsUtf8_ && !engineWantsUtf8) {
    const std::string_view narrow =
        owner_.Utf8ToCodePage(std::string_view(tokenStart_, n), narrowed_);
    if (narrow.data() == tokenStart_) {
      textIsUtf8_ = false;  // nothing to convert: the text is the same in the code page
      return status::kOk;
    }
    if (narrow.empty()) return status::kOk;  // unusable code page: the text stays as it is
    textIsUtf8_ = false;
    start_ = tokenStart_ = narrow.data();
    end_ = tokenStart_ + narrow.size();
  } else if (!textIsUtf8_ && engineWantsUtf8) {
    if (isPlainText(tokenStart_, n)) {
      textIsUtf8_ = true;  // nothing to convert: the text is its own UTF-8 form
      return status::kOk;
    }
    // A single-byte code page keeps ASCII, so markup reads the same in its bytes: the text is
    // read as it is and each value converted on its own, without a copy of the whole text.
    if (textScratch_.tables.build(codePage)) {
      setValuesInCodePage(true);
      return status::kOk;
    }
    std::unique_ptr<char[]> out;
    std::size_t outLength = 0;
    bool changed = false;
    if (!codePageToUtf8Resolving(codePage, tokenStart_, n, out, outLength, changed))
      return platform::isValidCodePage(codePage) ? status::kNoMemory : status::kOk;
    textIsUtf8_ = true;
    if (changed && outLength > 0) {
      converted_ = std::move(out);
      start_ = tokenStart_ = converted_.get();
      end_ = tokenStart_ + outLength;
    }
  }
  return status::kOk;
}

void XMLTOKENIZER::skipWs() { cur_ = skipWsFrom(cur_, end_); }

namespace {
// The set bits of a 16-bit mask, without a library call on targets lacking a count instruction.
inline unsigned bitCount16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}
}  // namespace

std::size_t XMLTOKENIZER::countTagStarts() const {
  return cur_ ? countTagStartsIn(cur_, end_, end_) : 0;
}

std::size_t XMLTOKENIZER::countTagStartsIn(const char* from, const char* to, const char* end) {
  std::size_t n = 0;
  const char* p = from;
#if defined(__SSE2__)
  // Sixteen positions at once: a "<" whose next byte (loaded from p + 1, so never past the
  // end) is not "/".
  if (p) {
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i slash = _mm_set1_epi8('/');
    for (; to - p >= 65; p += 64) {
      // Rows are longer than 64 bytes: most blocks of 64 hold no "<" at all.
      const auto* q = reinterpret_cast<const __m128i*>(p);
      const unsigned any = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q), lt),
                                    _mm_cmpeq_epi8(_mm_loadu_si128(q + 1), lt)),
                       _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q + 2), lt),
                                    _mm_cmpeq_epi8(_mm_loadu_si128(q + 3), lt)))));
      if (!any) continue;
      for (int k = 0; k < 4; ++k) {
        const unsigned open =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q + k), lt)));
        if (!open) continue;
        const unsigned closing = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1)), slash)));
        n += bitCount16(open & ~closing);
      }
    }
    for (; to - p >= 17; p += 16) {
      const unsigned open = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lt)));
      if (!open) continue;
      const unsigned closing = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), slash)));
      n += bitCount16(open & ~closing);
    }
  }
#endif
  while (p && p < to) {
    const void* lt = std::memchr(p, '<', static_cast<std::size_t>(to - p));
    if (!lt) break;
    p = static_cast<const char*>(lt) + 1;
    if (p >= end || *p != '/') ++n;
  }
  return n;
}

StatusCode XMLTOKENIZER::push(std::string_view name) {
  if (depth_ >= kMaxDepth) return status::kMismatch;
  if (depth_ < savedDepth_) {
    const std::uint64_t bit = std::uint64_t{1} << depth_;
    if (!(savedMask_ & bit)) {
      savedEntries_[depth_] = stack_[depth_];
      savedMask_ |= bit;
    }
  }
  stack_[depth_++] = StackEntry{name.data(), static_cast<std::uint32_t>(name.size())};
  return status::kOk;
}

StatusCode XMLTOKENIZER::pop(std::string_view name) {
  if (depth_ <= 0) return status::kMismatch;
  const StackEntry& top = stack_[depth_ - 1];
  if (top.length != name.size() || !sameBytes(top.name, name.data(), name.size()))
    return status::kMismatch;
  --depth_;
  return status::kOk;
}

void XMLTOKENIZER::SavePosition() {
  savedCur_ = cur_;
  savedDepth_ = depth_;
  savedMask_ = 0;
}

void XMLTOKENIZER::RestorePosition() {
  if (!savedCur_) return;
  cur_ = savedCur_;
  for (int i = 0; i < savedDepth_; ++i)
    if (savedMask_ & (std::uint64_t{1} << i)) stack_[i] = savedEntries_[i];
  depth_ = savedDepth_;
  savedMask_ = 0;
}

StatusCode XMLTOKENIZER::NextToken(XMLTOKEN& out) {
  if (!cur_) return status::kMismatch;
  const char* const e = end_;
  if (const char* const p = cur_; e - p >= 2 && p[0] == '<' && !(cls(p[1]) & kNameStop) &&
                                  p[1] != '?' && p[1] != '!' && depth_ < kMaxDepth) {
    // The form of every row, "<name attributes/>" at the cursor, read as the general path
    // below reads it: the name up to a space, the tag up to the first ">", pushed and popped.
    const char* q = p + 2;
    while (q < e && !(cls(*q) & kNameStop)) ++q;
    if (q < e && *q == ' ') {
      const void* gt = std::memchr(q, '>', static_cast<std::size_t>(e - q));
      if (gt) {
        const char* const close = static_cast<const char*>(gt);
        if (close - 1 > q && close[-1] == '/') {
          XMLTOKEN t;
          t.kind = XmlTokenKind::Leaf;
          t.name = std::string_view(p + 1, static_cast<std::size_t>(q - p - 1));
          t.empty = true;
          t.attrText = std::string_view(q, static_cast<std::size_t>(close - 1 - q));
          push(t.name);
          --depth_;
          cur_ = close + 1;
          out = t;
          last_ = t;
          return status::kOk;
        }
      }
    }
  }
  bool endTag = false;
  for (;;) {
    skipWs();
    if (cur_ >= e || *cur_ != '<') return status::kMismatch;
    const char* p = skipWsFrom(cur_ + 1, e);
    if (p >= e) return status::kMismatch;
    if (*p == '/') {
      endTag = true;
      cur_ = p + 1;
      break;
    }
    if (*p == '?') {
      // Processing instruction: up to a "?" followed, after optional whitespace, by ">".
      const char* r = p + 1;
      for (; r < e && *r != 0; ++r) {
        if (*r != '?') continue;
        const char* s = skipWsFrom(r + 1, e);
        if (s < e && *s == '>') {
          r = s + 1;
          break;
        }
      }
      cur_ = r;
      continue;
    }
    if (*p == '!') {
      // Comment or other "<!" construct: up to "-", "-", ">" (whitespace between them allowed).
      const char* r = p + 1;
      for (; r < e && *r != 0; ++r) {
        if (*r != '-') continue;
        const char* s = skipWsFrom(r + 1, e);
        if (s >= e || *s != '-') continue;
        s = skipWsFrom(s + 1, e);
        if (s < e && *s == '>') {
          r = s + 1;
          break;
        }
      }
      cur_ = r;
      continue;
    }
    cur_ = p;
    break;
  }

  skipWs();
  const char* name = cur_;
  while (cur_ < e && !(cls(*cur_) & kNameStop)) ++cur_;
  XMLTOKEN t;
  t.name = std::string_view(name, static_cast<std::size_t>(cur_ - name));
  if (t.name.empty()) return status::kMismatch;
  if (cur_ < e && *cur_ != 0 && (cls(*cur_) & kWs)) {
    // The rest of the start tag runs to the first ">" (or the "/" of a "/>" there); quotes are
    // not honoured here, as values never hold a raw ">" in a well-formed packet. Only a space
    // after the name makes it attribute text: after a TAB or a line break the element's
    // attributes are hidden.
    const bool attributes = *cur_ == ' ';
    const char* attrStart = cur_;
    const void* gt = std::memchr(cur_, '>', static_cast<std::size_t>(e - cur_));
    if (!gt) return status::kMismatch;
    const char* tagEnd = static_cast<const char*>(gt);
    if (tagEnd - 1 > attrStart && tagEnd[-1] == '/') --tagEnd;
    if (attributes)
      t.attrText = std::string_view(attrStart, static_cast<std::size_t>(tagEnd - attrStart));
    cur_ = tagEnd;
  }

  skipWs();
  if (!endTag && cur_ < e && *cur_ == '/') {
    // Empty-element tag: a leaf without text.
    t.kind = XmlTokenKind::Leaf;
    t.empty = true;
    if (const StatusCode s = push(t.name); isFailure(s)) return s;
    ++cur_;
    skipWs();
    if (cur_ >= e || *cur_ != '>') return status::kMismatch;
    ++cur_;
    if (const StatusCode s = pop(t.name); isFailure(s)) return s;
    out = t;
    last_ = t;
    return status::kOk;
  }
  if (cur_ >= e || *cur_ != '>') return status::kMismatch;
  ++cur_;

  if (endTag) {
    t.kind = XmlTokenKind::End;
    if (const StatusCode s = pop(t.name); isFailure(s)) return s;
    out = t;
    last_ = t;
    return status::kOk;
  }

  const char* q = skipWsFrom(cur_, e);
  if (q < e && *q == '<') {
    if (q + 1 >= e) return status::kMismatch;
    if (q[1] != '/') {
      t.kind = XmlTokenKind::Start;
      if (const StatusCode s = push(t.name); isFailure(s)) return s;
      out = t;
      last_ = t;
      return status::kOk;
    }
  }
  // A leaf: optional text up to the next "<" (or byte 0), then its own end tag.
  t.kind = XmlTokenKind::Leaf;
  t.empty = true;
  const char* textEnd = q;
  while (textEnd < e && !(cls(*textEnd) & kTextStop)) ++textEnd;
  if (textEnd > q) {
    t.text = std::string_view(q, static_cast<std::size_t>(textEnd - q));
    t.empty = false;
  }
  if (textEnd + 1 >= e || *textEnd != '<' || textEnd[1] != '/') return status::kMismatch;
  if (const StatusCode s = push(t.name); isFailure(s)) return s;
  cur_ = textEnd;
  XMLTOKEN closing;
  if (const StatusCode s = NextToken(closing); isFailure(s)) return s;
  if (closing.kind != XmlTokenKind::End) return status::kMismatch;
  out = t;
  last_ = t;
  return status::kOk;
}

StatusCode XMLTOKENIZER::ExpectStart(XMLTOKEN& out) {
  if (const StatusCode s = NextToken(out); isFailure(s)) return s;
  return out.kind == XmlTokenKind::Start ? status::kOk : status::kMismatch;
}

StatusCode XMLTOKENIZER::ExpectEnd() {
  XMLTOKEN t;
  if (const StatusCode s = NextToken(t); isFailure(s)) return s;
  return t.kind == XmlTokenKind::End ? status::kOk : status::kMismatch;
}

StatusCode XMLTOKENIZER::ExpectLeaf(std::string_view name, bool* empty, std::string_view* text) {
  XMLTOKEN t;
  if (const StatusCode s = NextToken(t); isFailure(s)) return s;
  if (t.kind != XmlTokenKind::Leaf || t.name.size() > name.size() ||
      std::memcmp(t.name.data(), name.data(), t.name.size()) != 0)
    return status::kMismatch;
  if (empty) *empty = t.empty;
  if (text) *text = t.text;
  return status::kOk;
}

}  // namespace ostrel::xml
