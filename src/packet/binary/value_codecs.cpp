// The binary value codecs and the factory that picks one for a packet type word.
#include "packet/binary/value_codecs.hpp"

#include <cstring>
#include <new>

#include "core/byte_order.hpp"
#include "packet/binary/packet_word.hpp"

namespace ostrel {

namespace {

constexpr std::uint32_t kBcdPacketBytes = 18;

// The two widths differ when the packet pads the value: a single takes 8 packet bytes for 4 value
// bytes.
constexpr BinaryForm fixedForm(std::uint32_t packetBytes, std::uint32_t valueBytes) {
  return BinaryForm{BinaryLayout::Fixed, packetBytes, valueBytes};
}
constexpr BinaryForm varyingForm(std::uint32_t prefix) {
  return BinaryForm{BinaryLayout::Varying, prefix, 0};
}

// Shared by the three varying codecs. With prefix 2 and the bytes 05 00, n is 5, five bytes are
// copied and the position moves on by 7.
const std::uint8_t* readVarying(std::uint32_t prefix, void* dest, const std::uint8_t* in,
                                std::int32_t* extra, std::int32_t* length) {
  const std::int32_t n = loadBinaryPrefix(in, prefix);
  // Only a 4-byte prefix can give a negative n. It then counts as no bytes, yet *length still
  // reports n itself, so the caller can tell it from an empty value.
  const std::size_t bytes = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (dest && bytes) std::memcpy(dest, in + prefix, bytes);
  if (extra) *extra = 0;
  if (length) *length = n;
  return in + prefix + bytes;
}

// A length of zero or less copies nothing and leaves the position unchanged, so `value` is not
// touched then.
std::uint8_t* copyBytes(std::uint8_t* out, const void* value, std::int32_t length) {
  if (length > 0) std::memcpy(out, value, static_cast<std::size_t>(length));
  return out + (length > 0 ? length : 0);
}

// The integer codec of a width, or none.
std::unique_ptr<FLDConv> integerCodec(std::uint32_t width, bool isSigned) {
  // The width alone picks the class and the sign changes only the XML type name. A width such as 3
  // yields none, which CreateValueCodec turns into kInvalidFieldType.
  switch (width) {
    case 1:
      return std::make_unique<FLDCInt8>(isSigned);
    case 2:
      return std::make_unique<FLDCInt16>(isSigned);
    case 4:
      return std::make_unique<FLDCInt32>(isSigned);
    case 8:
      return std::make_unique<FLDCInt64>(isSigned);
    default:
      return nullptr;
  }
}

// The codec of a word without the array-of-values bit, or none.
std::unique_ptr<FLDConv> scalarCodec(std::uint32_t word) {
  namespace pw = packet_word;
  const std::uint32_t type = pw::typeOf(word);
  const std::uint32_t width = pw::widthOf(word);
  switch (type) {
    case pw::kInt:
    case pw::kBool:
    case pw::kDate:
    case pw::kTime:
      return integerCodec(width, true);
    case pw::kUInt:
      return integerCodec(width, false);
    case pw::kDateTime:
      // Carried as the same 8 plain bytes as a float of that width, so it shares that codec.
      return width == 8 ? std::make_unique<FLDCFloat>() : nullptr;
    case pw::kFloat:
      if (width == 8) return std::make_unique<FLDCFloat>();
      if (width == 10) return std::make_unique<FLDCFloatIEEE>();
      return nullptr;
    case pw::kBcd:
    case pw::kFmtBcd:
      // No width is refused here: the constructor caps it at 18 and the packet value takes 18
      // bytes regardless.
      return std::make_unique<FLDCBcd>(width);
    case pw::kSqlDateTime:
      return width == 16 ? std::make_unique<FLDCSQLTIMESTAMP>() : nullptr;
    case pw::kSingle:
      return width == 4 ? std::make_unique<FLDCSingle>() : nullptr;
    case pw::kSqlDateTimeOffset:
      return width == 20 ? std::make_unique<FLDCSQLTIMESTAMPOFFSET>() : nullptr;
    case pw::kAdt:
    case pw::kArray:
      // The word's width is ignored: the value itself takes no packet bytes, so writing and
      // reading leave the position where it was.
      return std::make_unique<FLDCFixed>(0);
    case pw::kNestedTable:
      // Always a 4-byte value, whatever width the word states.
      return std::make_unique<FLDCInt32>(false);
    default:
      break;
  }
  // Reached only by types the switch does not list. For a varying word the width is that of the
  // length prefix, not of the value.
  if (pw::isVarying(word)) {
    switch (width) {
      case 1:
        return std::make_unique<FLDCVar8>();
      case 2:
        return std::make_unique<FLDCVar16>();
      case 4:
        return std::make_unique<FLDCVar32>();
      default:
        return nullptr;
    }
  }
  return std::make_unique<FLDCFixed>(width);
}

}  // namespace

StatusCode CreateValueCodec(std::uint32_t typeWord, std::unique_ptr<FLDConv>* out) {
  namespace pw = packet_word;
  // Cleared first because the array branch can return an error without assigning *out.
  out->reset();
  if (pw::isArrayOfValues(typeWord)) {
    // FLDCRepeat steps through records by one constant width and skips packets by count times
    // element size, so its elements cannot vary in length.
    if (pw::isVarying(typeWord)) return status::kInvalidFieldType;
    std::unique_ptr<FLDConv> element = scalarCodec(typeWord & ~pw::kArrayOfValues);
    if (!element) return status::kInvalidFieldType;
    *out = std::make_unique<FLDCRepeat>(std::move(element));
    return status::kOk;
  }
  *out = scalarCodec(typeWord);
  return *out ? status::kOk : status::kInvalidFieldType;
}

// ---- FLDCFixed ----

FLDCFixed::FLDCFixed(std::uint32_t width, const char* xmlTypeName)
    : FLDConv(static_cast<std::int32_t>(width), fixedForm(width, width), xmlTypeName) {
  // Holds because the form above has equal packet and value bytes, which lets writers and readers
  // bypass the virtual calls.
  markPlainCopy();
}

// The copy is sized by width(), not by the length passed in; a width of 0 writes nothing.
std::uint8_t* FLDCFixed::writeValue(std::uint8_t* out, const void* value, std::int32_t) {
  return copyBytes(out, value, width());
}

const std::uint8_t* FLDCFixed::readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                         std::int32_t* length) {
  const std::int32_t w = width();
  if (dest && w > 0) std::memcpy(dest, in, static_cast<std::size_t>(w));
  if (extra) *extra = 0;
  if (length) *length = w;
  return in + w;
}

