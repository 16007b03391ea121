// The C++ API's typed values (ostrel2xml::Value) beside the engine's forms: type names, attribute
// values decoded by their type word, and field values decoded from and encoded into the bytes a
// field holds in a record. Pure functions on their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_extensions.hpp"
#include "core/records.hpp"
#include "ostrel2xml/packet.hpp"

namespace ostrel2xml::detail {

// The API's name of an engine field type ("Int32", "String", ...; "Untyped" for an unknown one).
const char* fieldTypeName(std::int32_t type);
// The engine field type of an API type name, -1 for a name that names none.
std::int32_t fieldTypeOfName(std::string_view name);
// Gives `d` the type and record length of a client calculated field of an engine field `type`
// (`width` the characters of a String, the bytes of a Bytes field, else 0). False for a type a
// calculated field cannot have here (structured, blob, dates and the types encodeScalar does not
// take).
bool calculableType(std::int32_t type, std::int32_t width, ostrel::DSFLDDesc& d);
// UTF-16 bytes (little-endian) as UTF-8 text.
std::string utf16ToUtf8(const std::uint8_t* p, std::size_t bytes);
// A stored attribute with its value decoded by its type word.
Attribute attributeOf(const ostrel::AttributeView& e);
// The sizes of a field's subtree in the expanded field list (the field and its descendants).
std::uint32_t subtreeSize(const ostrel::DSFLDDesc& d);
// A blob subtype whose bytes are 8-bit text.
bool isTextBlob(const ostrel::DSFLDDesc& d);
// Makes `v` null again, keeping the room of its text and bytes for the next row.
void resetValue(Value& v);
// Decodes the value of field `d` held at `p` (the field's record bytes, null state 0). False, and
// `v` untouched, for the fields whose value is not in their bytes alone: Adt, Array, Blob and
// NestedTable.
bool decodeScalar(const ostrel::DSFLDDesc& d, const std::uint8_t* p, Value& v);
// Encodes `v` into `scratch` (resized to the field's bytes plus one) as field `d` holds it in a
// record. False when the value's type does not belong to the column or the value does not fit.
bool encodeScalar(const ostrel::DSFLDDesc& d, const Value& v, std::vector<std::uint8_t>& scratch);

}  // namespace ostrel2xml::detail
