// Rows of a flat XML level decoded on workers while the reading path reads the rows in order.
// Thread rules: one reading thread calls start, take and failure; the workers (started through
// the executor) read only the text and the setup, which do not change while they run, and write
// only the chunks the ring hands them. The destructor stops the workers and waits for them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_tokenizer.hpp"
#include "platform/executor.hpp"
#include "types/ascii.hpp"
#include "types/base64.hpp"
#include "types/string_text.hpp"

namespace ostrel::xml {

// How a column's values are decoded (chosen once, when the slots are prepared).
using ValueRead = XmlFLDConv::TextForm;

// Rows of a flat level decoded on workers. The text from the current row on is cut
// into chunks; each worker takes the next chunk, finds the rows in it written in the form of
// the tokenizer's short path ("<name attributes/>"), and decodes the "clean" ones: attributes
// in slot order (any of them absent), every value fitting its room, of codecs that keep no
// state. The reading thread takes a row's values from its chunk when the row it reached has the
// very attribute text (the same place and length) of a clean entry, and otherwise reads the row
// itself: what the workers find is never trusted beyond that text, whose decoding does not
// depend on anything else, so the values are those the row would give read in place. The
// reading thread never waits: a chunk not decoded by the time it gets there is read in place,
// and once too few rows come from the workers it stops them. Workers wait for room in the ring.
// A worker that fails stops the others and ends every wait; the reading thread then returns
// the failure (failure()).
class RowPrefetch {
 public:
  static const std::uint8_t* textBytes(std::string_view s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
  }

  struct Slot {
    ValueRead read = ValueRead::Fixed;  // Fixed, String8 or Bytes
    FLDConv* codec = nullptr;           // Fixed: a codec of one of the stateless classes
    std::uint32_t fixedLength = 0;
    std::uint32_t capacity = 0;  // the room the reading thread gives the value
  };
  struct Setup {
    const char* base = nullptr;  // the first row's attribute text; rows are read from there
    const char* end = nullptr;   // the end of the text
    std::string_view rowName;    // the element name of the rows
    bool textUtf8 = false;       // or a code page whose bytes of 0x80 and above change when decoded
    bool valuesInCodePage = false;        // values are converted one at a time (XMLTOKENIZER)
    std::vector<std::string_view> names;  // the slots' attribute names
    std::vector<Slot> slots;
    FLDConv* rowStateCodec = nullptr;
  };

  static constexpr std::size_t kChunkBytes = 128 * 1024;
  static constexpr std::size_t kMinBytes = 1024 * 1024;  // less text than this is read in place
  static constexpr std::uint64_t kProbeRows = 512;  // rows offered before the workers are judged

  // Starts the workers; false (no workers) when none could be started.
  bool start(Setup setup, unsigned workers) {
    setup_ = std::move(setup);
    count_ = static_cast<std::uint32_t>(setup_.slots.size());
    chunkCount_ =
        (static_cast<std::size_t>(setup_.end - setup_.base) + chunkBytes_ - 1) / chunkBytes_;
    ring_.resize(std::size_t{workers} * 2 + 2);
    for (unsigned i = 0; i < workers; ++i)
      if (!workers_.start([this](std::stop_token stop) { work(stop); })) break;
    return !workers_.empty();
  }

  ~RowPrefetch() { workers_.stop(); }

  // The failure of a worker, which the reading returns (status::kOk while none failed).
  StatusCode failure() const { return workers_.failure(); }

