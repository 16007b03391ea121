// Writing the dataset as a data packet: the save's course, which rows go to the packet writer
// in which order, and the row plans through which the writer's fast path takes whole rows (the
// general path, value by value, is save_row_values.cpp; the columns and attributes are
// save_metadata.cpp). The bytes of the row format are the writer's alone.
//
// Per record the save does O(1) work per field: earlier versions come from the change log's
// record index, and the child rows of a nested group from a (link id, record) table sorted
// once per child and save.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_order.hpp"
#include "core/packet_fast_path.hpp"
#include "engine/class_factory.hpp"
#include "engine/dsbase.hpp"
#include "engine/save_levels.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace {

namespace fld = types::fld;

constexpr std::size_t kBcdPacketBytes = 18;
constexpr std::uint64_t kReserveMargin = 64 * 1024;  // rows added since the load

}  // namespace

DSBASE::SaveLevel& DSBASE::SaveContext::levelOf(DSBASE* ds) {
  using Action = SaveLevel::Action;
  for (auto& l : levels) {
    if (l->dataset == ds) return *l;
  }
  auto level = std::make_unique<SaveLevel>(ds);
  const bool child = ds->parent_ != nullptr && ds->linkField_ != 0;
  level->linkWritten = child && !ds->changeLogEmpty();
  level->actions.resize(ds->fieldCount(), Action::Skip);
  for (std::uint32_t f = 1; f <= ds->fieldCount(); ++f) {
    const DSFLDDesc& d = ds->field(f);
    Action a = Action::Fixed;
    if (child && f == ds->linkField_) {
      a = level->linkWritten ? Action::LinkField : Action::Skip;
    } else if (d.bCalculated == 2) {
      a = Action::Skip;
    } else if (d.iFldType == fld::Blob) {
      a = Action::Blob;
    } else if (d.iFldType == fld::NestedTable) {
      a = Action::Nested;
    } else if (d.iFldType == fld::String) {
      a = Action::String;
    } else if (d.iFldType == fld::VarBytes || d.iFldType == fld::UniString) {
      a = Action::Counted;
    } else if ((d.iFldType == fld::Bcd || d.iFldType == fld::FmtBcd) &&
               static_cast<std::size_t>(d.iFldLen) < kBcdPacketBytes) {
      a = Action::Bcd;
    }
    level->actions[f - 1] = a;
  }
  levels.push_back(std::move(level));
  return *levels.back();
}

bool DSBASE::skippedBySave(std::uint8_t rowStatus, bool noChangeLog) const {
  if (!noChangeLog || rowStatus == 0) return false;
  if (rowStatus & kRowExcluded) return true;
  return props_.changeLogging == 0 && !isDelta() && (rowStatus & kRowNotLiveMask) != 0;
}

std::uint32_t DSBASE::saveColumnCount() const {
  std::uint32_t count = collapsedCount_;
  std::vector<DSFLDDesc> collapsed;
  collapsedFields(collapsed);
  for (const DSFLDDesc& d : collapsed) {
    if (d.bCalculated == 2 && !(d.iFldAttr & faLink) && count > 0) --count;
  }
  for (const NestedLink& link : nested_) {
    if (link.child) count += link.child->saveColumnCount();
  }
  if (parent_ && linkField_ != 0 && changeLogEmpty() && count > 0) --count;
  return count;
}

void DSBASE::offerSaveBuffer(std::uint8_t* mallocBuffer, std::size_t size) {
  platform::LockGuard guard(lock_);
  saveBuffer_.reset(mallocBuffer);
  saveBufferSize_ = mallocBuffer ? size : 0;
}

void DSBASE::offerSaveSink(PacketSink* sink) {
  platform::LockGuard guard(lock_);
  saveSink_ = sink;
}

inline bool DSBASE::savedStatus(std::uint32_t record, bool noChangeLog,
                                std::uint8_t* rowStatus) const {
  *rowStatus = records_.status(record);
  if (noChangeLog && *rowStatus != 0) {
    if (skippedBySave(*rowStatus, true)) return false;
    if (props_.changeLogging == 0 && !isDelta()) *rowStatus = 0;
  }
  return true;
}

// Inline: the save's loops over the top-level records call it for each.
inline StatusCode DSBASE::saveTopRecord(SaveContext& ctx, SaveLevel& level, RowBatch& batch,
                                        std::uint32_t record, bool noChangeLog) {
  if (level.plan != SaveLevel::Plan::Planned) return saveRecord(ctx, level, record, noChangeLog);
  std::uint8_t rowStatus = 0;
  if (!savedStatus(record, noChangeLog, &rowStatus)) return status::kOk;
  batch.rows[batch.count++] = std::uint64_t{record} | std::uint64_t{rowStatus} << 32;
  return batch.count < RowBatch::kRows ? status::kOk : saveBatch(ctx, level, batch, noChangeLog);
}

