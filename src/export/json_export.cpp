// The JSON export and the JSON description of a packet.
#include "export/json_export.hpp"

#include <cmath>
#include <cstdio>

#include "export/row_schema.hpp"

namespace ostrel2xml::exporting {

namespace {

using json = nlohmann::ordered_json;

// Strings in packets are UTF-8 as the engine keeps them; a byte that is not replaces itself
// with U+FFFD rather than failing the export.
constexpr auto kReplaceInvalid = json::error_handler_t::replace;

// Converts by the value's own type; `c` only supplies member names and the nested table's
// description. It may be null, as it is for attributes: a record's members are then named "0", "1"
// and so on, and a table becomes an empty array.
json valueJson(const Value& v, const Column* c) {
  switch (v.type) {
    case ValueType::Boolean:
      return v.boolean;
    case ValueType::Integer:
      return v.integer;
    case ValueType::Unsigned:
      return v.unsignedInteger;
    case ValueType::Float:
      // JSON has no form for NaN or infinity, so these become null.
      return std::isfinite(v.number) ? json(v.number) : json(nullptr);
    // Decimals stay strings, since a reader that parsed them as binary floating point could lose
    // digits.
    case ValueType::Decimal:
    case ValueType::Date:
    case ValueType::Time:
    case ValueType::DateTime:
    case ValueType::Text:
      return v.text;
    case ValueType::Bytes:
      return base64(v.bytes);
    case ValueType::Record: {
      json o = json::object();
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        // A record with more items than the column has children falls back to the position as name
        // for the surplus ones.
        const Column* child = c && i < c->children.size() ? &c->children[i] : nullptr;
        o[child ? child->name : std::to_string(i)] = valueJson(v.items[i], child);
      }
      return o;
    }
    case ValueType::Array: {
      json a = json::array();
      // One child column describes every element of an array, so all items share it.
      const Column* element = c && !c->children.empty() ? &c->children[0] : nullptr;
      for (const Value& item : v.items) a.push_back(valueJson(item, element));
      return a;
    }
    case ValueType::Table: {
      json a = json::array();
      if (!c || c->table.empty()) return a;
      // `rowJson` calls back into this function for each value, which carries nested tables to any
      // depth.
      for (const Row& r : v.rows) a.push_back(rowJson(r, c->table[0]));
      return a;
    }
    // Any type not handled above is written as null.
    default:
      return nullptr;
  }
}

json attributesJson(const std::vector<Attribute>& attributes) {
  json a = json::array();
  for (const Attribute& attr : attributes) {
    a.push_back(
        {{"name", attr.name}, {"type", attr.type}, {"value", valueJson(attr.value, nullptr)}});
  }
  return a;
}

// Declared ahead because `columnJson` and `tableJson` call each other for nested tables.
json tableJson(const Table& t);

// Width, decimals, subtype, flags and the lists are left out when zero or empty, so a missing key
// means just that.
json columnJson(const Column& c) {
  json o = {{"name", c.name}, {"type", c.type}};
  if (c.width) o["width"] = c.width;
  if (c.decimals) o["decimals"] = c.decimals;
  if (!c.subtype.empty()) o["subtype"] = c.subtype;
  if (c.flags) {
    json flags = json::array();
    static constexpr std::pair<std::uint32_t, const char*> kFlags[] = {
        {0x1, "hidden"}, {0x2, "readonly"}, {0x4, "required"},
        {0x8, "link"},   {0x10, "unnamed"}, {0x20, "fixed"}};
    // Each set bit adds its name in table order: 0x5 gives "hidden" and "required". A bit outside
    // the table adds nothing.
    for (const auto& [bit, name] : kFlags) {
      if (c.flags & bit) flags.push_back(name);
    }
    o["flags"] = flags;
  }
  if (!c.attributes.empty()) o["attributes"] = attributesJson(c.attributes);
  if (!c.children.empty()) {
    json children = json::array();
    for (const Column& child : c.children) children.push_back(columnJson(child));
    // An array's one element column is written as an object under "element", while other types
    // list all children under "fields". The check above guarantees that `children[0]` exists.
    o[c.type == "Array" ? "element" : "fields"] = c.type == "Array" ? children[0] : children;
  }
  if (!c.table.empty()) o["table"] = tableJson(c.table[0]);
  return o;
}

json tableJson(const Table& t) {
  json columns = json::array();
  for (const Column& c : t.columns) columns.push_back(columnJson(c));
  json keys = json::array();
  for (const Key& k : t.keys) {
    json fields = json::array();
    for (const KeyField& f : k.fields) {
      fields.push_back({{"column", f.column},
                        {"descending", f.descending},
                        {"caseInsensitive", f.caseInsensitive}});
    }
    keys.push_back({{"name", k.name}, {"unique", k.unique}, {"fields", fields}});
  }
  json o = {{"name", t.name},
            {"changeSet", t.changeSet},
            {"columns", columns},
            {"attributes", attributesJson(t.attributes)},
            {"keys", keys}};
  // Counts appear only if the rows were read, so a reader can tell an empty table from one whose
  // rows were not counted.
  if (t.rowsRead) {
    o["rows"] = {{"total", t.counts.rows},
                 {"live", t.counts.live},
                 {"original", t.counts.original},
                 {"inserted", t.counts.inserted},
                 {"modified", t.counts.modified},
                 {"deleted", t.counts.deleted},
                 {"beforeImages", t.counts.beforeImages}};
    o["changeLog"] = t.changeLogLength;
  }
  return o;
}

}  // namespace

