// Read side of the XML value codecs: an attribute or element text, as the XML reader holds it
// (references unresolved; UTF-8 when the reader's text is), back into a value's record form.
// The text forms themselves live in src/types; this file picks the form and applies the null
// rules. No codec allocates per value.
#include <cstring>
#include <string>

#include "core/byte_order.hpp"
#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_tokenizer.hpp"
#include "platform/codepage.hpp"
#include "types/ascii.hpp"
#include "types/base64.hpp"
#include "types/bcd.hpp"
#include "types/date_time_text.hpp"
#include "types/number_text.hpp"
#include "types/string_text.hpp"

namespace ostrel::xml {
namespace {

struct TextIn {
  const char* text;
  std::size_t length;
};

inline TextIn textOf(const std::uint8_t* text, const std::int32_t* length) {
  const std::int32_t n = length && *length > 0 && text ? *length : 0;
  return TextIn{reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)};
}

inline const std::uint8_t* after(const std::uint8_t* text, const TextIn& t) {
  return text ? text + t.length : text;
}

// In a text whose values are converted one at a time, a value with a byte of 0x80 or above or
// an "&" is read from its UTF-8 form (in a buffer of the calling thread).
inline TextIn engineForm(XMLPACKET* context, TextIn t) {
  if (!context || !context->valuesInCodePage()) return t;
  XMLTOKENIZER* tok = context->tokenizer.get();
  if (!tok || t.length == 0 || !types::hasHighByteOrAmpersand(std::string_view(t.text, t.length)))
    return t;
  thread_local std::string buffer;
  const std::string_view v =
      codePageValueToUtf8(tok->textScratch().tables, std::string_view(t.text, t.length), buffer);
  return TextIn{v.data(), v.size()};
}

inline void setNull(std::int32_t* isNull, bool null) {
  if (isNull) *isNull = null ? 1 : 0;
}

inline void setLength(std::int32_t* length, std::size_t n) {
  if (length) *length = static_cast<std::int32_t>(n);
}

// Stores `width` low bytes of v, little-endian.
inline void storeLow(void* dest, std::uint64_t v, std::size_t width) {
  auto* d = static_cast<std::uint8_t*>(dest);
  for (std::size_t i = 0; i < width; ++i) d[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Integers of 1, 2 and 4 bytes: the low bytes of the 32-bit number; zero bytes when null.
const std::uint8_t* readInteger32(XMLPACKET* context, void* dest, const std::uint8_t* text,
                                  std::int32_t* isNull, std::int32_t* length, std::size_t width) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context, raw);
  // The outputs that do not depend on the text first: fewer values live across the parse.
  setLength(length, width);
  const std::uint8_t* const end = after(text, raw);
  std::int32_t v = 0;
  const bool present = types::parseInteger32(t.text, t.length, v);
  if (dest) storeLow(dest, static_cast<std::uint32_t>(v), width);
  setNull(isNull, !present);
  return end;
}

bool isValidScalar(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// A numeric reference "&#digits" or "&#xhex" at text[i] (the "&"), consumed up to the next ";"
// as the string decoders consume it. False when text[i] starts no numeric reference.
bool numericReference(const char* text, std::size_t length, std::size_t i, std::uint32_t& value,
                      bool& valid, std::size_t& consumed) {
  if (i + 1 >= length || text[i + 1] != '#') return false;
  std::size_t j = i + 2;
  const bool hex = j < length && (text[j] == 'x' || text[j] == 'X');
  if (hex) ++j;
  bool tooLarge;
  std::size_t digits;
  j = scanReferenceDigits(text, j, length, hex, value, tooLarge, digits);
  while (j < length && text[j] != ';') ++j;
  consumed = (j < length ? j + 1 : length) - i;
  valid = !tooLarge && isValidScalar(value);
  return true;
}

// True when the text holds a numeric reference of a code point of 0x80 or above, the one kind
// the shared 8-bit decoder would cut to 8 bits.
bool hasWideReference(const char* text, std::size_t length) {
  for (const char* p = text; p < text + length;) {
    const void* amp = std::memchr(p, '&', static_cast<std::size_t>(text + length - p));
    if (!amp) return false;
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(amp) - text);
    std::uint32_t cp;
    bool valid;
    std::size_t consumed;
    if (numericReference(text, length, i, cp, valid, consumed) && valid && cp >= 0x80) return true;
    p = text + i + 1;
  }
  return false;
}

class CountedSink {
 public:
  CountedSink(std::uint8_t* dest, std::size_t capacity) : dest_(dest), capacity_(capacity) {}
  void put(const char* s, std::size_t n) {
    if (dest_ && count_ < capacity_) {
      const std::size_t room = capacity_ - count_;
      std::memcpy(dest_ + count_, s, n < room ? n : room);
    }
    count_ += n;
  }
  std::uint8_t* at() const { return dest_ && count_ < capacity_ ? dest_ + count_ : nullptr; }
  std::size_t room() const { return dest_ && count_ < capacity_ ? capacity_ - count_ : 0; }
  void advance(std::size_t n) { count_ += n; }
  std::size_t count() const { return count_; }

