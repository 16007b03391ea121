// The save's general path: a record's fields handed to the packet writer value by value, with
// the change rules of blobs and nested tables, and the rows of nested groups.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/byte_order.hpp"
#include "core/packet_fast_path.hpp"
#include "engine/dsbase.hpp"
#include "engine/save_levels.hpp"

namespace ostrel {

namespace {

// A flag bit within a link id: saveNested tests it in the parent's stored link and writes it alone
// in place of a row count.
constexpr std::uint32_t kNotFetchedGroup = 0x80000000u;

}  // namespace

// The row status, and each written field before `from`, must already be with the writer. `from`
// counts from 1, as field numbers do, while actions, null states and columns are indexed from 0.
// Fields go out strictly in field order, and an error ends the row where it stands.
StatusCode DSBASE::saveFields(SaveContext& ctx, SaveLevel& level, std::uint32_t record,
                              std::uint8_t rowStatus, bool noChangeLog, std::uint32_t from) {
  using Action = SaveLevel::Action;
  const std::uint8_t* nulls = records_.nullStates(record);
  const bool modified = (rowStatus & kRowModified) != 0;
  const std::uint32_t fieldTotal = fieldCount();
  for (std::uint32_t f = from; f <= fieldTotal; ++f) {
    const Action action = level.actions[f - 1];
    if (action == Action::Skip) continue;
    // The link goes out as the child's own record number, not its stored value. It is handled
    // ahead of the null states, so a null link field is written as well.
    if (action == Action::LinkField) {
      // As wide as the field (and a decimal's 18 bytes): a damaged packet may have marked a
      // wider field as the link.
      const std::size_t width = std::max<std::size_t>(fields_[f - 1].iFldLen, 4) + 18;
      if (ctx.valueScratch.size() < width) ctx.valueScratch.resize(width);
      // The scratch is shared by all rows, so bytes of an earlier value must not remain behind the
      // four that are set.
      std::memset(ctx.valueScratch.data(), 0, width);
      storeU32(ctx.valueScratch.data(), record);
      OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Present, 4, ctx.valueScratch.data()));
      continue;
    }
    const std::uint8_t state = nulls[f - 1];
    // kNullValue marks a field that holds a value; only such fields reach the switch. Of the other
    // states, kNullUnchanged is put as kind 2 and the rest as kind 1, without bytes.
    if (state != kNullValue) {
      OSTREL_RETURN_IF_ERROR(
          ctx.put(static_cast<ValueKind>(state == kNullUnchanged ? 2 : 1), 0, nullptr));
      continue;
    }
    const DSFLDDesc& d = fields_[f - 1];
    const std::uint8_t* value =
        records_.hasColumn(f - 1) ? records_.value(record, f - 1) : ctx.dummy;

    switch (action) {
      case Action::Blob: {
        const std::uint32_t id = loadU32(value);
        // XML output stops the save here and a delta writes the field as unchanged; any other save
        // goes on, and the status of blobs_.get decides below.
        if (id & BlobStore::kNotFetched) {
          if (ctx.streamMode != 0) return status::kXmlDelayedFetch;
          if (isDelta()) {
            OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Unchanged, 0, nullptr));
            continue;
          }
        }
        if (id != 0 && modified && !isDelta()) {
          const std::uint32_t earlier = log_.earlierVersion(record);
          if (earlier != 0 && earlier < records_.next()) {
            const std::uint8_t earlierState = records_.nullStates(earlier)[f - 1];
            const bool sameId =
                earlierState == kNullValue && loadU32(records_.value(earlier, f - 1)) == id;
            // With the same id in both versions the blob is unchanged at once. If the earlier
            // version is only marked unchanged, the first version decides: for versions 2, 5 and 9
            // of a row, where 5 and 2 are both marked so, record 9 writes its blob in full, since
            // no value would stand at the start of the chain.
            if (earlierState == kNullUnchanged || sameId) {
              bool unchanged = changeLogEmpty() || sameId;
              if (!unchanged) {
                const std::uint32_t first = firstVersionOf(record);
                unchanged = first == record || first == 0 || first >= records_.next() ||
                            records_.nullStates(first)[f - 1] != kNullUnchanged;
              }
              if (unchanged) {
                OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Unchanged, 0, nullptr));
                continue;
              }
            }
          }
        }
        std::uint32_t length = 0;
        const std::uint8_t* bytes = nullptr;
        const StatusCode got = blobs_.get(id, &length, &bytes);
        // Tested before the error return, which would otherwise end the save; only the low 16 bits
        // of the status are compared.
        if ((got & 0xFFFFu) == status::kBlobNotFetched) {
          // The marker travels as the (negative) length; no bytes follow it.
          OSTREL_RETURN_IF_ERROR(
              ctx.put(ValueKind::Present, static_cast<std::int32_t>(id), ctx.dummy));
        } else {
          OSTREL_RETURN_IF_ERROR(got);
          if (savedBlobIsNull(length, bytes)) {
            OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Null, 0, nullptr));
          } else {
            OSTREL_RETURN_IF_ERROR(
                ctx.put(ValueKind::Present, static_cast<std::int32_t>(length), bytes));
          }
        }
        break;
      }
      case Action::Nested:
        OSTREL_RETURN_IF_ERROR(saveNested(ctx, record, f, rowStatus, noChangeLog));
        break;
      case Action::String:
        OSTREL_RETURN_IF_ERROR(ctx.put(
            ValueKind::Present,
            savedStringLength(value, static_cast<std::size_t>(std::max(d.iFldLen, 0))), value));
        break;
      case Action::Counted:
        // The value starts with its count, so the bytes begin behind that prefix. A negative
        // iUnits1 is raised to 0, as it would turn into a huge limit when unsigned.
        OSTREL_RETURN_IF_ERROR(
            ctx.put(ValueKind::Present,
                    savedCountedLength(value, static_cast<std::uint32_t>(std::max(d.iUnits1, 0))),
                    value + kCountedPrefixBytes));
        break;
      case Action::Bcd:
        fillSavedDecimal(ctx.bcd, sizeof(ctx.bcd), value, static_cast<std::size_t>(d.iFldLen));
        OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Present, 0, ctx.bcd));
        break;
      default:
        OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Present, 0, value));
        break;
    }
  }
  return status::kOk;
}

