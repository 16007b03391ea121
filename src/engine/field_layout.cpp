// Field descriptors and record layout: array expansion and element names, nested tables moved
// into child datasets, the layout table, collapsing, DefineFields, AddCalcField, ListFieldDescs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/dsbase.hpp"
#include "platform/codepage.hpp"
#include "platform/collation.hpp"
#include "platform/memory_budget.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace {

namespace fld = types::fld;

constexpr std::int32_t kSubtypeText = 22;
constexpr std::int32_t kSubtypeWideText = 32;
constexpr std::int32_t kSubtypeAutoinc = 29;
constexpr std::int32_t kMaxFieldLength = 0xFFFB;
// Field numbers are 16-bit in descriptors.
constexpr std::size_t kMaxFields = 0xFFFF;

bool isStructured(std::int32_t type) { return type == fld::Adt || type == fld::Array; }

// The expanded list: arrays get one element block per element; the descriptors describing a
// nested table's child (iUnits2 of them after a NestedTable) are copied as they stand.
class Expander {
 public:
  Expander(const DSFLDDesc* in, std::size_t count, std::vector<DSFLDDesc>& out,
           std::vector<std::uint32_t>& firstOut)
      : in_(in), count_(count), out_(out), firstOut_(firstOut) {}

  StatusCode run() {
    firstOut_.assign(count_, 0);
    std::size_t i = 0;
    while (i < count_) OSTREL_RETURN_IF_ERROR(expandAt(i, 0));
    return status::kOk;
  }

 private:
  StatusCode push(const DSFLDDesc& d) {
    if (out_.size() >= kMaxFields) return status::kInvalidParameter;
    out_.push_back(d);
    return status::kOk;
  }
  StatusCode copyVerbatim(std::size_t& i, std::int64_t n) {
    if (n < 0 || static_cast<std::size_t>(n) > count_ - i) return status::kInvalidParameter;
    for (std::int64_t k = 0; k < n; ++k, ++i) {
      if (firstOut_[i] == 0) firstOut_[i] = static_cast<std::uint32_t>(out_.size() + 1);
      OSTREL_RETURN_IF_ERROR(push(in_[i]));
    }
    return status::kOk;
  }
  StatusCode expandAt(std::size_t& i, int depth) {
    if (i >= count_ || depth > 64) return status::kInvalidParameter;
    const DSFLDDesc& d = in_[i];
    if (firstOut_[i] == 0) firstOut_[i] = static_cast<std::uint32_t>(out_.size() + 1);
    ++i;
    OSTREL_RETURN_IF_ERROR(push(d));
    if (d.iFldType == fld::Array) {
      if (d.iUnits2 != 0) return copyVerbatim(i, d.iUnits2);  // already expanded
      if (d.iUnits1 <= 0 || i >= count_) return status::kInvalidParameter;
      const std::size_t blockStart = out_.size();
      OSTREL_RETURN_IF_ERROR(expandAt(i, depth + 1));
      const std::size_t blockLength = out_.size() - blockStart;
      if (static_cast<std::uint64_t>(blockLength) * static_cast<std::uint64_t>(d.iUnits1) >
          kMaxFields) {
        return status::kInvalidParameter;
      }
      nameElement(out_[blockStart], d.szName, 0);
      for (std::int32_t e = 1; e < d.iUnits1; ++e) {
        const std::size_t at = out_.size();
        for (std::size_t k = 0; k < blockLength; ++k) out_.push_back(out_[blockStart + k]);
        nameElement(out_[at], d.szName, e);
      }
      return status::kOk;
    }
    if (d.iFldType == fld::Adt) {
      for (std::int32_t c = 0; c < d.iUnits1; ++c) OSTREL_RETURN_IF_ERROR(expandAt(i, depth + 1));
      return status::kOk;
    }
    if (d.iFldType == fld::NestedTable && d.iUnits2 != 0) return copyVerbatim(i, d.iUnits2);
    return status::kOk;
  }
  // The array's name, cut so that "name[e]" fits in 31 bytes.
  static void nameElement(DSFLDDesc& d, const char* arrayName, std::int32_t e) {
    char suffix[16];
    const int suffixLength = std::snprintf(suffix, sizeof suffix, "[%d]", e);
    std::size_t base = strnlen(arrayName, 31);
    if (base + static_cast<std::size_t>(suffixLength) > 31) base = 31 - suffixLength;
    std::memset(d.szName, 0, sizeof d.szName);
    std::memcpy(d.szName, arrayName, base);
    std::memcpy(d.szName + base, suffix, static_cast<std::size_t>(suffixLength));
  }

