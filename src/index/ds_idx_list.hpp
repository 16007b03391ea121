// DSIDXList: the list of a dataset's indexes, in the order they were added, with the dataset
// operations on indexes (DefineIndex, DiscardIndex, ListIndexDescs) and their upkeep on every
// record insertion, deletion and modification. The dataset holds one as a member and calls it
// under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/records.hpp"
#include "core/status_codes.hpp"
#include "index/ds_idx.hpp"
#include "index/index_host.hpp"

namespace ostrel {

inline constexpr const char* kDefaultOrderName = "DEFAULT_ORDER";
inline constexpr const char* kChangeIndexName = "CHANGEINDEX";

class DSIDXList {
 public:
  explicit DSIDXList(IndexHost& host) : host_(host) {}
  ~DSIDXList();
  DSIDXList(const DSIDXList&) = delete;
  DSIDXList& operator=(const DSIDXList&) = delete;

  // IDSBase slot 15: creates an index, or gives DEFAULT_ORDER its keys (once). An empty name is
  // DEFAULT_ORDER. 0x2702 without a description; 0x2710 for an unkeyable field; 0x2601 for a
  // unique key over equal values; 0x2733 for keys given to DEFAULT_ORDER twice; 0x2719 for an
  // existing name with another description. A linked nested dataset's link field is put first.
  StatusCode DefineIndex(const DSIDXDesc* desc);
  // IDSBase slot 16: 0x2733 for an empty name, DEFAULT_ORDER or an index in use; 0x270D when
  // not found.
  StatusCode DiscardIndex(const char* name);
  // IDSBase slot 10: the descriptions of the visible indexes, in list order; `out` holds
  // visibleCount() entries.
  StatusCode ListIndexDescs(DSIDXDesc* out) const;

  // The visible index (kind 1 or 2, not hidden) of that name, compared with the dataset's
  // locale, case-sensitive; empty or null is DEFAULT_ORDER. 0x270D when none.
  StatusCode findIndex(const char* name, DSIDX** out) const;
  // Appends an index the list then owns (its reference count is 1), giving it the next id.
  void addIndex(std::unique_ptr<DSIDX> index);
  // Destroys the index when its reference count is below 2, else drops one reference.
  // 0x2208 when the index is not in the list.
  StatusCode removeIndex(DSIDX* index);

  // DEFAULT_ORDER and CHANGEINDEX, null while they do not exist.
  DSIDX* defaultOrder() const { return defaultOrder_; }
  DSIDXCHG* changeIndex() const { return changeIndex_; }
  // True once DefineIndex gave DEFAULT_ORDER its keys (the saved packet then writes
  // DEFAULT_ORDER from the description).
  bool defaultOrderDefined() const { return defaultOrderDefined_; }

  // Creates DEFAULT_ORDER without key fields when it does not exist.
  StatusCode createDefaultOrder();
  // Gives DEFAULT_ORDER new keys from a packet's order attribute (or a change set's reduction
  // of them) and rebuilds it; creates it through DefineIndex when it does not exist.
  StatusCode rebuildDefaultOrder(const DSIDXDesc& desc);
  // Rebuilds one index with a new description (for example DEFAULT_ORDER extended by a
  // primary key).
  StatusCode rebuildIndex(DSIDX* index, const DSIDXDesc& desc);
  // Creates CHANGEINDEX (kind 2, no key fields) from the change log when it does not exist.
  StatusCode createChangeIndex();
  // Rebuilds every index over the current records (after a load).
  StatusCode rebuildAll();
  // Puts the link field first in every index except the change index, and rebuilds them.
  StatusCode prependLinkField(std::uint32_t linkFieldNo);
  // Property 16: which changes CHANGEINDEX follows; a different value rebuilds it.
  std::uint32_t changeIndexFilter() const { return changeIndexFilter_; }
  StatusCode setChangeIndexFilter(std::uint32_t filter);
  // Property 17: the first unique index of kind 1, 0x270D when none.
  StatusCode firstUniqueIndex(DSIDX** out) const;

  // Record events, after the record store has changed. recordInserted enters a live record in
  // every ordinary index (a failing unique index leaves no index changed and returns 0x2601);
  // recordDeleted takes the record out of every ordinary index that holds it; recordReplaced
  // puts the new version in the old one's place (moving it when its key differs). CHANGEINDEX
  // follows each event by the records' status bytes.
  StatusCode recordInserted(std::uint32_t record);
  StatusCode recordDeleted(std::uint32_t record);
  StatusCode recordReplaced(std::uint32_t newRecord, std::uint32_t oldRecord);
  // The records were cleared: every index forgets its entries.
  void recordsCleared();

  std::uint32_t indexCount() const { return static_cast<std::uint32_t>(indexes_.size()); }
  std::uint32_t visibleCount() const;
  DSIDX* indexAt(std::uint32_t i) const { return indexes_[i].get(); }

 private:
  // Change-index events are ignored while change logging is off.
  bool skipsEvent(const DSIDX& index) const;
  void forgetSpecial(DSIDX* index);

  IndexHost& host_;
  std::vector<std::unique_ptr<DSIDX>> indexes_;
  DSIDX* defaultOrder_ = nullptr;
  DSIDXCHG* changeIndex_ = nullptr;
  bool defaultOrderDefined_ = false;
  std::uint32_t nextIndexId_ = 1;
  std::uint32_t changeIndexFilter_ = 0;
};

}  // namespace ostrel
