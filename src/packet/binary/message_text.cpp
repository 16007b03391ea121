// Status messages for the packet reader and writer.
#include "packet/binary/message_text.hpp"

#include <cstring>
#include <string_view>

#include "platform/status_texts.hpp"

namespace ostrel {

// Looks up a code's text and copies it out, cut if too long; the buffer is emptied first so a
// failed lookup leaves no stale text.
StatusCode copyStatusMessage(StatusCode code, char* text) {
  if (!text) return status::kOk;
  text[0] = 0;
  const std::string_view message = platform::statusText(code);
  if (message.empty()) return status::kNotFound;
  // A 200-byte message gives n = 127, putting the zero at text[127], the buffer's last byte.
  const std::size_t n = message.size() < 127 ? message.size() : 127;
  std::memcpy(text, message.data(), n);
  text[n] = 0;
  return status::kOk;
}

}  // namespace ostrel
