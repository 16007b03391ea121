// Writes the packets of the benchmark matrix (bench/bench_matrix.sh) through the project's own
// packet writer, in the order the engine itself writes, rows until the binary packet reaches
// the size asked for:
//
//   strings  string-heavy rows in code page 1252: names, addresses and notes with "&", "<",
//            quotes and accented letters, a text memo and a UTF-16 string column
//   nested   the same columns, each row with a nested table of 0 to 4 rows of those columns
//   deep     the same with three nested levels, 0 to 4 rows per parent at every level
//   blobs    graphics and binary blobs of 0.5 to 16 KB (base64 in XML) beside a few columns
//   wide     200 columns of numbers, decimals, dates, times, booleans and short strings
//
// The flat mixed packet of the matrix is gen_packet's.
//
//   gen_matrix KIND OUTPUT [MEGABYTES]     (default 100; a megabyte is 1,000,000 bytes)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_order.hpp"
#include "core/interfaces.hpp"
#include "engine/class_factory.hpp"

namespace {

using ostrel::StatusCode;
using ostrel::ValueKind;

constexpr std::uint32_t kInt16 = 0x00010002, kInt32 = 0x00010004, kInt64 = 0x00010008;
constexpr std::uint32_t kUInt16 = 0x00020002, kBool = 0x00030002, kFloat = 0x00040008;
constexpr std::uint32_t kBcd18 = 0x0005000B, kDate = 0x00060004, kTime = 0x00070004;
constexpr std::uint32_t kStamp = 0x00080008, kString = 0x00490001, kString2 = 0x00490002;
constexpr std::uint32_t kUniString = 0x004A0001, kBlob = 0x004B0004, kNested = 0x050E0000;

// xorshift64*: fast, and the same packet on every machine for the same size.
class Rng {
 public:
  std::uint64_t next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 0x2545F4914F6CDD1DULL;
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) % n); }
  bool percent(std::uint32_t p) { return below(100) < p; }

 private:
  std::uint64_t s_ = 0x9E3779B97F4A7C15ULL;
};

// One packet being written: keeps the first failing status, so a shape is written as a plain
// sequence of calls and checked once.
class Packet {
 public:
  explicit Packet(ostrel::TDATAPACKET_WRITE& w) : w_(w) {}
  StatusCode status = 0;

  void column(const char* name, std::uint32_t word) {
    ostrel::PacketColumnDesc c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.typeWord = word;
    keep(w_.WriteColumn(c));
  }
  void u16Attribute(const char* name, std::uint16_t value) {
    std::uint8_t v[2];
    ostrel::storeU16(v, value);
    keep(w_.WriteAttribute(0, name, kUInt16, 2, v));
  }
  // "SUBTYPE": a 2-byte length that counts the name and its terminating zero, then both.
  void subtype(const char* name) {
    const std::size_t n = std::strlen(name) + 1;
    std::vector<std::uint8_t> v(2 + n);
    ostrel::storeU16(v.data(), static_cast<std::uint16_t>(n));
    std::memcpy(v.data() + 2, name, n);
    keep(w_.WriteAttribute(0, "SUBTYPE", 0x00490002, static_cast<std::uint32_t>(v.size()),
                           v.data()));
  }
  void endLevel() { keep(w_.WriteAttribute(1, nullptr, 0, 0, nullptr)); }

  void row() {
    const std::uint8_t state = 0;
    put(&state, 1);
  }
  void null() { keep(w_.PutRowValue(ValueKind::Null, 0, nullptr)); }
  void i16(std::int16_t v) {
    std::uint8_t b[2];
    ostrel::storeI16(b, v);
    put(b, 2);
  }
  void i32(std::int32_t v) {
    std::uint8_t b[4];
    ostrel::storeI32(b, v);
    put(b, 4);
  }
  void i64(std::int64_t v) {
    std::uint8_t b[8];
    ostrel::storeI64(b, v);
    put(b, 8);
  }
  void f64(double v) {
    std::uint8_t b[8];
    ostrel::storeF64(b, v);
    put(b, 8);
  }
  // Precision 18, scale 4: the 18 digits of `amount` (in ten-thousandths), two to a byte.
  void bcd(std::uint64_t amount) {
    std::uint8_t b[18] = {18, 4};
    for (int d = 17; d >= 0; --d, amount /= 10)
      b[2 + d / 2] |= static_cast<std::uint8_t>((amount % 10) << (d % 2 ? 0 : 4));
    put(b, 18);
  }
  // Strings, memos, UTF-16 text and blobs alike: counted bytes. An empty 8-bit string goes out
  // as its terminating zero byte, as the engine writes it.
  void bytes(std::string_view v) {
    if (v.empty()) v = std::string_view("", 1);
    put(v.data(), static_cast<std::int32_t>(v.size()));
  }
  std::uint32_t length() {
    std::uint32_t n = 0;
    keep(w_.PacketLength(&n));
    return n;
  }

