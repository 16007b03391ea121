// 8-bit and UTF-16 string text forms.
#include "types/string_text.hpp"

#include <cstring>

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

// The reference starting at text[i] == '&'. Only the characters that tell the references
// apart are examined; the consumed count never reaches past the text.
Reference readReference(const char* text, std::size_t length, std::size_t i) {
  Reference r;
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

// One UTF-8 sequence of an 8-bit string value to UTF-16, as the output layer's UTF-8 to code
// page conversion reads it: continuation bytes are not examined; a byte that starts no
// sequence, or a lead byte without enough bytes, becomes a space.
void decodeUtf8Sequence(const std::uint8_t* s, std::size_t n, std::u16string& wide) {
  std::size_t k = 0;
  while (k < n) {
    const std::uint8_t b = s[k];
    if (b < 0x80) {
      wide.push_back(b);
      ++k;
    } else if (b >= 0xC2 && b <= 0xDF && k + 1 < n) {
      wide.push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (s[k + 1] & 0x3F)));
      k += 2;
    } else if (b >= 0xE0 && b <= 0xEF && k + 2 < n) {
      wide.push_back(
          static_cast<char16_t>(((b & 0x0F) << 12) | ((s[k + 1] & 0x3F) << 6) | (s[k + 2] & 0x3F)));
      k += 3;
    } else if (b >= 0xF0 && b <= 0xF7 && k + 3 < n) {
      putCodePointUnits((static_cast<std::uint32_t>(b & 0x07) << 18) |
                            (static_cast<std::uint32_t>(s[k + 1] & 0x3F) << 12) |
                            (static_cast<std::uint32_t>(s[k + 2] & 0x3F) << 6) | (s[k + 3] & 0x3Fu),
                        [&](std::uint32_t u) { wide.push_back(static_cast<char16_t>(u)); });
      k += 4;
    } else {
      wide.push_back(u' ');
      ++k;
    }
  }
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
  std::size_t count() const { return count_; }

 private:
  std::uint8_t* dest_;
  std::size_t capacity_;
  std::size_t count_ = 0;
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

}  // namespace

std::size_t decodeText8(const char* text, std::size_t length, bool utf8, std::uint32_t codePage,
                        TextScratch& scratch, std::uint8_t* dest, std::size_t destCapacity) {
  constexpr std::size_t kRunPiece = std::size_t{1} << 15;  // UTF-16 units
  ByteSink out(dest, destCapacity);
  int singleByte = -1;  // the code page's kind, looked up once a run is long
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
    } else if (utf8 && c >= 0x80) {
      // A run of sequences is converted at once; the code pages convert character by
      // character, so the bytes are those of converting each sequence alone. A long run into a
      // single-byte code page goes in pieces, so that its UTF-16 form is never held whole.
      scratch.wide.clear();
      while (i < length && static_cast<std::uint8_t>(text[i]) >= 0x80) {
        if (scratch.wide.size() >= kRunPiece) {
          if (singleByte < 0) singleByte = platform::isMultiByteCodePage(codePage) ? 0 : 1;
          if (singleByte == 1) break;
        }
        const std::size_t want = sequenceLength(static_cast<std::uint8_t>(text[i]));
        const std::size_t n = want < length - i ? want : length - i;
        decodeUtf8Sequence(reinterpret_cast<const std::uint8_t*>(text + i), n, scratch.wide);
        i += n;
      }
      if (platform::wideToMultiByte(codePage, scratch.wide, scratch.narrow)) {
        out.put(scratch.narrow.data(), scratch.narrow.size());
      }
    } else {
      // Plain bytes up to the next reference or UTF-8 sequence are copied in one piece.
      std::size_t j = i + 1;
      while (j < length && text[j] != '&' &&
             !(utf8 && static_cast<std::uint8_t>(text[j]) >= 0x80)) {
        ++j;
      }
      out.put(text + i, j - i);
      i = j;
    }
  }
  out.put(0);
  return out.count();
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
