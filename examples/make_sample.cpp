// Writes the sample packet: orders with their order lines as a nested table, a memo, and a
// change log (a modified order with its before-image, a deleted and an inserted order). The
// packet is written through the packet writer, then loaded into a dataset and saved again, so
// the file holds exactly what the engine writes.
//
//   make_sample OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/byte_order.hpp"
#include "core/interfaces.hpp"
#include "engine/class_factory.hpp"

namespace {

using ostrel::PacketBytes;
using ostrel::RefPtr;
using ostrel::StatusCode;
using ostrel::ValueKind;
using Bytes = std::vector<std::uint8_t>;

// Builds a small orders packet by hand, passes it through a dataset and stores what the dataset
// saves. writeOrders first declares the columns with their attributes, then sends the row values;
// these carry no column names, so their order must match the declarations exactly. Writer makes
// these calls chainable and remembers the first failing status, which is looked at once before the
// packet is taken. main creates both engine objects, runs write, load and save in turn, and writes
// the file only if all three succeed.
constexpr std::uint32_t kInt32 = 0x00010004, kInt16 = 0x00010002, kBool = 0x00030002;
constexpr std::uint32_t kFloat = 0x00040008, kStamp = 0x00080008, kString = 0x00490001;
constexpr std::uint32_t kBlob = 0x004B0004, kUInt16 = 0x00020002, kBcd12 = 0x00050008;
constexpr std::uint32_t kNested3 = 0x050E0003, kLog = 0x00820004;

// Day numbers count from 1 January of year 1; a date-time is day × 86400000 + milliseconds.
double stamp(std::uint32_t day, std::uint32_t hour) {
  // The day is made a double before the multiplication because the product does not fit 32 bits:
  // day 738960 at 10 hours is 63846144000000 + 36000000.
  return static_cast<double>(day) * 86400000.0 + hour * 3600000.0;
}

// Chainable front of the packet writer. It holds a plain pointer and does not own the object,
// which must outlive it. Calls go on after a failure, so `status` has to be checked at the end of
// a chain.
class Writer {
 public:
  explicit Writer(ostrel::TDATAPACKET_WRITE* w) : w_(w) {}
  StatusCode status = 0;

  Writer& column(const char* name, std::uint32_t word) {
    // Zeroed first, so the fields not set here have a defined value.
    ostrel::PacketColumnDesc c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.typeWord = word;
    keep(w_->WriteColumn(c));
    return *this;
  }
  Writer& attribute(std::uint32_t scope, const char* name, std::uint32_t word, const Bytes& v) {
    keep(w_->WriteAttribute(scope, name, word, static_cast<std::uint32_t>(v.size()), v.data()));
    return *this;
  }
  Writer& u16Attribute(const char* name, std::uint16_t value) {
    Bytes v(2);
    ostrel::storeU16(v.data(), value);
    // Scope 0 is what this program uses for an attribute of the column declared just before, so
    // the call has to follow its column() directly or after another attribute of it.
    return attribute(0, name, kUInt16, v);
  }
  Writer& endLevel() {
    // A scope 1 attribute with neither name nor data ends the column list of the nested table; the
    // attributes sent after it are meant for the orders.
    keep(w_->WriteAttribute(1, nullptr, 0, 0, nullptr));
    return *this;
  }
  // The state byte opens every row, nested ones included, and goes out like any other value.
  Writer& row(std::uint8_t state) { return put(&state, 1); }
  Writer& i32(std::int32_t v) { return fixed(&v, 4); }
  Writer& i16(std::int16_t v) { return fixed(&v, 2); }
  Writer& f64(double v) { return fixed(&v, 8); }
  Writer& text(const char* s) {
    const std::size_t n = std::strlen(s);
    // An empty string is sent as one byte, its terminating zero, not as a value of length 0.
    return n ? put(s, static_cast<std::int32_t>(n)) : put("", 1);
  }
  // A decimal of precision 12 and scale 2 from its 12 digits, packed two to a byte.
  Writer& money(const char* digits) {
    // Precision and scale come first and the other 16 bytes start at zero, which the |= below
    // needs. The earlier digit goes into the high half: "000000012345" packs to 00 00 00 01 23 45,
    // read as 123.45. The argument must hold 12 digits, as its length is not checked.
    std::uint8_t v[18] = {12, 2};
    for (int i = 0; i < 12; ++i) {
      const auto d = static_cast<std::uint8_t>(digits[i] - '0');
      v[2 + i / 2] |= static_cast<std::uint8_t>(i % 2 ? d : d << 4);
    }
    return put(v, 18);
  }
  Writer& null() {
    keep(w_->PutRowValue(ValueKind::Null, 0, nullptr));
    return *this;
  }
  Writer& unchanged() {
    keep(w_->PutRowValue(ValueKind::Unchanged, 0, nullptr));
    return *this;
  }