 private:
  std::uint8_t* dest_;
  std::size_t capacity_;
  std::size_t count_ = 0;
};

std::size_t utf8Of(std::uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// decodeString8In for a text with something to resolve or convert.
std::size_t decodeString8Resolving(XMLPACKET* context, XMLTOKENIZER* tok, bool convert,
                                   const char* text, std::size_t length, bool toUtf8,
                                   std::uint8_t* dest, std::size_t capacity) {
  const std::uint32_t codePage = context ? context->codePage() : 0;
  thread_local types::TextScratch local;
  types::TextScratch& scratch = tok ? tok->textScratch() : local;
  if (convert && text && length > 0 && scratch.useTables && scratch.tables.build(codePage)) {
    // UTF-8 into a single-byte code page: one pass, unless a reference needs the general path.
    const std::size_t n = types::decodeText8OnePass(text, length, true, scratch, dest, capacity);
    if (n != types::kTakeGeneralPath) return n;
  }
  if (!text || length == 0 || !hasWideReference(text, length))
    return types::decodeText8(text ? text : "", text ? length : 0, convert, codePage, scratch, dest,
                              capacity);

  // Numeric references of code points 0x80 and above become that character in the target
  // encoding (cutting them to 8 bits would give another character); everything between them
  // is decoded by the shared 8-bit decoder.
  CountedSink out(dest, capacity);
  std::size_t segment = 0;
  const auto flush = [&](std::size_t end) {
    if (end <= segment) return;
    const std::size_t n = types::decodeText8(text + segment, end - segment, convert, codePage,
                                             scratch, out.at(), out.room());
    out.advance(n - 1);  // without its terminating zero
  };
  for (std::size_t i = 0; i < length;) {
    std::uint32_t cp;
    bool valid;
    std::size_t consumed;
    if (text[i] != '&' || !numericReference(text, length, i, cp, valid, consumed) || !valid ||
        cp < 0x80) {
      ++i;
      continue;
    }
    flush(i);
    if (toUtf8) {
      char bytes[4];
      out.put(bytes, utf8Of(cp, bytes));
    } else {
      std::u16string& wide = scratch.wide;
      wide.clear();
      if (cp <= 0xFFFF) {
        wide.push_back(static_cast<char16_t>(cp));
      } else {
        wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      }
      if (platform::wideToMultiByte(codePage, wide, scratch.narrow) && !scratch.narrow.empty()) {
        out.put(scratch.narrow.data(), scratch.narrow.size());
      } else {
        const char low = static_cast<char>(cp & 0xFF);  // no usable code page
        out.put(&low, 1);
      }
    }
    i += consumed;
    segment = i;
  }
  flush(length);
  const char zero = 0;
  out.put(&zero, 1);
  return out.count();
}

// decodeString8 for a text in UTF-8 (`textUtf8`) or in the context's code page.
inline std::size_t decodeString8In(XMLPACKET* context, XMLTOKENIZER* tok, bool textUtf8,
                                   const char* text, std::size_t length, bool toUtf8,
                                   std::uint8_t* dest, std::size_t capacity) {
  // UTF-8 text stays UTF-8 when the target is UTF-8; otherwise it goes to the code page.
  const bool convert = textUtf8 && !toUtf8;
  if (text && length > 0 &&
      !(convert ? types::hasHighByteOrAmpersand(std::string_view(text, length))
                : std::memchr(text, '&', length) != nullptr)) {
    // Nothing to resolve or convert: the bytes themselves, as the shared decoder gives them.
    if (dest && capacity > 0) {
      std::memcpy(dest, text, length < capacity ? length : capacity);
      if (length < capacity) dest[length] = 0;
    }
    return length + 1;
  }
  return decodeString8Resolving(context, tok, convert, text, length, toUtf8, dest, capacity);
}

// decodeString8 without the kept value.
[[gnu::always_inline]] inline std::size_t decodeString8Once(XMLPACKET* context, const char* text,
                                                            std::size_t length, bool toUtf8,
                                                            std::uint8_t* dest,
                                                            std::size_t capacity) {
  XMLTOKENIZER* tok = context ? context->tokenizer.get() : nullptr;
  if (!context || !context->valuesInCodePage() || !tok || !text || length == 0)
    return decodeString8In(context, tok, tok && tok->textIsUtf8(), text, length, toUtf8, dest,
                           capacity);
  types::TextScratch& scratch = tok->textScratch();
  if (!toUtf8) {
    // Code page to code page: one pass, unless a reference needs the general path.
    const std::size_t n = types::decodeText8OnePass(text, length, false, scratch, dest, capacity);
    if (n != types::kTakeGeneralPath) return n;
  }
  // The converted form lives in a buffer the decoder below does not use.
  const TextIn t = engineForm(context, TextIn{text, length});
  return decodeString8In(context, tok, true, t.text, t.length, toUtf8, dest, capacity);
}

// decodeString8 of a value that is sized, read into too little room, or kept.
[[gnu::noinline]] std::size_t decodeString8Kept(XMLPACKET* context, XMLTOKENIZER* tok,
                                                const char* text, std::size_t length, bool toUtf8,
                                                std::uint8_t* dest, std::size_t capacity) {
  // A value that does not fit (or is only sized) is asked for again with room for it: it is
  // decoded once into a kept buffer and the next call for the same text copies it from there.
  types::TextScratch& scratch = tok->textScratch();
  types::TextScratch::Sized& sized = scratch.sized;
  // How the text is read, which a text opened since may change.
  const unsigned mode = (toUtf8 ? 1u : 0u) | (tok->textIsUtf8() ? 2u : 0u) |
                        (tok->valuesInCodePage() ? 4u : 0u) | (scratch.useTables ? 8u : 0u);
  // The text is compared as well as its place: a buffer may hold another text since.
  if (sized.text == text && sized.length == length && sized.mode == mode &&
      std::memcmp(sized.source.data(), text, length) == 0) {
    const std::size_t n = sized.size;
    if (dest) std::memcpy(dest, sized.bytes.data(), n < capacity ? n : capacity);
    if (dest && n <= capacity) sized.text = nullptr;
    return n;
  }
  sized.text = nullptr;
  if (dest && capacity > length)  // room for the value in nearly every form
    return decodeString8Once(context, text, length, toUtf8, dest, capacity);
  const std::size_t room = length + length / 2 + 16;  // most values need no more than length + 1
  if (sized.bytes.size() < room) sized.bytes.resize(room);
  const std::size_t n = decodeString8Once(
      context, text, length, toUtf8, reinterpret_cast<std::uint8_t*>(sized.bytes.data()), room);
  if (n > room) return dest ? decodeString8Once(context, text, length, toUtf8, dest, capacity) : n;
  if (dest) std::memcpy(dest, sized.bytes.data(), n < capacity ? n : capacity);
  // A value as long as its text has mostly nothing to resolve and is decoded again quickly.
  if ((!dest || n > capacity) && n != length + 1) {
    sized.text = text;
    sized.source.assign(text, length);
    sized.length = length;
    sized.mode = mode;
    sized.size = n;
  }
  return n;
}

}  // namespace

std::size_t decodeString8(XMLPACKET* context, const char* text, std::size_t length, bool toUtf8,
                          std::uint8_t* dest, std::size_t capacity) {
  XMLTOKENIZER* tok = context ? context->tokenizer.get() : nullptr;
  if (tok && text && length > 0 && (!dest || capacity <= length || tok->textScratch().sized.text))
    return decodeString8Kept(context, tok, text, length, toUtf8, dest, capacity);
  return decodeString8Once(context, text, length, toUtf8, dest, capacity);
}

std::string_view decodeString8To(XMLPACKET* context, std::string_view text, bool toUtf8,
                                 std::string& out) {
  const std::size_t n = decodeString8(context, text.data(), text.size(), toUtf8, nullptr, 0);
  out.resize(n);
  decodeString8(context, text.data(), text.size(), toUtf8,
                reinterpret_cast<std::uint8_t*>(out.data()), n);
  return std::string_view(out.data(), n - 1);
}

std::size_t decodeString16(XMLPACKET* context, const char* text, std::size_t length,
                           std::uint8_t* dest, std::size_t capacity) {
  XMLTOKENIZER* tok = context ? context->tokenizer.get() : nullptr;
  if (!text) text = "";
  if (!tok || !tok->valuesInCodePage())
    return types::decodeText16(text, length, tok && tok->textIsUtf8(), dest, capacity);
  const std::size_t n =
      types::decodeCodePageText16(text, length, tok->textScratch().tables, dest, capacity);
  if (n != types::kTakeGeneralPath) return n;
  const TextIn t = engineForm(context, TextIn{text, length});
  return types::decodeText16(t.text, t.length, true, dest, capacity);
}

std::string_view engineText(XMLPACKET* context, std::string_view text, std::string& buffer) {
  XMLTOKENIZER* tok = context ? context->tokenizer.get() : nullptr;
  if (!tok || !tok->valuesInCodePage()) return text;
  return codePageValueToUtf8(tok->textScratch().tables, text, buffer);
}

const std::uint8_t* FLDCInt8::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                        std::int32_t* length) {
  return readInteger32(context(), dest, text, isNull, length, 1);
}

