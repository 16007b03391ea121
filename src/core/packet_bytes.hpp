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
    auto* p =
        static_cast<std::uint8_t*>(std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
    if (!p) return false;
    out.adopt(p, length);
    return true;
  }
  // As adopt, for a buffer that can be taken back with reclaim() once the array is no longer
  // shared (the whole packet's bytes, reused for the next packet).
  void adoptReclaimable(std::uint8_t* mallocBuffer, std::int32_t length) {
    data_ = std::shared_ptr<std::uint8_t>(mallocBuffer, ReclaimableFree{});
    length_ = length;
  }
  // When this is the only copy of an array from adoptReclaimable: empties it and hands over
  // its malloc buffer (of at least the former length) to the caller, who frees it. Else null,
  // and nothing changes.
  std::uint8_t* reclaim() {
    if (!data_ || data_.use_count() != 1) return nullptr;
    auto* deleter = std::get_deleter<ReclaimableFree>(data_);
    if (!deleter) return nullptr;
    deleter->keep = true;
    std::uint8_t* p = data_.get();
    reset();
    return p;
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
  struct ReclaimableFree {
    bool keep = false;  // set by reclaim(): the buffer has a new owner
    void operator()(std::uint8_t* p) const {
      if (!keep) std::free(p);
    }
  };

  std::shared_ptr<std::uint8_t> data_;
  std::int32_t length_ = 0;
};

}  // namespace ostrel
