// One dataset tree as the C++ API shows it: typed rows, the description of its columns,
// attributes, counts and keys, and edits filled into record buffers.
#include "entry/packet_tables.hpp"

#include <cstring>

#include "core/byte_order.hpp"
#include "entry/packet_values.hpp"
#include "ostrel2xml/ostrel2xml.h"
#include "packet/binary/packet_word.hpp"
#include "types/field_types.hpp"
#include "types/subtypes.hpp"

namespace ostrel2xml::detail {

namespace {

namespace fld = ostrel::types::fld;
using ostrel::DSFLDDesc;
using ostrel::TDatasetContents;

// Row status bits and null states of the record store.
constexpr std::uint8_t kBeforeImage = 0x01;
constexpr std::uint8_t kDeleted = 0x02;
constexpr std::uint8_t kInserted = 0x04;
constexpr std::uint8_t kModified = 0x08;
constexpr std::uint8_t kExcluded = 0x20;
// The union of kBeforeImage, kDeleted and kExcluded (0x01 + 0x02 + 0x20); outside a change set, a
// record with one of these bits is not live.
constexpr std::uint8_t kNotLive = 0x23;
constexpr std::uint8_t kStateValue = 0;
constexpr std::uint8_t kStateUnchanged = 2;
constexpr std::uint32_t kNotFetched = 0x80000000u;

// Field numbers start at 1 and the descriptor array at 0, so f must lie between 1 and
// fieldCount().
const DSFLDDesc& fieldOf(const TDatasetContents& ds, std::uint32_t f) {
  return ds.fieldDescs()[f - 1];
}

const TDatasetContents* nestedChild(const TDatasetContents& ds, std::uint32_t f) {
  for (std::uint32_t i = 0; i < ds.nestedCount(); ++i) {
    if (ds.nestedFieldNo(i) == f) return ds.nestedContents(i);
  }
  return nullptr;
}

}  // namespace

ChangeError changeErrorOf(const ostrel::ChangeError& e) {
  ChangeError out;
  out.recordNo = e.recordNo;
  out.response = e.response;
  out.message = e.message;
  out.context = e.context;
  out.category = e.category;
  out.code = e.code;
  return out;
}

[[noreturn]] void throwArgument(const char* message) {
  throw EDatabaseError(message, OSTREL2XML_E_ARGUMENT);
}

// Walks the expanded field list, where a composite field's descendants follow it directly.
// Stepping by subtreeSize() jumps over them: an Adt at 2 with three descendants has size 4, so the
// next top-level field is 6.
std::vector<std::uint32_t> topFields(const TDatasetContents& ds, bool calculated) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t f = 1; f <= ds.fieldCount();) {
    const DSFLDDesc& d = fieldOf(ds, f);
    if (f != ds.linkFieldNo() && (calculated || d.bCalculated != 2)) out.push_back(f);
    f += subtreeSize(d);
  }
  return out;
}

std::vector<std::uint32_t> orderedRecords(const TDatasetContents& ds) {
  std::vector<std::uint32_t> out;
  out.reserve(ds.orderedCount());
  for (std::uint32_t i = 1; i <= ds.orderedCount(); ++i) out.push_back(ds.orderedRecord(i));
  return out;
}

// Builds a tree of readers: each nested dataset gets its own, keyed by the number of the field
// that holds it. The dataset is kept by reference and must outlive the reader.
RowReader::RowReader(const TDatasetContents& ds, bool calculated)
    : ds_(ds), top_(topFields(ds, calculated)) {
  for (std::uint32_t i = 0; i < ds.nestedCount(); ++i)
    children_.emplace(ds.nestedFieldNo(i), std::make_unique<RowReader>(*ds.nestedContents(i)));
  if (const std::uint32_t link = ds.linkFieldNo()) {
    // Grouping the child records by link value once makes rowsOf() a single lookup per parent row.
    // The groups follow DEFAULT_ORDER and are not refreshed, so records added or relinked later
    // need a new reader.
    for (const std::uint32_t r : orderedRecords(ds)) {
      const std::uint8_t* p = nullptr;
      std::uint8_t state = 0;
      if (ostrel::isSuccess(ds.locateField(r, link, &p, &state)) && p)
        byLink_[ostrel::loadU32(p)].push_back(r);
    }
  }
}

// Overwrites `out` in place, so one Row can serve many records and its values can reuse their
// storage; that is why a missing error has to be reset explicitly.
void RowReader::row(std::uint32_t record, Row& out) const {
  out.status = ds_.recordStatus(record);
  out.values.resize(top_.size());
  for (std::size_t i = 0; i < top_.size(); ++i) value(record, nullptr, top_[i], out.values[i]);
  if (const ostrel::ChangeError* e = ds_.changeError(record))
    out.error = changeErrorOf(*e);
  else
    out.error.reset();
}

// A non-null buffer makes value() ignore the record number, here 0. Status and error of `out` stay
// as they were. Blob and nested table words found in the buffer are still resolved through the
// dataset and the child readers.
void RowReader::bufferRow(const std::uint8_t* buffer, Row& out) const {
  out.values.resize(top_.size());
  for (std::size_t i = 0; i < top_.size(); ++i) value(0, buffer, top_[i], out.values[i]);
}

