// Dataset and field attributes: the table of known names, the rules that apply them, and
// StoreAttribute, FindAttribute and RemoveAttribute.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "engine/dsbase.hpp"
#include "platform/codepage.hpp"
#include "platform/collation.hpp"
#include "types/ascii.hpp"
#include "types/field_types.hpp"
#include "types/subtypes.hpp"

namespace ostrel {

namespace {

namespace fld = types::fld;

// Turns named, typed attribute values into dataset and field state, and keeps the others in attrs_
// to be found or written later. StoreAttribute takes the lock and sends field 0 to
// applyDatasetAttribute and higher numbers to applyFieldAttribute. Both choose by the code of the
// name, and what they keep goes through storeAttributeEntry, which strips length prefixes and
// turns UTF-16 into UTF-8. FindAttribute hands out pointers into the stored entries, while
// writerAttribute rebuilds the prefixed UTF-16 form. Fields and nested links must be in place
// before the attributes that refer to them.
struct KnownAttribute {
  char name[32];
  std::int32_t code;
};

// Known attribute names and their codes; the empty entry ends the table.
constexpr KnownAttribute kKnownAttributes[35] = {
    {"UNIQUE_KEY", 1},
    {"DEFAULT_ORDER", 2},
    {"CHANGE_LOG", 3},
    {"SERVER_COL", 4},
    {"CONSTRAINTS", 5},
    {"DATASET_CONTEXT", 6},
    {"DATASET_DELTA", 7},
    {"READONLY", 8},
    {"SUBTYPE", 9},
    {"DECIMALS", 10},
    {"WIDTH", 11},
    {"LCID", 12},
    {"BDEDOMAIN_X", 13},
    {"BDERECORD_X", 14},
    {"BDEDEFAULT_X", 15},
    {"AUTOINCVALUE", 16},
    {"ELEMENTS", 17},
    {"TABLENAME", 18},
    {"MD_FIELDLINKS", 19},
    {"TYPENAME", 20},
    {"UPDATEMODE", 21},
    {"MD_SEMANTICS", 22},
    {"CALCULATED", 23},
    {"BDEDOMAIN_CL", 24},
    {"BDERECORD_CL", 25},
    {"BDEDEFAULT_CL", 26},
    {"DELTA", 27},
    {"PRIMARY_KEY", 28},
    {"MINVALUE", 29},
    {"MAXVALUE", 30},
    {"DISABLE_DELETES", 31},
    {"DISABLE_INSERTS", 32},
    {"DISABLE_EDITS", 33},
    {"FIELDNAME", 34},
    {"", 0},
};

// The values must match the codes in kKnownAttributes, as the switches compare them with the code
// found by name. Names such as SERVER_COL (4) and MINVALUE (29) have a code but no enumerator
// here, so they take the default case.
enum Known : int {
  kUniqueKey = 1,
  kDefaultOrder = 2,
  kChangeLogAttr = 3,
  kDatasetContext = 6,
  kDatasetDelta = 7,
  kReadOnlyAttr = 8,
  kSubtypeAttr = 9,
  kDecimals = 10,
  kWidth = 11,
  kLcid = 12,
  kDomainX = 13,
  kRecordX = 14,
  kDefaultX = 15,
  kAutoIncValue = 16,
  kElements = 17,
  kTableName = 18,
  kFieldLinks = 19,
  kTypeName = 20,
  kUpdateMode = 21,
  kSemantics = 22,
  kCalculated = 23,
  kDomainCl = 24,
  kRecordCl = 25,
  kDefaultCl = 26,
  kDelta = 27,
  kPrimaryKey = 28,
  kDisableDeletes = 31,
  kDisableInserts = 32,
  kDisableEdits = 33,
};

// Unknown names give -1, which matches no case label, so they are stored under their own name by
// the default case. The name must not be null.
int knownAttributeCode(const char* name) {
  const std::string_view n(name);
  for (const KnownAttribute& k : kKnownAttributes) {
    // Tested before the comparison, so that an empty name gives -1 and not the 0 of the end entry.
    if (k.name[0] == 0) break;
    if (types::equalsNoCaseAscii(n, k.name)) return k.code;
  }
  return -1;
}

// A value read as unsigned 16-bit when the word's width is 2, else as 32-bit (fewer bytes when
// the value is shorter).
std::uint32_t smallValue(std::uint32_t typeWord, std::uint32_t length, const std::uint8_t* v) {
  if (!v || length == 0) return 0;
  const std::uint32_t width = typeWord & types::kWidthMask;
  if (width == 2 && length >= 2) return loadU16(v);
  if (length >= 4) return loadU32(v);
  // Short values are put together low byte first with zeros above: the two bytes 34 12 under a
  // width of 4 give 0x1234. At most three bytes get here, so the shift stays within 16.
  std::uint32_t r = 0;
  for (std::uint32_t i = 0; i < length; ++i) r |= static_cast<std::uint32_t>(v[i]) << (8 * i);
  return r;
}

// The items of an array value (32-bit count, then items of the word's width, 2 or 4 bytes).
StatusCode arrayItems(std::uint32_t typeWord, std::uint32_t length, const std::uint8_t* v,
                      std::uint32_t maxItems, std::vector<std::uint32_t>& items) {
  if (!(typeWord & types::kIsArray) || !v || length < 4) return status::kInvalidParameter;
  // Field numbers are integers: a list of another item type (booleans, say) is refused, as it
  // has no text form that reads back as a list of numbers.
  const std::uint32_t type = types::packetTypeOf(typeWord);
  if (type != types::ptInt && type != types::ptUInt) return status::kInvalidParameter;
  const std::uint32_t width = typeWord & types::kWidthMask;
  if (width != 2 && width != 4) return status::kInvalidParameter;
  const std::uint32_t count = loadU32(v);
  // Dividing the remaining bytes, instead of multiplying the count, cannot overflow. With length
  // 12 and width 4 there is room for (12 - 4) / 4 = 2 items, so a count of 3 is refused.
  if (count > maxItems || count > (length - 4) / width) return status::kInvalidParameter;
  items.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    items[i] = width == 2 ? loadU16(v + 4 + 2 * i) : loadU32(v + 4 + 4 * i);
  }
  return status::kOk;
}

// A varying value without its length prefix (the prefix counts no more bytes than follow it).
StatusCode withoutPrefix(std::uint32_t typeWord, std::uint32_t length, const std::uint8_t* value,
                         const std::uint8_t** bytes, std::uint32_t* size) {
  *bytes = value;
  *size = value ? length : 0;
  // For a varying value the width bits give the size of the length prefix, not of the data.
  const std::uint32_t w = typeWord & types::kWidthMask;
  if (!(typeWord & types::kVarying) || !value || (w != 1 && w != 2 && w != 4)) {
    return status::kOk;
  }
  if (length < w) return status::kInvalidParameter;
  // The smaller of the prefix and the bytes present wins: with w 2, length 7 and a prefix of 9 the
  // size is min(9, 5) = 5, so reading never passes the end of the value.
  const std::uint32_t prefix = w == 1 ? value[0] : (w == 2 ? loadU16(value) : loadU32(value));
  *bytes = value + w;
  *size = std::min(prefix, length - w);
  return status::kOk;
}

// UTF-16LE bytes to UTF-8 and back, through the platform's converters.
bool utf16BytesToUtf8(const std::uint8_t* bytes, std::uint32_t length, std::string& out) {
  // Halving drops an odd last byte: 5 bytes give two units.
  std::u16string wide(length / 2, u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(loadU16(bytes + 2 * i));
  return platform::wideToMultiByte(platform::kCodePageUtf8, wide, out);
}

}  // namespace

// The type word is stored unchanged, with its varying bit and width, although the bytes no longer
// have a prefix. writerAttribute relies on this to put the prefix back.
StatusCode DSBASE::storeAttributeEntry(std::uint32_t flags, std::uint32_t fieldNo, const char* name,
                                       std::uint32_t typeWord, std::uint32_t length,
                                       const std::uint8_t* value) {
  // A varying value is stored without its length prefix.
  const std::uint8_t* bytes = nullptr;
  std::uint32_t size = 0;
  OSTREL_RETURN_IF_ERROR(withoutPrefix(typeWord, length, value, &bytes, &size));
  // A null value skips the conversion and becomes an entry of length 0.
  if (types::packetTypeOf(typeWord) == types::ptUniString && bytes) {
    std::string utf8;
    if (!utf16BytesToUtf8(bytes, size, utf8)) return status::kInvalidParameter;
    return attrs_.append(flags, fieldNo, name, typeWord, utf8.data(),
                         static_cast<std::uint32_t>(utf8.size()));
  }
  return attrs_.append(flags, fieldNo, name, typeWord, bytes, size);
}

namespace {
bool isStructuralType(std::int32_t type) {
  return type == types::fld::Adt || type == types::fld::Array || type == types::fld::NestedTable;
}
}  // namespace

// SUBTYPE with a known name, DECIMALS, WIDTH, ELEMENTS and CALCULATED end up in the field
// descriptor without an entry in attrs_, so FindAttribute does not return them from here. The
// other names are stored.
StatusCode DSBASE::applyFieldAttribute(DSFLDDesc& target, std::uint32_t fieldNo, const char* name,
                                       std::uint32_t typeWord, std::uint32_t length,
                                       const void* valuePtr) {
  if (!name) return status::kInvalidParameter;
  const auto* value = static_cast<const std::uint8_t*>(valuePtr);
  // kAttrRoundtrip is 0x5 and so includes the kAttrCopyToDelta bit 0x1.
  const std::uint32_t flags = (typeWord & types::kRoundtrip) ? kAttrRoundtrip : 0;
  switch (knownAttributeCode(name)) {
    case kSubtypeAttr: {
      if (types::packetTypeOf(typeWord) != types::ptString) return status::kInvalidParameter;
      // The text, without its length prefix and terminator.
      const std::uint8_t* text = nullptr;
      std::uint32_t size = 0;
      OSTREL_RETURN_IF_ERROR(withoutPrefix(typeWord, length, value, &text, &size));
      std::string_view sv(reinterpret_cast<const char*>(text), size);
      if (const auto z = sv.find('\0'); z != std::string_view::npos) sv = sv.substr(0, z);
      // A field has one subtype: a later SUBTYPE replaces an earlier one, which is not written
      // back beside it (the two would read back in the other order, to the other subtype).
      for (std::uint32_t i = attrs_.count(); i-- > 0;) {
        // Walking from the last entry down means removeAt shifts only entries already looked at.
        // The reference e must not be used after the removal.
        const AttributeEntry& e = attrs_.at(i);
        if (e.fieldNo == fieldNo && knownAttributeCode(e.name.get()) == kSubtypeAttr)
          attrs_.removeAt(i);
      }
      std::int32_t code = types::subtype::Unknown;
      // A known subtype lives in iFldSubType alone, so any older entry has to be gone by now or it
      // would contradict the code.
      if (isSuccess(types::subtypeCodeFromName(sv, code))) {
        target.iFldSubType = code;
        if (code == types::subtype::Autoinc) target.iFldAttr |= faReadonly;
        return status::kOk;
      }
      target.iFldSubType = types::subtype::Unknown;
      // Text that names no known subtype is kept as it came, flagged for the round trip whatever
      // the type word says.
      return storeAttributeEntry(kAttrRoundtrip, fieldNo, name, typeWord, length, value);
    }
    case kDecimals:
    case kWidth:
    case kElements:
      // The counts of a record, array or nested table are its structure, which the column area
      // gives; an attribute may not change them, or the fields would no longer match the
      // columns and values of the packet.
      if (isStructuralType(target.iFldType)) return status::kOk;
      // WIDTH and ELEMENTS share iUnits1, so the later of the two wins; DECIMALS has iUnits2 to
      // itself.
      if (knownAttributeCode(name) == kDecimals) {
        target.iUnits2 = static_cast<std::int32_t>(smallValue(typeWord, length, value));
      } else {
        target.iUnits1 = static_cast<std::int32_t>(smallValue(typeWord, length, value));
      }
      return status::kOk;
    case kTypeName:
      return storeAttributeEntry(kAttrRoundtrip, fieldNo, name, typeWord, length, value);
    case kCalculated:
      target.bCalculated = static_cast<std::int32_t>(smallValue(typeWord, length, value));
      return status::kOk;
    default:
      return storeAttributeEntry(flags, fieldNo, name, typeWord, length, value);
  }
}

// The code must be the one knownAttributeCode gives for the name. Cases that end in store() keep
// an entry for field 0 as well as any state they set; those that return kOk directly leave no
// entry.
StatusCode DSBASE::applyDatasetAttribute(int code, const char* name, std::uint32_t typeWord,
                                         std::uint32_t length, const std::uint8_t* value) {
  const std::uint32_t flags = (typeWord & types::kRoundtrip) ? kAttrRoundtrip : 0;
  auto store = [&](std::uint32_t f) {
    return storeAttributeEntry(f, 0, name, typeWord, length, value);
  };
  switch (code) {
    case kUniqueKey:
    case kPrimaryKey:
    case kDefaultOrder: {
      std::vector<std::uint32_t> items;
      OSTREL_RETURN_IF_ERROR(arrayItems(typeWord, length, value, kMaxKeyFields, items));
      // The zeroed descriptor also supplies the terminator of szName, since the memcpy calls below
      // copy only the strlen bytes.
      DSIDXDesc desc{};
      desc.iFields = static_cast<std::int32_t>(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        // The field number is in the low 14 bits; a key list read from XML carries the
        // items of 2-byte lists sign-extended, so the bits above 16 are not looked at.
        const std::uint32_t no = items[i] & 0x3FFFu;
        // Field numbers count from 1. The check must come before the key length is extended below,
        // which indexes fields_ with no - 1.
        if (no == 0 || no > fields_.size()) return status::kInvalidParameter;
        desc.iKeyFields[i] = static_cast<std::int32_t>(no);
        desc.bDescending[i] = (items[i] & 0x8000u) ? 1 : 0;
        desc.bCaseInsensitive[i] = (items[i] & 0x4000u) ? 1 : 0;
      }
      if (code == kDefaultOrder) {
        std::memcpy(desc.szName, kDefaultOrderName, std::strlen(kDefaultOrderName));
        OSTREL_RETURN_IF_ERROR(indexes_.rebuildDefaultOrder(desc));
        return store(flags);
      }
      const std::int32_t uniqueValue = code == kPrimaryKey ? 2 : 1;
      DSIDX* def = indexes_.defaultOrder();
      // The key matches DEFAULT_ORDER when it has the same fields in the same order with the same
      // case handling. Direction is not compared, because it does not change which rows count as
      // duplicates.
      bool same = def && def->desc().iFields == desc.iFields;
      for (std::int32_t i = 0; same && i < desc.iFields; ++i) {
        same = def->desc().iKeyFields[i] == desc.iKeyFields[i] &&
               (def->desc().bCaseInsensitive[i] != 0) == (desc.bCaseInsensitive[i] != 0);
      }
      if (same) {
        // The existing index takes on the uniqueness, so no second index over the same key is
        // defined.
        def->setUnique(uniqueValue);
        return store(flags);
      }
      const char* indexName = code == kPrimaryKey ? "PRIMARY_KEY" : "UNIQUE_KEY";
      std::memcpy(desc.szName, indexName, std::strlen(indexName));
      desc.bUnique = uniqueValue;
      OSTREL_RETURN_IF_ERROR(indexes_.DefineIndex(&desc));
      // The sum counts shared fields twice, so passing this test guarantees that the key arrays
      // have room even when no field is shared.
      if (code == kPrimaryKey && def && def->keyFieldCount() != 0 && !def->unique() &&
          def->desc().iFields + desc.iFields <= kMaxKeyFields) {
        // DEFAULT_ORDER gains the primary key fields it lacks and becomes unique.
        DSIDXDesc extended = def->desc();
        // With DEFAULT_ORDER on fields 3, 1 and a primary key on 1, 2, field 1 is found present
        // and field 2 is appended, giving 3, 1, 2. The old fields stay in front, so the sort order
        // is only refined.
        for (std::int32_t i = 0; i < desc.iFields; ++i) {
          bool present = false;
          for (std::int32_t k = 0; k < extended.iFields; ++k) {
            present = present || extended.iKeyFields[k] == desc.iKeyFields[i];
          }
          if (present) continue;
          const std::int32_t at = extended.iFields++;
          extended.iKeyFields[at] = desc.iKeyFields[i];
          extended.bDescending[at] = desc.bDescending[i];
          extended.bCaseInsensitive[at] = desc.bCaseInsensitive[i];
          extended.iKeyLen += fields_[desc.iKeyFields[i] - 1].iFldLen;
        }
        // A key that contains the whole primary key cannot repeat, so the extended order may be
        // declared unique.
        extended.bUnique = 1;
        OSTREL_RETURN_IF_ERROR(indexes_.rebuildIndex(def, extended));
      }
      return store(flags);
    }
    case kChangeLogAttr: {
      if (!(typeWord & types::kIsArray) || (typeWord & types::kWidthMask) != 4 || !value ||
          length < 4) {
        return status::kInvalidParameter;
      }
      const std::uint32_t words = loadU32(value);
      // Three words make one entry: a count of 7 gives 2 entries and the last word is ignored.
      const std::uint32_t entries = words / 3;
      // The count is checked against the words really present before anything is created, which
      // keeps every read in the loop below inside the value.
      if (entries == 0 || words > (length - 4) / 4) return status::kInvalidParameter;
      OSTREL_RETURN_IF_ERROR(log_.create(entries));
      for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = value + 4 + 12 * i;
        // Only the low 8 bits of the third word are passed on.
        OSTREL_RETURN_IF_ERROR(log_.push(loadU32(e), loadU32(e + 4), loadU32(e + 8) & 0xFF));
      }
      return status::kOk;
    }
    case kDatasetContext:
    case kTableName:
      return store(kAttrRoundtrip);
    // The mode is both set in props_ and stored, with the round trip flags whatever the type word
    // says.
    case kUpdateMode:
      props_.updateMode = smallValue(typeWord, length, value);
      return store(kAttrRoundtrip);
    case kDatasetDelta:
    case kDelta:
      // The value is not read: the presence of either name marks the dataset as a delta.
      markDelta();
      return store(kAttrCopyToDelta | flags);
    case kReadOnlyAttr:
      props_.readOnly = smallValue(typeWord, length, value);
      return store(kAttrCopyToDelta | flags);
    case kLcid: {
      const std::uint32_t lcid = smallValue(typeWord, length, value);
      // An unknown locale leaves locale_ at 0, while the stored entry keeps the value as given.
      locale_ = platform::isValidLocale(lcid) ? lcid : 0;
      return store(kAttrCopyToDelta | flags);
    }
    case kDomainX:
    case kRecordX:
    case kDefaultX:
      // Constraints and defaults are kept for the evaluator and travel back as stored.
      return store(flags);
    // These names are accepted without effect or entry, so a packet that carries them still loads.
    case kDomainCl:
    case kRecordCl:
    case kDefaultCl:
      return status::kOk;
    case kAutoIncValue: {
      const std::uint32_t f = findAutoIncField();
      // Field 0 means that no autoincrement field was found; the value is then dropped without an
      // error.
      if (f != 0) {
        autoIncField_ = f;
        autoIncValue_ = static_cast<std::int32_t>(smallValue(typeWord, length, value));
      }
      return status::kOk;
    }
    case kFieldLinks: {
      std::vector<std::uint32_t> items;
      // The list holds the nested table's field number and then up to 16 master and 16 detail
      // fields.
      OSTREL_RETURN_IF_ERROR(arrayItems(typeWord, length, value, 1 + 2 * 16, items));
      if (items.empty()) return status::kInvalidParameter;
      // The items {5, 1, 2, 3, 4} give n = (5 - 1) / 2 = 2, so the link of field 5 gets master
      // fields 1, 2 and detail fields 3, 4. A leftover item of an even-sized list is ignored.
      const std::size_t n = (items.size() - 1) / 2;
      for (NestedLink& link : nested_) {
        if (link.fieldNo != items[0] || !link.child) continue;
        link.masterFields.assign(items.begin() + 1, items.begin() + 1 + n);
        link.detailFields.assign(items.begin() + 1 + n, items.begin() + 1 + 2 * n);
      }
      return status::kOk;
    }
    case kSemantics: {
      // The bits are moved to other positions: a value of 5 adds 0x4 and 0x20 to the semantics.
      // Bits are only added here, so a later value does not clear earlier ones.
      const std::uint32_t v = smallValue(typeWord, length, value);
      if (v & 0x1) props_.semantics |= 0x4;
      if (v & 0x2) props_.semantics |= 0x8;
      if (v & 0x4) props_.semantics |= 0x20;
      return store(flags);
    }
    case kDisableDeletes:
      // As with the other two DISABLE names, the name alone sets the switch; the value is stored
      // but not read.
      props_.disableDeletes = 1;
      return store(flags);
    case kDisableInserts:
      props_.disableInserts = 1;
      return store(flags);
    case kDisableEdits:
      props_.disableEdits = 1;
      return store(flags);
    default:
      return store(flags);
  }
}

