// The index list of a dataset.
#include "index/ds_idx_list.hpp"

#include <cstring>
#include <new>
#include <string_view>

#include "platform/collation.hpp"

namespace ostrel {

namespace {

// Zeroing the whole array first leaves no bytes of an earlier name behind and guarantees a
// terminator, since at most size - 1 characters are copied. A longer name is cut off silently.
void setName(DSIDXDesc& d, const char* name) {
  std::memset(d.szName, 0, sizeof d.szName);
  std::strncpy(d.szName, name, sizeof d.szName - 1);
}

// The bounded length keeps the read inside a name array that is filled to its end without a
// terminator.
std::string_view nameOf(const char* s, std::size_t max) { return {s, strnlen(s, max)}; }

// The parts of two descriptions that a caller gives (iKeyLen is computed).
bool sameDescription(const DSIDXDesc& a, const DSIDXDesc& b) {
  // Names are left out because the caller has already matched them. bUnique is compared by value,
  // so a unique (1) and a primary (2) index differ, while the per-field flags below count only as
  // zero or nonzero.
  if (a.iFields != b.iFields || a.bUnique != b.bUnique) return false;
  for (int i = 0; i < a.iFields && i < kMaxKeyFields; ++i) {
    if (a.iKeyFields[i] != b.iKeyFields[i]) return false;
    if ((a.bDescending[i] != 0) != (b.bDescending[i] != 0)) return false;
    if ((a.bCaseInsensitive[i] != 0) != (b.bCaseInsensitive[i] != 0)) return false;
  }
  return true;
}

// Puts `fieldNo` first (ascending, case-sensitive) unless it is first already. False when the
// key has no room left.
bool putFirst(DSIDXDesc& d, std::uint32_t fieldNo) {
  // A field that already leads keeps its own descending and case flags. One found further back is
  // not moved: putting 7 before {3, 7} gives {7, 3, 7}.
  if (d.iFields > 0 && d.iKeyFields[0] == static_cast<std::int32_t>(fieldNo)) return true;
  if (d.iFields >= kMaxKeyFields || d.iFields < 0) return false;
  // Shifts from the end so that no entry is overwritten before it is copied: {3, 5} with field 7
  // becomes {7, 3, 5} and iFields goes from 2 to 3. The three arrays move together because they
  // share one subscript.
  for (int i = d.iFields; i > 0; --i) {
    d.iKeyFields[i] = d.iKeyFields[i - 1];
    d.bDescending[i] = d.bDescending[i - 1];
    d.bCaseInsensitive[i] = d.bCaseInsensitive[i - 1];
  }
  d.iKeyFields[0] = static_cast<std::int32_t>(fieldNo);
  d.bDescending[0] = 0;
  d.bCaseInsensitive[0] = 0;
  ++d.iFields;
  return true;
}

}  // namespace

DSIDXList::~DSIDXList() = default;

StatusCode DSIDXList::findIndex(const char* name, DSIDX** out) const {
  if (out) *out = nullptr;
  // A null or empty name asks for the default order.
  std::string_view wanted =
      (name && name[0]) ? nameOf(name, 1u << 16) : std::string_view(kDefaultOrderName);
  for (const auto& index : indexes_) {
    if (!index->visible()) continue;
    const std::string_view have = nameOf(index->desc_.szName, sizeof index->desc_.szName);
    if (have.size() == wanted.size() && have == wanted) {
      if (out) *out = index.get();
      return status::kOk;
    }
    // Names whose bytes differ still match when the dataset's locale and code page collate them as
    // equal. The first match in list order wins.
    if (platform::compareAnsi(host_.localeId(), false, host_.textCodePage(), have, wanted) == 0) {
      if (out) *out = index.get();
      return status::kOk;
    }
  }
  return status::kNoSuchIndex;
}

void DSIDXList::addIndex(std::unique_ptr<DSIDX> index) {
  index->setIndexId(nextIndexId_++);
  // Taken before the move empties `index`. The object itself stays put when the list grows, so the
  // pointer can be kept in changeIndex_.
  DSIDX* raw = index.get();
  indexes_.push_back(std::move(index));
  if (raw->kind() == IndexKind::Change && !changeIndex_) changeIndex_ = static_cast<DSIDXCHG*>(raw);
}

void DSIDXList::forgetSpecial(DSIDX* index) {
  if (index == defaultOrder_) {
    defaultOrder_ = nullptr;
    defaultOrderDefined_ = false;
  }
  if (index == changeIndex_) changeIndex_ = nullptr;
}

StatusCode DSIDXList::removeIndex(DSIDX* index) {
  for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
    if (it->get() != index) continue;
    if (index->refCount_ < 2) {
      // Must come before the erase, which destroys the index and would leave defaultOrder_ or
      // changeIndex_ dangling.
      forgetSpecial(index);
      indexes_.erase(it);
    } else {
      // Other holders remain, so only one reference is given up and the index stays in the list.
      --index->refCount_;
    }
    return status::kOk;
  }
  return status::kNotFound;
}

