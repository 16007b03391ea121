// Status texts carried by the library.
#include "platform/status_texts.hpp"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

// Looks up status codes and compares the texts: known codes give their exact wording, and unknown
// ones give an empty text instead of an error. 0x2203 sits right after the known 0x2202, so a
// lookup that settles for the nearest entry would be caught.
TEST(StatusTexts, KnownCodes) {
  struct Case {
    std::uint32_t code;
    std::string_view text;
  };
  const Case cases[] = {
      {0x0000, "Successful completion."},
      {0x2202, "At end of table."},
      {0x2501, "Insufficient memory for this operation."},
      {0x2736, "Field name can't be null, datapacket may be corrupted"},
      {0x2A04, "Operation not applicable."},
      {0x4003, "Datapacket contains no meta data."},
      {0x4005, "Mismatch in datapacket."},
      {0x400D, "Special case: wrong order of updates for fly-away!"},
      {0x4011, "Delayed fetching not supported for XML."},
      {0xABCD4005, "Mismatch in datapacket."},  // only the low 16 bits count
      {0x1234, ""},
      {0x2203, ""},
      {0xFFFF, ""},
  };
  // The code is printed in hexadecimal on failure, to match the table above.
  for (const Case& c : cases) EXPECT_EQ(statusText(c.code), c.text) << std::hex << c.code;
}

}  // namespace
}  // namespace ostrel::platform
