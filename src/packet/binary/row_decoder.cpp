// The row decoder: plans and reads binary rows whole, straight into the record store.
#include "packet/binary/row_decoder.hpp"

#include <algorithm>
#include <cstring>

#include "core/byte_order.hpp"

namespace ostrel {

namespace {

using Op = RowReadPlan::Step::Op;
using Kind = LoadFieldPlan::Kind;

constexpr std::uint8_t kPresent = static_cast<std::uint8_t>(ValueKind::Present);
constexpr std::uint8_t kNull = static_cast<std::uint8_t>(ValueKind::Null);

// The step of field `f` read from `slot`: false when the slot's form is not one the field's
// kind reads as plain bytes.
bool readStep(const LoadFieldPlan& f, const ValueSlot& slot, RowReadPlan::Step* step) {
  const BinaryForm& form = slot.form;
  const bool fixed = form.layout == BinaryLayout::Fixed && form.valueBytes <= form.packetBytes;
  const bool varying = form.layout == BinaryLayout::Varying;
  step->slot = &slot;
  step->blankByte = slot.blankByte;
  step->blankMask = static_cast<std::uint8_t>(slot.nullMask | slot.unchangedMask);
  step->stride = f.stride;
  switch (f.kind) {
    case Kind::String:
      // A 4-byte prefix may carry a negative length, which the general path reads its way.
      if (!varying || form.packetBytes > 2) return false;
      step->op = Op::String;
      step->width = f.width;
      return true;
    case Kind::Counted:
      // As for strings; the field holds a 2-byte length, then at most `width` bytes.
      if (!varying || form.packetBytes > 2 || f.stride < 2 || f.width > f.stride - 2) return false;
      step->op = Op::Counted;
      step->width = f.width;
      return true;
    case Kind::Bcd:
      // A value that is not of the field's form goes to the target, within its room.
      if (!fixed || form.valueBytes > f.most || f.stride > f.most) return false;
      step->op = Op::Bcd;
      step->precision = f.precision;
      step->scale = f.scale;
      return true;
    case Kind::Blob:
      if (!varying || f.stride != 4) return false;
      step->op = Op::Blob;
      return true;
    case Kind::Fixed: {
      if (!fixed || form.valueBytes > f.stride) return false;
      step->op = Op::Fixed;
      const bool whole = form.valueBytes == form.packetBytes && form.valueBytes == f.stride;
      if (whole && f.stride == 2) step->op = Op::Copy2;
      if (whole && f.stride == 4) step->op = Op::Copy4;
      if (whole && f.stride == 8) step->op = Op::Copy8;
      return true;
    }
  }
  return false;
}

// A fixed value of N bytes from `in` into `dest`; false (nothing taken) when the packet ends
// first.
template <std::size_t N>
[[gnu::always_inline]] inline bool takeWord(BinaryRowIn& in, const BinaryForm& form,
                                            std::uint8_t* dest) {
  std::int32_t n = 0;
  const std::uint8_t* p = in.take<BinaryLayout::Fixed, N>(form, &n);
  if (!p) return false;
  std::memcpy(dest, p, N);
  return true;
}

// True when none of the `n` bytes of blank bits at `bits` is set.
[[gnu::always_inline]] inline bool blanksClear(const std::uint8_t* bits, std::size_t n) {
  std::uint64_t any = 0;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) any |= loadU64(bits + k);
  for (; k < n; ++k) any |= bits[k];
  return any == 0;
}

// What readValue did: No, the value was not read; Yes; Rest, it was read (a value of a 4-byte
// prefix, read without checks) and the packet may not hold the most the steps after it take.
enum class Read : std::uint8_t { No, Yes, Rest };

// Reads the present value of step `i` into its field; Checked: its extent measured against the
// end of the packet (without, the caller made sure the packet holds it). No when it was not read:
// the packet ends first (*st untouched) or the target failed (*st set).
template <bool Checked>
[[gnu::always_inline]] inline Read readValue(const RowReadPlan::Step& step, std::size_t i,
                                             BinaryRowIn& in, std::uint32_t record,
                                             std::uint8_t* nulls, std::uint8_t* const* columns,
                                             PacketRowTarget& target, StatusCode* st) {
  const BinaryForm& form = step.slot->form;
  std::uint8_t* const dest = columns[i] + std::size_t{record} * step.stride;
  const std::uint8_t* const at = in.data + in.at;
  std::int32_t n = 0;
  // A varying value of a 1- or 2-byte prefix: its bytes, its length in n.
  const auto varying = [&]() -> const std::uint8_t* {
    if constexpr (Checked) {
      return in.take<BinaryLayout::Varying>(form, &n);
    } else {
      n = step.prefix == 1 ? at[0] : loadU16(at);
      in.at += step.prefix + static_cast<std::size_t>(n);
      return at + step.prefix;
    }
  };
  // A fixed value of the form's bytes.
  const auto fixed = [&]() -> const std::uint8_t* {
    if constexpr (Checked) {
      return in.take<BinaryLayout::Fixed>(form, &n);
    } else {
      in.at += form.packetBytes;
      return at;
    }
  };
  // A fixed value of N packet, value and field bytes.
  const auto word = [&]<std::size_t N>() {
    if constexpr (Checked) {
      if (!takeWord<N>(in, form, dest)) return Read::No;
    } else {
      std::memcpy(dest, at, N);
      in.at += N;
    }
    nulls[i] = kPresent;
    return Read::Yes;
  };
  switch (step.op) {
    case Op::Copy2:
      return word.template operator()<2>();
    case Op::Copy4:
      return word.template operator()<4>();
    case Op::Copy8:
      return word.template operator()<8>();
    case Op::Fixed: {
      const std::uint8_t* p = fixed();
      if (!p) return Read::No;
      copyValueBytes(dest, p, form.valueBytes);
      // Codecs narrower than the record field (Int8, Boolean8) leave the rest as zeros.
      if (form.valueBytes < step.stride)
        std::memset(dest + form.valueBytes, 0, step.stride - form.valueBytes);
      break;
    }
    case Op::String: {
      const std::uint8_t* p = varying();
      if (!p) return Read::No;
      const std::uint32_t kept = std::min(static_cast<std::uint32_t>(n), step.width);
      // The characters and their terminator, as far as the field holds them.
      copyValueBytes(dest, p, std::min(kept, step.stride));
      if (kept < step.stride) dest[kept] = 0;
      break;
    }
    case Op::Counted: {
      const std::uint8_t* p = varying();
      if (!p) return Read::No;
      const std::uint32_t kept = std::min(static_cast<std::uint32_t>(n), step.width);
      storeU16(dest, static_cast<std::uint16_t>(kept));
      copyValueBytes(dest + kCountedPrefixBytes, p, kept);
      break;
    }
    case Op::Bcd: {
      const std::uint8_t* p = fixed();
      if (!p) return Read::No;
      const std::uint32_t bytes = 2 + (std::uint32_t{step.precision} + 1) / 2;
      if (p[0] == step.precision && (p[1] & 0x3F) == step.scale && bytes <= form.valueBytes) {
        // Already of the field's precision and scale: what the rescale would copy.
        copyValueBytes(dest, p, bytes);
      } else {
        *st = target.storeDecimal(record, static_cast<std::uint32_t>(i), p, form.valueBytes);
        if (isFailure(*st)) return Read::No;
      }
      break;
    }
    case Op::Blob: {
      // Measured whatever the mode: a 4-byte prefix may carry any length.
      const std::uint8_t* p = in.take<BinaryLayout::Varying>(form, &n);
      if (!p) return Read::No;
      std::uint32_t id = static_cast<std::uint32_t>(n);  // a not-fetched marker as it is
      // Read without checks, the steps after it are so only while the packet holds their most.
      const Read read =
          !Checked && step.prefix == 4 && in.end - in.at < step.after ? Read::Rest : Read::Yes;
      if (n == 0) {
        nulls[i] = kNull;
        return read;
      }
      if (n > 0) {
        *st = target.storeBlob(p, static_cast<std::uint32_t>(n), &id);
        if (isFailure(*st)) return Read::No;
      }
      storeU32(dest, id);
      nulls[i] = kPresent;
      return read;
    }
  }
  nulls[i] = kPresent;
  return Read::Yes;
}

}  // namespace

