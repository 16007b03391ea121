// The key comparator classes, one per family of field types.
#include "index/key_comparators.hpp"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/byte_order.hpp"
#include "platform/codepage.hpp"
#include "platform/collation.hpp"

namespace ostrel {

namespace {

// Gives exactly -1, 0 or 1 from `<` alone. Subtracting instead would wrap for unsigned lengths and
// overflow for wide integers. FLDCompare::compareValues negates the result for a descending key,
// which is harmless for these three values.
template <class T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// memcmp promises only the sign of its result, not its size, so the outcome is reduced here to the
// -1, 0 or 1 that comparePresent must return.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Fixed-width integers, read little-endian from the first sizeof(T) bytes.
template <class T>
T loadLE(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  // Each byte is widened to U before the shift, so byte 3 of a 32-bit value never shifts into the
  // sign bit of an int. The bytes 0x34 0x12 give 0x1234 on any host, and the address need not be
  // aligned.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return static_cast<T>(v);
}

// Reads sizeof(T) bytes whatever fldLen_ says, so makeComparator must pair each T with a field
// type that stores at least that many bytes.
template <class T>
class FLDInteger : public FLDCompare {
 public:
  using FLDCompare::FLDCompare;
  int comparePresent(const std::uint8_t* l, const std::uint8_t* r) const override {
    return threeWay(loadLE<T>(l), loadLE<T>(r));
  }
  KeyForm keyForm() const override { return KeyForm::Word; }
  // Signed values are offset by the sign bit so that the unsigned order is the signed one.
  std::uint64_t keyWord(const std::uint8_t* v) const override {
    const T x = loadLE<T>(v);
    if constexpr (std::is_signed_v<T>) {
      // The value is sign-extended to 64 bits before the top bit is flipped, so one rule serves
      // every width. For Int8, -1 becomes 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000,
      // which keeps -1 first in unsigned order.
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(x)) ^ (std::uint64_t{1} << 63);
    } else {
      return static_cast<std::uint64_t>(x);
    }
  }
};

using FLDInt8 = FLDInteger<std::int8_t>;
using FLDInt16 = FLDInteger<std::int16_t>;
using FLDInt32 = FLDInteger<std::int32_t>;
using FLDInt64 = FLDInteger<std::int64_t>;
using FLDUInt8 = FLDInteger<std::uint8_t>;
using FLDUInt16 = FLDInteger<std::uint16_t>;
using FLDUInt32 = FLDInteger<std::uint32_t>;
using FLDUInt64 = FLDInteger<std::uint64_t>;

// Not-a-number on either side: the left value counts as the smaller.
template <class F>
int compareFloating(F a, F b) {
  // Must come before threeWay: a NaN is neither less nor greater than anything, so threeWay would
  // report it equal to every number.
  if (std::isnan(a) || std::isnan(b)) return -1;
  // Widening a float or double to long double is exact, so it cannot change the order or make two
  // different values equal.
  const long double x = a;
  const long double y = b;
  return threeWay(x, y);
}

// Single and Float, compared in extended precision.
template <class F>
class FLDFloating : public FLDCompare {
 public:
  using FLDCompare::FLDCompare;
  int comparePresent(const std::uint8_t* l, const std::uint8_t* r) const override {
    F a, b;
    // memcpy is used because a stored value need not be aligned for F. The bytes are taken in the
    // host's order, unlike in loadLE.
    std::memcpy(&a, l, sizeof(F));
    std::memcpy(&b, r, sizeof(F));
    return compareFloating(a, b);
  }
};

using FLDSingle = FLDFloating<float>;
using FLDFloat = FLDFloating<double>;

// Packed decimal: byte 0 precision, byte 1 scale (bits 0-5) and sign (bit 7), then digits.
class FLDBcd : public FLDCompare {
 public:
  using FLDCompare::FLDCompare;
  int comparePresent(const std::uint8_t* l, const std::uint8_t* r) const override {
    // Identical bytes are equal without any decoding. Past this point the values differ in at
    // least one byte of the field.
    if (std::memcmp(l, r, static_cast<std::size_t>(fldLen_)) == 0) return 0;
    const bool ln = (l[1] & 0x80) != 0;
    const bool rn = (r[1] & 0x80) != 0;
    if (ln != rn) return ln ? -1 : 1;
    const int lp = digits(l), rp = digits(r);
    // Precision minus scale is the number of digits before the decimal point. Precision 3 with
    // scale 1 (12.5) has two and precision 3 with scale 2 (3.75) has one, so 12.5 is larger
    // without a digit being read.
    const int li = lp - (l[1] & 0x3F), ri = rp - (r[1] & 0x3F);
    int res;
    if (li != ri) {
      res = li > ri ? 1 : -1;
    } else {
      res = 0;
      const int common = lp < rp ? lp : rp;
      // With equally many integer digits, position i has the same weight on both sides, so the
      // first difference decides: 12.5 against 12.34 agrees on 1 and 2, then 5 beats 3.
      for (int i = 0; i < common && res == 0; ++i) res = threeWay(digitAt(l, i), digitAt(r, i));
      // One value ran out of digits with no difference found, so the higher precision counts as
      // larger: 12.5 sorts before 12.51.
      if (res == 0) res = threeWay(lp, rp);
    }
    // Up to here only magnitudes were compared, and both signs are the same. Two negatives reverse
    // the result: -12.5 has the larger magnitude and sorts before -3.75.
    return ln ? -res : res;
  }

