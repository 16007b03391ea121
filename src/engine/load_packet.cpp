// Loading a data packet into the dataset: the first packet builds the field list, attributes,
// indexes and change log; further packets of a partial dataset append rows. The packet reader
// keeps every position in the packet; this file only decides what each value becomes.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/byte_order.hpp"
#include "core/packet_fast_path.hpp"
#include "engine/bcd_rescale.hpp"
#include "engine/class_factory.hpp"
#include "engine/dsbase.hpp"
#include "packet/binary/reader_state.hpp"
#include "packet/binary/xml_hooks.hpp"
#include "platform/memory_budget.hpp"
#include "types/field_types.hpp"
#include "types/subtypes.hpp"

namespace ostrel {

namespace {

constexpr std::uint32_t kOpenRowCount = 0x7FFFFFFFu;  // at or above: the packet gives no count
constexpr std::size_t kMinValueBuffer = 262;

bool isEof(StatusCode s) { return (s & 0xFFFFu) == status::kEof; }

// Sets a row plan's column pointers (field i + 1's for step i) again when the store's capacity
// is no longer `capacity`: the columns move when the store grows.
template <class Step>
void refreshColumns(std::vector<Step>& plan, const RecordStore& records, std::uint32_t& capacity) {
  if (capacity == records.capacity()) return;
  for (std::uint32_t i = 0; i < plan.size(); ++i) plan[i].column = records.value(0, i);
  capacity = records.capacity();
}

// The reader's state (header facts), through its fast-path interface; null without one.
const ReaderState* readerState(TDATAPACKET_READ* reader) {
  const auto* fast = queryFastPath<PacketRowReader>(reader, kIID_PacketRowReader);
  return fast ? &fast->State() : nullptr;
}

}  // namespace

// What one load shares across its levels: the reader, the packet form and reusable buffers.
struct DSBASE::LoadContext {
  TDATAPACKET_READ* reader = nullptr;
  PacketRowReader* fast = nullptr;  // the reader's fast path, when it has one
  bool xml = false;
  // Whether the row being read is a modified one: an absent XML value means unchanged only there.
  bool rowModified = false;
  // Bytes of the packet being read: a row needs at least two, which bounds record numbers.
  std::uint32_t packetLength = 0;
  // No value can be longer than its packet (twice that for text decoded to UTF-16).
  std::size_t maxValueLength() const { return std::size_t{packetLength} * 2 + 16; }
  std::vector<std::uint8_t> value;      // row values (grows to the largest value met)
  std::vector<std::uint8_t> attribute;  // attribute values of 128 bytes and more
  std::vector<std::uint8_t> prefixed;   // a varying attribute value behind its length field

