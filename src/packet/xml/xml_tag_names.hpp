// Tag names: the name a column's FIELD, row attribute or nested element carries in the XML
// form, derived from the column's name. A tag name is a valid XML name, unique within its table.
// Pure functions of their arguments; safe on any thread with an XMLPACKET of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packet/xml/xml_packet.hpp"

namespace ostrel::xml {

// Derives the tag name of a column: the name with every character that may not stand in an XML
// name replaced by "_", or "xF" followed by `ordinal` when the name cannot be kept (a non-ASCII
// character with code-page output, a character that is not a name character, an empty name, or
// a name equal to one of `earlierTags`). Returns true when the tag name differs from the
// column name (the column then writes `fieldname`).
bool deriveTagName(XMLPACKET& x, std::string_view columnName, std::uint32_t ordinal,
                   const std::vector<std::string>& earlierTags, std::string& tag);

}  // namespace ostrel::xml
