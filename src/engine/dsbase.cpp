// DSBASE construction and destruction, and the IDSBase slots that are not about fields, records
// or attributes: status texts, value comparison, nested datasets, structure clones, index
// delegation and the slots the conversion does not use.
#include "engine/dsbase.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/status_texts.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace {

namespace fld = types::fld;

// Compares field values, reports status texts, passes index calls on under the lock, and manages
// the links between a dataset and its nested children. Cloning flattens the field definitions,
// children included, into one list and has a new dataset define itself from it. Value comparison
// and status texts use no dataset state and so run without the lock.
int sign(std::int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

std::int32_t difference(std::int64_t a, std::int64_t b) {
  // Differences that do not fit 32 bits are reduced to their sign.
  const std::int64_t d = a - b;
  // Keeps the size of the difference where it fits: 7 against 3 gives 4, while -2147483648 against
  // 1 gives -1.
  if (d >= INT32_MIN && d <= INT32_MAX) return static_cast<std::int32_t>(d);
  return sign(d);
}

std::int32_t differenceUnsigned(std::uint64_t a, std::uint64_t b) {
  if (a == b) return 0;
  // Subtracts only when both values fit a signed 32-bit integer. Larger ones are compared
  // directly, since a 64-bit unsigned difference may not fit a signed type.
  if (a <= INT32_MAX && b <= INT32_MAX) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
  }
  return a < b ? -1 : 1;
}

// The record-form width of a value of `type` whose iUnits1 is `units`.
std::size_t valueWidth(std::int32_t type, std::int32_t units) {
  const std::size_t u = units > 0 ? static_cast<std::size_t>(units) : 0;
  switch (type) {
    case fld::Bcd:
    case fld::FmtBcd: {
      // Two units share a byte, with an odd one rounded up: 5 units give 3 + 2 = 5 bytes, and 0
      // units give 34.
      const std::size_t half = u / 2 + u % 2;
      return half ? half + 2 : 34;
    }
    case fld::Bytes:
      return u;
    case fld::VarBytes:
    case fld::UniString:
      return u + 2;
    case fld::Extended:
      return 10;
    case fld::Blob:
    case fld::NestedTable:
      return 4;
    default:
      return u;
  }
}

int compareTimeStamp(const std::uint8_t* a, const std::uint8_t* b, bool withOffset) {
  // The six 16-bit parts are compared in storage order and the first that differs decides. The
  // 32-bit part at offset 12 matters only when all six are equal.
  for (int k = 0; k < 6; ++k) {
    const int d = static_cast<int>(loadU16(a + 2 * k)) - static_cast<int>(loadU16(b + 2 * k));
    if (d) return sign(d);
  }
  const std::uint32_t fa = loadU32(a + 12);
  const std::uint32_t fb = loadU32(b + 12);
  if (fa != fb) return fa < fb ? -1 : 1;
  // The two words at offsets 16 and 18 only break a tie, so values with equal leading parts but
  // different offsets are not equal.
  if (withOffset) {
    for (int k = 0; k < 2; ++k) {
      const int d =
          static_cast<int>(loadU16(a + 16 + 2 * k)) - static_cast<int>(loadU16(b + 16 + 2 * k));
      if (d) return sign(d);
    }
  }
  return 0;
}

}  // namespace

DSBASE::DSBASE() = default;

DSBASE::~DSBASE() {
  platform::LockGuard guard(lock_);
  // A child someone else still holds no longer has a parent.
  for (NestedLink& link : nested_) {
    // The child may outlive this object through another reference, and its parent_ would then
    // point to freed memory.
    if (link.child) link.child->parent_ = nullptr;
  }
  nested_.clear();
  activeReader_.reset();
  parkedReader_.reset();
}

StatusCode DSBASE::ListIndexDescs(DSIDXDesc* out) {
  platform::LockGuard guard(lock_);
  if (!out) return status::kInvalidParameter;
  return indexes_.ListIndexDescs(out);
}

