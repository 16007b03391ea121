// Loading XML rows by a plan of their fields: each field's handling chosen once per level,
// and rows the reader reads whole stored in the order the general path stores them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/packet_fast_path.hpp"
#include "engine/bcd_rescale.hpp"
#include "engine/dsbase.hpp"
#include "engine/load_context.hpp"
#include "packet/binary/xml_hooks.hpp"
#include "platform/memory_budget.hpp"
#include "types/field_types.hpp"

namespace ostrel {

// The handling of each field of an XML level's rows, chosen once: the direct fields, and the
// top-level strings and decimals with a column of their own, are read without the general
// path's tests of their kind.
void DSBASE::planXmlRows(LoadContext& ctx, bool hasLinkId, std::vector<XmlStep>& plan) {
  using Op = XmlStep::Op;
  const std::uint32_t fields = std::min(packetFieldCount(), fieldCount());
  plan.assign(fields, XmlStep{});
  for (std::uint32_t f = 1; ctx.fast && ctx.xml && f <= fields; ++f) {
    const DSFLDDesc& d = fields_[f - 1];
    XmlStep& step = plan[f - 1];
    step.length = records_.length(f - 1);
    step.keepsUnchanged = d.iFldType == types::fld::Bytes;
    if (directFields_[f]) {
      step.op = Op::Direct;
      continue;
    }
    // A nested level's link field takes the parent row's link: the general path stores it.
    if ((hasLinkId && f == linkField_) || d.iFieldIDParent != 0 || !records_.hasColumn(f - 1) ||
        d.iFldLen <= 0 || step.length != static_cast<std::uint32_t>(d.iFldLen))
      continue;
    if (d.iFldType == types::fld::String) {
      step.op = Op::String;
      step.width = d.iUnits1 > 0 ? static_cast<std::uint32_t>(d.iUnits1) : 0;
    } else if (d.iFldType == types::fld::Bcd || d.iFldType == types::fld::FmtBcd) {
      step.op = Op::Bcd;
      step.precision = d.iUnits1;
      step.scale = d.iUnits2;
    } else if (d.iFldType == types::fld::Blob && step.length == 4) {
      step.op = Op::Blob;
    }
  }
}

// The targets of the plan's leading steps that an XML row read whole fills (none when the
// first step is a General one). Direct targets get their column's place for each row; the
// others room for any value the value buffer of a load starts with, a longer one being left
// to the value-by-value path.
void DSBASE::planXmlRowTargets(const std::vector<XmlStep>& plan,
                               std::vector<RowValueTarget>& targets,
                               std::vector<std::uint8_t>& bytes) {
  using Op = XmlStep::Op;
  std::size_t count = 0;
  while (count < plan.size() && plan[count].op != Op::General) ++count;
  targets.assign(count, RowValueTarget{});
  std::vector<std::uint32_t> offsets(count, 0);
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const XmlStep& step = plan[i];
    if (step.op == Op::Direct) {
      targets[i].capacity = step.length;
      continue;
    }
    std::size_t room = std::max<std::size_t>(step.length, step.width) + 8;
    room = std::max(room, kMinValueBuffer);
    offsets[i] = static_cast<std::uint32_t>(total);
    targets[i].capacity = static_cast<std::uint32_t>(room);
    total += room;
  }
  bytes.assign(total, 0);
  for (std::size_t i = 0; i < count; ++i)
    if (plan[i].op != Op::Direct) targets[i].dest = bytes.data() + offsets[i];
}

// One XML row by its plan, from step `first` on: the same reads, in the same order, and the
// same stored results as loadRowFields.
StatusCode DSBASE::loadXmlRow(LoadContext& ctx, RowFill& fill, XmlStep* plan, std::uint32_t first) {
  using Op = XmlStep::Op;
  const std::uint32_t record = fill.record;
  const std::uint32_t fields = std::min(fill.packetFields, fill.fieldTotal);  // the plan's
  for (std::uint32_t i = first; i < fields; ++i) {
    XmlStep& step = plan[i];
    if (step.op == Op::General || step.op == Op::Blob) {
      OSTREL_RETURN_IF_ERROR(loadRowFields(ctx, fill, i + 1, i + 1, false));
      continue;
    }
    std::uint8_t* const dest = step.column + std::size_t{record} * step.length;
    std::uint32_t size = step.length;
    ValueKind kind = ValueKind::Present;
    if (step.op == Op::Direct) {
      const StatusCode s = ctx.reader->ReadRowValue(&size, dest, &kind);
      if ((s & 0xFFFFu) == status::kInvalidParameter) {
        // Longer than the field: the general path takes it.
        OSTREL_RETURN_IF_ERROR(loadRowFields(ctx, fill, i + 1, i + 1, true));
        continue;
      }
      if (isFailure(s) && (s & 0xFFFFu) != status::kFieldBlank) return s;
    } else {
      OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
    }
    OSTREL_RETURN_IF_ERROR(storeXmlValue(fill, step, i, ctx.value.data(), size, kind));
  }
  return status::kOk;
}

