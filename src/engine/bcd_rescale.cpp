// BCD rescale.
#include "engine/bcd_rescale.hpp"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {
constexpr int kMaxDigits = 64;

int digitAt(const std::uint8_t* digits, int k) {
  const std::uint8_t b = digits[k / 2];
  return (k % 2 == 0) ? (b >> 4) : (b & 0x0F);
}
void setDigit(std::uint8_t* digits, int k, int v) {
  std::uint8_t& b = digits[k / 2];
  b = (k % 2 == 0) ? static_cast<std::uint8_t>((b & 0x0F) | (v << 4))
                   : static_cast<std::uint8_t>((b & 0xF0) | v);
}
}  // namespace

StatusCode bcdRescale(const std::uint8_t* value, std::uint8_t* out, std::uint32_t outLength,
                      std::int32_t precision, std::int32_t scale) {
  if (outLength < 2) return status::kOutOfRange;
  const int p = value[0];
  const int s = value[1] & 0x3F;
  if (p > kMaxDigits) return status::kOutOfRange;
  // The target keeps as many digits as its bytes hold, within the 64-digit frame.
  const int capacity = static_cast<int>(std::min<std::uint32_t>(outLength - 2, 32)) * 2;
  const int P = std::clamp(precision, 0, capacity);
  const int S = std::clamp(scale, 0, 63);
  if (p == P && s == S) {
    std::memmove(out, value, 2 + static_cast<std::size_t>((p + 1) / 2));
    return status::kOk;
  }
  std::uint8_t staged[kMaxDigits / 2] = {};
  // Source digit k has the decimal exponent p - 1 - k - s; it lands on target digit
  // P - 1 - S - exponent.
  for (int k = 0; k < p; ++k) {
    const int v = digitAt(value + 2, k);
    const int j = P - 1 - S - (p - 1 - k - s);
    if (j < 0) {
      if (v != 0) return status::kOutOfRange;
      continue;
    }
    if (j >= P) continue;  // a fraction digit beyond S is dropped without rounding
    setDigit(staged, j, v);
  }
  const std::uint8_t flags = value[1] & 0xC0;
  std::memset(out + 2, 0, outLength - 2);
  std::memcpy(out + 2, staged, static_cast<std::size_t>((P + 1) / 2));
  out[0] = static_cast<std::uint8_t>(P);
  out[1] = static_cast<std::uint8_t>(S | flags);
  return status::kOk;
}

}  // namespace ostrel