 private:
  // The precision, kept within the digits the field's bytes can hold.
  int digits(const std::uint8_t* v) const {
    // Two bytes are the precision and scale, the rest hold two digits each, so a 34-byte field
    // holds at most 64. The limit keeps digitAt inside the field when the stored precision is
    // larger.
    const int most = fldLen_ > 2 ? (fldLen_ - 2) * 2 : 0;
    const int p = v[0];
    return p < most ? p : most;
  }
  // Digits are packed high half first: digit 2 is the high half of v[3] and digit 3 its low half.
  static int digitAt(const std::uint8_t* v, int i) {
    const std::uint8_t b = v[2 + i / 2];
    return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
  }
};

// Zero-terminated 8-bit text through the locale-aware comparison.
class FLDString : public FLDCompare {
 public:
  FLDString(const ComparatorParams& s)
      : FLDCompare(s.field->iFldLen, s.descending),
        ignoreCase_(s.caseInsensitive),
        lcid_(s.lcid),
        codePage_(s.codePage) {}
  int comparePresent(const std::uint8_t* l, const std::uint8_t* r) const override {
    return sign(platform::compareAnsi(lcid_, ignoreCase_, codePage_, text(l), text(r)));
  }
  KeyForm keyForm() const override { return KeyForm::Bytes; }
  // The sort key must be built with the same locale, case flag and code page as comparePresent.
  // Otherwise an index built in bulk would be ordered differently from one maintained by
  // comparisons.
  void appendKeyBytes(const std::uint8_t* v, std::vector<std::uint8_t>& out) const override {
    platform::appendSortKeyAnsi(lcid_, ignoreCase_, codePage_, text(v), out);
  }
  int comparePrefix(const std::uint8_t* l, const std::uint8_t* r,
                    std::uint32_t chars) const override {
    return sign(platform::compareAnsi(lcid_, ignoreCase_, codePage_, prefix(text(l), chars),
                                      prefix(text(r), chars)));
  }

 private:
  // Returns a view into the stored value, not a copy. The search for the terminator stops at
  // fldLen_, so text that fills its field without a zero still ends there.
  std::string_view text(const std::uint8_t* v) const {
    const char* c = reinterpret_cast<const char*>(v);
    return std::string_view(c, strnlen(c, static_cast<std::size_t>(fldLen_)));
  }
  // The first `chars` characters of the text, a multi-byte character counting once.
  std::string_view prefix(std::string_view t, std::uint32_t chars) const {
    std::size_t i = 0;
    const bool utf8 = codePage_ == platform::kCodePageUtf8;
    const bool dbcs = !utf8 && platform::isMultiByteCodePage(codePage_);
    // Each pass takes one character. In UTF-8 the bytes 61 C3 A9 62 with chars 2 give three bytes:
    // 61, then C3 with its continuation byte A9. A count beyond the text yields the whole text.
    for (std::uint32_t n = 0; n < chars && i < t.size(); ++n) {
      const auto b = static_cast<std::uint8_t>(t[i]);
      ++i;
      if (utf8) {
        while (i < t.size() && (static_cast<std::uint8_t>(t[i]) & 0xC0) == 0x80) ++i;
      } else if (dbcs && i < t.size() && platform::isLeadByte(codePage_, b)) {
        // The second byte is skipped only if there is one, so a lead byte at the very end of the
        // text counts as a character by itself.
        ++i;
      }
    }
    return t.substr(0, i);
  }

