// Key comparators: one object per key field, comparing two stored values of the field's type.
// A null value pointer stands for an absent (null) value.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/records.hpp"
#include "types/field_types.hpp"

namespace ostrel {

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

  // How a bulk build may key each value once and then sort by the keys alone, instead of
  // calling the comparison for every pair. The keys order present values exactly as
  // comparePresent does, equal keys for equal values.
  enum class KeyForm {
    Compared,  // no such key: values are compared through comparePresent
    Word,      // keyWord: unsigned 64-bit words
    Bytes,     // appendKeyBytes: byte strings, compared bytewise and then the shorter first
  };
  virtual KeyForm keyForm() const { return KeyForm::Compared; }
  virtual std::uint64_t keyWord(const std::uint8_t* value) const;
  // Appends the key of a present value to `out` (may throw std::bad_alloc).
  virtual void appendKeyBytes(const std::uint8_t* value, std::vector<std::uint8_t>& out) const;

  bool descending() const { return descending_; }
  std::int32_t fieldLength() const { return fldLen_; }

  // The ascending comparison of two present values: -1, 0 or 1.
  virtual int comparePresent(const std::uint8_t* left, const std::uint8_t* right) const = 0;

 protected:
  std::int32_t fldLen_;
  bool descending_;
};

// Everything a comparator is made from.
struct ComparatorParams {
  const DSFLDDesc* field;
  bool descending;
  bool caseInsensitive;
  std::uint32_t lcid;      // dataset locale, 0 when none
  std::uint32_t codePage;  // code page of String values
};

// Creates the comparator class that serves the field's type (FLDObj for unlisted types).
// Null on allocation failure.
std::unique_ptr<FLDCompare> makeComparator(const ComparatorParams& params);

}  // namespace ostrel
