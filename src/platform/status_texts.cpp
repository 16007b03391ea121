// The status texts, sorted by code for a binary search.
#include "platform/status_texts.hpp"

#include <algorithm>
#include <iterator>

namespace ostrel::platform {
namespace {

// Finds a status text by binary search in a constant table, which works only while the included
// entries ascend by code.
struct Entry {
  std::uint16_t code;
  std::string_view text;
};

constexpr Entry kTexts[] = {
#define OSTREL_STATUS_TEXT(code, text) {code, text},
#include "platform/status_text_table.inc"
#undef OSTREL_STATUS_TEXT
};

}  // namespace

std::string_view statusText(std::uint32_t status) {
  // The high half is dropped: 0x80042501 searches for 0x2501.
  const auto code = static_cast<std::uint16_t>(status & 0xFFFFu);
  const auto* it = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                                    [](const Entry& e, std::uint16_t c) { return e.code < c; });
  // lower_bound stops at the next higher code when one is absent, hence the equality test.
  if (it == std::end(kTexts) || it->code != code) return {};
  return it->text;
}

}  // namespace ostrel::platform
