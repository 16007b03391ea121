// Engine properties: ReadProperty and WriteProperty, with the propagation of some writes to
// every nested dataset.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/byte_order.hpp"
#include "engine/dsbase.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace {

namespace fld = types::fld;

// Writes repeated on every nested dataset.
bool propagates(std::uint32_t property) {
  // WriteProperty asks this after its own write. Each nested dataset then gets the same
  // WriteProperty call and passes it on in turn, so a listed property reaches every depth of
  // nesting; one left out stays local to the dataset written.
  switch (property) {
    case prop::kChangeLogging:
    case prop::kStreamMode:
    case prop::kDisableDeletes:
    case prop::kDisableInserts:
    case prop::kDisableEdits:
    case prop::kKeepTrailingSpaces:
    case prop::kChangeCounter:
      return true;
    default:
      return false;
  }
}

// Whether two stored values of field `d` (each `length` bytes) are the same value: a string up
// to its terminator, counted bytes up to their length; the bytes a field holds past its value's
// end are not part of the value.
bool sameStoredValue(const DSFLDDesc& d, const std::uint8_t* a, const std::uint8_t* b,
                     std::size_t length) {
  // strnlen stops at the field's end, so a string that fills its field without a terminator is
  // compared whole. In a 4-byte field, "ab", terminator, "x" equals "ab", terminator, "y".
  if (d.iFldType == fld::String) {
    const std::size_t la = strnlen(reinterpret_cast<const char*>(a), length);
    const std::size_t lb = strnlen(reinterpret_cast<const char*>(b), length);
    return la == lb && std::memcmp(a, b, la) == 0;
  }
  // The first two bytes are the count. It is capped at the room behind them, so a count too large
  // for the field can't read past it: with length 10 the room is 8, and a count of 20 compares 8
  // bytes.
  if ((d.iFldType == fld::VarBytes || d.iFldType == fld::UniString) && length >= 2) {
    const std::size_t room = length - 2;
    const std::size_t la = std::min<std::size_t>(loadU16(a), room);
    const std::size_t lb = std::min<std::size_t>(loadU16(b), room);
    return la == lb && std::memcmp(a + 2, b + 2, la) == 0;
  }
  // Other types compare all their bytes. For a Blob field these are the id held in the record, so
  // two blobs with equal content but different ids count as different.
  return std::memcmp(a, b, length) == 0;
}

}  // namespace

// Groups the log entries by the first version of their row, then compares each group's first
// version with its latest. It allocates while doing so; ReadProperty turns a failed allocation
// into kNoMemory.
std::uint32_t DSBASE::computeChangeCount() const {
  // Record numbers start at 1 and next() is the first unused one, so a change set without log
  // entries whose next() is 4 counts 3 rows. Any other dataset counts 0 here.
  if (!log_.exists() || log_.count() == 0) {
    return isDelta() ? records_.next() - 1 : 0;
  }
  // One per changed row (its first version), less modifications that changed no value.
  std::unordered_map<std::uint32_t, std::uint32_t> latestOf;  // first version -> latest
  std::unordered_set<std::uint32_t> structural;
  for (std::uint32_t i = 0; i < log_.count(); ++i) {
    const ChangeLogEntry& e = log_.at(i);
    const std::uint32_t first = firstVersionOf(e.record);
    // A row starts out with its first version as its latest, and each later modification
    // overwrites that. Record 3 modified to 7 and then to 9 gives two entries that both lead back
    // to 3, and ends as 3 -> 9: one row, compared once.
    std::uint32_t& latest = latestOf.try_emplace(first, first).first->second;
    // The kind of change sits in the low byte of the flags, so the higher bits must be masked off
    // before comparing.
    if ((e.flags & 0xFF) == kLogModify) {
      latest = e.record;
    } else {
      // An inserted or deleted row counts without comparing values, and counts once however many
      // modifications it has as well.
      structural.insert(first);
    }
  }
  std::uint32_t count = 0;
  for (const auto& [first, latest] : latestOf) {
    if (structural.count(first)) {
      ++count;
      continue;
    }
    // A row edited and then set back to its first values stays at false and isn't counted,
    // although its entries are still in the log.
    bool differs = false;
    for (std::uint32_t f = 1; !differs && f <= fields_.size(); ++f) {
      const std::uint8_t* a = nullptr;
      const std::uint8_t* b = nullptr;
      std::uint8_t na = 0;
      std::uint8_t nb = 0;
      // A version whose value can't be located counts as changed, so doubt raises the count rather
      // than hiding a row.
      if (isFailure(locateValue(first, f, &a, &na)) || isFailure(locateValue(latest, f, &b, &nb))) {
        differs = true;
        break;
      }
      // The latest version holds no value of its own for a field marked unchanged, so its stored
      // bytes must not be compared.
      if (nb == kNullUnchanged) continue;
      // locateValue gives a pointer just for a non-null value with a column. Two nulls, or two
      // fields without a column, are therefore compared by null state alone.
      differs =
          na != nb || (a && b && !sameStoredValue(fields_[f - 1], a, b, records_.length(f - 1)));
    }
    if (differs) ++count;
  }
  return count;
}

