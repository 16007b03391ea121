// Helpers of the load and save tests: a packet builder over the packet writer, datasets made
// the way the conversion frame makes them, and the packets every round-trip test uses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/interfaces.hpp"
#include "engine/class_factory.hpp"
#include "engine/dsbase.hpp"
#include "packet/binary/packet_header.hpp"
#include "packet/binary/packet_test_util.hpp"
#include "types/field_types.hpp"

namespace ostrel::test {

// Packet type words used by the fixtures.
inline constexpr std::uint32_t kInt32 = 0x00010004;
inline constexpr std::uint32_t kInt64 = 0x00010008;
inline constexpr std::uint32_t kUInt32 = 0x00020004;
inline constexpr std::uint32_t kUInt16 = 0x00020002;
inline constexpr std::uint32_t kBool16 = 0x00030002;
inline constexpr std::uint32_t kFloat = 0x00040008;
inline constexpr std::uint32_t kDate = 0x00060004;
inline constexpr std::uint32_t kStamp = 0x00080008;
inline constexpr std::uint32_t kSingle = 0x001B0004;
inline constexpr std::uint32_t kString1 = 0x00490001;
inline constexpr std::uint32_t kString2 = 0x00490002;
inline constexpr std::uint32_t kUniString1 = 0x004A0001;
inline constexpr std::uint32_t kUniString2 = 0x004A0002;
inline constexpr std::uint32_t kVarBytes1 = 0x004B0001;
inline constexpr std::uint32_t kBlob = 0x004B0004;
inline constexpr std::uint32_t kKeyList = 0x00820002;
inline constexpr std::uint32_t kLogList = 0x00820004;
inline std::uint32_t bcdWord(int precision) {
  return 0x00050000u | static_cast<std::uint32_t>(precision / 2 + precision % 2 + 2);
}
inline std::uint32_t adtWord(int children) { return 0x010C0000u | children; }
inline std::uint32_t arrayWord(int elements) { return 0x030D0000u | elements; }
inline std::uint32_t nestedWord(int descriptors) { return 0x050E0000u | descriptors; }

// An attribute value of a varying word: the length prefix, then the bytes.
inline Bytes prefixed16(const Bytes& v) {
  return cat({le<std::uint16_t>(static_cast<std::uint16_t>(v.size())), v});
}
inline Bytes prefixed8(const Bytes& v) {
  return cat({Bytes{static_cast<std::uint8_t>(v.size())}, v});
}
// SUBTYPE's value: the name and a terminating zero behind a 2-byte length.
inline Bytes subtypeValue(const char* name) {
  Bytes v = text(name);
  v.push_back(0);
  return prefixed16(v);
}
// An array of 32-bit or 16-bit items behind a 32-bit count.
inline Bytes list32(std::initializer_list<std::uint32_t> items) {
  Bytes v = le<std::uint32_t>(static_cast<std::uint32_t>(items.size()));
  for (std::uint32_t i : items) v = cat({v, le<std::uint32_t>(i)});
  return v;
}
inline Bytes list16(std::initializer_list<std::uint16_t> items) {
  Bytes v = le<std::uint32_t>(static_cast<std::uint32_t>(items.size()));
  for (std::uint16_t i : items) v = cat({v, le<std::uint16_t>(i)});
  return v;
}
// A BCD value in record form, padded to the 18 bytes the writer takes.
inline Bytes bcd(std::uint8_t precision, std::uint8_t scale, Bytes digits) {
  Bytes v = cat({Bytes{precision, scale}, digits});
  v.resize(18, 0);
  return v;
}
inline Bytes utf16(const std::u16string& s) {
  Bytes v;
  for (char16_t c : s) {
    v.push_back(static_cast<std::uint8_t>(c & 0xFF));
    v.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return v;
}

// Calls on the packet writer in the order the engine makes them. The first failing status is
// kept in `failure`.
class PacketBuilder {
 public:
  explicit PacketBuilder(std::uint16_t columns) : writer_(newWriter()) {
    keep(writer_->BeginPacket(3, columns));
  }
  // A rows-only packet with the given columns (no metadata).
  PacketBuilder(std::uint16_t columns, const std::vector<PacketColumnDesc>& described)
      : writer_(newWriter()) {
    keep(writer_->BeginRowsOnly(3, columns, described.data()));
  }
  PacketBuilder& col(const char* name, std::uint32_t word, std::uint16_t attr = 0) {
    keep(writer_->WriteColumn(column(name, word, attr)));
    return *this;
  }
  PacketBuilder& colAttr(const char* name, std::uint32_t word, const Bytes& value) {
    return attr(0, name, word, value);
  }
  PacketBuilder& width(std::uint16_t w) { return colAttr("WIDTH", kUInt16, le<std::uint16_t>(w)); }
  PacketBuilder& decimals(std::uint16_t d) {
    return colAttr("DECIMALS", kUInt16, le<std::uint16_t>(d));
  }
  PacketBuilder& subtype(const char* name) {
    return colAttr("SUBTYPE", 0x00490002, subtypeValue(name));
  }
  PacketBuilder& dsAttr(const char* name, std::uint32_t word, const Bytes& value) {
    return attr(1, name, word, value);
  }
  // Ends the current level's dataset attribute list.
  PacketBuilder& endLevel() {
    keep(writer_->WriteAttribute(1, nullptr, 0, 0, nullptr));
    return *this;
  }
  PacketBuilder& row(std::uint8_t status) { return put(ValueKind::Present, Bytes{status}); }
  PacketBuilder& v(const Bytes& value) { return put(ValueKind::Present, value); }
  PacketBuilder& i32(std::int32_t value) { return put(ValueKind::Present, le(value)); }
  PacketBuilder& str(const char* s) {
    Bytes b = text(s);
    if (b.empty()) b.push_back(0);
    return put(ValueKind::Present, b);
  }
  PacketBuilder& noBytes() { return put(ValueKind::Present, Bytes{}, dummy_); }
  PacketBuilder& nul() { return put(ValueKind::Null, Bytes{}); }
  PacketBuilder& unchanged() { return put(ValueKind::Unchanged, Bytes{}); }
  // A blob whose bytes were not sent: the negative length travels alone.
  PacketBuilder& notFetched(std::int32_t marker = -1) {
    keep(writer_->PutRowValue(ValueKind::Present, marker, dummy_));
    return *this;
  }
  Bytes take() {
    PacketBytes p;
    keep(writer_->TakePacket(&p));
    return p ? bytesOf(p) : Bytes{};
  }
  // After take(): a rows-only packet with the same columns.
  PacketBuilder& restartRowsOnly() {
    keep(writer_->RestartRowsOnly());
    return *this;
  }
  StatusCode failure = status::kOk;

 private:
  PacketBuilder& attr(std::uint32_t scope, const char* name, std::uint32_t word,
                      const Bytes& value) {
    keep(writer_->WriteAttribute(scope, name, word, static_cast<std::uint32_t>(value.size()),
                                 value.empty() ? dummy_ : value.data()));
    return *this;
  }
  PacketBuilder& put(ValueKind kind, const Bytes& value, const std::uint8_t* ptr = nullptr) {
    const std::uint8_t* p = ptr;
    if (!p && kind == ValueKind::Present) p = value.empty() ? dummy_ : value.data();
    keep(writer_->PutRowValue(kind, static_cast<std::int32_t>(value.size()), p));
    return *this;
  }
  void keep(StatusCode s) {
    if (isSuccess(failure) && isFailure(s)) failure = s;
  }
  RefPtr<DSDATAPACKET> writer_;
  std::uint8_t dummy_[8] = {};
};

// Field `f`'s stored value `v` as the load tests compare it: "=" and its bytes, a blob's by
// the bytes the blob store gives for it (after the status of the lookup).
inline std::string describeStored(DSBASE& d, std::uint32_t f, const std::uint8_t* v) {
  std::string out;
  Bytes bytes(v, v + d.field(f).iFldLen);
  if (d.field(f).iFldType == types::fld::Blob) {
    std::uint32_t length = 0;
    const std::uint8_t* blob = nullptr;
    const StatusCode got = d.blobs().get(loadU32(v), &length, &blob);
    out += "=blob(" + std::to_string(got) + ")";
    if (got == status::kOk) bytes.assign(blob, blob + length);
  }
  return out + "=" + hex(bytes);
}

// The records of `d`: per record its status, and per field `first` to `last` its null state and
// stored value (describeStored).
inline std::string describeRecords(DSBASE& d, std::uint32_t first, std::uint32_t last) {
  std::string out;
  for (std::uint32_t r = 1; r < d.nextRecord(); ++r) {
    out += "record " + std::to_string(r) + " status " + std::to_string(d.recordStatus(r)) + ":";
    for (std::uint32_t f = first; f <= last; ++f) {
      const std::uint8_t* v = nullptr;
      std::uint8_t state = 9;
      EXPECT_EQ(d.locateValue(r, f, &v, &state), status::kOk);
      out += " " + std::to_string(state);
      if (v) out += describeStored(d, f, v);
    }
    out += "\n";
  }
  return out;
}

// A dataset as the conversion frame creates it: through the class factory, with the system
// code page, UTF-8 strings and UTF-8 status texts.
inline RefPtr<TDSBASE> newDataset() {
  RefPtr<TDSBASE> ds;
  EXPECT_EQ(createEngineObject(kCLSID_DSBase, kIID_IDSBase, ds), hresult::kOk);
  if (ds) {
    ds->WriteProperty(27, 1252);
    ds->WriteProperty(25, 1);
    ds->WriteProperty(26, 1);
  }
  return ds;
}
inline DSBASE& internals(const RefPtr<TDSBASE>& ds) { return *static_cast<DSBASE*>(ds.get()); }

inline StatusCode loadInto(TDSBASE& ds, const Bytes& packet, bool last = true) {
  return ds.LoadPacket(packetOf(packet), last);
}
inline StatusCode saveFrom(TDSBASE& ds, Bytes& out, std::uint32_t streamMode = 0) {
  ds.WriteProperty(19, streamMode);
  PacketBytes p;
  const StatusCode s = ds.SavePacket(&p);
  out = p ? bytesOf(p) : Bytes{};
  return s;
}
// Load into a fresh dataset and save as binary; an empty result on any failure.
inline Bytes convert(const Bytes& in, StatusCode* failure = nullptr) {
  RefPtr<TDSBASE> ds = newDataset();
  Bytes out;
  StatusCode s = loadInto(*ds, in);
  if (isSuccess(s)) s = saveFrom(*ds, out);
  if (failure) *failure = s;
  return isSuccess(s) ? out : Bytes{};
}

// Load into a fresh dataset and save in the given stream mode, with the status of the first
// failing step.
struct Conversion {
  StatusCode status = 0;
  Bytes out;
};
inline Conversion convertTo(const Bytes& in, std::uint32_t streamMode) {
  Conversion c;
  RefPtr<TDSBASE> ds = newDataset();
  c.status = loadInto(*ds, in);
  if (isSuccess(c.status)) c.status = saveFrom(*ds, c.out, streamMode);
  return c;
}

// The rows of an XML document: from "<ROWDATA>" to "</ROWDATA>" (empty when it has none).
inline std::string xmlRowData(const Bytes& document) {
  const std::string text(document.begin(), document.end());
  const std::size_t from = text.find("<ROWDATA>");
  const std::size_t to = text.rfind("</ROWDATA>");
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  return text.substr(from, to - from);
}

// Loads `planned` and `byValue` (the same rows, with a leading column that makes every level's
// rows go value by value, on load and on save) and saves both as XML in `streamMode` on the
// caller's thread: `planned`'s rows, formatted through the save's row plan from the second
// row on, are those of `byValue`, every value handed over one by one; a save that fails fails
// alike. The save's status.
inline StatusCode expectPlannedXmlRowsAsByValue(const Bytes& planned, const Bytes& byValue,
                                                std::uint32_t streamMode) {
  RefPtr<TDSBASE> a = newDataset();
  RefPtr<TDSBASE> b = newDataset();
  EXPECT_EQ(loadInto(*a, planned), status::kOk);
  EXPECT_EQ(loadInto(*b, byValue), status::kOk);
  Bytes x, y;
  const StatusCode s = saveFrom(*a, x, streamMode);
  EXPECT_EQ(saveFrom(*b, y, streamMode), s);
  if (isFailure(s)) return s;
  const std::string rows = xmlRowData(x);
  EXPECT_NE(rows.find("<ROW"), std::string::npos);
  EXPECT_TRUE(rows == xmlRowData(y)) << rows.substr(0, 2000) << "\n---\n"
                                     << xmlRowData(y).substr(0, 2000);
  return s;
}

// A change log: a before-image, a deleted row, an inserted row and a modified row whose
// unchanged values (a blob among them) come from its earlier version.
inline void changeLogPacket(PacketBuilder& b) {
  b.col("ID", kInt32)
      .col("Name", kString1)
      .width(10)
      .col("Memo", kBlob)
      .subtype("Text")
      .dsAttr("CHANGE_LOG", kLogList, list32({2, 0, 2, 3, 0, 4, 4, 1, 8}));
  b.row(0x01).i32(1).str("old").str("memo one");
  b.row(0x02).i32(2).str("gone").nul();
  b.row(0x04).i32(3).str("new").str("memo three");
  b.row(0x08).unchanged().str("upd").unchanged();
}

// Every copy of `packet` cut inside its rows fails as a mismatch, and every copy with one byte
// of its rows damaged fails or loads (and saves what it loaded), without a read outside the
// packet (the sanitizer build checks that part).
inline void expectCutAndDamagedRowsStayInside(const Bytes& packet) {
  const std::size_t rowsAt = decodePacketHeader(packet.data()).rowDataOffset;
  ASSERT_GT(rowsAt, 0u);
  for (std::size_t n = rowsAt; n < packet.size(); ++n) {
    RefPtr<TDSBASE> ds = newDataset();
    const Bytes cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(loadInto(*ds, cut), status::kMismatch) << "prefix of " << n << " bytes";
  }
  for (std::size_t i = rowsAt; i < packet.size(); ++i) {
    Bytes bad = packet;
    bad[i] ^= 0xFF;
    RefPtr<TDSBASE> ds = newDataset();
    Bytes out;
    if (isSuccess(loadInto(*ds, bad))) (void)saveFrom(*ds, out);
  }
}

// The packets of the round-trip tests. `canonical` packets are written in the engine's own
// order, so that a conversion must reproduce them byte for byte.
struct SamplePacket {
  const char* name;
  bool canonical;
  std::uint16_t columns;
  std::function<void(PacketBuilder&)> fill;

  Bytes build(StatusCode& failure) const {
    PacketBuilder b(columns);
    fill(b);
    Bytes p = b.take();
    failure = b.failure;
    return p;
  }
};
std::vector<SamplePacket> samplePackets();

}  // namespace ostrel::test
