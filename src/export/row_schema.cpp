// The flat view of a packet's tables and the shared text forms of values.
#include "export/row_schema.hpp"

#include <charconv>
#include <cmath>

namespace ostrel2xml::exporting {

namespace {

// Walks one column down to its leaves, extending name and path together. If record Addr is column
// 2 and Street its second field, the leaf is "Addr.Street" with path {2, 1}. The level is passed
// as an index because a nested table appends to `levels`, which may move its elements.
void addColumn(std::vector<Level>& levels, std::size_t at, const Column& c, const std::string& name,
               ValuePath path) {
  if (c.type == "Adt") {
    for (std::size_t i = 0; i < c.children.size(); ++i) {
      ValuePath p = path;
      p.push_back(i);
      addColumn(levels, at, c.children[i], name + "." + c.children[i].name, p);
    }
    return;
  }
  if (c.type == "Array") {
    if (c.children.empty()) return;
    for (std::int32_t e = 0; e < c.width; ++e) {
      ValuePath p = path;
      p.push_back(static_cast<std::size_t>(e));
      addColumn(levels, at, c.children[0], name + "[" + std::to_string(e) + "]", p);
    }
    return;
  }
  if (c.type == "NestedTable" && !c.table.empty()) {
    Level child;
    child.path = levels[at].path.empty() ? name : levels[at].path + "." + name;
    // Levels point into the packet's schema instead of copying it, so the Table given to
    // flatSchema must outlive them.
    child.table = &c.table[0];
    child.parent = at;
    levels.push_back(std::move(child));
    const std::size_t index = levels.size() - 1;
    levels[at].nested.push_back({path, index});
    // The nested table's columns start again with one-element paths, since they are read from the
    // child's own rows and not from the parent's.
    for (std::size_t i = 0; i < c.table[0].columns.size(); ++i)
      addColumn(levels, index, c.table[0].columns[i], c.table[0].columns[i].name, {i});
    return;
  }
  levels[at].columns.push_back({name, std::move(path), &c});
}

// Needs the level's columns complete, as it matches key fields to flattened names. The result
// follows the order of the key's fields, and a field without a matching column is left out.
void findKeys(Level& level) {
  for (const Key& key : level.table->keys) {
    if (key.name != "DEFAULT_ORDER") continue;
    for (const KeyField& f : key.fields) {
      for (std::size_t i = 0; i < level.columns.size(); ++i) {
        if (level.columns[i].name == f.column) level.keyColumns.push_back(i);
      }
    }
  }
}

}  // namespace

std::vector<Level> flatSchema(const Table& top) {
  std::vector<Level> levels(1);
  levels[0].table = &top;
  for (std::size_t i = 0; i < top.columns.size(); ++i)
    addColumn(levels, 0, top.columns[i], top.columns[i].name, {i});
  for (Level& level : levels) findKeys(level);
  return levels;
}

const Value& valueAt(const Row& row, const ValuePath& path) {
  // Static, so that a reference to it stays valid after the return.
  static const Value kNull;
  if (path.empty() || path[0] >= row.values.size()) return kNull;
  const Value* v = &row.values[path[0]];
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] >= v->items.size()) return kNull;
    v = &v->items[path[i]];
  }
  return *v;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  if (i < bytes.size()) {
    // One byte left over gives two digits and "==", two bytes give three digits and "=". The
    // single byte 77 splits into 19 and 16 and becomes "TQ==".
    const bool two = i + 1 < bytes.size();
    const std::uint32_t n = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += two ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string floatText(double v) {
  // The shortest form of a double takes far fewer than 64 characters, so the result code needs no
  // check.
  char b[64];
  const auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

std::string scalarText(const Value& v) {
  switch (v.type) {
    case ValueType::Boolean:
      return v.boolean ? "true" : "false";
    case ValueType::Integer:
      return std::to_string(v.integer);
    case ValueType::Unsigned:
      return std::to_string(v.unsignedInteger);
    case ValueType::Float:
      // NaN and the infinities become empty text, just like null.
      return std::isfinite(v.number) ? floatText(v.number) : std::string();
    case ValueType::Bytes:
      return base64(v.bytes);
    case ValueType::Decimal:
    case ValueType::Date:
    case ValueType::Time:
    case ValueType::DateTime:
    case ValueType::Text:
      return v.text;
    default:
      return {};
  }
}

}  // namespace ostrel2xml::exporting
