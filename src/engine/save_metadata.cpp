// The metadata of a saved packet: each dataset level's columns with the attributes derived from
// their descriptors and the stored ones, then its dataset attributes (the order and keys, the
// change log, the auto-increment value, the links of nested tables and the stored ones).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.hpp"
#include "engine/dsbase.hpp"
#include "types/field_types.hpp"
#include "types/subtypes.hpp"

namespace ostrel {

namespace {

namespace fld = types::fld;

constexpr std::uint32_t kWordUInt16 = types::packetWord(types::ptUInt, 2);
constexpr std::uint32_t kWordSubtype = types::packetWord(types::ptString, 2, types::kVarying);
constexpr std::uint32_t kWordKeyList = types::packetWord(types::ptUInt, 2, types::kIsArray);
constexpr std::uint32_t kWordChangeLog = types::packetWord(types::ptUInt, 4, types::kIsArray);
constexpr std::uint32_t kWordAutoInc = types::packetWord(types::ptInt, 4);
constexpr std::uint32_t kWordFieldLinks = types::packetWord(types::ptInt, 2, types::kIsArray);
static_assert(kWordSubtype == 0x00490002u && kWordChangeLog == 0x00820004u &&
              kWordFieldLinks == 0x00810002u);

void writeKeyList(std::vector<std::uint8_t>& out, const DSIDXDesc& desc, bool withFlags) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::clamp(desc.iFields, 0, kMaxKeyFields));
  out.assign(4 + 2 * n, 0);
  storeU32(out.data(), n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t item = static_cast<std::uint32_t>(desc.iKeyFields[i]) & 0x3FFFu;
    if (withFlags && desc.bDescending[i]) item |= 0x8000u;
    if (withFlags && desc.bCaseInsensitive[i]) item |= 0x4000u;
    storeU16(out.data() + 4 + 2 * i, static_cast<std::uint16_t>(item));
  }
}

}  // namespace

StatusCode DSBASE::saveColumns(TDATAPACKET_WRITE& writer, std::string& scratch) {
  std::vector<DSFLDDesc> collapsed;
  collapsedFields(collapsed);
  const bool child = parent_ != nullptr && linkField_ != 0;
  for (const DSFLDDesc& d : collapsed) {
    const bool isLink = child && d.iFieldID == linkField_;
    if (isLink && changeLogEmpty()) continue;
    if (d.bCalculated == 2 && !isLink) continue;

    std::int32_t units1 = d.iUnits1;
    DSBASE* nested = nullptr;
    if (d.iFldType == fld::NestedTable) {
      nested = nestedChild(d.iFieldID);
      if (!nested) return status::kNotApplicable;
      units1 = static_cast<std::int32_t>(nested->saveColumnCount());
    }
    PacketColumnDesc column{};
    std::memcpy(column.name, d.szName, sizeof(column.name));
    column.name[sizeof(column.name) - 1] = 0;
    column.typeWord = types::packetWordFromFieldType(d.iFldType, d.iFldLen, units1);
    column.attributeWord = static_cast<std::uint16_t>(d.iFldAttr & 0xFFFF);
    // A nested table written without its link field carries no link: a further column marked
    // as one would become the link when the packet is read again, and lose its values to it.
    if (child && !isLink && changeLogEmpty())
      column.attributeWord = static_cast<std::uint16_t>(column.attributeWord & ~faLink);
    OSTREL_RETURN_IF_ERROR(writer.WriteColumn(column));

    // Attributes derived from the descriptor. A failed write ends the save like any other: the
    // packet would otherwise lack them (a missing WIDTH changes how the column reads back).
    std::string_view subtypeName;
    if (d.iFldSubType != 0 && isSuccess(types::subtypeNameFromCode(d.iFldSubType, subtypeName)) &&
        !subtypeName.empty()) {
      std::uint8_t v[40] = {};
      const std::size_t n = std::min<std::size_t>(subtypeName.size(), 32);
      storeU16(v, static_cast<std::uint16_t>(n + 1));
      std::memcpy(v + 2, subtypeName.data(), n);
      OSTREL_RETURN_IF_ERROR(
          writer.WriteAttribute(0, "SUBTYPE", kWordSubtype, static_cast<std::uint32_t>(n + 3), v));
    }
    const bool structured = d.iFldType == fld::Adt || d.iFldType == fld::Array;
    if (d.iUnits2 != 0 && !structured) {
      std::uint8_t v[2];
      storeU16(v, static_cast<std::uint16_t>(d.iUnits2));
      OSTREL_RETURN_IF_ERROR(writer.WriteAttribute(0, "DECIMALS", kWordUInt16, 2, v));
    }
    const bool widthType = d.iFldType == fld::String || d.iFldType == fld::VarBytes ||
                           d.iFldType == fld::UniString || d.iFldType == fld::Blob ||
                           d.iFldType == fld::Bcd || d.iFldType == fld::FmtBcd;
    if (d.iUnits1 != 0 && widthType) {
      std::uint8_t v[2];
      storeU16(v, static_cast<std::uint16_t>(d.iUnits1));
      OSTREL_RETURN_IF_ERROR(writer.WriteAttribute(0, "WIDTH", kWordUInt16, 2, v));
    }
    if (d.bCalculated != 0 && !(d.iFldAttr & faLink)) {
      std::uint8_t v[2];
      storeU16(v, 1);
      OSTREL_RETURN_IF_ERROR(writer.WriteAttribute(0, "CALCULATED", kWordUInt16, 2, v));
    }

    // The stored attributes of this field, in stored order.
    for (std::uint32_t i = 0; i < attrs_.count(); ++i) {
      if (attrs_.at(i).fieldNo != d.iFieldID) continue;
      WriterAttribute a;
      OSTREL_RETURN_IF_ERROR(writerAttribute(i, scratch, &a));
      OSTREL_RETURN_IF_ERROR(writer.WriteAttribute(0, a.name, a.typeWord, a.length, a.value));
    }

    if (nested) {
      platform::LockGuard childGuard(nested->lock_);
      OSTREL_RETURN_IF_ERROR(nested->saveColumns(writer, scratch));
      OSTREL_RETURN_IF_ERROR(nested->saveDatasetAttributes(writer, scratch));
    }
  }
  return status::kOk;
}

