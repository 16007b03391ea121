// Little-endian reads and writes of fixed-width values at unaligned positions.
// Callers check bounds first; these helpers never look beyond the width they are asked for.
#pragma once

#include <cstdint>
#include <cstring>

namespace ostrel {

// Assembles integers from single bytes with shifts, so results don't depend on the host's own byte
// order or alignment rules. Byte order is settled in the unsigned 16-bit and 32-bit helpers. The
// 64-bit ones join two 32-bit halves, and the signed and floating-point forms only reinterpret the
// unsigned bits. Each store mirrors the load of the same width, so a stored value loads back
// unchanged.
inline std::uint16_t loadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t loadU32(const std::uint8_t* p) {
  // Each byte is widened before its shift: as a promoted int, a top byte of 0x80 shifted by 24
  // would reach the sign bit. Bytes 00 00 00 80 give 0x80000000.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t loadU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(loadU32(p)) | (static_cast<std::uint64_t>(loadU32(p + 4)) << 32);
}
inline std::int16_t loadI16(const std::uint8_t* p) { return static_cast<std::int16_t>(loadU16(p)); }
inline std::int32_t loadI32(const std::uint8_t* p) { return static_cast<std::int32_t>(loadU32(p)); }
inline std::int64_t loadI64(const std::uint8_t* p) { return static_cast<std::int64_t>(loadU64(p)); }
inline double loadF64(const std::uint8_t* p) {
  const std::uint64_t bits = loadU64(p);
  double d;
  // Copies the bit pattern; reading through a cast pointer would break the aliasing rules.
  std::memcpy(&d, &bits, 8);
  return d;
}
inline float loadF32(const std::uint8_t* p) {
  const std::uint32_t bits = loadU32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline void storeU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void storeU64(std::uint8_t* p, std::uint64_t v) {
  // The cast keeps the low 32 bits: 0x0000000200000001 stores 1 here and 2 at p + 4.
  storeU32(p, static_cast<std::uint32_t>(v));
  storeU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void storeI16(std::uint8_t* p, std::int16_t v) { storeU16(p, static_cast<std::uint16_t>(v)); }
inline void storeI32(std::uint8_t* p, std::int32_t v) { storeU32(p, static_cast<std::uint32_t>(v)); }
inline void storeI64(std::uint8_t* p, std::int64_t v) { storeU64(p, static_cast<std::uint64_t>(v)); }
inline void storeF64(std::uint8_t* p, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  storeU64(p, bits);
}
inline void storeF32(std::uint8_t* p, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  storeU32(p, bits);
}

}  // namespace ostrel