const std::uint8_t* FLDCInt16::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                         std::int32_t* length) {
  return readInteger32(context(), dest, text, isNull, length, 2);
}

const std::uint8_t* FLDCInt32::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                         std::int32_t* length) {
  return readInteger32(context(), dest, text, isNull, length, 4);
}

const std::uint8_t* FLDCInt64::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                         std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  setLength(length, 8);
  const std::uint8_t* const end = after(text, raw);
  std::int64_t v = 0;
  const bool present = types::parseInteger64(t.text, t.length, v);
  if (dest) storeI64(static_cast<std::uint8_t*>(dest), v);
  setNull(isNull, !present);
  return end;
}

const std::uint8_t* FLDCBool::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                        std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  std::int32_t v = 0;
  const bool present = types::parseBoolean(t.text, t.length, v);
  if (dest) storeLow(dest, present && v ? 1 : 0, width());
  setNull(isNull, !present);
  setLength(length, static_cast<std::size_t>(width()));
  return after(text, raw);
}

const std::uint8_t* FLDCDATE::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                        std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  std::int32_t day = 0;
  const bool present = types::parseDate(t.text, t.length, day);
  if (dest) storeI32(static_cast<std::uint8_t*>(dest), present ? day : 0);
  setNull(isNull, !present);
  setLength(length, 4);
  return after(text, raw);
}

