// The hooks through which the packet reader and writer hand their work to the XML paths of
// packet/xml. The XML form is a mode of the same reader and writer objects: when a reader opens
// text that is not a binary packet, or a writer is given a StreamMode with an XML bit, every
// later operation of that object is served by an XmlReadPath or XmlWritePath, which works on the
// object's own state (ReaderState, WriterState) by reference.
//
// packet/xml registers its paths with an XmlPathFactory; the class factory installs it on every
// reader and writer it creates (setXmlPathFactory). Without a factory a reader answers 0x4005
// for text that is not a binary packet, and a writer answers 0x2A04 to an XML StreamMode.
//
// Contract for the paths:
// - A path object belongs to one reader or writer and lives as long as it; the state reference
//   passed to each call is always that object's state.
// - Statuses are the reader's and writer's own (status_codes.hpp); nothing throws except
//   std::bad_alloc, which the reader and writer turn into 0x2501.
// - Helpers the paths may use: beginNestedLevel / prepareAllLevelSlots (column_levels.hpp),
//   prepareLevelSlots with their own SlotCodecFactory (value_slots.hpp), and the buffer helpers
//   of WriterState (ensureFree, recordRowDataOffset, handOver).
#pragma once

#include <cstdint>
#include <memory>

#include "core/packet_bytes.hpp"
#include "core/packet_fast_path.hpp"
#include "core/records.hpp"
#include "core/status_codes.hpp"
#include "packet/binary/reader_state.hpp"
#include "packet/binary/writer_state.hpp"

namespace ostrel {

// One value of a row read whole (XmlReadPath::readRow): where it goes, and what came.
struct RowValueTarget {
  void* dest = nullptr;                 // room for `capacity` bytes
  std::uint32_t capacity = 0;           // at least 1
  std::uint32_t size = 0;               // out: as ReadRowValue's *size
  ValueKind kind = ValueKind::Present;  // out: as ReadRowValue's *kind
};

// The XML side of DSEXTRACT. Called only after open() succeeded, except open() itself.
class XmlReadPath {
 public:
  virtual ~XmlReadPath() = default;

  // OpenPacket of text that is not a binary packet. The reader has reset its state (levels
  // empty, opened false) and keeps `packet` in state.packet / data / length with position 0.
  // The path creates the top level (state.levels) and its tokenizer, sets state.opened,
  // state.hasMetadata and state.rowCount (open: 0xFFFFFFFF).
  virtual StatusCode open(ReaderState& state, const PacketBytes& packet) = 0;
  // OpenNextPacket while the reader reads XML, or for a further packet that is not binary
  // (the reader then holds this path already). `packet` is not yet held by the state.
  virtual StatusCode openNext(ReaderState& state, const PacketBytes& packet) = 0;
  // ReadColumn: the next column of the current level.
  virtual StatusCode readColumn(ReaderState& state, PacketColumnDesc* out) = 0;
  // ReadAttribute (lookOnly false) and AttributeSize (lookOnly true: reports the size in *size,
  // consumes nothing; name, typeWord and value are null). Arguments as TDATAPACKET_READ's.
  virtual StatusCode readAttribute(ReaderState& state, char* name, std::uint32_t* typeWord,
                                   std::uint32_t* size, void* value, bool lookOnly) = 0;
  // ValueSize: the size of the next row value, consuming nothing; a blank value is success.
  virtual StatusCode valueSize(ReaderState& state, std::uint32_t* size) = 0;
  // ReadRowValue: the next row value (the row state first in each row).
  virtual StatusCode readRowValue(ReaderState& state, std::uint32_t* size, void* value,
                                  ValueKind* kind) = 0;
  // The next row of the current level read whole, as the row state and then `count` values read
  // by ReadRowValue would read it, into *rowState and targets[0..count): false, with nothing
  // read, when the path is not at the start of a row it can read this way (ReadRowValue then
  // reads it). True otherwise, with *taken values taken: fewer than `count` when a value does not
  // fit its target or needs ReadRowValue's own handling, which then reads it and the rest of the
  // row. *result is ReadRowValue's status for the last value taken (for the row state when none
  // was). A path without this way of reading keeps the default.
  virtual bool readRow(ReaderState& /*state*/, std::uint8_t* /*rowState*/,
                       RowValueTarget* /*targets*/, std::uint32_t /*count*/,
                       std::uint32_t* /*taken*/, StatusCode* /*result*/) {
    return false;
  }
  // TextMode: the XML context's StreamMode (0x80 for XML text).
  virtual std::uint32_t textMode(const ReaderState& state) const = 0;
};

// The XML side of DSDATAPACKET, used while state.streamMode has an XML bit (kStreamXmlBits).
class XmlWritePath {
 public:
  virtual ~XmlWritePath() = default;

  // SetTextMode (state.streamMode already holds the new mode) and SetUtf8Strings / SetCodePage
  // (state.utf8Strings / codePage already hold the new values).
  virtual StatusCode textModeChanged(WriterState& state) = 0;
  // BeginPacket after the writer's reset: version checked, a new buffer with the binary header
  // of a full packet, level 0 ("ROW") with the announced count, all positions at 24. The path
  // reserves room for its declaration and moves the positions.
  virtual StatusCode beginPacket(WriterState& state) = 0;
  // BeginRowsOnly after the writer's reset as for beginPacket, but with Flags 0 and rowsOnly set;
  // `restart` is true for RestartRowsOnly (levels and slots kept). With records, the writer
  // then calls writeColumn for each of them.
  virtual StatusCode beginRowsOnly(WriterState& state, bool restart) = 0;
  // WriteColumn, WriteAttribute, PutRowValue, EndNestedRows: as TDATAPACKET_WRITE's.
  virtual StatusCode writeColumn(WriterState& state, const PacketColumnDesc& column) = 0;
  virtual StatusCode writeAttribute(WriterState& state, std::uint32_t scope, const char* name,
                                    std::uint32_t typeWord, std::uint32_t length,
                                    const void* value) = 0;
  virtual StatusCode putRowValue(WriterState& state, ValueKind kind, std::int32_t length,
                                 const void* value) = 0;
  virtual StatusCode endNestedRows(WriterState& state) = 0;
  // PutPlannedRow of a plan of Target::Xml (packet/binary/row_encoder.hpp) at a row's start of
  // the current level: the row formatted from `plan`'s record store columns, *from as
  // PutPlannedRow's. A path without this way of writing keeps the default (nothing written).
  virtual StatusCode putPlannedRow(WriterState& /*state*/, const RowPlan& /*plan*/,
                                   std::uint32_t /*record*/, std::uint8_t /*rowStatus*/,
                                   std::uint32_t* from) {
    *from = kRowNotBegun;
    return status::kOk;
  }
  // TakePacket (`out` is not null): closes the document, does the header work and hands the
  // buffer over with state.handOver.
  virtual StatusCode takePacket(WriterState& state, PacketBytes* out) = 0;
  // PacketLength (`out` is not null).
  virtual StatusCode packetLength(const WriterState& state, std::uint32_t* out) = 0;
};

// Registration of packet/xml's paths; a function returns 0x2501 when it cannot allocate.
struct XmlPathFactory {
  StatusCode (*createReadPath)(ReaderState& state, std::unique_ptr<XmlReadPath>* out) = nullptr;
  StatusCode (*createWritePath)(WriterState& state, std::unique_ptr<XmlWritePath>* out) = nullptr;
};

}  // namespace ostrel
