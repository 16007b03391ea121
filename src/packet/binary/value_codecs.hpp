// Value codecs: one object per value slot or attribute value that turns the engine's record form
// of a value into its packet form and back. This header holds the base class FLDConv, shared
// with the XML codecs of packet/xml, and the binary family with its factory CreateValueCodec.
//
// Binary value forms (little-endian, no padding):
//   fixed     := width bytes            (single: 4 value bytes + 4 zero bytes; BCD: 18 bytes)
//   varying   := n:prefix(1|2|4) byte{max(n,0)}   (n unsigned for prefixes 1 and 2)
//   repeat    := c:i32 element{c}       (elements are fixed forms)
//
// Codecs trust the positions they are given. Readers call measureBinaryValue() against the end
// of their input first; writers call binaryWriteSize() to reserve room and to refuse values
// whose length the form cannot carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/byte_order.hpp"
#include "core/records.hpp"
#include "core/status_codes.hpp"

namespace ostrel {

enum class BinaryLayout : std::uint8_t { Fixed, Varying, Repeat };

// The binary layout of one codec's values.
struct BinaryForm {
  BinaryLayout layout = BinaryLayout::Fixed;
  // Fixed: bytes in the packet. Varying: width of the length prefix. Repeat: packet bytes of
  // one element.
  std::uint32_t packetBytes = 0;
  // Fixed: bytes of the record form. Repeat: record bytes of one element. Varying: unused.
  std::uint32_t valueBytes = 0;
};

class FLDConv {
 public:
  virtual ~FLDConv() = default;
  FLDConv(const FLDConv&) = delete;
  FLDConv& operator=(const FLDConv&) = delete;

  // Writes the record-form `value` at `out` and returns the position after it. `length` counts
  // the value bytes of a varying value (negative: a blob that is not fetched) and the whole
  // record form of a repeat value; fixed codecs ignore it.
  virtual std::uint8_t* writeValue(std::uint8_t* out, const void* value, std::int32_t length) = 0;
  // Reads the value at `in`: copies its record form into `dest` when given, stores 0 in *extra
  // and the record form's length in *length (each when given). Returns the position after the
  // value. With no `dest` it only measures. (The XML codecs take `in` as text and *length as
  // the text length on entry; see packet/xml.)
  virtual const std::uint8_t* readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                        std::int32_t* length) = 0;

  // Value bytes of a fixed value, or the prefix width of a varying one, or 4 for a repeat.
  std::int32_t width() const { return width_; }
  const BinaryForm& binaryForm() const { return form_; }
  // The column of the value slot this codec serves; none for attribute codecs.
  const PacketColumnDesc* column() const { return column_; }
  void setColumn(const PacketColumnDesc* column) { column_ = column; }
  // Type name the XML form writes; may be null.
  const char* xmlTypeName() const { return xmlTypeName_; }
  // True when readValue copies the value bytes unchanged: a fixed value's first valueBytes
  // packet bytes, a varying value's bytes behind its prefix. Readers then copy without calling
  // the codec. False for every other codec.
  bool plainRead() const { return plainRead_; }
  // True when writeValue is the inverse plain copy: a fixed value's packetBytes (equal to its
  // valueBytes), a varying value's prefix and bytes. Writers then copy without calling the codec.
  bool plainWrite() const { return plainWrite_; }
  // Record bytes that writeValue reads of a fixed value: its valueBytes, or fewer for a codec
  // that fills the rest of the packet value with zeros (a decimal narrower than its 18 bytes).
  std::uint32_t writtenRecordBytes() const { return writtenRecordBytes_; }

 protected:
  FLDConv(std::int32_t width, BinaryForm form, const char* xmlTypeName = nullptr)
      : width_(width),
        form_(form),
        xmlTypeName_(xmlTypeName),
        writtenRecordBytes_(form.valueBytes) {}
  // For codecs whose readValue (and writeValue) are the plain copies described above.
  void markPlainRead() { plainRead_ = true; }
  void markPlainCopy() { plainRead_ = plainWrite_ = true; }
  void setWrittenRecordBytes(std::uint32_t bytes) { writtenRecordBytes_ = bytes; }

 private:
  std::int32_t width_;
  BinaryForm form_;
  const char* xmlTypeName_;
  const PacketColumnDesc* column_ = nullptr;
  bool plainRead_ = false;
  bool plainWrite_ = false;
  std::uint32_t writtenRecordBytes_;
};

// Creates the binary codec for a packet type word; 0x2710 when the word has no binary form.
// On failure *out is left empty.
StatusCode CreateValueCodec(std::uint32_t typeWord, std::unique_ptr<FLDConv>* out);

// Extent of one binary value in a packet.
struct ValueExtent {
  std::int32_t length = 0;      // what readValue reports as *length
  std::size_t packetBytes = 0;  // bytes the value takes in the packet
};

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two overlapping words.
template <class Word>
inline void copyOverlappingWords(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  Word a, b;
  std::memcpy(&a, s, sizeof a);
  std::memcpy(&b, s + n - sizeof b, sizeof b);
  std::memcpy(d, &a, sizeof a);
  std::memcpy(d + n - sizeof b, &b, sizeof b);
}

