// The exported functions: the C export (raising and result-code forms) and the C++ API.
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
#include "platform/codepage.hpp"
#include "platform/status_texts.hpp"

namespace {

using ostrel2xml::EDatabaseError;

std::uint32_t checkedFormat(std::uint32_t argument) {
  const std::optional<std::uint32_t> format = ostrel::formatFromArgument(argument);
  if (!format) {
    throw EDatabaseError("Format code " + std::to_string(argument & 0xFFu) +
                             " is not supported: use 0 (binary), 1 (XML) or 2 (UTF-8 XML)",
                         OSTREL2XML_E_FORMAT);
  }
  return *format;
}

std::uint32_t checkedCodePage(const std::optional<std::uint32_t>& codePage) {
  if (!codePage) return ostrel::platform::systemAnsiCodePage();
  if (!ostrel::platform::isValidCodePage(*codePage)) {
    throw EDatabaseError("Code page " + std::to_string(*codePage) + " is not supported",
                         OSTREL2XML_E_CODE_PAGE);
  }
  return *codePage;
}

// An allocation failure outside the engine leaves as the library's own error.
[[noreturn]] void throwOutOfMemory() {
  throw EDatabaseError(std::string(ostrel::platform::statusText(ostrel::status::kNoMemory)),
                       OSTREL2XML_E_OUT_OF_MEMORY);
}

// One conversion: its frame, dataset and cursor are released when it returns or raises.
void convert(std::u16string_view source, std::u16string_view destination, std::uint32_t argument,
             const std::optional<std::uint32_t>& codePage) {
  try {
    const std::uint32_t format = checkedFormat(argument);  // before any file is touched
    ostrel::DatasetFrame frame(checkedCodePage(codePage));
    frame.Load(source);
    frame.Save(destination, format);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

std::u16string pathFromUtf8(std::string_view path) {
  std::u16string wide;
  ostrel::platform::multiByteToWide(ostrel::platform::kCodePageUtf8, path, wide);
  return wide;
}

void copyMessage(std::string_view text, char* message, std::size_t messageSize) {
  if (!message || messageSize == 0) return;
  const std::size_t n = std::min(text.size(), messageSize - 1);
  if (n > 0) std::memcpy(message, text.data(), n);
  message[n] = 0;
}

}  // namespace

extern "C" OSTREL2XML_API void OstrelToXml(const char16_t* source, const char16_t* destination,
                                           uint32_t format) {
  if (!source || !destination) throw EDatabaseError("A path is missing", OSTREL2XML_E_ARGUMENT);
  convert(source, destination, format, std::nullopt);
}

extern "C" OSTREL2XML_API int32_t OstrelToXmlEx(const char16_t* source, const char16_t* destination,
                                                uint32_t format, char* message,
                                                size_t messageSize) {
  try {
    OstrelToXml(source, destination, format);
    copyMessage("", message, messageSize);
    return OSTREL2XML_OK;
  } catch (const ostrel2xml::Error& e) {
    copyMessage(e.what(), message, messageSize);
    return e.code();
  } catch (const std::bad_alloc&) {
    copyMessage(ostrel::platform::statusText(ostrel::status::kNoMemory), message, messageSize);
    return OSTREL2XML_E_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    copyMessage(e.what(), message, messageSize);
    return OSTREL2XML_E_INTERNAL;
  } catch (...) {
    copyMessage("Unexpected failure", message, messageSize);
    return OSTREL2XML_E_INTERNAL;
  }
}

namespace ostrel2xml {

void convertFile(std::u16string_view source, std::u16string_view destination, Format format,
                 const ConvertOptions& options) {
  convert(source, destination, static_cast<std::uint32_t>(format), options.codePage);
}

void convertFile(std::string_view source, std::string_view destination, Format format,
                 const ConvertOptions& options) {
  std::u16string wideSource, wideDestination;
  try {
    wideSource = pathFromUtf8(source);
    wideDestination = pathFromUtf8(destination);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
  convert(wideSource, wideDestination, static_cast<std::uint32_t>(format), options.codePage);
}

std::vector<std::uint8_t> convertBuffer(std::span<const std::uint8_t> packet, Format format,
                                        const ConvertOptions& options) {
  try {
    const std::uint32_t code = checkedFormat(static_cast<std::uint32_t>(format));
    ostrel::DatasetFrame frame(checkedCodePage(options.codePage));
    frame.LoadBytes(packet);
    return frame.SaveBytes(code);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

bool isUsableCodePage(std::uint32_t codePage) {
  return ostrel::platform::isValidCodePage(codePage);
}

std::uint32_t systemCodePage() { return ostrel::platform::systemAnsiCodePage(); }

}  // namespace ostrel2xml
