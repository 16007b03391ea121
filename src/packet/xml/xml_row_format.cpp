// The row start of the XML form (layout in xml_row_format.hpp).
#include "packet/xml/xml_row_format.hpp"

#include <string_view>

#include "types/number_text.hpp"

namespace ostrel::xml {

// Writes the row's start tag and leaves it open for value attributes, converting the element name
// again only when the packet's name conversion mode has changed since the last call.
std::uint8_t* XmlRowFormat::writeStart(XMLPACKET& x, std::uint8_t* pos, std::uint8_t state) {
  const std::uint64_t mode = x.nameConversionMode();
  if (openingMode_ != mode) {
    x.OpeningOf(rowElement_.c_str(), opening_);
    openingMode_ = mode;
  }
  pos = x.OpenPreparedStartTag(pos, std::string_view(rowElement_.c_str()), opening_);
  // Signed reading turns 0xFF into -1; the longest text, -128, fits in digits.
  const auto rowState = static_cast<std::int8_t>(state);
  if (rowState != 0) {
    char digits[8];
    types::formatInteger(std::int32_t{rowState}, digits);
    pos = x.WriteXmlAttribute(pos, "RowState", digits);
  }
  return pos;
}

}  // namespace ostrel::xml
