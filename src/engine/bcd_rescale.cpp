// BCD rescale.
#include "engine/bcd_rescale.hpp"

#include <algorithm>
#include <cstring>

#include "packet/binary/value_codecs.hpp"

namespace ostrel {

namespace {
constexpr int kMaxDigits = 64;

// The source digits are staged in a zeroed frame of 192 digits with digit 0 at kOrigin, so
// that every target digit of a shift of at most 64 places reads a real or a zero digit.
constexpr int kOrigin = 64;
constexpr int kFrameBytes = 96;
constexpr int kStageBytes = 32;

// Copies n bytes, 0 <= n <= 32, between buffers that do not overlap, without a call.
struct SixteenBytes {
  std::uint8_t b[16];
};
inline void copyStaged(std::uint8_t* d, const std::uint8_t* s, int n) {
  if (n >= 16) {
    copyOverlappingWords<SixteenBytes>(d, s, static_cast<std::size_t>(n));
  } else {
    copyValueBytes(d, s, static_cast<std::size_t>(n));
  }
}
}  // namespace

bool planBcdByteMove(int p, int s, std::uint32_t outLength, std::int32_t precision,
                     std::int32_t scale, BcdByteMove* move) {
  *move = BcdByteMove{};
  move->sourcePrecision = static_cast<std::uint8_t>(p);
  move->sourceScale = static_cast<std::uint8_t>(s);
  if (outLength < 2 || outLength - 2 > static_cast<std::uint32_t>(kStageBytes) || p < 0 ||
      p > kMaxDigits || s < 0 || s > 63)
    return false;
  const int capacity = static_cast<int>(outLength - 2) * 2;
  const int P = std::clamp(precision, 0, capacity);
  const int S = std::clamp(scale, 0, 63);
  const int shift = (P - S) - (p - s);
  if ((p == P && s == S) || shift % 2 != 0 || p % 2 != 0) return false;
  // Source byte b lands on target byte b + shift / 2.
  const int shiftBytes = shift / 2;
  const int sourceBytes = p / 2;
  const int skip = shiftBytes < 0 ? -shiftBytes : 0;  // source bytes before the target's first
  const int room = static_cast<int>(outLength - 2);
  const int at = std::min(shiftBytes > 0 ? shiftBytes : 0, room);
  const int count = std::max(0, std::min(sourceBytes - skip, (P + 1) / 2 - at));
  move->moves = true;
  move->precision = static_cast<std::uint8_t>(P);
  move->scale = static_cast<std::uint8_t>(S);
  move->zeros = static_cast<std::uint8_t>(std::min(skip, sourceBytes));
  move->skip = static_cast<std::uint8_t>(skip);
  move->at = static_cast<std::uint8_t>(at);
  move->count = static_cast<std::uint8_t>(count);
  move->room = static_cast<std::uint8_t>(room);
  return true;
}

StatusCode applyBcdByteMove(const BcdByteMove& move, const std::uint8_t* value, std::uint8_t* out) {
  // Integer digits that land before the target's first digit must be zeros.
  for (int b = 0; b < move.zeros; ++b)
    if (value[2 + b] != 0) return status::kOutOfRange;
  const std::uint8_t flags = value[1] & 0xC0;
  // The digits are put together in a zeroed stage and written in one go, so that `out` may
  // be `value`, without calls for the few bytes.
  std::uint8_t stage[kStageBytes] = {};
  copyStaged(stage + move.at, value + 2 + move.skip, move.count);
  copyStaged(out + 2, stage, move.room);
  if (move.precision % 2 != 0) out[2 + move.precision / 2] &= 0xF0;
  out[0] = move.precision;
  out[1] = static_cast<std::uint8_t>(move.scale | flags);
  return status::kOk;
}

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
  // Source digit k has the decimal exponent p - 1 - k - s; it lands on target digit
  // k + shift. Integer digits that land before the target's first digit must be zeros;
  // fraction digits beyond S are dropped without rounding.
  const int shift = (P - S) - (p - s);  // from -127 to 127 (a scale may exceed its precision)
  const int targetBytes = (P + 1) / 2;
  const std::uint8_t flags = value[1] & 0xC0;
  if (shift % 2 == 0 && p % 2 == 0) {
    // Whole bytes move (the form a parsed text has): source byte b lands on target byte
    // b + shift / 2. Moved in place, so that `out` may be `value`.
    BcdByteMove move;
    if (planBcdByteMove(p, s, outLength, precision, scale, &move))
      return applyBcdByteMove(move, value, out);
    // A target of more than 32 digit bytes (no record field is one).
    const int shiftBytes = shift / 2;
    const int sourceBytes = p / 2;
    const int skip = shiftBytes < 0 ? -shiftBytes : 0;
    for (int b = 0; b < skip && b < sourceBytes; ++b)
      if (value[2 + b] != 0) return status::kOutOfRange;
    const int room = static_cast<int>(outLength - 2);
    const int at = std::min(shiftBytes > 0 ? shiftBytes : 0, room);
    const int count = std::max(0, std::min(sourceBytes - skip, targetBytes - at));
    if (count > 0) std::memmove(out + 2 + at, value + 2 + skip, static_cast<std::size_t>(count));
    std::memset(out + 2, 0, static_cast<std::size_t>(at));
    std::memset(out + 2 + at + count, 0, static_cast<std::size_t>(room - at - count));
    if (P % 2 != 0) out[2 + P / 2] &= 0xF0;
    out[0] = static_cast<std::uint8_t>(P);
    out[1] = static_cast<std::uint8_t>(S | flags);
    return status::kOk;
  }
  std::uint8_t staged[kMaxDigits / 2] = {};
  if (shift > kOrigin) {
    // Every digit lands past the target's last digit (P is at most 64): all are dropped.
  } else if (shift >= -kOrigin) {
    std::uint8_t frame[kFrameBytes] = {};
    std::memcpy(frame + kOrigin / 2, value + 2, static_cast<std::size_t>((p + 1) / 2));
    if (p % 2 != 0) frame[kOrigin / 2 + p / 2] &= 0xF0;  // the pad digit is not a digit
    // Target digit j is frame digit first + j.
    const int first = kOrigin - shift;  // 0 to 128
    for (int b = kOrigin / 2; b < first / 2; ++b)
      if (frame[b] != 0) return status::kOutOfRange;
    const int half = first / 2;
    if (first % 2 == 0) {
      std::memcpy(staged, frame + half, static_cast<std::size_t>(targetBytes));
    } else {
      if ((frame[half] & 0xF0) != 0) return status::kOutOfRange;
      for (int t = 0; t < targetBytes; ++t)
        staged[t] = static_cast<std::uint8_t>((frame[half + t] << 4) | (frame[half + t + 1] >> 4));
    }
    if (P % 2 != 0) staged[P / 2] &= 0xF0;
  } else {
    // Every digit lands before the target: the value fits only when it is zero.
    for (int k = 0; k < p; ++k) {
      const std::uint8_t b = value[2 + k / 2];
      if (((k % 2 == 0) ? (b >> 4) : (b & 0x0F)) != 0) return status::kOutOfRange;
    }
  }
  std::memset(out + 2, 0, outLength - 2);
  std::memcpy(out + 2, staged, static_cast<std::size_t>(targetBytes));
  out[0] = static_cast<std::uint8_t>(P);
  out[1] = static_cast<std::uint8_t>(S | flags);
  return status::kOk;
}

}  // namespace ostrel
