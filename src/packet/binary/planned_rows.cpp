// The packet writer's fast path: rows of a level planned once per save (PlanRows) and written
// by the row encoder, in the binary row form or onto the row buffer of XML rows formatted on
// workers, or, for XML rows no worker formats, by the XML path from the record store; a row the
// plan cannot finish is handed back to the general path at a field.
#include <memory>
#include <new>

#include "core/byte_order.hpp"
#include "packet/binary/ds_datapacket.hpp"
#include "packet/binary/operation_guard.hpp"
#include "packet/binary/row_encoder.hpp"

namespace ostrel {

PacketRowWriter::PlanResult DSDATAPACKET::PlanRows(const RowFieldPlan* fields, std::size_t count,
                                                   const PacketRowSource* source,
                                                   const RowPlan** plan) {
  *plan = nullptr;
  WriterState& s = state_;
  PlanResult result = PlanResult::None;
  const StatusCode status = guardAllocation([&]() -> StatusCode {
    if (!source || !s.begun) return status::kOk;
    auto made = std::make_unique<RowPlan>();
    made->source = source;
    if (xmlOutput()) {
      const WriterState::RowBuffer* buffer = rowBuffer();
      if (!buffer) {
        // Rows are formatted on workers from the first one on, or never: without them, on the
        // writer's thread from the record store.
        if (!s.slotsPrepared) {
          result = PlanResult::NotYet;
          return status::kOk;
        }
        if (!s.buffer || s.slotsFailed || s.currentLevel >= s.levels.size() ||
            !planXmlRows(s.levels[s.currentLevel].slots, fields, count, made.get()))
          return status::kOk;
        plans_.push_back(std::move(made));
        *plan = plans_.back().get();
        result = PlanResult::Planned;
        return status::kOk;
      }
      if (s.levels.size() != 1 || s.currentLevel != 0) return status::kOk;
      const LevelSlots& slots = s.levels[0].slots;
      if (slots.count() != buffer->lastSlot ||
          !planBufferRows(slots, buffer->slotBytes, fields, count, made.get()))
        return status::kOk;
    } else {
      if (!s.buffer || !s.slotsPrepared || s.slotsFailed || s.currentLevel >= s.levels.size()) {
        if (!s.slotsPrepared) result = PlanResult::NotYet;
        return status::kOk;
      }
      const LevelSlots& slots = s.levels[s.currentLevel].slots;
      if (!planBinaryRows(slots, fields, count, made.get())) return status::kOk;
    }
    plans_.push_back(std::move(made));
    *plan = plans_.back().get();
    result = PlanResult::Planned;
    return status::kOk;
  });
  return isSuccess(status) ? result : PlanResult::None;
}

StatusCode DSDATAPACKET::PutPlannedRow(const RowPlan* plan, std::uint32_t record,
                                       std::uint8_t rowStatus, std::uint32_t* from) {
  *from = kRowNotBegun;
  if (!plan) return status::kOk;
  std::size_t needed = 0;
  if (plan->target == RowPlan::Target::Binary) {
    if (binaryRowsWatched_) [[unlikely]] {
      bool taken = false;
      OSTREL_RETURN_IF_ERROR(putBinaryRowOnWorkers(*plan, record, rowStatus, &taken));
      if (taken) {
        *from = 0;
        return status::kOk;
      }
    }
    BinaryRowOut out;
    if (!beginBinaryRow(plan->slots, rowStatus, &out)) return status::kOk;
    const std::size_t done = encodeBinaryRow(*plan, out, record, rowStatus, &needed);
    *from = 0;
    ColumnLevel& level = state_.levels[state_.currentLevel];
    state_.rowPos = out.at;
    level.slotIndex = static_cast<std::uint32_t>(done + 1);
    if (done < plan->steps.size()) {
      *from = plan->steps[done].field + 1;
    } else if (done < level.slotCount()) {
      // A plan of the level's leading slots: the general path goes on after its last field
      // (the fields between are not written).
      *from = plan->steps.back().field + 2;
    } else {
      level.slotIndex = level.slotCount() + 1;
      finishRows();
    }
    return status::kOk;
  }
  if (plan->target == RowPlan::Target::Xml) {
    return guardAllocation(
        [&]() { return xml_->putPlannedRow(state_, *plan, record, rowStatus, from); });
  }
  return guardAllocation([&]() -> StatusCode {
    // Rows the plan records whole are recorded on the workers themselves.
    if (rowBuffer() && bufferTakesRow(*plan, record, rowStatus)) {
      if (handedBy_ != plan) {
        OSTREL_RETURN_IF_ERROR(handRowsToWorkers());
        handedBy_ = plan;
      }
      handedRows_.push_back(std::uint64_t{record} | std::uint64_t{rowStatus} << 32);
      *from = 0;
      if (handedRows_.size() < kMostHandedRows) return status::kOk;
      return handRowsToWorkers();
    }
    OSTREL_RETURN_IF_ERROR(handRowsToWorkers());
    WriterState::RowBuffer* buffer = rowBuffer();
    if (!buffer || buffer->room() == 0) return status::kOk;
    const std::size_t done = encodeBufferRow(*plan, *buffer, record, rowStatus, &needed);
    *from = 0;
    if (done == plan->steps.size()) return state_.rowEndHook(state_.rowValueContext);
    *from = plan->steps[done].field + 1;
    return status::kOk;
  });
}

StatusCode DSDATAPACKET::PutPlannedRows(const RowPlan* plan, const std::uint64_t* rows,
                                        std::size_t count, std::size_t* done, std::uint32_t* from) {
  *from = 0;
  WriterState& st = state_;
  // While rows may go to workers, each goes by PutPlannedRow, which hands them over.
  if (plan && plan->target == RowPlan::Target::Binary && !binaryRowsWatched_ && inlineRowsReady() &&
      st.rowsBegun && st.currentLevel == 0 && &st.levels[0].slots == plan->slots &&
      st.levels[0].slotIndex == 0 && plan->steps.size() == st.levels[0].slotCount()) {
    // Top-level rows of a plan of all their slots: written in one loop, counted together.
    ColumnLevel& level = st.levels[0];
    BinaryRowOut out;
    out.buffer = st.buffer;
    out.capacity = st.capacity;
    out.at = st.rowPos;
    bool begun = false;
    std::size_t stepsDone = 0;
    std::size_t needed = 0;
    *done = encodeBinaryRows(*plan, out, rows, count, &begun, &stepsDone, &needed);
    st.rowPos = out.at;
    const auto written = static_cast<std::uint32_t>(*done);
    st.rowCount += written;
    st.topRowsWritten += written;
    if (written > 0) storeU32(st.buffer + kHeaderRowCountAt, st.rowCount);
    if (*done == count) return status::kOk;
    *from = kRowNotBegun;
    if (begun) {
      // A row not written whole: the general path writes the rest, as after PutPlannedRow.
      level.rowStart = static_cast<std::size_t>(out.row - st.buffer);
      level.slotIndex = static_cast<std::uint32_t>(stepsDone + 1);
      *from = plan->steps[stepsDone].field + 1;
    }
    return status::kOk;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const StatusCode s = DSDATAPACKET::PutPlannedRow(
        plan, static_cast<std::uint32_t>(rows[k]), static_cast<std::uint8_t>(rows[k] >> 32), from);
    if (isFailure(s) || *from != 0) {
      *done = k;
      return s;
    }
  }
  *done = count;
  return status::kOk;
}

StatusCode DSDATAPACKET::putBinaryRowOnWorkers(const RowPlan& plan, std::uint32_t record,
                                               std::uint8_t rowStatus, bool* taken) {
  WriterState& s = state_;
  if (binaryRows_) {
    if (&binaryRows_->plan() == &plan && s.levels[0].slotIndex == 0 &&
        binaryRows_->takesRow(record, rowStatus)) {
      *taken = binaryRowsAway_ = true;
      return guardAllocation([&] { return binaryRows_->add(s, record, rowStatus); });
    }
    OSTREL_RETURN_IF_ERROR(guardAllocation([&] { return binaryRowsHome(); }));
  } else if (platform::helperThreads(1, 1) == 0) {
    binaryRowsTried_ = true;  // the conversion starts no worker
  } else if (!binaryRowsTried_ && s.rowPos >= platform::minWork(kBinaryRowsWorkerBytes)) {
    binaryRowsTried_ = true;
    if (s.rowCount > 0 && BinaryRowStager::takesPlan(plan, s)) {
      try {
        binaryRows_ = BinaryRowStager::start(plan, s.rowPos / s.rowCount);
      } catch (const std::bad_alloc&) {
        // Without them the rows are written here, with the same bytes.
      }
    }
  }
  binaryRowsWatched_ = binaryRows_ || !binaryRowsTried_;
  return status::kOk;
}

StatusCode DSDATAPACKET::handWaitingRowsToWorkers() {
  StatusCode s = status::kNotApplicable;
  if (rowBuffer() && state_.rowDeferHook && handedBy_ && handedRows_.size() <= kMostHandedRows) {
    s = state_.rowDeferHook(state_.rowValueContext, &handedBy_->recorder, handedRows_.data(),
                            handedRows_.size());
  }
  handedRows_.clear();
  return s;
}

}  // namespace ostrel