// Pairs values and columns by position and stops at the shorter of the two lists.
nlohmann::ordered_json rowJson(const Row& row, const Table& table) {
  json o = json::object();
  for (std::size_t i = 0; i < row.values.size() && i < table.columns.size(); ++i)
    o[table.columns[i].name] = valueJson(row.values[i], &table.columns[i]);
  return o;
}

std::uint64_t writeJsonRows(const Packet& packet, const Table& table, OutputFile& out, bool lines,
                            const ExportOptions& options) {
  std::uint64_t count = 0;
  // One object for every top-level row, its keys made once: each row only sets the values.
  json object = json::object();
  // All keys must exist before the pointers below are taken: an ordered JSON object keeps its
  // members in a vector, and adding one could move the others. The second loop only finds keys
  // already there.
  for (const Column& c : table.columns) object[c.name] = nullptr;
  std::vector<json*> slots;
  for (const Column& c : table.columns) slots.push_back(&object[c.name]);
  if (!lines) out.put('[');
  packet.rows([&](const Row& row) {
    // The separator goes before each row, so no comma trails the last one. Two rows give "[", a
    // line for each and "]"; no rows give "[]".
    if (!lines) out.write(count == 0 ? "\n" : ",\n");
    // Every slot is set for every row, with null where the row has fewer values, so nothing of the
    // previous row remains in the shared object.
    for (std::size_t i = 0; i < slots.size(); ++i) {
      *slots[i] = i < row.values.size() ? valueJson(row.values[i], &table.columns[i]) : json();
    }
    // The compact dump escapes line breaks inside strings, which keeps each object on one line as
    // the `lines` form needs.
    out.write(object.dump(-1, ' ', false, kReplaceInvalid));
    if (lines) out.put('\n');
    ++count;
    if (options.progress && count % 4096 == 0) options.progress(count);
    return true;
  });
  if (!lines) out.write(count ? "\n]\n" : "]\n");
  return count;
}

}  // namespace ostrel2xml::exporting

namespace ostrel2xml {

// The encoding is given only for an XML packet, the version numbers only for a binary one. A
// negative `indent` gives one line, any other value a line per member.
std::string infoJson(const PacketInfo& info, int indent) {
  using json = nlohmann::ordered_json;
  json o = {{"form", info.xml ? "xml" : "binary"}, {"bytes", info.bytes}};
  if (info.xml) {
    o["encoding"] = info.encoding;
  } else {
    o["version"] = info.version;
    o["subVersion"] = info.subVersion;
  }
  o["table"] = exporting::tableJson(info.table);
  return o.dump(indent, ' ', false, exporting::kReplaceInvalid);
}

}  // namespace ostrel2xml
