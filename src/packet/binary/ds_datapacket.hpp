// DSDATAPACKET: the packet writer. Builds a packet in memory from a stream of calls: columns,
// attributes, then row values one at a time; raises counts in place, records where the rows
// begin and patches nested row counts left open (-1) until EndNestedRows. Writes the binary form
// here and the XML form through the XmlWritePath of an installed XmlPathFactory.
//
// Binary layout written (little-endian, no padding):
//   packet    := header(24) [level(top)] rows      (no level in a rows-only packet)
//   level     := column{ColumnCount of the level} count:u16 attribute{count}
//   column    := L:u8 name{L} word:u32 attr:u16 count:u16 attribute{count} [level(nested)]
//   attribute := L:u8 name{L} word:u32 value
//   row       := status:u8 blank{(S+3)/4} value{...}    (see value_slots.hpp)
// Not thread-safe: one caller at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "core/interfaces.hpp"
#include "core/object_model.hpp"
#include "packet/binary/writer_state.hpp"
#include "packet/binary/xml_hooks.hpp"

namespace ostrel {

class DSDATAPACKET : public RefCountedObject<DSDATAPACKET, TDATAPACKET_WRITE> {
 public:
  static constexpr Guid kInterfaceId = kIID_IDSWriter;

  DSDATAPACKET() = default;

  // Installs packet/xml's paths (null: binary only). The factory outlives the writer.
  void setXmlPathFactory(const XmlPathFactory* factory) { xmlFactory_ = factory; }

  StatusCode BeginPacket(std::uint32_t version, std::uint16_t columnCount) override;
  StatusCode BeginRowsOnly(std::uint32_t version, std::uint16_t columnCount,
                           const PacketColumnDesc* columns) override;
  StatusCode WriteAttribute(std::uint32_t scope, const char* name, std::uint32_t typeWord,
                            std::uint32_t length, const void* value) override;
  StatusCode TakePacket(PacketBytes* out) override;
  StatusCode PacketLength(std::uint32_t* out) override;
  StatusCode PutRowValue(ValueKind kind, std::int32_t length, const void* value) override;
  StatusCode WriteColumn(const PacketColumnDesc& column) override;
  StatusCode RestartRowsOnly() override;
  StatusCode AddedColumnCount(std::uint32_t* out) override;
  StatusCode CopyColumns(PacketColumnDesc* out) override;
  StatusCode MessageText(StatusCode status, char* text) override;
  StatusCode EndNestedRows() override;
  StatusCode SetTextMode(std::uint32_t streamMode) override;
  std::uint32_t TextMode() override;
  StatusCode SetUtf8Strings(bool flag) override;
  StatusCode SetCodePage(std::uint32_t codePage) override;

  // For tests and the XML path: the writer's state.
  const WriterState& state() const { return state_; }

 private:
  bool xmlOutput() const { return xml_ && (state_.streamMode & kStreamXmlBits) != 0; }
  StatusCode resetAndBegin(std::uint32_t version, std::uint16_t columnCount, std::uint32_t flags);
  StatusCode writeColumnBinary(const PacketColumnDesc& column);
  StatusCode writeAttributeBinary(std::uint32_t scope, const char* name, std::uint32_t typeWord,
                                  std::uint32_t length, const void* value);
  StatusCode putRowValueBinary(ValueKind kind, std::int32_t length, const void* value);
  StatusCode endNestedRowsBinary();
  void finishRows();
  std::uint32_t binaryPacketLength() const;

  WriterState state_;
  const XmlPathFactory* xmlFactory_ = nullptr;
  std::unique_ptr<XmlWritePath> xml_;
};

}  // namespace ostrel