 private:
  void put(const void* v, std::int32_t n) { keep(w_.PutRowValue(ValueKind::Present, n, v)); }
  void keep(StatusCode s) {
    if (status == 0) status = s;
  }
  ostrel::TDATAPACKET_WRITE& w_;
};

// ---- Text ------------------------------------------------------------------------------------

// UTF-8 to code page 1252, for the few characters of the pools below that lie outside Latin-1
// (the rest of U+00A0 to U+00FF keep their code point as the byte).
std::string toCp1252(std::string_view utf8) {
  struct Special {
    char32_t cp;
    unsigned char byte;
  };
  static constexpr Special kSpecial[] = {
      {0x20AC, 0x80}, {0x2026, 0x85}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93},
      {0x201D, 0x94}, {0x2013, 0x96}, {0x2014, 0x97}, {0x0160, 0x8A}, {0x0152, 0x8C},
      {0x017D, 0x8E}, {0x0161, 0x9A}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = b;
    int n = 1;
    if (b >= 0xE0) {
      cp = (b & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0) {
      cp = (b & 0x1Fu) << 6 | (utf8[i + 1] & 0x3Fu);
      n = 2;
    }
    i += n;
    if (cp < 0x100) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char byte = '?';
    for (const Special& s : kSpecial)
      if (s.cp == cp) byte = static_cast<char>(s.byte);
    out.push_back(byte);
  }
  return out;
}

// UTF-8 (characters of the basic plane only) to UTF-16 little-endian bytes.
std::string toUtf16(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = b;
    if (b >= 0xE0) {
      cp = (b & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu);
      i += 3;
    } else if (b >= 0xC0) {
      cp = (b & 0x1Fu) << 6 | (utf8[i + 1] & 0x3Fu);
      i += 2;
    } else {
      i += 1;
    }
    out.push_back(static_cast<char>(cp & 0xFF));
    out.push_back(static_cast<char>(cp >> 8));
  }
  return out;
}

std::vector<std::string> cp1252Pool(std::initializer_list<const char*> utf8) {
  std::vector<std::string> pool;
  for (const char* s : utf8) pool.push_back(toCp1252(s));
  return pool;
}

struct TextPools {
  std::vector<std::string> first =
      cp1252Pool({"Anaïs", "José",  "Zoë",  "François", "Jürgen", "Søren", "Mira",
                  "Tomas", "Lena",  "Ivo",  "Chloé",    "Björn",  "Núria", "Želimir",
                  "Œdipe", "Ramón", "Ines", "Håkon",    "Ælfric", "Yves"});
  std::vector<std::string> last = cp1252Pool(
      {"Okafor", "Brandt", "Vásquez", "Müller", "O'Neil", "Dubois-Lefèvre", "Ørsted", "Šimek",
       "García", "Löwe", "Nuñez", "Kowalski", "Ångström", "Bianchi", "Schröder", "Fontaine"});
  std::vector<std::string> street = cp1252Pool(
      {"Rue de l'Église", "Hauptstraße", "Calle Mayor", "Kongens gade", "Via dell'Orso",
       "Avenida São João", "Mühlenweg", "Quai d'Orsay", "Ostergade", "Plaza Niño Jesús"});
  std::vector<std::string> city =
      cp1252Pool({"Zürich", "Malmö", "Besançon", "Köln", "Århus", "A Coruña", "Škofja Loka",
                  "Reykjavík", "Québec", "Évora", "Mönchengladbach", "Sète", "Tórshavn"});
  // Note and memo fragments, with every character the XML writer must escape.
  std::vector<std::string> fragment = cp1252Pool(
      {"Deliver after 5 pm & ring twice", "price < 10 € incl. VAT",
       "ask for “Ms. O’Neil” at the desk", "use the \"side door\" > back yard",
       "crème brûlée for the café", "déjà vu – again", "naïve façade, Œuvre complète",
       "invoice #4711 & #4712 pending", "R&D <internal> only", "señor Muñoz — urgent",
       "piñata, jalapeño & açaí", "it's the 'blue' box", "Straße gesperrt… Umweg fahren"});
  // UTF-16 titles: scripts no 8-bit code page of the packet could hold.
  std::vector<std::string> title;

  TextPools() {
    for (const char* s :
         {"Ελληνικά γράμματα", "Русский текст", "日本語のタイトル", "עברית", "Čeština", "中文标题",
          "Ünïcödé “quoted” & <tagged>", "한국어 제목", "Türkçe başlık"})
      title.push_back(toUtf16(s));
  }
};

const std::string& pick(const std::vector<std::string>& pool, Rng& rng) {
  return pool[rng.below(static_cast<std::uint32_t>(pool.size()))];
}

