// The format rules of the save step: the low byte of the format argument, the ".xml" extension
// rule and the table of engine stream modes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel {

inline constexpr std::uint32_t kFormatBinary = 0;
inline constexpr std::uint32_t kFormatXml = 1;
inline constexpr std::uint32_t kFormatXmlUtf8 = 2;

// Only the low byte of the format argument counts; nullopt for a value outside 0 to 2.
std::optional<std::uint32_t> formatFromArgument(std::uint32_t argument);

// True when the path's extension, folded from upper to lower case (A to Z only), is ".xml".
// The extension is the text from the last "." that no separator ("/", "\" or ":") follows.
bool hasXmlExtension(std::u16string_view path);

// The format actually written to `path`: Binary becomes Xml for a ".xml" destination.
std::uint32_t formatForDestination(std::u16string_view path, std::uint32_t format);

// Engine property 19 for a format: 0 binary, 5 XML, 13 UTF-8 XML. `format` is 0 to 2.
std::uint32_t streamModeOf(std::uint32_t format);

}  // namespace ostrel
