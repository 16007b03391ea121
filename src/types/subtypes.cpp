// The subtype lookup table and its two lookups.
#include "types/subtypes.hpp"

#include <cstring>

#include "types/ascii.hpp"

namespace ostrel::types {

// Translates between subtype codes and names by scanning one constant table from the front. The
// name search ends at the first empty name, so the last entry closes it. The code search goes
// through that entry too, so 255 succeeds with an empty name, while 0, which no entry carries,
// runs off the end and fails.
const SubtypeEntry kSubtypeTable[kSubtypeEntryCount] = {
    {"Text", subtype::Text},
    {"Binary", subtype::Binary},
    {"Formatted", subtype::Formatted},
    {"Ole", subtype::Ole},
    {"Graphics", subtype::Graphics},
    {"dBASEOle", subtype::DBaseOle},
    {"TypedBinary", subtype::TypedBinary},
    {"Money", subtype::Money},
    {"Autoinc", subtype::Autoinc},
    {"AccessOle", subtype::AccessOle},
    {"HMemo", subtype::HMemo},
    {"HBinary", subtype::HBinary},
    {"ADTNestedTable", subtype::AdtNestedTable},
    {"FixedChar", subtype::FixedChar},
    {"Reference", subtype::Reference},
    {"BFile", subtype::BFile},
    {"ADTDate", subtype::AdtDate},
    {"Guid", subtype::Guid},
    {"WideText", subtype::WideText},
    {"", subtype::Unknown},
};

StatusCode subtypeNameFromCode(std::int32_t code, std::string_view& name) {
  for (const SubtypeEntry& e : kSubtypeTable) {
    if (e.iCode == 0) break;
    if (e.iCode == code) {
      name = std::string_view(e.szName, strnlen(e.szName, sizeof e.szName));
      return status::kOk;
    }
  }
  name = {};
  return status::kNotFound;
}

// The empty entry is tested before the comparison, so an empty `name` gives kNotFound instead of
// matching it. New names must stand ahead of that entry.
StatusCode subtypeCodeFromName(std::string_view name, std::int32_t& code) {
  for (const SubtypeEntry& e : kSubtypeTable) {
    const std::string_view entry(e.szName, strnlen(e.szName, sizeof e.szName));
    if (entry.empty()) break;
    if (equalsNoCaseAscii(entry, name)) {
      code = e.iCode;
      return status::kOk;
    }
  }
  code = subtype::Unknown;
  return status::kNotFound;
}

}  // namespace ostrel::types
