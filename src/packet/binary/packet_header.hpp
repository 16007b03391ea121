// The 24-byte header of a binary packet and the test that tells a binary packet from XML text.
//
//   header := Signature:u32 Version:u16 SubVersion:u16 ColumnsOffset:u32 ColumnCount:u16
//             RowCount:u32 Flags:u32 RowDataOffset:u16          (little-endian, no padding)
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_order.hpp"

namespace ostrel {

inline constexpr std::uint32_t kPacketSignature = 0xBDE01996u;
inline constexpr std::uint32_t kPacketSignatureOld = 0x0000ABCDu;  // read as binary, any version
inline constexpr std::size_t kPacketHeaderSize = 24;

// Flags bits.
inline constexpr std::uint32_t kHasMetadata = 0x0001;
inline constexpr std::uint32_t kHasRowDataOffset = 0x0002;
inline constexpr std::uint32_t kMixedText = 0x8000;

// Field offsets inside the header.
inline constexpr std::size_t kHeaderVersionAt = 4;
inline constexpr std::size_t kHeaderColumnCountAt = 12;
inline constexpr std::size_t kHeaderRowCountAt = 14;
inline constexpr std::size_t kHeaderFlagsAt = 18;
inline constexpr std::size_t kHeaderRowDataOffsetAt = 22;

struct PacketHeader {
  std::uint32_t signature = 0;
  std::uint16_t version = 0;
  std::uint16_t subVersion = 0;
  std::uint32_t columnsOffset = 0;
  std::uint16_t columnCount = 0;
  std::uint32_t rowCount = 0;
  std::uint32_t flags = 0;
  std::uint16_t rowDataOffset = 0;
};

// `in` holds at least kPacketHeaderSize bytes.
inline PacketHeader decodePacketHeader(const std::uint8_t* in) {
  PacketHeader h;
  h.signature = loadU32(in);
  h.version = loadU16(in + 4);
  h.subVersion = loadU16(in + 6);
  h.columnsOffset = loadU32(in + 8);
  h.columnCount = loadU16(in + 12);
  h.rowCount = loadU32(in + 14);
  h.flags = loadU32(in + 18);
  h.rowDataOffset = loadU16(in + 22);
  return h;
}

// `out` holds at least kPacketHeaderSize bytes.
inline void encodePacketHeader(const PacketHeader& h, std::uint8_t* out) {
  storeU32(out, h.signature);
  storeU16(out + 4, h.version);
  storeU16(out + 6, h.subVersion);
  storeU32(out + 8, h.columnsOffset);
  storeU16(out + 12, h.columnCount);
  storeU32(out + 14, h.rowCount);
  storeU32(out + 18, h.flags);
  storeU16(out + 22, h.rowDataOffset);
}

// True when the bytes are a binary packet: the new signature with both version words at most 3,
// or the old signature with any version. Anything shorter than a header is not binary.
inline bool isBinaryPacket(const std::uint8_t* data, std::size_t length) {
  if (!data || length < kPacketHeaderSize) return false;
  const std::uint32_t signature = loadU32(data);
  if (signature == kPacketSignatureOld) return true;
  return signature == kPacketSignature && loadU16(data + 4) <= 3 && loadU16(data + 6) <= 3;
}

}  // namespace ostrel