StatusCode DSBASE::SavePacket(PacketBytes* out) {
  platform::LockGuard guard(lock_);
  // The offered buffer and sink serve this save only; whatever is not taken is freed on return.
  std::unique_ptr<std::uint8_t, FreeBuffer> spare = std::move(saveBuffer_);
  const std::size_t spareSize = std::exchange(saveBufferSize_, 0);
  PacketSink* const sink = std::exchange(saveSink_, nullptr);
  if (!out) return status::kInvalidParameter;
  out->reset();
  try {
    if (fields_.empty()) return status::kMismatch;
    const std::uint32_t columnCount = saveColumnCount();
    if (columnCount == 0 || columnCount > 0xFFFFu) return status::kNotApplicable;

    // The context outlives the writer: the writer's workers may read the row sources of its
    // plans until the writer is gone.
    SaveContext ctx;
    RefPtr<TDATAPACKET_WRITE> writer;
    if (createEngineObject(kCLSID_DSWriter, kIID_IDSWriter, writer) != hresult::kOk || !writer) {
      return status::kNoMemory;
    }
    ctx.writer = writer.get();
    ctx.fast = queryFastPath<PacketRowWriter>(writer.get(), kIID_PacketRowWriter);
    const bool rowsOnly = props_.rowsOnly != 0;
    StatusCode s = status::kOk;
    if (!rowsOnly) {
      ctx.streamMode = props_.streamMode;
      // A writer that cannot give the asked-for form must not quietly write another one.
      s = writer->SetUtf8Strings(props_.utf8Strings != 0);
      if (isSuccess(s)) s = writer->SetTextMode(props_.streamMode);
      if (isSuccess(s)) s = writer->SetCodePage(props_.codePage);
      if (isSuccess(s)) s = writer->BeginPacket(3, static_cast<std::uint16_t>(columnCount));
      // An XML document may go to the offered sink as it is written.
      if (isSuccess(s) && ctx.streamMode != 0 && sink && ctx.fast) ctx.fast->SetPacketSink(sink);
      // A binary packet of the loaded rows is about as long as the packets they came from: it
      // is built in the memory of the loaded packet when that was offered, else in room of
      // that size taken at once.
      if (isSuccess(s) && ctx.streamMode == 0 && ctx.fast) {
        if (spare && ctx.fast->AdoptBuffer(spare.get(), spareSize)) {
          (void)spare.release();
        } else if (loadedPacketBytes_ > 0) {
          ctx.fast->ReserveCapacity(static_cast<std::size_t>(
              std::min<std::uint64_t>(loadedPacketBytes_ + kReserveMargin, 0x7FFFFFFFu)));
        }
      }
      if (isSuccess(s)) s = saveColumns(*ctx.writer, ctx.attributeScratch);
      if (isSuccess(s)) s = saveDatasetAttributes(*ctx.writer, ctx.attributeScratch);
    } else {
      // Only the dataset's own collapsed columns can be described; never more than exist.
      std::vector<DSFLDDesc> collapsed;
      collapsedFields(collapsed);
      const std::size_t n = std::min<std::size_t>(columnCount, collapsed.size());
      std::vector<PacketColumnDesc> columns(n);
      for (std::size_t i = 0; i < n; ++i) {
        const DSFLDDesc& d = collapsed[i];
        std::memcpy(columns[i].name, d.szName, sizeof(columns[i].name));
        columns[i].name[sizeof(columns[i].name) - 1] = 0;
        columns[i].typeWord = types::packetWordFromFieldType(d.iFldType, d.iFldLen, d.iUnits1);
        columns[i].attributeWord = static_cast<std::uint16_t>(d.iFldAttr & 0xFFFF);
      }
      s = writer->BeginRowsOnly(3, static_cast<std::uint16_t>(n), columns.data());
    }

    if (isSuccess(s)) {
      SaveLevel& level = ctx.levelOf(this);
      DSIDX* order = indexes_.defaultOrder();
      RowBatch batch;
      if ((changeLogEmpty() || rowsOnly) && order && order->entryCount() > 0) {
        const std::uint32_t n = order->entryCount();
        for (std::uint32_t p = 1; p <= n && isSuccess(s); ++p) {
          s = saveTopRecord(ctx, level, batch, order->recordAt(p), true);
        }
        if (isSuccess(s)) s = saveBatch(ctx, level, batch, true);
      } else {
        const bool noChangeLog = changeLogEmpty();
        const std::uint32_t next = records_.next();
        for (std::uint32_t r = 1; r < next && isSuccess(s); ++r) {
          s = saveTopRecord(ctx, level, batch, r, noChangeLog);
        }
        if (isSuccess(s)) s = saveBatch(ctx, level, batch, noChangeLog);
      }
    }
    if (isSuccess(s)) s = writer->TakePacket(out);
    if (isFailure(s)) out->reset();
    return s;
  } catch (const std::bad_alloc&) {
    out->reset();
    return status::kNoMemory;
  }
}

