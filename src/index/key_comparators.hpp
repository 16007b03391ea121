// Key comparators: one object per key field, comparing two stored values of the field's type.
// A null value pointer stands for an absent (null) value.
#pragma once

#include <cstdint>
#include <memory>

#include "core/records.hpp"

namespace ostrel {

// Engine field type codes a comparator is chosen by.
namespace fieldtype {
inline constexpr std::int32_t kString = 1;
inline constexpr std::int32_t kDate = 2;
inline constexpr std::int32_t kBlob = 3;
inline constexpr std::int32_t kBoolean = 4;
inline constexpr std::int32_t kInt16 = 5;
inline constexpr std::int32_t kInt32 = 6;
inline constexpr std::int32_t kFloat = 7;
inline constexpr std::int32_t kBcd = 8;
inline constexpr std::int32_t kBytes = 9;
inline constexpr std::int32_t kTime = 10;
inline constexpr std::int32_t kTimeStamp = 11;
inline constexpr std::int32_t kUInt16 = 12;
inline constexpr std::int32_t kUInt32 = 13;
inline constexpr std::int32_t kExtended = 14;
inline constexpr std::int32_t kVarBytes = 15;
inline constexpr std::int32_t kInt64 = 18;
inline constexpr std::int32_t kUInt64 = 19;
inline constexpr std::int32_t kAdt = 20;
inline constexpr std::int32_t kArray = 21;
inline constexpr std::int32_t kReference = 22;
inline constexpr std::int32_t kNestedTable = 23;
inline constexpr std::int32_t kSqlTimeStamp = 24;
inline constexpr std::int32_t kFmtBcd = 25;
inline constexpr std::int32_t kSingle = 27;
inline constexpr std::int32_t kInt8 = 28;
inline constexpr std::int32_t kUInt8 = 29;
inline constexpr std::int32_t kSqlTimeStampOffset = 36;
inline constexpr std::int32_t kBoolean8 = 0x1003;
inline constexpr std::int32_t kBoolean32 = 0x1004;
inline constexpr std::int32_t kUniString = 0x1007;
}  // namespace fieldtype

// True for the types that cannot be key fields.
bool isUnkeyableFieldType(std::int32_t fieldType);

// Base of the comparator family.
class FLDCompare {
 public:
  FLDCompare(std::int32_t fldLen, bool descending) : fldLen_(fldLen), descending_(descending) {}
  virtual ~FLDCompare() = default;
  FLDCompare(const FLDCompare&) = delete;
  FLDCompare& operator=(const FLDCompare&) = delete;

  // -1, 0 or 1, with the null rule (absent values are equal to each other and sort first) and
  // negated for a descending key.
  int compareValues(const std::uint8_t* left, const std::uint8_t* right) const {
    int r;
    if (!left || !right) {
      r = left ? 1 : (right ? -1 : 0);
    } else {
      r = comparePresent(left, right);
    }
    return descending_ ? -r : r;
  }
  // Copies one value of the field (iFldLen bytes).
  virtual void copyValue(std::uint8_t* destination, const std::uint8_t* source) const;

  // Text comparators only: compares the first `prefixChars` characters of both values
  // (ascending, without the null rule). Other comparators compare the whole values.
  virtual int comparePrefix(const std::uint8_t* left, const std::uint8_t* right,
                            std::uint32_t prefixChars) const;

  bool descending() const { return descending_; }
  std::int32_t fieldLength() const { return fldLen_; }

  // The ascending comparison of two present values: -1, 0 or 1.
  virtual int comparePresent(const std::uint8_t* left, const std::uint8_t* right) const = 0;

 protected:
  std::int32_t fldLen_;
  bool descending_;
};

// Everything a comparator is made from.
struct ComparatorSpec {
  const DSFLDDesc* field;
  bool descending;
  bool caseInsensitive;
  std::uint32_t lcid;      // dataset locale, 0 when none
  std::uint32_t codePage;  // code page of String values
};

// Creates the comparator class that serves the field's type (FLDObj for unlisted types).
// Null on allocation failure.
std::unique_ptr<FLDCompare> makeComparator(const ComparatorSpec& spec);

}  // namespace ostrel
