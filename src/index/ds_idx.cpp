// Index building, searching and upkeep.
#include "index/ds_idx.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/byte_order.hpp"
#include "index/ds_idx_list.hpp"

namespace ostrel {

namespace {

// The stored value of a record's field, null when absent (null, unchanged or unreadable).
const std::uint8_t* storedValue(const IndexHost& host, std::uint32_t record,
                                std::uint32_t fieldNo) {
  const std::uint8_t* value = nullptr;
  std::uint8_t nullState = 1;
  if (isFailure(host.locateField(record, fieldNo, &value, &nullState)) || nullState != 0)
    return nullptr;
  return value;
}

}  // namespace

DSIDX::DSIDX(IndexHost& host, IndexKind kind) : host_(host), kind_(kind) {}

DSIDX::~DSIDX() = default;

std::uint32_t DSIDX::initialCapacity() const { return host_.liveRecordCount() + 10; }

StatusCode DSIDX::reserveEntries(std::uint32_t entries) {
  try {
    if (order_.size() < static_cast<std::size_t>(entries) + 1) {
      // Geometric growth keeps a run of single insertions linear overall.
      std::size_t want = order_.size() + order_.size() / 2 + 50;
      if (want < static_cast<std::size_t>(entries) + 1)
        want = static_cast<std::size_t>(entries) + 1;
      order_.resize(want, 0);
    }
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  hasOrder_ = true;
  return status::kOk;
}

StatusCode DSIDX::takeDescription(const DSIDXDesc& d) {
  if (d.iFields < 0 || d.iFields > kMaxKeyFields) return status::kInvalidParameter;
  const std::uint32_t fieldCount = host_.fieldCount();
  const DSFLDDesc* fields = host_.fieldDescs();
  for (int i = 0; i < d.iFields; ++i) {
    const std::int32_t f = d.iKeyFields[i];
    if (f < 1 || static_cast<std::uint32_t>(f) > fieldCount) return status::kInvalidParameter;
    if (isUnkeyableFieldType(fields[f - 1].iFldType)) return status::kInvalidFieldType;
  }
  std::vector<std::unique_ptr<FLDCompare>> made;
  try {
    made.reserve(static_cast<std::size_t>(d.iFields));
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  std::int32_t keyLen = 0;
  for (int i = 0; i < d.iFields; ++i) {
    const DSFLDDesc& field = fields[d.iKeyFields[i] - 1];
    ComparatorSpec spec{&field, d.bDescending[i] != 0, d.bCaseInsensitive[i] != 0, host_.localeId(),
                        host_.textCodePage()};
    auto c = makeComparator(spec);
    if (!c) return status::kNoMemory;
    made.push_back(std::move(c));
    keyLen += field.iFldLen;
  }
  desc_ = d;
  desc_.szName[sizeof desc_.szName - 1] = 0;
  desc_.iKeyLen = keyLen;
  comparators_ = std::move(made);
  return status::kOk;
}

int DSIDX::compareRecords(std::uint32_t left, std::uint32_t right, std::uint32_t n) const {
  if (n == 0) return 1;
  if (n > comparators_.size()) n = static_cast<std::uint32_t>(comparators_.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto fieldNo = static_cast<std::uint32_t>(desc_.iKeyFields[i]);
    const int c = comparators_[i]->compareValues(storedValue(host_, left, fieldNo),
                                                 storedValue(host_, right, fieldNo));
    if (c != 0) return c;
  }
  return 0;
}

StatusCode DSIDX::appendSources(const DSIDX* source) {
  if (source) {
    OSTREL_RETURN_IF_ERROR(reserveEntries(source->count_));
    for (std::uint32_t p = 1; p <= source->count_; ++p) order_[++count_] = source->order_[p];
    return status::kOk;
  }
  const std::uint32_t next = host_.nextRecordNumber();
  OSTREL_RETURN_IF_ERROR(reserveEntries(next > 0 ? next - 1 : 0));
  for (std::uint32_t r = 1; r < next; ++r)
    if (host_.isLive(r)) order_[++count_] = r;
  return status::kOk;
}

namespace {

// Where a build's sort keeps each key field inside a sort entry: the record number (4 bytes),
// one null flag per key field, then the key values one after another.
struct SortLayout {
  std::uint32_t n = 0;
  std::uint32_t fieldNo[kMaxKeyFields] = {};
  std::uint32_t length[kMaxKeyFields] = {};
  std::uint32_t offset[kMaxKeyFields] = {};
  std::size_t size = 0;
};

using Comparators = std::vector<std::unique_ptr<FLDCompare>>;

// Sorts with the key values copied into fixed-size entries: the merge passes then stream through
// memory instead of reaching into the store at random for every comparison.
template <std::size_t S>
struct SortEntry {
  std::uint8_t bytes[S];
  std::uint8_t* data() { return bytes; }
  const std::uint8_t* data() const { return bytes; }
  std::uint8_t& operator[](std::size_t i) { return bytes[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes[i]; }
};

template <std::size_t S>
StatusCode sortInline(std::uint32_t* records, std::uint32_t count, const IndexHost& host,
                      const SortLayout& k, const Comparators& comps, bool unique) {
  using Entry = SortEntry<S>;
  std::vector<Entry> entries;
  try {
    entries.resize(count);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  for (std::uint32_t j = 0; j < count; ++j) {
    Entry& e = entries[j];
    storeU32(e.data(), records[j]);
    for (std::uint32_t i = 0; i < k.n; ++i) {
      const std::uint8_t* v = storedValue(host, records[j], k.fieldNo[i]);
      e[4 + i] = v ? 0 : 1;
      if (v) std::memcpy(e.data() + k.offset[i], v, k.length[i]);
    }
  }
  auto compare = [&](const Entry& a, const Entry& b) {
    for (std::uint32_t i = 0; i < k.n; ++i) {
      const int c = comps[i]->compareValues(a[4 + i] ? nullptr : a.data() + k.offset[i],
                                            b[4 + i] ? nullptr : b.data() + k.offset[i]);
      if (c != 0) return c;
    }
    return 0;
  };
  try {
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry& a, const Entry& b) { return compare(a, b) < 0; });
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  for (std::uint32_t j = 0; j < count; ++j) records[j] = loadU32(entries[j].data());
  if (unique) {
    for (std::uint32_t j = 1; j < count; ++j)
      if (compare(entries[j - 1], entries[j]) == 0) return status::kKeyViolation;
  }
  return status::kOk;
}

// The same for long keys, comparing the values in place in the store through pointers located
// once (no record is stored or moved while an index builds, so they stay valid).
StatusCode sortByReference(std::uint32_t* records, std::uint32_t count, const IndexHost& host,
                           const SortLayout& k, const Comparators& comps, bool unique) {
  const std::uint32_t n = k.n;
  std::vector<const std::uint8_t*> values;
  std::vector<std::uint32_t> slots;
  std::vector<std::uint32_t> original;
  try {
    values.resize(static_cast<std::size_t>(count) * n);
    slots.resize(count);
    original.assign(records, records + count);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  for (std::uint32_t j = 0; j < count; ++j) {
    slots[j] = j;
    for (std::uint32_t i = 0; i < n; ++i)
      values[static_cast<std::size_t>(j) * n + i] = storedValue(host, records[j], k.fieldNo[i]);
  }
  auto compare = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint8_t* const* va = &values[static_cast<std::size_t>(a) * n];
    const std::uint8_t* const* vb = &values[static_cast<std::size_t>(b) * n];
    for (std::uint32_t i = 0; i < n; ++i) {
      const int c = comps[i]->compareValues(va[i], vb[i]);
      if (c != 0) return c;
    }
    return 0;
  };
  try {
    std::stable_sort(slots.begin(), slots.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  for (std::uint32_t j = 0; j < count; ++j) records[j] = original[slots[j]];
  if (unique) {
    for (std::uint32_t j = 1; j < count; ++j)
      if (compare(slots[j - 1], slots[j]) == 0) return status::kKeyViolation;
  }
  return status::kOk;
}

}  // namespace

StatusCode DSIDX::sortEntries() {
  const std::uint32_t n = keyFieldCount();
  if (n == 0 || count_ < 2) return status::kOk;
  // A stable sort keeps equal keys in the order they were entered, which is exactly the order
  // that entering them one by one after their equals would give.
  SortLayout k;
  k.n = n;
  k.size = 4 + n;
  const DSFLDDesc* fields = host_.fieldDescs();
  for (std::uint32_t i = 0; i < n; ++i) {
    k.fieldNo[i] = static_cast<std::uint32_t>(desc_.iKeyFields[i]);
    k.length[i] = static_cast<std::uint32_t>(fields[k.fieldNo[i] - 1].iFldLen);
    k.offset[i] = static_cast<std::uint32_t>(k.size);
    k.size += k.length[i];
  }
  std::uint32_t* records = &order_[1];
  if (k.size <= 16) return sortInline<16>(records, count_, host_, k, comparators_, unique());
  if (k.size <= 32) return sortInline<32>(records, count_, host_, k, comparators_, unique());
  if (k.size <= 64) return sortInline<64>(records, count_, host_, k, comparators_, unique());
  return sortByReference(records, count_, host_, k, comparators_, unique());
}

StatusCode DSIDX::buildIndex(const DSIDXDesc* desc, const DSIDX* source) {
  if (!hasOrder_) {
    OSTREL_RETURN_IF_ERROR(reserveEntries(initialCapacity()));
  }
  if (desc) OSTREL_RETURN_IF_ERROR(takeDescription(*desc));
  // The change counter only grows, so that a cursor always notices a rebuild.
  count_ = 0;
  // Every build appends the records and sorts them stably. For the indexes that are entered one
  // by one (DEFAULT_ORDER, those without keys, those built from a source order) that gives the
  // same order as inserting each after its equals, without shifting the array per record.
  OSTREL_RETURN_IF_ERROR(appendSources(source));
  ++changeCounter_;
  return sortEntries();
}

std::uint32_t DSIDX::insertionPosition(std::uint32_t record, bool* equalFound) const {
  // Upper bound: the first position whose key is greater than the record's.
  const std::uint32_t n = keyFieldCount();
  std::uint32_t lo = 1, hi = count_ + 1;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (compareRecords(order_[mid], record, n) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *equalFound = lo > 1 && compareRecords(order_[lo - 1], record, n) == 0;
  return lo;
}

StatusCode DSIDX::insertAt(std::uint32_t position, std::uint32_t record) {
  OSTREL_RETURN_IF_ERROR(reserveEntries(count_ + 1));
  std::memmove(&order_[position + 1], &order_[position],
               sizeof(std::uint32_t) * (count_ + 1 - position));
  order_[position] = record;
  ++count_;
  ++changeCounter_;
  return status::kOk;
}

void DSIDX::removeAt(std::uint32_t position) {
  std::memmove(&order_[position], &order_[position + 1],
               sizeof(std::uint32_t) * (count_ - position));
  --count_;
  ++changeCounter_;
}

StatusCode DSIDX::insertRecord(std::uint32_t record) {
  std::uint32_t position;
  if (keyFieldCount() == 0) {
    position = (insertionHint_ != 0 && insertionHint_ <= count_) ? insertionHint_ : count_ + 1;
  } else {
    bool equal = false;
    position = insertionPosition(record, &equal);
    if (equal && unique()) return status::kKeyViolation;
  }
  return insertAt(position, record);
}

std::uint32_t DSIDX::positionOf(std::uint32_t record) const {
  // In a keyed index the record sits in the run of entries with its key (its stored values do
  // not change while it is entered); the walk over all entries is the fallback.
  const std::uint32_t n = keyFieldCount();
  if (n > 0 && record >= 1 && record < host_.nextRecordNumber()) {
    std::uint32_t first = 0;
    if (findRecordPosition(record, n, kFindFirst, &first) == status::kOk) {
      for (std::uint32_t p = first; p <= count_ && compareRecords(order_[p], record, n) == 0; ++p)
        if (order_[p] == record) return p;
    }
  }
  for (std::uint32_t p = 1; p <= count_; ++p)
    if (order_[p] == record) return p;
  return 0;
}

StatusCode DSIDX::deleteRecord(std::uint32_t record) {
  const std::uint32_t p = positionOf(record);
  if (p == 0) return status::kNotApplicable;
  removeAt(p);
  return status::kOk;
}

StatusCode DSIDX::replaceRecord(std::uint32_t newRecord, std::uint32_t oldRecord) {
  const std::uint32_t p = positionOf(oldRecord);
  if (p == 0) return status::kNotApplicable;
  if (keyFieldCount() > 0 && compareRecords(newRecord, oldRecord, keyFieldCount()) != 0) {
    removeAt(p);
    const StatusCode s = insertRecord(newRecord);
    if (isFailure(s)) {
      // Put the old record back where it was.
      if (isFailure(insertAt(p, oldRecord))) return status::kNoMemory;
      return s;
    }
    return status::kOk;
  }
  order_[p] = newRecord;
  changeCounter_ += 2;  // one removal and one insertion at the same place
  return status::kOk;
}

StatusCode DSIDX::findRecordPosition(std::uint32_t record, std::uint32_t n, int mode,
                                     std::uint32_t* position) const {
  // lower: first entry not below the record; upper: first entry above it.
  std::uint32_t lo = 1, hi = count_ + 1;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const int c = n == 0 ? 0 : compareRecords(order_[mid], record, n);
    if (c < 0 || (c == 0 && mode == kFindLast))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (mode == kFindLast) {
    const bool equal = lo > 1 && (n == 0 || compareRecords(order_[lo - 1], record, n) == 0);
    *position = lo - 1;
    return equal ? status::kOk : status::kRecordNotFound;
  }
  const bool equal = lo <= count_ && (n == 0 || compareRecords(order_[lo], record, n) == 0);
  *position = equal ? lo : lo - 1;
  return equal ? status::kOk : status::kRecordNotFound;
}

StatusCode DSIDX::findKeyPosition(const std::uint8_t* key, std::uint32_t n,
                                  std::uint32_t partialLength, int mode,
                                  std::uint32_t* position) const {
  if (!key || !position) return status::kInvalidParameter;
  const std::uint32_t keys = keyFieldCount();
  if (n > keys) n = keys;
  const bool partial = partialLength > 0 && n < keys;
  const DSFLDDesc* fields = host_.fieldDescs();
  const std::uint8_t* keyValues[kMaxKeyFields + 1];
  const std::uint32_t used = n + (partial ? 1 : 0);
  for (std::uint32_t i = 0; i < used; ++i) {
    const DSFLDDesc& f = fields[desc_.iKeyFields[i] - 1];
    keyValues[i] = key[f.iNullOffsInRec] != 0 ? nullptr : key + f.iFldOffsInRec;
  }
  // Compares the entry at a position with the key: <0 when the entry sorts before it.
  auto compareEntry = [&](std::uint32_t p) {
    for (std::uint32_t i = 0; i < used; ++i) {
      const auto fieldNo = static_cast<std::uint32_t>(desc_.iKeyFields[i]);
      const std::uint8_t* v = storedValue(host_, order_[p], fieldNo);
      const FLDCompare& c = *comparators_[i];
      int r;
      if (i == n && v && keyValues[i]) {
        r = c.comparePrefix(v, keyValues[i], partialLength);
        if (c.descending()) r = -r;
      } else {
        r = c.compareValues(v, keyValues[i]);
      }
      if (r != 0) return r;
    }
    return 0;
  };
  std::uint32_t lo = 1, hi = count_ + 1;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const int c = compareEntry(mid);
    if (c < 0 || (c == 0 && mode == kFindLast))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (mode == kFindLast) {
    const bool equal = lo > 1 && compareEntry(lo - 1) == 0;
    *position = lo - 1;
    return equal ? status::kOk : status::kRecordNotFound;
  }
  const bool equal = lo <= count_ && compareEntry(lo) == 0;
  *position = equal ? lo : lo - 1;
  return equal ? status::kOk : status::kRecordNotFound;
}

StatusCode DSIDX::releaseReference() { return host_.indexList().removeIndex(this); }

void DSIDX::clearEntries() {
  count_ = 0;
  ++changeCounter_;
}

// ---- CHANGEINDEX ----

StatusCode DSIDXCHG::enter(std::uint32_t record) {
  if (positionOf(record) != 0) return status::kOk;
  return insertAt(count_ + 1, record);
}

void DSIDXCHG::leave(std::uint32_t record) {
  const std::uint32_t p = positionOf(record);
  if (p != 0) removeAt(p);
}

StatusCode DSIDXCHG::insertRecord(std::uint32_t record) {
  if (!follows(kRowInserted)) return status::kOk;
  if (host_.recordStatus(record) & kRowInserted) return enter(record);
  leave(record);
  return status::kOk;
}

StatusCode DSIDXCHG::deleteRecord(std::uint32_t record) {
  if (!follows(kRowDeleted)) return status::kOk;
  if (host_.recordStatus(record) != 0) return enter(record);
  return status::kOk;
}

StatusCode DSIDXCHG::replaceRecord(std::uint32_t newRecord, std::uint32_t oldRecord) {
  if (!follows(kRowModified)) return status::kOk;
  const std::uint8_t ns = host_.recordStatus(newRecord);
  if (ns == 0) {
    leave(newRecord);
  } else if (ns != kRowInserted) {
    OSTREL_RETURN_IF_ERROR(enter(newRecord));
  }
  const std::uint8_t os = host_.recordStatus(oldRecord);
  if (os == kRowBeforeImage) return enter(oldRecord);
  if (os != (kRowBeforeImage | kRowInserted)) leave(oldRecord);
  return status::kOk;
}

StatusCode DSIDXCHG::buildIndex(const DSIDXDesc* desc, const DSIDX* /*source*/) {
  if (!hasOrder_) OSTREL_RETURN_IF_ERROR(reserveEntries(initialCapacity()));
  if (desc) OSTREL_RETURN_IF_ERROR(takeDescription(*desc));
  count_ = 0;
  ++changeCounter_;
  // Replays the log through the same record events that keep the index current afterwards.
  const std::uint32_t entries = host_.hasChangeLog() ? host_.changeLogCount() : 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const ChangeLogEntry e = host_.changeLogEntry(i);
    switch (e.flags & 0xFF) {
      case kRowInserted:
        OSTREL_RETURN_IF_ERROR(insertRecord(e.record));
        break;
      case kRowDeleted:
        OSTREL_RETURN_IF_ERROR(deleteRecord(e.record));
        break;
      case kRowModified:
        OSTREL_RETURN_IF_ERROR(replaceRecord(e.record, e.otherRecord));
        break;
      default:
        break;
    }
  }
  return status::kOk;
}

// ---- filtered index ----

bool DSIDXFILT::admits(std::uint32_t record) const { return host_.isLive(record); }

StatusCode DSIDXFILT::insertRecord(std::uint32_t record) {
  if (!admits(record)) return status::kOk;
  return DSIDX::insertRecord(record);
}

std::uint32_t DSIDXFILT::initialCapacity() const {
  const std::uint32_t live = host_.liveRecordCount();
  return live <= 500 ? live + 10 : live / 5 + 10;
}

}  // namespace ostrel
