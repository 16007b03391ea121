// The word-at-a-time byte tests of texts: every length, with the byte sought at every place
// (or nowhere), read from exactly sized copies.
#include "types/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

#include "exact_text.hpp"

namespace ostrel::types {
namespace {

using testing::ExactText;

TEST(AsciiText, HighBytesAndAmpersandsAreFoundAtEveryPlace) {
  const char plain[] = "abcdefgh0123456789 <>=\"'ABCDEFGHIJKLMNOPQRSTUVWXYZ%";
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string base(plain, n);
    {
      const ExactText t(base);
      EXPECT_FALSE(hasHighByte(std::string_view(t.data(), t.size()))) << n;
      EXPECT_FALSE(hasHighByteOrAmpersand(std::string_view(t.data(), t.size()))) << n;
    }
    for (std::size_t at = 0; at < n; ++at) {
      for (const char c : {'&', '\x80', '\xFF', '\xC3', '\x7F', '\x00', '\x25', '\x27'}) {
        std::string s = base;
        s[at] = c;
        const ExactText t(s);
        const std::string_view v(t.data(), t.size());
        const bool high = static_cast<unsigned char>(c) >= 0x80;
        EXPECT_EQ(hasHighByte(v), high) << n << " " << at << " " << int(c);
        EXPECT_EQ(hasHighByteOrAmpersand(v), high || c == '&') << n << " " << at << " " << int(c);
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::types
