#include "packet/xml/xml_row_stager.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/memory_budget.hpp"

namespace ostrel::xml {

RowStager::RowStager(const Table&, PacketSink* sink) : sink_(sink) {}

std::unique_ptr<RowStager> RowStager::start(const Table& table, PacketSink* sink,
                                            WriterState::RowTape* tape) {
  if (!sink || !tape || table.columnWords.size() != table.columnTags.size() ||
      table.slotMeasures.size() != table.slotColumns.size())
    return nullptr;
  std::unique_ptr<RowStager> s(new RowStager(table, sink));
  for (std::size_t i = 0; i < table.slotColumns.size(); ++i) {
    const XmlFLDConv* measure = table.slotMeasures[i];
    if (table.slotColumns[i] >= table.columnWords.size() || !measure) return nullptr;
    switch (measure->readRule()) {
      case XmlFLDConv::ReadRule::Fixed:
        if (measure->bytesRead(0) < 0) return nullptr;
        s->slotBytes_.push_back(measure->bytesRead(0));
        break;
      case XmlFLDConv::ReadRule::Length:
        s->slotBytes_.push_back(WriterState::RowTape::kLengthBytes);
        break;
      case XmlFLDConv::ReadRule::Other:
        return nullptr;
    }
  }
  const int threads = threadCount();
  if (threads <= 0) return nullptr;  // the rows are formatted by the writer itself
  s->readyBatches_ = 2 * static_cast<std::size_t>(threads);
  for (int t = 0; t < threads; ++t) {
    auto f = std::make_unique<Formatter>(table);
    for (std::size_t i = 0; i < table.columnWords.size(); ++i) {
      std::unique_ptr<XmlFLDConv> codec;
      if (isFailure(CreateXmlValueCodec(table.columnWords[i], &f->x, codec)) || !codec)
        return nullptr;
      codec->setTagName(table.columnTags[i].c_str());
      f->codecs.push_back(std::move(codec));
    }
    for (const std::uint32_t column : table.slotColumns)
      f->slotCodecs.push_back(f->codecs[column].get());
    f->slotBytes = s->slotBytes_;
    s->formatters_.push_back(std::move(f));
  }
  s->ready_.reserve(s->readyBatches_ + static_cast<std::size_t>(threads));
  s->current_.bytes.resize(2 * kBatchBytes);
  s->tape_ = tape;
  s->setTape(0);
  tape->slotBytes = s->slotBytes_.data();
  return s;
}

// The workers, at the first batch that is worth them; those that cannot start are done
// without. With none, every batch is formatted on the caller's thread.
void RowStager::startWorkers() {
  workersTried_ = true;
  for (auto& f : formatters_) {
    Formatter* const formatter = f.get();
    if (!workers_.start([this, formatter](std::stop_token stop) { run(*formatter, stop); })) break;
  }
}

RowStager::~RowStager() { workers_.stop(); }

int RowStager::threadCount() { return platform::helperThreads(2, kMostThreads); }

StatusCode RowStager::failure() const {
  return isFailure(failure_) ? failure_ : workers_.failure();
}

void RowStager::grow(std::size_t n) {
  const std::size_t used = filled();
  std::size_t size = std::max<std::size_t>(current_.bytes.size(), kBatchBytes);
  while (size - used < n) size *= 2;
  // Thrown as a failed allocation is: the operation that stages the row turns it into 0x2501.
  if (!platform::memoryFits(size)) throw std::bad_alloc();
  current_.bytes.resize(size);
  setTape(used);
}

StatusCode RowStager::queue(Batch& batch) {
  // A small document starts no worker: its rows are formatted here.
  if (!workersTried_ && (batch.used >= platform::minWork(kBatchBytes) ||
                         batch.rows.size() >= platform::minWork(kDeferredRows)))
    startWorkers();
  if (workers_.empty()) return formatHere(batch);
  std::unique_lock<std::mutex> lock(mutex_);
  // Ended early only when a worker failed.
  changed_.wait(lock, workers_.token(),
                [&] { return queue_.size() < kQueuedBatches || isFailure(failure_); });
  if (isFailure(failure())) return failure();
  batch.number = nextNumber_++;
  queue_.push_back(std::move(batch));
  if (!spare_.empty()) {
    batch = std::move(spare_.back());
    spare_.pop_back();
  } else {
    batch = Batch();
  }
  lock.unlock();
  changed_.notify_all();
  return status::kOk;
}

// While no worker runs: formats the batch and sends its text, on the caller's thread. Every
// batch before it went out the same way.
StatusCode RowStager::formatHere(Batch& batch) {
  if (isFailure(failure_)) return failure_;
  Formatter& f = *formatters_[0];
  f.out = std::move(batch.text);
  f.pos = 0;
  StatusCode s = format(f, batch);  // std::bad_alloc: the caller's operation turns it into 0x2501
  batch.text = std::move(f.out);
  if (isSuccess(s) && f.pos > 0) {
    if (sink_->sendBuffer(batch.text, f.pos)) {
      sent_ += f.pos;
    } else {
      s = kSendFailed;
    }
  }
  batch.used = 0;
  batch.recorder = nullptr;
  batch.rows.clear();
  failure_ = s;
  return s;
}

StatusCode RowStager::handOver() {
  current_.used = filled();
  current_.recorder = nullptr;
  const StatusCode s = queue(current_);
  current_.recorder = nullptr;
  current_.rows.clear();
  if (current_.bytes.size() < 2 * kBatchBytes) current_.bytes.resize(2 * kBatchBytes);
  setTape(0);
  return s;
}

StatusCode RowStager::deferRows(const WriterState::RowRecorder* recorder, const std::uint64_t* rows,
                                std::size_t count) {
  if (count == 0) return status::kOk;
  if (!recorder || count > kDeferredRows) return status::kNotApplicable;
  if (filled() > 0) OSTREL_RETURN_IF_ERROR(handOver());
  if (!workersTried_ && count >= platform::minWork(kDeferredRows)) startWorkers();
  // Rows of large values (blobs) are cut into batches of about kDeferredTextBytes of text, by
  // the text a row of them gave so far: the text buffers then stay small enough to be used over
  // and over, where a thousand such rows would make each batch's text many megabytes of fresh
  // pages.
  const std::size_t perRow = deferredTextPerRow_.load(std::memory_order_relaxed);
  const std::size_t most =
      perRow == 0 ? kFirstDeferredRows : std::max<std::size_t>(kDeferredTextBytes / perRow, 1);
  for (std::size_t at = 0; at < count;) {
    const std::size_t n = std::min(count - at, most);
    deferred_.used = 0;
    deferred_.recorder = recorder;
    deferred_.rows.assign(rows + at, rows + at + n);
    OSTREL_RETURN_IF_ERROR(queue(deferred_));
    at += n;
  }
  return status::kOk;
}

void RowStager::waitUntilIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, workers_.token(),
                [&] { return (queue_.empty() && working_ == 0) || isFailure(failure_); });
}

