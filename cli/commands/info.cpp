// ostrel2xml info FILE [--json] [--columns]: what a packet holds, for people or for scripts.
#include <cstdio>
#include <string>

#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "ostrel2xml/exporters.hpp"

namespace ostrel2xml::cli {

namespace {

// Describes one packet file on standard output, as text or as JSON. infoCommand checks the
// arguments, opens the packet with the chosen options and takes a PacketInfo from it, which goes
// either to infoJson or to the text printers. printTable and printColumn call each other, so a
// nested table is printed by the same code as the outer one, two spaces deeper each time. An
// exception on the way ends in printFailure and exit status 1; wrong usage is answered before the
// file is opened.
constexpr char kHelp[] =
    "usage: ostrel2xml info FILE [--json] [--columns] [--codepage N]\n"
    "\n"
    "Tells what a data packet file holds: its form (binary and its version, or XML and its\n"
    "encoding), the column tree (name, type, width, decimals, subtype, flags; record fields,\n"
    "array elements and nested tables indented under their column), the dataset and column\n"
    "attributes with their values, the row counts (rows in the packet, live rows, rows by\n"
    "state), the change log length and the keys.\n"
    "\n"
    "Options:\n"
    "  --json        one JSON document instead of text\n"
    "  --columns     the header, columns and attributes only: no row is read\n"
    "  --codepage N  the code page of the packet's 8-bit text\n"
    "  -h, --help    this text\n";

// Names come out in table order, joined by commas: 0x5 gives "hidden,required". A bit that the
// table lacks adds nothing, so 0x40 alone gives an empty string.
std::string flagNames(std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, const char*> kFlags[] = {
      {0x1, "hidden"}, {0x2, "readonly"}, {0x4, "required"},
      {0x8, "link"},   {0x10, "unnamed"}, {0x20, "fixed"}};
  std::string out;
  for (const auto& [bit, name] : kFlags) {
    if (flags & bit) out += std::string(out.empty() ? "" : ",") + name;
  }
  return out;
}

void printAttributes(const std::vector<Attribute>& attrs, int indent) {
  for (const Attribute& a : attrs) {
    // An empty string printed with width `indent` yields exactly that many spaces; the lines of
    // the printers below are indented the same way.
    std::printf("%*s@%s = %s (%s)\n", indent, "", a.name.c_str(), valueText(a.value).c_str(),
                a.type.c_str());
  }
}

// Declared ahead because printColumn needs it for nested tables while its body needs printColumn.
void printTable(const Table& t, int indent);

void printColumn(const Column& c, int indent) {
  std::string details;
  auto add = [&](const std::string& s) { details += (details.empty() ? "" : ", ") + s; };
  // The same number counts elements for an Array and fields for an Adt, hence the different
  // labels. Zero values are left out of the details.
  if (c.width)
    add((c.type == "Array" ? "elements "
         : c.type == "Adt" ? "fields "
                           : "width ") +
        std::to_string(c.width));
  if (c.decimals) add("decimals " + std::to_string(c.decimals));
  if (!c.subtype.empty()) add("subtype " + c.subtype);
  if (c.flags) add(flagNames(c.flags));
  // The name field shrinks as the indent grows, so the types stay in one column: indent 2 pads the
  // name to 22, indent 4 to 20. The lower bound of 1 matters from indent 24 on, where a negative
  // width would be taken as a left-aligned field and grow again.
  std::printf("%*s%-*s %-12s %s\n", indent, "", std::max(1, 24 - indent), c.name.c_str(),
              c.type.c_str(), details.c_str());
  // Attributes go in by 4 and child columns by 2, so an attribute is not mistaken for a child.
  printAttributes(c.attributes, indent + 4);
  for (const Column& child : c.children) printColumn(child, indent + 2);
  for (const Table& nested : c.table) printTable(nested, indent + 2);
}

void printTable(const Table& t, int indent) {
  for (const Column& c : t.columns) printColumn(c, indent);
  if (!t.attributes.empty()) {
    std::printf("%*sDataset attributes:\n", indent, "");
    printAttributes(t.attributes, indent + 2);
  }
  // When the rows were not read there are no counts to report, so both lines are left out rather
  // than showing misleading figures.
  if (t.rowsRead) {
    const RowCounts& n = t.counts;
    std::printf(
        "%*sRows: %llu in the packet, %llu live (original %llu, inserted %llu, modified %llu, "
        "deleted %llu, before-images %llu)\n",
        indent, "", static_cast<unsigned long long>(n.rows),
        static_cast<unsigned long long>(n.live), static_cast<unsigned long long>(n.original),
        static_cast<unsigned long long>(n.inserted), static_cast<unsigned long long>(n.modified),
        static_cast<unsigned long long>(n.deleted),
        static_cast<unsigned long long>(n.beforeImages));
    std::printf("%*sChange log: %llu entries\n", indent, "",
                static_cast<unsigned long long>(t.changeLogLength));
  }
  for (const Key& k : t.keys) {
    std::string fields;
    for (const KeyField& f : k.fields) {
      fields += (fields.empty() ? "" : ", ") + f.column + (f.descending ? " desc" : "") +
                (f.caseInsensitive ? " nocase" : "");
    }
    // `unique` has more than two values: 2 is the primary key, any other nonzero value a plain
    // unique key. The test for 2 has to come first, or a primary key would be shown as "(unique)".
    std::printf("%*sKey %s%s: %s\n", indent, "", k.name.c_str(),
                k.unique == 2 ? " (primary)"
                : k.unique    ? " (unique)"
                              : "",
                fields.c_str());
  }
}

}  // namespace

int infoCommand(int argc, char** argv) {
  Parsed p;
  const std::vector<OptionSpec> specs = {
      {"--json", nullptr, false}, {"--columns", nullptr, false}, {"--codepage", nullptr, true}};
  // A value here is the exit status to stop with; `p` is used only when there is none.
  if (const auto stop = parseArguments(argc, argv, "info", specs, kHelp, p)) return *stop;
  if (p.positional.size() != 1)
    return usageError("info", p.positional.empty() ? "FILE is missing" : "too many arguments");
  OpenOptions open;
  open.columnsOnly = p.has("--columns");
  int status = 0;
  // On false, `status` holds the exit status; on true, `open` is ready for use.
  if (!readCodePage(p, "info", open, status)) return status;
  try {
    const PacketInfo info = Packet::open(p.positional[0], open).info();
    // Returns before any text line is printed, so scripts get the JSON document and nothing else.
    if (p.has("--json")) {
      std::printf("%s\n", infoJson(info).c_str());
      return 0;
    }
    if (info.xml) {
      std::printf("%s: XML packet, encoding %s, %llu bytes\n", p.positional[0].c_str(),
                  info.encoding.empty() ? "(none declared)" : info.encoding.c_str(),
                  static_cast<unsigned long long>(info.bytes));
    } else {
      std::printf("%s: binary packet, version %u.%u, %llu bytes\n", p.positional[0].c_str(),
                  info.version, info.subVersion, static_cast<unsigned long long>(info.bytes));
    }
    if (info.table.changeSet)
      std::printf("Change set%s\n", info.table.name.empty() ? "" : (" " + info.table.name).c_str());
    std::printf("Columns:\n");
    printTable(info.table, 2);
  } catch (const std::exception& e) {
    printFailure(e);
    return 1;
  }
  return 0;
}

}  // namespace ostrel2xml::cli