bool planReadRows(const LevelSlots& slots, const LoadFieldPlan* fields, std::size_t count,
                  RowReadPlan* plan) {
  if (!slots.prepared || count == 0 || count > slots.count()) return false;
  std::vector<RowReadPlan::Step> steps(count);
  for (std::size_t k = 0; k < count; ++k) {
    const ValueSlot& slot = slots.slots[k];
    if (slot.column != k || slot.nested || !slot.plainRead) return false;
    if (!readStep(fields[k], slot, &steps[k])) return false;
  }
  // The bounds of the reads without a check per value.
  std::size_t after = 0;
  for (std::size_t k = count; k-- > 0;) {
    RowReadPlan::Step& step = steps[k];
    const BinaryForm& form = step.slot->form;
    step.after = after;
    after += form.packetBytes;
    if (form.layout == BinaryLayout::Varying) {
      step.prefix = static_cast<std::uint8_t>(form.packetBytes);
      if (form.packetBytes == 1) after += 0xFFu;
      if (form.packetBytes == 2) after += 0xFFFFu;
    }
  }
  std::size_t bound = after;
  for (const RowReadPlan::Step& step : steps) {
    // The reads without checks know the prefixes of 1 and 2 bytes (and blobs' of 4).
    if (step.op != Op::Blob && step.prefix != 0 && step.prefix != 1 && step.prefix != 2)
      bound = ~std::size_t{0};
    if ((step.op == Op::String || step.op == Op::Counted) && step.prefix == 0)
      bound = ~std::size_t{0};
  }
  plan->bound = bound;
  plan->blankBytes = slots.headerBytes() - 1;
  plan->blankWord =
      plan->blankBytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * plan->blankBytes)) - 1;
  plan->steps = std::move(steps);
  plan->slots = &slots;
  return true;
}

