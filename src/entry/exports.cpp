// The exported functions: the C export (raising and result-code forms, and the conversion of a
// packet held in memory for hosts without C++) and the C++ API.
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "entry/dataset_frame.hpp"
#include "entry/packet_format.hpp"
#include "ostrel2xml/errors.hpp"
#include "ostrel2xml/ostrel2xml.h"
#include "ostrel2xml/ostrel2xml.hpp"
#include "ostrel2xml/result_code.hpp"
#include "platform/codepage.hpp"
#include "platform/executor.hpp"
#include "platform/memory_budget.hpp"
#include "platform/status_texts.hpp"

namespace {

using ostrel2xml::EDatabaseError;

// Refuses an unsupported format before a conversion starts. The error text shows just the low byte
// of the argument, so a refused 0x103 would be reported as format code 3.
std::uint32_t checkedFormat(std::uint32_t argument) {
  const std::optional<std::uint32_t> format = ostrel::formatFromArgument(argument);
  if (!format) {
    throw EDatabaseError("Format code " + std::to_string(argument & 0xFFu) +
                             " is not supported: use 0 (binary), 1 (XML) or 2 (UTF-8 XML)",
                         OSTREL2XML_E_FORMAT);
  }
  return *format;
}

// An absent option means the system's ANSI code page, which is taken without a further test; a
// code page named by the caller has to pass isValidCodePage or the conversion ends here.
std::uint32_t checkedCodePage(const std::optional<std::uint32_t>& codePage) {
  if (!codePage) return ostrel::platform::systemAnsiCodePage();
  if (!ostrel::platform::isValidCodePage(*codePage)) {
    throw EDatabaseError("Code page " + std::to_string(*codePage) + " is not supported",
                         OSTREL2XML_E_CODE_PAGE);
  }
  return *codePage;
}

// The status text of running out of memory.
std::string_view noMemoryText() { return ostrel::platform::statusText(ostrel::status::kNoMemory); }

// An allocation failure outside the engine leaves as the library's own error.
[[noreturn]] void throwOutOfMemory() {
  throw EDatabaseError(std::string(noMemoryText()), OSTREL2XML_E_OUT_OF_MEMORY);
}

// Runs one conversion under its own memory budget, which every buffer of the conversion is
// taken from, and with its own limit of helper threads; the frame, dataset and cursor are
// released before the budget. A conversion the budget stopped says how much it needed.
template <class Conversion>
auto underBudget(const std::optional<std::uint64_t>& maxMemory,
                 const std::optional<unsigned>& threads, const Conversion& conversion) {
  // The locals of this function unwind in reverse order: the budget scope ends first, then the
  // budget, then the thread limit.
  const ostrel::platform::ThreadLimitScope threadLimit(threads);
  std::uint64_t limit = 0;
  try {
    limit = maxMemory ? *maxMemory : ostrel::platform::defaultMemoryBudget();
  } catch (const std::bad_alloc&) {  // the system's memory is read from files
    throwOutOfMemory();
  }
  ostrel::platform::MemoryBudget budget(limit);
  const ostrel::platform::MemoryBudgetScope scope(&budget);
  try {
    // The inner handler's error is an EDatabaseError and not an EDBClient, so it passes the outer
    // handler unchanged; there is no engine status in it to extend.
    try {
      return conversion();
    } catch (const std::bad_alloc&) {
      throwOutOfMemory();
    }
  } catch (const ostrel2xml::EDBClient& e) {
    // The status sits in the low 16 bits of the code. A refused need of 0 means there are no sizes
    // to report, so the original exception goes on as it is. Otherwise the new exception keeps the
    // same ErrorCode, and callers that test the code see no difference.
    if ((e.ErrorCode() & 0xFFFF) != ostrel::status::kNoMemory || budget.refusedNeed() == 0) throw;
    throw ostrel2xml::EDBClient(std::string(e.what()) + " (needs " +
                                    ostrel::platform::memorySizeText(budget.refusedNeed(), true) +
                                    ", budget " + ostrel::platform::memorySizeText(budget.limit()) +
                                    ")",
                                e.ErrorCode());
  }
}

void convert(std::u16string_view source, std::u16string_view destination, std::uint32_t argument,
             const ostrel2xml::ConvertOptions& options) {
  const std::uint32_t format = checkedFormat(argument);  // before any file is touched
  const std::uint32_t cp = checkedCodePage(options.codePage);
  underBudget(options.maxMemory, options.threads, [&] {
    ostrel::DatasetFrame frame(cp);
    frame.Load(source);
    frame.Save(destination, format);
  });
}

std::u16string pathFromUtf8(std::string_view path) {
  std::u16string wide;
  ostrel::platform::multiByteToWide(ostrel::platform::kCodePageUtf8, path, wide);
  return wide;
}

}  // namespace