  const DSFLDDesc* in_;
  std::size_t count_;
  std::vector<DSFLDDesc>& out_;
  std::vector<std::uint32_t>& firstOut_;
};

// Descendant counts over an expanded list, last to first; counts already set are kept.
StatusCode computeDescendants(std::vector<DSFLDDesc>& list) {
  const std::size_t n = list.size();
  for (std::size_t k = n; k-- > 0;) {
    DSFLDDesc& d = list[k];
    if (d.iUnits2 != 0 || !isStructured(d.iFldType)) continue;
    if (d.iFldType == fld::Array) {
      if (k + 1 >= n) return status::kInvalidParameter;
      const DSFLDDesc& e = list[k + 1];
      const std::int64_t span = 1 + (isStructured(e.iFldType) ? e.iUnits2 : 0);
      const std::int64_t total = static_cast<std::int64_t>(d.iUnits1) * span;
      if (total < 0 || total > static_cast<std::int64_t>(n - k - 1)) {
        return status::kInvalidParameter;
      }
      d.iUnits2 = static_cast<std::int32_t>(total);
    } else {
      std::int64_t total = 0;
      std::size_t child = k + 1;
      for (std::int32_t c = 0; c < d.iUnits1; ++c) {
        if (child >= n) return status::kInvalidParameter;
        const DSFLDDesc& e = list[child];
        const std::int64_t span = 1 + (isStructured(e.iFldType) ? e.iUnits2 : 0);
        total += span;
        child += static_cast<std::size_t>(span);
      }
      if (total > static_cast<std::int64_t>(n - k - 1)) return status::kInvalidParameter;
      d.iUnits2 = static_cast<std::int32_t>(total);
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    const DSFLDDesc& d = list[k];
    if (isStructured(d.iFldType) &&
        (d.iUnits2 < 0 || static_cast<std::size_t>(d.iUnits2) > n - k - 1)) {
      return status::kInvalidParameter;
    }
  }
  return status::kOk;
}

// Collapses [begin, end) of an expanded list into `out`: each Array keeps its first element
// block only.
void collapseRange(const std::vector<DSFLDDesc>& list, std::size_t begin, std::size_t end,
                   std::vector<DSFLDDesc>& out) {
  std::size_t i = begin;
  while (i < end) {
    const DSFLDDesc& d = list[i];
    out.push_back(d);
    if (d.iFldType == fld::Array && d.iUnits1 > 0 && d.iUnits2 > 0) {
      const std::size_t span = static_cast<std::size_t>(d.iUnits2 / d.iUnits1);
      const std::size_t blockEnd = std::min(end, i + 1 + span);
      collapseRange(list, i + 1, blockEnd, out);
      i = std::min(end, i + 1 + static_cast<std::size_t>(d.iUnits2));
    } else {
      ++i;
    }
  }
}

}  // namespace

std::uint32_t DSBASE::textCodePage() const {
  return props_.utf8Strings ? platform::kCodePageUtf8
                            : (props_.codePage ? props_.codePage : platform::systemAnsiCodePage());
}

std::uint32_t DSBASE::valueCodePage() const {
  return props_.codePage ? props_.codePage : platform::systemAnsiCodePage();
}

std::uint32_t DSBASE::findAutoIncField() const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].iFldSubType == kSubtypeAutoinc && fields_[i].iFldLen == 4) {
      return static_cast<std::uint32_t>(i + 1);
    }
  }
  return 0;
}

