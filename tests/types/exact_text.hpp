// A text copied into a heap block of exactly its length (no terminating zero), so that the
// address sanitizer reports any read past the span a parser was given.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

namespace ostrel::types::testing {

class ExactText {
 public:
  explicit ExactText(std::string_view s)
      : size_(s.size()), data_(new char[s.size() ? s.size() : 1]) {
    if (size_) std::memcpy(data_.get(), s.data(), size_);
  }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

}  // namespace ostrel::types::testing
