// The texts of the engine status codes, carried in the library itself.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel::platform {

// The text for the low 16 bits of `status`, or an empty view when the code has none.
// The texts are ASCII, so they are the same in UTF-8 and in every ANSI code page.
std::string_view statusText(std::uint32_t status);

}  // namespace ostrel::platform
