// DSEXTRACT: the packet reader. Hands a packet to the engine column by column, attribute by
// attribute and value by value; keeps all position state itself. Reads the binary form here and
// the XML form through the XmlReadPath of an installed XmlPathFactory.
//
// One reader serves one dataset: one first packet (OpenPacket), then any number of further
// packets that append rows to the same columns (OpenNextPacket). Every count, length and offset
// of a binary packet is checked against the end of the packet before use; a packet that points
// past its end or promises more than it holds fails with 0x4005 and nothing outside it is read.
// Rows are read value by value (ReadRowValue: the general path) or whole through a plan of the
// caller's fields (the PacketRowReader fast path, reached through QueryInterface); both decode
// with the row decoder's description of the row (row_decoder.hpp). Not thread-safe: one caller
// at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/interfaces.hpp"
#include "core/object_model.hpp"
#include "core/packet_fast_path.hpp"
#include "packet/binary/reader_state.hpp"
#include "packet/binary/row_decoder.hpp"
#include "packet/binary/xml_hooks.hpp"

namespace ostrel {

class DSEXTRACT final : public RefCountedObject<DSEXTRACT, TDATAPACKET_READ>,
                        public PacketRowReader {
 public:
  static constexpr Guid kInterfaceId = kIID_IDSReader;

  DSEXTRACT() = default;

  // Installs packet/xml's paths (null: binary only). The factory outlives the reader.
  void setXmlPathFactory(const XmlPathFactory* factory) { xmlFactory_ = factory; }

  StatusCode OpenPacket(const PacketBytes& packet) override;
  StatusCode OpenNextPacket(const PacketBytes& packet) override;
  StatusCode ReadColumn(PacketColumnDesc* out) override;
  StatusCode AttributeSize(std::uint32_t* size) override;
  StatusCode ReadAttribute(char* name, std::uint32_t* typeWord, std::uint32_t* size,
                           void* value) override;
  StatusCode ValueSize(std::uint32_t* size) override;
  StatusCode ReadRowValue(std::uint32_t* size, void* value, ValueKind* kind) override;
  StatusCode MessageText(StatusCode status, char* text) override;
  std::uint32_t TextMode() override;
  StatusCode SetUtf8Strings(bool flag) override;
  StatusCode SetCodePage(std::uint32_t codePage) override;

  // ReadRowValue, with the common case inline: a row header or a value of the binary form
  // whose codec copies plain bytes, in a row that holds no nested rows. Everything else, and
  // every failure, takes ReadRowValue itself; the results are the same either way.
  [[gnu::always_inline]] StatusCode ReadRowValueInline(std::uint32_t* size, void* value,
                                                       ValueKind* kind) {
    ReaderState& s = state_;
    if (xml_ || !s.rowPhase || !s.data || s.slotFailure != status::kOk || !value || !size ||
        !kind || *size < 1)
      return ReadRowValue(size, value, kind);
    ColumnLevel* level = &s.levels[s.currentLevel];
    const std::uint32_t h = level->slotIndex;
    const std::uint8_t* p = s.data + s.position;
    StatusCode result = status::kOk;
    if (h == 0) {
      const std::size_t header = level->slots.headerBytes();
      if (s.length - s.position < header) return ReadRowValue(size, value, kind);
      *static_cast<std::uint8_t*>(value) = p[0];
      *size = 1;
      *kind = ValueKind::Present;
      level->rowStart = s.position;
      s.position += header;
    } else {
      const ValueSlot& slot = level->slots.slots[h - 1];
      if (slot.nested) return ReadRowValue(size, value, kind);
      const ValueKind k = slotValueKind(s.data + level->rowStart, slot);
      if (k != ValueKind::Present) {
        *size = 0;
        *kind = k;
        if (k == ValueKind::Null) result = status::kFieldBlank;
      } else {
        // Plain values only, measured against the end of the packet before anything is copied.
        ValueExtent extent;
        if (!slot.plainRead || slot.form.layout == BinaryLayout::Repeat ||
            (slot.form.layout == BinaryLayout::Fixed &&
             slot.form.valueBytes > slot.form.packetBytes) ||
            !measureBinaryValue(slot.form, p, s.data + s.length, &extent))
          return ReadRowValue(size, value, kind);
        const std::int32_t n = extent.length;
        if (n >= 0 && *size < static_cast<std::uint32_t>(n)) return ReadRowValue(size, value, kind);
        const std::uint8_t* bytes =
            slot.form.layout == BinaryLayout::Varying ? p + slot.form.packetBytes : p;
        if (n > 0) copyValueBytes(value, bytes, static_cast<std::size_t>(n));
        *size = static_cast<std::uint32_t>(n);
        *kind = ValueKind::Present;
        s.position += extent.packetBytes;
      }
    }
    ++level->slotIndex;
    closeFinishedRows(level);
    return result;
  }

  // ---- PacketRowReader: the fast path (see core/packet_fast_path.hpp) ----
  StatusCode ReadValue(std::uint32_t* size, void* value, ValueKind* kind) override {
    return ReadRowValueInline(size, value, kind);
  }
  const ReaderState& State() const override { return state_; }
  const RowReadPlan* PlanRows(const LoadFieldPlan* fields, std::size_t count) override;
  StatusCode ReadPlannedRow(const RowReadPlan* plan, std::uint32_t record, std::uint8_t* rowStatus,
                            std::uint8_t* nulls, std::uint8_t* const* columns,
                            PacketRowTarget* target, std::uint32_t* from) override;
  StatusCode ReadPlannedRows(const RowReadPlan* plan, std::uint32_t record, std::uint32_t most,
                             std::uint8_t* statuses, std::uint8_t* nulls, std::size_t nullStride,
                             std::uint8_t* const* columns, PacketRowTarget* target,
                             std::uint32_t* rows, std::uint8_t* rowStatus,
                             std::uint32_t* from) override;

  // The next row of the current level of an XML packet read whole (XmlReadPath::readRow): false,
  // with nothing read, when ReadRowValue must read it. An allocation failure is 0x2501 in
  // *result, as from ReadRowValue.
  bool ReadXmlRow(std::uint8_t* rowState, RowValueTarget* targets, std::uint32_t count,
                  std::uint32_t* taken, StatusCode* result) override;

  // For tests and the XML path: the reader's state.
  const ReaderState& state() const { return state_; }

 protected:
  void* otherInterface(const Guid& iid) override {
    return iid == kIID_PacketRowReader ? static_cast<PacketRowReader*>(this) : nullptr;
  }

 private:
  StatusCode openBinary(const PacketBytes& packet);
  StatusCode openXml(const PacketBytes& packet);
  StatusCode readColumnBinary(PacketColumnDesc* out);
  StatusCode readAttributeBinary(char* name, std::uint32_t* typeWord, std::uint32_t* size,
                                 void* value);
  StatusCode endOfList();
  StatusCode enterLevelList();
  void enterRowPhase();
  StatusCode readRowValueBinary(std::uint32_t* size, void* value, ValueKind* kind);
  // After a row value of `level` (the current level): closes the rows it completed, climbing
  // out of finished nested row sets, and lets the packet go after its last top-level row.
  // ReadPlannedRow's course; *unchangedBlob: the row held an unchanged blob.
  [[gnu::always_inline]] StatusCode readPlannedRow(const RowReadPlan* plan, std::uint32_t record,
                                                   std::uint8_t* rowStatus, std::uint8_t* nulls,
                                                   std::uint8_t* const* columns,
                                                   PacketRowTarget* target, std::uint32_t* from,
                                                   bool* unchangedBlob);
  [[gnu::always_inline]] void closeFinishedRows(ColumnLevel* level) {
    ReaderState& s = state_;
    while (level->slotIndex > level->slotCount()) {
      level->slotIndex = 0;
      if (s.currentLevel == 0) {
        ++s.nextRow;
        if (s.nextRow > s.rowCount) s.dropPacket();
        break;
      }
      if (--level->nestedRowsLeft > 0) break;
      s.currentLevel = level->parent;
      level = &s.levels[s.currentLevel];
    }
  }

  ReaderState state_;
  std::vector<std::unique_ptr<RowReadPlan>> plans_;  // PlanRows'
  const XmlPathFactory* xmlFactory_ = nullptr;
  std::unique_ptr<XmlReadPath> xml_;
};

}  // namespace ostrel