StatusCode DSBASE::saveDatasetAttributes(TDATAPACKET_WRITE& writer, std::string& scratch) {
  TDATAPACKET_WRITE& w = writer;
  std::vector<std::uint8_t> v;
  if (!isDelta()) {
    DSIDX* order = indexes_.defaultOrder();
    // A key over a client calculated field (never saved) is written up to that field: the
    // packet names only columns it holds. The part kept is no longer unique.
    DSIDXDesc key = order ? order->desc() : DSIDXDesc{};
    bool cut = false;
    for (std::int32_t i = 0; order && i < std::clamp(key.iFields, 0, kMaxKeyFields); ++i) {
      const std::uint32_t f = static_cast<std::uint32_t>(key.iKeyFields[i]) & 0x3FFFu;
      if (f == 0 || f > fieldCount() || f == linkField_ || fields_[f - 1].bCalculated != 2)
        continue;
      key.iFields = i;
      cut = true;
      break;
    }
    if (order && indexes_.defaultOrderDefined() && key.iFields > 0) {
      writeKeyList(v, key, true);
      OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, "DEFAULT_ORDER", kWordKeyList,
                                              static_cast<std::uint32_t>(v.size()), v.data()));
      if (order->unique() && !cut) {
        writeKeyList(v, key, false);
        const char* name = key.bUnique == 2 ? "PRIMARY_KEY" : "UNIQUE_KEY";
        OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, name, kWordKeyList,
                                                static_cast<std::uint32_t>(v.size()), v.data()));
      }
    }
    if (log_.exists() && log_.count() > 0) {
      const std::uint32_t n = log_.count();
      v.assign(4 + std::size_t{12} * n, 0);
      storeU32(v.data(), 3 * n);
      for (std::uint32_t i = 0; i < n; ++i) {
        const ChangeLogEntry& e = log_.at(i);
        std::uint8_t* p = v.data() + 4 + std::size_t{12} * i;
        storeU32(p, e.record);
        storeU32(p + 4, e.otherRecord);
        storeU32(p + 8, e.flags & 0xFF);
      }
      OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, "CHANGE_LOG", kWordChangeLog,
                                              static_cast<std::uint32_t>(v.size()), v.data()));
    }
    if (autoIncField_ != 0) {
      std::uint8_t a[4];
      storeI32(a, autoIncValue_);
      OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, "AUTOINCVALUE", kWordAutoInc, 4, a));
    }
    for (const NestedLink& link : nested_) {
      const std::size_t n = std::min(link.masterFields.size(), link.detailFields.size());
      if (n == 0) continue;
      v.assign(4 + 2 * (2 * n + 1), 0);
      storeU32(v.data(), static_cast<std::uint32_t>(2 * n + 1));
      storeU16(v.data() + 4, static_cast<std::uint16_t>(link.fieldNo));
      for (std::size_t i = 0; i < n; ++i) {
        storeU16(v.data() + 6 + 2 * i, static_cast<std::uint16_t>(link.masterFields[i]));
        storeU16(v.data() + 6 + 2 * (n + i), static_cast<std::uint16_t>(link.detailFields[i]));
      }
      OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, "MD_FIELDLINKS", kWordFieldLinks,
                                              static_cast<std::uint32_t>(v.size()), v.data()));
    }
  }
  std::uint32_t written = 0;
  for (std::uint32_t i = 0; i < attrs_.count(); ++i) {
    if (attrs_.at(i).fieldNo != 0) continue;
    WriterAttribute a;
    OSTREL_RETURN_IF_ERROR(writerAttribute(i, scratch, &a));
    OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, a.name, a.typeWord, a.length, a.value));
    ++written;
  }
  // Ends the level's list; a nested level must hand the writer back to its parent. A failure
  // (no room for the list's end) would leave the packet's lists out of step.
  if (parent_ != nullptr || written == 0)
    OSTREL_RETURN_IF_ERROR(w.WriteAttribute(1, nullptr, 0, 0, nullptr));
  return status::kOk;
}

// The plan of a level whose binary rows are written whole: every field is a top-level one with
// a column of its own, written (or skipped) as a plain value, a string, a decimal or a blob, and
// the writer's slots of the level are those fields in order. Made once the writer's slots are
// prepared (after the first row); a level that does not qualify is written value by value.

}  // namespace ostrel