StatusCode DSBASE::computeLayout() {
  std::uint64_t offset = 0;
  std::uint32_t blobs = 0;
  std::uint32_t maxLen = 0;
  for (DSFLDDesc& d : fields_) {
    if (offset > 0x7FFFFFFF) return status::kInvalidFieldType;
    d.iFldOffsInRec = static_cast<std::int32_t>(offset);
    std::int64_t len = d.iFldLen;
    auto bytesRule = [&]() -> StatusCode {
      if (d.iFldLen != 0) {
        d.iUnits1 = d.iFldLen;
      } else if (d.iUnits1 != 0) {
        len = d.iUnits1;
      } else {
        return status::kInvalidParameter;
      }
      return status::kOk;
    };
    switch (d.iFldType) {
      case fld::String:
        if (d.iFldLen != 0) {
          d.iUnits1 = d.iFldLen - 1;
        } else if (d.iUnits1 != 0) {
          len = static_cast<std::int64_t>(d.iUnits1) + 1;
        } else {
          return status::kInvalidParameter;
        }
        break;
      case fld::Date:
      case fld::Int32:
      case fld::Time:
      case fld::UInt32:
      case fld::Boolean32:
      case fld::Blob:
      case fld::Single:
        len = 4;
        break;
      case fld::Boolean:
      case fld::Int16:
      case fld::UInt16:
      case fld::Int8:
      case fld::UInt8:
      case fld::Boolean8:
        len = 2;
        break;
      case fld::Float:
      case fld::TimeStamp:
      case fld::Int64:
      case fld::UInt64:
        len = 8;
        break;
      case fld::Bcd:
      case fld::FmtBcd: {
        // A field without a precision holds one digit (the rule for every field without a
        // width, below); its length follows that precision, so that a packet written from it
        // declares the length it reads back with.
        if (d.iUnits1 == 0) d.iUnits1 = 1;
        const std::int64_t p = d.iUnits1;
        const std::int64_t half = p / 2 + p % 2;
        len = half != 0 ? half + 2 : 34;
        break;
      }
      case fld::Bytes:
        OSTREL_RETURN_IF_ERROR(bytesRule());
        break;
      case fld::Extended:
        len = 10;
        break;
      case fld::VarBytes: {
        const std::int32_t sub = d.iFldSubType;
        const bool xml = props_.streamMode != 0;
        if (sub == kSubtypeText || sub == kSubtypeWideText ||
            (xml && ((sub >= 22 && sub <= 28) || sub == 33 || sub == 34))) {
          d.iFldType = fld::Blob;
          len = 4;
        } else if (sub == 0 && xml && d.iUnits1 == 0 && d.iFldLen == 0) {
          // A bin.hex column with neither a subtype nor a width is how a blob without a subtype
          // is written in XML; as fixed bytes of no width it could hold nothing, so it loads as
          // the blob it was.
          d.iFldType = fld::Blob;
          len = 4;
        } else if (sub == 0 && xml) {
          d.iFldType = fld::Bytes;
          OSTREL_RETURN_IF_ERROR(bytesRule());
        } else {
          len = static_cast<std::int64_t>(d.iUnits1) + 2;
        }
        break;
      }
      case fld::Adt:
        if (d.iUnits1 == 0) return status::kInvalidFieldType;
        len = 0;
        break;
      case fld::Array:
        if (d.iUnits1 == 0) return status::kInvalidFieldType;
        break;
      case fld::NestedTable:
        if (d.iUnits1 == 0) return status::kInvalidFieldType;
        len = 4;
        break;
      case fld::SqlTimeStamp:
        len = 16;
        break;
      case fld::SqlTimeStampOffset:
        len = 20;
        break;
      case fld::UniString:
        len = static_cast<std::int64_t>(d.iUnits1) + 2;
        break;
      default:
        break;
    }
    if (d.iUnits1 == 0 && d.iFldType != fld::Blob) d.iUnits1 = 1;
    if (len < 0 || len > kMaxFieldLength) return status::kInvalidFieldType;
    if (len == 0 && !isStructured(d.iFldType)) return status::kInvalidFieldType;
    d.iFldLen = static_cast<std::int32_t>(len);
    maxLen = std::max(maxLen, static_cast<std::uint32_t>(len));
    offset += static_cast<std::uint64_t>(len);
    if (d.iFldType == fld::Blob) ++blobs;
  }
  const std::uint64_t size = offset + fields_.size();
  if (size > 0x7FFFFFFF) return status::kInvalidFieldType;
  OSTREL_RETURN_IF_ERROR(computeDescendants(fields_));
  nullBase_ = static_cast<std::uint32_t>(offset);
  recordSize_ = static_cast<std::uint32_t>(size);
  blobFields_ = blobs;
  if (blobs != 0) hasBlobStore_ = true;
  maxFieldLen_ = std::max(maxFieldLen_, maxLen);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    DSFLDDesc& d = fields_[i];
    d.iNullOffsInRec = static_cast<std::int32_t>(nullBase_ + i);
    d.iFieldID = static_cast<std::uint16_t>(i + 1);
  }
  // Parents: outer fields first, inner structured fields overwrite their own descendants.
  std::vector<std::uint16_t> parents(fields_.size(), 0);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const DSFLDDesc& d = fields_[i];
    if (!isStructured(d.iFldType)) continue;
    for (std::size_t k = i + 1; k <= i + static_cast<std::size_t>(d.iUnits2); ++k) {
      parents[k] = static_cast<std::uint16_t>(i + 1);
    }
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i].iFieldIDParent = parents[i];
  return status::kOk;
}