StatusCode RowStager::finish(std::uint64_t* sent) {
  *sent = 0;
  if (filled() > 0) OSTREL_RETURN_IF_ERROR(handOver());
  std::unique_lock<std::mutex> lock(mutex_);
  waitUntilIdle(lock);
  *sent = sent_;
  return failure();
}

std::uint64_t RowStager::textLength() {
  if (filled() > 0 && isFailure(handOver())) return sent_;
  std::unique_lock<std::mutex> lock(mutex_);
  waitUntilIdle(lock);
  return sent_;
}

// A worker: takes the next batch, formats it, and sends the text of every batch whose turn has
// come, unless another worker is sending already. No worker waits for a turn.
void RowStager::run(Formatter& f, std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop,
                       [&] { return !queue_.empty() && ready_.size() < readyBatches_; }))
      return;
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    ++working_;
    const bool skip = isFailure(failure_);
    changed_.notify_all();  // room in the queue
    lock.unlock();
    batch.status = status::kOk;
    batch.textSize = 0;
    if (!skip) {
      f.out = std::move(batch.text);
      f.pos = 0;
      try {
        batch.status = format(f, batch);
      } catch (const std::bad_alloc&) {
        batch.status = status::kNoMemory;
      }
      batch.text = std::move(f.out);
      batch.textSize = f.pos;
    }
    lock.lock();
    // No room for it: the executor takes the std::bad_alloc as the worker's failure, which
    // stops the stager and ends the caller's wait.
    ready_.push_back(std::move(batch));
    sendReady(lock);
  }
}

