// Format rules of the save step.
#include "entry/packet_format.hpp"

namespace ostrel {

std::optional<std::uint32_t> formatFromArgument(std::uint32_t argument) {
  // Higher bits are dropped before the range check, so 0x0102 passes as 2, while 0x0103 leaves 3
  // and is refused.
  const std::uint32_t low = argument & 0xFFu;
  if (low > kFormatXmlUtf8) return std::nullopt;
  return low;
}

bool hasXmlExtension(std::u16string_view path) {
  const std::size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  // The extension keeps its dot. For "dir.xml/file" it is ".xml/file", whose separator shows that
  // the dot belongs to a directory.
  const std::u16string_view ext = path.substr(dot);
  if (ext.find_first_of(u"/\\:") != std::u16string_view::npos) return false;
  constexpr std::u16string_view kXml = u".xml";
  if (ext.size() != kXml.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char16_t c = ext[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kXml[i]) return false;
  }
  return true;
}

std::uint32_t formatForDestination(std::u16string_view path, std::uint32_t format) {
  return (format == kFormatBinary && hasXmlExtension(path)) ? kFormatXml : format;
}

std::uint32_t streamModeOf(std::uint32_t format) {
  static constexpr std::uint32_t kStreamModes[] = {0, 5, 13};
  // The range test keeps the index inside the table; a format above 2 gets the binary mode.
  return format <= kFormatXmlUtf8 ? kStreamModes[format] : 0;
}

}  // namespace ostrel
