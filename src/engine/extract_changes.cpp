// ExtractChanges: a new dataset holding a dataset's pending changes, a change set. Each changed
// row appears once per kind of change, in the order of its first version's record number:
//   inserted row       its latest version, status 0x04
//   deleted row        its first (original) version, status 0x02
//   modified row       its first version as before-image (0x01), then its latest version (0x08)
//                      whose values equal to the before-image are unchanged
// A row inserted and then deleted leaves nothing. The nested rows of an inserted row are all its
// live nested rows, inserted too; other nested rows go with the first record of their parent's
// entry, by their own changes; a parent row with no change of its own whose nested rows changed is
// written as a before-image and a modified row with every value unchanged, so that its nested
// changes have a row to belong to.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/dsbase.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace {

namespace fld = types::fld;

constexpr std::uint32_t kBoolWord = 0x00030002;  // 2-byte boolean

}  // namespace

class ChangeSetBuilder {
 public:
  // What one level of the source holds in changes.
  struct Level {
    DSBASE* source = nullptr;
    std::unordered_map<std::uint32_t, std::uint32_t> newer;  // version -> version replacing it
    std::unordered_set<std::uint32_t> logged;                // records with a log entry
    std::vector<std::uint32_t> firsts;  // first versions of the rows to write, ascending
    // Nested child: its rows to write by the parent's link id, ascending; and its live rows by
    // the parent's link id, ascending (an inserted parent brings all of them).
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> byLink;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> liveByLink;
    std::vector<Level> children;  // one per nested link of the source, in its order
  };

  static StatusCode analyze(DSBASE& s, Level& level) {
    level.source = &s;
    level.children.resize(s.nested_.size());
    for (std::size_t i = 0; i < s.nested_.size(); ++i)
      OSTREL_RETURN_IF_ERROR(analyze(*s.nested_[i].child, level.children[i]));

    std::unordered_set<std::uint32_t> firsts;
    const ChangeLog& log = s.log_;
    for (std::uint32_t i = 0; i < log.count(); ++i) {
      const ChangeLogEntry e = log.at(i);
      if (!validRecord(s, e.record)) continue;
      level.logged.insert(e.record);
      if ((e.flags & 0xFF) == kLogModify && validRecord(s, e.otherRecord) &&
          e.otherRecord < e.record) {
        level.newer[e.otherRecord] = e.record;
      }
    }
    for (std::uint32_t i = 0; i < log.count(); ++i) {
      const std::uint32_t r = log.at(i).record;
      if (validRecord(s, r)) firsts.insert(s.firstVersionOf(r));
    }
    // Rows whose nested rows changed.
    for (std::size_t i = 0; i < s.nested_.size(); ++i) {
      const Level& child = level.children[i];
      if (child.byLink.empty()) continue;
      const std::uint32_t f = s.nested_[i].fieldNo;
      for (std::uint32_t r = 1; r < s.records_.next(); ++r) {
        if (s.records_.status(r) & kRowExcluded) continue;
        std::uint32_t link = 0;
        if (linkIdOf(s, r, f, &link) && child.byLink.count(link))
          firsts.insert(s.firstVersionOf(r));
      }
    }
    level.firsts.assign(firsts.begin(), firsts.end());
    std::sort(level.firsts.begin(), level.firsts.end());
    if (s.parent_ && s.linkField_) {
      for (const std::uint32_t r : level.firsts) {
        std::uint32_t link = 0;
        if (linkIdOf(s, r, s.linkField_, &link)) level.byLink[link].push_back(r);
      }
      for (std::uint32_t r = 1; r < s.records_.next(); ++r) {
        std::uint32_t link = 0;
        if (s.isLive(r) && linkIdOf(s, r, s.linkField_, &link)) level.liveByLink[link].push_back(r);
      }
    }
    return status::kOk;
  }