StatusCode DSBASE::ReadProperty(std::uint32_t property, void* out) {
  platform::LockGuard guard(lock_);
  // This property succeeds with a null out and fails with a real one, the reverse of the others,
  // so it has to be handled before the null check.
  if (property == prop::kReserved14) return out ? status::kInvalidParameter : status::kOk;
  if (!out) return status::kInvalidParameter;
  std::uint32_t v = 0;
  switch (property) {
    case prop::kChangeLogging:
      v = props_.changeLogging;
      break;
    case prop::kReadOnly:
      v = props_.readOnly;
      break;
    case prop::kChangeCount:
      try {
        v = computeChangeCount();
      } catch (const std::bad_alloc&) {
        return status::kNoMemory;
      }
      break;
    case prop::kConstraintsDisabled:
      v = props_.constraintsDisabled;
      break;
    case prop::kPartial:
      v = loadState_ == LoadState::Partial ? 1 : 0;
      break;
    case prop::kLiveRecords:
      v = liveRecords_;
      break;
    case prop::kNoAutoInc:
      v = autoIncField_ == 0 ? 1 : 0;
      break;
    case prop::kIsDelta:
      v = props_.isDelta;
      break;
    case prop::kRowsOnly:
      v = props_.rowsOnly;
      break;
    case prop::kReconcileValue:
      v = props_.reconcileValue;
      break;
    case prop::kSavepoint:
      // A savepoint is the number of log entries at this moment. UndoToSavepoint takes it back and
      // undoes entries until the count is down to it again.
      v = log_.exists() ? log_.count() : 0;
      break;
    case prop::kCollapsedArrays:
      v = props_.collapsedArrays;
      break;
    case prop::kSemantics:
      v = props_.semantics;
      break;
    case prop::kFullFieldName: {
      // The buffer works both ways: the caller puts the field number in its first four bytes, and
      // the name overwrites it. kParentField takes its field number the same way.
      const std::uint32_t f = loadU32(static_cast<const std::uint8_t*>(out));
      if (f == 0 || f > fields_.size()) return status::kInvalidParameter;
      // From the outermost parent down to the field; array fields' own names are left out.
      std::vector<std::uint32_t> chain;
      // The size test ends the walk even if the parent links form a loop, since a proper chain
      // can't be longer than the number of fields.
      for (std::uint32_t p = f; p != 0 && chain.size() <= fields_.size();
           p = fields_[p - 1].iFieldIDParent) {
        chain.push_back(p);
      }
      std::string name;
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const DSFLDDesc& d = fields_[*it - 1];
        // The array's name is kept when the array itself is asked for. With Addr holding the array
        // Phones, whose element is Phones[0], the element reads "Addr.Phones[0]" and the array
        // "Addr.Phones".
        if (d.iFldType == fld::Array && *it != f) continue;
        if (!name.empty()) name.push_back('.');
        // A name may fill all 32 bytes of szName without a terminator, hence the bounded length.
        name.append(d.szName, strnlen(d.szName, 32));
      }
      // The caller's buffer holds at least 256 bytes.
      if (name.size() > 255) name.resize(255);
      // The extra byte is the terminator: 255 characters at most, so 256 bytes written.
      std::memcpy(out, name.c_str(), name.size() + 1);
      return status::kOk;
    }
    case prop::kParentField: {
      const std::uint32_t f = loadU32(static_cast<const std::uint8_t*>(out));
      if (f == 0 || f > fields_.size()) return status::kInvalidParameter;
      v = fields_[f - 1].iFieldIDParent;
      break;
    }
    case prop::kChangeIndexView:
      v = props_.changeIndexView;
      break;
    case prop::kFirstUniqueIndex: {
      DSIDX* index = nullptr;
      OSTREL_RETURN_IF_ERROR(indexes_.firstUniqueIndex(&index));
      v = index ? index->indexId() : 0;
      break;
    }
    case prop::kUpdateMode:
      v = props_.updateMode;
      break;
    case prop::kStreamMode:
      v = props_.streamMode;
      break;
    case prop::kDisableDeletes:
      v = props_.disableDeletes;
      break;
    case prop::kDisableInserts:
      v = props_.disableInserts;
      break;
    case prop::kDisableEdits:
      v = props_.disableEdits;
      break;
    case prop::kKeepTrailingSpaces:
      v = props_.keepTrailingSpaces;
      break;
    case prop::kChangeCounter:
      v = props_.changeCounter;
      // This is no sum: the first counter that isn't 0 is the answer, this dataset's own before
      // those of the nested ones. Each child searches its own children in the same way.
      for (std::size_t i = 0; v == 0 && i < nested_.size(); ++i) {
        (void)nested_[i].child->ReadProperty(prop::kChangeCounter, &v);
      }
      break;
    case prop::kUtf8Strings:
      v = props_.utf8Strings;
      break;
    case prop::kUtf8StatusTexts:
      v = props_.utf8StatusTexts;
      break;
    case prop::kCodePage:
      v = props_.codePage;
      break;
    default:
      return status::kInvalidParameter;
  }
  storeU32(static_cast<std::uint8_t*>(out), v);
  return status::kOk;
}

