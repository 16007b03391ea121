// "00" to "99" for the decimal writers: two digits per table read.
#pragma once

#include <cstdint>

namespace ostrel::types {

struct DigitPairs {
  char d[200];
  constexpr DigitPairs() : d() {
    for (int i = 0; i < 100; ++i) {
      d[2 * i] = static_cast<char>('0' + i / 10);
      d[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs;

// The two digits of v (below 100) at p; returns p + 2.
inline char* putPair(char* p, std::uint32_t v) {
  p[0] = kDigitPairs.d[2 * v];
  p[1] = kDigitPairs.d[2 * v + 1];
  return p + 2;
}

}  // namespace ostrel::types
