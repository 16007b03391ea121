// Writing the dataset as a data packet: the save's course, and which rows go to the packet
// writer, in which order and in which value form (the columns and attributes are
// save_metadata's). The byte layout is the writer's.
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
#include "engine/class_factory.hpp"
#include "engine/dsbase.hpp"
#include "packet/binary/ds_datapacket.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace {

namespace fld = types::fld;

constexpr std::uint32_t kNotFetchedGroup = 0x80000000u;
constexpr std::size_t kBcdPacketBytes = 18;
constexpr std::uint64_t kReserveMargin = 64 * 1024;  // rows added since the load

// The writer's slot of field `d` when it is the k-th field written and its rows can be written
// whole: a top-level field with a record store column of its own, neither a record nor an
// array, whose slot is the level's k-th plain one. Null otherwise.
const ValueSlot* plannedSlot(const DSFLDDesc& d, bool hasColumn, std::size_t k,
                             const LevelSlots& slots) {
  if (k >= slots.count() || d.iFieldIDParent != 0 || !hasColumn || d.iFldType == fld::Adt ||
      d.iFldType == fld::Array)
    return nullptr;
  const ValueSlot& slot = slots.slots[k];
  return slot.column == k && !slot.nested ? &slot : nullptr;
}

// Appends rows[*done..count) (record | status << 32) to `bytes` from byte *at on, growing it as
// they need: writeRow(row, begin, end, &rowEnd, &needed) writes one row from `begin`, within
// `end`, and answers true when it took [begin, rowEnd); else false with the bytes it needs from
// `begin`, or 0 when it cannot be written so at all, which ends the rows appended there. After
// each row *done counts it and *at ends after it, so both stay right if growing throws
// std::bad_alloc.
template <class WriteRow>
void appendRows(const std::uint64_t* rows, std::size_t count, std::vector<std::uint8_t>& bytes,
                std::size_t* done, std::size_t* at, const WriteRow& writeRow) {
  while (*done < count) {
    std::size_t needed = 1;
    if (bytes.size() > *at) {
      std::uint8_t* rowEnd = nullptr;
      if (writeRow(rows[*done], bytes.data() + *at, bytes.data() + bytes.size(), &rowEnd,
                   &needed)) {
        *at = static_cast<std::size_t>(rowEnd - bytes.data());
        ++*done;
        continue;
      }
      if (needed == 0) return;
    }
    bytes.resize(std::max(2 * bytes.size(), *at + needed + 64 * 1024));
  }
}

}  // namespace

// One dataset's part of a save: how each field is written, and for a nested child its records
// grouped by link id.
struct DSBASE::SaveLevel {
  // How one field's stored value goes to the writer.
  enum class Action : std::uint8_t {
    Skip,       // not written (client calculated fields, an unwritten link field)
    LinkField,  // the record number
    Blob,
    Nested,
    String,
    Counted,  // VarBytes, UniString: 2-byte length, then the bytes
    Bcd,      // the writer takes 18 bytes, the record may hold fewer
    Fixed,
  };

  DSBASE* dataset = nullptr;
  std::vector<Action> actions;  // by field number - 1
  bool linkWritten = false;
  bool grouped = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> byLink;  // (link id, record), sorted

  // How one written field of a row written whole (see planPlainSave) goes into the packet.
  struct Step {
    enum class Op : std::uint8_t {
      Copy,     // `bytes` record bytes as they are
      Copy4,    // Copy of 4 bytes
      Copy8,    // Copy of 8 bytes
      Codec,    // through the slot's codec, `bytes` packet bytes
      String,   // the characters before the terminator (at least one byte) behind the prefix
      Bcd,      // `bytes` record bytes, then zeros up to the packet's 18
      Blob,     // the blob's bytes behind the prefix; an emptied blob is null
      Counted,  // staged XML rows only: a 2-byte length, then the bytes
    };
    Op op = Op::Copy;
    std::uint32_t field = 0;  // 0-based field number
    const ValueSlot* slot = nullptr;
    std::uint32_t bytes = 0;   // Copy, Codec: packet bytes; String: the field's; Bcd: record bytes
    std::uint32_t prefix = 0;  // String, Blob: the length prefix
    std::uint32_t most = 0;    // String, Blob: the longest value the prefix carries
    std::uint32_t length = 0;  // bytes of the record field
    const std::uint8_t* column = nullptr;  // the field's record store column
    std::int64_t tapeBytes = 0;  // staged XML rows: the tape's bytes per value of the slot
  };
  enum class Plan : std::uint8_t { NotYet, Planned, None };
  Plan plan = Plan::NotYet;
  const LevelSlots* planSlots = nullptr;  // the writer's slots the plan was made for
  std::vector<Step> steps;

