// Peer for the XML reading benchmark: parses an XML data packet in place with pugixml and visits
// every element and attribute, the least a DOM-based reader must do before it could convert.
//
//   peer_pugixml_parse SOURCE.xml
//
// Reading the file into memory is not timed; timed is load_buffer_inplace (default options)
// and one walk over the tree that touches every attribute's name and value. The walk's checksum
// is printed so that it cannot be optimised away.
// Prints: "<bytes parsed> <seconds> <attributes> <checksum>".
#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Totals {
  std::uint64_t attributes = 0;
  std::uint64_t checksum = 0;
};

void visit(const pugi::xml_node& root, Totals& t) {
  // Iterative pre-order walk: packets nest, but never deeply enough to need recursion.
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    for (const pugi::xml_attribute& a : node.attributes()) {
      ++t.attributes;
      t.checksum += static_cast<unsigned char>(a.name()[0]);
      t.checksum += static_cast<unsigned char>(a.value()[0]);
    }
    for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: peer_pugixml_parse SOURCE.xml\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 0));
  const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
  std::fclose(f);
  if (got != buffer.size()) {
    std::fprintf(stderr, "%s: short read\n", argv[1]);
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer_inplace(buffer.data(), buffer.size());
  if (!r) {
    std::fprintf(stderr, "%s: %s at %td\n", argv[1], r.description(), r.offset);
    return 1;
  }
  Totals t;
  visit(doc, t);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu %.6f %llu %llu\n", buffer.size(), seconds,
              static_cast<unsigned long long>(t.attributes),
              static_cast<unsigned long long>(t.checksum));
  return 0;
}
