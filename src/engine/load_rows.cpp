// Loading rows: each row's status and values into the record store, through the reader's fast
// path for binary rows read whole (a per-field plan; the reader decodes the bytes) or the
// general path value by value, with the change rules of unchanged blobs and nested values.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.hpp"
#include "core/packet_fast_path.hpp"
#include "engine/bcd_rescale.hpp"
#include "engine/dsbase.hpp"
#include "engine/load_context.hpp"
#include "packet/binary/reader_state.hpp"
#include "packet/binary/xml_hooks.hpp"
#include "platform/memory_budget.hpp"
#include "types/field_types.hpp"
#include "types/subtypes.hpp"

namespace ostrel {

// readRowValue after its first attempt ended in `s`: a value too long for ctx.value is read
// again into a larger one; a null value is not a failure.
StatusCode DSBASE::rereadRowValue(LoadContext& ctx, StatusCode s, std::uint32_t* size,
                                  ValueKind* kind) {
  if ((s & 0xFFFFu) == status::kInvalidParameter) {
    std::uint32_t needed = 0;
    OSTREL_RETURN_IF_ERROR(ctx.valueSize(&needed));
    if (needed <= ctx.value.size() || needed > ctx.maxValueLength()) return s;
    if (!platform::memoryFits(std::uint64_t{needed} + 4)) return status::kNoMemory;
    ctx.value.resize(static_cast<std::size_t>(needed) + 4);
    *size = static_cast<std::uint32_t>(ctx.value.size());
    s = ctx.readRowValue(size, ctx.value.data(), kind);
  }
  if ((s & 0xFFFFu) == status::kFieldBlank) return status::kOk;  // a null value
  return s;
}

// Reads the value of a direct field (see loadRows) into its column of `record`. *taken is false,
// with nothing read, when the value is longer than the field: the general path then takes it.
StatusCode DSBASE::readDirect(LoadContext& ctx, std::uint32_t record, std::uint32_t f,
                              bool* taken) {
  std::uint8_t* dest = records_.value(record, f - 1);
  const std::uint32_t length = records_.length(f - 1);
  std::uint32_t size = length;
  ValueKind kind = ValueKind::Present;
  const StatusCode s = ctx.fast->ReadValue(&size, dest, &kind);
  *taken = (s & 0xFFFFu) != status::kInvalidParameter;
  if (!*taken) return status::kOk;
  if (isFailure(s) && (s & 0xFFFFu) != status::kFieldBlank) return s;
  if (kind != ValueKind::Present) {
    // As on the general path: an absent XML value is unchanged only in a modified row (and
    // for Bytes fields); otherwise it is null.
    if (ctx.xml && kind == ValueKind::Unchanged &&
        !(ctx.rowModified || fields_[f - 1].iFldType == types::fld::Bytes))
      kind = ValueKind::Null;
    return setNullState(record, f, static_cast<std::uint8_t>(kind));
  }
  // Codecs narrower than the record field (Int8, Boolean8) leave the rest as zeros.
  if (size < length) std::memset(dest + size, 0, length - size);
  if (size > length) std::memset(dest, 0, length);  // no bytes (a negative length)
  records_.nullStates(record)[f - 1] = kNullValue;
  return status::kOk;
}

// Reads a blob value into ctx.value when it fits there; false (nothing read) when it does not,
// or on a failure, which the measuring path then reports.
bool DSBASE::readBlobAtOnce(LoadContext& ctx, std::uint32_t* size, ValueKind* kind) {
  *size = static_cast<std::uint32_t>(ctx.value.size());
  const StatusCode s = ctx.readRowValue(size, ctx.value.data(), kind);
  return isSuccess(s) || (s & 0xFFFFu) == status::kFieldBlank;
}

// Unchanged blob and nested values of a modified row take the value of the row's earlier
// version; without one they stay unchanged.
StatusCode DSBASE::resolveUnchanged(std::uint32_t record,
                                    const std::vector<std::uint32_t>& fieldNos) {
  if (fieldNos.empty()) return status::kOk;
  const std::uint32_t earlier = log_.earlierVersion(record);
  if (earlier == 0 || earlier >= records_.next()) return status::kOk;
  for (std::uint32_t f : fieldNos) {
    const std::uint8_t state = records_.nullStates(earlier)[f - 1];
    if (state == kNullValue) {
      std::uint8_t v[4];
      std::memcpy(v, records_.value(earlier, f - 1), 4);
      OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
    } else {
      OSTREL_RETURN_IF_ERROR(setNullState(record, f, state));
    }
  }
  return status::kOk;
}

// What the reader's rows read whole hand back: decimals to rescale, blobs to store, and
// unchanged blobs, which take the earlier version's value once the row is in its place.
struct DSBASE::RowTarget final : PacketRowTarget {
  DSBASE& ds;
  LoadContext& ctx;
  RowFill& fill;
  RowTarget(DSBASE& d, LoadContext& c, RowFill& f) : ds(d), ctx(c), fill(f) {}
  StatusCode storeDecimal(std::uint32_t record, std::uint32_t field, const std::uint8_t* value,
                          std::uint32_t bytes) override {
    // The plan made sure of room in the value buffer for the value and the field.
    const std::uint32_t length = ds.records_.length(field);
    std::uint8_t* v = ctx.value.data();
    std::memcpy(v, value, bytes);
    if (bytes < length) std::memset(v + bytes, 0, length - bytes);
    // Rescaled into the record's column as storeValue would: the record may lie beyond the one
    // being filled (rows read many at a time), within the store's room. The reader sets its
    // null state.
    const DSFLDDesc& d = ds.fields_[field];
    return bcdRescale(v, ds.records_.value(record, field), length, d.iUnits1, d.iUnits2);
  }
  StatusCode storeBlob(const std::uint8_t* bytes, std::uint32_t length,
                       std::uint32_t* id) override {
    return ds.blobs_.put(bytes, length, id);
  }
  void unchangedBlob(std::uint32_t field) override {
    if (!ds.isDelta()) fill.unresolved->push_back(field + 1);
  }
};

// The plan of a level whose binary rows are read whole by the reader: its leading fields as far
// as each is read from the packet, a top-level one of its own slot (no records or arrays) with a
// column of its own, and not the link field; the rest of a row (a nested table, with its rows,
// among them) is read value by value. The reader decides whether its slots' values are plain
// ones. Null when no field qualifies or the level does not: its rows are read value by value.
const RowReadPlan* DSBASE::planReadRows(LoadContext& ctx, bool hasLinkId, std::size_t* planned) {
  using Kind = LoadFieldPlan::Kind;
  *planned = 0;
  if (!ctx.fast || ctx.xml) return nullptr;
  const std::uint32_t fields = packetFieldCount();
  if (fields == 0 || fields > fieldCount()) return nullptr;
  std::vector<LoadFieldPlan> plan;
  plan.reserve(fields);
  for (std::uint32_t f = 1; f <= fields; ++f) {
    const DSFLDDesc& d = fields_[f - 1];
    LoadFieldPlan p;
    p.stride = records_.length(f - 1);
    if ((hasLinkId && f == linkField_) || d.iFieldIDParent != 0 || d.iFldLen <= 0 ||
        !records_.hasColumn(f - 1) || p.stride != static_cast<std::uint32_t>(d.iFldLen))
      break;
    const std::int32_t type = d.iFldType;
    const std::uint32_t width = d.iUnits1 > 0 ? static_cast<std::uint32_t>(d.iUnits1) : 0;
    if (type == types::fld::String) {
      p.kind = Kind::String;
      p.width = width;
    } else if (type == types::fld::VarBytes || type == types::fld::UniString) {
      p.kind = Kind::Counted;
      p.width = width;
    } else if (type == types::fld::Bcd || type == types::fld::FmtBcd) {
      if (p.stride < 2) break;
      p.kind = Kind::Bcd;
      p.most = static_cast<std::uint32_t>(ctx.value.size());
      // As the rescale takes the field's precision and scale.
      const std::int32_t capacity =
          static_cast<std::int32_t>(std::min<std::uint32_t>(p.stride - 2, 32)) * 2;
      p.precision = static_cast<std::uint8_t>(std::clamp(d.iUnits1, 0, capacity));
      p.scale = static_cast<std::uint8_t>(std::clamp(d.iUnits2, 0, 63));
    } else if (type == types::fld::Blob) {
      p.kind = Kind::Blob;
    } else if (type == types::fld::NestedTable || type == types::fld::Adt ||
               type == types::fld::Array) {
      break;
    } else {
      p.kind = Kind::Fixed;
    }
    plan.push_back(p);
  }
  if (plan.empty()) return nullptr;
  *planned = plan.size();
  return ctx.fast->PlanRows(plan.data(), plan.size());
}

// A blob value already read into `bytes` (room for `capacity`): its size and kind tell what it is.
StatusCode DSBASE::storeReadBlob(LoadContext& ctx, RowFill& fill, std::uint32_t f,
                                 const std::uint8_t* bytes, std::uint32_t capacity,
                                 std::uint32_t size, ValueKind kind) {
  const std::uint32_t n = kind == ValueKind::Present ? size : 0;
  if (n & BlobStore::kNotFetched) {
    std::uint8_t v[4];
    storeU32(v, n);
    return storeValue(fill.record, f, v);
  }
  if (n > 0) {
    if (n > ctx.maxValueLength()) return status::kMismatch;
    return storeBlobBytes(ctx, fill, f, bytes, capacity, size);
  }
  return storeBlobAbsent(ctx, fill, f, kind);
}

// The `size` bytes of a blob value (at most `capacity` of them) into the blob store.
StatusCode DSBASE::storeBlobBytes(LoadContext& ctx, RowFill& fill, std::uint32_t f,
                                  const std::uint8_t* bytes, std::uint32_t capacity,
                                  std::uint32_t size) {
  const DSFLDDesc& d = fields_[f - 1];
  const std::uint32_t record = fill.record;
  std::uint32_t length = std::min(size, capacity);
  if (ctx.xml && length > 0 && bytes[length - 1] == 0) {
    if (d.iFldSubType == types::subtype::Text) {
      length = length > 1 ? length - 1 : 1;
    } else if (d.iFldSubType == types::subtype::WideText) {
      length = length > 2 ? length - 2 : std::min<std::uint32_t>(length, 2);
    }
  }
  std::uint32_t id = 0;
  OSTREL_RETURN_IF_ERROR(blobs_.put(bytes, length, &id));
  if (d.iFieldIDParent == 0 && records_.length(f - 1) == 4) {
    // The common case straight into the store, as for the other values.
    storeU32(records_.value(record, f - 1), id);
    records_.nullStates(record)[f - 1] = kNullValue;
    return status::kOk;
  }
  std::uint8_t v[4];
  storeU32(v, id);
  return storeValue(record, f, v);
}

// A blob value without bytes: null, or unchanged (to be resolved) where an absent value stays so.
StatusCode DSBASE::storeBlobAbsent(LoadContext& ctx, RowFill& fill, std::uint32_t f,
                                   ValueKind kind) {
  std::uint8_t state = kNullNull;
  if (kind == ValueKind::Unchanged && !(ctx.xml && !fill.modified)) {
    state = kNullUnchanged;
    if (!isDelta()) fill.unresolved->push_back(f);
  }
  return setNullState(fill.record, f, state);
}

// The fields `from` to `last` of one row, read value by value. With `directTried`, field
// `from` is a direct one whose value readDirect did not take.
StatusCode DSBASE::loadRowFields(LoadContext& ctx, RowFill& fill, std::uint32_t from,
                                 std::uint32_t last, bool directTried) {
  const std::uint32_t record = fill.record;
  const bool modified = fill.modified;
  const bool append = fill.append;
  const bool hasLinkId = fill.hasLinkId;
  const std::uint32_t packetFields = fill.packetFields;
  std::vector<std::uint32_t>& unresolved = *fill.unresolved;
  std::uint32_t size = 0;
  ValueKind kind = ValueKind::Present;
  StatusCode s = status::kOk;
  for (std::uint32_t f = from; f <= last; ++f) {
    if (directFields_[f] && !(directTried && f == from)) {
      ctx.rowModified = modified;
      bool taken = false;
      OSTREL_RETURN_IF_ERROR(readDirect(ctx, record, f, &taken));
      if (taken) continue;
    }
    const DSFLDDesc& d = fields_[f - 1];
    if (hasLinkId && f == linkField_) {
      if (f <= packetFields) {
        OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
        if (kind == ValueKind::Present && fill.logHasEntries && !append && size >= 4) {
          fill.placeAt = loadU32(ctx.value.data());
          if (fill.placeAt > ctx.packetLength) return status::kMismatch;
        }
      }
      // The link field is normally a UInt32, but a damaged packet may mark any field so.
      std::uint8_t* v = ctx.value.data();
      std::memset(v, 0, static_cast<std::size_t>(std::max(d.iFldLen, 4)));
      storeU32(v, fill.linkId);
      OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
      continue;
    }
    if (f > packetFields) continue;

    if (d.iFldType == types::fld::Blob) {
      std::uint32_t n = 0;
      // A value that fits the buffer is read at once; its size tells what it is.
      bool read = ctx.fast && !ctx.xml && readBlobAtOnce(ctx, &size, &kind);
      if (ctx.fast && ctx.xml) {
        // A failed XML read may have moved past part of the value: its failure stands, and
        // only a value too long for the buffer is measured first.
        size = static_cast<std::uint32_t>(ctx.value.size());
        s = ctx.readRowValue(&size, ctx.value.data(), &kind);
        read = isSuccess(s);
        if (!read && (s & 0xFFFFu) != status::kInvalidParameter) return s;
      }
      if (read) {
        OSTREL_RETURN_IF_ERROR(storeReadBlob(ctx, fill, f, ctx.value.data(),
                                             static_cast<std::uint32_t>(ctx.value.size()), size,
                                             kind));
        continue;
      }
      OSTREL_RETURN_IF_ERROR(ctx.valueSize(&n));
      if (n & BlobStore::kNotFetched) {
        OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
        std::uint8_t v[4];
        storeU32(v, n);
        OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
      } else if (n > 0) {
        if (n > ctx.maxValueLength()) return status::kMismatch;
        if (ctx.value.size() < std::size_t{n} + 4) {
          if (!platform::memoryFits(std::uint64_t{n} + 4)) return status::kNoMemory;
          ctx.value.resize(std::size_t{n} + 4);
        }
        OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
        OSTREL_RETURN_IF_ERROR(storeBlobBytes(ctx, fill, f, ctx.value.data(),
                                              static_cast<std::uint32_t>(ctx.value.size()), size));
      } else {
        OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
        OSTREL_RETURN_IF_ERROR(storeBlobAbsent(ctx, fill, f, kind));
      }
      continue;
    }

    if (d.iFldType == types::fld::NestedTable) {
      OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
      if (kind == ValueKind::Present) {
        std::int32_t rows = static_cast<std::int32_t>(loadU32(ctx.value.data()));
        std::uint32_t id = nextLinkId();
        if (rows < 0) {
          id |= 0x80000000u;
          rows = 0;
        }
        if (rows > 0) {
          DSBASE* child = nestedChild(f);
          if (!child) return status::kNotApplicable;
          platform::LockGuard childGuard(child->lock_);
          std::uint32_t childLive = 0;
          OSTREL_RETURN_IF_ERROR(
              child->loadRows(ctx, static_cast<std::uint32_t>(rows), append, true, id, &childLive));
          if (!append) child->liveRecords_ += childLive;
        }
        std::uint8_t v[4];
        storeU32(v, id);
        OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
      } else {
        const bool takeEarlier =
            kind == ValueKind::Unchanged || (ctx.xml && kind == ValueKind::Null && modified);
        std::uint8_t state = kNullNull;
        if (takeEarlier) {
          // A change set's modified row always writes its nested value as unchanged, which
          // the XML form carries as no element at all: read back, that is unchanged again.
          state = kNullUnchanged;
          if (!isDelta()) unresolved.push_back(f);
        }
        OSTREL_RETURN_IF_ERROR(setNullState(record, f, state));
      }
      continue;
    }

    OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
    if (ctx.xml && kind == ValueKind::Unchanged && !(modified || d.iFldType == types::fld::Bytes)) {
      kind = ValueKind::Null;
    }
    if (kind != ValueKind::Present) {
      OSTREL_RETURN_IF_ERROR(setNullState(record, f, static_cast<std::uint8_t>(kind)));
      continue;
    }
    std::uint8_t* v = ctx.value.data();
    const std::uint32_t width = d.iUnits1 > 0 ? static_cast<std::uint32_t>(d.iUnits1) : 0;
    // Bytes of the value in its record form; a string or counted value ends before its field.
    std::size_t valueBytes = static_cast<std::size_t>(d.iFldLen);
    if (d.iFldType == types::fld::String) {
      const std::uint32_t length = std::min(size, width);
      v[length] = 0;
      valueBytes = std::min<std::size_t>(valueBytes, std::size_t{length} + 1);
    } else if (d.iFldType == types::fld::VarBytes || d.iFldType == types::fld::UniString) {
      std::uint32_t length = size;
      if (d.iFldType == types::fld::UniString && ctx.xml) length = length >= 2 ? length - 2 : 0;
      length = std::min(length, width);
      std::memmove(v + 2, v, length);
      storeU16(v, static_cast<std::uint16_t>(length));
      valueBytes = std::min<std::size_t>(valueBytes, std::size_t{length} + 2);
    } else if (size < static_cast<std::uint32_t>(d.iFldLen)) {
      // Codecs narrower than the record field (Int8, Boolean8) leave the rest as zeros.
      std::memset(v + size, 0, static_cast<std::size_t>(d.iFldLen) - size);
    }
    const bool decimal = d.iFldType == types::fld::Bcd || d.iFldType == types::fld::FmtBcd;
    if (d.iFieldIDParent == 0 && !decimal && records_.hasColumn(f - 1)) {
      // The common case straight into the store: no rescale, no ancestors to update.
      copyValueBytes(records_.value(record, f - 1), v, valueBytes);
      records_.nullStates(record)[f - 1] = kNullValue;
    } else if (d.iFieldIDParent == 0 && records_.hasColumn(f - 1)) {
      // A top-level decimal: rescaled straight into the store, as storeValue would.
      OSTREL_RETURN_IF_ERROR(bcdRescale(v, records_.value(record, f - 1), records_.length(f - 1),
                                        d.iUnits1, d.iUnits2));
      records_.nullStates(record)[f - 1] = kNullValue;
    } else {
      OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
    }
  }
  return status::kOk;
}

StatusCode DSBASE::loadRows(LoadContext& ctx, std::uint32_t count, bool append, bool hasLinkId,
                            std::uint32_t linkId, std::uint32_t* liveRows) {
  *liveRows = 0;
  const std::uint32_t savedLogging = props_.changeLogging;
  if (append) props_.changeLogging = 0;
  struct RestoreLogging {
    EngineProps& p;
    std::uint32_t v;
    ~RestoreLogging() { p.changeLogging = v; }
  } restore{props_, savedLogging};

  // Room for the packet's rows, sized from its row count; a row takes at least two bytes, so a
  // count the packet cannot hold reserves no more than the packet could. Very wide records
  // (arrays of thousands of elements) take room for no more bytes than a few times the packet's
  // own: the rows beyond grow the store as they come. Growth is geometric when many small
  // groups (nested rows) arrive.
  {
    std::uint64_t rows =
        count >= kOpenRowCount ? 100u : std::min<std::uint64_t>(count, ctx.packetLength / 2) + 25;
    const std::uint64_t budget =
        std::max<std::uint64_t>(RecordStore::kGrowthBytes, 4 * std::uint64_t{ctx.packetLength});
    rows = std::min(rows, budget / records_.recordBytes());
    const std::uint64_t need = std::uint64_t{records_.next() - 1} + rows;
    const std::uint64_t cap = records_.capacity();
    if (need > cap) {
      std::uint64_t by = std::max(need - cap, cap / 2);
      if (hasLinkId && ctx.fast && !ctx.xml) {
        // A nested level's rows come in small groups spread over the packet: once a sixty-fourth
        // of it is read, the store takes room for as many rows again as the rows so far in the
        // part read, for the part still to read (at most twice its size more, within the
        // budget above), rather than growing by halves many times over.
        const ReaderState& read = ctx.fast->State();
        if (read.length > 0 && read.position >= read.length / 64 && read.position < read.length) {
          const std::uint64_t ahead =
              std::uint64_t{records_.next()} * (read.length - read.position) / read.position;
          by = std::max(by, std::min({ahead, 2 * cap, budget / records_.recordBytes()}));
        }
      }
      by = std::min<std::uint64_t>(by, 0x7FFFFFFFu);
      OSTREL_RETURN_IF_ERROR(records_.reserve(static_cast<std::uint32_t>(by), 0));
    }
  }
  const std::size_t wanted = std::max<std::size_t>(maxFieldLen_ + 4, kMinValueBuffer);
  if (ctx.value.size() < wanted) {
    if (!platform::memoryFits(wanted)) return status::kNoMemory;
    ctx.value.resize(wanted);
  }

  const std::uint32_t fieldTotal = fieldCount();
  const std::uint32_t packetFields = packetFieldCount();
  std::vector<std::uint32_t> unresolved;
  std::uint32_t live = 0;

  bool known = false;
  LoadContext::Level& level = ctx.levelOf(this, &known);
  if (!known) {
    // Fields whose binary value is read straight into its record store column: fixed-width
    // values of top-level fields that need no rescale, no terminator and no length field.
    directFields_.assign(std::size_t{fieldTotal} + 1, 0);
    for (std::uint32_t f = 1; ctx.fast && f <= fieldTotal && f <= packetFields; ++f) {
      const DSFLDDesc& d = fields_[f - 1];
      const std::int32_t type = d.iFldType;
      if ((hasLinkId && f == linkField_) || d.iFieldIDParent != 0 || d.iFldLen <= 0 ||
          !records_.hasColumn(f - 1) ||
          records_.length(f - 1) != static_cast<std::uint32_t>(d.iFldLen))
        continue;
      if (type == types::fld::Blob || type == types::fld::NestedTable ||
          type == types::fld::String || type == types::fld::VarBytes ||
          type == types::fld::UniString || type == types::fld::Bcd || type == types::fld::FmtBcd)
        continue;
      directFields_[f] = 1;
    }
    // The leading fields of a binary level's rows are taken whole when they qualify (the rest
    // of a row value by value); those of an XML level (nested ones too) are read by a plan of their
    // fields.
    std::size_t planned = 0;
    level.readPlan = planReadRows(ctx, hasLinkId, &planned);
    if (level.readPlan) level.columns.resize(planned);
  }
  const RowReadPlan* const readPlan = level.readPlan;
  std::vector<XmlStep> xmlPlan;
  const bool xmlPlanned = ctx.xml && ctx.fast;
  if (xmlPlanned) planXmlRows(ctx, hasLinkId, xmlPlan);
  std::uint32_t plannedCapacity = 0;  // the store's capacity when a plan's columns were set
  // The plan's leading fields up to its first General one are asked of the reader a row at a
  // time: Direct values straight into their columns, the others into room of their own.
  std::vector<RowValueTarget> xmlRow;
  std::vector<std::uint8_t> xmlRowBytes;
  if (xmlPlanned) planXmlRowTargets(xmlPlan, xmlRow, xmlRowBytes);
  const auto xmlRowCount = static_cast<std::uint32_t>(xmlRow.size());

  RowFill fill;
  fill.append = append;
  fill.hasLinkId = hasLinkId;
  fill.linkId = linkId;
  fill.logHasEntries = log_.exists() && log_.count() > 0;
  fill.fieldTotal = fieldTotal;
  fill.packetFields = packetFields;
  fill.unresolved = &unresolved;

  // Rows read whole that need nothing more of the engine than their status and their place:
  // the reader reads many of them in one call, into the records after the last. A nested
  // level's rows whose one field beyond the packet's is their link to the parent row (a plain
  // 4-byte field) are such rows too: the link is stored into each after the call.
  const bool linkAfter = hasLinkId && packetFields < fieldTotal;
  const bool linkOnly =
      linkAfter && linkField_ == fieldTotal && packetFields + 1 == fieldTotal && [&] {
        // As loadRowFields stores it: 4 bytes copied, no rescale, no ancestors.
        const DSFLDDesc& d = fields_[linkField_ - 1];
        return d.iFieldIDParent == 0 && d.iFldLen == 4 && records_.length(linkField_ - 1) == 4 &&
               d.iFldType != types::fld::Bcd && d.iFldType != types::fld::FmtBcd;
      }();
  const bool manyAtOnce = readPlan && !append && (!linkAfter || linkOnly);
  const bool countsAll = isDelta();
  for (std::uint32_t row = 0; row < count; ++row) {
    std::uint8_t rowStatus = 0;
    unresolved.clear();
    // A binary row of the plan is read whole into the next record when the store has room for
    // it (the columns stay where they are); else it is read value by value.
    std::uint32_t from = kRowNotBegun;
    if (readPlan && records_.next() < records_.capacity()) {
      // The planned fields' columns, set again whenever the store has grown.
      if (level.plannedCapacity != records_.capacity()) {
        for (std::size_t i = 0; i < level.columns.size(); ++i)
          level.columns[i] = records_.value(0, static_cast<std::uint32_t>(i));
        level.plannedCapacity = records_.capacity();
      }
      const std::uint32_t next = records_.next();
      RowTarget target(*this, ctx, fill);
      if (manyAtOnce) {
        const std::uint32_t most = std::min(count - row, records_.capacity() - next);
        std::uint32_t rows = 0;
        const StatusCode s = ctx.fast->ReadPlannedRows(
            readPlan, next, most, &records_.status(next), records_.nullStates(next),
            records_.fieldCount(), level.columns.data(), &target, &rows, &rowStatus, &from);
        if (rows > 0) {
          for (std::uint32_t k = 0; linkOnly && k < rows; ++k) {
            storeU32(records_.value(next + k, linkField_ - 1), linkId);
            records_.nullStates(next + k)[linkField_ - 1] = kNullValue;
          }
          const std::uint8_t* statuses = &records_.status(next);
          for (std::uint32_t k = 0; k < rows; ++k)
            live += countsAll || (statuses[k] & kRowNotLiveMask) == 0 ? 1 : 0;
          // Only the last row may hold unchanged blobs, and only when no row follows; they take
          // the values of an earlier version among the records before it.
          records_.setNext(next + rows - 1);
          if (from == kRowNotBegun)
            OSTREL_RETURN_IF_ERROR(resolveUnchanged(next + rows - 1, unresolved));
          OSTREL_RETURN_IF_ERROR(records_.commitNext());
          row += rows;
          if (from == kRowNotBegun && isSuccess(s)) {
            --row;  // the loop counts the last row read
            continue;
          }
        }
        OSTREL_RETURN_IF_ERROR(s);
      } else {
        OSTREL_RETURN_IF_ERROR(ctx.fast->ReadPlannedRow(readPlan, next, &rowStatus,
                                                        records_.nullStates(next),
                                                        level.columns.data(), &target, &from));
      }
    }
    const bool whole = from != kRowNotBegun;
    bool xmlWhole = false;
    std::uint32_t xmlTaken = 0;
    StatusCode xmlResult = status::kOk;
    if (!whole && xmlRowCount > 0 && records_.next() < records_.capacity()) {
      // The record's columns stay where they are while the row is read: nothing grows the store.
      refreshColumns(xmlPlan, records_, plannedCapacity);
      const std::size_t at = records_.next();
      for (std::uint32_t i = 0; i < xmlRowCount; ++i) {
        const XmlStep& step = xmlPlan[i];
        if (step.op == XmlStep::Op::Direct) xmlRow[i].dest = step.column + at * step.length;
      }
      xmlWhole =
          ctx.fast->ReadXmlRow(&rowStatus, xmlRow.data(), xmlRowCount, &xmlTaken, &xmlResult);
    }
    if (!whole && !xmlWhole) {
      std::uint8_t statusBytes[4] = {0, 0, 0, 0};
      std::uint32_t size = sizeof(statusBytes);
      ValueKind kind = ValueKind::Present;
      StatusCode s = ctx.readRowValue(&size, statusBytes, &kind);
      if (isEof(s)) break;
      OSTREL_RETURN_IF_ERROR(s);
      rowStatus = statusBytes[0];
    }
    const bool modified = (rowStatus & kRowModified) != 0;
    if (isDelta() || (rowStatus & kRowNotLiveMask) == 0) ++live;

    const std::uint32_t record = records_.next();
    if (record < records_.capacity()) {
      records_.status(record) = rowStatus;
    } else {
      OSTREL_RETURN_IF_ERROR(storeValue(record, 0, &rowStatus));
    }
    fill.record = record;
    fill.modified = modified;
    fill.placeAt = 0;

    if (!whole) from = 1;  // the binary row read whole above has its own
    // A nested row read whole still takes its link to the parent row, a field of its own
    // beyond the packet's.
    if (whole && from == 0 && hasLinkId && packetFields < fieldTotal) from = packetFields + 1;
    if (!whole && xmlPlanned) {
      refreshColumns(xmlPlan, records_, plannedCapacity);
      std::uint32_t first = 0;
      if (xmlWhole) {
        OSTREL_RETURN_IF_ERROR(
            storeXmlRow(ctx, fill, xmlPlan.data(), xmlRow.data(), xmlTaken, xmlResult));
        first = xmlTaken;
      }
      OSTREL_RETURN_IF_ERROR(loadXmlRow(ctx, fill, xmlPlan.data(), first));
      from = static_cast<std::uint32_t>(xmlPlan.size()) + 1;
      if (from > fieldTotal) from = 0;
    }
    if (from != 0) OSTREL_RETURN_IF_ERROR(loadRowFields(ctx, fill, from, fieldTotal, false));

    const std::uint32_t placeAt = fill.placeAt;
    if (append) {
      OSTREL_RETURN_IF_ERROR(insertFilledRecord(nullptr));
    } else if (placeAt != 0 && placeAt != record) {
      OSTREL_RETURN_IF_ERROR(moveRecord(record, placeAt));
      OSTREL_RETURN_IF_ERROR(resolveUnchanged(placeAt, unresolved));
      // A place at or beyond the end became the record being filled.
      if (placeAt == records_.next()) OSTREL_RETURN_IF_ERROR(records_.commitNext());
    } else {
      OSTREL_RETURN_IF_ERROR(resolveUnchanged(record, unresolved));
      OSTREL_RETURN_IF_ERROR(records_.commitNext());
    }
  }
  *liveRows = live;
  blobs_.settle();
  return status::kOk;
}

}  // namespace ostrel