const std::vector<std::uint32_t>* RowReader::rowsOf(std::uint32_t link) const {
  const auto it = byLink_.find(link);
  return it == byLink_.end() ? nullptr : &it->second;
}

// Starts from Null, so a return before a type is set means Null: the field was not located, its
// state is neither value nor unchanged, or its blob failed to load. Composites recurse, scalars go
// to decodeScalar(), and only blobs and nested tables get past it.
void RowReader::value(std::uint32_t record, const std::uint8_t* buffer, std::uint32_t f,
                      Value& v) const {
  resetValue(v);
  const DSFLDDesc& d = fieldOf(ds_, f);
  const std::uint8_t* p = nullptr;
  std::uint8_t state = 0;
  if (buffer) {
    state = buffer[d.iNullOffsInRec];
    if (state == kStateValue && d.iFldLen > 0) p = buffer + d.iFldOffsInRec;
  } else if (ostrel::isFailure(ds_.locateField(record, f, &p, &state))) {
    return;
  }
  if (state == kStateUnchanged) {
    v.type = ValueType::Unchanged;
    return;
  }
  if (state != kStateValue) return;
  if (d.iFldType == fld::Adt || d.iFldType == fld::Array) {
    v.type = d.iFldType == fld::Adt ? ValueType::Record : ValueType::Array;
    // Stepping by subtree visits direct children only, as the recursive call handles the deeper
    // ones. The fieldCount() test stops a descendant count that runs past the list.
    const std::uint32_t end = f + subtreeSize(d);
    for (std::uint32_t c = f + 1; c < end && c <= ds_.fieldCount();
         c += subtreeSize(fieldOf(ds_, c))) {
      v.items.emplace_back();
      value(record, buffer, c, v.items.back());
    }
    return;
  }
  if (!p || decodeScalar(d, p, v)) return;
  if (d.iFldType == fld::Blob) {
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;
    const ostrel::StatusCode s = ds_.blobValue(ostrel::loadU32(p), &length, &bytes);
    if (s == ostrel::status::kBlobNotFetched) {
      v.type = ValueType::NotFetched;
      return;
    }
    if (ostrel::isFailure(s)) return;
    // Wide text is converted from UTF-16, the other text subtypes are copied byte for byte, and
    // the remaining blobs come out as raw bytes.
    if (d.iFldSubType == ostrel::types::subtype::WideText) {
      v.type = ValueType::Text;
      v.text = utf16ToUtf8(bytes, length);
    } else if (isTextBlob(d)) {
      v.type = ValueType::Text;
      v.text.assign(reinterpret_cast<const char*>(bytes), length);
    } else {
      v.type = ValueType::Bytes;
      v.bytes.assign(bytes, bytes + length);
    }
    return;
  }
  if (d.iFldType == fld::NestedTable) {
    const std::uint32_t link = ostrel::loadU32(p);
    if (link & kNotFetched) {
      v.type = ValueType::NotFetched;
      return;
    }
    v.type = ValueType::Table;
    const auto it = children_.find(f);
    // The type is already Table here, so a link without child rows gives an empty table and not
    // Null.
    if (it == children_.end()) return;
    if (const std::vector<std::uint32_t>* rows = it->second->rowsOf(link)) {
      v.rows.resize(rows->size());
      for (std::size_t i = 0; i < rows->size(); ++i) it->second->row((*rows)[i], v.rows[i]);
    }
  }
}

// Applies the values in order. When one is refused, the exception leaves the earlier fields
// already written, so the buffer is then only partly filled.
void fillRecordBuffer(const TDatasetContents& ds, ostrel::TDSCursor& cursor,
                      const std::vector<std::uint32_t>& fields, const std::vector<Value>& values,
                      std::vector<std::uint8_t>& buffer) {
  if (values.size() > fields.size()) throwArgument("More values than columns");
  std::vector<std::uint8_t> scratch;
  auto put = [&](std::uint32_t f, const void* v) {
    if (ostrel::isFailure(cursor.PutFieldValue(buffer.data(), f, v)))
      throwArgument("The value does not fit its column");
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    const std::uint32_t f = fields[i];
    const DSFLDDesc& d = fieldOf(ds, f);
    if (v.type == ValueType::Unchanged) continue;
    if (v.type == ValueType::Null) {
      // A null composite is nulled together with its descendants: an Adt at 4 with two descendants
      // puts null into 4, 5 and 6.
      const std::uint32_t end = f + subtreeSize(d);
      for (std::uint32_t c = f; c < end && c <= ds.fieldCount(); ++c) put(c, nullptr);
      continue;
    }
    // encodeScalar() refuses types it has no case for, such as Adt, Array and Blob, so these
    // columns accept only Null or Unchanged here.
    if (!encodeScalar(d, v, scratch)) throwArgument("The value does not fit its column");
    put(f, scratch.data());
  }
}