void DSBASE::collapsedFields(std::vector<DSFLDDesc>& out) const {
  out.clear();
  out.reserve(collapsedCount_);
  collapseRange(fields_, 0, fields_.size(), out);
}

StatusCode DSBASE::buildFieldList(std::uint32_t count, const DSFLDDesc* collapsed) {
  if (count == 0 || !collapsed) return status::kInvalidParameter;
  if (count > kMaxFields) return status::kInvalidParameter;
  const std::size_t attachedBefore = nested_.size();
  std::vector<DSFLDDesc> expanded;
  std::vector<std::uint32_t> firstOut;
  expanded.reserve(count);
  StatusCode s = Expander(collapsed, count, expanded, firstOut).run();
  if (isFailure(s)) return s;

  // Nested tables described inline move into child datasets.
  std::vector<DSFLDDesc> finalList;
  std::vector<std::uint32_t> remap(expanded.size() + 1, 0);
  finalList.reserve(expanded.size());
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    DSFLDDesc d = expanded[i];
    remap[i + 1] = static_cast<std::uint32_t>(finalList.size() + 1);
    if (d.iFldType == fld::NestedTable && d.iUnits2 > 0) {
      const std::size_t k = static_cast<std::size_t>(d.iUnits2);
      if (k > expanded.size() - i - 1) return status::kInvalidParameter;
      RefPtr<DSBASE> child;
      OSTREL_RETURN_IF_ERROR(createNestedChild(&child));
      // A child defined from descriptors inherits the stream mode only.
      child->props_.utf8Strings = 0;
      child->props_.codePage = 0;
      OSTREL_RETURN_IF_ERROR(
          child->DefineFields(static_cast<std::uint32_t>(k), expanded.data() + i + 1, nullptr));
      d.iUnits2 = 0;
      finalList.push_back(d);
      nested_.push_back(NestedLink{});
      nested_.back().fieldNo = static_cast<std::uint32_t>(finalList.size());
      nested_.back().child = child;
      // The link is completed below, once the parent's list is in place.
      i += k;
      continue;
    }
    finalList.push_back(d);
  }
  for (std::uint32_t& v : firstOut) v = v < remap.size() ? remap[v] : v;
  // Children attached before the build (by the load) carry collapsed numbers.
  for (std::size_t k = 0; k < attachedBefore; ++k) {
    std::uint32_t& no = nested_[k].fieldNo;
    no = no >= 1 && no <= firstOut.size() ? firstOut[no - 1] : 0;
  }
  fields_ = std::move(finalList);
  collapsedToExpanded_ = std::move(firstOut);
  s = computeLayout();
  if (isFailure(s)) {
    fields_.clear();
    nested_.clear();
    return s;
  }
  for (NestedLink& link : nested_) {
    if (link.fieldNo == 0 || link.fieldNo > fields_.size()) continue;
    DSBASE* child = link.child.get();
    if (child->parent_ != this) {
      s = attachNestedChild(0, child);  // completes the link of an inline child
      if (isFailure(s)) return s;
    }
    DSFLDDesc& d = fields_[link.fieldNo - 1];
    if (d.iFldType == fld::NestedTable)
      d.iUnits1 = static_cast<std::int32_t>(child->collapsedCount());
  }
  std::vector<DSFLDDesc> collapsedList;
  collapsedFields(collapsedList);
  collapsedCount_ = static_cast<std::uint32_t>(collapsedList.size());
  packetFieldCount_ = fieldCount();
  autoIncField_ = findAutoIncField();
  std::vector<std::uint32_t> lengths(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    lengths[i] = static_cast<std::uint32_t>(fields_[i].iFldLen);
  }
  return records_.shape(fieldCount(), lengths);
}

