// The errors a conversion raises. Every one derives from ostrel2xml::Error, which derives from
// std::exception; what() is the message in UTF-8 and code() the result OstrelToXmlEx gives for it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "ostrel2xml/export.h"

namespace ostrel2xml {

class OSTREL2XML_API Error : public std::exception {
 public:
  Error(std::string message, std::int32_t code);
  ~Error() override;
  const char* what() const noexcept override;
  const std::string& message() const noexcept { return message_; }
  // OSTREL2XML_OK or one of the OSTREL2XML_E_* values, or a positive engine status.
  std::int32_t code() const noexcept { return code_; }

 private:
  std::string message_;
  std::int32_t code_;
};

// A dataset error of the conversion itself, for example "Missing data provider or data packet".
class OSTREL2XML_API EDatabaseError : public Error {
 public:
  using Error::Error;
  ~EDatabaseError() override;
};

// An engine status: the status text, and ErrorCode() the status as the engine returned it.
class OSTREL2XML_API EDBClient : public EDatabaseError {
 public:
  EDBClient(std::string message, std::uint32_t errorCode);
  ~EDBClient() override;
  std::uint32_t ErrorCode() const noexcept { return errorCode_; }

 private:
  std::uint32_t errorCode_;
};

// "Cannot open file "PATH". REASON": the source cannot be opened.
class OSTREL2XML_API EFOpenError : public Error {
 public:
  using Error::Error;
  ~EFOpenError() override;
};

// "Cannot create file "PATH". REASON": the destination cannot be created or opened for writing.
class OSTREL2XML_API EFCreateError : public Error {
 public:
  using Error::Error;
  ~EFCreateError() override;
};

// "Error creating variant or safe array": the packet's byte array cannot be allocated.
class OSTREL2XML_API EVariantArrayCreateError : public Error {
 public:
  using Error::Error;
  ~EVariantArrayCreateError() override;
};

// "Cannot read file "PATH". REASON": the source ended early or a read failed.
class OSTREL2XML_API EReadError : public Error {
 public:
  using Error::Error;
  ~EReadError() override;
};

// "Cannot write file "PATH". REASON": writing or replacing the destination failed.
class OSTREL2XML_API EWriteError : public Error {
 public:
  using Error::Error;
  ~EWriteError() override;
};

}  // namespace ostrel2xml
