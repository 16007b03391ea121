// The dataset's TDatasetContents and its internal interfaces by id: what the C++ API reads of a
// dataset, and the QueryInterface answers beyond TDSBASE.
#include "engine/dsbase.hpp"

namespace ostrel {

// Gives library code a read-only view of a dataset's attributes, default order, change errors and
// key indexes, and resolves the ids of its internal interfaces. Positions and counts are computed
// from the live containers on each call, and none of these methods takes the lock.
void* DSBASE::otherInterface(const Guid& iid) {
  // Each cast picks the address of that base inside the object; the caller gets a void* and can
  // only cast it back to the same type.
  if (iid == kIID_IndexHost) return static_cast<IndexHost*>(this);
  if (iid == kIID_DatasetFrameControl) return static_cast<TDatasetFrameControl*>(this);
  if (iid == kIID_DatasetContents) return static_cast<TDatasetContents*>(this);
  if (iid == kIID_EngineDataset) return this;
  return nullptr;
}

AttributeView DSBASE::attributeAt(std::uint32_t i) const {
  const AttributeEntry& e = attrs_.at(i);
  AttributeView v;
  // Name and value are borrowed from the attribute entry, so the view must not outlive it.
  v.name = e.name.get();
  v.fieldNo = e.fieldNo;
  v.typeWord = e.typeWord;
  v.length = e.length;
  v.value = e.value.get();
  return v;
}

std::uint32_t DSBASE::orderedCount() const {
  const DSIDX* order = indexes_.defaultOrder();
  return order ? order->entryCount() : 0;
}

std::uint32_t DSBASE::orderedRecord(std::uint32_t position) const {
  const DSIDX* order = indexes_.defaultOrder();
  return order ? order->recordAt(position) : 0;
}

const ChangeError* DSBASE::changeError(std::uint32_t record) const {
  return changeErrors_.find(record);
}

namespace {

bool isKeyIndex(const DSIDX& index) {
  return !index.hidden() && index.kind() == IndexKind::Ordinary;
}

}  // namespace

std::uint32_t DSBASE::keyIndexCount() const {
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < indexes_.indexCount(); ++i) n += isKeyIndex(*indexes_.indexAt(i));
  return n;
}

const DSIDXDesc* DSBASE::keyIndexDesc(std::uint32_t i) const {
  for (std::uint32_t k = 0; k < indexes_.indexCount(); ++k) {
    const DSIDX& index = *indexes_.indexAt(k);
    if (!isKeyIndex(index)) continue;
    // Counts down over key indexes only: with a hidden index first, i = 0 yields the second index.
    if (i-- == 0) return &index.desc();
  }
  return nullptr;
}

}  // namespace ostrel
