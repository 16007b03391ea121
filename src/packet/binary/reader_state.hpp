// The state of one packet reader (DSEXTRACT), shared with the XML reading path, which reads and
// updates it through the hooks of xml_hooks.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/packet_bytes.hpp"
#include "core/status_codes.hpp"
#include "packet/binary/column_levels.hpp"
#include "packet/binary/packet_header.hpp"

namespace ostrel {

struct ReaderState {
  // The packet being read; held until its last top-level row was read, then dropped.
  PacketBytes packet;
  const std::uint8_t* data = nullptr;  // packet.data() while held, else null
  std::size_t length = 0;              // bytes of the held packet
  std::size_t position = 0;            // offset of the next byte to read
  bool opened = false;                 // a first packet was opened

  PacketHeader header;  // binary packets: copy of the header
  bool hasMetadata = false;
  bool hasRowDataOffset = false;

  std::vector<ColumnLevel> levels;  // level 0 is the top level
  std::uint32_t currentLevel = 0;

  // The attribute list being read: its entry count, the 1-based number of the next entry, and
  // whether it belongs to a column (else to the current level's dataset).
  std::uint32_t listEntries = 0;
  std::uint32_t nextEntry = 1;
  bool listOfColumn = false;

  bool rowPhase = false;                 // the top level's dataset attributes are exhausted
  std::uint32_t rowCount = 0;            // top-level rows of the packet (XML: 0xFFFFFFFF, open)
  std::uint32_t nextRow = 1;             // 1-based number of the next top-level row
  StatusCode slotFailure = status::kOk;  // remembered failure of slot preparation

  // Engine text options, set before OpenPacket; used by the XML path.
  bool utf8Strings = false;
  std::uint32_t codePage = 0;

  // Drops the held packet (the caller owns the bytes).
  void dropPacket() {
    packet.reset();
    data = nullptr;
    length = 0;
    position = 0;
  }
  // Holds `p` and reads it from `offset`.
  void holdPacket(const PacketBytes& p, std::size_t offset) {
    packet = p;
    data = p.data();
    length = static_cast<std::size_t>(p.length());
    position = offset;
  }
};

}  // namespace ostrel
