// Helpers of the binary packet tests: writer and reader objects, column records, byte dumps,
// and transcripts of what a reader hands out in the engine's calling order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/object_model.hpp"
#include "core/packet_bytes.hpp"
#include "packet/binary/ds_datapacket.hpp"
#include "packet/binary/ds_extract.hpp"

namespace ostrel::test {

using Bytes = std::vector<std::uint8_t>;

inline RefPtr<DSDATAPACKET> newWriter() { return RefPtr<DSDATAPACKET>(new DSDATAPACKET); }
inline RefPtr<DSEXTRACT> newReader() { return RefPtr<DSEXTRACT>(new DSEXTRACT); }

inline PacketColumnDesc column(const char* name, std::uint32_t word, std::uint16_t attr = 0) {
  PacketColumnDesc c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.typeWord = word;
  c.attributeWord = attr;
  return c;
}

// "C7" and the like, for numbered column names.
inline std::string numbered(const char* prefix, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
  return buf;
}

inline Bytes bytesOf(const PacketBytes& p) { return Bytes(p.data(), p.data() + p.length()); }

inline PacketBytes packetOf(const Bytes& b) {
  PacketBytes p;
  PacketBytes::allocate(static_cast<std::int32_t>(b.size()), p);
  if (!b.empty()) std::memcpy(p.data(), b.data(), b.size());
  return p;
}

inline std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    s += buf;
  }
  return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

template <class T>
Bytes le(T v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The one-column "ID" packet (4-byte integers) with a row per id; rows-only when `rowsOnly`.
inline PacketBytes idPacket(const std::vector<std::int32_t>& ids, bool rowsOnly = false) {
  auto w = newWriter();
  const PacketColumnDesc cols[] = {column("ID", 0x00010004)};
  StatusCode st = rowsOnly ? w->BeginRowsOnly(3, 1, cols) : w->BeginPacket(3, 1);
  if (!rowsOnly && st == 0) st = w->WriteColumn(cols[0]);
  const std::uint8_t state = 0;
  for (std::size_t i = 0; i < ids.size() && st == 0; ++i) {
    st = w->PutRowValue(ValueKind::Present, 1, &state);
    if (st == 0) st = w->PutRowValue(ValueKind::Present, 4, &ids[i]);
  }
  PacketBytes p;
  if (st == 0) st = w->TakePacket(&p);
  return st == 0 ? p : PacketBytes{};
}

// ids 0 .. count-1.
inline std::vector<std::int32_t> idRange(std::int32_t count) {
  std::vector<std::int32_t> ids;
  for (std::int32_t i = 0; i < count; ++i) ids.push_back(i);
  return ids;
}

// Reads one level's columns and attributes (and the nested levels they open) in the engine's
// order, appending "col NAME WORD ATTR", "attr NAME WORD VALUEHEX" and "end" lines.
inline StatusCode readLevel(DSEXTRACT& r, std::vector<std::string>& out) {
  auto readList = [&]() -> StatusCode {
    for (;;) {
      std::uint32_t size = 0;
      StatusCode st = r.AttributeSize(&size);
      if (st == status::kEof) return status::kOk;
      if (isFailure(st)) return st;
      char name[256];
      std::uint32_t word = 0;
      Bytes value(size ? size : 1);
      std::uint32_t got = size;
      st = r.ReadAttribute(name, &word, &got, value.data());
      if (isFailure(st)) return st;
      char head[300];
      std::snprintf(head, sizeof head, "attr %s %08X ", name, word);
      out.push_back(head + hex(value.data(), got));
    }
  };
  for (;;) {
    PacketColumnDesc c{};
    StatusCode st = r.ReadColumn(&c);
    if (st == status::kEof) break;
    if (isFailure(st)) return st;
    char line[100];
    std::snprintf(line, sizeof line, "col %s %08X %04X", c.name, c.typeWord, c.attributeWord);
    out.push_back(line);
    OSTREL_RETURN_IF_ERROR(readList());
    if (((c.typeWord >> 16) & 0x3F) == 14) OSTREL_RETURN_IF_ERROR(readLevel(r, out));
  }
  OSTREL_RETURN_IF_ERROR(readList());
  out.push_back("end");
  return status::kOk;
}

struct RowValue {
  ValueKind kind;
  Bytes bytes;
  std::int32_t size;  // as reported (negative for a blob that is not fetched)
  bool operator==(const RowValue&) const = default;
};

// Reads every row value until 0x2202, sizing each with ValueSize first.
inline StatusCode readAllValues(DSEXTRACT& r, std::vector<RowValue>& out) {
  for (;;) {
    std::uint32_t size = 0;
    StatusCode st = r.ValueSize(&size);
    if (st == status::kEof) return status::kOk;
    if (isFailure(st)) return st;
    const std::int32_t n = static_cast<std::int32_t>(size);
    Bytes value(n > 0 ? static_cast<std::size_t>(n) : 1);
    std::uint32_t got = static_cast<std::uint32_t>(value.size());
    ValueKind kind = ValueKind::Present;
    st = r.ReadRowValue(&got, value.data(), &kind);
    if (isFailure(st) && st != status::kFieldBlank) return st;
    if (kind != ValueKind::Present || n < 0)
      value.clear();
    else
      value.resize(static_cast<std::size_t>(n));
    out.push_back(RowValue{kind, value, static_cast<std::int32_t>(got)});
  }
}

// Opens the packet and reads it whole; returns the first failure.
inline StatusCode readWhole(DSEXTRACT& r, const PacketBytes& p, std::vector<std::string>& meta,
                            std::vector<RowValue>& rows) {
  OSTREL_RETURN_IF_ERROR(r.OpenPacket(p));
  OSTREL_RETURN_IF_ERROR(readLevel(r, meta));
  return readAllValues(r, rows);
}

}  // namespace ostrel::test