const std::uint8_t* FLDCTIME::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                        std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  std::uint32_t ms = 0;
  const bool present = types::parseTime(t.text, t.length, ms);
  if (dest) storeU32(static_cast<std::uint8_t*>(dest), present ? ms : 0);
  setNull(isNull, !present);
  setLength(length, 4);
  return after(text, raw);
}

const std::uint8_t* FLDCTIMESTAMP::readValue(void* dest, const std::uint8_t* text,
                                             std::int32_t* isNull, std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  setLength(length, 8);
  const std::uint8_t* const end = after(text, raw);
  double v = 0;
  const bool present = types::parseDateTime(t.text, t.length, v);
  if (dest) storeF64(static_cast<std::uint8_t*>(dest), present ? v : 0.0);
  setNull(isNull, !present);
  return end;
}

const std::uint8_t* FLDCSQLTIMESTAMP::readValue(void* dest, const std::uint8_t* text,
                                                std::int32_t* isNull, std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  types::SqlTimeStamp v{};
  const bool present = types::parseSqlTimeStamp(t.text, t.length, v);
  if (!present) v = types::SqlTimeStamp{};
  if (dest) types::storeSqlTimeStamp(static_cast<std::uint8_t*>(dest), v);
  setNull(isNull, !present);
  setLength(length, types::kSqlTimeStampSize);
  return after(text, raw);
}

