// Index building, searching and upkeep.
#include "index/ds_idx.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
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
    ComparatorParams params{&field, d.bDescending[i] != 0, d.bCaseInsensitive[i] != 0,
                            host_.localeId(), host_.valueCodePage()};
    auto c = makeComparator(params);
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

// ---- builds on keys made once per record ----
//
// Key fields with keys of their own (integers as words, texts as collation sort keys) have every
// record's key made once, and the sort compares those keys instead of calling the comparators.
// Each entry carries the first field's null rank and word (a text's first eight key bytes, 0 for
// a field without keys); the rest of a text key and the later key fields are consulted only when
// those are equal, and the record's position in the build breaks the last ties, so the order is
// that of the stable comparator sort.

using KeyForm = FLDCompare::KeyForm;

// The first eight bytes of a byte key, most significant first, zero-padded. Collation sort keys
// hold no zero bytes, and for any byte strings a smaller word means a smaller string.
std::uint64_t leadingWord(const std::uint8_t* p, std::size_t n) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < 8; ++i) w = (w << 8) | (i < n ? p[i] : 0);
  return w;
}

int threeWayWord(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compareBytes(const std::uint8_t* a, std::size_t an, const std::uint8_t* b, std::size_t bn) {
  const std::size_t common = an < bn ? an : bn;
  const int c = common ? std::memcmp(a, b, common) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return an < bn ? -1 : (an > bn ? 1 : 0);
}

// LSD radix sort of n items by the low `bits` bits of key(item), in as few passes of at most 11
// bits as the bits need (a pass in which every key has the same digit is skipped), moving items
// between `items` and `scratch`. Stable: equal keys keep their order in the input. Returns the
// buffer that holds the sorted items.
template <class T, class Key>
T* radixSort(T* items, T* scratch, std::size_t n, unsigned bits, Key key) {
  if (bits == 0 || n < 2) return items;
  const unsigned passes = (bits + 10) / 11;
  const unsigned width = (bits + passes - 1) / passes;
  const std::size_t buckets = std::size_t{1} << width;
  const std::uint64_t mask = buckets - 1;
  std::vector<std::size_t> counts(passes * buckets, 0);
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t k = key(items[j]);
    for (unsigned p = 0; p < passes; ++p) ++counts[p * buckets + ((k >> (p * width)) & mask)];
  }
  for (unsigned p = 0; p < passes; ++p) {
    std::size_t* bucket = &counts[p * buckets];
    if (bucket[(key(items[0]) >> (p * width)) & mask] == n) continue;
    std::size_t sum = 0;
    for (std::size_t v = 0; v < buckets; ++v) {
      const std::size_t c = bucket[v];
      bucket[v] = sum;
      sum += c;
    }
    for (std::size_t j = 0; j < n; ++j)
      scratch[bucket[(key(items[j]) >> (p * width)) & mask]++] = items[j];
    std::swap(items, scratch);
  }
  return items;
}

unsigned bitWidth(std::uint64_t v) {
  unsigned n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// A single key field keyed by words: records with a null value first (last when descending),
// then the records by word, equal words in build order. The words are sorted relative to the
// smallest, so a narrow range of values takes few radix passes; when the range fits 32 bits,
// word and record pack into one 64-bit item.
StatusCode sortByWord(std::uint32_t* records, std::uint32_t count, const IndexHost& host,
                      std::uint32_t fieldNo, const FLDCompare& comp, bool unique) {
  const bool descending = comp.descending();
  std::unique_ptr<std::uint64_t[]> words;
  std::vector<std::uint32_t> nulls;
  std::uint64_t least = ~std::uint64_t{0}, most = 0;
  std::size_t present = 0;
  bool equalFound = false;
  try {
    // Present records keep their place among themselves: words[i] and records[i] for i < present.
    // Nothing below allocates once records start to move, but for the scratch buffers, and those
    // come before the sorted records are written.
    words = std::make_unique_for_overwrite<std::uint64_t[]>(count);
    nulls.reserve(count);
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint32_t record = records[j];
      const std::uint8_t* v = storedValue(host, record, fieldNo);
      if (!v) {
        nulls.push_back(record);
        continue;
      }
      std::uint64_t w = comp.keyWord(v);
      if (descending) w = ~w;
      least = std::min(least, w);
      most = std::max(most, w);
      words[present] = w;
      records[present++] = record;
    }
    const unsigned bits = present == 0 ? 0 : bitWidth(most - least);
    std::uint32_t* out = records + (descending ? 0 : nulls.size());
    if (bits <= 32) {
      std::uint64_t* items = words.get();
      for (std::size_t j = 0; j < present; ++j) items[j] = ((items[j] - least) << 32) | records[j];
      auto scratch = std::make_unique_for_overwrite<std::uint64_t[]>(present);
      items =
          radixSort(items, scratch.get(), present, bits, [](std::uint64_t e) { return e >> 32; });
      for (std::size_t j = 0; j < present; ++j) {
        out[j] = static_cast<std::uint32_t>(items[j]);
        if (j > 0 && (items[j] >> 32) == (items[j - 1] >> 32)) equalFound = true;
      }
    } else {
      struct Entry {
        std::uint64_t word;
        std::uint32_t record;
      };
      auto entries = std::make_unique_for_overwrite<Entry[]>(present);
      auto scratch = std::make_unique_for_overwrite<Entry[]>(present);
      for (std::size_t j = 0; j < present; ++j) entries[j] = {words[j], records[j]};
      const Entry* sorted = radixSort(entries.get(), scratch.get(), present, bits,
                                      [least](const Entry& e) { return e.word - least; });
      for (std::size_t j = 0; j < present; ++j) {
        out[j] = sorted[j].record;
        if (j > 0 && sorted[j].word == sorted[j - 1].word) equalFound = true;
      }
    }
  } catch (const std::bad_alloc&) {
    // Keep every record entered, in whatever order.
    std::copy(nulls.begin(), nulls.end(), records + present);
    return status::kNoMemory;
  }
  std::copy(nulls.begin(), nulls.end(), descending ? records + present : records);
  if (unique && (equalFound || nulls.size() > 1)) return status::kKeyViolation;
  return status::kOk;
}

