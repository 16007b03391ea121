// The known attribute table and its lookups.
#include "packet/xml/xml_known_attrs.hpp"

#include "types/ascii.hpp"

namespace ostrel::xml {

// New entries go before the empty-named last one, since findKnownAttribute stops there, and the
// bound 22 must change here and in the header together.
const KnownAttribute kKnownAttributes[22] = {
    {"UNIQUE_KEY", "UIntArray"},
    {"DEFAULT_ORDER", "UIntArray"},
    {"CHANGE_LOG", "UIntArray"},
    {"SERVER_COL", "string"},
    {"DATASET_DELTA", "boolean"},
    {"READONLY", "boolean"},
    {"SUBTYPE", "string"},
    {"DECIMALS", "i2"},
    {"WIDTH", "i2"},
    {"LCID", "i2"},
    {"AUTOINCVALUE", "i4"},
    {"TABLENAME", "string"},
    {"TYPENAME", "string"},
    {"UPDATEMODE", "i2"},
    {"MD_SEMANTICS", "UIntArray"},
    {"CALCULATED", "boolean"},
    {"DELTA", "boolean"},
    {"PRIMARY_KEY", "UIntArray"},
    {"MINVALUE", ""},
    {"MAXVALUE", ""},
    {"DEFVALUE", ""},
    {"", ""},
};

const KnownAttribute* findKnownAttribute(std::string_view name) {
  for (const KnownAttribute& entry : kKnownAttributes) {
    // Tested before the comparison, so an empty `name` gives nullptr and not the end entry.
    if (entry.name[0] == 0) break;
    if (types::equalsNoCaseAscii(entry.name, name)) return &entry;
  }
  return nullptr;
}

const char* knownAttributeReadType(std::string_view name) {
  // The table has no such entry, so without this test the name would fall through to "string".
  if (types::equalsNoCaseAscii(name, "MD_FIELDLINKS")) return "IntArray";
  const KnownAttribute* entry = findKnownAttribute(name);
  // The null test must come first; "minvalue" finds an entry whose type is "", hence "string".
  if (!entry || entry->xmlTypeName[0] == 0) return "string";
  return entry->xmlTypeName;
}

}  // namespace ostrel::xml
