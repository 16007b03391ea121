// XmlRowFormat: the one formatter of a row's start tag in the XML form, used by the packet
// writer for every row and by the workers that format the rows of a flat table:
//
//   row-start := "<" row-element [" RowState=" '"' state '"'] value*
//   value     := " " tag "=" '"' text '"'          (written by the slot's value codec)
//   row-end   := "/>"                               (a row without nested elements)
//
// The state byte is written as a signed 8-bit number and left out when it is 0. A value takes
// at most valueBound bytes; the caller makes room for it before writeValue.
//
// Threads: an XmlRowFormat keeps the row element's opening prepared for the name conversion of
// the XMLPACKET it last wrote with; each writer level and each worker has its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_packet.hpp"
#include "types/number_text.hpp"

namespace ostrel::xml {

class XmlRowFormat {
 public:
  XmlRowFormat() = default;
  explicit XmlRowFormat(std::string rowElement)
      : rowElement_(std::move(rowElement)), nameLength_(std::strlen(rowElement_.c_str())) {}

  const std::string& rowElement() const { return rowElement_; }
  // What writeStart may write.
  std::size_t startBound() const { return 3 * rowElement_.size() + 64; }
  // What ending the row's element may write ("</" name ">" converted).
  std::size_t endBound() const { return 3 * rowElement_.size() + 4; }

  // The row's start tag, left open for its values: "<", the row element's name and RowState.
  std::uint8_t* writeStart(XMLPACKET& x, std::uint8_t* pos, std::uint8_t state) {
    const std::uint64_t mode = x.nameConversionMode();
    if (openingMode_ != mode) {
      x.OpeningOf(rowElement_.c_str(), opening_);
      openingMode_ = mode;
    }
    pos = x.OpenPreparedStartTag(pos, std::string_view(rowElement_.c_str(), nameLength_), opening_);
    const auto rowState = static_cast<std::int8_t>(state);
    if (rowState != 0) {
      char digits[8];
      types::formatInteger(std::int32_t{rowState}, digits);
      pos = x.WriteXmlAttribute(pos, "RowState", digits);
    }
    return pos;
  }

  // What one value of `codec` may write.
  static std::size_t valueBound(const XmlFLDConv& codec, const void* value, std::int32_t length) {
    const std::size_t bound = codec.scalarBound();
    return bound != 0 ? bound : codec.maxWriteLength(value, length);
  }
  // One value as an attribute of the row's start tag.
  static std::uint8_t* writeValue(XmlFLDConv& codec, std::uint8_t* pos, const void* value,
                                  std::int32_t length) {
    return codec.writeValue(pos, value, length);
  }
  // "/>": the end of a row that holds no nested elements.
  static std::uint8_t* writeEmptyEnd(XMLPACKET& x, std::uint8_t* pos) {
    return x.CloseStartTag(pos, true);
  }

 private:
  std::string rowElement_;
  std::size_t nameLength_ = 0;     // of the name as a C string, measured once
  std::string opening_;            // "<" and the converted name
  std::uint64_t openingMode_ = 0;  // the name conversion opening_ was made with; 0: none yet
};

}  // namespace ostrel::xml
