// Fuzz target: any bytes, converted into each of the three output forms, must either convert or
// fail with one of the library's errors; nothing may crash or read outside the input.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "ostrel2xml/ostrel2xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);
  for (auto format : {ostrel2xml::Format::Binary, ostrel2xml::Format::Xml,
                      ostrel2xml::Format::XmlUtf8}) {
    try {
      (void)ostrel2xml::convertBuffer(packet, format);
    } catch (const std::exception&) {
      // A refused packet is a correct answer.
    }
  }
  return 0;
}
