// The known attribute table: table and column attributes that the XML form carries as XML
// attributes of PARAMS or FIELD (any other attribute becomes a PARAM element), with the XML type
// name each one is read back as.
#pragma once

#include <string_view>

#include "types/ascii.hpp"

namespace ostrel::xml {

struct KnownAttribute {
  const char* name;
  const char* xmlTypeName;  // "" for MINVALUE, MAXVALUE and DEFVALUE: no type of their own
};

// The 21 entries, followed by one with an empty name.
extern const KnownAttribute kKnownAttributes[22];

// The entry whose name equals `name` without regard to ASCII case, or nullptr.
const KnownAttribute* findKnownAttribute(std::string_view name);

// The XML type name a known attribute is read back as: its table type, "string" for an empty
// type or an unknown name, except MD_FIELDLINKS, which is read as "IntArray".
const char* knownAttributeReadType(std::string_view name);

// ASCII case-insensitive equality, as the table lookups compare names.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return types::equalsNoCaseAscii(a, b);
}

}  // namespace ostrel::xml
