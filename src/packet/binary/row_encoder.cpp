// The row encoder: plans and writes planned rows in the binary row form and as the row buffer
// of XML rows formatted on workers.
#include "packet/binary/row_encoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_order.hpp"

namespace ostrel {

namespace {

using Op = RowPlan::Step::Op;
using Kind = RowFieldPlan::Kind;
using Buffer = WriterState::RowBuffer;

constexpr std::uint32_t kBcdPacketBytes = 18;
// Null states as the record store holds them: those of ValueKind.
constexpr std::uint8_t kPresent = static_cast<std::uint8_t>(ValueKind::Present);
constexpr std::uint8_t kUnchanged = static_cast<std::uint8_t>(ValueKind::Unchanged);

// The writer's slot of the k-th field written: the level's k-th slot when it is that field's
// own (not a nested table's). Null otherwise.
const ValueSlot* slotOf(const LevelSlots& slots, std::size_t k) {
  if (k >= slots.count()) return nullptr;
  const ValueSlot& slot = slots.slots[k];
  return slot.column == k && !slot.nested ? &slot : nullptr;
}

// The plan's steps for `count` fields, one per slot of `slots` in order (with `leading`, the
// level's first `count` slots when it has more): makeStep(field, k, &step) completes the k-th
// step (field, slot, column and stride set) or answers false when the level does not qualify.
template <class MakeStep>
bool planSteps(const LevelSlots& slots, const RowFieldPlan* fields, std::size_t count, bool leading,
               RowPlan* plan, const MakeStep& makeStep) {
  if (count == 0 || count > slots.count() || (!leading && count != slots.count())) return false;
  std::vector<RowPlan::Step> steps;
  steps.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const RowFieldPlan& f = fields[k];
    const ValueSlot* slot = slotOf(slots, k);
    if (!slot) return false;
    RowPlan::Step step;
    step.field = f.field;
    step.slot = slot;
    step.stride = f.stride;
    step.column = f.column;
    if (!makeStep(f, k, &step)) return false;
    steps.push_back(step);
  }
  plan->steps = std::move(steps);
  plan->slots = &slots;
  return true;
}

// Writes a varying value of `length` bytes behind the step's prefix of 1, 2 or 4 bytes (which
// carries at most step.most) into `row`. False, with nothing written, when the prefix cannot
// carry the length or the buffer must grow first (*needed: the bytes it needs then).
[[gnu::always_inline]] inline bool putVarying(BinaryRowOut& row, const RowPlan::Step& step,
                                              const std::uint8_t* bytes, std::uint32_t length,
                                              std::size_t* needed) {
  // Room for four more bytes than the value takes: the prefix goes in as one 4-byte store,
  // whose bytes past a shorter prefix the value's bytes then replace (or, past the value,
  // bytes the row has not taken).
  const std::size_t room = std::size_t{step.prefix} + length + 4;
  if (length > step.most) return false;
  if (row.capacity - row.at < room) {
    *needed = room;
    return false;
  }
  std::uint8_t* at = row.take(std::size_t{step.prefix} + length);
  storeU32(at, length);
  copyValueBytes(at + step.prefix, bytes, length);
  return true;
}

// The place of the first zero among the 16 bytes at `p` (16 when there is none), the 16 bytes
// copied to `out`.
[[gnu::always_inline]] inline std::uint32_t copy16ToZero(std::uint8_t* out, const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  const auto zeros =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
  return static_cast<std::uint32_t>(std::countr_zero(zeros | 0x10000u));
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  std::memcpy(out, p, 16);
  for (std::uint32_t k = 0; k < 16; k += 8) {
    const std::uint64_t w = loadU64(p + k);
    // The lowest set bit marks w's first zero byte (higher ones may be false).
    if (const std::uint64_t z = (w - kOnes) & ~w & kHighs)
      return k + (static_cast<std::uint32_t>(std::countr_zero(z)) >> 3);
  }
  return 16;
#endif
}

// The characters of a string field of `bytes` bytes (at least 1) copied to `out`, which has room
// for `bytes` bytes: their count as savedStringLength gives it. A short string is found and
// copied from one or two 16-byte blocks of the field (the second one its last 16 bytes when it
// has fewer than 32), so that `out` may get bytes of the field past the characters, never past
// its `bytes`; a longer one's rest by the library's search and copy. A field of fewer than 16
// bytes is copied byte by byte.
[[gnu::always_inline]] inline std::uint32_t copyFieldString(std::uint8_t* out,
                                                            const std::uint8_t* value,
                                                            std::uint32_t bytes) {
  std::uint32_t n = 0;
  if (bytes >= 16) {
    n = copy16ToZero(out, value);
    if (n < 16) return n == 0 ? 1 : n;
    if (bytes < 32) {
      // The field's last 16 bytes: those before the 16th are none of them zero.
      const std::uint32_t at = bytes - 16;
      return at + std::min(copy16ToZero(out + at, value + at), 16u);
    }
    n = 16 + copy16ToZero(out + 16, value + 16);
    if (n < 32) return n;
    n = 32 +
        static_cast<std::uint32_t>(strnlen(reinterpret_cast<const char*>(value + 32), bytes - 32));
    std::memcpy(out + 32, value + 32, n - 32);
    return n;
  }
  for (; n < bytes; ++n) {
    out[n] = value[n];
    if (value[n] == 0) break;
  }
  return n == 0 ? 1 : n;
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

// The binary step of field `f` in `step` (its slot set): false when the slot's form is not the
// one the field's kind writes without a codec call (or, for a fixed value, with one).
bool binaryStep(const RowFieldPlan& f, std::size_t, RowPlan::Step* step) {
  const ValueSlot& slot = *step->slot;
  const BinaryForm& form = slot.form;
  const bool varying = form.layout == BinaryLayout::Varying && slot.plainWrite &&
                       (form.packetBytes == 1 || form.packetBytes == 2 || form.packetBytes == 4);
  switch (f.kind) {
    case Kind::Fixed:
      if (form.layout != BinaryLayout::Fixed) return false;
      step->op = slot.plainWrite ? Op::Copy : Op::Codec;
      step->bytes = form.packetBytes;
      if (step->op == Op::Copy && step->bytes == 2) step->op = Op::Copy2;
      if (step->op == Op::Copy && step->bytes == 4) step->op = Op::Copy4;
      if (step->op == Op::Copy && step->bytes == 8) step->op = Op::Copy8;
      return true;
    case Kind::Bcd:
      // The codec takes the record value's first bytes and zeros.
      if (form.layout != BinaryLayout::Fixed || form.packetBytes != kBcdPacketBytes || !slot.codec)
        return false;
      step->op = Op::Bcd;
      step->bytes = std::min(f.bytes, slot.codec->writtenRecordBytes());
      return true;
    case Kind::String:
      step->op = Op::String;
      break;
    case Kind::Counted:
      step->op = Op::Counted;
      break;
    case Kind::Blob:
      step->op = Op::Blob;
      break;
  }
  if (!varying) return false;
  step->bytes = f.bytes;
  step->prefix = form.packetBytes;
  step->most = step->prefix == 1 ? 0xFFu : (step->prefix == 2 ? 0xFFFFu : 0x7FFFFFFFu);
  return true;
}

// The row buffer step of field `f` in `step` (its slot and bufferBytes set): false when the
// slot's values are not the bytes the field's kind records.
bool bufferStep(const RowFieldPlan& f, RowPlan::Step* step) {
  switch (f.kind) {
    case Kind::Fixed:
      // The writer is given the record value and no length.
      step->bytes = static_cast<std::uint32_t>(Buffer::valueBytes(step->bufferBytes, 0));
      if (step->bytes > step->stride) return false;
      step->op = step->bytes == 4 ? Op::Copy4 : (step->bytes == 8 ? Op::Copy8 : Op::Copy);
      return true;
    case Kind::String:
      step->op = Op::String;
      step->bytes = f.bytes;
      return true;
    case Kind::Counted:
      step->op = Op::Counted;
      step->bytes = f.bytes;
      return true;
    case Kind::Bcd: {
      // The writer is given the record value's first bytes and zeros.
      const std::size_t taken = Buffer::valueBytes(step->bufferBytes, 0);
      if (taken > kSavedBcdBytes) return false;
      step->op = Op::Bcd;
      step->bytes = std::min(f.bytes, static_cast<std::uint32_t>(taken));
      step->prefix = static_cast<std::uint32_t>(taken);
      return true;
    }
    case Kind::Blob:
      step->op = Op::Blob;
      return true;
  }
  return false;
}

}  // namespace

bool planBinaryRows(const LevelSlots& slots, const RowFieldPlan* fields, std::size_t count,
                    RowPlan* plan) {
  plan->target = RowPlan::Target::Binary;
  if (!planSteps(slots, fields, count, true, plan, binaryStep)) return false;
  // The most bytes each value written without a test of room takes; a value of a varying
  // length (but a string with room for its whole field) is tested always.
  std::size_t after = 0;
  for (std::size_t k = plan->steps.size(); k-- > 0;) {
    RowPlan::Step& step = plan->steps[k];
    step.after = after;
    switch (step.op) {
      case Op::Copy2:
      case Op::Copy4:
      case Op::Copy8:
      case Op::Copy:
      case Op::Codec:
        after += step.bytes;
        break;
      case Op::Bcd:
        after += kBcdPacketBytes;
        break;
      case Op::String:
        after += std::size_t{step.prefix} + step.bytes;
        break;
      case Op::Counted:
      case Op::Blob:
        break;
    }
  }
  plan->bound = after;
  return true;
}

bool planBufferRows(const LevelSlots& slots, const std::int64_t* slotBytes,
                    const RowFieldPlan* fields, std::size_t count, RowPlan* plan) {
  plan->target = RowPlan::Target::Buffer;
  if (slots.hasNested || !planSteps(slots, fields, count, false, plan,
                                    [&](const RowFieldPlan& f, std::size_t k, RowPlan::Step* step) {
                                      step->bufferBytes = slotBytes[k];
                                      return bufferStep(f, step);
                                    }))
    return false;
  plan->blobSteps.clear();
  for (std::uint32_t i = 0; i < plan->steps.size(); ++i) {
    if (plan->steps[i].op == Op::Blob) plan->blobSteps.push_back(i);
  }
  plan->recorder.plan = plan;
  return true;
}

bool planXmlRows(const LevelSlots& slots, const RowFieldPlan* fields, std::size_t count,
                 RowPlan* plan) {
  plan->target = RowPlan::Target::Xml;
  return planSteps(slots, fields, count, true, plan,
                   [](const RowFieldPlan& f, std::size_t, RowPlan::Step* step) {
                     if (!step->slot->codec) return false;
                     step->bytes = f.bytes;
                     switch (f.kind) {
                       case Kind::Fixed:
                         step->op = Op::Copy;
                         return true;
                       case Kind::String:
                         step->op = Op::String;
                         return true;
                       case Kind::Counted:
                         step->op = Op::Counted;
                         return true;
                       case Kind::Bcd:
                         step->op = Op::Bcd;
                         step->bytes = std::min(f.bytes, std::uint32_t{kSavedBcdBytes});
                         return true;
                       case Kind::Blob:
                         step->op = Op::Blob;
                         return true;
                     }
                     return false;
                   });
}

namespace {

// The values of `record`'s row from step i on: the index of the step it stopped before (the
// step count when it wrote them all), as encodeBinaryRow. Checked: the buffer's room tested
// for each value; without, the caller made sure of RowPlan::bound bytes of room, and after a
// value of a varying length with less room left than the steps after it may take, it stops
// after that step with *recheck set (the rest is for the checked loop).
template <bool Checked>
[[gnu::always_inline]] inline std::size_t encodeSteps(const RowPlan& plan, BinaryRowOut& row,
                                                      std::uint32_t record, std::uint8_t rowStatus,
                                                      const std::uint8_t* nulls, std::size_t i,
                                                      std::size_t* needed, bool* recheck) {
  const PacketRowSource& source = *plan.source;
  const RowPlan::Step* const steps = plan.steps.data();
  const std::size_t count = plan.steps.size();
  // Room for `bytes` more bytes: where they go, or null when the buffer must grow first.
  const auto take = [&](std::size_t bytes) -> std::uint8_t* {
    if constexpr (Checked) {
      return row.take(bytes);
    } else {
      std::uint8_t* p = row.buffer + row.at;
      row.at += bytes;
      return p;
    }
  };
  // A fixed value of N bytes; false (nothing written) when the buffer must grow first.
  const auto word = [&]<std::size_t N>(const std::uint8_t* value) {
    std::uint8_t* p = take(N);
    if (Checked && !p) return false;
    std::memcpy(p, value, N);
    return true;
  };
  // After a value of a varying length written without checks: whether the rest must be.
  const auto roomGone = [&](const RowPlan::Step& step) {
    return !Checked && row.capacity - row.at < step.after;
  };
  for (; i < count; ++i) {
    const RowPlan::Step& step = steps[i];
    const std::uint8_t state = nulls[step.field];
    if (state != kPresent) {
      row.putBlank(*step.slot, state == kUnchanged);
      continue;
    }
    const std::uint8_t* const value = step.column + std::size_t{record} * step.stride;
    switch (step.op) {
      case Op::Copy2:
        if (!word.template operator()<2>(value)) [[unlikely]] {
          *needed = 2;
          goto handBack;
        }
        break;
      case Op::Copy4:
        if (!word.template operator()<4>(value)) [[unlikely]] {
          *needed = 4;
          goto handBack;
        }
        break;
      case Op::Copy8:
        if (!word.template operator()<8>(value)) [[unlikely]] {
          *needed = 8;
          goto handBack;
        }
        break;
      case Op::Copy: {
        std::uint8_t* p = take(step.bytes);
        if (Checked && !p) [[unlikely]] {
          *needed = step.bytes;
          goto handBack;
        }
        copyValueBytes(p, value, step.bytes);
        break;
      }
      case Op::Codec: {
        std::uint8_t* p = take(step.bytes);
        if (Checked && !p) [[unlikely]] {
          *needed = step.bytes;
          goto handBack;
        }
        row.at = static_cast<std::size_t>(step.slot->codec->writeValue(p, value, 0) - row.buffer);
        break;
      }
      case Op::String:
        if ((!Checked || row.capacity - row.at >= std::size_t{step.prefix} + step.bytes) &&
            step.bytes != 0 && step.bytes <= step.stride) [[likely]] {
          // Room for the prefix and the whole field: found and copied in one pass.
          std::uint8_t* const at = row.buffer + row.at;
          const std::uint32_t length = copyFieldString(at + step.prefix, value, step.bytes);
          if (length > step.most) [[unlikely]]
            goto handBack;
          if (step.prefix == 1) {
            at[0] = static_cast<std::uint8_t>(length);
          } else if (step.prefix == 2) {
            storeU16(at, static_cast<std::uint16_t>(length));
          } else {
            storeU32(at, length);
          }
          row.at += step.prefix + length;
          break;
        }
        [[fallthrough]];
      case Op::Counted: {
        const bool counted = step.op == Op::Counted;
        const auto length = static_cast<std::uint32_t>(
            counted ? savedCountedLength(value, step.bytes) : savedStringLength(value, step.bytes));
        if (!putVarying(row, step, counted ? value + kCountedPrefixBytes : value, length, needed))
            [[unlikely]]
          goto handBack;
        if (roomGone(step)) [[unlikely]] {
          *recheck = true;
          return i + 1;
        }
        break;
      }
      case Op::Bcd: {
        std::uint8_t* p = take(kBcdPacketBytes);
        if (Checked && !p) [[unlikely]] {
          *needed = kBcdPacketBytes;
          goto handBack;
        }
        // fillSavedDecimal with the packet's width known: zeros, then the record's bytes.
        std::memset(p, 0, kBcdPacketBytes);
        copyValueBytes(p, value, std::min(step.bytes, kBcdPacketBytes));
        break;
      }
      case Op::Blob: {
        std::uint32_t length = 0;
        const std::uint8_t* bytes = nullptr;
        if (!source.plannedBlob(loadU32(value), rowStatus, &length, &bytes)) goto handBack;
        if (savedBlobIsNull(length, bytes)) {
          row.putBlank(*step.slot, false);
          break;
        }
        if (!putVarying(row, step, bytes, length, needed)) [[unlikely]]
          goto handBack;
        if (roomGone(step)) [[unlikely]] {
          *recheck = true;
          return i + 1;
        }
        break;
      }
    }
  }
handBack:
  return i;
}

// encodeBinaryRow on `row`, which the caller keeps as a local (in registers across the stores):
// without a test of the buffer's room per value while it has the plan's bound of room.
[[gnu::always_inline]] inline std::size_t encodeRow(const RowPlan& plan, BinaryRowOut& row,
                                                    std::uint32_t record, std::uint8_t rowStatus,
                                                    std::size_t* needed) {
  *needed = 0;
  const std::uint8_t* const nulls = plan.source->nullStates(record);
  bool recheck = false;
  std::size_t i = 0;
  if (row.capacity - row.at >= plan.bound) {
    i = encodeSteps<false>(plan, row, record, rowStatus, nulls, 0, needed, &recheck);
    if (!recheck) return i;
  }
  return encodeSteps<true>(plan, row, record, rowStatus, nulls, i, needed, &recheck);
}

}  // namespace

std::size_t encodeBinaryRow(const RowPlan& plan, BinaryRowOut& out, std::uint32_t record,
                            std::uint8_t rowStatus, std::size_t* needed) {
  BinaryRowOut row = out;
  const std::size_t done = encodeRow(plan, row, record, rowStatus, needed);
  out = row;
  return done;
}

std::size_t encodeBinaryRows(const RowPlan& plan, BinaryRowOut& target, const std::uint64_t* rows,
                             std::size_t count, bool* begun, std::size_t* done,
                             std::size_t* needed) {
  BinaryRowOut out = target;  // a local, kept in registers across the rows
  const std::size_t header = plan.slots->headerBytes();
  const std::size_t steps = plan.steps.size();
  *begun = false;
  std::size_t k = 0;
  for (; k < count; ++k) {
    const std::size_t room = out.capacity - out.at;
    if (room < header) break;
    std::uint8_t* const row = out.buffer + out.at;
    if (header <= 9 && room >= 9) {
      // The blank bits of up to 32 slots cleared with one store; the bytes past the header it
      // clears too are the row's next ones, not yet written.
      std::memset(row + 1, 0, 8);
    } else {
      std::memset(row + 1, 0, header - 1);
    }
    const auto rowStatus = static_cast<std::uint8_t>(rows[k] >> 32);
    row[0] = rowStatus;
    out.row = row;
    out.at += header;
    *done = encodeRow(plan, out, static_cast<std::uint32_t>(rows[k]), rowStatus, needed);
    if (*done < steps) [[unlikely]] {
      *begun = true;
      break;
    }
  }
  target = out;
  return k;
}

bool bufferTakesRow(const RowPlan& plan, std::uint32_t record, std::uint8_t rowStatus) {
  const std::uint8_t* const nulls = plan.source->nullStates(record);
  for (const std::uint32_t i : plan.blobSteps) {
    const RowPlan::Step& step = plan.steps[i];
    if (nulls[step.field] != kPresent) continue;
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;
    if (!plan.source->plannedBlob(loadU32(step.column + std::size_t{record} * step.stride),
                                  rowStatus, &length, &bytes) ||
        length > static_cast<std::uint32_t>(INT32_MAX))
      return false;
  }
  return true;
}

std::size_t encodeBufferRow(const RowPlan& plan, Buffer& buffer, std::uint32_t record,
                            std::uint8_t rowStatus, std::size_t* needed) {
  const RowPlan::Step* const steps = plan.steps.data();
  const std::size_t count = plan.steps.size();
  const std::uint8_t* const nulls = plan.source->nullStates(record);
  std::uint8_t* at = buffer.at;
  std::uint8_t* const end = buffer.end;
  *at++ = rowStatus;  // the caller made sure of room for it
  std::size_t i = 0;
  *needed = 0;
  for (; i < count; ++i) {
    const RowPlan::Step& step = steps[i];
    if (at == end) [[unlikely]] {
      *needed = 1;
      break;
    }
    const std::uint8_t state = nulls[step.field];
    if (state != kPresent) {
      *at++ = 0;  // null or unchanged: nothing to write
      continue;
    }
    const std::uint8_t* value = step.column + std::size_t{record} * step.stride;
    std::int32_t length = 0;
    std::size_t bytes = step.bytes;
    switch (step.op) {
      case Op::Copy2:
      case Op::Copy4:
      case Op::Copy8:
      case Op::Copy:
        break;
      case Op::String:
        length = savedStringLength(value, step.bytes);
        bytes = Buffer::valueBytes(step.bufferBytes, length);
        break;
      case Op::Counted:
        length = savedCountedLength(value, step.bytes);
        value += kCountedPrefixBytes;
        bytes = Buffer::valueBytes(step.bufferBytes, length);
        break;
      case Op::Bcd:
        if (static_cast<std::size_t>(end - at) < Buffer::kValueHeader + step.prefix) {
          *needed = Buffer::kValueHeader + step.prefix;
          goto handBack;
        }
        // The record's bytes, then zeros up to the slot's.
        std::memset(at + 1, 0, sizeof length + step.prefix);
        copyValueBytes(at + Buffer::kValueHeader, value, step.bytes);
        at = Buffer::writeEntry(at, 0, nullptr, 0) + step.prefix;
        continue;
      case Op::Blob: {
        if (!plannedBlobValue(*plan.source, value, rowStatus, &value, &length)) goto handBack;
        if (!value) {
          *at++ = 0;
          continue;
        }
        bytes = Buffer::valueBytes(step.bufferBytes, length);
        break;
      }
      case Op::Codec:
        goto handBack;
    }
    if (static_cast<std::size_t>(end - at) < Buffer::kValueHeader + bytes) [[unlikely]] {
      *needed = Buffer::kValueHeader + bytes;
      goto handBack;
    }
    // Copy4 and Copy8 with their width known, so that the copy is one word.
    if (step.op == Op::Copy4) {
      at = Buffer::writeEntry(at, length, value, 4);
    } else if (step.op == Op::Copy8) {
      at = Buffer::writeEntry(at, length, value, 8);
    } else {
      at = Buffer::writeEntry(at, length, value, bytes);
    }
  }
handBack:
  buffer.at = at;
  buffer.slot = static_cast<std::uint32_t>(i + 1);
  return i;
}

// The rows handed to a worker: each row recorded whole, the batch grown and the row recorded
// again whenever its room runs out.
StatusCode RowPlan::Recorder::recordRows(const std::uint64_t* rows, std::size_t count,
                                         std::vector<std::uint8_t>& batch,
                                         std::size_t* used) const {
  std::size_t recorded = 0;
  appendRows(rows, count, batch, &recorded, used,
             [&](std::uint64_t packed, std::uint8_t* begin, std::uint8_t* end,
                 std::uint8_t** rowEnd, std::size_t* needed) {
               Buffer buffer;
               buffer.at = begin;
               buffer.end = end;
               if (encodeBufferRow(*plan, buffer, static_cast<std::uint32_t>(packed),
                                   static_cast<std::uint8_t>(packed >> 32),
                                   needed) == plan->steps.size()) {
                 *rowEnd = buffer.at;
                 return true;
               }
               if (*needed != 0) *needed += static_cast<std::size_t>(buffer.at - begin);
               return false;
             });
  // Every row handed over is one the plan records whole.
  return recorded == count ? status::kOk : status::kNotApplicable;
}

}  // namespace ostrel
