// RowStager: formats the rows of a flat table (no nested table columns) on workers while the
// caller produces the next rows. A batch holds either rows copied by the writer (each row's
// values appended to the current batch), or rows the writer's caller deferred, which a worker
// first records itself through the caller's RowRecorder. The workers take the batches in order,
// format them exactly as the writer itself would (the row's start tag, RowState, one attribute
// per value, "/>"), and whichever worker is free sends the text of the batches to the sink in
// the order of the batches.
//
// Thread rules: one caller at a time; while rows are staged only the workers use the sink, one
// at a time. The workers start through the executor and read only the table and the batches
// handed to them; the rows a batch of deferred rows records are read through the caller's
// RowRecorder, which states what it may read. A worker that fails stops the others, and the
// caller's next call returns its failure. Once the stager is stopped (destroyed), no worker
// sends anything more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/packet_sink.hpp"
#include "core/status_codes.hpp"
#include "packet/binary/writer_state.hpp"
#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_packet.hpp"
#include "packet/xml/xml_row_format.hpp"
#include "platform/executor.hpp"

namespace ostrel::xml {

// What a document's writing answers once the sink refused a part; the sink's owner knows the
// reason.
inline constexpr StatusCode kSendFailed = status::kNotApplicable;

class RowStager {
 public:
  // What the thread formats with: the writer's settings, and per column of the table its XML
  // value word and tag name; per slot (value of a row) the column it belongs to.
  struct Table {
    std::uint32_t mode = 0;
    bool utf8Strings = false;
    std::uint32_t codePage = 0;
    std::string rowElement;
    std::vector<std::uint32_t> columnWords;
    std::vector<std::string> columnTags;
    std::vector<std::uint32_t> slotColumns;
    // Per slot: the caller's own codec, which tells the bytes of a value (readRule, bytesRead).
    std::vector<const XmlFLDConv*> slotMeasures;
  };

  // The stager; null (nothing staged) when a slot's values cannot be copied, a codec cannot be
  // made or the conversion may start no worker. Its workers start with the first batch of
  // minWork(kBatchBytes) bytes; until then, and when none can start, the rows are formatted on
  // the caller's thread. The batch being filled is `tape`'s
  // (which the writer's inline path appends to); it must outlive the stager.
  static std::unique_ptr<RowStager> start(const Table& table, PacketSink* sink,
                                          WriterState::RowTape* tape);
  ~RowStager();  // stops the workers; what they have not sent is dropped
  RowStager(const RowStager&) = delete;
  RowStager& operator=(const RowStager&) = delete;

  // The caller's side. A row is its status byte and then, for every slot in order, a value or
  // nothing. They may throw std::bad_alloc.
  void beginRow(std::uint8_t status) { *room(1) = status, ++tape_->at; }
  void addValue(std::uint32_t slot, std::int32_t length, const void* value) {
    const std::size_t n = tape_->bytesOf(slot, length);
    room(WriterState::RowTape::kValueHeader + n);
    tape_->putValue(length, value, n);
  }
  void addNothing() {
    room(1);
    tape_->putNothing();
  }
  // After a row's last value: hands a full batch to the threads. Their failure, if any.
  StatusCode endRow() {
    if (filled() < kBatchBytes) return status::kOk;
    return handOver();
  }
  // At a row's start: rows that `recorder` records on a thread (see WriterState::RowRecorder),
  // at most kDeferredRows. The rows recorded on the batch being filled go first.
  StatusCode deferRows(const WriterState::RowRecorder* recorder, const std::uint64_t* rows,
                       std::size_t count);
  // Hands the rest over, waits until every row is formatted and sends the remaining text.
  // *sent: all the bytes the sink received. The failure of a worker or the last send.
  StatusCode finish(std::uint64_t* sent);
  // The length of the text of every row so far (waits until they are formatted).
  std::uint64_t textLength();

 private:
  static constexpr std::size_t kBatchBytes = 64 * 1024;
  static constexpr std::size_t kQueuedBatches = 4;
  static constexpr std::size_t kSlack = 256;
  // Formatting threads: one core is left to the caller, up to kMostThreads, at least two.
  static constexpr int kMostThreads = 6;
  static int threadCount();
  static constexpr std::size_t kDeferredRows = 1024;  // rows of a batch of deferred rows
  // The text a batch of deferred rows is cut to, once a formatted batch told the text of a row
  // (deferredTextPerRow_); until then, the rows of a batch.
  static constexpr std::size_t kDeferredTextBytes = 3 * kBatchBytes;
  static constexpr std::size_t kFirstDeferredRows = 64;