StatusCode DSBASE::createNestedChild(RefPtr<DSBASE>* out) {
  if (!out) return status::kInvalidParameter;
  DSBASE* child = new (std::nothrow) DSBASE();
  if (!child) return status::kNoMemory;
  *out = RefPtr<DSBASE>(child);
  child->props_.streamMode = props_.streamMode;
  child->props_.utf8Strings = props_.utf8Strings;
  child->props_.codePage = props_.codePage;
  return status::kOk;
}

StatusCode DSBASE::attachNestedChild(std::uint32_t fieldNo, DSBASE* child) {
  if (!child) return status::kInvalidParameter;
  if (fieldNo != 0) {
    // Called by the load before the parent's list is built: fieldNo is a collapsed number.
    bool known = false;
    for (const NestedLink& l : nested_) known = known || l.child.get() == child;
    if (!known) {
      NestedLink link;
      link.fieldNo = fieldNo;
      link.child = RefPtr<DSBASE>(child);
      nested_.push_back(std::move(link));
    }
  }
  platform::LockGuard guard(child->lock_);
  child->parent_ = this;
  std::uint32_t link = 0;
  for (std::size_t i = 0; i < child->fields_.size(); ++i) {
    if (child->fields_[i].iFldAttr & faLink) {
      link = static_cast<std::uint32_t>(i + 1);
      break;
    }
  }
  if (link == 0) {
    DSFLDDesc d{};
    std::memcpy(d.szName, "LINK_FIELD", 10);
    d.iFldType = fld::UInt32;
    d.iFldAttr = faHiddenCol | faLink;
    d.bCalculated = 1;
    const std::uint32_t savedAutoInc = child->autoIncField_;
    OSTREL_RETURN_IF_ERROR(child->AddCalcField(&d));
    child->autoIncField_ = savedAutoInc;
    link = child->fieldCount();
  }
  child->linkField_ = link;
  OSTREL_RETURN_IF_ERROR(child->indexes_.prependLinkField(link));
  props_.semantics |= 0x1;
  child->props_.semantics |= 0x12;
  return status::kOk;
}

void DSBASE::resetToEmpty() {
  fields_.clear();
  collapsedCount_ = packetFieldCount_ = 0;
  recordSize_ = nullBase_ = blobFields_ = maxFieldLen_ = 0;
  scratchRecord_.clear();
  scratchCharge_.clear();
  autoIncField_ = 0;
  nested_.clear();
  collapsedToExpanded_.clear();
  records_.reset();
  liveRecords_ = 0;
  blobs_.clear();
  hasBlobStore_ = false;
  log_.release();
}

