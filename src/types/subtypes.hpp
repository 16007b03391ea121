// Field subtypes (DSFLDDesc::iFldSubType) and their names, the text of the "SUBTYPE" attribute.
// A constant table and two pure lookups; no allocation.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/status_codes.hpp"

namespace ostrel::types {

namespace subtype {
enum Subtype : std::int32_t {
  None = 0,
  Money = 21,
  Text = 22,
  Binary = 23,
  Formatted = 24,
  Ole = 25,
  Graphics = 26,
  DBaseOle = 27,
  TypedBinary = 28,
  Autoinc = 29,
  AccessOle = 30,
  FixedChar = 31,
  WideText = 32,
  HMemo = 33,
  HBinary = 34,
  AdtNestedTable = 35,
  BFile = 36,
  AdtDate = 37,
  Guid = 38,
  Reference = 70,
  Unknown = 255,  // a SUBTYPE name that is not in the table
};
}  // namespace subtype

// One entry of the lookup table: a 32-character name and a code.
struct SubtypeEntry {
  char szName[32];
  std::int32_t iCode;
};

inline constexpr int kSubtypeEntryCount = 20;
// The 19 named subtypes in lookup order, then an entry with an empty name and code 255.
extern const SubtypeEntry kSubtypeTable[kSubtypeEntryCount];

// The name of a subtype code. Code 0 is never found; 255 finds the last, empty-named entry.
// Not found: kNotFound (0x2208) and an empty name. The name points into the static table.
StatusCode subtypeNameFromCode(std::int32_t code, std::string_view& name);

// The code of a subtype name, ignoring case. Not found: kNotFound and code 255.
StatusCode subtypeCodeFromName(std::string_view name, std::int32_t& code);

}  // namespace ostrel::types
