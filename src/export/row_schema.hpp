// The flat view of a packet's tables that CSV and SQLite take: one level per table (the top
// and each nested table), each with its leaf columns in order (records spread into their
// fields, "Addr.Street"; arrays into their elements, "Tags[0]"), where the values of its nested
// tables are, and its DEFAULT_ORDER key columns. Also the scalar text forms both share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel2xml/packet.hpp"

namespace ostrel2xml::exporting {

// Where a value sits in a row: an index into Row::values, then indices into Value::items.
using ValuePath = std::vector<std::size_t>;

struct FlatColumn {
  std::string name;
  ValuePath path;
  const Column* column;  // the leaf column
};

struct Level {
  std::string path;  // "" for the top level, "Lines", "Lines.Parts", ...
  const Table* table = nullptr;
  std::vector<FlatColumn> columns;
  struct Nested {
    ValuePath path;
    std::size_t level;  // index into the schema's levels
  };
  std::vector<Nested> nested;
  std::vector<std::size_t> keyColumns;  // indices into `columns` of the DEFAULT_ORDER keys
  std::size_t parent = 0;               // index of the parent level (top: itself)
};

// Levels in depth-first order; levels[0] is the top level.
std::vector<Level> flatSchema(const Table& top);

// The value at `path` in `row`; null when the row does not reach it.
const Value& valueAt(const Row& row, const ValuePath& path);

// Text forms: base64 of bytes; the shortest text that reads back as the same double.
std::string base64(const std::vector<std::uint8_t>& bytes);
std::string floatText(double v);
// The text of a scalar value as CSV writes it (null: empty; true/false; numbers; base64).
std::string scalarText(const Value& v);

}  // namespace ostrel2xml::exporting
