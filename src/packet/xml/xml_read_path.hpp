// The XML reading path of the packet reader: serves OpenPacket, ReadColumn, ReadAttribute,
// ValueSize and ReadRowValue from the text of an XML packet, walking the document forward one
// token at a time (no tree is built).
//
// Shape read (element names exact unless marked "prefix", where a name that begins the word
// also passes):
//   document := decl? DATAPACKET(prefix)? (METADATA(prefix) ... | ROWDATA(prefix) ...)
//   METADATA := FIELDS(prefix) FIELD* PARAMS?            FIELD := attrname|tagname, fieldtype,
//   flags, other attributes, PARAM*, and for nested columns FIELDS FIELD* PARAMS?
//   ROWDATA  := row*   row := ROW...(RowState?, one attribute per attribute-form column,
//                                  child elements for element-form and nested columns)
#pragma once

#include <memory>

#include "packet/binary/xml_hooks.hpp"

namespace ostrel::xml {

// A new reading path for one reader; throws std::bad_alloc only.
std::unique_ptr<XmlReadPath> makeXmlReadPath();

}  // namespace ostrel::xml
