// The fast-path surfaces between the engine and the binary packet code: a second interface of
// the packet writer (PacketRowWriter) and of the packet reader (PacketRowReader), obtained
// through QueryInterface under internal ids of their own (not among the engine's documented
// ids). The engine describes each field once per save in a plan (RowFieldPlan); the packet
// code alone writes and reads the bytes of the row format.
//
// Threads: a writer may hand rows it was given to workers that format them (XML rows formatted
// on workers). Those workers read the record side only through the const PacketRowSource,
// without the dataset's lock (the calling thread holds it for the whole save), and only what
// the save does not change while it runs: the record store's columns and null states and the
// blob store. Everything else, the reader's fast path included, stays on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_order.hpp"
#include "core/object_model.hpp"
#include "core/packet_sink.hpp"
#include "core/records.hpp"
#include "core/status_codes.hpp"

namespace ostrel {

// Internal interface ids: the low word of engineGuid's family is not used for them.
inline constexpr Guid kIID_PacketRowWriter{
    0x4F5A1B01u, 0x7C21, 0x4E0B, {0x9A, 0x61, 0x2D, 0x14, 0x08, 0xC3, 0x55, 0x01}};
inline constexpr Guid kIID_PacketRowReader{
    0x4F5A1B02u, 0x7C21, 0x4E0B, {0x9A, 0x61, 0x2D, 0x14, 0x08, 0xC3, 0x55, 0x02}};

// The fast-path interface `I` of `object` under `iid`, or null. The pointer is borrowed: it is
// valid while the caller holds a reference to `object` (the reference QueryInterface takes is
// given back at once).
template <class I>
I* queryFastPath(IUnknownBase* object, const Guid& iid) {
  void* found = nullptr;
  if (!object || object->QueryInterface(iid, &found) != 0 || !found) return nullptr;
  object->Release();
  return static_cast<I*>(found);
}

// ---- Value rules shared by every path that hands record values to a writer ----

// The length handed over for an 8-bit string of a field of `fieldBytes` bytes: the characters
// before the terminator, and an empty string as 1 (its terminator), so that it reads back as a
// present empty string rather than as nothing.
[[gnu::always_inline]] inline std::int32_t savedStringLength(const std::uint8_t* value,
                                                             std::size_t fieldBytes) {
  const std::size_t n = strnlen(reinterpret_cast<const char*>(value), fieldBytes);
  return n == 0 ? 1 : static_cast<std::int32_t>(n);
}

// The length of a counted value (VarBytes, UniString: a 2-byte length, then the bytes), at most
// `most` bytes however long its length field says it is.
[[gnu::always_inline]] inline std::int32_t savedCountedLength(const std::uint8_t* value,
                                                              std::uint32_t most) {
  const std::uint32_t n = loadU16(value);
  return static_cast<std::int32_t>(n < most ? n : most);
}
inline constexpr std::size_t kCountedPrefixBytes = 2;  // the counted value's own length field

// A blob the store gives no bytes for (an emptied one) has no value to send: it is written as
// null, which keeps the row's slots in step.
[[gnu::always_inline]] inline bool savedBlobIsNull(std::uint32_t length,
                                                   const std::uint8_t* bytes) {
  return length == 0 || !bytes;
}

// A decimal as the writer takes it: the record's first `recordBytes` bytes, then zeros up to
// `bytes`.
[[gnu::always_inline]] inline void fillSavedDecimal(std::uint8_t* out, std::size_t bytes,
                                                    const std::uint8_t* value,
                                                    std::size_t recordBytes) {
  std::memset(out, 0, bytes);
  std::memcpy(out, value, recordBytes < bytes ? recordBytes : bytes);
}

// A decimal as the general path hands it over: the record's bytes, then zeros up to this many
// (the packet's 18 and room for a reader of a wider form). A planned decimal never takes more.
inline constexpr std::size_t kSavedBcdBytes = 34;

// ---- The writer's fast path ----

// How one written field of a row goes from the record store to the writer: the save's plan,
// made once per level and save.
struct RowFieldPlan {
  enum class Kind : std::uint8_t {
    Fixed,    // the record value as it stands
    String,   // savedStringLength of a field of `bytes` bytes
    Counted,  // savedCountedLength, at most `bytes`, then the bytes behind the length field
    Bcd,      // a decimal of `bytes` record bytes; the packet's 18 are filled with zeros
    Blob,     // the field holds a blob id; its bytes come from PacketRowSource::plannedBlob
  };
  Kind kind = Kind::Fixed;
  std::uint32_t field = 0;               // 0-based field number: its null state's index
  const std::uint8_t* column = nullptr;  // record r's value is at column + r * stride
  std::uint32_t stride = 0;              // bytes of the field in the record store
  std::uint32_t bytes = 0;               // String, Counted, Bcd: as above
};

// The record side of planned rows. Every member is const and may be called from workers while
// the save goes on (see the opening comment): it reads only what the save leaves unchanged.
class PacketRowSource {
 public:
  // The null states of `record`, one byte per field, as ValueKind (0 value, 1 null, 2
  // unchanged).
  virtual const std::uint8_t* nullStates(std::uint32_t record) const = 0;
  // The bytes of blob `id` in a planned row of status `rowStatus`: false when the general
  // path's rules must decide the value (an unfetched blob, a modified row's, one the store does
  // not give). An emptied blob has length 0 and is written as null.
  virtual bool plannedBlob(std::uint32_t id, std::uint8_t rowStatus, std::uint32_t* length,
                           const std::uint8_t** bytes) const = 0;