namespace {

Column describeColumn(const TDatasetContents& ds, std::uint32_t f) {
  const DSFLDDesc& d = fieldOf(ds, f);
  Column c;
  c.name.assign(d.szName, strnlen(d.szName, sizeof d.szName));
  c.type = fieldTypeName(d.iFldType);
  c.typeWord = ostrel::types::packetWordFromFieldType(d.iFldType, d.iFldLen, d.iUnits1);
  switch (d.iFldType) {
    case fld::String:
    case fld::UniString:
    case fld::Bytes:
    case fld::VarBytes:
    case fld::Blob:
    case fld::Bcd:
    case fld::FmtBcd:
    case fld::Adt:
    case fld::Array:
      c.width = d.iUnits1;  // a width, a precision, or a count of fields or elements
      break;
    default:
      break;
  }
  // For these two types iUnits2 is the number of descendants, as subtreeSize() uses it, and not a
  // count of decimals.
  if (d.iFldType != fld::Adt && d.iFldType != fld::Array) c.decimals = d.iUnits2;
  std::string_view subtype;
  if (d.iFldSubType != 0 &&
      ostrel::isSuccess(ostrel::types::subtypeNameFromCode(d.iFldSubType, subtype)))
    c.subtype = std::string(subtype);
  c.flags = static_cast<std::uint32_t>(d.iFldAttr) & 0xFFFFu;
  c.calculated = d.bCalculated == 2;
  for (std::uint32_t i = 0; i < ds.attributeCount(); ++i) {
    const ostrel::AttributeView a = ds.attributeAt(i);
    if (a.fieldNo == f) c.attributes.push_back(attributeOf(a));
  }
  if (d.iFldType == fld::Adt) {
    const std::uint32_t end = f + subtreeSize(d);
    for (std::uint32_t k = f + 1; k < end && k <= ds.fieldCount(); k += subtreeSize(fieldOf(ds, k)))
      c.children.push_back(describeColumn(ds, k));
  } else if (d.iFldType == fld::Array && f < ds.fieldCount() && d.iUnits2 > 0) {
    c.children.push_back(describeColumn(ds, f + 1));
  }
  return c;
}

}  // namespace

// Appends to `out` and adds to its counters, so it needs a fresh Table. Nested datasets recurse
// into a table held by their own column.
void describeTable(const TDatasetContents& ds, bool rowsRead, Table& out) {
  out.name = std::string(ds.datasetName());
  out.changeSet = ds.isChangeSet();
  out.rowsRead = rowsRead;
  for (const std::uint32_t f : topFields(ds, true)) {
    out.columns.push_back(describeColumn(ds, f));
    if (fieldOf(ds, f).iFldType == fld::NestedTable) {
      if (const TDatasetContents* child = nestedChild(ds, f)) {
        out.columns.back().table.emplace_back();
        describeTable(*child, rowsRead, out.columns.back().table.back());
      }
    }
  }
  for (std::uint32_t i = 0; i < ds.attributeCount(); ++i) {
    const ostrel::AttributeView a = ds.attributeAt(i);
    if (a.fieldNo == 0) out.attributes.push_back(attributeOf(a));
  }
  for (std::uint32_t r = 1; r < ds.nextRecordNumber(); ++r) {
    const std::uint8_t st = ds.recordStatus(r);
    if (st & kExcluded) continue;
    ++out.counts.rows;
    if (ds.isChangeSet() || (st & kNotLive) == 0) ++out.counts.live;
    // The order of the tests decides when several bits are set: 0x0C, inserted and modified,
    // counts as modified, and 0x06 counts as deleted. A record lands in just one of these
    // counters; rejected is counted separately.
    if (st & kBeforeImage)
      ++out.counts.beforeImages;
    else if (st & kDeleted)
      ++out.counts.deleted;
    else if (st & kModified)
      ++out.counts.modified;
    else if (st & kInserted)
      ++out.counts.inserted;
    else
      ++out.counts.original;
    if (ds.changeError(r)) ++out.counts.rejected;
  }
  out.changeLogLength = ds.hasChangeLog() ? ds.changeLogCount() : 0;
  for (std::uint32_t i = 0; i < ds.keyIndexCount(); ++i) {
    const ostrel::DSIDXDesc& desc = *ds.keyIndexDesc(i);
    Key key;
    key.name.assign(desc.szName, strnlen(desc.szName, sizeof desc.szName));
    key.unique = desc.bUnique;
    for (std::int32_t k = 0; k < desc.iFields && k < ostrel::kMaxKeyFields; ++k) {
      const auto f = static_cast<std::uint32_t>(desc.iKeyFields[k]);
      if (f == 0 || f > ds.fieldCount() || f == ds.linkFieldNo()) continue;
      KeyField kf;
      kf.column.assign(fieldOf(ds, f).szName, strnlen(fieldOf(ds, f).szName, 32));
      kf.descending = desc.bDescending[k] != 0;
      kf.caseInsensitive = desc.bCaseInsensitive[k] != 0;
      key.fields.push_back(std::move(kf));
    }
    // A default order left without fields, for instance one made of the skipped link field alone,
    // is dropped; other keys stay even when empty.
    if (key.fields.empty() && key.name == "DEFAULT_ORDER") continue;
    out.keys.push_back(std::move(key));
  }
}

}  // namespace ostrel2xml::detail
