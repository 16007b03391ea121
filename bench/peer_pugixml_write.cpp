// Peer for the XML writing benchmark: builds a pugixml DOM of the rows of a data packet and saves
// it raw, the way a DOM-based writer would produce the same document.
//
//   peer_pugixml_write SOURCE.xml DEST.xml
//
// SOURCE is the converter's UTF-8 XML output for the benchmark packet. Reading it and collecting
// its element tree, names and attribute texts into flat arrays is not timed; timed is building a
// new document from those arrays (every element and attribute through the DOM, texts copied
// into it) and saving it with format_raw. The peer receives the value texts ready-made, which
// favours it: the converter formats every number and date itself.
// Prints: "<bytes written> <seconds>".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct Node {
  std::uint32_t name;
  std::uint32_t firstAttr;
  std::uint32_t attrCount;
  std::uint32_t childCount;
};
struct Attr {
  std::uint32_t name;
  std::uint32_t value;  // offset into the text pool, zero-terminated there
};

struct Tree {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::uint32_t> nameIds;
  std::vector<Node> nodes;  // pre-order
  std::vector<Attr> attrs;
  std::string pool;

  std::uint32_t nameId(const char* n) {
    auto [it, added] = nameIds.emplace(n, static_cast<std::uint32_t>(names.size()));
    if (added) names.emplace_back(n);
    return it->second;
  }
  void collect(const pugi::xml_node& e) {
    Node n{nameId(e.name()), static_cast<std::uint32_t>(attrs.size()), 0, 0};
    for (const pugi::xml_attribute& a : e.attributes()) {
      attrs.push_back(Attr{nameId(a.name()), static_cast<std::uint32_t>(pool.size())});
      pool.append(a.value());
      pool.push_back('\0');
      ++n.attrCount;
    }
    const std::size_t self = nodes.size();
    nodes.push_back(n);
    for (const pugi::xml_node& c : e.children()) {
      if (c.type() != pugi::node_element) continue;
      collect(c);
      ++nodes[self].childCount;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: peer_pugixml_write SOURCE.xml DEST.xml\n");
    return 2;
  }
  Tree tree;
  {
    pugi::xml_document source;
    if (!source.load_file(argv[1])) {
      std::fprintf(stderr, "peer_pugixml_write: cannot read %s\n", argv[1]);
      return 1;
    }
    tree.collect(source.document_element());
  }

  const auto start = std::chrono::steady_clock::now();
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  // Rebuild the pre-order list with an explicit stack of (element, children still to add).
  std::vector<std::pair<pugi::xml_node, std::uint32_t>> stack;
  pugi::xml_node parent = doc;
  for (const Node& n : tree.nodes) {
    while (!stack.empty() && stack.back().second == 0) stack.pop_back();
    if (!stack.empty()) {
      parent = stack.back().first;
      --stack.back().second;
    } else {
      parent = doc;
    }
    pugi::xml_node e = parent.append_child(tree.names[n.name].c_str());
    for (std::uint32_t i = 0; i < n.attrCount; ++i) {
      const Attr& a = tree.attrs[n.firstAttr + i];
      e.append_attribute(tree.names[a.name].c_str()).set_value(tree.pool.c_str() + a.value);
    }
    if (n.childCount) stack.emplace_back(e, n.childCount);
  }
  if (!doc.save_file(argv[2], "", pugi::format_raw, pugi::encoding_utf8)) {
    std::fprintf(stderr, "peer_pugixml_write: cannot write %s\n", argv[2]);
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::FILE* f = std::fopen(argv[2], "rb");
  long bytes = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    bytes = std::ftell(f);
    std::fclose(f);
  }
  std::printf("%ld %.6f\n", bytes, seconds);
  return 0;
}
