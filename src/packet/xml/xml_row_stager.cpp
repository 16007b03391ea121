#include "packet/xml/xml_row_stager.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "types/number_text.hpp"

namespace ostrel::xml {
namespace {

// What the rows answer once the sink refused a part; its owner knows the reason.
constexpr StatusCode kSendFailed = status::kNotApplicable;

}  // namespace

RowStager::RowStager(const Table& table, PacketSink* sink, std::size_t sendBytes)
    : x_(table.mode, table.utf8Strings, table.codePage),
      rowElement_(table.rowElement),
      sink_(sink),
      sendBytes_(sendBytes) {}

std::unique_ptr<RowStager> RowStager::start(const Table& table, PacketSink* sink,
                                            std::size_t sendBytes) {
  if (!sink || table.columnWords.size() != table.columnTags.size() ||
      table.slotMeasures.size() != table.slotColumns.size())
    return nullptr;
  std::unique_ptr<RowStager> s(new RowStager(table, sink, sendBytes));
  for (std::size_t i = 0; i < table.columnWords.size(); ++i) {
    std::unique_ptr<XmlFLDConv> codec;
    if (isFailure(CreateXmlValueCodec(table.columnWords[i], &s->x_, codec)) || !codec)
      return nullptr;
    codec->setTagName(table.columnTags[i].c_str());
    s->codecs_.push_back(std::move(codec));
  }
  for (std::size_t i = 0; i < table.slotColumns.size(); ++i) {
    const std::uint32_t column = table.slotColumns[i];
    const XmlFLDConv* measure = table.slotMeasures[i];
    if (column >= s->codecs_.size() || !measure || measure->bytesRead(0) < 0) return nullptr;
    s->slotCodecs_.push_back(s->codecs_[column].get());
    s->slotMeasures_.push_back(measure);
    // Scalars read the same bytes whatever the length; counted values are measured each time.
    const bool scalar = measure->scalarBound() != 0;
    s->slotBytes_.push_back(scalar ? measure->bytesRead(0) : -1);
  }
  s->formatBytes_ = s->slotBytes_;
  s->current_.bytes.resize(2 * kBatchBytes);
  s->x_.OpeningOf(s->rowElement_.c_str(), s->rowOpen_);
  try {
    s->thread_ = std::thread(&RowStager::run, s.get());
  } catch (const std::system_error&) {
    return nullptr;
  }
  return s;
}

RowStager::~RowStager() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RowStager::grow(std::size_t n) {
  std::size_t size = std::max<std::size_t>(current_.bytes.size(), kBatchBytes);
  while (size - used_ < n) size *= 2;
  current_.bytes.resize(size);
}

StatusCode RowStager::handOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < kQueuedBatches || isFailure(failure_); });
  if (isFailure(failure_)) return failure_;
  current_.used = used_;
  queue_.push_back(std::move(current_));
  if (!spare_.empty()) {
    current_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    current_ = Batch();
  }
  used_ = 0;
  if (current_.bytes.size() < 2 * kBatchBytes) current_.bytes.resize(2 * kBatchBytes);
  lock.unlock();
  changed_.notify_all();
  return status::kOk;
}

void RowStager::waitUntilIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return (queue_.empty() && !working_) || isFailure(failure_); });
}

StatusCode RowStager::finish(std::uint64_t* sent) {
  *sent = 0;
  if (used_ > 0) OSTREL_RETURN_IF_ERROR(handOver());
  std::unique_lock<std::mutex> lock(mutex_);
  waitUntilIdle(lock);
  if (isFailure(failure_)) return failure_;
  // The thread is idle: its output may be sent from here.
  if (pos_ > 0 && !send()) failure_ = kSendFailed;
  *sent = sent_;
  return failure_;
}

std::uint64_t RowStager::textLength() {
  if (used_ > 0 && isFailure(handOver())) return sent_;
  std::unique_lock<std::mutex> lock(mutex_);
  waitUntilIdle(lock);
  return sent_ + pos_;
}

void RowStager::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;  // stopping
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    working_ = true;
    const bool skip = isFailure(failure_);
    lock.unlock();
    StatusCode s = status::kOk;
    if (!skip) {
      try {
        s = format(batch);
      } catch (const std::bad_alloc&) {
        s = status::kNoMemory;
      }
    }
    batch.used = 0;
    lock.lock();
    if (isFailure(s) && !isFailure(failure_)) failure_ = s;
    try {
      spare_.push_back(std::move(batch));
    } catch (const std::bad_alloc&) {
      // The batch is dropped; a new one is made when needed.
    }
    working_ = false;
    changed_.notify_all();
  }
}

bool RowStager::ensure(std::size_t n) {
  if (n <= out_.size() - pos_) return true;
  std::size_t size = std::max<std::size_t>(out_.size(), 2 * sendBytes_);
  while (size - pos_ < n) size *= 2;
  out_.resize(size);  // may throw std::bad_alloc, which the thread turns into a failure
  return true;
}

bool RowStager::send() {
  if (!sink_->sendBuffer(out_, pos_)) return false;
  sent_ += pos_;
  pos_ = 0;
  return true;
}

// The rows of one batch, each as the writer writes a row of a flat table.
StatusCode RowStager::format(const Batch& batch) {
  const std::uint8_t* p = batch.bytes.data();
  const std::uint8_t* const end = p + batch.used;
  const std::size_t rowBytes = 3 * rowElement_.size() + 64 + kSlack;
  while (p < end) {
    if (!ensure(rowBytes)) return status::kNoMemory;
    std::uint8_t* o = x_.OpenPreparedStartTag(out_.data() + pos_, rowElement_, rowOpen_);
    const auto rowState = static_cast<std::int8_t>(*p++);
    if (rowState != 0) {
      char digits[8];
      types::formatInteger(std::int32_t{rowState}, digits);
      o = x_.WriteXmlAttribute(o, "RowState", digits);
    }
    pos_ = static_cast<std::size_t>(o - out_.data());
    for (std::size_t slot = 0; slot < slotCodecs_.size(); ++slot) {
      if (*p++ == 0) continue;  // no value to write
      XmlFLDConv* codec = slotCodecs_[slot];
      std::int32_t length;
      std::memcpy(&length, p, sizeof length);
      p += sizeof length;
      std::int64_t bytes = formatBytes_[slot];
      if (bytes < 0) bytes = codec->bytesRead(length);
      const void* value = p;
      p += bytes;
      std::size_t bound = codec->scalarBound();
      if (bound == 0) bound = codec->maxWriteLength(value, length);
      if (!ensure(bound + kSlack)) return status::kNoMemory;
      pos_ = static_cast<std::size_t>(codec->writeValue(out_.data() + pos_, value, length) -
                                      out_.data());
    }
    pos_ = static_cast<std::size_t>(x_.CloseStartTag(out_.data() + pos_, true) - out_.data());
    if (pos_ >= sendBytes_ && !send()) return kSendFailed;
  }
  return status::kOk;
}

}  // namespace ostrel::xml