StatusCode DSBASE::DefineIndex(const DSIDXDesc* desc) {
  platform::LockGuard guard(lock_);
  try {
    return indexes_.DefineIndex(desc);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSBASE::DiscardIndex(const char* name) {
  platform::LockGuard guard(lock_);
  return indexes_.DiscardIndex(name);
}

StatusCode DSBASE::StatusText(StatusCode code, char* buffer) {
  // A null buffer counts as success, even for a code that has no text.
  if (!buffer) return status::kOk;
  buffer[0] = 0;
  // The texts are ASCII, the same in UTF-8 and in every ANSI code page.
  const std::string_view text = platform::statusText(code);
  if (text.empty()) return status::kNotFound;
  // Longer texts are cut at 127 bytes; with the terminator, the caller's buffer needs up to 128.
  const std::size_t n = std::min<std::size_t>(text.size(), 127);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return status::kOk;
}

std::int32_t DSBASE::CompareFieldValues(std::int32_t fieldType, const void* value1,
                                        const void* value2, std::int32_t units, std::int32_t) {
  // Two nulls are equal, and a null sorts before any value.
  if (!value1 && !value2) return 0;
  if (!value2) return 1;
  if (!value1) return -1;
  const auto* a = static_cast<const std::uint8_t*>(value1);
  const auto* b = static_cast<const std::uint8_t*>(value2);
  switch (fieldType) {
    case fld::Int8:
    case fld::Int16:
      // Int8 is read as 16 bits too, so the caller must pass two bytes even for the 8-bit types;
      // the unsigned and Boolean cases below do the same.
      return difference(loadI16(a), loadI16(b));
    case fld::UInt8:
    case fld::UInt16:
    case fld::Boolean:
    case fld::Boolean8:
      return difference(loadU16(a), loadU16(b));
    case fld::Int32:
    case fld::Date:
    case fld::Time:
      return difference(loadI32(a), loadI32(b));
    case fld::UInt32:
    case fld::Boolean32:
      return differenceUnsigned(loadU32(a), loadU32(b));
    case fld::Int64:
      return sign(loadI64(a) < loadI64(b) ? -1 : (loadI64(a) > loadI64(b) ? 1 : 0));
    case fld::UInt64:
      return differenceUnsigned(loadU64(a), loadU64(b));
    case fld::Float:
    case fld::TimeStamp:
      return loadF64(a) == loadF64(b) ? 0 : 1;
    case fld::Single:
      return loadF32(a) == loadF32(b) ? 0 : 1;
    case fld::String: {
      // Bounds the search for a terminator: 10 units read at most 11 bytes, and without units the
      // limit is 65535.
      const std::size_t max = units > 0 ? static_cast<std::size_t>(units) + 1 : 0xFFFF;
      const std::size_t la = strnlen(reinterpret_cast<const char*>(a), max);
      const std::size_t lb = strnlen(reinterpret_cast<const char*>(b), max);
      // Length decides before content, so "b" against "aa" gives -1. Equal lengths let memcmp
      // cover both strings fully.
      if (la != lb) return la < lb ? -1 : 1;
      return sign(std::memcmp(a, b, la));
    }
    case fld::SqlTimeStamp:
      return compareTimeStamp(a, b, false);
    case fld::SqlTimeStampOffset:
      return compareTimeStamp(a, b, true);
    default:
      return sign(std::memcmp(a, b, valueWidth(fieldType, units)));
  }
}

StatusCode DSBASE::NestedDataset(std::uint32_t fieldNo, TDSBASE** out) {
  platform::LockGuard guard(lock_);
  if (!out) return status::kInvalidParameter;
  *out = nullptr;
  DSBASE* child = nullptr;
  // Field 0 asks for the first nested table field that has a child; other numbers are 1-based
  // field numbers.
  if (fieldNo == 0) {
    for (std::size_t i = 0; !child && i < fields_.size(); ++i) {
      if (fields_[i].iFldType == fld::NestedTable)
        child = nestedChild(static_cast<std::uint32_t>(i + 1));
    }
  } else {
    child = nestedChild(fieldNo);
  }
  if (!child) return status::kNotApplicable;
  // The reference is for the caller, because nestedChild returns a borrowed pointer.
  child->AddRef();
  *out = child;
  return status::kOk;
}

DSBASE* DSBASE::nestedChild(std::uint32_t fieldNo) const {
  for (const NestedLink& link : nested_) {
    if (link.fieldNo == fieldNo) return link.child.get();
  }
  return nullptr;
}

StatusCode DSBASE::CloneStructure(std::uint32_t kind, bool, bool, TDSBASE** out) {
  if (!out) return status::kInvalidParameter;
  *out = nullptr;
  RefPtr<DSBASE> clone;
  OSTREL_RETURN_IF_ERROR(cloneStructure(kind, clone));
  *out = clone.detach();
  return status::kOk;
}

StatusCode DSBASE::cloneStructure(std::uint32_t kind, RefPtr<DSBASE>& out) {
  platform::LockGuard guard(lock_);
  if (fields_.empty()) return status::kNotApplicable;
  try {
    // The definition in DefineFields form: collapsed, nested children inline after their field,
    // computed values cleared; a child's link field is added again by its definition.
    std::vector<DSFLDDesc> list;
    struct Builder {
      static void add(const DSBASE& ds, std::vector<DSFLDDesc>& list) {
        std::vector<DSFLDDesc> own;
        ds.collapsedFields(own);
        for (std::size_t i = 0; i < own.size(); ++i) {
          DSFLDDesc d = own[i];
          if ((d.iFldAttr & faLink) && d.bCalculated == 2) continue;
          if (d.iFldType == fld::Adt || d.iFldType == fld::Array) d.iUnits2 = 0;
          // Positions and ids belong to the source's own layout, so they are cleared in the copy
          // handed to DefineFields.
          d.iFldOffsInRec = d.iNullOffsInRec = 0;
          d.iFieldID = d.iFieldIDParent = 0;
          if (d.iFldType == fld::Blob || d.iFldType == fld::NestedTable) d.iFldLen = 0;
          list.push_back(d);
          if (d.iFldType == fld::NestedTable) {
            // An index rather than a reference, because the recursive call appends to the list and
            // may move its storage.
            const std::size_t at = list.size() - 1;
            // Looks up the child by the id in own[i], since the copy's id has already been
            // cleared.
            if (DSBASE* child = ds.nestedChild(own[i].iFieldID)) add(*child, list);
            // Counts every descriptor the child added, deeper levels included: with the table at
            // index 4 and a list grown to 8, the result is 3. Without a child it is 0.
            list[at].iUnits2 = static_cast<std::int32_t>(list.size() - at - 1);
          }
        }
      }
    };
    Builder::add(*this, list);
    std::string cloneName = name_;
    if (kind == 1) cloneName += "_DELTA";
    if (kind == 2) {
      for (int k = 0; k < kErrorFieldCount; ++k) {
        // Zeroed first, so the name stays terminated although only its characters are copied.
        DSFLDDesc d{};
        std::memcpy(d.szName, kErrorFieldNames[k], std::strlen(kErrorFieldNames[k]));
        // Items 2 and 3, ERROR_MESSAGE and ERROR_CONTEXT, are strings of 255 units; the other four
        // are 32-bit integers.
        const bool text = k == 2 || k == 3;
        d.iFldType = text ? fld::String : fld::Int32;
        d.iUnits1 = text ? 255 : 0;
        list.push_back(d);
      }
    }
    DSBASE* clone = new (std::nothrow) DSBASE();
    if (!clone) return status::kNoMemory;
    // Holds the clone so that an early return from DefineFields releases it.
    RefPtr<DSBASE> hold(clone);
    clone->props_.streamMode = props_.streamMode;
    clone->props_.utf8Strings = props_.utf8Strings;
    clone->props_.codePage = props_.codePage;
    OSTREL_RETURN_IF_ERROR(clone->DefineFields(static_cast<std::uint32_t>(list.size()), list.data(),
                                               cloneName.c_str()));
    // Set only after the definition succeeded, so a failure leaves the caller's pointer as it was.
    out = std::move(hold);
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

// ---- Slots outside this engine's conversion road ----

StatusCode DSBASE::Reserved23() { return status::kNotApplicable; }
StatusCode DSBASE::Reserved24() { return status::kNotApplicable; }
StatusCode DSBASE::Reserved25() { return status::kNotApplicable; }
StatusCode DSBASE::Reserved26() { return status::kOk; }

}  // namespace ostrel
