// PacketBytes: one whole packet as a counted byte array (lower bound 0, signed 32-bit length).
// Cheap to copy: copies share the same bytes, which live until the last copy is gone.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace ostrel {

class PacketBytes {
 public:
  PacketBytes() = default;

  // A new array of `length` bytes with unspecified contents; false when it cannot be allocated.
  static bool allocate(std::int32_t length, PacketBytes& out) {
    if (length < 0) return false;
    auto* p = static_cast<std::uint8_t*>(std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
    if (!p) return false;
    out.adopt(p, length);
    return true;
  }
  // Takes ownership of a buffer obtained from malloc/realloc.
  void adopt(std::uint8_t* mallocBuffer, std::int32_t length) {
    data_ = std::shared_ptr<std::uint8_t>(mallocBuffer, [](std::uint8_t* p) { std::free(p); });
    length_ = length;
  }

  std::uint8_t* data() const { return data_.get(); }
  std::int32_t length() const { return length_; }
  bool empty() const { return !data_; }
  explicit operator bool() const { return static_cast<bool>(data_); }
  void reset() {
    data_.reset();
    length_ = 0;
  }

 private:
  std::shared_ptr<std::uint8_t> data_;
  std::int32_t length_ = 0;
};

}  // namespace ostrel
