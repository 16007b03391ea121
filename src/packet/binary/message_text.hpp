// The MessageText operation shared by the packet reader and writer.
#pragma once

#include "core/status_codes.hpp"

namespace ostrel {

// Copies the message of `code` (at most 127 characters and a terminating zero) into `text`,
// which holds 128 bytes; 0x2208 with an empty text when the code has none. No text buffer: 0.
StatusCode copyStatusMessage(StatusCode code, char* text);

}  // namespace ostrel