  // Staged XML rows: the steps of the blob fields, whose values decide whether a row can be
  // recorded on a formatting thread (see deferrableRow), and what records such rows there.
  std::vector<std::uint32_t> blobSteps;
  struct Recorder final : WriterState::RowRecorder {
    SaveLevel* level = nullptr;
    StatusCode recordRows(const std::uint64_t* rows, std::size_t count,
                          std::vector<std::uint8_t>& batch, std::size_t* used) const override;
  };
  Recorder recorder;
};

struct DSBASE::SaveContext {
  TDATAPACKET_WRITE* writer = nullptr;
  DSDATAPACKET* packetWriter = nullptr;  // the writer as its own class: rows without a virtual call
  std::uint32_t streamMode = 0;
  std::string attributeScratch;
  std::vector<std::uint8_t> valueScratch;
  std::uint8_t bcd[34] = {};
  std::uint8_t dummy[8] = {};  // a value pointer for slots that carry no bytes
  std::vector<std::unique_ptr<SaveLevel>> levels;
  DSDATAPACKET::PlainRow row;  // the row being written whole
  // Staged XML rows deferred (see saveRecord), not yet handed to the writer, and their recorder.
  std::vector<std::uint64_t> deferred;
  const WriterState::RowRecorder* deferredBy = nullptr;

  // Hands the deferred rows to the writer, before any other row and at the end of the rows.
  StatusCode handDeferred() {
    if (deferred.empty()) return status::kOk;
    const StatusCode s =
        packetWriter->DeferStagedRows(deferredBy, deferred.data(), deferred.size());
    deferred.clear();
    return s;
  }

  [[gnu::always_inline]] StatusCode putStatus(std::uint8_t rowStatus) {
    return packetWriter ? packetWriter->PutRowStatusInline(rowStatus)
                        : writer->PutRowValue(ValueKind::Present, 1, &rowStatus);
  }

  [[gnu::always_inline]] StatusCode put(ValueKind kind, std::int32_t length, const void* value) {
    return packetWriter ? packetWriter->PutRowValueInline(kind, length, value)
                        : writer->PutRowValue(kind, length, value);
  }

  SaveLevel& levelOf(DSBASE* ds) {
    using Action = SaveLevel::Action;
    for (auto& l : levels) {
      if (l->dataset == ds) return *l;
    }
    auto level = std::make_unique<SaveLevel>();
    level->dataset = ds;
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
};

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