// Value i of an XML row (not of a General or Blob step), read: a Direct one is in its column
// already, a String or Bcd one in `v`.
StatusCode DSBASE::storeXmlValue(RowFill& fill, XmlStep& step, std::uint32_t i, std::uint8_t* v,
                                 std::uint32_t size, ValueKind kind) {
  using Op = XmlStep::Op;
  const std::uint32_t record = fill.record;
  std::uint8_t* const nulls = records_.nullStates(record);
  std::uint8_t* const dest = step.column + std::size_t{record} * step.length;
  if (kind != ValueKind::Present) {
    // An absent value is unchanged only in a modified row (and for Bytes fields); otherwise
    // it is null. A modified row's XML form leaves out the values it did not change, which
    // read back as the earlier version's, as in the binary form.
    if (kind == ValueKind::Unchanged && !(fill.modified || step.keepsUnchanged))
      kind = ValueKind::Null;
    nulls[i] = static_cast<std::uint8_t>(kind);
    return status::kOk;
  }
  if (step.op == Op::Direct) {
    // Codecs narrower than the record field (Int8, Boolean8) leave the rest as zeros.
    if (size < step.length) std::memset(dest + size, 0, step.length - size);
    if (size > step.length) std::memset(dest, 0, step.length);  // no bytes (a negative length)
  } else if (step.op == Op::String) {
    const std::uint32_t length = std::min(size, step.width);
    v[length] = 0;
    copyValueBytes(dest, v, std::min(step.length, length + 1));
  } else {
    if (size < step.length) std::memset(v + size, 0, step.length - size);
    // Decimal text parses to one source form: its rescale is worked out once.
    BcdByteMove& move = step.move;
    if (v[0] != move.sourcePrecision || (v[1] & 0x3F) != move.sourceScale)
      planBcdByteMove(v[0], v[1] & 0x3F, step.length, step.precision, step.scale, &move);
    if (move.moves) {
      OSTREL_RETURN_IF_ERROR(applyBcdByteMove(move, v, dest));
    } else {
      OSTREL_RETURN_IF_ERROR(bcdRescale(v, dest, step.length, step.precision, step.scale));
    }
  }
  nulls[i] = kNullValue;
  return status::kOk;
}

// The first `taken` values of an XML row the reader read whole, stored in order as loadXmlRow
// stores them; `result` is the reader's status for the last of them, which stands in place of
// that value (for the row state when none was taken).
StatusCode DSBASE::storeXmlRow(LoadContext& ctx, RowFill& fill, XmlStep* plan,
                               const RowValueTarget* values, std::uint32_t taken,
                               StatusCode result) {
  if (taken == 0) return result;
  const std::uint32_t kept = isFailure(result) ? taken - 1 : taken;
  std::uint8_t* const nulls = records_.nullStates(fill.record);
  for (std::uint32_t i = 0; i < kept; ++i) {
    const RowValueTarget& value = values[i];
    if (plan[i].op == XmlStep::Op::Direct && value.kind == ValueKind::Present &&
        value.size == plan[i].length) {
      nulls[i] = kNullValue;  // the value fills its column already
      continue;
    }
    auto* v = static_cast<std::uint8_t*>(value.dest);
    if (plan[i].op == XmlStep::Op::Blob) {
      OSTREL_RETURN_IF_ERROR(
          storeReadBlob(ctx, fill, i + 1, v, value.capacity, value.size, value.kind));
    } else {
      OSTREL_RETURN_IF_ERROR(storeXmlValue(fill, plan[i], i, v, value.size, value.kind));
    }
  }
  return result;
}

}  // namespace ostrel
