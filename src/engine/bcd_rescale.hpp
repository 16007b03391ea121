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

// The rescale of every value of one source precision and scale to one target, worked out once,
// for values whose digits move by whole bytes into at most 32 digit bytes (the form parsed
// decimal text has, into any record field).
struct BcdByteMove {
  std::uint8_t sourcePrecision = 0xFF;  // the source form it serves (0xFF: none)
  std::uint8_t sourceScale = 0xFF;
  bool moves = false;          // whether values of that form move by whole bytes (else: bcdRescale)
  std::uint8_t precision = 0;  // the target's precision and scale
  std::uint8_t scale = 0;
  std::uint8_t zeros = 0;  // leading source digit bytes that must be zeros
  std::uint8_t skip = 0;   // leading source digit bytes not kept
  std::uint8_t at = 0;     // the target digit byte the first kept byte lands on
  std::uint8_t count = 0;  // source digit bytes kept
  std::uint8_t room = 0;   // target digit bytes: outLength - 2
};

// Works out the move of bcdRescale(value, out, outLength, precision, scale) for values of
// precision p (at most 64) and scale s (at most 63). False, with `moves` false, when such
// values take another path of bcdRescale.
bool planBcdByteMove(int p, int s, std::uint32_t outLength, std::int32_t precision,
                     std::int32_t scale, BcdByteMove* move);
// bcdRescale of a value of the move's source precision and scale, with the same result.
StatusCode applyBcdByteMove(const BcdByteMove& move, const std::uint8_t* value, std::uint8_t* out);

}  // namespace ostrel
