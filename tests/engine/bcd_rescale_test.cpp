// BCD rescale against a digit-by-digit model, over every source and target precision and
// scale pair that shifts digits by whole bytes, by half bytes, past the target or out of it.
#include "engine/bcd_rescale.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace ostrel {
namespace {

// The model: each source digit is put at its place one at a time.

StatusCode modelRescale(const std::uint8_t* value, std::uint8_t* out, std::uint32_t outLength,
                        int precision, int scale) {
  if (outLength < 2) return status::kOutOfRange;
  const int p = value[0];
  const int s = value[1] & 0x3F;
  if (p > 64) return status::kOutOfRange;
  const int capacity = static_cast<int>(std::min<std::uint32_t>(outLength - 2, 32)) * 2;
  const int P = std::clamp(precision, 0, capacity);
  const int S = std::clamp(scale, 0, 63);
  if (p == P && s == S) {  // the same form: the bytes as they are
    std::memmove(out, value, 2 + static_cast<std::size_t>((p + 1) / 2));
    return status::kOk;
  }
  std::uint8_t staged[32] = {};
  for (int k = 0; k < p; ++k) {
    const int v = (k % 2 == 0) ? (value[2 + k / 2] >> 4) : (value[2 + k / 2] & 0x0F);
    const int j = P - 1 - S - (p - 1 - k - s);
    if (j < 0) {
      if (v != 0) return status::kOutOfRange;
      continue;
    }
    if (j >= P) continue;
    staged[j / 2] |= static_cast<std::uint8_t>(j % 2 == 0 ? v << 4 : v);
  }
  std::memset(out + 2, 0, outLength - 2);
  std::memcpy(out + 2, staged, static_cast<std::size_t>((P + 1) / 2));
  out[0] = static_cast<std::uint8_t>(P);
  out[1] = static_cast<std::uint8_t>(S | (value[1] & 0xC0));
  return status::kOk;
}

TEST(BcdRescale, MatchesTheDigitModel) {
  std::mt19937 random(7);
  std::uint8_t value[34];
  std::uint8_t got[34];
  std::uint8_t want[34];
  int checked = 0;
  int moves = 0;
  for (int p = 0; p <= 64; p += (p < 20 ? 1 : 7)) {
    for (int s = 0; s <= 63; s += (s < 6 ? 1 : 9)) {
      for (int P = 0; P <= 64; P += (P < 20 ? 1 : 5)) {
        for (int S = 0; S <= 63; S += (S < 6 ? 1 : 11)) {
          // Full digits, then only the last few digits, so that both failing and fitting
          // values appear for most pairs; the pad digit of an odd precision is not zero.
          for (int leading : {0, p - 3, p - 1}) {
            std::memset(value, 0, sizeof value);
            value[0] = static_cast<std::uint8_t>(p);
            value[1] = static_cast<std::uint8_t>(s | ((checked % 3) << 6));
            for (int k = leading < 0 ? 0 : leading; k < p; ++k) {
              const int d = static_cast<int>(random() % 9) + 1;
              value[2 + k / 2] |= static_cast<std::uint8_t>(k % 2 == 0 ? d << 4 : d);
            }
            if (p % 2 != 0) value[2 + p / 2] |= 0x07;
            const std::uint32_t length = static_cast<std::uint32_t>(2 + (P + 1) / 2);
            std::memset(got, 0xEE, sizeof got);
            std::memset(want, 0xEE, sizeof want);
            const StatusCode a = bcdRescale(value, got, length, P, S);
            const StatusCode b = modelRescale(value, want, length, P, S);
            ASSERT_EQ(a, b) << p << " " << s << " " << P << " " << S;
            if (a == status::kOk) {
              ASSERT_EQ(0, std::memcmp(got, want, length)) << p << " " << s << " " << P << " " << S;
            }
            // Nothing is written past the target.
            for (std::uint32_t i = length; i < sizeof got; ++i) ASSERT_EQ(got[i], 0xEE) << i;
            // A move worked out once for the source form gives the same result.
            BcdByteMove move;
            if (planBcdByteMove(p, s, length, P, S, &move)) {
              std::uint8_t moved[34];
              std::memset(moved, 0xEE, sizeof moved);
              ASSERT_EQ(applyBcdByteMove(move, value, moved), a) << p << " " << s << " " << P;
              if (a == status::kOk) {
                ASSERT_EQ(0, std::memcmp(moved, got, sizeof got));
              }
              ++moves;
            }
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 10000);
  EXPECT_GT(moves, 1000);
}

// A value rescaled into its own buffer (the target precision equal to or below the source's).
TEST(BcdRescale, InPlace) {
  std::uint8_t v[18] = {32, 16};
  v[2 + 15 / 2] = 0x01;  // digit 15: 1 in the units place
  v[2 + 16 / 2] = 0x50;  // digit 16: 5 tenths
  ASSERT_EQ(bcdRescale(v, v, 12, 18, 4), status::kOk);
  const std::uint8_t want[12] = {18, 4, 0, 0, 0, 0, 0, 0, 0x01, 0x50, 0, 0};
  EXPECT_EQ(0, std::memcmp(v, want, sizeof want));
}

}  // namespace
}  // namespace ostrel