 protected:
  ~PacketRowSource() = default;
};

inline constexpr std::uint32_t kRowNotBegun = 0xFFFFFFFFu;  // PutPlannedRow took nothing

struct RowPlan;  // the writer's plan of one level's rows (packet/binary/row_encoder.hpp)

// The packet writer's second interface. Calls come from the thread that owns the writer.
class PacketRowWriter {
 public:
  // PutRowValue without the allocation guard on its common case: the general path's per-value
  // call.
  virtual StatusCode PutValue(ValueKind kind, std::int32_t length, const void* value) = 0;
  // An XML document may send its bytes to `sink` while it is written (see PacketSink).
  virtual void SetPacketSink(PacketSink* sink) = 0;
  // Room for a binary packet of about `bytes` bytes, taken at once (a hint).
  virtual void ReserveCapacity(std::size_t bytes) = 0;
  // Takes `mallocBuffer` of `size` bytes as the binary packet's buffer; false: the caller keeps
  // it.
  virtual bool AdoptBuffer(std::uint8_t* mallocBuffer, std::size_t size) = 0;

  enum class PlanResult : std::uint8_t {
    NotYet,   // ask again at the next row (the writer has not seen the level's first row)
    Planned,  // *plan is set
    None,     // the level's rows are written value by value
  };
  // Plans the rows of the current level from `count` fields, in slot order (in a binary packet
  // and in XML rows written on the caller's thread, the level's leading slots when it has
  // more), read from `source`. The writer owns the plan;
  // `fields` are copied; `source` must outlive the writer.
  virtual PlanResult PlanRows(const RowFieldPlan* fields, std::size_t count,
                              const PacketRowSource* source, const RowPlan** plan) = 0;
  // The row of `record` written through `plan` at a row's start of its level. *from: 0 when
  // the whole row was written (or taken, to be written later in its place); kRowNotBegun when
  // nothing was written and the caller writes the row whole; else the row's status and the
  // values before field number *from were written and the caller goes on with PutValue from
  // that field.
  virtual StatusCode PutPlannedRow(const RowPlan* plan, std::uint32_t record,
                                   std::uint8_t rowStatus, std::uint32_t* from) = 0;
  // PutPlannedRow for `count` rows in turn (record | status << 32): it stops at the first row
  // not written whole (*from nonzero), whose index it leaves in *done and its course in *from,
  // for the caller to finish that row and go on after it; else *done is count and *from 0.
  virtual StatusCode PutPlannedRows(const RowPlan* plan, const std::uint64_t* rows,
                                    std::size_t count, std::size_t* done, std::uint32_t* from) = 0;

