// Writes a large binary packet for the conversion benchmarks: N rows (default 1,000,000) of
// mixed columns (32- and 64-bit integers, an 8-bit string, a decimal, a date-time and a small
// blob), through the project's own packet writer and in the order the engine itself writes,
// so that a binary-to-binary conversion reproduces the file.
//
//   gen_packet OUTPUT [ROWS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.hpp"
#include "core/interfaces.hpp"
#include "engine/class_factory.hpp"

namespace {

using ostrel::StatusCode;
using ostrel::ValueKind;

// Builds a whole packet in memory, then saves it. main reads the row count, gets a writer from the
// class factory and passes it to write, which declares the columns, puts the rows and takes the
// finished bytes. Row values carry no column name, so the order of calls is the layout:
// BeginPacket, the columns with any attributes right after their column, the values row by row,
// TakePacket. The first nonzero status skips the writer calls after it and ends in exit status 1.
constexpr std::uint32_t kInt32 = 0x00010004, kInt64 = 0x00010008, kString = 0x00490001;
constexpr std::uint32_t kBcd18 = 0x0005000B, kStamp = 0x00080008, kBlob = 0x004B0004;
constexpr std::uint32_t kUInt16 = 0x00020002;

StatusCode column(ostrel::TDATAPACKET_WRITE& w, const char* name, std::uint32_t word) {
  ostrel::PacketColumnDesc c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.typeWord = word;
  return w.WriteColumn(c);
}
StatusCode u16Attribute(ostrel::TDATAPACKET_WRITE& w, const char* name, std::uint16_t value) {
  std::uint8_t v[2];
  ostrel::storeU16(v, value);
  return w.WriteAttribute(0, name, kUInt16, 2, v);
}

StatusCode write(ostrel::TDATAPACKET_WRITE& w, std::uint32_t rows, ostrel::PacketBytes* out) {
  // The 6 matches the number of column calls below and has to change with them.
  StatusCode s = w.BeginPacket(3, 6);
  if (s == 0) s = column(w, "ID", kInt32);
  if (s == 0) s = column(w, "Count", kInt64);
  if (s == 0) s = column(w, "Name", kString);
  // The call names no column, so only its place in the sequence tells this WIDTH from the one
  // written after Amount.
  if (s == 0) s = u16Attribute(w, "WIDTH", 24);
  if (s == 0) s = column(w, "Amount", kBcd18);
  if (s == 0) s = u16Attribute(w, "DECIMALS", 4);
  if (s == 0) s = u16Attribute(w, "WIDTH", 18);
  if (s == 0) s = column(w, "Stamp", kStamp);
  if (s == 0) s = column(w, "Data", kBlob);
  std::uint8_t zero = 0, value[32], bcd[18];
  char name[32];
  std::uint32_t seed = 12345;
  for (std::uint32_t r = 1; r <= rows && s == 0; ++r) {
    // Unsigned arithmetic wraps at 32 bits, so the fixed start gives the same rows on each run;
    // row 1 gets seed 3554416254.
    seed = seed * 1103515245u + 12345u;
    // Each row opens with this zero byte, which is no column's value; the six column values follow
    // in declaration order.
    s = w.PutRowValue(ValueKind::Present, 1, &zero);
    ostrel::storeI32(value, static_cast<std::int32_t>(r));
    if (s == 0) s = w.PutRowValue(ValueKind::Present, 4, value);
    ostrel::storeI64(value, static_cast<std::int64_t>(seed) * 1000003);
    if (s == 0) s = w.PutRowValue(ValueKind::Present, 8, value);
    const int n = std::snprintf(name, sizeof name, "customer-%u", seed % 100000);
    if (s == 0) s = w.PutRowValue(ValueKind::Present, n, name);
    // Precision 18, scale 4: the amount's 18 digits, two to a byte.
    std::memset(bcd, 0, sizeof bcd);
    bcd[0] = 18;
    bcd[1] = 4;
    std::uint64_t amount = seed % 100000000u;
    // Runs from the last digit back: odd d fills the low half of a byte, even d the high half,
    // joined by |=, so bcd must start zeroed. Row 1 has amount 54416254, which puts hex 54 41 62
    // 54 in bcd[7] to bcd[10]: 5441.6254 at scale 4.
    for (int d = 17; d >= 0; --d, amount /= 10) {
      bcd[2 + d / 2] |= static_cast<std::uint8_t>((amount % 10) << (d % 2 ? 0 : 4));
    }
    if (s == 0) s = w.PutRowValue(ValueKind::Present, 18, bcd);
    // A day has 86400000 milliseconds: the day number cycles through 3650 values, and the seed
    // adds less than one day.
    ostrel::storeF64(value, (738000.0 + r % 3650) * 86400000.0 + (seed % 86400000u));
    if (s == 0) s = w.PutRowValue(ValueKind::Present, 8, value);
    // 8 to 24 bytes, so value[32] holds them and the shift stays below 32; row 1 gets 9.
    const std::int32_t blob = 8 + static_cast<std::int32_t>(seed % 17);
    for (int i = 0; i < blob; ++i) value[i] = static_cast<std::uint8_t>(seed >> (i % 24));
    if (s == 0) s = w.PutRowValue(ValueKind::Present, blob, value);
  }
  return s == 0 ? w.TakePacket(out) : s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: gen_packet OUTPUT [ROWS]\n");
    return 2;
  }
  const std::uint32_t rows =
      argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1000000u;
  ostrel::RefPtr<ostrel::TDATAPACKET_WRITE> writer;
  if (ostrel::createEngineObject(ostrel::kCLSID_DSWriter, ostrel::kIID_IDSWriter, writer) != 0) {
    std::fprintf(stderr, "gen_packet: cannot create the packet writer\n");
    return 1;
  }
  ostrel::PacketBytes packet;
  const StatusCode s = write(*writer, rows, &packet);
  if (s != 0) {
    std::fprintf(stderr, "gen_packet: writer status 0x%04X\n", static_cast<unsigned>(s & 0xFFFF));
    return 1;
  }
  // Opened only once the packet is complete, so a writer failure leaves an existing OUTPUT
  // untouched.
  std::FILE* f = std::fopen(argv[1], "wb");
  const auto length = static_cast<std::size_t>(packet.length());
  if (!f || std::fwrite(packet.data(), 1, length, f) != length) {
    std::fprintf(stderr, "gen_packet: cannot write %s\n", argv[1]);
    if (f) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  std::printf("%s: %u rows, %zu bytes\n", argv[1], rows, length);
  return 0;
}
