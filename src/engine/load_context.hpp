// The load's state shared by its files (load_packet.cpp: the load's course, columns and
// attributes; load_rows.cpp: rows, the binary fast path and the general path;
// load_xml_rows.cpp: the XML rows' plan): the LoadContext of one load, the RowFill of the row
// being filled, and the XmlStep of an XML row's plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/interfaces.hpp"
#include "core/packet_fast_path.hpp"
#include "engine/bcd_rescale.hpp"
#include "engine/dsbase.hpp"
#include "engine/record_store.hpp"

namespace ostrel {

inline constexpr std::uint32_t kOpenRowCount = 0x7FFFFFFFu;  // at or above: no count given
inline constexpr std::size_t kMinValueBuffer = 262;

inline bool isEof(StatusCode s) { return (s & 0xFFFFu) == status::kEof; }

// Sets a row plan's column pointers (field i + 1's for step i) again when the store's capacity
// is no longer `capacity`: the columns move when the store grows.
template <class Step>
void refreshColumns(std::vector<Step>& plan, const RecordStore& records, std::uint32_t& capacity) {
  if (capacity == records.capacity()) return;
  for (std::uint32_t i = 0; i < plan.size(); ++i) plan[i].column = records.value(0, i);
  capacity = records.capacity();
}

// What one load shares across its levels: the reader, the packet form and reusable buffers.
struct DSBASE::LoadContext {
  TDATAPACKET_READ* reader = nullptr;
  PacketRowReader* fast = nullptr;  // the reader's fast path, when it has one
  bool xml = false;
  // Whether the row being read is a modified one: an absent XML value means unchanged only there.
  bool rowModified = false;
  // Bytes of the packet being read: a row needs at least two, which bounds record numbers.
  std::uint32_t packetLength = 0;
  // No value can be longer than its packet (twice that for text decoded to UTF-16).
  std::size_t maxValueLength() const { return std::size_t{packetLength} * 2 + 16; }
  std::vector<std::uint8_t> value;      // row values (grows to the largest value met)
  std::vector<std::uint8_t> attribute;  // attribute values of 128 bytes and more
  std::vector<std::uint8_t> prefixed;   // a varying attribute value behind its length field

  // What loadRows decides once per dataset and load: a nested dataset's rows come in many small
  // groups, one loadRows call each.
  struct Level {
    const DSBASE* dataset = nullptr;
    const RowReadPlan* readPlan = nullptr;  // the reader's plan of the level's binary rows
    std::vector<std::uint8_t*> columns;     // the planned fields' record store columns
    std::uint32_t plannedCapacity = 0;      // the store's capacity when `columns` were set
  };
  std::deque<Level> levels;  // a Level stays where it is while nested levels are added
  // The dataset's Level, and whether it was there already.
  Level& levelOf(const DSBASE* dataset, bool* known) {
    for (Level& l : levels) {
      if (l.dataset == dataset) {
        *known = true;
        return l;
      }
    }
    *known = false;
    levels.emplace_back().dataset = dataset;
    return levels.back();
  }

  void setReader(TDATAPACKET_READ* r) {
    reader = r;
    fast = queryFastPath<PacketRowReader>(r, kIID_PacketRowReader);
  }
  [[gnu::always_inline]] StatusCode readRowValue(std::uint32_t* size, void* bytes,
                                                 ValueKind* kind) {
    // XML values take the reader's own call: its fast path has nothing inline for them.
    return fast && !xml ? fast->ReadValue(size, bytes, kind)
                        : reader->ReadRowValue(size, bytes, kind);
  }
  StatusCode valueSize(std::uint32_t* size) { return reader->ValueSize(size); }
};

// What one row being filled shares with the code that fills its fields.
struct DSBASE::RowFill {
  std::uint32_t record = 0;
  bool modified = false;  // the row status marks a modified row
  bool append = false;
  bool hasLinkId = false;
  std::uint32_t linkId = 0;
  bool logHasEntries = false;
  std::uint32_t fieldTotal = 0;
  std::uint32_t packetFields = 0;
  std::uint32_t placeAt = 0;  // the record the row belongs at, from its link field; 0: here
  std::vector<std::uint32_t>* unresolved = nullptr;  // unchanged blob and nested fields
};

// How one field of an XML row is read (see planXmlRows).
struct DSBASE::XmlStep {
  enum class Op : std::uint8_t {
    General,  // the value-by-value path of loadRowFields
    Direct,   // into the record store column, as readDirect
    String,   // through the value buffer, then at most `width` characters and a terminator
    Bcd,      // through the value buffer, then rescaled into the column
    Blob,     // as General when read value by value; into the blob store from a row read whole
  };
  Op op = Op::General;
  bool keepsUnchanged = false;  // an absent value stays unchanged in any row (Bytes fields)
  std::uint32_t length = 0;     // bytes of the record field
  std::uint32_t width = 0;      // String: characters kept
  std::int32_t precision = 0;   // Bcd: the field's precision and scale, as the rescale takes them
  std::int32_t scale = 0;
  BcdByteMove move;  // Bcd: the rescale of the last value's source form, when it has one
  std::uint8_t* column = nullptr;  // the field's record store column (set for each row)
};

// Reads the next row value into ctx.value, growing it when the value does not fit.
[[gnu::always_inline]] inline StatusCode DSBASE::readRowValue(LoadContext& ctx, std::uint32_t* size,
                                                              ValueKind* kind) {
  *size = static_cast<std::uint32_t>(ctx.value.size());
  StatusCode s = ctx.readRowValue(size, ctx.value.data(), kind);
  if (s == status::kOk) return s;
  return rereadRowValue(ctx, s, size, kind);
}

}  // namespace ostrel