  // Writes the rows of one row's changes into `d`; `linkId` is the parent's new link id.
  static StatusCode writeChain(const Level& level, std::uint32_t first, DSBASE& d,
                               std::uint32_t linkId) {
    const std::uint32_t last = lastVersion(level, first);
    const bool inserted = insertedRow(level, first);
    const bool deleted = deletedRow(level, last);
    if (inserted && deleted) return status::kOk;
    if (inserted) return writeRow(level, last, kRowInserted, 0, d, linkId);
    if (deleted) return writeRow(level, first, kRowDeleted, 0, d, linkId);
    OSTREL_RETURN_IF_ERROR(writeRow(level, first, kRowBeforeImage, 0, d, linkId));
    return writeRow(level, last, kRowModified, first, d, linkId);
  }

  // The latest version of the row whose first version is `first`.
  static std::uint32_t lastVersion(const Level& level, std::uint32_t first) {
    std::uint32_t last = first;
    for (std::size_t steps = 0; steps <= level.newer.size(); ++steps) {
      const auto it = level.newer.find(last);
      if (it == level.newer.end()) break;
      last = it->second;
    }
    return last;
  }
  static bool insertedRow(const Level& level, std::uint32_t first) {
    return (level.source->records_.status(first) & kRowInserted) != 0;
  }
  static bool deletedRow(const Level& level, std::uint32_t last) {
    return (level.source->records_.status(last) & kRowDeleted) != 0;
  }
  // How many records writeChain gives the row whose first version is `first`.
  static std::uint32_t chainRecords(const Level& level, std::uint32_t first) {
    const bool inserted = insertedRow(level, first);
    const bool deleted = deletedRow(level, lastVersion(level, first));
    if (inserted && deleted) return 0;
    return inserted || deleted ? 1 : 2;
  }

 private:
  static bool validRecord(const DSBASE& s, std::uint32_t r) {
    return r >= 1 && r < s.records_.next();
  }

  static bool linkIdOf(const DSBASE& s, std::uint32_t r, std::uint32_t fieldNo,
                       std::uint32_t* out) {
    const std::uint8_t* p = nullptr;
    std::uint8_t state = 0;
    if (isFailure(s.locateValue(r, fieldNo, &p, &state)) || state != kNullValue || !p) return false;
    *out = loadU32(p);
    return true;
  }

  // True when field f holds the same value in records a and b.
  static bool sameValue(const DSBASE& s, std::uint32_t a, std::uint32_t b, std::uint32_t f) {
    const std::uint8_t* pa = nullptr;
    const std::uint8_t* pb = nullptr;
    std::uint8_t sa = 0, sb = 0;
    if (isFailure(s.locateValue(a, f, &pa, &sa)) || isFailure(s.locateValue(b, f, &pb, &sb)))
      return false;
    if (sa != sb) return false;
    if (sa != kNullValue || !pa || !pb) return true;
    const DSFLDDesc& desc = s.field(f);
    const std::size_t len = static_cast<std::size_t>(desc.iFldLen);
    switch (desc.iFldType) {
      case fld::NestedTable:
        return true;  // nested rows carry their own changes
      case fld::Blob: {
        const std::uint32_t ia = loadU32(pa), ib = loadU32(pb);
        if (ia == ib) return true;
        std::uint32_t la = 0, lb = 0;
        const std::uint8_t* ba = nullptr;
        const std::uint8_t* bb = nullptr;
        if (isFailure(s.blobs_.get(ia, &la, &ba)) || isFailure(s.blobs_.get(ib, &lb, &bb)))
          return false;
        return la == lb && (la == 0 || std::memcmp(ba, bb, la) == 0);
      }
      case fld::String: {
        const std::size_t na = strnlen(reinterpret_cast<const char*>(pa), len);
        const std::size_t nb = strnlen(reinterpret_cast<const char*>(pb), len);
        return na == nb && std::memcmp(pa, pb, na) == 0;
      }
      case fld::VarBytes:
      case fld::UniString: {
        const std::size_t na = std::min<std::size_t>(loadU16(pa), len - 2);
        const std::size_t nb = std::min<std::size_t>(loadU16(pb), len - 2);
        return na == nb && std::memcmp(pa + 2, pb + 2, na) == 0;
      }
      default:
        return std::memcmp(pa, pb, len) == 0;
    }
  }