const std::uint8_t* FLDCSQLTIMESTAMPOFFSET::readValue(void* dest, const std::uint8_t* text,
                                                      std::int32_t* isNull, std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  types::SqlTimeStampOffset v{};
  const bool present = types::parseSqlTimeStampOffset(t.text, t.length, v);
  if (!present) v = types::SqlTimeStampOffset{};
  if (dest) types::storeSqlTimeStampOffset(static_cast<std::uint8_t*>(dest), v);
  setNull(isNull, !present);
  setLength(length, types::kSqlTimeStampOffsetSize);
  return after(text, raw);
}

const std::uint8_t* FLDCSingle::readValue(void* dest, const std::uint8_t* text,
                                          std::int32_t* isNull, std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  double v = 0;
  const bool present = types::parseFloat(t.text, t.length, v);
  if (dest) storeF32(static_cast<std::uint8_t*>(dest), present ? static_cast<float>(v) : 0.0f);
  setNull(isNull, !present);
  setLength(length, static_cast<std::size_t>(width()));
  return after(text, raw);
}

const std::uint8_t* FLDCFloat::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                         std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  double v = 0;
  const bool present = types::parseFloat(t.text, t.length, v);
  if (dest) storeF64(static_cast<std::uint8_t*>(dest), present ? v : 0.0);
  setNull(isNull, !present);
  setLength(length, 8);
  return after(text, raw);
}

// A 10-byte float has no text form: its values read as null.
const std::uint8_t* FLDCFloatIEEE::readValue(void* dest, const std::uint8_t* text,
                                             std::int32_t* isNull, std::int32_t* length) {
  const TextIn t = textOf(text, length);
  if (dest) std::memset(dest, 0, 10);
  setNull(isNull, true);
  setLength(length, 10);
  return after(text, t);
}

// Null and out-of-range texts store nothing. A number with more integer digits than the form
// holds reads as null, so the destination's old contents are never taken for the value.
const std::uint8_t* FLDCBcd::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                       std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  setLength(length, types::kBcdValueSize);
  const std::uint8_t* const end = after(text, raw);
  std::uint8_t bcd[types::kBcdValueSize];
  const types::DecimalParse r = types::parseDecimal(t.text, t.length, bcd);
  if (dest && r == types::DecimalParse::Value) std::memcpy(dest, bcd, sizeof bcd);
  setNull(isNull, r != types::DecimalParse::Value);
  return end;
}

