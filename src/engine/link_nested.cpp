// LinkNested: a detail dataset linked into this one through link fields, the master's fields and
// the detail's fields that match. A detail that is already one of this dataset's nested datasets
// only takes the link fields. Any other detail becomes the nested dataset of one of this
// dataset's NestedTable fields that has none: each live master row gets a new link id in that
// field, and each live detail row the link id of the master row whose link fields hold the same
// values. The link fields travel as MD_FIELDLINKS.
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/dsbase.hpp"
#include "platform/collation.hpp"
#include "types/field_types.hpp"

namespace ostrel {

namespace {

namespace fld = types::fld;

bool linkableType(std::int32_t type) {
  switch (type) {
    case fld::Blob:
    case fld::Adt:
    case fld::Array:
    case fld::NestedTable:
    case fld::Reference:
      return false;
    default:
      return true;
  }
}

// The bytes that make a record's value of field f (its significant bytes only), appended to
// `key` after their length; false when the value is null.
bool appendKeyValue(const DSBASE& ds, std::uint32_t record, std::uint32_t f, std::string& key) {
  const std::uint8_t* p = nullptr;
  std::uint8_t state = 0;
  if (isFailure(ds.locateValue(record, f, &p, &state)) || state != kNullValue || !p) return false;
  const DSFLDDesc& d = ds.field(f);
  auto n = static_cast<std::size_t>(d.iFldLen);
  const std::uint8_t* bytes = p;
  if (d.iFldType == fld::String) {
    n = strnlen(reinterpret_cast<const char*>(p), n);
  } else if (d.iFldType == fld::VarBytes || d.iFldType == fld::UniString) {
    n = n >= 2 ? std::min<std::size_t>(loadU16(p), n - 2) : 0;
    bytes = p + 2;
  }
  std::uint8_t length[4];
  storeU32(length, static_cast<std::uint32_t>(n));
  key.append(reinterpret_cast<const char*>(length), 4);
  key.append(reinterpret_cast<const char*>(bytes), n);
  return true;
}

bool recordKey(const DSBASE& ds, std::uint32_t record, const std::vector<std::uint32_t>& fields,
               std::string& key) {
  key.clear();
  for (const std::uint32_t f : fields) {
    if (!appendKeyValue(ds, record, f, key)) return false;
  }
  return true;
}

}  // namespace

StatusCode DSBASE::LinkNested(TDSBASE* detail, std::uint32_t linkFieldCount,
                              const std::uint32_t* masterFields, const std::uint32_t* detailFields,
                              const char* name1, const char*) {
  platform::LockGuard guard(lock_);
  if (!changeLogEmpty()) return status::kNotApplicable;
  if (!detail || !masterFields || !detailFields || linkFieldCount == 0 || linkFieldCount > 16)
    return status::kInvalidParameter;
  try {
    const std::vector<std::uint32_t> masters(masterFields, masterFields + linkFieldCount);
    const std::vector<std::uint32_t> details(detailFields, detailFields + linkFieldCount);
    // A detail already nested here: its rows already belong to their master rows, and the link
    // fields say which of their fields match.
    for (NestedLink& link : nested_) {
      if (link.child.get() != detail) continue;
      for (std::uint32_t i = 0; i < linkFieldCount; ++i) {
        if (masters[i] == 0 || masters[i] > fields_.size() || details[i] == 0 ||
            details[i] > link.child->fieldCount()) {
          return status::kInvalidParameter;
        }
      }
      link.masterFields = masters;
      link.detailFields = details;
      return status::kOk;
    }
    return linkDetail(detail, masters, details, name1);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

StatusCode DSBASE::linkDetail(TDSBASE* detailInterface, const std::vector<std::uint32_t>& masters,
                              const std::vector<std::uint32_t>& details, const char* fieldName) {
  DSBASE* detail = queryExtension<DSBASE>(detailInterface, kIID_EngineDataset);
  if (!detail || detail == this) return status::kInvalidParameter;
  platform::LockGuard detailGuard(detail->lock_);
  if (detail->parent_ || detail->fields_.empty() || !detail->changeLogEmpty() || isDelta() ||
      detail->isDelta() || detail->props_.utf8Strings != props_.utf8Strings ||
      detail->props_.codePage != props_.codePage) {
    return status::kNotApplicable;
  }
  // The NestedTable field: the one named, else the first that has no nested dataset.
  std::uint32_t nestedField = 0;
  const std::string_view wanted(fieldName ? fieldName : "", fieldName ? strnlen(fieldName, 32) : 0);
  for (std::uint32_t f = 1; f <= fields_.size() && nestedField == 0; ++f) {
    const DSFLDDesc& d = field(f);
    if (d.iFieldIDParent != 0) continue;
    const std::string_view name(d.szName, strnlen(d.szName, sizeof d.szName));
    if (!wanted.empty()) {
      if (platform::compareAnsi(locale_, true, textCodePage(), name, wanted) != 0) continue;
      if (d.iFldType != fld::NestedTable || nestedChild(f)) return status::kNotApplicable;
      nestedField = f;
    } else if (d.iFldType == fld::NestedTable && !nestedChild(f)) {
      nestedField = f;
    }
  }
  if (nestedField == 0) return wanted.empty() ? status::kNotApplicable : status::kInvalidParameter;
  for (std::size_t i = 0; i < masters.size(); ++i) {
    if (masters[i] == 0 || masters[i] > fields_.size() || details[i] == 0 ||
        details[i] > detail->fields_.size())
      return status::kInvalidParameter;
    const DSFLDDesc& m = field(masters[i]);
    const DSFLDDesc& d = detail->field(details[i]);
    if (!linkableType(m.iFldType) || m.iFldType != d.iFldType) return status::kInvalidParameter;
  }

  // Match every live detail row to its master row before anything changes.
  std::unordered_map<std::string, std::uint32_t> masterOf;
  std::string key;
  for (std::uint32_t r = 1; r < records_.next(); ++r) {
    if (!isLive(r) || !recordKey(*this, r, masters, key)) continue;
    if (!masterOf.emplace(key, r).second) return status::kLinkNotUnique;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> detailRows;  // (detail row, master row)
  for (std::uint32_t r = 1; r < detail->records_.next(); ++r) {
    if (!detail->isLive(r)) continue;
    const auto it = recordKey(*detail, r, details, key) ? masterOf.find(key) : masterOf.end();
    if (it == masterOf.end()) return status::kNoMaster;
    detailRows.emplace_back(r, it->second);
  }

  // Link ids for the master rows, the detail attached (its link field added when it has none),
  // then each detail row's link id and the detail's indexes over them.
  std::unordered_map<std::uint32_t, std::uint32_t> linkOf;  // master row -> link id
  for (std::uint32_t r = 1; r < records_.next(); ++r) {
    if (!isLive(r)) continue;
    const std::uint32_t id = nextLinkId();
    OSTREL_RETURN_IF_ERROR(storeValue(r, nestedField, &id));
    linkOf[r] = id;
  }
  NestedLink link;
  link.fieldNo = nestedField;
  link.child = RefPtr<DSBASE>(detail);
  link.masterFields = masters;
  link.detailFields = details;
  nested_.push_back(std::move(link));
  const StatusCode attached = attachNestedChild(0, detail);
  if (isFailure(attached)) {
    nested_.pop_back();
    detail->parent_ = nullptr;
    return attached;
  }
  fields_[nestedField - 1].iUnits1 = static_cast<std::int32_t>(detail->collapsedCount());
  const std::uint32_t linkField = detail->linkField_;
  for (const auto& [r, master] : detailRows) {
    const std::uint32_t id = linkOf[master];
    OSTREL_RETURN_IF_ERROR(detail->storeValue(r, linkField, &id));
  }
  detail->props_.streamMode = props_.streamMode;
  return detail->indexes_.rebuildAll();
}

}  // namespace ostrel
