// The C++ API of the ostrel2xml library: convert a data packet file into another file, or a
// packet held in memory into a new one, as a binary packet, an XML packet in an 8-bit code page,
// or a UTF-8 XML packet. Failures are raised as the errors of ostrel2xml/errors.hpp.
// Every call is independent and keeps no state; calls on different threads may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel2xml/errors.hpp"
#include "ostrel2xml/export.h"
#include "ostrel2xml/ostrel2xml.h"

namespace ostrel2xml {

enum class Format : std::uint32_t {
  Binary = 0,   // binary packet; a destination file named "*.xml" gets Xml instead
  Xml = 1,      // XML packet in the code page
  XmlUtf8 = 2,  // XML packet encoded as UTF-8
};

struct ConvertOptions {
  // The code page of the dataset's 8-bit text (engine property 27): how the text of an XML
  // packet in 8-bit form is read and written. Unset: the system ANSI code page (the setting
  // OSTREL_ANSI_CODEPAGE, else 1252).
  std::optional<std::uint32_t> codePage;
  // The most memory, in bytes, that the buffers whose size the input claims (records, values,
  // blobs, whole packets and documents, the input read) may take together during the call. A
  // conversion that would need more stops with EDBClient 0x2501 ("Insufficient memory for this
  // operation.") followed by how much it needed and the budget. Unset: half the machine's
  // physical memory, and never more than the memory limit of the process's control group.
  std::optional<std::uint64_t> maxMemory;
  // The most helper threads the conversion starts besides the calling thread (the work of a
  // large packet is split across them); 0 runs everything on the calling thread, with the same
  // output. Unset: the setting OSTREL_THREADS, else one fewer than the cores the process may run
  // on. Concurrent conversions share one budget of helper threads per process.
  std::optional<unsigned> threads;
};

// Converts the file `source` into `destination` (paths in UTF-16, or in UTF-8 below). A format
// other than the three above raises EDatabaseError before any file is touched; the destination
// is replaced only when the whole packet has been written.
OSTREL2XML_API void convertFile(std::u16string_view source, std::u16string_view destination,
                                Format format, const ConvertOptions& options = {});
OSTREL2XML_API void convertFile(std::string_view source, std::string_view destination,
                                Format format, const ConvertOptions& options = {});

// Converts one packet held in memory and returns the new packet's bytes. The ".xml" rule of
// files does not apply: Binary always gives a binary packet.
OSTREL2XML_API std::vector<std::uint8_t> convertBuffer(std::span<const std::uint8_t> packet,
                                                       Format format,
                                                       const ConvertOptions& options = {});

// True when `codePage` can be given as ConvertOptions::codePage.
OSTREL2XML_API bool isUsableCodePage(std::uint32_t codePage);

// The code page used when none is given.
OSTREL2XML_API std::uint32_t systemCodePage();

}  // namespace ostrel2xml