// Copies the `n` bytes of one value. Row values are mostly a few bytes long: those are copied
// with at most two overlapping loads and stores instead of a call.
[[gnu::always_inline]] inline void copyValueBytes(void* dest, const void* source, std::size_t n) {
  auto* d = static_cast<std::uint8_t*>(dest);
  const auto* s = static_cast<const std::uint8_t*>(source);
  if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    copyOverlappingWords<std::uint64_t>(d, s, n);
  } else if (n >= 4) {
    copyOverlappingWords<std::uint32_t>(d, s, n);
  } else if (n >= 2) {
    copyOverlappingWords<std::uint16_t>(d, s, n);
  } else if (n == 1) {
    d[0] = s[0];
  }
}

// The length prefix of a varying value (1, 2 or 4 bytes; the 4-byte one is signed).
[[gnu::always_inline]] inline std::int32_t loadBinaryPrefix(const std::uint8_t* in,
                                                            std::uint32_t prefix) {
  switch (prefix) {
    case 1:
      return in[0];
    case 2:
      return loadU16(in);
    default:
      return loadI32(in);
  }
}

// Measures the binary value of layout L at [in, limit): the one description of a value's extent
// in a row, which every read path uses (the general path through measureBinaryValue, the fast
// paths with the layout their plan fixed, and for a fixed value whose packet and value bytes
// are both `Bytes`, that width too). False when the value runs past `limit`, or a repeat count
// is negative or counts elements of no width.
template <BinaryLayout L, std::size_t Bytes = 0>
[[gnu::always_inline]] inline bool measureBinaryValueAs(const BinaryForm& form,
                                                        const std::uint8_t* in,
                                                        const std::uint8_t* limit,
                                                        ValueExtent* out) {
  const std::size_t avail = in <= limit ? static_cast<std::size_t>(limit - in) : 0;
  if constexpr (L == BinaryLayout::Fixed) {
    const std::size_t packetBytes = Bytes ? Bytes : form.packetBytes;
    if (avail < packetBytes) return false;
    out->length = static_cast<std::int32_t>(Bytes ? Bytes : form.valueBytes);
    out->packetBytes = packetBytes;
    return true;
  } else if constexpr (L == BinaryLayout::Varying) {
    if (avail < form.packetBytes) return false;
    const std::int32_t n = loadBinaryPrefix(in, form.packetBytes);
    const std::size_t bytes = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (avail - form.packetBytes < bytes) return false;
    out->length = n;
    out->packetBytes = form.packetBytes + bytes;
    return true;
  } else {
    if (avail < 4) return false;
    const std::int32_t c = loadI32(in);
    if (c < 0 || (c > 0 && form.packetBytes == 0)) return false;  // zero-width elements
    const std::uint64_t elements = static_cast<std::uint64_t>(c) * form.packetBytes;
    const std::uint64_t record = 4 + static_cast<std::uint64_t>(c) * form.valueBytes;
    if (elements > avail - 4 || record > 0x7FFFFFFFu) return false;
    out->length = static_cast<std::int32_t>(record);
    out->packetBytes = 4 + static_cast<std::size_t>(elements);
    return true;
  }
}

// measureBinaryValueAs for the value's own layout. Inline: readers call it for every value.
inline bool measureBinaryValue(const BinaryForm& form, const std::uint8_t* in,
                               const std::uint8_t* limit, ValueExtent* out) {
  switch (form.layout) {
    case BinaryLayout::Fixed:
      return measureBinaryValueAs<BinaryLayout::Fixed>(form, in, limit, out);
    case BinaryLayout::Varying:
      return measureBinaryValueAs<BinaryLayout::Varying>(form, in, limit, out);
    case BinaryLayout::Repeat:
      return measureBinaryValueAs<BinaryLayout::Repeat>(form, in, limit, out);
  }
  return false;
}

// Packet bytes that writeValue produces for `value`/`length`. False when the form cannot carry
// the value: a length beyond the prefix's range or negative for a 1- or 2-byte prefix, or a
// repeat whose count is negative, counts elements of no width, or whose elements exceed `length`.
// Inline: writers call it for every value.
[[gnu::always_inline]] inline bool binaryWriteSize(const BinaryForm& form, const void* value,
                                                   std::int32_t length, std::size_t* out) {
  switch (form.layout) {
    case BinaryLayout::Fixed:
      *out = form.packetBytes;
      return true;
    case BinaryLayout::Varying:
      if (form.packetBytes == 1 && (length < 0 || length > 0xFF)) return false;
      if (form.packetBytes == 2 && (length < 0 || length > 0xFFFF)) return false;
      *out = form.packetBytes + static_cast<std::size_t>(length > 0 ? length : 0);
      return true;
    case BinaryLayout::Repeat: {
      if (!value || length < 4) return false;
      const std::int32_t c = loadI32(static_cast<const std::uint8_t*>(value));
      if (c < 0 || (c > 0 && form.packetBytes == 0)) return false;  // zero-width elements
      const std::uint64_t record = 4 + static_cast<std::uint64_t>(c) * form.valueBytes;
      if (record > static_cast<std::uint64_t>(length)) return false;
      *out = 4 + static_cast<std::size_t>(c) * form.packetBytes;
      return true;
    }
  }
  return false;
}

