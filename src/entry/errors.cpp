// The error classes' out-of-line members, so that their type information lives in the library.
#include "ostrel2xml/errors.hpp"

#include <utility>

#include "ostrel2xml/ostrel2xml.h"

namespace ostrel2xml {

Error::Error(std::string message, std::int32_t code) : message_(std::move(message)), code_(code) {}
Error::~Error() = default;
const char* Error::what() const noexcept { return message_.c_str(); }

EDatabaseError::~EDatabaseError() = default;

EDBClient::EDBClient(std::string message, std::uint32_t errorCode)
    : EDatabaseError(std::move(message),
                     // Object-creation failures are 32-bit result codes, not engine statuses.
                     (errorCode & 0x80000000u) != 0
                         ? OSTREL2XML_E_INTERNAL
                         : static_cast<std::int32_t>(errorCode & 0xFFFFu)),
      errorCode_(errorCode) {}
EDBClient::~EDBClient() = default;

EFOpenError::~EFOpenError() = default;
EFCreateError::~EFCreateError() = default;
EVariantArrayCreateError::~EVariantArrayCreateError() = default;
EReadError::~EReadError() = default;
EWriteError::~EWriteError() = default;

}  // namespace ostrel2xml
