#include "packet/binary/binary_row_stager.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/byte_order.hpp"
#include "packet/binary/packet_header.hpp"

namespace ostrel {

namespace {

using Op = RowPlan::Step::Op;

constexpr std::uint8_t kPresent = static_cast<std::uint8_t>(ValueKind::Present);
constexpr std::size_t kLeastBatchRows = 64;
constexpr std::size_t kMostBatchRows = 8192;

}  // namespace

bool BinaryRowStager::takesPlan(const RowPlan& plan, const WriterState& state) {
  if (plan.target != RowPlan::Target::Binary || !plan.slots || !plan.source ||
      state.levels.size() != 1 || &state.levels[0].slots != plan.slots || plan.slots->hasNested ||
      plan.steps.size() != plan.slots->count())
    return false;
  for (const RowPlan::Step& step : plan.steps) {
    if ((step.op == Op::String || step.op == Op::Counted) && step.bytes > step.most) return false;
  }
  return true;
}

BinaryRowStager::BinaryRowStager(const RowPlan& plan, std::size_t rowBytes, int threads)
    : plan_(plan), budget_(platform::currentMemoryBudget()) {
  for (std::uint32_t i = 0; i < plan.steps.size(); ++i) {
    if (plan.steps[i].op == Op::Blob) blobSteps_.push_back(i);
  }
  batchRows_ =
      std::clamp<std::size_t>(platform::minWork(kBatchBytes) / std::max<std::size_t>(rowBytes, 1),
                              platform::minWork(kLeastBatchRows), kMostBatchRows);
  // Two batches per worker may be encoded or wait to be appended, and one is being filled.
  ring_.resize(2 * static_cast<std::size_t>(threads) + 1);
  for (auto& b : ring_) {
    b = std::make_unique<Batch>();
    b->rows.reserve(batchRows_);
  }
}

std::unique_ptr<BinaryRowStager> BinaryRowStager::start(const RowPlan& plan, std::size_t rowBytes) {
  // Handing a row over costs the caller about what encoding a few values does, and its copy
  // of the encoded rows what encoding long values (mostly copies themselves) does: only rows
  // of many short values pay for the workers.
  if (plan.steps.size() < kLeastValues || rowBytes > kMostValueBytes * plan.steps.size())
    return nullptr;
  const int threads = platform::helperThreads(1, kMostThreads);
  if (threads <= 0) return nullptr;
  std::unique_ptr<BinaryRowStager> s(new BinaryRowStager(plan, rowBytes, threads));
  BinaryRowStager* const self = s.get();
  for (int t = 0; t < threads; ++t) {
    if (!s->workers_.start([self](std::stop_token stop) { self->run(stop); })) break;
  }
  if (s->workers_.empty()) return nullptr;
  return s;
}

BinaryRowStager::~BinaryRowStager() { workers_.stop(); }

bool BinaryRowStager::takesRow(std::uint32_t record, std::uint8_t rowStatus) const {
  if (blobSteps_.empty()) return true;
  const PacketRowSource& source = *plan_.source;
  const std::uint8_t* const nulls = source.nullStates(record);
  for (const std::uint32_t i : blobSteps_) {
    const RowPlan::Step& step = plan_.steps[i];
    if (nulls[step.field] != kPresent) continue;
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;
    if (!source.plannedBlob(loadU32(step.column + std::size_t{record} * step.stride), rowStatus,
                            &length, &bytes) ||
        length > step.most)
      return false;
  }
  return true;
}

StatusCode BinaryRowStager::handOver(WriterState& state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isFailure(workers_.failure())) return workers_.failure();
    filling().done = false;
    ++handed_;
  }
  changed_.notify_all();
  // The batches encoded by now go into the packet; with every batch of the ring away, the
  // oldest is waited for, so that the next one can be filled.
  bool appended = true;
  while (appended && appended_ < handed_) {
    const bool full = handed_ - appended_ >= ring_.size();
    OSTREL_RETURN_IF_ERROR(appendOldest(state, full, &appended));
  }
  return status::kOk;
}

StatusCode BinaryRowStager::finish(WriterState& state) {
  if (!filling().rows.empty()) OSTREL_RETURN_IF_ERROR(handOver(state));
  bool appended = true;
  while (appended_ < handed_) OSTREL_RETURN_IF_ERROR(appendOldest(state, true, &appended));
  lastRunRows_ = std::exchange(runRows_, 0);
  return status::kOk;
}

StatusCode BinaryRowStager::appendOldest(WriterState& state, bool wait, bool* appended) {
  *appended = false;
  Batch& b = *ring_[appended_ % ring_.size()];
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) {
      // Ended early only when a worker failed.
      if (!changed_.wait(lock, workers_.token(), [&] { return b.done; })) {
        const StatusCode s = workers_.failure();
        return isFailure(s) ? s : status::kNotApplicable;
      }
    } else if (!b.done) {
      return status::kOk;
    }
  }
  OSTREL_RETURN_IF_ERROR(b.status);
  OSTREL_RETURN_IF_ERROR(state.ensureFree(state.rowPos, b.used));
  if (b.used > 0) std::memcpy(state.buffer + state.rowPos, b.bytes.data(), b.used);
  state.rowPos += b.used;
  const auto rows = static_cast<std::uint32_t>(b.rows.size());
  state.rowCount += rows;
  state.topRowsWritten += rows;
  storeU32(state.buffer + kHeaderRowCountAt, state.rowCount);
  b.rows.clear();
  b.used = 0;
  ++appended_;
  *appended = true;
  return status::kOk;
}

// A worker: encodes the batches in the order they were handed over, as they come.
void BinaryRowStager::run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [&] { return claimed_ < handed_; })) return;
    Batch& b = *ring_[claimed_++ % ring_.size()];
    lock.unlock();
    StatusCode s = status::kOk;
    try {
      s = encode(b);
    } catch (const std::bad_alloc&) {
      s = status::kNoMemory;
    }
    lock.lock();
    b.status = s;
    b.done = true;
    changed_.notify_all();
  }
}

// The batch's rows, each as the writer's thread writes it: its status, its blank bits cleared,
// its values through the row encoder. A row that runs out of room is written again once the
// buffer has grown.
StatusCode BinaryRowStager::encode(Batch& batch) const {
  const std::size_t header = plan_.slots->headerBytes();
  std::vector<std::uint8_t>& bytes = batch.bytes;
  std::size_t used = 0;
  std::size_t needed = header;
  for (const std::uint64_t packed : batch.rows) {
    const auto record = static_cast<std::uint32_t>(packed);
    const auto rowStatus = static_cast<std::uint8_t>(packed >> 32);
    for (;;) {
      if (bytes.size() - used < needed) {
        std::size_t size = std::max<std::size_t>(bytes.size(), kBatchBytes);
        while (size - used < needed) size *= 2;
        if (budget_ && !budget_->fits(size)) return status::kNoMemory;
        bytes.resize(size);
      }
      BinaryRowOut out;
      out.buffer = bytes.data();
      out.capacity = bytes.size();
      out.at = used + header;
      out.row = bytes.data() + used;
      out.row[0] = rowStatus;
      std::memset(out.row + 1, 0, header - 1);
      std::size_t more = 0;
      if (encodeBinaryRow(plan_, out, record, rowStatus, &more) == plan_.steps.size()) {
        used = out.at;
        needed = header;
        break;
      }
      // The caller handed over only rows the plan writes whole given room.
      if (more == 0) return status::kNotApplicable;
      needed = out.at - used + more;
    }
  }
  batch.used = used;
  return status::kOk;
}

}  // namespace ostrel