// With the lock held: sends the formatted batches whose turn it is, in order, while no other
// worker does and the stager is not stopped. A batch that failed, or comes after one that
// failed, sends nothing.
void RowStager::sendReady(std::unique_lock<std::mutex>& lock) {
  while (!sending_ && !workers_.stopping()) {
    const auto due = std::find_if(ready_.begin(), ready_.end(),
                                  [&](const Batch& b) { return b.number == sendTurn_; });
    if (due == ready_.end()) return;
    Batch batch = std::move(*due);
    ready_.erase(due);
    StatusCode s = batch.status;
    if (isSuccess(s) && !isFailure(failure_) && batch.textSize > 0) {
      sending_ = true;
      lock.unlock();
      const bool ok = sink_->sendBuffer(batch.text, batch.textSize);
      lock.lock();
      sending_ = false;
      if (ok) {
        sent_ += batch.textSize;
      } else {
        s = kSendFailed;
      }
    }
    if (isFailure(s) && !isFailure(failure_)) failure_ = s;
    ++sendTurn_;
    --working_;
    batch.used = 0;
    batch.recorder = nullptr;
    batch.rows.clear();
    batch.textSize = 0;
    try {
      spare_.push_back(std::move(batch));
    } catch (const std::bad_alloc&) {
      // The batch is dropped; a new one is made when needed.
    }
    changed_.notify_all();
  }
}

void RowStager::ensure(Formatter& f, std::size_t n) {
  if (n <= f.out.size() - f.pos) return;
  std::size_t size = std::max<std::size_t>(f.out.size(), 4 * kBatchBytes);
  if (n > size) size = f.pos + n;  // one long value: room for it, not for twice it
  while (size - f.pos < n) size *= 2;
  f.out.resize(size);  // may throw std::bad_alloc, which run turns into the batch's failure
}

// The rows of one batch, recorded first when they were deferred.
StatusCode RowStager::format(Formatter& f, const Batch& batch) {
  if (!batch.recorder) return formatRows(f, batch.bytes.data(), batch.bytes.data() + batch.used);
  std::size_t used = 0;
  OSTREL_RETURN_IF_ERROR(
      batch.recorder->recordRows(batch.rows.data(), batch.rows.size(), f.recorded, &used));
  if (used > f.recorded.size()) return status::kNotApplicable;
  const std::size_t from = f.pos;
  OSTREL_RETURN_IF_ERROR(formatRows(f, f.recorded.data(), f.recorded.data() + used));
  if (!batch.rows.empty())
    deferredTextPerRow_.store(std::max<std::size_t>((f.pos - from) / batch.rows.size(), 1),
                              std::memory_order_relaxed);
  return status::kOk;
}

// Rows in the tape's form, each as the writer writes a row of a flat table.
StatusCode RowStager::formatRows(Formatter& f, const std::uint8_t* p, const std::uint8_t* end) {
  const std::size_t rowBytes = f.row.startBound() + kSlack;
  while (p < end) {
    ensure(f, rowBytes);
    f.pos =
        static_cast<std::size_t>(f.row.writeStart(f.x, f.out.data() + f.pos, *p++) - f.out.data());
    for (std::size_t slot = 0; slot < f.slotCodecs.size(); ++slot) {
      if (*p++ == 0) continue;  // no value to write
      XmlFLDConv& codec = *f.slotCodecs[slot];
      std::int32_t length;
      std::memcpy(&length, p, sizeof length);
      p += sizeof length;
      const void* value = p;
      p += WriterState::RowTape::valueBytes(f.slotBytes[slot], length);
      ensure(f, XmlRowFormat::valueBound(codec, value, length) + kSlack);
      f.pos = static_cast<std::size_t>(
          XmlRowFormat::writeValue(codec, f.out.data() + f.pos, value, length) - f.out.data());
    }
    f.pos = static_cast<std::size_t>(XmlRowFormat::writeEmptyEnd(f.x, f.out.data() + f.pos) -
                                     f.out.data());
  }
  return status::kOk;
}

}  // namespace ostrel::xml