// Fragments joined by `glue` until adding one more would pass `limit` bytes.
std::string sentence(const TextPools& t, Rng& rng, std::size_t limit, std::size_t want,
                     std::string_view glue) {
  std::string s;
  while (s.size() < want) {
    const std::string& f = pick(t.fragment, rng);
    if (s.size() + glue.size() + f.size() > limit) break;
    if (!s.empty()) s += glue;
    s += f;
  }
  return s;
}

// ---- Shapes ----------------------------------------------------------------------------------

// The string-heavy columns, one level's worth: 8 descriptors.
constexpr std::uint16_t kStringColumns = 8;
void stringColumns(Packet& p) {
  p.column("ID", kInt32);
  p.column("FirstName", kString);
  p.u16Attribute("WIDTH", 24);
  p.column("LastName", kString);
  p.u16Attribute("WIDTH", 32);
  p.column("Street", kString);
  p.u16Attribute("WIDTH", 48);
  p.column("City", kString);
  p.u16Attribute("WIDTH", 32);
  p.column("Note", kString2);
  p.u16Attribute("WIDTH", 400);
  p.column("Memo", kBlob);
  p.subtype("Text");
  p.column("Title", kUniString);
  p.u16Attribute("WIDTH", 120);  // bytes: 60 UTF-16 units
}
void stringValues(Packet& p, const TextPools& t, Rng& rng, std::int32_t id) {
  p.i32(id);
  p.bytes(pick(t.first, rng));
  p.bytes(pick(t.last, rng));
  const std::string street = pick(t.street, rng) + " " + std::to_string(1 + rng.below(240));
  p.bytes(street);
  p.bytes(pick(t.city, rng));
  if (rng.percent(10)) {
    p.null();
  } else {
    p.bytes(sentence(t, rng, 400, 40 + rng.below(200), "; "));
  }
  if (rng.percent(20)) {
    p.null();
  } else {
    p.bytes(sentence(t, rng, 4000, 100 + rng.below(700), ".\r\n"));
  }
  p.bytes(pick(t.title, rng));
}

// Rows of the string columns, each with `depth` more nested levels below it.
void stringRows(Packet& p, const TextPools& t, Rng& rng, std::int32_t& id, int depth,
                std::uint32_t count) {
  for (std::uint32_t r = 0; r < count && p.status == 0; ++r) {
    p.row();
    stringValues(p, t, rng, ++id);
    if (depth > 0) {
      const std::uint32_t children = rng.below(5);
      p.i32(static_cast<std::int32_t>(children));
      stringRows(p, t, rng, id, depth - 1, children);
    }
  }
}

// The string columns with `depth` nested levels of them; the nested table column of a level
// counts every descriptor below it.
std::uint16_t nestedDescriptors(int depth) {
  return depth == 0 ? 0
                    : static_cast<std::uint16_t>(1 + kStringColumns + nestedDescriptors(depth - 1));
}
void nestedColumns(Packet& p, int depth, int level) {
  stringColumns(p);
  if (depth == 0) return;
  char name[24];
  std::snprintf(name, sizeof name, "Items%d", level);
  p.column(name, kNested | (nestedDescriptors(depth) - 1u));
  nestedColumns(p, depth - 1, level + 1);
  p.endLevel();
}

StatusCode writeStrings(ostrel::TDATAPACKET_WRITE& w, std::uint32_t target, int depth) {
  Packet p(w);
  StatusCode s =
      w.BeginPacket(3, static_cast<std::uint16_t>(kStringColumns + nestedDescriptors(depth)));
  if (s != 0) return s;
  nestedColumns(p, depth, 1);
  const TextPools t;
  Rng rng;
  std::int32_t id = 0;
  while (p.status == 0 && p.length() < target) stringRows(p, t, rng, id, depth, 1);
  return p.status;
}

StatusCode writeBlobs(ostrel::TDATAPACKET_WRITE& w, std::uint32_t target) {
  Packet p(w);
  StatusCode s = w.BeginPacket(3, 5);
  if (s != 0) return s;
  p.column("ID", kInt32);
  p.column("Caption", kString);
  p.u16Attribute("WIDTH", 64);
  p.column("Taken", kStamp);
  p.column("Photo", kBlob);
  p.subtype("Graphics");
  p.column("Thumbnail", kBlob);
  p.subtype("Binary");
  const TextPools t;
  Rng rng;
  std::string blob;
  for (std::int32_t id = 1; p.status == 0 && p.length() < target; ++id) {
    p.row();
    p.i32(id);
    p.bytes(pick(t.city, rng) + " " + std::to_string(id));
    p.f64((738000.0 + rng.below(3650)) * 86400000.0 + rng.below(86400000));
    for (std::uint32_t size : {512 + rng.below(16 * 1024 - 512), 128 + rng.below(1024)}) {
      blob.resize(size);
      for (std::uint32_t i = 0; i < size; i += 8) {
        const std::uint64_t v = rng.next();
        std::memcpy(&blob[i], &v, size - i < 8 ? size - i : 8);
      }
      p.bytes(blob);
    }
  }
  return p.status;
}

