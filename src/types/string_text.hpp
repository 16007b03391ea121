// Text forms of 8-bit and UTF-16 strings in XML attribute values, and the raw copy of a
// fixed-width text.
//
// Decoders read exactly the span (text, length) as the XML reader holds it (references not yet
// resolved; UTF-8 when the document is), write at most `destCapacity` bytes and return the full
// length of the decoded form, so that a first call with no destination sizes the second. They
// never fail. Only the code-page conversion of non-ASCII UTF-8 in decodeText8 uses the
// caller's TextScratch; once it has grown, no call allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "types/code_page_tables.hpp"

namespace ostrel::types {

// Reusable buffers and the code page's tables for the decoders' conversions; keep one per
// reader.
struct TextScratch {
  std::u16string wide;
  std::string narrow;
  std::string utf8;  // a value's UTF-8 form, for the callers that convert one first
  CodePageTables tables;
  bool useTables = true;  // off: the platform converts every run (tests compare the two)
  // A value decoded when only its size was asked, kept for the call that reads it next (a
  // caller sizes a value, then decodes it into room of that size).
  struct Sized {
    const char* text = nullptr;  // null: nothing kept
    std::string source;          // a copy of the text
    std::size_t length = 0;
    unsigned mode = 0;  // the caller's name for how the text was read
    std::size_t size = 0;
    std::string bytes;
  } sized;
};

// Resolves references ("&#NN;", "&#xHH;" kept in 8 bits, "&amp;", "&apos;", "&gt;", "&lt;",
// "&quot;"); in a UTF-8 text (utf8 true) converts each non-ASCII UTF-8 sequence to
// `codePage`. Appends a terminating zero byte. Returns the bytes decoded plus 1.
std::size_t decodeText8(const char* text, std::size_t length, bool utf8, std::uint32_t codePage,
                        TextScratch& scratch, std::uint8_t* dest, std::size_t destCapacity);

// The byte "&" followed by this byte marks a numeric reference; the XML output turns the pair
// into "&#".
inline constexpr char kReferenceMarker = '\x01';

// Output room encodeText16 needs for `byteLength` bytes of UTF-16: 8 per unit of 128 and above,
// 1 per other unit, plus the terminating zero.
std::size_t encodeText16Capacity(const std::uint8_t* value, std::size_t byteLength);
// UTF-16 (little-endian units; an odd last byte is ignored) to ASCII: units below 128 as
// themselves, others as "&", kReferenceMarker, the decimal value (at least three digits), ";".
// Writes a terminating zero; returns the length without it.
std::size_t encodeText16(const std::uint8_t* value, std::size_t byteLength, char* out);

// Resolves references as decodeText8 (numeric ones as code points, above U+FFFF as surrogate
// pairs); in a UTF-8 text decodes UTF-8 sequences; other bytes become the unit of their value.
// Writes little-endian units and a terminating zero unit. Returns 2 * (units + 1).
std::size_t decodeText16(const char* text, std::size_t length, bool utf8, std::uint8_t* dest,
                         std::size_t destCapacity);

// One-pass forms of the decoders for a single-byte code page whose tables are built.
// decodeText8OnePass gives what decodeText8 gives for a UTF-8 text (`utf8`), except that numeric
// references of code points 0x80 and above (surrogates excluded) become that character in the
// code page instead of being cut to 8 bits. For the code page's own bytes (`utf8` false, an
// engine of UTF-8 strings), it and decodeCodePageText16 give what the UTF-8 decoders give for
// the UTF-8 form of the text in which those references stand resolved (as the XML reader once
// converted whole texts). Each text is scanned once; a text holding a reference other than
// "&amp;", "&apos;", "&gt;", "&lt;", "&quot;" or a complete "&#digits;" / "&#xhex;" of at most
// U+10FFFF is left to the general path: they then return kTakeGeneralPath, having written at
// most a beginning of what the general path writes (never more than it).
inline constexpr std::size_t kTakeGeneralPath = ~std::size_t{0};
std::size_t decodeText8OnePass(const char* text, std::size_t length, bool utf8,
                               TextScratch& scratch, std::uint8_t* dest, std::size_t destCapacity);
std::size_t decodeCodePageText16(const char* text, std::size_t length, const CodePageTables& tables,
                                 std::uint8_t* dest, std::size_t destCapacity);

// A fixed-width value from its text: the first `width` bytes, never reading past the text; the
// rest of the width is zero-filled. References are not resolved.
void copyFixedText(const char* text, std::size_t length, std::uint8_t* dest, std::size_t width);

}  // namespace ostrel::types
