// DSEXTRACT: the packet reader. Hands a packet to the engine column by column, attribute by
// attribute and value by value; keeps all position state itself. Reads the binary form here and
// the XML form through the XmlReadPath of an installed XmlPathFactory.
//
// One reader serves one dataset: one first packet (OpenPacket), then any number of further
// packets that append rows to the same columns (OpenNextPacket). Every count, length and offset
// of a binary packet is checked against the end of the packet before use; a packet that points
// past its end or promises more than it holds fails with 0x4005 and nothing outside it is read.
// Not thread-safe: one caller at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/interfaces.hpp"
#include "core/object_model.hpp"
#include "packet/binary/reader_state.hpp"
#include "packet/binary/xml_hooks.hpp"

namespace ostrel {

class DSEXTRACT final : public RefCountedObject<DSEXTRACT, TDATAPACKET_READ> {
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

  // ReadRowValue, with the common case inline: a value inside a row of the binary form (neither
  // the row header nor the row's last value) whose codec copies plain bytes. Everything else,
  // and every failure, takes ReadRowValue itself; the results are the same either way.
  StatusCode ReadRowValueInline(std::uint32_t* size, void* value, ValueKind* kind) {
    ReaderState& s = state_;
    if (!xml_ && s.rowPhase && s.data && s.slotFailure == status::kOk && value && size && kind &&
        *size >= 1) {
      ColumnLevel& level = s.levels[s.currentLevel];
      const std::uint32_t h = level.slotIndex;
      if (h > 0 && h < level.slotCount()) {
        const ValueSlot& slot = level.slots.slots[h - 1];
        const std::uint8_t bits = s.data[level.rowStart + slot.blankByte];
        if (bits & slot.nullMask) {
          *size = 0;
          *kind = ValueKind::Null;
          ++level.slotIndex;
          return status::kFieldBlank;
        }
        if (bits & slot.unchangedMask) {
          *size = 0;
          *kind = ValueKind::Unchanged;
          ++level.slotIndex;
          return status::kOk;
        }
        ValueExtent extent;
        const std::uint8_t* p = s.data + s.position;
        if (slot.plainCopy && !slot.nested &&
            measureBinaryValue(slot.form, p, s.data + s.length, &extent) &&
            (extent.length < 0 || *size >= static_cast<std::uint32_t>(extent.length))) {
          const std::size_t prefix =
              slot.form.layout == BinaryLayout::Varying ? slot.form.packetBytes : 0;
          if (extent.length > 0)
            std::memcpy(value, p + prefix, static_cast<std::size_t>(extent.length));
          *size = static_cast<std::uint32_t>(extent.length);
          *kind = ValueKind::Present;
          s.position += extent.packetBytes;
          ++level.slotIndex;
          return status::kOk;
        }
      }
    }
    return ReadRowValue(size, value, kind);
  }

  // For tests and the XML path: the reader's state.
  const ReaderState& state() const { return state_; }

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

  ReaderState state_;
  const XmlPathFactory* xmlFactory_ = nullptr;
  std::unique_ptr<XmlReadPath> xml_;
};

}  // namespace ostrel
