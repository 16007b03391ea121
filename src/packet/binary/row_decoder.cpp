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
  plan->steps = std::move(steps);
  plan->slots = &slots;
  return true;
}

StatusCode decodeBinaryRow(const RowReadPlan& plan, BinaryRowIn& source, std::uint32_t record,
                           std::uint8_t* nulls, std::uint8_t* const* columns,
                           PacketRowTarget& target, std::size_t* done) {
  BinaryRowIn in = source;  // a local, kept in registers across the stores below
  const RowReadPlan::Step* const steps = plan.steps.data();
  const std::size_t count = plan.steps.size();
  std::size_t i = 0;
  for (; i < count; ++i) {
    const RowReadPlan::Step& step = steps[i];
    if (in.row[step.blankByte] & step.blankMask) [[unlikely]] {
      const ValueKind kind = slotValueKind(in.row, *step.slot);
      if (step.op == Op::Blob && kind == ValueKind::Unchanged)
        target.unchangedBlob(static_cast<std::uint32_t>(i));
      nulls[i] = static_cast<std::uint8_t>(kind);
      continue;
    }
    const BinaryForm& form = step.slot->form;
    std::uint8_t* const dest = columns[i] + std::size_t{record} * step.stride;
    std::int32_t n = 0;
    switch (step.op) {
      case Op::Copy2:
        if (!takeWord<2>(in, form, dest)) [[unlikely]]
          goto handBack;
        break;
      case Op::Copy4:
        if (!takeWord<4>(in, form, dest)) [[unlikely]]
          goto handBack;
        break;
      case Op::Copy8:
        if (!takeWord<8>(in, form, dest)) [[unlikely]]
          goto handBack;
        break;
      case Op::Fixed: {
        const std::uint8_t* p = in.take<BinaryLayout::Fixed>(form, &n);
        if (!p) [[unlikely]]
          goto handBack;
        copyValueBytes(dest, p, form.valueBytes);
        // Codecs narrower than the record field (Int8, Boolean8) leave the rest as zeros.
        if (form.valueBytes < step.stride)
          std::memset(dest + form.valueBytes, 0, step.stride - form.valueBytes);
        break;
      }
      case Op::String: {
        const std::uint8_t* p = in.take<BinaryLayout::Varying>(form, &n);
        if (!p) [[unlikely]]
          goto handBack;
        const std::uint32_t kept = std::min(static_cast<std::uint32_t>(n), step.width);
        // The characters and their terminator, as far as the field holds them.
        copyValueBytes(dest, p, std::min(kept, step.stride));
        if (kept < step.stride) dest[kept] = 0;
        break;
      }
      case Op::Counted: {
        const std::uint8_t* p = in.take<BinaryLayout::Varying>(form, &n);
        if (!p) [[unlikely]]
          goto handBack;
        const std::uint32_t kept = std::min(static_cast<std::uint32_t>(n), step.width);
        storeU16(dest, static_cast<std::uint16_t>(kept));
        copyValueBytes(dest + kCountedPrefixBytes, p, kept);
        break;
      }
      case Op::Bcd: {
        const std::uint8_t* p = in.take<BinaryLayout::Fixed>(form, &n);
        if (!p) [[unlikely]]
          goto handBack;
        const std::uint32_t bytes = 2 + (std::uint32_t{step.precision} + 1) / 2;
        if (p[0] == step.precision && (p[1] & 0x3F) == step.scale && bytes <= form.valueBytes) {
          // Already of the field's precision and scale: what the rescale would copy.
          copyValueBytes(dest, p, bytes);
        } else {
          OSTREL_RETURN_IF_ERROR(
              target.storeDecimal(record, static_cast<std::uint32_t>(i), p, form.valueBytes));
        }
        break;
      }
      case Op::Blob: {
        const std::uint8_t* p = in.take<BinaryLayout::Varying>(form, &n);
        if (!p) [[unlikely]]
          goto handBack;
        std::uint32_t id = static_cast<std::uint32_t>(n);  // a not-fetched marker as it is
        if (n == 0) {
          nulls[i] = kNull;
          continue;
        }
        if (n > 0) OSTREL_RETURN_IF_ERROR(target.storeBlob(p, static_cast<std::uint32_t>(n), &id));
        storeU32(dest, id);
        break;
      }
    }
    nulls[i] = kPresent;
  }
handBack:
  source = in;
  *done = i;
  return status::kOk;
}

}  // namespace ostrel