  // Rows recorded on `bytes`, or with a recorder, the rows it records on the thread.
  struct Batch {
    std::vector<std::uint8_t> bytes;  // [0, used) filled
    std::size_t used = 0;
    std::uint64_t number = 0;  // batches go out in the order of their numbers
    const WriterState::RowRecorder* recorder = nullptr;
    std::vector<std::uint64_t> rows;
    // Once formatted: the text, and the failure of its formatting, if any.
    std::vector<std::uint8_t> text;
    std::size_t textSize = 0;
    StatusCode status = status::kOk;
  };
  // One formatting thread with its own output context, codecs (per slot, pointing into
  // `codecs`) and text buffer. Each lies on cache lines of its own.
  struct alignas(64) Formatter {
    Formatter(const Table& table)
        : x(table.mode, table.utf8Strings, table.codePage), row(table.rowElement) {}
    XMLPACKET x;
    XmlRowFormat row;
    std::vector<std::unique_ptr<XmlFLDConv>> codecs;
    std::vector<XmlFLDConv*> slotCodecs;
    std::vector<std::int64_t> slotBytes;  // the caller's slotBytes_
    std::vector<std::uint8_t> out;
    std::size_t pos = 0;
    std::vector<std::uint8_t> recorded;  // the rows of a batch of deferred rows
  };

  RowStager(const Table& table, PacketSink* sink);
  // Room for n more bytes in the batch being filled, and what it holds.
  std::uint8_t* room(std::size_t n) {
    if (n > tape_->room()) grow(n);
    return tape_->at;
  }
  std::size_t filled() const { return static_cast<std::size_t>(tape_->at - current_.bytes.data()); }
  void setTape(std::size_t filled) {
    tape_->at = current_.bytes.data() + filled;
    tape_->end = current_.bytes.data() + current_.bytes.size();
  }
  void grow(std::size_t n);
  StatusCode handOver();
  // Numbers the batch and queues it for the workers (`batch` is a spare then), or formats it
  // here while no worker runs.
  StatusCode queue(Batch& batch);
  StatusCode formatHere(Batch& batch);
  void startWorkers();
  void waitUntilIdle(std::unique_lock<std::mutex>& lock);
  StatusCode failure() const;  // with the lock held: the first failure of a batch or worker
  void run(Formatter& f, std::stop_token stop);
  void sendReady(std::unique_lock<std::mutex>& lock);
  StatusCode format(Formatter& f, const Batch& batch);
  StatusCode formatRows(Formatter& f, const std::uint8_t* p, const std::uint8_t* end);
  static void ensure(Formatter& f, std::size_t n);

  std::vector<std::unique_ptr<Formatter>> formatters_;
  std::size_t readyBatches_ = 0;  // the most batches formatted ahead of their turn
  PacketSink* sink_;

  // The caller's side: the batch being filled (filled up to the tape's place), and per slot the
  // bytes of every value (or the tape's kLengthBytes). Apart from the shared fields:
  // written from two cores, a shared line would bounce between them at every value.
  alignas(64) Batch current_;
  Batch deferred_;  // the next batch of deferred rows
  WriterState::RowTape* tape_ = nullptr;
  std::uint64_t nextNumber_ = 0;
  std::vector<std::int64_t> slotBytes_;
  // The bytes of text per row of the last batch of deferred rows formatted (0: none yet); set
  // by the worker that formatted it, read by the caller.
  std::atomic<std::size_t> deferredTextPerRow_{0};

  alignas(64) std::mutex mutex_;
  platform::WorkSignal changed_;
  std::deque<Batch> queue_;     // batches waiting for a thread
  std::vector<Batch> ready_;    // formatted batches waiting for their turn to go out
  std::vector<Batch> spare_;    // sent batches, for reuse
  int working_ = 0;             // batches being formatted or waiting for their turn to go out
  std::uint64_t sendTurn_ = 0;  // the number of the next batch whose text goes out
  bool sending_ = false;        // a thread sends a batch's text (one at a time)
  std::uint64_t sent_ = 0;
  StatusCode failure_ = status::kOk;
  bool workersTried_ = false;  // the caller's: the workers were started (as many as could)
  platform::Workers workers_;  // last: stopped before the rest goes
};

}  // namespace ostrel::xml