 private:
  Writer& fixed(const void* v, std::int32_t n) {
    // Room for the widest value sent this way, a double; `n` must not exceed 8.
    std::uint8_t b[8];
    std::memcpy(b, v, static_cast<std::size_t>(n));  // host order is little-endian here
    return put(b, n);
  }
  Writer& put(const void* v, std::int32_t n) {
    keep(w_->PutRowValue(ValueKind::Present, n, v));
    return *this;
  }
  void keep(StatusCode s) {
    // Keeps the first failure, which later results would otherwise hide.
    if (status == 0) status = s;
  }
  ostrel::TDATAPACKET_WRITE* w_;
};

Bytes changeLog(std::initializer_list<std::uint32_t> words) {
  // A count of words, not of entries, comes before the words themselves: the nine words of the
  // three entries below give 4 + 36 = 40 bytes.
  Bytes v(4 + 4 * words.size());
  ostrel::storeU32(v.data(), static_cast<std::uint32_t>(words.size()));
  std::size_t at = 4;
  for (std::uint32_t w : words) {
    ostrel::storeU32(v.data() + at, w);
    at += 4;
  }
  return v;
}

Bytes prefixed(const char* s) {
  // The length includes the terminating zero: "Text" is stored as length 5 and five bytes, 7 in
  // all.
  const std::size_t n = std::strlen(s) + 1;
  Bytes v(2 + n);
  ostrel::storeU16(v.data(), static_cast<std::uint16_t>(n));
  std::memcpy(v.data() + 2, s, n);
  return v;
}

StatusCode writeOrders(ostrel::TDATAPACKET_WRITE* w, PacketBytes* out) {
  StatusCode s = w->BeginPacket(3, 10);
  if (s != 0) return s;
  Writer p(w);
  p.column("OrderNo", kInt32)
      .column("Customer", kString)
      .u16Attribute("WIDTH", 30)
      .column("Total", kBcd12)
      .u16Attribute("DECIMALS", 2)
      .u16Attribute("WIDTH", 12)
      .column("Placed", kStamp)
      .column("Paid", kBool)
      .column("Notes", kBlob)
      .attribute(0, "SUBTYPE", 0x00490002, prefixed("Text"))
      .column("Lines", kNested3)
      .column("Item", kString)
      .u16Attribute("WIDTH", 20)
      .column("Qty", kInt16)
      .column("Price", kFloat)
      .endLevel()
      // Order 1 was modified (record 4 replaces record 1), order 2 deleted, order 5 inserted.
      .attribute(1, "CHANGE_LOG", kLog, changeLog({4, 1, 8, 2, 0, 2, 5, 0, 4}))
      .attribute(1, "TABLENAME", 0x00490001, Bytes{6, 'O', 'R', 'D', 'E', 'R', 'S'});

  // Each order gives its state, then one value per column in declared order. The last, for Lines,
  // is the number of nested rows, and exactly that many must follow: here 2.
  p.row(0x01).i32(1).text("Mira Okafor").money("000000012345").f64(stamp(738960, 10));
  p.i16(0).text("Deliver after 5 pm.\r\nRing twice.").i32(2);
  p.row(0).text("Brass hinge").i16(1).f64(100.0);
  p.row(0).text("Oak panel").i16(20).f64(1.15);
  // The state bytes have to agree with CHANGE_LOG, whose entries are a record, the record it
  // replaces or 0, and its state: 2, 0, 2 is this deleted order.
  p.row(0x02).i32(2).text("Tomas Brandt").money("000000000999").f64(stamp(738961, 9));
  p.i16(1).null().i32(0);
  p.row(0).i32(3).text("Lena Vasquez").money("000000100000").null().i16(1).null().i32(1);
  p.row(0).text("Wall bracket").i16(1).f64(1000.0);
  // Record 4, the new version of order 1: only Total (123.45 to 150.00) and Paid are given. An
  // unchanged Lines has no row count, so no nested rows follow.
  p.row(0x08).unchanged().unchanged().money("000000015000").unchanged().i16(1);
  p.unchanged().unchanged();
  p.row(0x04).i32(5).text("Ivo Marek").money("000000004200").f64(stamp(738963, 14));
  p.i16(0).text("Urgent").i32(1);
  p.row(0x04).text("Copper pipe").i16(2).f64(21.0);
  // Covers all the chained calls above; no packet is taken after a failure.
  if (p.status != 0) return p.status;
  return w->TakePacket(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT\n");
    return 2;
  }
  RefPtr<ostrel::TDATAPACKET_WRITE> writer;
  RefPtr<ostrel::TDSBASE> dataset;
  if (ostrel::createEngineObject(ostrel::kCLSID_DSWriter, ostrel::kIID_IDSWriter, writer) != 0 ||
      ostrel::createEngineObject(ostrel::kCLSID_DSBase, ostrel::kIID_IDSBase, dataset) != 0) {
    std::fprintf(stderr, "make_sample: cannot create the engine objects\n");
    return 1;
  }
  PacketBytes written, saved;
  StatusCode s = writeOrders(writer.get(), &written);
  // Both properties are set before the load, so they are in place when the packet is read.
  dataset->WriteProperty(27, 1252);
  dataset->WriteProperty(25, 1);
  // Each step runs only if the one before succeeded, so `s` ends as the first failure.
  if (s == 0) s = dataset->LoadPacket(written, true);
  if (s == 0) s = dataset->SavePacket(&saved);
  if (s != 0) {
    std::fprintf(stderr, "make_sample: engine status 0x%04X\n", static_cast<unsigned>(s & 0xFFFF));
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  // Tests the open first, so nothing is written through a null file; a short write counts as a
  // failure as well.
  if (!f || std::fwrite(saved.data(), 1, static_cast<std::size_t>(saved.length()), f) !=
                static_cast<std::size_t>(saved.length())) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
    if (f) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  std::printf("wrote %s (%d bytes)\n", argv[1], saved.length());
  return 0;
}