  // Appends record r of the source to `d` with `rowStatus`; with `before` set, values equal to
  // that record's are written as unchanged.
  static StatusCode writeRow(const Level& level, std::uint32_t r, std::uint8_t rowStatus,
                             std::uint32_t before, DSBASE& d, std::uint32_t linkId) {
    const DSBASE& s = *level.source;
    const std::uint32_t rec = d.records_.next();
    OSTREL_RETURN_IF_ERROR(d.ensureRecordSlot(rec));
    OSTREL_RETURN_IF_ERROR(d.storeValue(rec, 0, &rowStatus));
    for (std::uint32_t f = 1; f <= d.fieldCount(); ++f) {
      if (d.parent_ && f == d.linkField_) {
        OSTREL_RETURN_IF_ERROR(d.storeValue(rec, f, &linkId));
        continue;
      }
      if (f > s.fieldCount()) {
        OSTREL_RETURN_IF_ERROR(d.setNullState(rec, f, kNullNull));
        continue;
      }
      const DSFLDDesc& desc = s.field(f);
      const bool nested = desc.iFldType == fld::NestedTable;
      const Level* child = nullptr;
      if (nested) {
        for (std::uint32_t k = 0; k < s.nested_.size(); ++k) {
          if (s.nested_[k].fieldNo == f) child = &level.children[k];
        }
      }
      if ((before && sameValue(s, before, r, f)) || (nested && rowStatus == kRowModified)) {
        OSTREL_RETURN_IF_ERROR(d.setNullState(rec, f, kNullUnchanged));
        continue;
      }
      const std::uint8_t* p = nullptr;
      std::uint8_t state = 0;
      OSTREL_RETURN_IF_ERROR(s.locateValue(r, f, &p, &state));
      if (state != kNullValue) {
        OSTREL_RETURN_IF_ERROR(d.setNullState(rec, f, state));
        continue;
      }
      if (!s.records_.hasColumn(f - 1) || !p) {
        OSTREL_RETURN_IF_ERROR(d.setNullState(rec, f, kNullValue));
        continue;
      }
      if (desc.iFldType == fld::Blob) {
        std::uint32_t id = loadU32(p);
        if (!(id & BlobStore::kNotFetched)) {
          std::uint32_t length = 0;
          const std::uint8_t* bytes = nullptr;
          OSTREL_RETURN_IF_ERROR(s.blobs_.get(id, &length, &bytes));
          OSTREL_RETURN_IF_ERROR(d.blobs_.put(bytes, length, &id));
        }
        OSTREL_RETURN_IF_ERROR(d.storeValue(rec, f, &id));
        continue;
      }
      if (nested) {
        const std::uint32_t link = loadU32(p);
        DSBASE* target = d.nestedChild(f);
        if ((link & BlobStore::kNotFetched) || !child || !target) {
          OSTREL_RETURN_IF_ERROR(d.storeValue(rec, f, &link));
          continue;
        }
        std::uint32_t newLink = d.nextLinkId();
        OSTREL_RETURN_IF_ERROR(d.storeValue(rec, f, &newLink));
        platform::LockGuard childGuard(target->lock_);
        if (rowStatus == kRowInserted) {
          // The nested rows of a new row are new as well, whatever their own state says.
          const auto rows = child->liveByLink.find(link);
          if (rows == child->liveByLink.end()) continue;
          for (const std::uint32_t cr : rows->second)
            OSTREL_RETURN_IF_ERROR(writeRow(*child, cr, kRowInserted, 0, *target, newLink));
          continue;
        }
        const auto rows = child->byLink.find(link);
        if (rows == child->byLink.end()) continue;
        for (const std::uint32_t cf : rows->second)
          OSTREL_RETURN_IF_ERROR(writeChain(*child, cf, *target, newLink));
        continue;
      }
      OSTREL_RETURN_IF_ERROR(d.storeValue(rec, f, p));
    }
    return d.records_.commitNext();
  }

