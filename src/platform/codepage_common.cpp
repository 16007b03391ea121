// The part of the code page conversions that stands on the platform's own two: from one code
// page to another through UTF-16.
#include <string>

#include "platform/codepage.hpp"

namespace ostrel::platform {

bool convertCodePage(std::uint32_t fromCodePage, std::uint32_t toCodePage, std::string_view src,
                     std::string& out) {
  thread_local std::u16string wide;
  if (!multiByteToWide(fromCodePage, src, wide)) return false;
  return wideToMultiByte(toCodePage, wide, out);
}

}  // namespace ostrel::platform