namespace {

// The null or unchanged value of step `i` when its blank bits say so: true, its null state set.
[[gnu::always_inline]] inline bool blankValue(const RowReadPlan::Step& step, std::size_t i,
                                              BinaryRowIn& in, std::uint8_t* nulls,
                                              PacketRowTarget& target) {
  if (!(in.row[step.blankByte] & step.blankMask)) [[likely]]
    return false;
  const ValueKind kind = slotValueKind(in.row, *step.slot);
  if (step.op == Op::Blob && kind == ValueKind::Unchanged) {
    target.unchangedBlob(static_cast<std::uint32_t>(i));
    in.unchangedBlob = true;
  }
  nulls[i] = static_cast<std::uint8_t>(kind);
  return true;
}

// The row's values from step *i on while the packet holds the most they take, so that no extent
// is checked but for values of 4-byte prefixes; after one of those the packet must still hold
// the most the steps after it take. Blanks: the row has blank bits set. True when the rest (from
// *i) is for the checked loop; false when step *i was not read (hand back).
template <bool Blanks>
[[gnu::always_inline]] inline bool readUnchecked(const RowReadPlan& plan, BinaryRowIn& in,
                                                 std::uint32_t record, std::uint8_t* nulls,
                                                 std::uint8_t* const* columns,
                                                 PacketRowTarget& target, std::size_t* at,
                                                 StatusCode* st) {
  const RowReadPlan::Step* const steps = plan.steps.data();
  const std::size_t count = plan.steps.size();
  for (std::size_t i = *at; i < count; ++i) {
    const RowReadPlan::Step& step = steps[i];
    if (Blanks && blankValue(step, i, in, nulls, target)) continue;
    const Read read = readValue<false>(step, i, in, record, nulls, columns, target, st);
    if (read != Read::Yes) [[unlikely]] {
      *at = read == Read::No ? i : i + 1;
      return read == Read::Rest;
    }
  }
  *at = count;
  return true;
}

// decodeBinaryRow on `in`, which the caller keeps as a local (in registers across the stores).
[[gnu::always_inline]] inline StatusCode decodeRow(const RowReadPlan& plan, BinaryRowIn& in,
                                                   std::uint32_t record, std::uint8_t* nulls,
                                                   std::uint8_t* const* columns,
                                                   PacketRowTarget& target, std::size_t* done) {
  const RowReadPlan::Step* const steps = plan.steps.data();
  const std::size_t count = plan.steps.size();
  std::size_t i = 0;
  StatusCode st = status::kOk;
  bool checked = true;
  if (in.end - in.at >= plan.bound) {
    // The packet holds the most the row's values take; without blank bits set, none is tested.
    // Up to 8 bytes of blank bits are tested in one load when the row's bytes reach that far.
    const bool clear = plan.blankBytes <= 8 && plan.blankBytes + plan.bound >= 8
                           ? (loadU64(in.row + 1) & plan.blankWord) == 0
                           : blanksClear(in.row + 1, plan.blankBytes);
    checked = clear ? readUnchecked<false>(plan, in, record, nulls, columns, target, &i, &st)
                    : readUnchecked<true>(plan, in, record, nulls, columns, target, &i, &st);
  }
  if (checked) {
    for (; i < count; ++i) {
      const RowReadPlan::Step& step = steps[i];
      if (blankValue(step, i, in, nulls, target)) continue;
      if (readValue<true>(step, i, in, record, nulls, columns, target, &st) == Read::No)
          [[unlikely]]
        break;
    }
  }
  *done = i;
  return st;
}

}  // namespace

StatusCode decodeBinaryRow(const RowReadPlan& plan, BinaryRowIn& source, std::uint32_t record,
                           std::uint8_t* nulls, std::uint8_t* const* columns,
                           PacketRowTarget& target, std::size_t* done) {
  BinaryRowIn in = source;
  const StatusCode st = decodeRow(plan, in, record, nulls, columns, target, done);
  source = in;
  return st;
}

StatusCode decodeBinaryRows(const RowReadPlan& plan, BinaryRowIn& source, std::uint32_t record,
                            std::uint32_t most, std::uint8_t* statuses, std::uint8_t* nulls,
                            std::size_t nullStride, std::uint8_t* const* columns,
                            PacketRowTarget& target, std::uint32_t* rows, bool* begun,
                            std::size_t* done) {
  BinaryRowIn in = source;  // a local, kept in registers across the rows
  const std::size_t header = plan.blankBytes + 1;
  const std::size_t count = plan.steps.size();
  StatusCode st = status::kOk;
  std::uint32_t k = 0;
  *begun = false;
  for (; k < most; ++k) {
    if (in.end - in.at < header) break;
    in.row = in.data + in.at;
    in.at += header;
    st = decodeRow(plan, in, record + k, nulls + k * nullStride, columns, target, done);
    if (isFailure(st) || *done != count) [[unlikely]] {
      *begun = true;
      break;
    }
    statuses[k] = in.row[0];
    if (in.unchangedBlob) {
      ++k;
      break;
    }
  }
  source = in;
  *rows = k;
  return *begun ? st : status::kOk;
}

}  // namespace ostrel
