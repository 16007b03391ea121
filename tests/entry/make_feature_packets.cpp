// Writes the packets of feature_packets.hpp into a folder (made when missing), for the tests of the
// command and of the Python package: kinds.bin, nested.bin, nested.xml (the XML form), plain.bin,
// keyed.bin, keyed_newer.bin and keyed_newer.xml.
//
//   make_feature_packets DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "entry/feature_packets.hpp"

namespace {

// Builds each test packet in memory and writes it as a .bin file; for entries with an XML mode it
// also loads the packet into a new dataset and saves that as .xml. The table in main drives the
// work in order, and the first failure ends the run with exit code 1, leaving the files already
// written in place.
bool write(const std::string& path, const ostrel::test::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_feature_packets DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  // This overload does not throw. If the folder cannot be made, writing the first packet fails and
  // ends the run.
  std::filesystem::create_directories(dir, ec);
  // Each builder overwrites this status, so the check in the loop sees the result of the current
  // packet.
  ostrel::StatusCode failure = ostrel::status::kOk;
  struct Made {
    const char* name;
    ostrel::test::Bytes (*make)(ostrel::StatusCode&);
    std::uint32_t xmlMode;  // 0: binary only
  };
  static constexpr Made kMade[] = {{"kinds", ostrel::test::kindsPacket, 0},
                                   {"nested", ostrel::test::nestedPacket, 13},
                                   {"plain", ostrel::test::plainPacket, 0},
                                   {"keyed", ostrel::test::keyedPacket, 0},
                                   {"keyed_newer", ostrel::test::keyedNewerPacket, 13},
                                   {"keyed_errors", ostrel::test::keyedErrorsPacket, 5}};
  for (const Made& m : kMade) {
    const ostrel::test::Bytes packet = m.make(failure);
    // The write is reached only when the builder succeeded, so a failed packet produces no file.
    if (ostrel::isFailure(failure) || !write(dir + "/" + m.name + ".bin", packet)) {
      std::fprintf(stderr, "make_feature_packets: %s failed (0x%04X)\n", m.name, failure);
      return 1;
    }
    if (m.xmlMode == 0) continue;
    ostrel::RefPtr<ostrel::TDSBASE> ds = ostrel::test::newDataset();
    ostrel::test::Bytes xml;
    ostrel::StatusCode s = ostrel::test::loadInto(*ds, packet);
    // Saving is skipped after a failed load, so s keeps the status of the step that failed.
    if (ostrel::isSuccess(s)) s = ostrel::test::saveFrom(*ds, xml, m.xmlMode);
    if (ostrel::isFailure(s) || !write(dir + "/" + m.name + ".xml", xml)) {
      std::fprintf(stderr, "make_feature_packets: %s.xml failed (0x%04X)\n", m.name, s);
      return 1;
    }
  }
  return 0;
}