// The plan of a level's rows for the writer's fast path: its leading written fields as far as
// each is a top-level one with a record store column of its own, and a plain value, a string, a
// counted value, a decimal or a blob; the rest of a row (a nested table, with its rows, among
// them) is written value by value. The writer decides whether its slots take them (NotYet until
// it can tell).
void DSBASE::planRows(SaveContext& ctx, SaveLevel& level) {
  using Action = SaveLevel::Action;
  using Kind = RowFieldPlan::Kind;
  level.plan = SaveLevel::Plan::None;
  if (!ctx.fast) return;
  std::vector<RowFieldPlan> fields;
  const auto planned = [&](std::uint32_t f) {
    const Action action = level.actions[f - 1];
    const DSFLDDesc& d = fields_[f - 1];
    if (d.iFieldIDParent != 0 || !records_.hasColumn(f - 1) || d.iFldType == fld::Adt ||
        d.iFldType == fld::Array)
      return false;
    RowFieldPlan p;
    p.field = f - 1;
    p.column = records_.value(0, f - 1);
    p.stride = records_.length(f - 1);
    switch (action) {
      case Action::Fixed:
        p.kind = Kind::Fixed;
        break;
      case Action::String:
        if (d.iFldLen < 0) return false;
        p.kind = Kind::String;
        p.bytes = static_cast<std::uint32_t>(d.iFldLen);
        break;
      case Action::Counted:
        p.kind = Kind::Counted;
        p.bytes = static_cast<std::uint32_t>(std::max(d.iUnits1, 0));
        break;
      case Action::Bcd:
        if (d.iFldLen < 0) return false;
        p.kind = Kind::Bcd;
        p.bytes = static_cast<std::uint32_t>(d.iFldLen);
        break;
      case Action::Blob:
        p.kind = Kind::Blob;
        break;
      default:
        return false;
    }
    fields.push_back(p);
    return true;
  };
  for (std::uint32_t f = 1; f <= fieldCount(); ++f) {
    if (level.actions[f - 1] != Action::Skip && !planned(f)) break;
  }
  if (fields.empty()) return;
  switch (ctx.fast->PlanRows(fields.data(), fields.size(), &level.source, &level.rowPlan)) {
    case PacketRowWriter::PlanResult::NotYet:
      level.plan = SaveLevel::Plan::NotYet;
      break;
    case PacketRowWriter::PlanResult::Planned:
      level.plan = level.rowPlan ? SaveLevel::Plan::Planned : SaveLevel::Plan::None;
      break;
    case PacketRowWriter::PlanResult::None:
      break;
  }
}

StatusCode DSBASE::saveRecord(SaveContext& ctx, SaveLevel& level, std::uint32_t record,
                              bool noChangeLog) {
  std::uint8_t rowStatus = 0;
  if (!savedStatus(record, noChangeLog, &rowStatus)) return status::kOk;
  if (level.plan == SaveLevel::Plan::NotYet) planRows(ctx, level);
  return saveRow(ctx, level, record, rowStatus, noChangeLog);
}

StatusCode DSBASE::saveBatch(SaveContext& ctx, SaveLevel& level, RowBatch& batch,
                             bool noChangeLog) {
  const std::size_t count = std::exchange(batch.count, 0);
  for (std::size_t at = 0; at < count; ++at) {
    std::size_t done = 0;
    std::uint32_t from = 0;
    OSTREL_RETURN_IF_ERROR(
        ctx.fast->PutPlannedRows(level.rowPlan, batch.rows + at, count - at, &done, &from));
    at += done;
    if (at == count) break;
    // A row the writer did not finish: the general path writes the rest.
    const auto record = static_cast<std::uint32_t>(batch.rows[at]);
    const auto rowStatus = static_cast<std::uint8_t>(batch.rows[at] >> 32);
    if (from == kRowNotBegun) {
      OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Present, 1, &rowStatus));
      from = 1;
    }
    OSTREL_RETURN_IF_ERROR(saveFields(ctx, level, record, rowStatus, noChangeLog, from));
  }
  return status::kOk;
}

StatusCode DSBASE::saveRow(SaveContext& ctx, SaveLevel& level, std::uint32_t record,
                           std::uint8_t rowStatus, bool noChangeLog) {
  if (level.plan == SaveLevel::Plan::Planned) {
    std::uint32_t from = kRowNotBegun;
    OSTREL_RETURN_IF_ERROR(ctx.fast->PutPlannedRow(level.rowPlan, record, rowStatus, &from));
    if (from == 0) return status::kOk;
    if (from != kRowNotBegun) return saveFields(ctx, level, record, rowStatus, noChangeLog, from);
  }
  OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Present, 1, &rowStatus));
  return saveFields(ctx, level, record, rowStatus, noChangeLog, 1);
}

}  // namespace ostrel