StatusCode DSBASE::WriteProperty(std::uint32_t property, std::uint32_t value) {
  platform::LockGuard guard(lock_);
  switch (property) {
    case prop::kChangeLogging:
      props_.changeLogging = value;
      break;
    case prop::kReadOnly:
      props_.readOnly = value;
      break;
    case prop::kConstraintsDisabled:
      props_.constraintsDisabled = value;
      break;
    case prop::kPartial:
      // Reactivates the parked reader so that further packets may be appended.
      if (loadState_ != LoadState::Complete || !parkedReader_ || activeReader_) {
        return status::kNotApplicable;
      }
      activeReader_ = std::move(parkedReader_);
      parkedReader_.reset();
      loadState_ = LoadState::Partial;
      break;
    case prop::kNoAutoInc:
      // Writing 0 succeeds without effect: it can't bring back an autoincrement field dropped
      // earlier, because its number is gone.
      if (value != 0) {
        if (autoIncField_ == 0) return status::kNotApplicable;
        autoIncField_ = 0;
      }
      break;
    case prop::kRowsOnly:
      props_.rowsOnly = value;
      break;
    case prop::kReconcileValue:
      props_.reconcileValue = value;
      break;
    case prop::kCollapsedArrays:
      props_.collapsedArrays = value;
      break;
    case prop::kSemantics:
      // Bits are added and not replaced: writing 1 and then 4 to an empty value reads back 5, and
      // writing 0 changes nothing.
      props_.semantics |= value;
      break;
    case prop::kChangeIndexView:
      // The filter is set first and the property stored afterwards, so a refused filter leaves the
      // old value readable. Writing the current value again skips the work.
      if (value != props_.changeIndexView) {
        OSTREL_RETURN_IF_ERROR(indexes_.setChangeIndexFilter(value));
      }
      props_.changeIndexView = value;
      break;
    case prop::kUpdateMode:
      props_.updateMode = value;
      break;
    case prop::kStreamMode:
      props_.streamMode = value;
      break;
    case prop::kDisableDeletes:
      props_.disableDeletes = value;
      break;
    case prop::kDisableInserts:
      props_.disableInserts = value;
      break;
    case prop::kDisableEdits:
      props_.disableEdits = value;
      break;
    case prop::kKeepTrailingSpaces:
      props_.keepTrailingSpaces = value;
      break;
    case prop::kChangeCounter:
      props_.changeCounter = value;
      break;
    case prop::kUtf8Strings:
      props_.utf8Strings = value;
      break;
    case prop::kUtf8StatusTexts:
      props_.utf8StatusTexts = value;
      break;
    case prop::kCodePage:
      props_.codePage = value;
      break;
    default:
      return status::kInvalidParameter;
  }
  // The first child that fails ends the loop. The value is by then already set here and in the
  // children before it, and nothing is rolled back.
  if (propagates(property)) {
    for (NestedLink& link : nested_)
      OSTREL_RETURN_IF_ERROR(link.child->WriteProperty(property, value));
  }
  return status::kOk;
}

}  // namespace ostrel