  // The values of the row whose attribute text is `attrText`, into targets[0..count) (the rooms
  // the workers were set up with) and *rowState: false, with nothing written, when the row was
  // not decoded ahead.
  bool take(std::string_view attrText, RowValueTarget* targets, std::uint32_t count,
            std::uint8_t* rowState) {
    const char* p = attrText.data();
    if (off_ || count != count_ || !p || p < setup_.base || p >= setup_.end) return false;
    const std::size_t c = static_cast<std::size_t>(p - setup_.base) / chunkBytes_;
    if (c < current_ || (c == current_ && currentSkipped_)) return false;
    if (c != current_ && !worthKeeping()) return false;
    Chunk& chunk = ring_[c % ring_.size()];
    if (c != current_ || !currentReady_) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (c != current_) {
        current_ = c;  // the chunks before it are free for the workers
        currentReady_ = currentSkipped_ = false;
        workReady_.notify_all();
      }
      if (chunk.index != c || !chunk.done) {
        // The workers have not decoded this chunk yet: its rows are read here rather than
        // waited for (a worker may be off its core for long on a busy machine), and the workers
        // go on from the next one.
        if (assigned_ <= c) assigned_ = c + 1;
        currentSkipped_ = true;
        workReady_.notify_all();
        return false;
      }
      currentReady_ = true;
      chunk.next = 0;
    }
    ++offered_;
    while (chunk.next < chunk.rows.size() && chunk.rows[chunk.next].text < p) ++chunk.next;
    if (chunk.next >= chunk.rows.size()) return false;
    const Entry& row = chunk.rows[chunk.next];
    if (row.text != p || row.length != attrText.size() || !row.clean) return false;
    const Slot* const slots = setup_.slots.data();
    for (std::uint32_t k = 0; k < count; ++k)
      if (targets[k].capacity != slots[k].capacity || !targets[k].dest) return false;
    const std::uint32_t* sizes = chunk.sizes.data() + row.sizesAt;
    const std::uint8_t* bytes = chunk.bytes.data() + row.bytesAt;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t n = sizes[k];
      if (n == kAbsent) {  // the row has no such attribute
        targets[k].size = 0;
        targets[k].kind = ValueKind::Unchanged;
        continue;
      }
      void* const dest = targets[k].dest;
      // The widths of numbers and dates copied inline.
      if (n == 8) {
        std::memcpy(dest, bytes, 8);
      } else if (n == 4) {
        std::memcpy(dest, bytes, 4);
      } else {
        std::memcpy(dest, bytes, n);
      }
      bytes += n;
      targets[k].size = n;
      targets[k].kind = ValueKind::Present;
    }
    *rowState = row.rowState;
    ++chunk.next;
    ++taken_;
    return true;
  }

 private:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;  // a value's size: no such attribute

  struct Entry {
    const char* text = nullptr;  // the row's attribute text
    std::size_t length = 0;
    std::size_t sizesAt = 0;  // its values' sizes in Chunk::sizes, their bytes in Chunk::bytes
    std::size_t bytesAt = 0;
    std::uint8_t rowState = 0;
    bool clean = false;
  };
  struct Chunk {
    std::size_t index = SIZE_MAX;
    bool done = false;
    bool busy = false;  // a worker fills it
    std::vector<Entry> rows;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint8_t> bytes;
    std::size_t next = 0;  // the reading thread's place among the rows
  };

  // Whether the workers still pay, looked at as the reading thread enters a new chunk: once it
  // has offered kProbeRows rows, at least half of them must have been decoded ahead, else the
  // workers stop and every later row is read in place (their work was spent for nothing).
  bool worthKeeping() {
    if (offered_ < kProbeRows || taken_ * 2 >= offered_) return true;
    off_ = true;
    workers_.stop();
    return false;
  }

  void work(std::stop_token stop) {
    std::vector<std::string_view> texts(count_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // The next chunk, once its place in the ring is free: the reading thread is past the
      // chunk there, and no worker still fills it.
      if (!workReady_.wait(lock, stop, [&] {
            return assigned_ < chunkCount_ && assigned_ < current_ + ring_.size() &&
                   !ring_[assigned_ % ring_.size()].busy;
          }))
        return;
      const std::size_t c = assigned_++;
      Chunk& chunk = ring_[c % ring_.size()];
      chunk.index = c;
      chunk.done = false;
      chunk.busy = true;
      lock.unlock();
      try {
        fill(chunk, c, texts);
      } catch (const std::bad_alloc&) {
        chunk.rows.clear();  // nothing decoded ahead: the rows are read in place
      }
      lock.lock();
      chunk.done = true;
      chunk.busy = false;
      workReady_.notify_all();
    }
  }

  // The rows whose attribute text starts in chunk c.
  void fill(Chunk& chunk, std::size_t c, std::vector<std::string_view>& texts) {
    chunk.rows.clear();
    chunk.sizes.clear();
    std::size_t used = 0;
    const char* const from = setup_.base + c * chunkBytes_;
    const char* const to =
        static_cast<std::size_t>(setup_.end - from) > chunkBytes_ ? from + chunkBytes_ : setup_.end;
    const char* const end = setup_.end;
    const std::size_t nameLength = setup_.rowName.size();
    std::size_t room = 0;
    for (const Slot& slot : setup_.slots) room += slot.capacity;
    const char* q = from - setup_.base > static_cast<std::ptrdiff_t>(nameLength + 1)
                        ? from - nameLength - 1
                        : setup_.base;
    while (q < to) {
      const void* lt = std::memchr(q, '<', static_cast<std::size_t>(to - q));
      if (!lt) break;
      const char* p = static_cast<const char*>(lt);
      q = p + 1;
      // "<" name " " ... "/>", as the tokenizer's short path reads a row.
      if (static_cast<std::size_t>(end - p) < nameLength + 2 || p[1 + nameLength] != ' ' ||
          std::memcmp(p + 1, setup_.rowName.data(), nameLength) != 0)
        continue;
      const char* text = p + 1 + nameLength;
      if (text >= to) break;  // the next chunk's row
      const void* gt = std::memchr(text, '>', static_cast<std::size_t>(end - text));
      if (!gt) break;
      const char* close = static_cast<const char*>(gt);
      q = close + 1;
      if (close[-1] != '/' || close - 1 <= text || text < from) continue;
      Entry row;
      row.text = text;
      row.length = static_cast<std::size_t>(close - 1 - text);
      row.sizesAt = chunk.sizes.size();
      row.bytesAt = used;
      chunk.sizes.resize(row.sizesAt + count_);
      if (chunk.bytes.size() < used + room) chunk.bytes.resize((used + room) * 2);
      row.clean =
          decodeRow(std::string_view(row.text, row.length), texts, chunk.sizes.data() + row.sizesAt,
                    chunk.bytes.data() + used, &used, &row.rowState);
      if (!row.clean) {
        chunk.sizes.resize(row.sizesAt);
        used = row.bytesAt;
      }
      chunk.rows.push_back(row);
    }
  }

  // A clean row's values, as readRowInOrder decodes them; false when the row is not clean.
  bool decodeRow(std::string_view attrText, std::vector<std::string_view>& texts,
                 std::uint32_t* sizes, std::uint8_t* out, std::size_t* used,
                 std::uint8_t* rowState) const {
    std::uint32_t found = 0;
    std::string_view stateText;
    if (!Attr_List::matchInOrder(attrText, setup_.names.data(), count_, "RowState", texts.data(),
                                 &found, &stateText))
      return false;
    *rowState = 0;
    if (stateText.data()) {
      std::int32_t null = 0;
      std::int32_t length = static_cast<std::int32_t>(stateText.size());
      setup_.rowStateCodec->readValue(rowState, textBytes(stateText), &null, &length);
      if (null) *rowState = 0;
    }
    std::uint8_t* at = out;
    for (std::uint32_t k = 0; k < count_; ++k) {
      const Slot& slot = setup_.slots[k];
      const std::string_view text = texts[k];
      std::size_t n = 0;
      if (!text.data()) {
        sizes[k] = kAbsent;
        continue;
      }
      if (slot.read == ValueRead::Fixed) {
        std::int32_t length = static_cast<std::int32_t>(text.size());
        std::int32_t null = 0;
        slot.codec->readValue(at, textBytes(text), &null, &length);
        if (null) return false;
        n = slot.fixedLength;
      } else if (slot.read == ValueRead::String8) {
        // Only text with nothing to resolve or convert, which decodes to itself.
        if (text.empty() ||
            (setup_.textUtf8 ? types::hasHighByteOrAmpersand(text)
                             : std::memchr(text.data(), '&', text.size()) != nullptr))
          return false;
        n = text.size() + 1;
        if (n > slot.capacity) return false;
        std::memcpy(at, text.data(), text.size());
        at[text.size()] = 0;
      } else {
        // A converted value is left to the reading thread.
        if (setup_.valuesInCodePage && types::hasHighByteOrAmpersand(text)) return false;
        n = types::decodeBase64(text.data(), text.size(), at, slot.capacity);
        if (n > slot.capacity) return false;
      }
      sizes[k] = static_cast<std::uint32_t>(n);
      at += n;
    }
    *used += static_cast<std::size_t>(at - out);
    return true;
  }

  Setup setup_;
  const std::size_t chunkBytes_ = platform::minWork(kChunkBytes);
  std::uint32_t count_ = 0;
  std::size_t chunkCount_ = 0;
  std::vector<Chunk> ring_;
  std::mutex mutex_;
  platform::WorkSignal workReady_;
  std::size_t assigned_ = 0;     // chunks handed to workers so far
  std::size_t current_ = 0;      // the chunk of the reading thread's row
  bool currentReady_ = false;    // read by the reading thread only
  bool currentSkipped_ = false;  // the current chunk is read in place (reading thread only)
  bool off_ = false;             // the workers were stopped as not paying (reading thread only)
  std::uint64_t offered_ = 0;    // rows the reading thread looked up in a decoded chunk
  std::uint64_t taken_ = 0;      // of those, the rows whose values it took
  platform::Workers workers_;    // last: stopped before the rest goes
};

}  // namespace ostrel::xml
