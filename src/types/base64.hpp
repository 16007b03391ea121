// Base64 text of binary values (standard alphabet and "=" padding, no line breaks on output).
// The decoder reads exactly the span it is given, never fails and writes at most destCapacity
// bytes; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::types {

// 4 * ceil(n / 3) characters for n bytes.
constexpr std::size_t base64EncodedLength(std::size_t n) { return (n + 2) / 3 * 4; }

// Writes base64EncodedLength(n) characters and a terminating zero; returns the length.
std::size_t encodeBase64(const std::uint8_t* src, std::size_t n, char* out);

// Decodes pieces of up to 76 characters, passing over characters outside the alphabet between
// pieces (so single runs and text broken into 76-character lines both decode). Only complete
// groups of four alphabet characters are decoded. Returns the decoded byte count; with no
// destination only counts.
std::size_t decodeBase64(const char* text, std::size_t length, std::uint8_t* dest,
                         std::size_t destCapacity);

}  // namespace ostrel::types
