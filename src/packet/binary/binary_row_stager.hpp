// BinaryRowStager: encodes the planned binary rows of a flat table on workers while the save
// goes on. The caller hands over rows (record and status) that the plan writes whole; they are
// cut into batches, each worker encodes a batch into its own row buffer with the row encoder
// (the bytes the writer's own thread would write), and the caller appends the batches to the
// packet in the order it handed them.
//
// Thread rules: one caller (the writer's thread). While rows are away (handed and not yet
// appended) the caller must append them all (finish) before it writes anything else to the
// packet; the stager itself touches the writer's state only in the caller's calls. The workers
// read only the plan and its const PacketRowSource. A worker's failure (an allocation, an
// injected failure) stops the others and is what the caller's next call returns; never success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/status_codes.hpp"
#include "packet/binary/row_encoder.hpp"
#include "packet/binary/writer_state.hpp"
#include "platform/executor.hpp"
#include "platform/memory_budget.hpp"

namespace ostrel {

class BinaryRowStager {
 public:
  // True when every row of `plan`, a plan of `state`'s binary rows, can be encoded on workers:
  // the plan writes the whole row of a table without nested tables, and no varying value can
  // be longer than its prefix carries.
  static bool takesPlan(const RowPlan& plan, const WriterState& state);
  // The stager of `plan`'s rows, whose rows take about `rowBytes` bytes each; null when no
  // worker may or can start, or the rows are too long for them to pay (the caller then writes
  // every row itself).
  static std::unique_ptr<BinaryRowStager> start(const RowPlan& plan, std::size_t rowBytes);
  ~BinaryRowStager();  // stops the workers; rows not appended are dropped
  BinaryRowStager(const BinaryRowStager&) = delete;
  BinaryRowStager& operator=(const BinaryRowStager&) = delete;

  const RowPlan& plan() const { return plan_; }
  // Rows were handed over that are not yet in the packet.
  bool away() const { return handed_ > appended_ || !filling().rows.empty(); }

  // True when the worker encodes `record`'s row whole: each of its present blobs is one the
  // plan takes, of a length its prefix carries.
  bool takesRow(std::uint32_t record, std::uint8_t rowStatus) const;
  // Takes the row of `record`; a full batch goes to the workers, and the batches they have
  // encoded by then are appended to `state`'s packet. The failure of a worker or an append.
  // May throw std::bad_alloc.
  StatusCode add(WriterState& state, std::uint32_t record, std::uint8_t rowStatus) {
    Batch& b = filling();
    b.rows.push_back(std::uint64_t{record} | std::uint64_t{rowStatus} << 32);
    ++runRows_;
    if (b.rows.size() < batchRows_) return status::kOk;
    return handOver(state);
  }
  // Hands over the rest and appends every row to `state`'s packet, in order.
  StatusCode finish(WriterState& state);
  // The rows handed over between the last two finish calls paid for the wait at its end.
  bool runPaid() const { return lastRunRows_ >= 2 * batchRows_; }

 private:
  static constexpr int kMostThreads = 6;
  static constexpr std::size_t kBatchBytes = 128 * 1024;  // the bytes a batch aims at
  static constexpr std::size_t kLeastValues = 16;         // values of a row
  static constexpr std::size_t kMostValueBytes = 32;      // per value of a row, on average

  struct Batch {
    std::vector<std::uint64_t> rows;  // record | status << 32
    std::vector<std::uint8_t> bytes;  // the encoded rows: [0, used)
    std::size_t used = 0;
    StatusCode status = status::kOk;
    bool done = false;
  };

  BinaryRowStager(const RowPlan& plan, std::size_t rowBytes, int threads);
  Batch& filling() const { return *ring_[handed_ % ring_.size()]; }
  StatusCode handOver(WriterState& state);
  // Appends the oldest batch handed over, waiting for it when `wait`; false in *appended when
  // it is not encoded yet.
  StatusCode appendOldest(WriterState& state, bool wait, bool* appended);
  void run(std::stop_token stop);
  StatusCode encode(Batch& batch) const;

  const RowPlan& plan_;
  std::vector<std::uint32_t> blobSteps_;  // the plan's steps of blob fields
  std::size_t batchRows_ = 0;
  platform::MemoryBudget* budget_ = nullptr;  // the caller's, which the workers' buffers use

  // Batches by number modulo its size: those in [appended_, handed_) are the workers' or done,
  // handed_'s is being filled by the caller.
  std::vector<std::unique_ptr<Batch>> ring_;
  std::uint64_t handed_ = 0;     // the caller's
  std::uint64_t appended_ = 0;   // the caller's
  std::size_t runRows_ = 0;      // rows handed over since the last finish
  std::size_t lastRunRows_ = 0;  // rows handed over between the last two finish calls

  std::mutex mutex_;
  platform::WorkSignal changed_;
  std::uint64_t claimed_ = 0;  // batches taken by workers (under the mutex)
  platform::Workers workers_;  // last: stopped before the rest goes
};

}  // namespace ostrel
