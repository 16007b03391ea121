// Loading a data packet into the dataset: the load's course, the columns and the attributes.
// The first packet builds the field list, attributes, indexes and change log; further packets
// of a partial dataset append rows (load_rows.cpp). The packet reader keeps every position in
// the packet and reads every byte of it; the load only decides what each value becomes.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/byte_order.hpp"
#include "core/packet_fast_path.hpp"
#include "engine/class_factory.hpp"
#include "engine/dsbase.hpp"
#include "engine/load_context.hpp"
#include "packet/binary/reader_state.hpp"
#include "platform/memory_budget.hpp"
#include "types/field_types.hpp"
#include "types/subtypes.hpp"

namespace ostrel {

namespace {

// The reader's state (header facts), through its fast-path interface; null without one.
const ReaderState* readerState(TDATAPACKET_READ* reader) {
  const auto* fast = queryFastPath<PacketRowReader>(reader, kIID_PacketRowReader);
  return fast ? &fast->State() : nullptr;
}

}  // namespace

StatusCode DSBASE::LoadPacket(const PacketBytes& packet, bool last) {
  platform::LockGuard guard(lock_);
  const std::uint32_t savedLogging = props_.changeLogging;
  const bool first = loadState_ == LoadState::NoFields;
  StatusCode s = status::kOk;
  try {
    s = loadPacketSteps(packet, last);
  } catch (const std::bad_alloc&) {
    s = status::kNoMemory;
    if (first) {
      // As any failed first load: no fields, no reader.
      fields_.clear();
      activeReader_.reset();
      loadState_ = LoadState::NoFields;
    }
  }
  // Logging is off while rows are appended and in a change set while it loads; the flag is
  // the same in every nested dataset.
  WriteProperty(prop::kChangeLogging, savedLogging);
  return s;
}

StatusCode DSBASE::loadPacketSteps(const PacketBytes& packet, bool last) {
  if (packet && packet.length() < 0) return status::kMismatch;
  if (!packet) last = true;

  if (loadState_ == LoadState::NoFields) {
    const StatusCode s = loadFirstPacket(packet);
    if (isSuccess(s)) loadedPacketBytes_ = packet ? static_cast<std::uint32_t>(packet.length()) : 0;
    if (isSuccess(s) && last) parkReader();
    return s;
  }
  if (loadState_ == LoadState::Complete && parkedReader_ && !activeReader_) reactivateReader();
  if (!activeReader_) return status::kNotPartial;

  props_.changeLogging = 0;
  if (packet) {
    OSTREL_RETURN_IF_ERROR(activeReader_->OpenNextPacket(packet));
    const ReaderState* st = readerState(activeReader_.get());
    if (!st) return status::kMismatch;
    if (st->hasRowDataOffset && st->rowCount == 0) {
      // Nothing to read: the reader has let the packet go already.
    } else if (st->hasMetadata && !st->hasRowDataOffset && st->rowCount > 0) {
      return status::kMismatch;
    } else {
      LoadContext ctx;
      ctx.setReader(activeReader_.get());
      ctx.packetLength = static_cast<std::uint32_t>(packet.length());
      ctx.xml = activeReader_->TextMode() != 0;
      std::uint32_t live = 0;
      OSTREL_RETURN_IF_ERROR(loadRows(ctx, st->rowCount, true, false, 0, &live));
    }
    loadedPacketBytes_ += static_cast<std::uint32_t>(packet.length());
  }
  if (last) parkReader();
  return status::kOk;
}

void DSBASE::parkReader() {
  if (activeReader_) parkedReader_ = std::move(activeReader_);
  activeReader_.reset();
  loadState_ = LoadState::Complete;
}

void DSBASE::reactivateReader() {
  activeReader_ = std::move(parkedReader_);
  parkedReader_.reset();
  loadState_ = LoadState::Partial;
}

StatusCode DSBASE::loadFirstPacket(const PacketBytes& packet) {
  if (!packet) return status::kNotApplicable;
  bool createdReader = false;
  StatusCode s = status::kOk;
  if (!activeReader_) {
    if (loadState_ != LoadState::NoFields) return status::kNotApplicable;
    if (createEngineObject(kCLSID_DSReader, kIID_IDSReader, activeReader_) != hresult::kOk ||
        !activeReader_) {
      activeReader_.reset();
      return status::kNoMemory;
    }
    createdReader = true;
    loadState_ = LoadState::Partial;
    s = activeReader_->SetUtf8Strings(props_.utf8Strings != 0);
    if (isSuccess(s)) s = activeReader_->SetCodePage(props_.codePage);
    if (isSuccess(s)) s = activeReader_->OpenPacket(packet);
  }

  LoadContext ctx;
  ctx.setReader(activeReader_.get());
  ctx.packetLength = static_cast<std::uint32_t>(packet.length());
  const ReaderState* st = readerState(ctx.reader);
  if (isSuccess(s) && (!st || !st->hasMetadata)) s = status::kNoMetaData;
  if (isSuccess(s)) {
    ctx.xml = ctx.reader->TextMode() != 0;
    // Set before the columns are read: the layout of VarBytes fields depends on it.
    props_.streamMode = ctx.xml ? 5 : 0;
    s = loadLevel(ctx);
  }
  if (isSuccess(s)) s = ensureScratchRecord();
  if (isSuccess(s) && !metadataOnly_) {
    std::uint32_t live = 0;
    s = loadRows(ctx, st->rowCount, false, false, 0, &live);
    if (isSuccess(s)) liveRecords_ = live;
  }
  if (isSuccess(s)) s = rebuildIndexes();
  if (isSuccess(s)) s = createChangeLogs();
  if (isFailure(s)) {
    fields_.clear();
    if (createdReader) {
      activeReader_.reset();
      loadState_ = LoadState::NoFields;
    }
  }
  return s;
}

StatusCode DSBASE::loadLevel(LoadContext& ctx) {
  std::vector<DSFLDDesc> columns;
  for (std::uint32_t i = 1;; ++i) {
    PacketColumnDesc column{};
    StatusCode s = ctx.reader->ReadColumn(&column);
    if (isEof(s)) break;
    OSTREL_RETURN_IF_ERROR(s);

    DSFLDDesc d{};
    std::memcpy(d.szName, column.name, sizeof(d.szName) - 1);
    types::FieldTypePart part{};
    OSTREL_RETURN_IF_ERROR(types::fieldTypePartFromPacketWord(column.typeWord, part));
    d.iFldType = part.iFldType;
    d.iFldLen = part.iFldLen;
    if (part.setsUnits1) d.iUnits1 = part.iUnits1;
    if (column.attributeWord != 0) d.iFldAttr = column.attributeWord;
    OSTREL_RETURN_IF_ERROR(loadAttributeList(ctx, i, &d));

    if (d.iFldType == types::fld::NestedTable) {
      RefPtr<DSBASE> child;
      OSTREL_RETURN_IF_ERROR(createNestedChild(&child));
      {
        platform::LockGuard childGuard(child->lock_);
        OSTREL_RETURN_IF_ERROR(child->loadLevel(ctx));
      }
      OSTREL_RETURN_IF_ERROR(attachNestedChild(i, child.get()));
      d.iUnits1 = 1;  // the child's field count once the list is built
    }
    columns.push_back(d);
  }
  if (columns.empty()) return status::kMismatch;

  OSTREL_RETURN_IF_ERROR(
      buildFieldList(static_cast<std::uint32_t>(columns.size()), columns.data()));
  // A loaded dataset has an auto-increment field only when its AUTOINCVALUE says so, so that
  // a packet without one is written back without one.
  autoIncField_ = 0;
  // Fields added after this point (LINK_FIELD) are not read from rows.
  setPacketFieldCount(fieldCount());
  OSTREL_RETURN_IF_ERROR(indexes_.createDefaultOrder());
  OSTREL_RETURN_IF_ERROR(loadAttributeList(ctx, 0, nullptr));
  renumberFieldAttributes();
  if (isDelta() && !parent_) markNestedDelta();
  return status::kOk;
}

StatusCode DSBASE::loadAttributeList(LoadContext& ctx, std::uint32_t fieldNo, DSFLDDesc* target) {
  StatusCode result = status::kOk;
  char name[256];
  std::uint8_t small[128];
  for (;;) {
    std::uint32_t size = 0;
    const StatusCode sizeStatus = ctx.reader->AttributeSize(&size);
    if (isEof(sizeStatus)) break;
    // A damaged entry is reported as it is, not taken for the end of the list.
    OSTREL_RETURN_IF_ERROR(sizeStatus);

    std::uint8_t* value = small;
    if (size >= sizeof(small)) {
      if (ctx.attribute.size() < size) {
        if (!platform::memoryFits(size)) return status::kNoMemory;
        ctx.attribute.resize(size);
      }
      value = ctx.attribute.data();
    }
    std::uint32_t typeWord = 0;
    std::uint32_t got = size == 0 ? sizeof(small) : size;
    name[0] = 0;
    OSTREL_RETURN_IF_ERROR(ctx.reader->ReadAttribute(name, &typeWord, &got, value));
    if (size == 0) continue;  // an empty value is consumed and ignored
    // An attribute is one value: a record, array or nested table type has no value form in
    // XML, so such an entry is refused rather than carried into a packet that cannot be read.
    switch (types::packetTypeOf(typeWord)) {
      case types::ptAdt:
      case types::ptArray:
      case types::ptNestedTable:
      case types::ptReference:
        return status::kInvalidFieldType;
      default:
        break;
    }

    // The reader hands out a varying value without its length field; the attribute rules take
    // it in the form a writer is given, with the field in front.
    std::uint32_t prefix = (typeWord & types::kVarying) ? types::widthOf(typeWord) : 0;
    const std::uint8_t* given = value;
    std::uint32_t givenLength = got;
    if ((prefix == 1 && got > 0xFFu) || (prefix == 2 && got > 0xFFFFu)) {
      // A value longer than its prefix can count (an XML text typed "string" has a 1-byte
      // one) is kept whole under a wider prefix rather than cut, perhaps inside a character.
      prefix = got > 0xFFFFu ? 4 : 2;
      typeWord = types::withWidth(typeWord, prefix);
    }
    if (prefix == 1 || prefix == 2 || prefix == 4) {
      const std::uint32_t most = prefix == 1 ? 0xFFu : (prefix == 2 ? 0xFFFFu : 0x7FFFFFFFu);
      const std::uint32_t n = std::min(got, most);
      if (!platform::memoryFits(std::uint64_t{prefix} + n)) return status::kNoMemory;
      ctx.prefixed.resize(std::size_t{prefix} + n);
      std::uint8_t* p = ctx.prefixed.data();
      if (prefix == 1) p[0] = static_cast<std::uint8_t>(n);
      if (prefix == 2) storeU16(p, static_cast<std::uint16_t>(n));
      if (prefix == 4) storeU32(p, n);
      if (n > 0) std::memcpy(p + prefix, value, n);
      given = p;
      givenLength = prefix + n;
    }
    if (fieldNo > 0) {
      result = applyFieldAttribute(*target, fieldNo, name, typeWord, givenLength, given);
    } else {
      result = StoreAttribute(0, name, typeWord, givenLength, given);
    }
    OSTREL_RETURN_IF_ERROR(result);
  }
  return result;
}

}  // namespace ostrel
