// Derivation of a column level's value slots from its flat column list.
#include "packet/binary/value_slots.hpp"

#include <algorithm>

#include "packet/binary/packet_word.hpp"

namespace ostrel {

StatusCode createBinarySlotCodec(void*, const PacketColumnDesc& column,
                                 std::unique_ptr<FLDConv>* out) {
  return CreateValueCodec(column.typeWord, out);
}

namespace {

// Saturating slot arithmetic: counts above the cap stay at the cap.
constexpr std::uint64_t kSlotCap = std::uint64_t{1} << 40;
std::uint64_t capped(std::uint64_t v) { return std::min(v, kSlotCap); }

}  // namespace

StatusCode prepareLevelSlots(const std::vector<PacketColumnDesc>& columns,
                             const std::vector<std::uint32_t>& nestedLevels, std::size_t maxSlots,
                             SlotCodecFactory factory, void* context, LevelSlots* out) {
  namespace pw = packet_word;
  out->prepared = false;
  out->hasNested = false;
  out->codecs.clear();
  out->slots.clear();
  const std::size_t n = columns.size();

  std::vector<std::unique_ptr<FLDConv>> codecs(n);
  for (std::size_t i = 0; i < n; ++i) {
    OSTREL_RETURN_IF_ERROR(factory(context, columns[i], &codecs[i]));
    codecs[i]->setColumn(&columns[i]);
  }

  // end[i]: index after column i and everything that belongs to it; slots[i]: its slot count.
  // Computed from the last column to the first so that children are known before parents.
  std::vector<std::uint32_t> end(n);
  std::vector<std::uint64_t> count(n);
  for (std::size_t k = n; k-- > 0;) {
    const std::uint32_t word = columns[k].typeWord;
    const std::uint32_t type = pw::typeOf(word);
    const std::uint32_t width = pw::widthOf(word);
    if (type == pw::kAdt) {
      std::size_t j = k + 1;
      std::uint64_t slots = 1;
      for (std::uint32_t c = 0; c < width; ++c) {
        if (j >= n) return status::kMismatch;  // more children than the level holds
        slots = capped(slots + count[j]);
        j = end[j];
      }
      end[k] = static_cast<std::uint32_t>(j);
      count[k] = slots;
    } else if (type == pw::kArray) {
      if (k + 1 >= n) return status::kMismatch;  // no element column
      end[k] = end[k + 1];
      count[k] = capped(1 + capped(static_cast<std::uint64_t>(width) * count[k + 1]));
    } else {
      end[k] = static_cast<std::uint32_t>(k + 1);
      count[k] = 1;
    }
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; i = end[i]) total = capped(total + count[i]);
  if (total > maxSlots) return status::kMismatch;

  std::vector<ValueSlot> slots;
  slots.reserve(static_cast<std::size_t>(total));
  // Composite columns still being expanded: a record walks its children, an array repeats its
  // element group. An explicit stack keeps deep nesting off the call stack.
  struct Frame {
    bool array;
    std::uint32_t next;       // record: next child; array: the element column
    std::uint32_t remaining;  // children or copies still to emit
  };
  std::vector<Frame> stack;
  auto emit = [&](std::uint32_t i) -> StatusCode {
    const std::uint32_t word = columns[i].typeWord;
    const std::uint32_t type = pw::typeOf(word);
    ValueSlot slot;
    const std::size_t j = slots.size();  // 0-based slot number
    slot.codec = codecs[i].get();
    slot.plainRead = slot.codec->plainRead();
    slot.plainWrite = slot.codec->plainWrite();
    slot.form = slot.codec->binaryForm();
    slot.column = i;
    slot.blankByte = static_cast<std::uint32_t>(1 + j / 4);
    slot.nullMask = static_cast<std::uint8_t>(1u << (2 * (j % 4)));
    slot.unchangedMask = static_cast<std::uint8_t>(slot.nullMask << 1);
    if (type == pw::kNestedTable) {
      slot.nested = true;
      slot.nestedLevel = i < nestedLevels.size() ? nestedLevels[i] : 0;
      if (slot.nestedLevel == 0) return status::kMismatch;
    }
    slots.push_back(slot);
    const std::uint32_t width = pw::widthOf(word);
    if ((type == pw::kAdt || type == pw::kArray) && width > 0)
      stack.push_back(Frame{type == pw::kArray, i + 1, width});
    return status::kOk;
  };
  for (std::uint32_t i = 0; i < n; i = end[i]) {
    OSTREL_RETURN_IF_ERROR(emit(i));
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.remaining == 0) {
        stack.pop_back();
        continue;
      }
      --f.remaining;
      const std::uint32_t column = f.next;
      if (!f.array) f.next = end[column];
      OSTREL_RETURN_IF_ERROR(emit(column));
    }
  }

  bool hasNested = false;
  for (const ValueSlot& slot : slots) hasNested = hasNested || slot.nested;
  out->codecs = std::move(codecs);
  out->slots = std::move(slots);
  out->hasNested = hasNested;
  out->prepared = true;
  return status::kOk;
}

}  // namespace ostrel