  void setReader(TDATAPACKET_READ* r) {
    reader = r;
    fast = queryFastPath<PacketRowReader>(r, kIID_PacketRowReader);
  }
  [[gnu::always_inline]] StatusCode readRowValue(std::uint32_t* size, void* bytes,
                                                 ValueKind* kind) {
    return fast ? fast->ReadValue(size, bytes, kind) : reader->ReadRowValue(size, bytes, kind);
  }
  StatusCode valueSize(std::uint32_t* size) { return reader->ValueSize(size); }
};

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
      typeWord = (typeWord & ~types::kWidthMask) | prefix;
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

// Reads the next row value into ctx.value, growing it when the value does not fit.
[[gnu::always_inline]] inline StatusCode DSBASE::readRowValue(LoadContext& ctx, std::uint32_t* size,
                                                              ValueKind* kind) {
  *size = static_cast<std::uint32_t>(ctx.value.size());
  StatusCode s = ctx.readRowValue(size, ctx.value.data(), kind);
  if (s == status::kOk) return s;
  return rereadRowValue(ctx, s, size, kind);
}

// readRowValue after its first attempt ended in `s`: a value too long for ctx.value is read
// again into a larger one; a null value is not a failure.
StatusCode DSBASE::rereadRowValue(LoadContext& ctx, StatusCode s, std::uint32_t* size,
                                  ValueKind* kind) {
  if ((s & 0xFFFFu) == status::kInvalidParameter) {
    std::uint32_t needed = 0;
    OSTREL_RETURN_IF_ERROR(ctx.valueSize(&needed));
    if (needed <= ctx.value.size() || needed > ctx.maxValueLength()) return s;
    if (!platform::memoryFits(std::uint64_t{needed} + 4)) return status::kNoMemory;
    ctx.value.resize(static_cast<std::size_t>(needed) + 4);
    *size = static_cast<std::uint32_t>(ctx.value.size());
    s = ctx.readRowValue(size, ctx.value.data(), kind);
  }
  if ((s & 0xFFFFu) == status::kFieldBlank) return status::kOk;  // a null value
  return s;
}

// Reads the value of a direct field (see loadRows) into its column of `record`. *taken is false,
// with nothing read, when the value is longer than the field: the general path then takes it.
StatusCode DSBASE::readDirect(LoadContext& ctx, std::uint32_t record, std::uint32_t f,
                              bool* taken) {
  std::uint8_t* dest = records_.value(record, f - 1);
  const std::uint32_t length = records_.length(f - 1);
  std::uint32_t size = length;
  ValueKind kind = ValueKind::Present;
  const StatusCode s = ctx.fast->ReadValue(&size, dest, &kind);
  *taken = (s & 0xFFFFu) != status::kInvalidParameter;
  if (!*taken) return status::kOk;
  if (isFailure(s) && (s & 0xFFFFu) != status::kFieldBlank) return s;
  if (kind != ValueKind::Present) {
    // As on the general path: an absent XML value is unchanged only in a modified row (and
    // for Bytes fields); otherwise it is null.
    if (ctx.xml && kind == ValueKind::Unchanged &&
        !(ctx.rowModified || fields_[f - 1].iFldType == types::fld::Bytes))
      kind = ValueKind::Null;
    return setNullState(record, f, static_cast<std::uint8_t>(kind));
  }
  // Codecs narrower than the record field (Int8, Boolean8) leave the rest as zeros.
  if (size < length) std::memset(dest + size, 0, length - size);
  if (size > length) std::memset(dest, 0, length);  // no bytes (a negative length)
  records_.nullStates(record)[f - 1] = kNullValue;
  return status::kOk;
}

// Reads a blob value into ctx.value when it fits there; false (nothing read) when it does not,
// or on a failure, which the measuring path then reports.
bool DSBASE::readBlobAtOnce(LoadContext& ctx, std::uint32_t* size, ValueKind* kind) {
  *size = static_cast<std::uint32_t>(ctx.value.size());
  const StatusCode s = ctx.readRowValue(size, ctx.value.data(), kind);
  return isSuccess(s) || (s & 0xFFFFu) == status::kFieldBlank;
}

// Unchanged blob and nested values of a modified row take the value of the row's earlier
// version; without one they stay unchanged.
StatusCode DSBASE::resolveUnchanged(std::uint32_t record,
                                    const std::vector<std::uint32_t>& fieldNos) {
  if (fieldNos.empty()) return status::kOk;
  const std::uint32_t earlier = log_.earlierVersion(record);
  if (earlier == 0 || earlier >= records_.next()) return status::kOk;
  for (std::uint32_t f : fieldNos) {
    const std::uint8_t state = records_.nullStates(earlier)[f - 1];
    if (state == kNullValue) {
      std::uint8_t v[4];
      std::memcpy(v, records_.value(earlier, f - 1), 4);
      OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
    } else {
      OSTREL_RETURN_IF_ERROR(setNullState(record, f, state));
    }
  }
  return status::kOk;
}

// What one row being filled shares with the code that fills its fields.
struct DSBASE::RowFill {
  std::uint32_t record = 0;
  bool modified = false;  // the row status marks a modified row
  bool append = false;
  bool hasLinkId = false;
  std::uint32_t linkId = 0;
  bool logHasEntries = false;
  std::uint32_t fieldTotal = 0;
  std::uint32_t packetFields = 0;
  std::uint32_t placeAt = 0;  // the record the row belongs at, from its link field; 0: here
  std::vector<std::uint32_t>* unresolved = nullptr;  // unchanged blob and nested fields
};

// What the reader's rows read whole hand back: decimals to rescale, blobs to store, and
// unchanged blobs, which take the earlier version's value once the row is in its place.
struct DSBASE::RowTarget final : PacketRowTarget {
  DSBASE& ds;
  LoadContext& ctx;
  RowFill& fill;
  RowTarget(DSBASE& d, LoadContext& c, RowFill& f) : ds(d), ctx(c), fill(f) {}
  StatusCode storeDecimal(std::uint32_t record, std::uint32_t field, const std::uint8_t* value,
                          std::uint32_t bytes) override {
    // The plan made sure of room in the value buffer for the value and the field.
    const std::uint32_t length = ds.records_.length(field);
    std::uint8_t* v = ctx.value.data();
    std::memcpy(v, value, bytes);
    if (bytes < length) std::memset(v + bytes, 0, length - bytes);
    return ds.storeValue(record, field + 1, v);
  }
  StatusCode storeBlob(const std::uint8_t* bytes, std::uint32_t length,
                       std::uint32_t* id) override {
    return ds.blobs_.put(bytes, length, id);
  }
  void unchangedBlob(std::uint32_t field) override {
    if (!ds.isDelta()) fill.unresolved->push_back(field + 1);
  }
};

// The plan of a level whose binary rows are read whole by the reader: every field read from
// the packet a top-level one of its own slot (no records, arrays or nested tables) with a column
// of its own; the reader decides whether its slots' values are plain ones. Null when the level
// does not qualify: its rows are read value by value.
const RowReadPlan* DSBASE::planReadRows(LoadContext& ctx) {
  using Kind = LoadFieldPlan::Kind;
  if (!ctx.fast || ctx.xml) return nullptr;
  const std::uint32_t fields = packetFieldCount();
  if (fields == 0 || fields > fieldCount()) return nullptr;
  std::vector<LoadFieldPlan> plan(fields);
  for (std::uint32_t f = 1; f <= fields; ++f) {
    const DSFLDDesc& d = fields_[f - 1];
    LoadFieldPlan& p = plan[f - 1];
    p.stride = records_.length(f - 1);
    if (d.iFieldIDParent != 0 || d.iFldLen <= 0 || !records_.hasColumn(f - 1) ||
        p.stride != static_cast<std::uint32_t>(d.iFldLen))
      return nullptr;
    const std::int32_t type = d.iFldType;
    if (type == types::fld::String) {
      p.kind = Kind::String;
      p.width = d.iUnits1 > 0 ? static_cast<std::uint32_t>(d.iUnits1) : 0;
    } else if (type == types::fld::Bcd || type == types::fld::FmtBcd) {
      if (p.stride < 2) return nullptr;
      p.kind = Kind::Bcd;
      p.most = static_cast<std::uint32_t>(ctx.value.size());
      // As the rescale takes the field's precision and scale.
      const std::int32_t capacity =
          static_cast<std::int32_t>(std::min<std::uint32_t>(p.stride - 2, 32)) * 2;
      p.precision = static_cast<std::uint8_t>(std::clamp(d.iUnits1, 0, capacity));
      p.scale = static_cast<std::uint8_t>(std::clamp(d.iUnits2, 0, 63));
    } else if (type == types::fld::Blob) {
      p.kind = Kind::Blob;
    } else if (type == types::fld::NestedTable || type == types::fld::VarBytes ||
               type == types::fld::UniString || type == types::fld::Adt ||
               type == types::fld::Array) {
      return nullptr;
    } else {
      p.kind = Kind::Fixed;
    }
  }
  return ctx.fast->PlanRows(plan.data(), plan.size());
}

// How one field of an XML row is read (see planXmlRows).
struct DSBASE::XmlStep {
  enum class Op : std::uint8_t {
    General,  // the value-by-value path of loadRowFields
    Direct,   // into the record store column, as readDirect
    String,   // through the value buffer, then at most `width` characters and a terminator
    Bcd,      // through the value buffer, then rescaled into the column
    Blob,     // as General when read value by value; into the blob store from a row read whole
  };
  Op op = Op::General;
  bool keepsUnchanged = false;  // an absent value stays unchanged in any row (Bytes fields)
  std::uint32_t length = 0;     // bytes of the record field
  std::uint32_t width = 0;      // String: characters kept
  std::int32_t precision = 0;   // Bcd: the field's precision and scale, as the rescale takes them
  std::int32_t scale = 0;
  BcdByteMove move;  // Bcd: the rescale of the last value's source form, when it has one
  std::uint8_t* column = nullptr;  // the field's record store column (set for each row)
};

// The handling of each field of an XML level's rows, chosen once: the direct fields, and the
// top-level strings and decimals with a column of their own, are read without the general
// path's tests of their kind.
void DSBASE::planXmlRows(LoadContext& ctx, std::vector<XmlStep>& plan) {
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
    if (d.iFieldIDParent != 0 || !records_.hasColumn(f - 1) || d.iFldLen <= 0 ||
        step.length != static_cast<std::uint32_t>(d.iFldLen))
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

// A blob value already read into `bytes` (room for `capacity`): its size and kind tell what it is.
StatusCode DSBASE::storeReadBlob(LoadContext& ctx, RowFill& fill, std::uint32_t f,
                                 const std::uint8_t* bytes, std::uint32_t capacity,
                                 std::uint32_t size, ValueKind kind) {
  const std::uint32_t n = kind == ValueKind::Present ? size : 0;
  if (n & BlobStore::kNotFetched) {
    std::uint8_t v[4];
    storeU32(v, n);
    return storeValue(fill.record, f, v);
  }
  if (n > 0) {
    if (n > ctx.maxValueLength()) return status::kMismatch;
    return storeBlobBytes(ctx, fill, f, bytes, capacity, size);
  }
  return storeBlobAbsent(ctx, fill, f, kind);
}

// The `size` bytes of a blob value (at most `capacity` of them) into the blob store.
StatusCode DSBASE::storeBlobBytes(LoadContext& ctx, RowFill& fill, std::uint32_t f,
                                  const std::uint8_t* bytes, std::uint32_t capacity,
                                  std::uint32_t size) {
  const DSFLDDesc& d = fields_[f - 1];
  const std::uint32_t record = fill.record;
  std::uint32_t length = std::min(size, capacity);
  if (ctx.xml && length > 0 && bytes[length - 1] == 0) {
    if (d.iFldSubType == types::subtype::Text) {
      length = length > 1 ? length - 1 : 1;
    } else if (d.iFldSubType == types::subtype::WideText) {
      length = length > 2 ? length - 2 : std::min<std::uint32_t>(length, 2);
    }
  }
  std::uint32_t id = 0;
  OSTREL_RETURN_IF_ERROR(blobs_.put(bytes, length, &id));
  if (d.iFieldIDParent == 0 && records_.length(f - 1) == 4) {
    // The common case straight into the store, as for the other values.
    storeU32(records_.value(record, f - 1), id);
    records_.nullStates(record)[f - 1] = kNullValue;
    return status::kOk;
  }
  std::uint8_t v[4];
  storeU32(v, id);
  return storeValue(record, f, v);
}

// A blob value without bytes: null, or unchanged (to be resolved) where an absent value stays so.
StatusCode DSBASE::storeBlobAbsent(LoadContext& ctx, RowFill& fill, std::uint32_t f,
                                   ValueKind kind) {
  std::uint8_t state = kNullNull;
  if (kind == ValueKind::Unchanged && !(ctx.xml && !fill.modified)) {
    state = kNullUnchanged;
    if (!isDelta()) fill.unresolved->push_back(f);
  }
  return setNullState(fill.record, f, state);
}

// The fields `from` to `last` of one row, read value by value. With `directTried`, field
// `from` is a direct one whose value readDirect did not take.
StatusCode DSBASE::loadRowFields(LoadContext& ctx, RowFill& fill, std::uint32_t from,
                                 std::uint32_t last, bool directTried) {
  const std::uint32_t record = fill.record;
  const bool modified = fill.modified;
  const bool append = fill.append;
  const bool hasLinkId = fill.hasLinkId;
  const std::uint32_t packetFields = fill.packetFields;
  std::vector<std::uint32_t>& unresolved = *fill.unresolved;
  std::uint32_t size = 0;
  ValueKind kind = ValueKind::Present;
  StatusCode s = status::kOk;
  for (std::uint32_t f = from; f <= last; ++f) {
    if (directFields_[f] && !(directTried && f == from)) {
      ctx.rowModified = modified;
      bool taken = false;
      OSTREL_RETURN_IF_ERROR(readDirect(ctx, record, f, &taken));
      if (taken) continue;
    }
    const DSFLDDesc& d = fields_[f - 1];
    if (hasLinkId && f == linkField_) {
      if (f <= packetFields) {
        OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
        if (kind == ValueKind::Present && fill.logHasEntries && !append && size >= 4) {
          fill.placeAt = loadU32(ctx.value.data());
          if (fill.placeAt > ctx.packetLength) return status::kMismatch;
        }
      }
      // The link field is normally a UInt32, but a damaged packet may mark any field so.
      std::uint8_t* v = ctx.value.data();
      std::memset(v, 0, static_cast<std::size_t>(std::max(d.iFldLen, 4)));
      storeU32(v, fill.linkId);
      OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
      continue;
    }
    if (f > packetFields) continue;

    if (d.iFldType == types::fld::Blob) {
      std::uint32_t n = 0;
      // A value that fits the buffer is read at once; its size tells what it is.
      bool read = ctx.fast && !ctx.xml && readBlobAtOnce(ctx, &size, &kind);
      if (ctx.fast && ctx.xml) {
        // A failed XML read may have moved past part of the value: its failure stands, and
        // only a value too long for the buffer is measured first.
        size = static_cast<std::uint32_t>(ctx.value.size());
        s = ctx.readRowValue(&size, ctx.value.data(), &kind);
        read = isSuccess(s);
        if (!read && (s & 0xFFFFu) != status::kInvalidParameter) return s;
      }
      if (read) {
        OSTREL_RETURN_IF_ERROR(storeReadBlob(ctx, fill, f, ctx.value.data(),
                                             static_cast<std::uint32_t>(ctx.value.size()), size,
                                             kind));
        continue;
      }
      OSTREL_RETURN_IF_ERROR(ctx.valueSize(&n));
      if (n & BlobStore::kNotFetched) {
        OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
        std::uint8_t v[4];
        storeU32(v, n);
        OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
      } else if (n > 0) {
        if (n > ctx.maxValueLength()) return status::kMismatch;
        if (ctx.value.size() < std::size_t{n} + 4) {
          if (!platform::memoryFits(std::uint64_t{n} + 4)) return status::kNoMemory;
          ctx.value.resize(std::size_t{n} + 4);
        }
        OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
        OSTREL_RETURN_IF_ERROR(storeBlobBytes(ctx, fill, f, ctx.value.data(),
                                              static_cast<std::uint32_t>(ctx.value.size()), size));
      } else {
        OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
        OSTREL_RETURN_IF_ERROR(storeBlobAbsent(ctx, fill, f, kind));
      }
      continue;
    }

    if (d.iFldType == types::fld::NestedTable) {
      OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
      if (kind == ValueKind::Present) {
        std::int32_t rows = static_cast<std::int32_t>(loadU32(ctx.value.data()));
        std::uint32_t id = nextLinkId();
        if (rows < 0) {
          id |= 0x80000000u;
          rows = 0;
        }
        if (rows > 0) {
          DSBASE* child = nestedChild(f);
          if (!child) return status::kNotApplicable;
          platform::LockGuard childGuard(child->lock_);
          std::uint32_t childLive = 0;
          OSTREL_RETURN_IF_ERROR(
              child->loadRows(ctx, static_cast<std::uint32_t>(rows), append, true, id, &childLive));
          if (!append) child->liveRecords_ += childLive;
        }
        std::uint8_t v[4];
        storeU32(v, id);
        OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
      } else {
        const bool takeEarlier =
            kind == ValueKind::Unchanged || (ctx.xml && kind == ValueKind::Null && modified);
        std::uint8_t state = kNullNull;
        if (takeEarlier) {
          // A change set's modified row always writes its nested value as unchanged, which
          // the XML form carries as no element at all: read back, that is unchanged again.
          state = kNullUnchanged;
          if (!isDelta()) unresolved.push_back(f);
        }
        OSTREL_RETURN_IF_ERROR(setNullState(record, f, state));
      }
      continue;
    }

    OSTREL_RETURN_IF_ERROR(readRowValue(ctx, &size, &kind));
    if (ctx.xml && kind == ValueKind::Unchanged && !(modified || d.iFldType == types::fld::Bytes)) {
      kind = ValueKind::Null;
    }
    if (kind != ValueKind::Present) {
      OSTREL_RETURN_IF_ERROR(setNullState(record, f, static_cast<std::uint8_t>(kind)));
      continue;
    }
    std::uint8_t* v = ctx.value.data();
    const std::uint32_t width = d.iUnits1 > 0 ? static_cast<std::uint32_t>(d.iUnits1) : 0;
    // Bytes of the value in its record form; a string or counted value ends before its field.
    std::size_t valueBytes = static_cast<std::size_t>(d.iFldLen);
    if (d.iFldType == types::fld::String) {
      const std::uint32_t length = std::min(size, width);
      v[length] = 0;
      valueBytes = std::min<std::size_t>(valueBytes, std::size_t{length} + 1);
    } else if (d.iFldType == types::fld::VarBytes || d.iFldType == types::fld::UniString) {
      std::uint32_t length = size;
      if (d.iFldType == types::fld::UniString && ctx.xml) length = length >= 2 ? length - 2 : 0;
      length = std::min(length, width);
      std::memmove(v + 2, v, length);
      storeU16(v, static_cast<std::uint16_t>(length));
      valueBytes = std::min<std::size_t>(valueBytes, std::size_t{length} + 2);
    } else if (size < static_cast<std::uint32_t>(d.iFldLen)) {
      // Codecs narrower than the record field (Int8, Boolean8) leave the rest as zeros.
      std::memset(v + size, 0, static_cast<std::size_t>(d.iFldLen) - size);
    }
    const bool decimal = d.iFldType == types::fld::Bcd || d.iFldType == types::fld::FmtBcd;
    if (d.iFieldIDParent == 0 && !decimal && records_.hasColumn(f - 1)) {
      // The common case straight into the store: no rescale, no ancestors to update.
      copyValueBytes(records_.value(record, f - 1), v, valueBytes);
      records_.nullStates(record)[f - 1] = kNullValue;
    } else if (d.iFieldIDParent == 0 && records_.hasColumn(f - 1)) {
      // A top-level decimal: rescaled straight into the store, as storeValue would.
      OSTREL_RETURN_IF_ERROR(bcdRescale(v, records_.value(record, f - 1), records_.length(f - 1),
                                        d.iUnits1, d.iUnits2));
      records_.nullStates(record)[f - 1] = kNullValue;
    } else {
      OSTREL_RETURN_IF_ERROR(storeValue(record, f, v));
    }
  }
  return status::kOk;
}

StatusCode DSBASE::loadRows(LoadContext& ctx, std::uint32_t count, bool append, bool hasLinkId,
                            std::uint32_t linkId, std::uint32_t* liveRows) {
  *liveRows = 0;
  const std::uint32_t savedLogging = props_.changeLogging;
  if (append) props_.changeLogging = 0;
  struct RestoreLogging {
    EngineProps& p;
    std::uint32_t v;
    ~RestoreLogging() { p.changeLogging = v; }
  } restore{props_, savedLogging};

  // Room for the packet's rows, sized from its row count; a row takes at least two bytes, so a
  // count the packet cannot hold reserves no more than the packet could. Very wide records
  // (arrays of thousands of elements) take room for no more bytes than a few times the packet's
  // own: the rows beyond grow the store as they come. Growth is geometric when many small
  // groups (nested rows) arrive.
  {
    std::uint64_t rows =
        count >= kOpenRowCount ? 100u : std::min<std::uint64_t>(count, ctx.packetLength / 2) + 25;
    const std::uint64_t budget =
        std::max<std::uint64_t>(RecordStore::kGrowthBytes, 4 * std::uint64_t{ctx.packetLength});
    rows = std::min(rows, budget / records_.recordBytes());
    const std::uint64_t need = std::uint64_t{records_.next() - 1} + rows;
    const std::uint64_t cap = records_.capacity();
    if (need > cap) {
      const std::uint64_t by = std::min<std::uint64_t>(std::max(need - cap, cap / 2), 0x7FFFFFFFu);
      OSTREL_RETURN_IF_ERROR(records_.reserve(static_cast<std::uint32_t>(by), 0));
    }
  }
  const std::size_t wanted = std::max<std::size_t>(maxFieldLen_ + 4, kMinValueBuffer);
  if (ctx.value.size() < wanted) {
    if (!platform::memoryFits(wanted)) return status::kNoMemory;
    ctx.value.resize(wanted);
  }

  const std::uint32_t fieldTotal = fieldCount();
  const std::uint32_t packetFields = packetFieldCount();
  std::vector<std::uint32_t> unresolved;
  std::uint32_t live = 0;

  // Fields whose binary value is read straight into its record store column: fixed-width values
  // of top-level fields that need no rescale, no terminator and no length field.
  directFields_.assign(std::size_t{fieldTotal} + 1, 0);
  for (std::uint32_t f = 1; ctx.fast && f <= fieldTotal && f <= packetFields; ++f) {
    const DSFLDDesc& d = fields_[f - 1];
    const std::int32_t type = d.iFldType;
    if ((hasLinkId && f == linkField_) || d.iFieldIDParent != 0 || d.iFldLen <= 0 ||
        !records_.hasColumn(f - 1) ||
        records_.length(f - 1) != static_cast<std::uint32_t>(d.iFldLen))
      continue;
    if (type == types::fld::Blob || type == types::fld::NestedTable || type == types::fld::String ||
        type == types::fld::VarBytes || type == types::fld::UniString || type == types::fld::Bcd ||
        type == types::fld::FmtBcd)
      continue;
    directFields_[f] = 1;
  }

  // The rows of a top-level binary level are taken whole when every field qualifies; those of
  // a top-level XML level are read by a plan of their fields.
  const RowReadPlan* readPlan = hasLinkId ? nullptr : planReadRows(ctx);
  // The planned fields' record store columns, set again whenever the store grows.
  struct PlannedColumn {
    std::uint8_t* column = nullptr;
  };
  std::vector<PlannedColumn> planColumns(readPlan ? packetFields : 0);
  std::vector<std::uint8_t*> columns(planColumns.size());
  std::vector<XmlStep> xmlPlan;
  const bool xmlPlanned = !hasLinkId && ctx.xml && ctx.fast;
  if (xmlPlanned) planXmlRows(ctx, xmlPlan);
  std::uint32_t plannedCapacity = 0;  // the store's capacity when a plan's columns were set
  // The plan's leading fields up to its first General one are asked of the reader a row at a
  // time: Direct values straight into their columns, the others into room of their own.
  std::vector<RowValueTarget> xmlRow;
  std::vector<std::uint8_t> xmlRowBytes;
  if (xmlPlanned) planXmlRowTargets(xmlPlan, xmlRow, xmlRowBytes);
  const auto xmlRowCount = static_cast<std::uint32_t>(xmlRow.size());

  RowFill fill;
  fill.append = append;
  fill.hasLinkId = hasLinkId;
  fill.linkId = linkId;
  fill.logHasEntries = log_.exists() && log_.count() > 0;
  fill.fieldTotal = fieldTotal;
  fill.packetFields = packetFields;
  fill.unresolved = &unresolved;

  for (std::uint32_t row = 0; row < count; ++row) {
    std::uint8_t rowStatus = 0;
    const bool whole = readPlan && ctx.fast->BeginPlannedRow(readPlan, &rowStatus);
    bool xmlWhole = false;
    std::uint32_t xmlTaken = 0;
    StatusCode xmlResult = status::kOk;
    if (!whole && xmlRowCount > 0 && records_.next() < records_.capacity()) {
      // The record's columns stay where they are while the row is read: nothing grows the store.
      refreshColumns(xmlPlan, records_, plannedCapacity);
      const std::size_t at = records_.next();
      for (std::uint32_t i = 0; i < xmlRowCount; ++i) {
        const XmlStep& step = xmlPlan[i];
        if (step.op == XmlStep::Op::Direct) xmlRow[i].dest = step.column + at * step.length;
      }
      xmlWhole =
          ctx.fast->ReadXmlRow(&rowStatus, xmlRow.data(), xmlRowCount, &xmlTaken, &xmlResult);
    }
    if (!whole && !xmlWhole) {
      std::uint8_t statusBytes[4] = {0, 0, 0, 0};
      std::uint32_t size = sizeof(statusBytes);
      ValueKind kind = ValueKind::Present;
      StatusCode s = ctx.readRowValue(&size, statusBytes, &kind);
      if (isEof(s)) break;
      OSTREL_RETURN_IF_ERROR(s);
      rowStatus = statusBytes[0];
    }
    const bool modified = (rowStatus & kRowModified) != 0;
    if (isDelta() || (rowStatus & kRowNotLiveMask) == 0) ++live;

    const std::uint32_t record = records_.next();
    if (record < records_.capacity()) {
      records_.status(record) = rowStatus;
    } else {
      OSTREL_RETURN_IF_ERROR(storeValue(record, 0, &rowStatus));
    }
    fill.record = record;
    fill.modified = modified;
    fill.placeAt = 0;
    unresolved.clear();

    std::uint32_t from = 1;
    if (whole) {
      if (plannedCapacity != records_.capacity()) {
        refreshColumns(planColumns, records_, plannedCapacity);
        for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = planColumns[i].column;
      }
      RowTarget target(*this, ctx, fill);
      OSTREL_RETURN_IF_ERROR(ctx.fast->ReadPlannedRow(readPlan, record, records_.nullStates(record),
                                                      columns.data(), &target, &from));
    } else if (xmlPlanned) {
      refreshColumns(xmlPlan, records_, plannedCapacity);
      std::uint32_t first = 0;
      if (xmlWhole) {
        OSTREL_RETURN_IF_ERROR(
            storeXmlRow(ctx, fill, xmlPlan.data(), xmlRow.data(), xmlTaken, xmlResult));
        first = xmlTaken;
      }
      OSTREL_RETURN_IF_ERROR(loadXmlRow(ctx, fill, xmlPlan.data(), first));
      from = static_cast<std::uint32_t>(xmlPlan.size()) + 1;
      if (from > fieldTotal) from = 0;
    }
    if (from != 0) OSTREL_RETURN_IF_ERROR(loadRowFields(ctx, fill, from, fieldTotal, false));

    const std::uint32_t placeAt = fill.placeAt;
    if (append) {
      OSTREL_RETURN_IF_ERROR(insertFilledRecord(nullptr));
    } else if (placeAt != 0 && placeAt != record) {
      OSTREL_RETURN_IF_ERROR(moveRecord(record, placeAt));
      OSTREL_RETURN_IF_ERROR(resolveUnchanged(placeAt, unresolved));
      // A place at or beyond the end became the record being filled.
      if (placeAt == records_.next()) OSTREL_RETURN_IF_ERROR(records_.commitNext());
    } else {
      OSTREL_RETURN_IF_ERROR(resolveUnchanged(record, unresolved));
      OSTREL_RETURN_IF_ERROR(records_.commitNext());
    }
  }
  *liveRows = live;
  blobs_.settle();
  return status::kOk;
}

}  // namespace ostrel
