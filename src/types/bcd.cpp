// Bounds of the packed decimal form.
#include "types/bcd.hpp"

#include <algorithm>

namespace ostrel::types {

int bcdReadableDigits(const std::uint8_t* bcd, std::size_t length) {
  if (length < 2) return 0;
  const std::size_t held = (length - 2) * 2;
  const int stated = std::min<int>(bcd[0], kBcdMaxPrecision);
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(stated), held));
}

}  // namespace ostrel::types
