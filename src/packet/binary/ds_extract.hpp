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
      const std::uint8_t bits = s.data[level->rowStart + slot.blankByte];
      if (bits & slot.nullMask) {
        *size = 0;
        *kind = ValueKind::Null;
        result = status::kFieldBlank;
      } else if (bits & slot.unchangedMask) {
        *size = 0;
        *kind = ValueKind::Unchanged;
      } else {
        // The measure of measureBinaryValue for the two plain layouts, checked against the end
        // of the packet before anything is copied.
        const std::size_t avail = s.length - s.position;
        const std::size_t formBytes = slot.form.packetBytes;  // fixed: all; varying: the prefix
        std::int32_t n = 0;
        std::size_t consumed = 0;
        const std::uint8_t* bytes = p;
        if (!slot.plainRead || avail < formBytes) return ReadRowValue(size, value, kind);
        if (slot.form.layout == BinaryLayout::Fixed) {
          if (slot.form.valueBytes > formBytes) return ReadRowValue(size, value, kind);
          n = static_cast<std::int32_t>(slot.form.valueBytes);
          consumed = formBytes;
        } else if (slot.form.layout == BinaryLayout::Varying) {
          n = loadBinaryPrefix(p, static_cast<std::uint32_t>(formBytes));
          const std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
          if (avail - formBytes < length) return ReadRowValue(size, value, kind);
          consumed = formBytes + length;
          bytes = p + formBytes;
        } else {
          return ReadRowValue(size, value, kind);
        }
        if (n >= 0 && *size < static_cast<std::uint32_t>(n)) return ReadRowValue(size, value, kind);
        if (n > 0) copyValueBytes(value, bytes, static_cast<std::size_t>(n));
        *size = static_cast<std::uint32_t>(n);
        *kind = ValueKind::Present;
        s.position += consumed;
      }
    }
    ++level->slotIndex;
    closeFinishedRows(level);
    return result;
  }

  // A row of the binary form taken whole: its values come straight from the packet, with the
  // reader's checks of the state made once per row instead of once per value. Every value is
  // still measured against the end of the packet before it is used. Only levels whose rows hold
  // no nested rows are read this way (see PlainRowSlots).
  struct PlainRow {
    const std::uint8_t* data = nullptr;  // the packet
    std::size_t end = 0;                 // its length
    std::size_t at = 0;                  // offset of the next value
    const std::uint8_t* row = nullptr;   // the row's first byte: its status, then the blank bits
    std::uint32_t next = 1;              // 1-based slot of the next value

    // The blank bits of `slot`: Present, Null (the null bit wins) or Unchanged.
    [[gnu::always_inline]] ValueKind kindOf(const ValueSlot& slot) const {
      const std::uint8_t bits = row[slot.blankByte];
      if (bits & slot.nullMask) return ValueKind::Null;
      if (bits & slot.unchangedMask) return ValueKind::Unchanged;
      return ValueKind::Present;
    }
    // A fixed value of `packetBytes` bytes: its first byte, or null (nothing taken) when the
    // packet ends first.
    [[gnu::always_inline]] const std::uint8_t* takeFixed(std::size_t packetBytes) {
      if (end - at < packetBytes) return nullptr;
      const std::uint8_t* p = data + at;
      at += packetBytes;
      return p;
    }
    // A varying value behind a prefix of 1, 2 or 4 bytes: its bytes, with its length in *n
    // (negative only for a 4-byte prefix, with no bytes), or null (nothing taken) when the
    // packet ends first.
    [[gnu::always_inline]] const std::uint8_t* takeVarying(std::uint32_t prefix, std::int32_t* n) {
      if (end - at < prefix) return nullptr;
      const std::uint8_t* p = data + at;
      const std::int32_t length = loadBinaryPrefix(p, prefix);
      const std::size_t bytes = length > 0 ? static_cast<std::size_t>(length) : 0;
      if (end - at - prefix < bytes) return nullptr;
      at += prefix + bytes;
      *n = length;
      return p + prefix;
    }
  };

  // The slots of the current level when its rows can be taken as PlainRows, else null.
  const LevelSlots* PlainRowSlots() const {
    const ReaderState& s = state_;
    if (xml_ || !s.rowPhase || s.slotFailure != status::kOk || s.currentLevel >= s.levels.size())
      return nullptr;
    const LevelSlots& slots = s.levels[s.currentLevel].slots;
    return slots.prepared && !slots.hasNested ? &slots : nullptr;
  }
  // Begins the next row as a PlainRow: its header is checked and passed over. False, with
  // nothing read, when the row is not one (the packet is done, or the row is not the next
  // value); ReadRowValue then reads it.
  [[gnu::always_inline]] bool BeginPlainRow(PlainRow* row) {
    ReaderState& s = state_;
    if (xml_ || !s.rowPhase || !s.data || s.slotFailure != status::kOk) return false;
    ColumnLevel& level = s.levels[s.currentLevel];
    if (level.slotIndex != 0 || level.slots.hasNested) return false;
    const std::size_t header = level.slots.headerBytes();
    if (s.length - s.position < header) return false;
    row->data = s.data;
    row->end = s.length;
    row->row = s.data + s.position;
    row->at = s.position + header;
    row->next = 1;
    level.rowStart = s.position;
    return true;
  }
  // Hands a PlainRow back before its slot row.next: ReadRowValue reads the rest of the row.
  void HandBackPlainRow(const PlainRow& row) {
    ColumnLevel& level = state_.levels[state_.currentLevel];
    state_.position = row.at;
    level.slotIndex = row.next;
  }
  // Ends a PlainRow whose every slot was taken.
  [[gnu::always_inline]] void EndPlainRow(const PlainRow& row) {
    ColumnLevel* level = &state_.levels[state_.currentLevel];
    state_.position = row.at;
    level->slotIndex = level->slotCount() + 1;
    closeFinishedRows(level);
  }

  // The next row of the current level of an XML packet read whole (XmlReadPath::readRow): false,
  // with nothing read, when ReadRowValue must read it. An allocation failure is 0x2501 in
  // *result, as from ReadRowValue.
  bool ReadXmlRow(std::uint8_t* rowState, RowValueTarget* targets, std::uint32_t count,
                  std::uint32_t* taken, StatusCode* result);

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
  // After a row value of `level` (the current level): closes the rows it completed, climbing
  // out of finished nested row sets, and lets the packet go after its last top-level row.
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
  const XmlPathFactory* xmlFactory_ = nullptr;
  std::unique_ptr<XmlReadPath> xml_;
};

}  // namespace ostrel