 protected:
  ~PacketRowWriter() = default;
};

// ---- The reader's fast path ----

// How one field of a binary row read whole goes into the record store: the load's plan, made
// once per level and load. The reader's slot for the k-th field is the level's k-th.
struct LoadFieldPlan {
  enum class Kind : std::uint8_t {
    Fixed,    // the value's bytes, the rest of the field zeros
    String,   // at most `width` characters, then a terminator when the field has room
    Counted,  // a 2-byte length, then at most `width` bytes (VarBytes, UniString)
    Bcd,      // a decimal of `precision` and `scale` copied as it is, else PacketRowTarget's
    Blob,     // into the blob store through PacketRowTarget; the field holds its id
  };
  Kind kind = Kind::Fixed;
  std::uint32_t stride = 0;  // bytes of the field in the record store
  std::uint32_t width = 0;   // String: characters kept
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  std::uint32_t most = 0;  // Bcd: the most value bytes PacketRowTarget::storeDecimal takes
};

// What a row read whole hands back to the engine: the values the reader does not store itself.
class PacketRowTarget {
 public:
  // A decimal of `bytes` bytes for 0-based field `field` of `record`, not of the field's
  // precision and scale: rescaled into the record.
  virtual StatusCode storeDecimal(std::uint32_t record, std::uint32_t field,
                                  const std::uint8_t* value, std::uint32_t bytes) = 0;
  // A blob's `length` bytes (length > 0) into the blob store: its id in *id.
  virtual StatusCode storeBlob(const std::uint8_t* bytes, std::uint32_t length,
                               std::uint32_t* id) = 0;
  // 0-based field `field` of the row holds an unchanged blob.
  virtual void unchangedBlob(std::uint32_t field) = 0;

 protected:
  ~PacketRowTarget() = default;
};

struct ReaderState;     // packet/binary/reader_state.hpp
struct RowValueTarget;  // packet/binary/xml_hooks.hpp
struct RowReadPlan;     // the reader's plan of one level's rows (packet/binary/row_decoder.hpp)

// The packet reader's second interface. Calls come from the thread that owns the reader.
class PacketRowReader {
 public:
  // ReadRowValue with its common case inline.
  virtual StatusCode ReadValue(std::uint32_t* size, void* value, ValueKind* kind) = 0;
  // The next row of the current level of an XML packet read whole: false, with nothing read,
  // when ReadRowValue must read it.
  virtual bool ReadXmlRow(std::uint8_t* rowState, RowValueTarget* targets, std::uint32_t count,
                          std::uint32_t* taken, StatusCode* result) = 0;
  // The reader's state, read only (header facts).
  virtual const ReaderState& State() const = 0;

  // Plans binary rows of the current level from `count` fields, one per slot in order (the
  // level's leading slots when it has more): null when the level's rows are read value by
  // value. The reader owns the plan.
  virtual const RowReadPlan* PlanRows(const LoadFieldPlan* fields, std::size_t count) = 0;
  // The next row of `plan`'s level read whole into `record`: its status in *rowStatus, its
  // values into its null states `nulls` and the fields' record store columns `columns` (per
  // planned field). *from: kRowNotBegun when the row is not one (the packet is done, or the row
  // is not the next value) and nothing was read; 0 when every value of the row was read; else
  // the 1-based number of the field from which ReadRowValue reads the rest: a value the packet
  // does not hold, which that path reports, or the first field after a plan of the level's
  // leading slots.
  virtual StatusCode ReadPlannedRow(const RowReadPlan* plan, std::uint32_t record,
                                    std::uint8_t* rowStatus, std::uint8_t* nulls,
                                    std::uint8_t* const* columns, PacketRowTarget* target,
                                    std::uint32_t* from) = 0;
  // ReadPlannedRow for up to `most` rows in a row, into `record` and the records after it:
  // row k's status into statuses[k], its null states into nulls + k * nullStride. *rows: the
  // rows read whole (as *from == 0 would tell of each). It stops after `most` of them, after a
  // row holding an unchanged blob (the last one counted: its unchanged fields were handed to
  // `target`), or at a row not read whole, whose status it leaves in *rowStatus and its course
  // in *from (into record + *rows) as ReadPlannedRow does; *from is kRowNotBegun when no such
  // row was begun.
  virtual StatusCode ReadPlannedRows(const RowReadPlan* plan, std::uint32_t record,
                                     std::uint32_t most, std::uint8_t* statuses,
                                     std::uint8_t* nulls, std::size_t nullStride,
                                     std::uint8_t* const* columns, PacketRowTarget* target,
                                     std::uint32_t* rows, std::uint8_t* rowStatus,
                                     std::uint32_t* from) = 0;

 protected:
  ~PacketRowReader() = default;
};

}  // namespace ostrel