// ---- The binary codec family ----

// Any fixed number of bytes, copied unchanged (width 0 for record and array slots).
class FLDCFixed : public FLDConv {
 public:
  explicit FLDCFixed(std::uint32_t width, const char* xmlTypeName = nullptr);
  std::uint8_t* writeValue(std::uint8_t* out, const void* value, std::int32_t length) override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                std::int32_t* length) override;
};

// Integers of 1, 2, 4 and 8 bytes; the signed flag matters only to the XML form.
class FLDCInt8 : public FLDCFixed {
 public:
  explicit FLDCInt8(bool isSigned) : FLDCFixed(1, isSigned ? "i1" : "ui1"), signed_(isSigned) {}
  bool isSigned() const { return signed_; }

 private:
  bool signed_;
};
class FLDCInt16 : public FLDCFixed {
 public:
  explicit FLDCInt16(bool isSigned) : FLDCFixed(2, isSigned ? "i2" : "ui2"), signed_(isSigned) {}
  bool isSigned() const { return signed_; }

 private:
  bool signed_;
};
class FLDCInt32 : public FLDCFixed {
 public:
  explicit FLDCInt32(bool isSigned) : FLDCFixed(4, isSigned ? "i4" : "ui4"), signed_(isSigned) {}
  bool isSigned() const { return signed_; }

 private:
  bool signed_;
};
class FLDCInt64 : public FLDCFixed {
 public:
  explicit FLDCInt64(bool isSigned) : FLDCFixed(8, isSigned ? "i8" : "ui8"), signed_(isSigned) {}
  bool isSigned() const { return signed_; }

 private:
  bool signed_;
};
class FLDCFloat : public FLDCFixed {
 public:
  FLDCFloat() : FLDCFixed(8, "r8") {}
};
class FLDCFloatIEEE : public FLDCFixed {
 public:
  FLDCFloatIEEE() : FLDCFixed(10) {}
};
class FLDCSQLTIMESTAMP : public FLDCFixed {
 public:
  FLDCSQLTIMESTAMP() : FLDCFixed(16) {}
};
class FLDCSQLTIMESTAMPOFFSET : public FLDCFixed {
 public:
  FLDCSQLTIMESTAMPOFFSET() : FLDCFixed(20) {}
};

// A 4-byte float carried as 8 packet bytes: the float, then 4 zero bytes.
class FLDCSingle : public FLDConv {
 public:
  FLDCSingle();
  std::uint8_t* writeValue(std::uint8_t* out, const void* value, std::int32_t length) override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                std::int32_t* length) override;
};

// Packed decimal: always 18 packet bytes. A record field narrower than 18 bytes (the word's
// width, precision below 32) is written from its own bytes followed by zero bytes, so nothing
// past the field is read.
class FLDCBcd : public FLDConv {
 public:
  explicit FLDCBcd(std::uint32_t recordWidth);
  std::uint8_t* writeValue(std::uint8_t* out, const void* value, std::int32_t length) override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                std::int32_t* length) override;
  static constexpr std::int32_t kPrecision = 32;  // handed to the XML form
  static constexpr std::int32_t kScale = 16;

 private:
  std::uint32_t recordWidth_;
};

// Length prefix of 1, 2 or 4 bytes, then the bytes.
class FLDCVar8 : public FLDConv {
 public:
  FLDCVar8();
  std::uint8_t* writeValue(std::uint8_t* out, const void* value, std::int32_t length) override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                std::int32_t* length) override;
};
class FLDCVar16 : public FLDConv {
 public:
  FLDCVar16();
  std::uint8_t* writeValue(std::uint8_t* out, const void* value, std::int32_t length) override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                std::int32_t* length) override;
};
// A negative length (a blob that is not fetched) is carried by the prefix alone.
class FLDCVar32 : public FLDConv {
 public:
  FLDCVar32();
  std::uint8_t* writeValue(std::uint8_t* out, const void* value, std::int32_t length) override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                std::int32_t* length) override;
};

// An array of values: a 32-bit count, then that many elements through the element codec.
// Record form: i32 count, then the elements, each as wide as the element codec's width.
class FLDCRepeat : public FLDConv {
 public:
  explicit FLDCRepeat(std::unique_ptr<FLDConv> element);
  std::uint8_t* writeValue(std::uint8_t* out, const void* value, std::int32_t length) override;
  const std::uint8_t* readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                std::int32_t* length) override;
  FLDConv& element() const { return *element_; }

 private:
  std::unique_ptr<FLDConv> element_;
  FLDCInt32 count_{true};
};

}  // namespace ostrel