  bool ignoreCase_;
  std::uint32_t lcid_;
  std::uint32_t codePage_;
};

// UTF-16 text: a 16-bit byte length, then the units.
class FLDUniCode : public FLDCompare {
 public:
  FLDUniCode(const ComparatorParams& s)
      : FLDCompare(s.field->iFldLen, s.descending), ignoreCase_(s.caseInsensitive), lcid_(s.lcid) {}
  int comparePresent(const std::uint8_t* l, const std::uint8_t* r) const override {
    // The limit means "no limit": the stored length is 16 bits, so a value never has more than
    // 32767 units.
    return comparePrefix(l, r, 0xFFFFFFFFu);
  }
  int comparePrefix(const std::uint8_t* l, const std::uint8_t* r,
                    std::uint32_t chars) const override {
    load(l, chars, left_);
    load(r, chars, right_);
    return sign(platform::compareWide(lcid_, ignoreCase_, left_, right_));
  }
  KeyForm keyForm() const override { return KeyForm::Bytes; }
  void appendKeyBytes(const std::uint8_t* v, std::vector<std::uint8_t>& out) const override {
    // Overwrites left_, the same buffer comparePrefix uses, so one comparator object must not
    // build a key and compare at the same time.
    load(v, 0xFFFFFFFFu, left_);
    platform::appendSortKeyWide(lcid_, ignoreCase_, left_, out);
  }

 private:
  // Copies the units out (values in the store need not be 2-byte aligned).
  void load(const std::uint8_t* v, std::uint32_t chars, std::u16string& out) const {
    std::size_t bytes = loadU16(v);
    const std::size_t room = fldLen_ > 2 ? static_cast<std::size_t>(fldLen_ - 2) : 0;
    // A stored length larger than the field is cut to the room after the length word. In a 22-byte
    // field a length of 25 becomes 20, which is 10 units; an odd last byte is dropped by the
    // division.
    if (bytes > room) bytes = room;
    std::size_t units = bytes / 2;
    if (units > chars) units = chars;
    out.resize(units);
    for (std::size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(loadU16(v + 2 + 2 * i));
  }

  bool ignoreCase_;
  std::uint32_t lcid_;
  // Scratch buffers reused across comparisons (comparisons run under the dataset's lock).
  mutable std::u16string left_, right_;
};

// A 16-bit length, then the bytes: bytewise over the shorter, then the shorter first.
class FLDVarBytes : public FLDCompare {
 public:
  using FLDCompare::FLDCompare;
  int comparePresent(const std::uint8_t* l, const std::uint8_t* r) const override {
    const std::size_t ll = length(l), rl = length(r);
    const std::size_t common = ll < rl ? ll : rl;
    // If either value is empty, memcmp is skipped and the lengths decide. The bytes 01 02 sort
    // before 01 02 00.
    const int c = common ? std::memcmp(l + 2, r + 2, common) : 0;
    if (c != 0) return sign(c);
    return threeWay(ll, rl);
  }

 private:
  // Limits the stored length to the bytes after the length word, so comparePresent never reads
  // beyond the field.
  std::size_t length(const std::uint8_t* v) const {
    const std::size_t n = loadU16(v);
    const std::size_t room = fldLen_ > 2 ? static_cast<std::size_t>(fldLen_ - 2) : 0;
    return n < room ? n : room;
  }
};

// Year, month, day, hour, minute, second (16-bit), fraction (32-bit), and with an offset the
// offset hour and minute (16-bit), compared in that order.
class FLDTimeStamp : public FLDCompare {
 public:
  FLDTimeStamp(std::int32_t fldLen, bool descending, bool withOffset)
      : FLDCompare(fldLen, descending), withOffset_(withOffset) {}
  int comparePresent(const std::uint8_t* l, const std::uint8_t* r) const override {
    // The six 16-bit parts lie at offsets 0 to 10, most significant first, so the first difference
    // settles the order. The fraction follows at 12, the offset hour at 16 and the offset minute
    // at 18.
    for (int i = 0; i < 6; ++i) {
      const int c = threeWay(loadU16(l + 2 * i), loadU16(r + 2 * i));
      if (c) return c;
    }
    const int c = threeWay(loadU32(l + 12), loadU32(r + 12));
    if (c || !withOffset_) return c;
    for (int i = 0; i < 2; ++i) {
      const int d = threeWay(loadU16(l + 16 + 2 * i), loadU16(r + 16 + 2 * i));
      if (d) return d;
    }
    return 0;
  }