    // The context outlives the writer: the writer's formatting threads may read its plans
    // until the writer is gone.
    SaveContext ctx;
    RefPtr<TDATAPACKET_WRITE> writer;
    if (createEngineObject(kCLSID_DSWriter, kIID_IDSWriter, writer) != hresult::kOk || !writer) {
      return status::kNoMemory;
    }
    ctx.writer = writer.get();
    ctx.packetWriter = dynamic_cast<DSDATAPACKET*>(writer.get());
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
      if (isSuccess(s) && ctx.streamMode != 0 && sink && ctx.packetWriter)
        ctx.packetWriter->SetPacketSink(sink);
      // A binary packet of the loaded rows is about as long as the packets they came from: it
      // is built in the memory of the loaded packet when that was offered, else in room of
      // that size taken at once.
      if (isSuccess(s) && ctx.streamMode == 0 && ctx.packetWriter) {
        if (spare && ctx.packetWriter->AdoptBuffer(spare.get(), spareSize)) {
          (void)spare.release();
        } else if (loadedPacketBytes_ > 0) {
          ctx.packetWriter->ReserveCapacity(static_cast<std::size_t>(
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
      if ((changeLogEmpty() || rowsOnly) && order && order->entryCount() > 0) {
        const std::uint32_t n = order->entryCount();
        for (std::uint32_t p = 1; p <= n && isSuccess(s); ++p) {
          s = saveRecord(ctx, level, order->recordAt(p), true);
        }
      } else {
        const bool noChangeLog = changeLogEmpty();
        const std::uint32_t next = records_.next();
        for (std::uint32_t r = 1; r < next && isSuccess(s); ++r) {
          s = saveRecord(ctx, level, r, noChangeLog);
        }
      }
    }
    if (isSuccess(s) && ctx.packetWriter) s = ctx.handDeferred();
    if (isSuccess(s)) s = writer->TakePacket(out);
    if (isFailure(s)) out->reset();
    return s;
  } catch (const std::bad_alloc&) {
    out->reset();
    return status::kNoMemory;
  }
}

void DSBASE::planPlainSave(SaveContext& ctx, SaveLevel& level) {
  using Action = SaveLevel::Action;
  using Op = SaveLevel::Step::Op;
  if (ctx.packetWriter && ctx.streamMode != 0) {
    planTapeSave(ctx, level);
    return;
  }
  if (!ctx.packetWriter) {
    level.plan = SaveLevel::Plan::None;
    return;
  }
  const LevelSlots* slots = ctx.packetWriter->PlainRowSlots();
  if (!slots) {
    if (ctx.packetWriter->state().slotsPrepared) level.plan = SaveLevel::Plan::None;
    return;
  }
  level.plan = SaveLevel::Plan::None;
  std::vector<SaveLevel::Step> steps;
  for (std::uint32_t f = 1; f <= fieldCount(); ++f) {
    const Action action = level.actions[f - 1];
    if (action == Action::Skip) continue;
    const DSFLDDesc& d = fields_[f - 1];
    const ValueSlot* planned = plannedSlot(d, records_.hasColumn(f - 1), steps.size(), *slots);
    if (!planned) return;
    const ValueSlot& slot = *planned;
    const BinaryForm& form = slot.form;
    SaveLevel::Step step;
    step.field = f - 1;
    step.slot = &slot;
    step.length = records_.length(f - 1);
    step.column = records_.value(0, f - 1);
    const bool varying = form.layout == BinaryLayout::Varying && slot.plainWrite &&
                         (form.packetBytes == 1 || form.packetBytes == 2 || form.packetBytes == 4);
    switch (action) {
      case Action::Fixed:
        if (form.layout != BinaryLayout::Fixed) return;
        step.op = slot.plainWrite ? Op::Copy : Op::Codec;
        step.bytes = form.packetBytes;
        if (step.op == Op::Copy && step.bytes == 4) step.op = Op::Copy4;
        if (step.op == Op::Copy && step.bytes == 8) step.op = Op::Copy8;
        break;
      case Action::String:
        if (!varying || d.iFldLen < 0) return;
        step.op = Op::String;
        step.bytes = static_cast<std::uint32_t>(d.iFldLen);
        step.prefix = form.packetBytes;
        break;
      case Action::Bcd: {
        // The writer takes the record value's first bytes and zeros: its codec's record width
        // of them, or all 18 when it copies.
        if (form.layout != BinaryLayout::Fixed || form.packetBytes != kBcdPacketBytes) return;
        std::uint32_t taken = kBcdPacketBytes;
        if (!slot.plainWrite) {
          const auto* codec = dynamic_cast<const FLDCBcd*>(slot.codec);
          if (!codec) return;
          taken = codec->recordWidth();
        }
        step.op = Op::Bcd;
        step.bytes = std::min(static_cast<std::uint32_t>(d.iFldLen), taken);
        break;
      }
      case Action::Blob:
        if (!varying) return;
        step.op = Op::Blob;
        step.prefix = form.packetBytes;
        break;
      default:
        return;
    }
    step.most = step.prefix == 1 ? 0xFFu : (step.prefix == 2 ? 0xFFFFu : 0x7FFFFFFFu);
    steps.push_back(step);
  }
  if (steps.size() != slots->count() || steps.empty()) return;
  level.steps = std::move(steps);
  level.planSlots = slots;
  level.plan = SaveLevel::Plan::Planned;
}

// The bytes of blob `id` in a row written whole; false when the general path's rules must take
// the value: an unfetched blob, the value of a modified row, or one the store does not give.
bool DSBASE::wholeRowBlob(std::uint32_t id, bool modified, std::uint32_t* length,
                          const std::uint8_t** bytes) const {
  if ((id & BlobStore::kNotFetched) || (id != 0 && modified && !isDelta())) return false;
  return blobs_.get(id, length, bytes) == status::kOk;
}

// The plan of a top-level level whose XML rows the writer formats aside (see
// DSDATAPACKET::StagedRowTape): every field has a column of its own and is a plain value, a
// string, a counted value, a decimal or a blob, and the writer's slots are those fields in order.
// Made at the first row staged; a level that does not qualify is written value by value.
void DSBASE::planTapeSave(SaveContext& ctx, SaveLevel& level) {
  using Action = SaveLevel::Action;
  using Op = SaveLevel::Step::Op;
  const WriterState& state = ctx.packetWriter->state();
  const WriterState::RowTape* tape = ctx.packetWriter->StagedRowTape();
  if (!tape) {
    // Rows are staged from the first one on, or never.
    if (state.slotsPrepared) level.plan = SaveLevel::Plan::None;
    return;
  }
  level.plan = SaveLevel::Plan::None;
  if (parent_ != nullptr || state.levels.size() != 1) return;
  const LevelSlots& slots = state.levels[0].slots;
  if (slots.hasNested || slots.count() != tape->lastSlot) return;
  std::vector<SaveLevel::Step> steps;
  for (std::uint32_t f = 1; f <= fieldCount(); ++f) {
    const Action action = level.actions[f - 1];
    if (action == Action::Skip) continue;
    const DSFLDDesc& d = fields_[f - 1];
    const std::size_t k = steps.size();
    const ValueSlot* slot = plannedSlot(d, records_.hasColumn(f - 1), k, slots);
    if (!slot) return;
    SaveLevel::Step step;
    step.field = f - 1;
    step.slot = slot;
    step.length = records_.length(f - 1);
    step.column = records_.value(0, f - 1);
    step.tapeBytes = tape->slotBytes[k];
    switch (action) {
      case Action::Fixed:
        // The writer is given the record value and no length.
        step.bytes =
            static_cast<std::uint32_t>(WriterState::RowTape::valueBytes(step.tapeBytes, 0));
        if (step.bytes > step.length) return;
        step.op = step.bytes == 4 ? Op::Copy4 : (step.bytes == 8 ? Op::Copy8 : Op::Copy);
        break;
      case Action::String:
        if (d.iFldLen < 0) return;
        step.op = Op::String;
        step.bytes = static_cast<std::uint32_t>(d.iFldLen);
        break;
      case Action::Counted:
        step.op = Op::Counted;
        step.bytes = static_cast<std::uint32_t>(std::max(d.iUnits1, 0));
        break;
      case Action::Bcd: {
        // The writer is given the record value's first bytes and zeros.
        const std::size_t taken = WriterState::RowTape::valueBytes(step.tapeBytes, 0);
        if (taken > sizeof(ctx.bcd) || d.iFldLen < 0) return;
        step.op = Op::Bcd;
        step.bytes =
            std::min(static_cast<std::uint32_t>(d.iFldLen), static_cast<std::uint32_t>(taken));
        step.prefix = static_cast<std::uint32_t>(taken);
        break;
      }
      case Action::Blob:
        step.op = Op::Blob;
        break;
      default:
        return;
    }
    steps.push_back(step);
  }
  if (steps.size() != slots.count() || steps.empty()) return;
  level.blobSteps.clear();
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    if (steps[i].op == Op::Blob) level.blobSteps.push_back(i);
  }
  level.steps = std::move(steps);
  level.planSlots = &slots;
  level.recorder.level = &level;
  level.plan = SaveLevel::Plan::Planned;
}

// True when saveTapeRow records the whole row of `record` given room enough: each of its blobs
// is one the plan takes.
bool DSBASE::deferrableRow(const SaveLevel& level, std::uint32_t record,
                           std::uint8_t rowStatus) const {
  const bool modified = (rowStatus & kRowModified) != 0;
  const std::uint8_t* const nulls = records_.nullStates(record);
  for (const std::uint32_t i : level.blobSteps) {
    const SaveLevel::Step& step = level.steps[i];
    if (nulls[step.field] != kNullValue) continue;
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;
    if (!wholeRowBlob(loadU32(step.column + std::size_t{record} * step.length), modified, &length,
                      &bytes) ||
        length > static_cast<std::uint32_t>(INT32_MAX))
      return false;
  }
  return true;
}

// The deferred rows of the batch, on a formatting thread: each row recorded whole, the batch
// grown and the row recorded again whenever its room runs out.
StatusCode DSBASE::SaveLevel::Recorder::recordRows(const std::uint64_t* rows, std::size_t count,
                                                   std::vector<std::uint8_t>& batch,
                                                   std::size_t* used) const {
  const DSBASE& ds = *level->dataset;
  std::size_t recorded = 0;
  appendRows(rows, count, batch, &recorded, used,
             [&](std::uint64_t packed, std::uint8_t* begin, std::uint8_t* end,
                 std::uint8_t** rowEnd, std::size_t* needed) {
               WriterState::RowTape tape;
               tape.at = begin;
               tape.end = end;
               if (ds.saveTapeRow(*level, tape, static_cast<std::uint32_t>(packed),
                                  static_cast<std::uint8_t>(packed >> 32), needed) == 0) {
                 *rowEnd = tape.at;
                 return true;
               }
               if (*needed != 0) *needed += static_cast<std::size_t>(tape.at - begin);
               return false;
             });
  // Every row deferred is one the plan records whole.
  return recorded == count ? status::kOk : status::kNotApplicable;
}

// One record's staged XML row of a plan (see planTapeSave) recorded on `tape`, its status and
// its values, as the writer's own path would record them. Returns 0 when the whole row was
// recorded, else the field number from which the general path writes the rest: a value the plan
// leaves to it, or one the tape has no room for (*needed: the bytes it needs; else 0). Changes
// nothing but the tape: formatting threads record deferred rows with it.
std::uint32_t DSBASE::saveTapeRow(const SaveLevel& level, WriterState::RowTape& tape,
                                  std::uint32_t record, std::uint8_t rowStatus,
                                  std::size_t* needed) const {
  using Op = SaveLevel::Step::Op;
  using Tape = WriterState::RowTape;
  const SaveLevel::Step* const steps = level.steps.data();
  const std::size_t count = level.steps.size();
  const std::uint8_t* const nulls = records_.nullStates(record);
  const bool modified = (rowStatus & kRowModified) != 0;
  std::uint8_t* at = tape.at;
  std::uint8_t* const end = tape.end;
  *at++ = rowStatus;  // the caller made sure of room for it
  std::size_t i = 0;
  *needed = 0;
  for (; i < count; ++i) {
    const SaveLevel::Step& step = steps[i];
    if (at == end) [[unlikely]] {
      *needed = 1;
      break;
    }
    const std::uint8_t state = nulls[step.field];
    if (state != kNullValue) {
      *at++ = 0;  // null or unchanged: nothing to write
      continue;
    }
    const std::uint8_t* value = step.column + std::size_t{record} * step.length;
    std::int32_t length = 0;
    std::size_t bytes = step.bytes;
    switch (step.op) {
      case Op::Copy4:
      case Op::Copy8:
      case Op::Copy:
        break;
      case Op::String: {
        const std::size_t n = strnlen(reinterpret_cast<const char*>(value), step.bytes);
        length = n == 0 ? 1 : static_cast<std::int32_t>(n);
        bytes = Tape::valueBytes(step.tapeBytes, length);
        break;
      }
      case Op::Counted:
        length = static_cast<std::int32_t>(std::min<std::uint32_t>(loadU16(value), step.bytes));
        value += 2;
        bytes = Tape::valueBytes(step.tapeBytes, length);
        break;
      case Op::Bcd:
        if (static_cast<std::size_t>(end - at) < Tape::kValueHeader + step.prefix) {
          *needed = Tape::kValueHeader + step.prefix;
          goto handBack;
        }
        at[0] = 1;
        std::memset(at + 1, 0, sizeof length + step.prefix);
        copyValueBytes(at + Tape::kValueHeader, value, step.bytes);
        at += Tape::kValueHeader + step.prefix;
        continue;
      case Op::Blob: {
        std::uint32_t blobLength = 0;
        const std::uint8_t* blobBytes = nullptr;
        if (!wholeRowBlob(loadU32(value), modified, &blobLength, &blobBytes) ||
            blobLength > static_cast<std::uint32_t>(INT32_MAX))
          goto handBack;
        if (blobLength == 0 || !blobBytes) {
          *at++ = 0;  // an emptied blob: null, as the general path sends it
          continue;
        }
        value = blobBytes;
        length = static_cast<std::int32_t>(blobLength);
        bytes = Tape::valueBytes(step.tapeBytes, length);
        break;
      }
      default:
        goto handBack;
    }
    if (static_cast<std::size_t>(end - at) < Tape::kValueHeader + bytes) [[unlikely]] {
      *needed = Tape::kValueHeader + bytes;
      goto handBack;
    }
    at[0] = 1;
    std::memcpy(at + 1, &length, sizeof length);
    if (step.op == Op::Copy4) {
      std::memcpy(at + Tape::kValueHeader, value, 4);
    } else if (step.op == Op::Copy8) {
      std::memcpy(at + Tape::kValueHeader, value, 8);
    } else if (bytes > 0) {
      copyValueBytes(at + Tape::kValueHeader, value, bytes);
    }
    at += Tape::kValueHeader + bytes;
  }
handBack:
  tape.at = at;
  tape.slot = static_cast<std::uint32_t>(i + 1);
  return i < count ? steps[i].field + 1 : 0;
}

namespace {

// Writes a varying value of `length` bytes behind its prefix of 1, 2 or 4 bytes (which carries
// at most `most`) into `row`. False, with nothing written, when the prefix cannot carry the
// length or the buffer must grow first.
[[gnu::always_inline]] inline bool putVarying(DSDATAPACKET::PlainRow& row, std::uint32_t prefix,
                                              std::uint32_t most, const std::uint8_t* bytes,
                                              std::uint32_t length) {
  // Room for four more bytes than the value takes: the prefix goes in as one 4-byte store,
  // whose bytes past a shorter prefix the value's bytes then replace (or, past the value,
  // bytes the row has not taken).
  if (length > most || row.capacity - row.at < std::size_t{prefix} + length + 4) return false;
  std::uint8_t* at = row.take(std::size_t{prefix} + length);
  storeU32(at, length);
  copyValueBytes(at + prefix, bytes, length);
  return true;
}

// A fixed value of N bytes into `row`; false (nothing written) when the buffer must grow first.
template <std::size_t N>
[[gnu::always_inline]] inline bool putWord(DSDATAPACKET::PlainRow& row, const std::uint8_t* value) {
  std::uint8_t* at = row.take(N);
  if (!at) return false;
  std::memcpy(at, value, N);
  return true;
}

}  // namespace

// One record's row of a plan (see planPlainSave) written through ctx.row. *from is 0 when every
// value was written, else the field number from which the general path writes the rest (a
// value the plan leaves to it, or one the buffer has no room for yet).
StatusCode DSBASE::savePlainRow(SaveContext& ctx, SaveLevel& level, std::uint32_t record,
                                std::uint8_t rowStatus, std::uint32_t* from) {
  std::size_t needed = 0;
  *from = plainRowValues(level, ctx.row, record, rowStatus, &needed);
  return status::kOk;
}

// The values of one record's row of a plan written through `row`, from its next slot on: 0 when
// every value was written, else the field number from which the general path writes the rest
// (*needed: the bytes the value needs when the buffer has no room for it; else 0). Changes
// nothing but the row: threads of a save build rows with it.
std::uint32_t DSBASE::plainRowValues(const SaveLevel& level, DSDATAPACKET::PlainRow& out,
                                     std::uint32_t record, std::uint8_t rowStatus,
                                     std::size_t* needed) const {
  using Op = SaveLevel::Step::Op;
  DSDATAPACKET::PlainRow row = out;  // a local, kept in registers across the stores below
  *needed = 0;
  const std::uint8_t* const nulls = records_.nullStates(record);
  const bool modified = (rowStatus & kRowModified) != 0;
  const SaveLevel::Step* const steps = level.steps.data();
  const std::size_t count = level.steps.size();
  std::size_t i = 0;
  for (; i < count; ++i, ++row.next) {
    const SaveLevel::Step& step = steps[i];
    const std::uint8_t state = nulls[step.field];
    if (state != kNullValue) {
      row.putBlank(*step.slot, state == kNullUnchanged);
      continue;
    }
    const std::uint8_t* const value = step.column + std::size_t{record} * step.length;
    switch (step.op) {
      case Op::Copy4:
        if (!putWord<4>(row, value)) [[unlikely]] {
          *needed = 4;
          goto handBack;
        }
        break;
      case Op::Copy8:
        if (!putWord<8>(row, value)) [[unlikely]] {
          *needed = 8;
          goto handBack;
        }
        break;
      case Op::Copy: {
        std::uint8_t* p = row.take(step.bytes);
        if (!p) [[unlikely]] {
          *needed = step.bytes;
          goto handBack;
        }
        copyValueBytes(p, value, step.bytes);
        break;
      }
      case Op::Codec: {
        std::uint8_t* p = row.take(step.bytes);
        if (!p) [[unlikely]] {
          *needed = step.bytes;
          goto handBack;
        }
        row.at = static_cast<std::size_t>(step.slot->codec->writeValue(p, value, 0) - row.buffer);
        break;
      }
      case Op::String: {
        const std::size_t n = strnlen(reinterpret_cast<const char*>(value), step.bytes);
        const std::uint32_t length = n == 0 ? 1 : static_cast<std::uint32_t>(n);
        if (!putVarying(row, step.prefix, step.most, value, length)) [[unlikely]] {
          if (length <= step.most) *needed = std::size_t{step.prefix} + length + 4;
          goto handBack;
        }
        break;
      }
      case Op::Bcd: {
        std::uint8_t* p = row.take(kBcdPacketBytes);
        if (!p) [[unlikely]] {
          *needed = kBcdPacketBytes;
          goto handBack;
        }
        std::memset(p, 0, kBcdPacketBytes);
        copyValueBytes(p, value, step.bytes);
        break;
      }
      case Op::Blob: {
        std::uint32_t length = 0;
        const std::uint8_t* bytes = nullptr;
        if (!wholeRowBlob(loadU32(value), modified, &length, &bytes)) goto handBack;
        if (length == 0 || !bytes) {
          // An emptied blob has no value to send; null keeps the row's slots in step.
          row.putBlank(*step.slot, false);
          break;
        }
        if (!putVarying(row, step.prefix, step.most, bytes, length)) [[unlikely]] {
          if (length <= step.most) *needed = std::size_t{step.prefix} + length + 4;
          goto handBack;
        }
        break;
      }
      case Op::Counted:  // not in a binary plan
        goto handBack;
    }
  }
  out = row;
  return 0;
handBack:
  out = row;
  return steps[i].field + 1;
}

StatusCode DSBASE::saveRecord(SaveContext& ctx, SaveLevel& level, std::uint32_t record,
                              bool noChangeLog) {
  std::uint8_t rowStatus = records_.status(record);
  if (noChangeLog && rowStatus != 0) {
    if (skippedBySave(rowStatus, true)) return status::kOk;
    if (props_.changeLogging == 0 && !isDelta()) rowStatus = 0;
  }
  if (level.plan == SaveLevel::Plan::NotYet) planPlainSave(ctx, level);
  return saveRow(ctx, level, record, rowStatus, noChangeLog);
}

StatusCode DSBASE::saveRow(SaveContext& ctx, SaveLevel& level, std::uint32_t record,
                           std::uint8_t rowStatus, bool noChangeLog) {
  if (level.plan == SaveLevel::Plan::Planned && ctx.streamMode != 0) {
    WriterState::RowTape* tape = ctx.packetWriter->StagedRowTape();
    // Rows the plan records whole are recorded on the formatting threads themselves.
    if (tape && deferrableRow(level, record, rowStatus)) {
      if (ctx.deferredBy != &level.recorder) {
        OSTREL_RETURN_IF_ERROR(ctx.handDeferred());
        ctx.deferredBy = &level.recorder;
      }
      ctx.deferred.push_back(std::uint64_t{record} | std::uint64_t{rowStatus} << 32);
      if (ctx.deferred.size() < DSDATAPACKET::kMostDeferredRows) return status::kOk;
      return ctx.handDeferred();
    }
    OSTREL_RETURN_IF_ERROR(ctx.handDeferred());
    if (tape && tape->room() > 0) {
      std::size_t needed = 0;
      const std::uint32_t from = saveTapeRow(level, *tape, record, rowStatus, &needed);
      if (from == 0) return ctx.packetWriter->EndStagedRow();
      return saveFields(ctx, level, record, rowStatus, noChangeLog, from);
    }
  } else if (level.plan == SaveLevel::Plan::Planned &&
             ctx.packetWriter->BeginPlainRow(level.planSlots, rowStatus, &ctx.row)) {
    std::uint32_t from = 0;
    OSTREL_RETURN_IF_ERROR(savePlainRow(ctx, level, record, rowStatus, &from));
    if (from == 0) {
      ctx.packetWriter->EndPlainRow(ctx.row);
      return status::kOk;
    }
    ctx.packetWriter->HandBackPlainRow(ctx.row);
    return saveFields(ctx, level, record, rowStatus, noChangeLog, from);
  }
  OSTREL_RETURN_IF_ERROR(ctx.putStatus(rowStatus));
  return saveFields(ctx, level, record, rowStatus, noChangeLog, 1);
}

StatusCode DSBASE::saveFields(SaveContext& ctx, SaveLevel& level, std::uint32_t record,
                              std::uint8_t rowStatus, bool noChangeLog, std::uint32_t from) {
  using Action = SaveLevel::Action;
  const std::uint8_t* nulls = records_.nullStates(record);
  const bool modified = (rowStatus & kRowModified) != 0;
  const std::uint32_t fieldTotal = fieldCount();
  for (std::uint32_t f = from; f <= fieldTotal; ++f) {
    const Action action = level.actions[f - 1];
    if (action == Action::Skip) continue;
    if (action == Action::LinkField) {
      // As wide as the field (and a decimal's 18 bytes): a damaged packet may have marked a
      // wider field as the link.
      const std::size_t width = std::max<std::size_t>(fields_[f - 1].iFldLen, 4) + 18;
      if (ctx.valueScratch.size() < width) ctx.valueScratch.resize(width);
      std::memset(ctx.valueScratch.data(), 0, width);
      storeU32(ctx.valueScratch.data(), record);
      OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Present, 4, ctx.valueScratch.data()));
      continue;
    }
    const std::uint8_t state = nulls[f - 1];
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
        if ((got & 0xFFFFu) == status::kBlobNotFetched) {
          // The marker travels as the (negative) length; no bytes follow it.
          OSTREL_RETURN_IF_ERROR(
              ctx.put(ValueKind::Present, static_cast<std::int32_t>(id), ctx.dummy));
        } else {
          OSTREL_RETURN_IF_ERROR(got);
          if (length > 0 && bytes) {
            OSTREL_RETURN_IF_ERROR(
                ctx.put(ValueKind::Present, static_cast<std::int32_t>(length), bytes));
          } else {
            // An emptied blob has no value to send; null keeps the row's slots in step.
            OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Null, 0, nullptr));
          }
        }
        break;
      }
      case Action::Nested:
        OSTREL_RETURN_IF_ERROR(saveNested(ctx, record, f, rowStatus, noChangeLog));
        break;
      case Action::String: {
        const std::size_t n =
            strnlen(reinterpret_cast<const char*>(value), static_cast<std::size_t>(d.iFldLen));
        OSTREL_RETURN_IF_ERROR(
            ctx.put(ValueKind::Present, n == 0 ? 1 : static_cast<std::int32_t>(n), value));
        break;
      }
      case Action::Counted: {
        const std::uint32_t n = std::min<std::uint32_t>(
            loadU16(value), static_cast<std::uint32_t>(std::max(d.iUnits1, 0)));
        OSTREL_RETURN_IF_ERROR(
            ctx.put(ValueKind::Present, static_cast<std::int32_t>(n), value + 2));
        break;
      }
      case Action::Bcd:
        std::memset(ctx.bcd, 0, sizeof(ctx.bcd));
        std::memcpy(ctx.bcd, value, static_cast<std::size_t>(d.iFldLen));
        OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Present, 0, ctx.bcd));
        break;
      default:
        OSTREL_RETURN_IF_ERROR(ctx.put(ValueKind::Present, 0, value));
        break;
    }
  }
  return status::kOk;
}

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
  if (isDelta() && modified) return ctx.put(ValueKind::Unchanged, 0, nullptr);

  DSBASE* child = nestedChild(fieldNo);
  if (!child) return status::kNotApplicable;
  platform::LockGuard childGuard(child->lock_);
  SaveLevel& level = ctx.levelOf(child);
  if (!level.grouped) {
    // One pass over the child's records, then lookups by link id.
    const std::uint32_t childLink = child->linkField_;
    const std::uint32_t next = child->records_.next();
    level.byLink.reserve(next);
    for (std::uint32_t r = 1; r < next && childLink != 0; ++r) {
      if (child->skippedBySave(child->records_.status(r), noChangeLog)) continue;
      if (child->records_.nullStates(r)[childLink - 1] != kNullValue) continue;
      level.byLink.emplace_back(loadU32(child->records_.value(r, childLink - 1)), r);
    }
    std::sort(level.byLink.begin(), level.byLink.end());
    level.grouped = true;
  }
  const auto begin = std::lower_bound(level.byLink.begin(), level.byLink.end(),
                                      std::make_pair(link, std::uint32_t{0}));
  auto end = begin;
  while (end != level.byLink.end() && end->first == link) ++end;
  const std::uint32_t rows = static_cast<std::uint32_t>(end - begin);

  const bool deletedOrInserted =
      ((rowStatus & kRowDeleted) && !(rowStatus & kRowBeforeImage)) || (rowStatus & kRowInserted);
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