// ---- FLDCSingle ----

FLDCSingle::FLDCSingle() : FLDConv(4, fixedForm(8, 4), "r4") { markPlainRead(); }

std::uint8_t* FLDCSingle::writeValue(std::uint8_t* out, const void* value, std::int32_t) {
  std::memcpy(out, value, 4);
  // The padding is written explicitly so that no stale buffer bytes end up in the packet.
  std::memset(out + 4, 0, 4);
  return out + 8;
}

const std::uint8_t* FLDCSingle::readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                          std::int32_t* length) {
  if (dest) std::memcpy(dest, in, 4);
  if (extra) *extra = 0;
  if (length) *length = 4;
  // Steps over the 4 padding bytes as well, without looking at them.
  return in + 8;
}

// ---- FLDCBcd ----

FLDCBcd::FLDCBcd(std::uint32_t recordWidth)
    : FLDConv(kBcdPacketBytes, fixedForm(kBcdPacketBytes, kBcdPacketBytes), "fixed"),
      recordWidth_(recordWidth < kBcdPacketBytes ? recordWidth : kBcdPacketBytes) {
  // Replaces the base class default of 18. For a 10-byte field, writers then read 10 record bytes
  // and fill the other 8 with zeros.
  setWrittenRecordBytes(recordWidth_);
  // Only at full width are the packet bytes a straight copy of the field. Marking a narrower field
  // plain for writing would make writers copy 18 bytes and read past its end.
  if (recordWidth_ == kBcdPacketBytes) {
    markPlainCopy();
  } else {
    markPlainRead();  // reading copies all 18 bytes whatever the record width
  }
}

std::uint8_t* FLDCBcd::writeValue(std::uint8_t* out, const void* value, std::int32_t) {
  if (recordWidth_) std::memcpy(out, value, recordWidth_);
  std::memset(out + recordWidth_, 0, kBcdPacketBytes - recordWidth_);
  return out + kBcdPacketBytes;
}

// `dest` needs room for 18 bytes even when the record field is narrower.
const std::uint8_t* FLDCBcd::readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                       std::int32_t* length) {
  if (dest) std::memcpy(dest, in, kBcdPacketBytes);
  if (extra) *extra = 0;
  if (length) *length = kBcdPacketBytes;
  return in + kBcdPacketBytes;
}