// Ten kinds of column, twenty times over.
StatusCode writeWide(ostrel::TDATAPACKET_WRITE& w, std::uint32_t target) {
  constexpr int kColumns = 200, kKinds = 10;
  Packet p(w);
  StatusCode s = w.BeginPacket(3, kColumns);
  if (s != 0) return s;
  static constexpr std::uint32_t kWords[kKinds] = {kInt32, kInt16, kInt64, kFloat, kBcd18,
                                                   kDate,  kTime,  kStamp, kBool,  kString};
  for (int c = 0; c < kColumns; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "C%03d", c + 1);
    p.column(name, kWords[c % kKinds]);
    if (kWords[c % kKinds] == kBcd18) {
      p.u16Attribute("DECIMALS", 4);
      p.u16Attribute("WIDTH", 18);
    } else if (kWords[c % kKinds] == kString) {
      p.u16Attribute("WIDTH", 16);
    }
  }
  Rng rng;
  char text[24];
  for (std::int32_t r = 1; p.status == 0 && p.length() < target; ++r) {
    p.row();
    for (int c = 0; c < kColumns; ++c) {
      const std::uint64_t v = rng.next();
      if (c > 0 && v % 20 == 0) {
        p.null();
        continue;
      }
      switch (c % kKinds) {
        case 0:
          p.i32(c == 0 ? r : static_cast<std::int32_t>(v >> 33));
          break;
        case 1:
          p.i16(static_cast<std::int16_t>(v >> 48));
          break;
        case 2:
          p.i64(static_cast<std::int64_t>(v >> 8) - (1LL << 54));
          break;
        case 3:
          p.f64(static_cast<double>(v >> 40) / 1024.0);
          break;
        case 4:
          p.bcd(v % 100000000000ULL);
          break;
        case 5:
          p.i32(static_cast<std::int32_t>(730000 + v % 20000));
          break;
        case 6:
          p.i32(static_cast<std::int32_t>(v % 86400000));
          break;
        case 7:
          p.f64((730000.0 + static_cast<double>(v % 20000)) * 86400000.0 + v % 86400000);
          break;
        case 8:
          p.i16(static_cast<std::int16_t>(v & 1));
          break;
        default: {
          const int n =
              std::snprintf(text, sizeof text, "k%llx", static_cast<unsigned long long>(v >> 24));
          p.bytes(std::string_view(text, static_cast<std::size_t>(n)));
        }
      }
    }
  }
  return p.status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: gen_matrix strings|nested|deep|blobs|wide OUTPUT [MEGABYTES]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const double megabytes = argc == 4 ? std::strtod(argv[3], nullptr) : 100.0;
  if (!(megabytes > 0 && megabytes < 2000)) {
    std::fprintf(stderr, "gen_matrix: MEGABYTES must be above 0 and below 2000\n");
    return 2;
  }
  const auto target = static_cast<std::uint32_t>(megabytes * 1e6);
  ostrel::RefPtr<ostrel::TDATAPACKET_WRITE> writer;
  if (ostrel::createEngineObject(ostrel::kCLSID_DSWriter, ostrel::kIID_IDSWriter, writer) != 0) {
    std::fprintf(stderr, "gen_matrix: cannot create the packet writer\n");
    return 1;
  }
  StatusCode s;
  if (kind == "strings") {
    s = writeStrings(*writer, target, 0);
  } else if (kind == "nested") {
    s = writeStrings(*writer, target, 1);
  } else if (kind == "deep") {
    s = writeStrings(*writer, target, 3);
  } else if (kind == "blobs") {
    s = writeBlobs(*writer, target);
  } else if (kind == "wide") {
    s = writeWide(*writer, target);
  } else {
    std::fprintf(stderr, "gen_matrix: unknown kind %s\n", kind.c_str());
    return 2;
  }
  ostrel::PacketBytes packet;
  if (s == 0) s = writer->TakePacket(&packet);
  if (s != 0) {
    std::fprintf(stderr, "gen_matrix: writer status 0x%04X\n", static_cast<unsigned>(s & 0xFFFF));
    return 1;
  }
  std::FILE* f = std::fopen(argv[2], "wb");
  const auto length = static_cast<std::size_t>(packet.length());
  if (!f || std::fwrite(packet.data(), 1, length, f) != length) {
    std::fprintf(stderr, "gen_matrix: cannot write %s\n", argv[2]);
    if (f) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  std::printf("%s: %s, %zu bytes\n", argv[2], kind.c_str(), length);
  return 0;
}
