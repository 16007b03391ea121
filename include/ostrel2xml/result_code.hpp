// The result-code form of a C++ call, as the library's C functions give it: a call that may
// raise becomes a result and a message, and raises nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "ostrel2xml/errors.hpp"
#include "ostrel2xml/ostrel2xml.h"

namespace ostrel2xml {

// Copies `text` into `message` (at most messageSize - 1 bytes, then a zero); nothing when there
// is no room at all.
inline void copyResultMessage(std::string_view text, char* message, std::size_t messageSize) {
  if (!message || messageSize == 0) return;
  const std::size_t n = std::min(text.size(), messageSize - 1);
  if (n > 0) std::memcpy(message, text.data(), n);
  message[n] = 0;
}

// Runs `work` and returns OSTREL2XML_OK with an empty message, or what it raised: an Error's
// code() and text, OSTREL2XML_E_OUT_OF_MEMORY with `outOfMemoryText`, or OSTREL2XML_E_INTERNAL.
template <class Work>
std::int32_t resultOf(char* message, std::size_t messageSize, std::string_view outOfMemoryText,
                      Work&& work) {
  try {
    work();
    copyResultMessage("", message, messageSize);
    return OSTREL2XML_OK;
  } catch (const Error& e) {
    copyResultMessage(e.what(), message, messageSize);
    return e.code();
  } catch (const std::bad_alloc&) {
    copyResultMessage(outOfMemoryText, message, messageSize);
    return OSTREL2XML_E_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    copyResultMessage(e.what(), message, messageSize);
    return OSTREL2XML_E_INTERNAL;
  } catch (...) {
    copyResultMessage("Unexpected failure", message, messageSize);
    return OSTREL2XML_E_INTERNAL;
  }
}

}  // namespace ostrel2xml