 private:
  bool withOffset_;
};

// Unsigned bytes over the field length, first byte most significant.
class FLDObj : public FLDCompare {
 public:
  using FLDCompare::FLDCompare;
  int comparePresent(const std::uint8_t* l, const std::uint8_t* r) const override {
    return fldLen_ > 0 ? sign(std::memcmp(l, r, static_cast<std::size_t>(fldLen_))) : 0;
  }
};

}  // namespace

// Copies the full field length, including any bytes after a shorter text. Both buffers must hold
// that many bytes and must not overlap.
void FLDCompare::copyValue(std::uint8_t* destination, const std::uint8_t* source) const {
  if (fldLen_ > 0) std::memcpy(destination, source, static_cast<std::size_t>(fldLen_));
}

// Placeholder for comparators whose keyForm is not Word. Zero carries no order, so callers must
// check keyForm first; the same holds for appendKeyBytes and Bytes.
std::uint64_t FLDCompare::keyWord(const std::uint8_t*) const { return 0; }

void FLDCompare::appendKeyBytes(const std::uint8_t*, std::vector<std::uint8_t>&) const {}

int FLDCompare::comparePrefix(const std::uint8_t* left, const std::uint8_t* right,
                              std::uint32_t) const {
  return comparePresent(left, right);
}

bool isUnkeyableFieldType(std::int32_t t) {
  using namespace types::fld;
  return t == Blob || t == Adt || t == Array || t == NestedTable || t == Reference;
}

// The field descriptor is read only during this call; the comparator keeps copies of what it
// needs. Allocation does not throw, so a failure leaves c null and the caller receives an empty
// pointer to check.
std::unique_ptr<FLDCompare> makeComparator(const ComparatorParams& s) {
  using namespace types::fld;
  const std::int32_t len = s.field->iFldLen;
  const bool d = s.descending;
  FLDCompare* c = nullptr;
  switch (s.field->iFldType) {
    case Int8:
      c = new (std::nothrow) FLDInt8(len, d);
      break;
    case Int16:
      c = new (std::nothrow) FLDInt16(len, d);
      break;
    case Int32:
      c = new (std::nothrow) FLDInt32(len, d);
      break;
    case Int64:
      c = new (std::nothrow) FLDInt64(len, d);
      break;
    case UInt8:
    case Boolean8:
      c = new (std::nothrow) FLDUInt8(len, d);
      break;
    case UInt16:
    case Boolean:
      c = new (std::nothrow) FLDUInt16(len, d);
      break;
    case UInt32:
    case Boolean32:
    case Date:
    case Time:
      c = new (std::nothrow) FLDUInt32(len, d);
      break;
    case UInt64:
      c = new (std::nothrow) FLDUInt64(len, d);
      break;
    case Single:
      c = new (std::nothrow) FLDSingle(len, d);
      break;
    case Float:
    case TimeStamp:
      c = new (std::nothrow) FLDFloat(len, d);
      break;
    case Bcd:
    case FmtBcd:
      c = new (std::nothrow) FLDBcd(len, d);
      break;
    case String:
      c = new (std::nothrow) FLDString(s);
      break;
    case UniString:
      c = new (std::nothrow) FLDUniCode(s);
      break;
    case VarBytes:
      c = new (std::nothrow) FLDVarBytes(len, d);
      break;
    case SqlTimeStamp:
      c = new (std::nothrow) FLDTimeStamp(len, d, false);
      break;
    case SqlTimeStampOffset:
      c = new (std::nothrow) FLDTimeStamp(len, d, true);
      break;
    // Takes in the unkeyable types too, comparing their raw bytes, so they have to be refused
    // through isUnkeyableFieldType beforehand.
    default:
      c = new (std::nothrow) FLDObj(len, d);
      break;
  }
  return std::unique_ptr<FLDCompare>(c);
}

}  // namespace ostrel
