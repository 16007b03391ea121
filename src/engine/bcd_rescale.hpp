// BCD rescale: a packed decimal value re-expressed with a given precision and scale.
#pragma once

#include <cstdint>

#include "core/status_codes.hpp"

namespace ostrel {

// Writes `value` (byte 0 precision, byte 1 scale with the negative 0x80 and special 0x40 bits,
// then packed digits) into `out` (`outLength` bytes: 2 + digit bytes) with precision P and
// scale S. Fraction digits beyond S are dropped, missing ones are zeros; 0x2701 when a nonzero
// integer digit does not fit. The source precision is at most 64 digits.
StatusCode bcdRescale(const std::uint8_t* value, std::uint8_t* out, std::uint32_t outLength,
                      std::int32_t precision, std::int32_t scale);

}  // namespace ostrel