// ---- FLDCVar8 / FLDCVar16 / FLDCVar32 ----

FLDCVar8::FLDCVar8() : FLDConv(1, varyingForm(1)) { markPlainCopy(); }

// The length must already have passed binaryWriteSize. A length of 300 would store the prefix 44
// but still copy 300 bytes, putting every later value out of step.
std::uint8_t* FLDCVar8::writeValue(std::uint8_t* out, const void* value, std::int32_t length) {
  out[0] = static_cast<std::uint8_t>(length);
  return copyBytes(out + 1, value, length);
}

const std::uint8_t* FLDCVar8::readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                        std::int32_t* length) {
  return readVarying(1, dest, in, extra, length);
}

FLDCVar16::FLDCVar16() : FLDConv(2, varyingForm(2)) { markPlainCopy(); }

std::uint8_t* FLDCVar16::writeValue(std::uint8_t* out, const void* value, std::int32_t length) {
  // Keeps only the low 16 bits, so lengths above 65535 have to be refused beforehand.
  storeU16(out, static_cast<std::uint16_t>(length));
  return copyBytes(out + 2, value, length);
}

const std::uint8_t* FLDCVar16::readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                         std::int32_t* length) {
  return readVarying(2, dest, in, extra, length);
}

FLDCVar32::FLDCVar32() : FLDConv(4, varyingForm(4)) { markPlainCopy(); }

// The prefix is signed: a length of -1 is stored as it is, no bytes follow, and readVarying hands
// the -1 back.
std::uint8_t* FLDCVar32::writeValue(std::uint8_t* out, const void* value, std::int32_t length) {
  storeI32(out, length);
  return copyBytes(out + 4, value, length);
}

const std::uint8_t* FLDCVar32::readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                         std::int32_t* length) {
  return readVarying(4, dest, in, extra, length);
}

// ---- FLDCRepeat ----

FLDCRepeat::FLDCRepeat(std::unique_ptr<FLDConv> element)
    : FLDConv(4, BinaryForm{BinaryLayout::Repeat, element->binaryForm().packetBytes,
                            static_cast<std::uint32_t>(element->width())}),
      element_(std::move(element)) {}

// Takes the element count from the record, not from `length`; binaryWriteSize has to check that
// the two agree first.
std::uint8_t* FLDCRepeat::writeValue(std::uint8_t* out, const void* value, std::int32_t) {
  const auto* in = static_cast<const std::uint8_t*>(value);
  const std::int32_t c = loadI32(in);
  out = count_.writeValue(out, in, 4);
  const std::int32_t stride = element_->width();
  const std::uint8_t* item = in + 4;
  // The input moves by the record width while the output moves by what the element codec wrote.
  // Three singles take 4 + 12 record bytes but 4 + 24 packet bytes.
  for (std::int32_t i = 0; i < c; ++i, item += stride)
    out = element_->writeValue(out, item, stride);
  return out;
}

const std::uint8_t* FLDCRepeat::readValue(void* dest, const std::uint8_t* in, std::int32_t* extra,
                                          std::int32_t* length) {
  std::int32_t c = 0;
  in = count_.readValue(&c, in, nullptr, nullptr);
  // A negative count is read as an empty array, so the record gets count 0 and *length becomes 4.
  if (c < 0) c = 0;
  const std::int32_t stride = element_->width();
  auto* d = static_cast<std::uint8_t*>(dest);
  // With a destination each element goes through its codec, since its packet and record sizes may
  // differ. Without one, the elements are skipped by multiplication, which relies on their fixed
  // packet size.
  if (d) {
    storeI32(d, c);
    d += 4;
    for (std::int32_t i = 0; i < c; ++i, d += stride)
      in = element_->readValue(d, in, nullptr, nullptr);
  } else {
    in += static_cast<std::size_t>(c) * binaryForm().packetBytes;
  }
  if (extra) *extra = 0;
  // Reports the size of the record form, not of the packet. The product is formed in 64 bits so it
  // cannot overflow before the cast; measureBinaryValueAs refuses totals above 0x7FFFFFFF.
  if (length) *length = static_cast<std::int32_t>(4 + static_cast<std::int64_t>(c) * stride);
  return in;
}

}  // namespace ostrel