// Puts either a single marker or a row count followed by that many child rows. Those go through
// saveRecord and so may come back here for deeper nesting.
StatusCode DSBASE::saveNested(SaveContext& ctx, std::uint32_t record, std::uint32_t fieldNo,
                              std::uint8_t rowStatus, bool noChangeLog) {
  const std::uint32_t link = loadU32(records_.value(record, fieldNo - 1));
  const bool modified = (rowStatus & kRowModified) != 0;
  if (link != 0 && modified && !isDelta()) {
    const std::uint32_t earlier = log_.earlierVersion(record);
    if (earlier != 0 && earlier < records_.next()) {
      const std::uint8_t earlierState = records_.nullStates(earlier)[fieldNo - 1];
      if (earlierState == kNullUnchanged ||
          (earlierState == kNullValue && loadU32(records_.value(earlier, fieldNo - 1)) == link)) {
        return ctx.put(ValueKind::Unchanged, 0, nullptr);
      }
    }
  }
  // A modified row of a delta never carries its nested rows, whatever its link.
  if (isDelta() && modified) return ctx.put(ValueKind::Unchanged, 0, nullptr);

  DSBASE* child = nestedChild(fieldNo);
  if (!child) return status::kNotApplicable;
  platform::LockGuard childGuard(child->lock_);
  // The reference stays valid while deeper levels are added, because the context holds each level
  // by its own pointer.
  SaveLevel& level = ctx.levelOf(child);
  if (!level.grouped) {
    // One pass over the child's records, then lookups by link id.
    const std::uint32_t childLink = child->linkField_;
    const std::uint32_t next = child->records_.next();
    level.byLink.reserve(next);
    for (std::uint32_t r = 1; r < next && childLink != 0; ++r) {
      // The same test as in saveRecord, with the same noChangeLog; if they differed, the count
      // written would not match the rows that follow.
      if (child->skippedBySave(child->records_.status(r), noChangeLog)) continue;
      if (child->records_.nullStates(r)[childLink - 1] != kNullValue) continue;
      level.byLink.emplace_back(loadU32(child->records_.value(r, childLink - 1)), r);
    }
    // Rows loaded group by group are in link order already.
    if (!std::is_sorted(level.byLink.begin(), level.byLink.end()))
      std::sort(level.byLink.begin(), level.byLink.end());
    level.grouped = true;
  }
  // Records start at 1, so (link, 0) sorts before each pair of that link. With pairs (3,1), (3,4),
  // (7,2) and link 3, the range starts at (3,1), ends before (7,2) and holds 2 rows.
  const auto begin = std::lower_bound(level.byLink.begin(), level.byLink.end(),
                                      std::make_pair(link, std::uint32_t{0}));
  auto end = begin;
  while (end != level.byLink.end() && end->first == link) ++end;
  const std::uint32_t rows = static_cast<std::uint32_t>(end - begin);

  const bool deletedOrInserted =
      ((rowStatus & kRowDeleted) && !(rowStatus & kRowBeforeImage)) || (rowStatus & kRowInserted);
  // Must precede the marker test below: an inserted row without child rows is written as unchanged
  // even when its link has the not-fetched bit.
  if (!isDelta() && deletedOrInserted && rows == 0) {
    return ctx.put(ValueKind::Unchanged, 0, nullptr);
  }
  if (link & kNotFetchedGroup) {
    if (ctx.streamMode != 0) return status::kXmlDelayedFetch;
    std::uint8_t v[4];
    storeU32(v, kNotFetchedGroup);
    return ctx.put(ValueKind::Present, 4, v);
  }
  std::uint8_t v[4];
  storeU32(v, rows);
  OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Present, 4, v));
  for (auto it = begin; it != end; ++it) {
    OSTREL_RETURN_IF_ERROR(child->saveRecord(ctx, level, it->second, noChangeLog));
  }
  return status::kOk;
}

}  // namespace ostrel
