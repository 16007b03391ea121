// Fuzz target: any bytes, converted into each of the three output forms, must either convert or
// fail with one of the library's errors; nothing may crash or read outside the input. What a
// conversion writes must convert again in every form (closure). Saved again in its own form it
// may still be normalised once (a UTF-8 document's untyped PARAM reads back as a UTF-16 string,
// an unchanged value of a modified row is written out); after that a save in the same form gives
// the very same bytes (fixpoint). With OSTREL_FUZZ_STRICT set, the second save must already give
// the first one's bytes. A violation aborts with the forms involved. For one input in four the
// executor's thresholds from which work goes to workers are lowered (parts of 8 bytes, chunks
// and batches of a row), so that small inputs take every threaded path too: the conversions are
// of packets held in memory, whose documents go through an in-memory sink as a file's do, so
// XML rows are formatted on workers as well. Starting threads is slow, hence not for every
// input. An exception a worker caught (other than running out of memory) is a fault of the
// library's logic, and a finding, even though the conversion reports it as a failure.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "ostrel2xml/errors.hpp"
#include "ostrel2xml/ostrel2xml.hpp"
#include "platform/executor.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr ostrel2xml::Format kFormats[] = {ostrel2xml::Format::Binary, ostrel2xml::Format::Xml,
                                           ostrel2xml::Format::XmlUtf8};

// The conversion's output, or nothing when the library refused the input. Only the library's
// own errors are a refusal: anything else escapes and is a finding.
std::optional<Bytes> convert(std::span<const std::uint8_t> in, ostrel2xml::Format format) {
  ostrel2xml::ConvertOptions options;
  options.threads = 2;
  try {
    return ostrel2xml::convertBuffer(in, format, options);
  } catch (const ostrel2xml::Error&) {
    return std::nullopt;
  }
}

[[noreturn]] void violation(const char* what, int from, int to) {
  if (to < 0) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
  std::fprintf(stderr, "%s: output in form %d, converted to form %d\n", what, from, to);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool strict = std::getenv("OSTREL_FUZZ_STRICT") != nullptr;
  const std::span<const std::uint8_t> packet(data, size);
  ostrel::platform::setThreadWorkShift(size % 4 == 0 ? 20 : 0);
  const std::uint64_t workerExceptions = ostrel::platform::workerExceptions();
  std::optional<Bytes> outputs[3];
  for (int f = 0; f < 3; ++f) outputs[f] = convert(packet, kFormats[f]);
  for (int f = 0; f < 3; ++f) {
    if (!outputs[f]) continue;
    const Bytes& first = *outputs[f];
    for (int g = 0; g < 3; ++g) {
      // A form the input itself has no conversion to (values not fetched have no XML form)
      // may be refused for the output too.
      const std::optional<Bytes> second = convert(first, kFormats[g]);
      if (!second) {
        if (outputs[g]) violation("closure", f, g);
        continue;
      }
      if (g != f) continue;
      if (strict) {
        if (*second != first) violation("fixpoint", f, f);
        continue;
      }
      const std::optional<Bytes> third = convert(*second, kFormats[f]);
      if (!third) violation("closure", f, f);
      if (*third != *second) violation("fixpoint", f, f);
    }
  }
  if (ostrel::platform::workerExceptions() != workerExceptions)
    violation("an exception on a worker", -1, -1);
  return 0;
}
