// Writes the packets whose size claims are legal but out of proportion to their size, for the
// memory measurements of bench/bench_memory.sh: through the project's own packet writer.
//
//   gen_extreme wide OUTPUT COLUMNS WIDTH   COLUMNS fixed Bytes columns of WIDTH bytes, one
//                                           row with every value null
//   gen_extreme memo OUTPUT BYTES [high]    one Text memo (blob) of BYTES letters, one row;
//                                           with "high", letters above ASCII (code page 1252)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.hpp"
#include "core/interfaces.hpp"
#include "engine/class_factory.hpp"

namespace {

using ostrel::StatusCode;
using ostrel::ValueKind;

constexpr std::uint32_t kBytesType = 11u << 16;  // fixed Bytes; the width is the low bits
constexpr std::uint32_t kBlob = 0x004B0004, kSubtype = 0x00490002;

StatusCode column(ostrel::TDATAPACKET_WRITE& w, const char* name, std::uint32_t word) {
  ostrel::PacketColumnDesc c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.typeWord = word;
  return w.WriteColumn(c);
}

StatusCode wide(ostrel::TDATAPACKET_WRITE& w, std::uint32_t columns, std::uint32_t width) {
  StatusCode s = w.BeginPacket(3, static_cast<std::uint16_t>(columns));
  char name[32];
  for (std::uint32_t c = 0; c < columns && s == 0; ++c) {
    std::snprintf(name, sizeof name, "B%u", c);
    s = column(w, name, kBytesType | width);
  }
  if (s == 0) s = w.WriteAttribute(1, nullptr, 0, 0, nullptr);
  const std::uint8_t status = 0;
  if (s == 0) s = w.PutRowValue(ValueKind::Present, 1, &status);
  for (std::uint32_t c = 0; c < columns && s == 0; ++c)
    s = w.PutRowValue(ValueKind::Null, 0, nullptr);
  return s;
}

StatusCode memo(ostrel::TDATAPACKET_WRITE& w, std::size_t bytes, bool high) {
  StatusCode s = w.BeginPacket(3, 1);
  if (s == 0) s = column(w, "Memo", kBlob);
  // SUBTYPE "Text": a 16-bit length, then the name and its zero.
  const std::uint8_t subtype[] = {5, 0, 'T', 'e', 'x', 't', 0};
  if (s == 0) s = w.WriteAttribute(0, "SUBTYPE", kSubtype, sizeof subtype, subtype);
  if (s == 0) s = w.WriteAttribute(1, nullptr, 0, 0, nullptr);
  const std::uint8_t status = 0;
  if (s == 0) s = w.PutRowValue(ValueKind::Present, 1, &status);
  std::vector<std::uint8_t> text(bytes);
  const std::uint8_t first = high ? 0xE0 : 'a';  // a-z, or the accented letters from 0xE0
  for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<std::uint8_t>(first + i % 26);
  if (s == 0) s = w.PutRowValue(ValueKind::Present, static_cast<std::int32_t>(bytes), text.data());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const bool isWide = argc == 5 && std::strcmp(argv[1], "wide") == 0;
  const bool isMemo = (argc == 4 || (argc == 5 && std::strcmp(argv[4], "high") == 0)) &&
                      std::strcmp(argv[1], "memo") == 0;
  if (!isWide && !isMemo) {
    std::fprintf(
        stderr,
        "usage: gen_extreme wide OUTPUT COLUMNS WIDTH | gen_extreme memo OUTPUT BYTES [high]\n");
    return 2;
  }
  ostrel::RefPtr<ostrel::TDATAPACKET_WRITE> writer;
  if (ostrel::createEngineObject(ostrel::kCLSID_DSWriter, ostrel::kIID_IDSWriter, writer) != 0) {
    std::fprintf(stderr, "gen_extreme: cannot create the packet writer\n");
    return 1;
  }
  StatusCode s = isWide
                     ? wide(*writer, static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                            static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)))
                     : memo(*writer, std::strtoull(argv[3], nullptr, 10), argc == 5);
  ostrel::PacketBytes packet;
  if (s == 0) s = writer->TakePacket(&packet);
  if (s != 0) {
    std::fprintf(stderr, "gen_extreme: writer status 0x%04X\n", static_cast<unsigned>(s & 0xFFFF));
    return 1;
  }
  std::FILE* f = std::fopen(argv[2], "wb");
  const auto length = static_cast<std::size_t>(packet.length());
  if (!f || std::fwrite(packet.data(), 1, length, f) != length) {
    std::fprintf(stderr, "gen_extreme: cannot write %s\n", argv[2]);
    if (f) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  std::printf("%s: %zu bytes\n", argv[2], length);
  return 0;
}