std::uint32_t DSIDXList::visibleCount() const {
  std::uint32_t n = 0;
  for (const auto& index : indexes_)
    if (index->visible()) ++n;
  return n;
}

StatusCode DSIDXList::ListIndexDescs(DSIDXDesc* out) const {
  if (!out) return status::kInvalidParameter;
  // Writes without a bound: the caller's array needs room for visibleCount() descriptions.
  for (const auto& index : indexes_)
    if (index->visible()) *out++ = index->desc();
  return status::kOk;
}

StatusCode DSIDXList::DefineIndex(const DSIDXDesc* desc) {
  if (!desc) return status::kInvalidParameter;
  try {
    // Works on a copy, because the name and key may be changed below and the caller's description
    // is const.
    DSIDXDesc copy = *desc;
    copy.szName[sizeof copy.szName - 1] = 0;
    if (copy.szName[0] == 0) setName(copy, kDefaultOrderName);
    if (copy.iFields < 0 || copy.iFields > kMaxKeyFields) return status::kInvalidParameter;
    const std::uint32_t link = host_.linkFieldNo();
    // Done before the lookup, so that a repeated definition is compared with the stored
    // description in the same form, link field included.
    if (link != 0 && !putFirst(copy, link)) return status::kInvalidParameter;

    DSIDX* found = nullptr;
    if (isFailure(findIndex(copy.szName, &found))) {
      auto index = std::make_unique<DSIDX>(host_);
      // Built before it joins the list: if the build fails, for instance on equal keys in a unique
      // index, the list is unchanged and the unique_ptr frees the index.
      OSTREL_RETURN_IF_ERROR(index->buildIndex(&copy, nullptr));
      DSIDX* raw = index.get();
      addIndex(std::move(index));
      if (!defaultOrder_ && std::string_view(copy.szName) == kDefaultOrderName) defaultOrder_ = raw;
      return status::kOk;
    }
    if (found == defaultOrder_) {
      // The default order takes a definition only while it has no key fields, and only once. The
      // flag is needed because a definition may itself have no key fields, which the count alone
      // would not show.
      if (found->keyFieldCount() > 0 || defaultOrderDefined_) return status::kIndexInUse;
      defaultOrderDefined_ = true;
      return found->buildIndex(&copy, nullptr);
    }
    // Defining the same index again succeeds without a rebuild; the same name with another key or
    // uniqueness is refused.
    return sameDescription(found->desc(), copy) ? status::kOk : status::kNameNotUnique;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSIDXList::DiscardIndex(const char* name) {
  // findIndex would resolve an empty name to the default order, which cannot be discarded, so the
  // answer is the same.
  if (!name || !name[0]) return status::kIndexInUse;
  DSIDX* found = nullptr;
  OSTREL_RETURN_IF_ERROR(findIndex(name, &found));
  // With shared indexes refused here, removeIndex reaches its destroying branch rather than just
  // dropping a reference.
  if (found == defaultOrder_ || found->referenceCount() > 1) return status::kIndexInUse;
  return removeIndex(found);
}

StatusCode DSIDXList::createDefaultOrder() {
  if (defaultOrder_) return status::kOk;
  // An all-zero description has no key fields, so a later DefineIndex can still give this order a
  // key, unless a link field was put in front.
  DSIDXDesc d{};
  setName(d, kDefaultOrderName);
  return DefineIndex(&d);
}

StatusCode DSIDXList::rebuildDefaultOrder(const DSIDXDesc& desc) {
  DSIDXDesc copy = desc;
  setName(copy, kDefaultOrderName);
  if (!defaultOrder_) return DefineIndex(&copy);
  // Goes straight to the rebuild, so the define-once check of DefineIndex does not apply here.
  return rebuildIndex(defaultOrder_, copy);
}

StatusCode DSIDXList::rebuildIndex(DSIDX* index, const DSIDXDesc& desc) {
  if (!index) return status::kInvalidParameter;
  try {
    return index->buildIndex(&desc, nullptr);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSIDXList::createChangeIndex() {
  if (changeIndex_) return status::kOk;
  try {
    auto index = std::make_unique<DSIDXCHG>(host_);
    // Must precede the build, which replays the change log through record events that consult this
    // filter.
    index->setStatusFilter(changeIndexFilter_);
    DSIDXDesc d{};
    setName(d, kChangeIndexName);
    OSTREL_RETURN_IF_ERROR(index->buildIndex(&d, nullptr));
    addIndex(std::move(index));
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSIDXList::rebuildAll() {
  try {
    // A null description makes each index keep the one it has. The first failure ends the loop.
    for (const auto& index : indexes_) OSTREL_RETURN_IF_ERROR(index->buildIndex(nullptr, nullptr));
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSIDXList::prependLinkField(std::uint32_t linkFieldNo) {
  try {
    for (const auto& index : indexes_) {
      if (index->kind() == IndexKind::Change) continue;
      DSIDXDesc d = index->desc();
      if (!putFirst(d, linkFieldNo)) return status::kInvalidParameter;
      OSTREL_RETURN_IF_ERROR(index->buildIndex(&d, nullptr));
    }
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSIDXList::setChangeIndexFilter(std::uint32_t filter) {
  if (filter == changeIndexFilter_) return status::kOk;
  // Stored even when there is no change index yet; createChangeIndex picks it up later.
  changeIndexFilter_ = filter;
  if (!changeIndex_) return status::kOk;
  changeIndex_->setStatusFilter(filter);
  try {
    return changeIndex_->buildIndex(nullptr, nullptr);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSIDXList::firstUniqueIndex(DSIDX** out) const {
  for (const auto& index : indexes_) {
    // unique() is true for any nonzero bUnique, so a primary index qualifies too. List order
    // decides between several.
    if (index->kind() == IndexKind::Ordinary && !index->hidden() && index->unique()) {
      if (out) *out = index.get();
      return status::kOk;
    }
  }
  if (out) *out = nullptr;
  return status::kNoSuchIndex;
}

// The change index follows record events only while change logging is on; other kinds are never
// skipped here.
bool DSIDXList::skipsEvent(const DSIDX& index) const {
  return index.kind() == IndexKind::Change && !host_.changeLoggingOn();
}

StatusCode DSIDXList::recordInserted(std::uint32_t record) {
  try {
    const bool live = host_.isLive(record);
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
      DSIDX& index = *indexes_[i];
      if (skipsEvent(index)) continue;
      // A record that is not live may enter the change index only; the others hold live records.
      if (index.kind() != IndexKind::Change && !live) continue;
      const StatusCode s = index.insertRecord(record);
      if (isFailure(s)) {
        // Take the record out of the ordinary indexes that already hold it.
        for (std::size_t j = 0; j < i; ++j) {
          DSIDX& done = *indexes_[j];
          if (done.kind() != IndexKind::Change && done.positionOf(record) != 0)
            done.deleteRecord(record);
        }
        return s;
      }
    }
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSIDXList::recordDeleted(std::uint32_t record) {
  try {
    for (const auto& index : indexes_) {
      if (skipsEvent(*index)) continue;
      if (index->kind() == IndexKind::Change) {
        OSTREL_RETURN_IF_ERROR(index->deleteRecord(record));
      } else if (index->positionOf(record) != 0) {
        OSTREL_RETURN_IF_ERROR(index->deleteRecord(record));
      }
    }
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSIDXList::recordReplaced(std::uint32_t newRecord, std::uint32_t oldRecord) {
  try {
    const bool live = host_.isLive(newRecord);
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
      DSIDX& index = *indexes_[i];
      if (skipsEvent(index)) continue;
      StatusCode s = status::kOk;
      if (index.kind() == IndexKind::Change) {
        s = index.replaceRecord(newRecord, oldRecord);
      } else if (index.positionOf(oldRecord) != 0) {
        s = live ? index.replaceRecord(newRecord, oldRecord) : index.deleteRecord(oldRecord);
      } else if (live) {
        s = index.insertRecord(newRecord);
      }
      if (isFailure(s)) {
        // Undo the replacement in the ordinary indexes already changed.
        for (std::size_t j = 0; j < i; ++j) {
          DSIDX& done = *indexes_[j];
          if (done.kind() != IndexKind::Change && done.positionOf(newRecord) != 0)
            done.replaceRecord(oldRecord, newRecord);
        }
        return s;
      }
    }
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

void DSIDXList::recordsCleared() {
  // Only the entries go; the index objects stay in the list, so pointers and references to them
  // remain valid.
  for (const auto& index : indexes_) index->clearEntries();
}

}  // namespace ostrel