// Changes this dataset only; its nested datasets need markNestedDelta.
void DSBASE::markDelta() {
  props_.isDelta = 1;
  props_.changeLogging = 0;
}

// Marks the datasets at every level below this one but not this one itself. Each link must already
// have its child, as it is used without a test.
void DSBASE::markNestedDelta() {
  for (NestedLink& link : nested_) {
    link.child->markDelta();
    link.child->markNestedDelta();
  }
}

StatusCode DSBASE::StoreAttribute(std::uint32_t fieldNo, const char* name, std::uint32_t typeWord,
                                  std::uint32_t length, const void* value) {
  platform::LockGuard guard(lock_);
  if (!name) return status::kInvalidParameter;
  // With a null value the numeric attributes read as 0, text as empty, and the array attributes
  // are refused.
  if (!value) length = 0;
  // The item lists and converted strings built by the apply methods can throw, and the caller
  // expects a status instead.
  try {
    if (fieldNo > 0) {
      if (fieldNo > fields_.size()) return status::kNotApplicable;
      return applyFieldAttribute(fields_[fieldNo - 1], fieldNo, name, typeWord, length, value);
    }
    return applyDatasetAttribute(knownAttributeCode(name), name, typeWord, length,
                                 static_cast<const std::uint8_t*>(value));
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
}

// Moves the entries from collapsed to expanded field numbers. The map is left in place, so a
// second run would translate numbers that are already expanded.
void DSBASE::renumberFieldAttributes() {
  if (collapsedToExpanded_.empty()) return;
  bool identity = true;
  for (std::size_t i = 0; identity && i < collapsedToExpanded_.size(); ++i) {
    // A map such as {1, 2, 3} changes nothing and ends the work early; {1, 2, 5} needs the pass
    // over the entries.
    identity = collapsedToExpanded_[i] == i + 1;
  }
  if (identity) return;
  for (std::uint32_t i = 0; i < attrs_.count(); ++i) {
    AttributeEntry& e = attrs_.at(i);
    // Field 0 stands for the dataset itself and has no place in the map.
    if (e.fieldNo != 0) e.fieldNo = expandedFieldNo(e.fieldNo);
  }
}

// Climbs from the field through its parents and folds its position at each array. The number must
// not be 0, which would index before the first field; FindAttribute keeps 0 away.
std::uint32_t DSBASE::attributeFieldOf(std::uint32_t fieldNo) const {
  // Every element of an array shares the attributes of the first element copy.
  std::uint32_t f = fieldNo;
  std::uint32_t parent = f <= fields_.size() ? fields_[f - 1].iFieldIDParent : 0;
  // A parent has to come before its field, and the depth limit ends the walk even if the parent
  // numbers form a cycle.
  for (int depth = 0; parent != 0 && parent < f && depth < 65536; ++depth) {
    const DSFLDDesc& p = fields_[parent - 1];
    // The array needs iUnits1 above 0 for the division, and iUnits2 at least as large so that the
    // span is not 0 in the modulo.
    if (p.iFldType == fld::Array && p.iUnits1 > 0 && p.iUnits2 >= p.iUnits1) {
      const std::uint32_t span = static_cast<std::uint32_t>(p.iUnits2 / p.iUnits1);
      // For an array at field 4 with iUnits1 3 and iUnits2 6 the span is 2 and the elements fill
      // fields 5 to 10. Field 10 has offset 5, and 5 % 2 = 1 maps it to field 6.
      f = parent + 1 + (f - parent - 1) % span;
    }
    parent = p.iFieldIDParent;
  }
  // Outer arrays are mapped after inner ones: an inner array in a later element block maps to
  // the same offset in the first block, and so does everything below it.
  return f;
}

bool DSBASE::attributeNameEquals(const char* a, const char* b) const {
  if (!props_.utf8Strings) {
    return types::equalsNoCaseAscii(a, b);
  }
  std::u16string wa;
  std::u16string wb;
  // A name that does not convert from UTF-8 can still be compared by the ASCII rule.
  if (!platform::multiByteToWide(platform::kCodePageUtf8, a, wa) ||
      !platform::multiByteToWide(platform::kCodePageUtf8, b, wb)) {
    return types::equalsNoCaseAscii(a, b);
  }
  if (wa == wb) return true;
  return platform::compareWide(0, true, wa, wb) == 0;
}

// Ordinal 0 searches by the name in *name; ordinal n takes the nth entry of the field and writes
// its name back. The output pointers are optional, except that a search by name needs name.
StatusCode DSBASE::FindAttribute(std::uint32_t ordinal, std::uint32_t fieldNo, const char** name,
                                 std::uint32_t* typeWord, std::uint32_t* length,
                                 const void** value) {
  platform::LockGuard guard(lock_);
  if (!attrs_.exists()) return status::kNotFound;
  // Only the search by name refuses a field number that is too large; a search by ordinal goes on
  // to look through the entries with the number as given.
  if (ordinal == 0 && (!name || !*name || fieldNo > fields_.size())) {
    return status::kInvalidParameter;
  }
  try {
    const std::uint32_t f =
        fieldNo != 0 && fieldNo <= fields_.size() ? attributeFieldOf(fieldNo) : fieldNo;
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; i < attrs_.count(); ++i) {
      const AttributeEntry& e = attrs_.at(i);
      if (e.fieldNo != f) continue;
      // The counter moves only for entries of the wanted field: if entries belong to fields 2, 0,
      // 2, then ordinal 2 of field 2 is the third entry.
      const bool match =
          ordinal != 0 ? ++seen == ordinal : attributeNameEquals(e.name.get(), *name);
      if (!match) continue;
      if (ordinal != 0 && name) *name = e.name.get();
      if (typeWord) *typeWord = e.typeWord;
      // This is the stored length: UTF-8 bytes for a UTF-16 type and no prefix for a varying one,
      // even though the type word still shows the original form.
      if (length) *length = e.length;
      if (value) *value = e.value.get();
      return status::kOk;
    }
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  return status::kNotFound;
}

// Compares the field number as given, without the mapping to the first array element that
// FindAttribute applies.
StatusCode DSBASE::RemoveAttribute(std::uint32_t fieldNo, const char* name) {
  platform::LockGuard guard(lock_);
  if (!name) return status::kInvalidParameter;
  for (std::uint32_t i = 0; i < attrs_.count(); ++i) {
    const AttributeEntry& e = attrs_.at(i);
    if (e.fieldNo == fieldNo && types::equalsNoCaseAscii(e.name.get(), name)) {
      // Only the first match goes; a duplicate stored later stays. State set when the attribute
      // was stored, such as props_.readOnly, is not undone.
      attrs_.removeAt(i);
      return status::kOk;
    }
  }
  return status::kNotFound;
}

// The result points either into the entry or into scratch, so the caller must keep scratch
// unchanged and the entry in the store while using it.
StatusCode DSBASE::writerAttribute(std::uint32_t i, std::string& scratch,
                                   WriterAttribute* out) const {
  if (!out || i >= attrs_.count()) return status::kInvalidParameter;
  const AttributeEntry& e = attrs_.at(i);
  out->name = e.name.get();
  out->fieldNo = e.fieldNo;
  out->typeWord = e.typeWord;
  out->length = e.length;
  out->value = e.value.get();
  const bool uni = types::packetTypeOf(e.typeWord) == types::ptUniString;
  const bool varying = (e.typeWord & types::kVarying) != 0;
  // Plain values are already in the writer's form and are handed out without a copy.
  if (!uni && !varying) return status::kOk;
  try {
    std::u16string wide;
    const std::uint8_t* bytes = e.value.get();
    std::size_t size = e.length;
    if (uni) {
      // Stored as UTF-8; the writer takes UTF-16.
      if (!platform::multiByteToWide(
              platform::kCodePageUtf8,
              std::string_view(reinterpret_cast<const char*>(e.value.get()), e.length), wide)) {
        return status::kInvalidParameter;
      }
      size = wide.size() * 2;
    }
    // A width of 0 here means that no prefix is written, as for a UTF-16 value that is not
    // varying.
    const std::uint32_t w = varying ? (e.typeWord & types::kWidthMask) : 0;
    // The size must fit the prefix, and for UTF-16 it must stay even so that no unit is split: 130
    // units are 260 bytes, which are cut to 254, or 127 units. Other types may use all 255.
    if (w == 1 && size > 0xFF) size = 0xFF & ~std::size_t{uni ? 1u : 0u};
    if (w == 2 && size > 0xFFFF) size = 0xFFFF & ~std::size_t{uni ? 1u : 0u};
    scratch.clear();
    scratch.reserve(w + size);
    // The prefix counts bytes, not characters, and is written low byte first.
    if (w == 1) scratch.push_back(static_cast<char>(size));
    if (w == 2) {
      scratch.push_back(static_cast<char>(size & 0xFF));
      scratch.push_back(static_cast<char>((size >> 8) & 0xFF));
    }
    if (w == 4) {
      for (int k = 0; k < 4; ++k) scratch.push_back(static_cast<char>((size >> (8 * k)) & 0xFF));
    }
    if (uni) {
      for (std::size_t k = 0; k < size / 2; ++k) {
        scratch.push_back(static_cast<char>(wide[k] & 0xFF));
        scratch.push_back(static_cast<char>(wide[k] >> 8));
      }
    } else {
      scratch.append(reinterpret_cast<const char*>(bytes), size);
    }
    // Taken only after the last append, since a growing string could move its buffer. The length
    // now includes the prefix.
    out->value = scratch.data();
    out->length = static_cast<std::uint32_t>(scratch.size());
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  return status::kOk;
}

}  // namespace ostrel