// The keys of one key field for every record of a build, by position in the build.
struct KeyColumn {
  const FLDCompare* comparator = nullptr;
  KeyForm form = KeyForm::Compared;
  std::vector<const std::uint8_t*> values;  // stored values, null when absent
  std::vector<std::uint64_t> words;         // Word
  std::vector<std::size_t> ends;            // Bytes: key j is arena[ends[j], ends[j + 1])
};

StatusCode sortByKeys(std::uint32_t* records, std::uint32_t count, const IndexHost& host,
                      const SortLayout& k, const Comparators& comps, bool unique) {
  struct Entry {
    std::uint64_t word;  // the first field's word or leading key bytes, 0 when null
    std::uint32_t rank;  // 0 sorts before 1: a null first field ranks 0 ascending, 1 descending
    std::uint32_t position;
  };
  const std::uint32_t n = k.n;
  const bool firstDescending = comps[0]->descending();
  const std::uint32_t presentRank = firstDescending ? 0 : 1;
  std::vector<Entry> entries;
  std::vector<KeyColumn> columns(n);
  std::vector<std::uint8_t> arena;
  std::vector<std::uint32_t> original;
  // Only comparators of a total order may drive the faster unstable sort (positions make it
  // deterministic); the others keep the stable one, which tolerates any comparison.
  bool totalOrder = true;
  try {
    entries.resize(count);
    original.assign(records, records + count);
    for (std::uint32_t i = 0; i < n; ++i) {
      KeyColumn& col = columns[i];
      col.comparator = comps[i].get();
      col.form = col.comparator->keyForm();
      if (col.form == KeyForm::Compared) totalOrder = false;
      col.values.resize(count);
      for (std::uint32_t j = 0; j < count; ++j)
        col.values[j] = storedValue(host, records[j], k.fieldNo[i]);
      if (col.form == KeyForm::Word) {
        col.words.resize(count);
        for (std::uint32_t j = 0; j < count; ++j)
          if (col.values[j]) col.words[j] = col.comparator->keyWord(col.values[j]);
      } else if (col.form == KeyForm::Bytes) {
        col.ends.resize(static_cast<std::size_t>(count) + 1);
        col.ends[0] = arena.size();
        for (std::uint32_t j = 0; j < count; ++j) {
          if (col.values[j]) col.comparator->appendKeyBytes(col.values[j], arena);
          col.ends[j + 1] = arena.size();
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  // Records with a null first field make one group, first (last when descending); the others
  // are ordered by word with a stable radix sort. Both groups stay in build order within.
  const KeyColumn& first = columns[0];
  std::uint32_t nullCount = 0;
  for (std::uint32_t j = 0; j < count; ++j)
    if (!first.values[j]) ++nullCount;
  const std::uint32_t presentCount = count - nullCount;
  Entry* const present = entries.data() + (firstDescending ? 0 : nullCount);
  Entry* nullEntry = entries.data() + (firstDescending ? presentCount : 0);
  std::uint64_t varying = 0;
  for (std::uint32_t j = 0, p = 0; j < count; ++j) {
    if (!first.values[j]) {
      *nullEntry++ = {0, 1 - presentRank, j};
      continue;
    }
    std::uint64_t w = 0;
    if (first.form == KeyForm::Word) {
      w = firstDescending ? ~first.words[j] : first.words[j];
    } else if (first.form == KeyForm::Bytes) {
      w = leadingWord(arena.data() + first.ends[j], first.ends[j + 1] - first.ends[j]);
      if (firstDescending) w = ~w;
    }
    present[p] = {w, presentRank, j};
    varying |= present[p].word ^ present[0].word;
    ++p;
  }
  try {
    auto scratch = std::make_unique_for_overwrite<Entry[]>(presentCount);
    const Entry* sorted = radixSort(present, scratch.get(), presentCount, bitWidth(varying),
                                    [](const Entry& e) { return e.word; });
    if (sorted != present) std::copy(sorted, sorted + presentCount, present);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  // Everything after the first field's word, for two entries with equal ranks and words.
  auto compareRest = [&](const Entry& a, const Entry& b) {
    const std::uint32_t x = a.position, y = b.position;
    if (first.form == KeyForm::Bytes && a.rank == presentRank) {
      const std::size_t xs = first.ends[x] + 8, ys = first.ends[y] + 8;
      const std::size_t xe = first.ends[x + 1], ye = first.ends[y + 1];
      const int c = compareBytes(arena.data() + xs, xe > xs ? xe - xs : 0, arena.data() + ys,
                                 ye > ys ? ye - ys : 0);
      if (c != 0) return firstDescending ? -c : c;
    }
    for (std::uint32_t i = first.form == KeyForm::Compared ? 0 : 1; i < n; ++i) {
      const KeyColumn& col = columns[i];
      const std::uint8_t* va = col.values[x];
      const std::uint8_t* vb = col.values[y];
      int c;
      if (col.form == KeyForm::Compared || !va || !vb) {
        c = col.comparator->compareValues(va, vb);
      } else {
        if (col.form == KeyForm::Word) {
          c = threeWayWord(col.words[x], col.words[y]);
        } else {
          c = compareBytes(arena.data() + col.ends[x], col.ends[x + 1] - col.ends[x],
                           arena.data() + col.ends[y], col.ends[y + 1] - col.ends[y]);
        }
        if (col.comparator->descending()) c = -c;
      }
      if (c != 0) return c;
    }
    return 0;
  };
  const bool needRest = n > 1 || first.form != KeyForm::Word;
  auto compareKeys = [&](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    if (a.word != b.word) return a.word < b.word ? -1 : 1;
    return needRest ? compareRest(a, b) : 0;
  };
  auto less = [&](const Entry& a, const Entry& b) {
    const int c = compareKeys(a, b);
    return c != 0 ? c < 0 : a.position < b.position;
  };
  // Then each run of equal ranks and words by the rest of the key.
  if (needRest) {
    try {
      for (std::uint32_t begin = 0; begin < count;) {
        std::uint32_t end = begin + 1;
        while (end < count && entries[end].word == entries[begin].word &&
               entries[end].rank == entries[begin].rank)
          ++end;
        if (end - begin > 1) {
          if (totalOrder)
            std::sort(entries.begin() + begin, entries.begin() + end, less);
          else
            std::stable_sort(entries.begin() + begin, entries.begin() + end, less);
        }
        begin = end;
      }
    } catch (const std::bad_alloc&) {
      return status::kNoMemory;
    }
  }
  for (std::uint32_t j = 0; j < count; ++j) records[j] = original[entries[j].position];
  if (unique) {
    for (std::uint32_t j = 1; j < count; ++j)
      if (compareKeys(entries[j - 1], entries[j]) == 0) return status::kKeyViolation;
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
  // Keys made once pay off when the first field has them, and whenever a text field is in the
  // key (each collation comparison costs far more than making a sort key); keys of other fields
  // alone sort best as copies.
  const FLDCompare::KeyForm firstForm = comparators_[0]->keyForm();
  if (firstForm == FLDCompare::KeyForm::Word && n == 1)
    return sortByWord(records, count_, host_, k.fieldNo[0], *comparators_[0], unique());
  bool keyed = firstForm != FLDCompare::KeyForm::Compared;
  for (const auto& c : comparators_)
    if (c->keyForm() == FLDCompare::KeyForm::Bytes) keyed = true;
  if (keyed) return sortByKeys(records, count_, host_, k, comparators_, unique());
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