 public:
  // The settings and flagged attributes of `s` carried into `d`, level by level.
  static StatusCode prepare(const DSBASE& s, DSBASE& d) {
    d.props_.utf8Strings = s.props_.utf8Strings;
    d.props_.codePage = s.props_.codePage;
    d.props_.streamMode = s.props_.streamMode;
    d.locale_ = s.locale_;
    d.markDelta();
    d.log_.release();
    for (std::uint32_t i = 0; i < s.attrs_.count(); ++i) {
      const AttributeEntry& e = s.attrs_.at(i);
      if (!(e.flags & kAttrCopyToDelta) || e.fieldNo > d.fieldCount()) continue;
      OSTREL_RETURN_IF_ERROR(
          d.attrs_.append(e.flags, e.fieldNo, e.name.get(), e.typeWord, e.value.get(), e.length));
    }
    for (const NestedLink& link : s.nested_) {
      DSBASE* target = d.nestedChild(link.fieldNo);
      if (!target) return status::kNotApplicable;
      OSTREL_RETURN_IF_ERROR(prepare(*link.child, *target));
    }
    return status::kOk;
  }

  static void finish(DSBASE& d) {
    d.liveRecords_ = d.records_.next() - 1;  // a change set counts every record
    d.blobs_.settle();
    for (NestedLink& link : d.nested_) finish(*link.child);
  }
};

StatusCode DSBASE::ExtractChanges(TDSBASE** out) {
  if (!out) return status::kInvalidParameter;
  *out = nullptr;
  RefPtr<DSBASE> delta;
  OSTREL_RETURN_IF_ERROR(extractChanges(delta));
  *out = delta.detach();
  return status::kOk;
}

StatusCode DSBASE::changeSetRows(std::vector<ChangeSetRow>& out) {
  platform::LockGuard guard(lock_);
  out.clear();
  if (fields_.empty() || isDelta()) return status::kNotApplicable;
  try {
    ChangeSetBuilder::Level level;
    OSTREL_RETURN_IF_ERROR(ChangeSetBuilder::analyze(*this, level));
    for (const std::uint32_t first : level.firsts) {
      const ChangeSetRow row{first, ChangeSetBuilder::lastVersion(level, first)};
      for (std::uint32_t n = ChangeSetBuilder::chainRecords(level, first); n > 0; --n)
        out.push_back(row);
    }
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSBASE::extractChanges(RefPtr<DSBASE>& out) {
  platform::LockGuard guard(lock_);
  if (fields_.empty() || isDelta()) return status::kNotApplicable;
  try {
    ChangeSetBuilder::Level level;
    OSTREL_RETURN_IF_ERROR(ChangeSetBuilder::analyze(*this, level));
    if (level.firsts.empty()) return status::kDeltaEmpty;

    RefPtr<DSBASE> delta;
    OSTREL_RETURN_IF_ERROR(cloneStructure(1, delta));
    platform::LockGuard deltaGuard(delta->lock_);
    OSTREL_RETURN_IF_ERROR(ChangeSetBuilder::prepare(*this, *delta));
    // The source is no change set, so it stores no DATASET_DELTA of its own.
    const std::uint8_t yes[2] = {1, 0};
    OSTREL_RETURN_IF_ERROR(
        delta->attrs_.append(kAttrCopyToDelta, 0, "DATASET_DELTA", kBoolWord, yes, 2));
    for (const std::uint32_t first : level.firsts)
      OSTREL_RETURN_IF_ERROR(ChangeSetBuilder::writeChain(level, first, *delta, 0));
    ChangeSetBuilder::finish(*delta);
    OSTREL_RETURN_IF_ERROR(delta->rebuildIndexes());
    out = std::move(delta);
    return status::kOk;
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

}  // namespace ostrel