StatusCode DSBASE::ensureScratchRecord() {
  try {
    if (scratchRecord_.size() < recordSize_ || scratchRecord_.empty()) {
      if (!scratchCharge_.set(std::max<std::uint32_t>(recordSize_, 1))) return status::kNoMemory;
      scratchRecord_.assign(std::max<std::uint32_t>(recordSize_, 1), 0);
    }
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  return status::kOk;
}

StatusCode DSBASE::DefineFields(std::uint32_t count, const DSFLDDesc* fields, const char* name) {
  platform::LockGuard guard(lock_);
  if (loadState_ != LoadState::NoFields) return status::kOk;
  try {
    resetToEmpty();
    name_ = name ? std::string(name, strnlen(name, 260)) : std::string();
    StatusCode s = buildFieldList(count, fields);
    if (isSuccess(s)) s = indexes_.defaultOrder() ? status::kOk : indexes_.createDefaultOrder();
    if (isSuccess(s)) s = createChangeLogs();
    if (isSuccess(s)) s = ensureScratchRecord();
    if (isFailure(s)) {
      resetToEmpty();
      return s;
    }
  } catch (const std::bad_alloc&) {
    resetToEmpty();
    return status::kNoMemory;
  }
  loadState_ = LoadState::Complete;
  return status::kOk;
}

StatusCode DSBASE::AddCalcField(const DSFLDDesc* field) {
  platform::LockGuard guard(lock_);
  try {
    if (!field) {
      if (fields_.empty()) return status::kInvalidParameter;
      std::uint32_t remove = 0;
      while (remove < fields_.size()) {
        const DSFLDDesc& d = fields_[fields_.size() - 1 - remove];
        if (d.bCalculated == 0 || (d.iFldAttr & faLink)) break;
        ++remove;
      }
      if (remove == 0) return status::kOk;
      OSTREL_RETURN_IF_ERROR(records_.removeTrailingFields(remove));
      fields_.resize(fields_.size() - remove);
      collapsedCount_ = collapsedCount_ > remove ? collapsedCount_ - remove : 0;
      OSTREL_RETURN_IF_ERROR(computeLayout());
      autoIncField_ = findAutoIncField();
      return ensureScratchRecord();
    }
    if (field->szName[0] == 0 || isStructured(field->iFldType)) return status::kInvalidParameter;
    const std::string_view newName(field->szName, strnlen(field->szName, 32));
    for (const DSFLDDesc& d : fields_) {
      if (d.iFieldIDParent != 0) continue;
      const std::string_view existing(d.szName, strnlen(d.szName, 32));
      if (platform::compareAnsi(locale_, false, textCodePage(), existing, newName) == 0) {
        return d.bCalculated != 0 && d.iFldType == field->iFldType ? status::kOk
                                                                   : status::kNameNotUnique;
      }
    }
    if (fields_.size() >= kMaxFields) return status::kInvalidParameter;
    DSFLDDesc d = *field;
    d.szName[31] = 0;
    if (d.bCalculated != 0) d.bCalculated = 2;
    d.iFieldIDParent = 0;
    fields_.push_back(d);
    StatusCode s = computeLayout();
    if (isSuccess(s)) s = records_.addField(static_cast<std::uint32_t>(fields_.back().iFldLen));
    if (isFailure(s)) {
      fields_.pop_back();
      (void)computeLayout();
      return s;
    }
    ++collapsedCount_;
    autoIncField_ = findAutoIncField();
    return ensureScratchRecord();
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSBASE::ListFieldDescs(DSFLDDesc* out) {
  platform::LockGuard guard(lock_);
  if (!out) return status::kInvalidParameter;
  try {
    if (props_.collapsedArrays && collapsedCount_ != fields_.size()) {
      std::vector<DSFLDDesc> list;
      collapsedFields(list);
      std::copy(list.begin(), list.end(), out);
    } else {
      std::copy(fields_.begin(), fields_.end(), out);
    }
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  return status::kOk;
}

StatusCode DSBASE::QueryProps(DatasetProps* out) {
  if (!out) return status::kInvalidParameter;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->szName, name_.data(), std::min<std::size_t>(name_.size(), 260));
  out->iFields = static_cast<std::int32_t>(props_.collapsedArrays ? collapsedCount_ : fieldCount());
  out->iRecBufSize = static_cast<std::int32_t>(recordSize_);
  out->iBookMarkSize = 20;
  out->bReadOnly = static_cast<std::int32_t>(props_.readOnly);
  out->iIndexes = static_cast<std::int32_t>(indexes_.visibleCount());
  out->iAttributes = static_cast<std::int32_t>(attrs_.count());
  out->bDelta = isDelta() ? 1 : 0;
  out->lcLocale = static_cast<std::int32_t>(locale_);
  return status::kOk;
}

}  // namespace ostrel