extern "C" OSTREL2XML_C_API void OSTREL2XML_CALL OstrelToXml(const char16_t* source,
                                                             const char16_t* destination,
                                                             uint32_t format) {
  // Tested before the pointers become string views, since building a view from a null pointer is
  // undefined. This form raises C++ exceptions, so its caller has to be able to catch them;
  // OstrelToXmlEx is the form for others.
  if (!source || !destination) throw EDatabaseError("A path is missing", OSTREL2XML_E_ARGUMENT);
  convert(source, destination, format, ostrel2xml::ConvertOptions{});
}

extern "C" OSTREL2XML_C_API int32_t OSTREL2XML_CALL OstrelToXmlEx(const char16_t* source,
                                                                  const char16_t* destination,
                                                                  uint32_t format, char* message,
                                                                  size_t messageSize) {
  return ostrel2xml::resultOf(message, messageSize, noMemoryText(),
                              [&] { OstrelToXml(source, destination, format); });
}

extern "C" OSTREL2XML_C_API int32_t OSTREL2XML_CALL
OstrelConvertBufferEx(const uint8_t* packet, size_t size, uint32_t format, uint8_t** out,
                      size_t* outSize, char* message, size_t messageSize) {
  // The outputs are cleared before anything can fail, so after an error the caller finds null and
  // 0 and not old values. The null tests are needed because missing output pointers are refused
  // further down.
  if (out) *out = nullptr;
  if (outSize) *outSize = 0;
  return ostrel2xml::resultOf(message, messageSize, noMemoryText(), [&] {
    // A null packet with size 0 is let through as an empty packet and left to the load to judge.
    if ((!packet && size > 0) || !out || !outSize)
      throw EDatabaseError("A buffer is missing", OSTREL2XML_E_ARGUMENT);
    const std::vector<std::uint8_t> bytes = ostrel2xml::convertBuffer(
        std::span<const std::uint8_t>(packet, size), static_cast<ostrel2xml::Format>(format));
    // The result is copied into malloc memory that the host owns and gives back through
    // OstrelFreeBuffer. An empty result still asks for 1 byte, because malloc(0) may return null
    // and would then look like a failure.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!copy) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    *out = copy;
    *outSize = bytes.size();
  });
}

extern "C" OSTREL2XML_C_API void OSTREL2XML_CALL OstrelFreeBuffer(uint8_t* buffer) {
  // Has to be free, to match the malloc in OstrelConvertBufferEx; null is allowed and does
  // nothing.
  std::free(buffer);
}

namespace ostrel2xml {

void convertFile(std::u16string_view source, std::u16string_view destination, Format format,
                 const ostrel2xml::ConvertOptions& options) {
  convert(source, destination, static_cast<std::uint32_t>(format), options);
}

void convertFile(std::string_view source, std::string_view destination, Format format,
                 const ostrel2xml::ConvertOptions& options) {
  std::u16string wideSource, wideDestination;
  // The paths are widened before underBudget starts, so its handlers do not cover them and running
  // out of memory is translated here.
  try {
    wideSource = pathFromUtf8(source);
    wideDestination = pathFromUtf8(destination);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
  convert(wideSource, wideDestination, static_cast<std::uint32_t>(format), options);
}

std::vector<std::uint8_t> convertBuffer(std::span<const std::uint8_t> packet, Format format,
                                        const ostrel2xml::ConvertOptions& options) {
  // An out-of-range Format, such as one cast from the C caller's integer, is caught here before
  // the frame exists.
  const std::uint32_t code = checkedFormat(static_cast<std::uint32_t>(format));
  const std::uint32_t cp = checkedCodePage(options.codePage);
  return underBudget(options.maxMemory, options.threads, [&] {
    ostrel::DatasetFrame frame(cp);
    frame.LoadBytes(packet);
    return frame.SaveBytes(code);
  });
}

bool isUsableCodePage(std::uint32_t codePage) {
  return ostrel::platform::isValidCodePage(codePage);
}

std::uint32_t systemCodePage() { return ostrel::platform::systemAnsiCodePage(); }

}  // namespace ostrel2xml