// Row values stay in the dataset's code page; the null flag is left as it is.
const std::uint8_t* FLDCVar::readValue(void* dest, const std::uint8_t* text, std::int32_t*,
                                       std::int32_t* length) {
  const TextIn t = textOf(text, length);
  const std::size_t n = decodeString8(context(), t.text, t.length, false,
                                      static_cast<std::uint8_t*>(dest), dest ? SIZE_MAX : 0);
  setLength(length, n);
  return after(text, t);
}

const std::uint8_t* FLDUnicode::readValue(void* dest, const std::uint8_t* text, std::int32_t*,
                                          std::int32_t* length) {
  const TextIn t = textOf(text, length);
  const std::size_t n = decodeString16(context(), t.text, t.length,
                                       static_cast<std::uint8_t*>(dest), dest ? SIZE_MAX : 0);
  setLength(length, n);
  return after(text, t);
}

const std::uint8_t* FLDBinary::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                         std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  const std::size_t n = types::decodeBase64(t.text ? t.text : "", t.length,
                                            static_cast<std::uint8_t*>(dest), dest ? SIZE_MAX : 0);
  setNull(isNull, false);
  setLength(length, n);
  return after(text, raw);
}

// The first `width` bytes of the raw text; a shorter text is zero-filled, never over-read.
const std::uint8_t* FLDCFixed::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                         std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  if (dest)
    types::copyFixedText(t.text ? t.text : "", t.length, static_cast<std::uint8_t*>(dest),
                         static_cast<std::size_t>(width()));
  setNull(isNull, false);
  setLength(length, static_cast<std::size_t>(width()));
  return after(text, raw);
}

// The next token of the reader's input decides: a start tag means rows follow (0x7FFFFFFF); an
// element without rows (a leaf) is a present value with 0 rows. On a tokenizer error nothing is
// stored.
const std::uint8_t* FLDNested::readValue(void* dest, const std::uint8_t* text, std::int32_t* isNull,
                                         std::int32_t* length) {
  const TextIn t = textOf(text, length);
  setLength(length, 4);
  XMLTOKENIZER* tok = context() ? context()->tokenizer.get() : nullptr;
  XMLTOKEN token;
  if (!tok || isFailure(tok->NextToken(token))) return after(text, t);
  const bool rows = token.kind != XmlTokenKind::Leaf;
  if (dest) storeI32(static_cast<std::uint8_t*>(dest), rows ? 0x7FFFFFFF : 0);
  setNull(isNull, false);
  return after(text, t);
}

// A list of signed decimals separated by spaces: the count, then one 4-byte item per element
// stride. The null flag is left as it is.
const std::uint8_t* FLDCRepeat::readValue(void* dest, const std::uint8_t* text, std::int32_t*,
                                          std::int32_t* length) {
  const TextIn raw = textOf(text, length);
  const TextIn t = engineForm(context(), raw);
  const std::size_t stride = element_ ? element_->recordBytes() : 4;
  const std::size_t itemBytes = stride < 4 ? stride : 4;
  auto* d = static_cast<std::uint8_t*>(dest);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < t.length) {
    while (i < t.length && static_cast<unsigned char>(t.text[i]) <= 0x20) ++i;
    if (i >= t.length) break;
    std::int32_t v = 0;
    types::scanInteger32(t.text + i, t.length - i, v);
    if (d) storeLow(d + 4 + count * stride, static_cast<std::uint32_t>(v), itemBytes);
    ++count;
    while (i < t.length && t.text[i] != ' ' && t.text[i] != '<') ++i;
    if (i < t.length && t.text[i] == '<') break;  // a tag begins: the list ends here
  }
  if (d) storeI32(d, static_cast<std::int32_t>(count));
  setLength(length, 4 + count * stride);
  return after(text, raw);
}

const std::uint8_t* FLDAlwaysNull::readValue(void*, const std::uint8_t* text, std::int32_t* isNull,
                                             std::int32_t* length) {
  const TextIn t = textOf(text, length);
  setNull(isNull, true);
  setLength(length, 0);
  return after(text, t);
}

}  // namespace ostrel::xml
