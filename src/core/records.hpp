// Fixed-layout records shared by the engine, the packet reader and writer, the indexes and the
// cursor. In memory they are plain structs; their byte forms (76, 236 and 325 bytes,
// little-endian, no padding) are read and written field by field with the functions below.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/byte_order.hpp"

namespace ostrel {

// Field attribute bits (iFldAttr).
inline constexpr std::uint32_t faHiddenCol = 0x01;
inline constexpr std::uint32_t faReadonly = 0x02;
inline constexpr std::uint32_t faRequired = 0x04;
inline constexpr std::uint32_t faLink = 0x08;
inline constexpr std::uint32_t faUnNamed = 0x10;
inline constexpr std::uint32_t faFixed = 0x20;

// One field descriptor.
struct DSFLDDesc {
  char szName[32];               // 8-bit name, zero-terminated, at most 31 bytes
  std::int32_t iFldType;         // engine field type
  std::int32_t iFldSubType;      // subtype code; 0 none; 255 unknown subtype name
  std::int32_t iUnits1;          // declared width / precision / child count / element count
  std::int32_t iUnits2;          // decimals, or descendant count of Adt and Array
  std::int32_t iFldLen;          // bytes in a record buffer (computed)
  std::int32_t iFldOffsInRec;    // value offset in a record buffer (computed)
  std::int32_t iNullOffsInRec;   // null byte offset in a record buffer (computed)
  std::uint16_t iFieldID;        // 1-based position in the expanded list (computed)
  std::uint16_t iFieldIDParent;  // enclosing Adt/Array field, 0 at top level (computed)
  std::int32_t bCalculated;      // 0 data, nonzero calculated, 2 added by AddCalcField
  std::int32_t iFldAttr;         // attribute bits; low 16 travel in packets
  std::int32_t iOptParameters;   // caller's attribute count; not used by the engine
};

inline constexpr std::size_t kDSFLDDescSize = 76;

inline void encodeFieldDesc(const DSFLDDesc& d, std::uint8_t* out) {
  std::memcpy(out, d.szName, 32);
  storeI32(out + 32, d.iFldType);
  storeI32(out + 36, d.iFldSubType);
  storeI32(out + 40, d.iUnits1);
  storeI32(out + 44, d.iUnits2);
  storeI32(out + 48, d.iFldLen);
  storeI32(out + 52, d.iFldOffsInRec);
  storeI32(out + 56, d.iNullOffsInRec);
  storeU16(out + 60, d.iFieldID);
  storeU16(out + 62, d.iFieldIDParent);
  storeI32(out + 64, d.bCalculated);
  storeI32(out + 68, d.iFldAttr);
  storeI32(out + 72, d.iOptParameters);
}

inline void decodeFieldDesc(const std::uint8_t* in, DSFLDDesc& d) {
  std::memcpy(d.szName, in, 32);
  d.szName[31] = 0;
  d.iFldType = loadI32(in + 32);
  d.iFldSubType = loadI32(in + 36);
  d.iUnits1 = loadI32(in + 40);
  d.iUnits2 = loadI32(in + 44);
  d.iFldLen = loadI32(in + 48);
  d.iFldOffsInRec = loadI32(in + 52);
  d.iNullOffsInRec = loadI32(in + 56);
  d.iFieldID = loadU16(in + 60);
  d.iFieldIDParent = loadU16(in + 62);
  d.bCalculated = loadI32(in + 64);
  d.iFldAttr = loadI32(in + 68);
  d.iOptParameters = loadI32(in + 72);
}

inline constexpr int kMaxKeyFields = 16;
using DSKEY = std::int32_t[kMaxKeyFields];
using DSKEYBOOL = std::int32_t[kMaxKeyFields];

// One index description.
struct DSIDXDesc {
  char szName[32];           // zero-terminated, at most 31 characters
  std::int32_t iFields;      // number of key fields, 0 to 16
  DSKEY iKeyFields;          // 1-based field numbers, in key order
  std::int32_t iKeyLen;      // sum of the key fields' iFldLen (computed)
  std::int32_t bUnique;      // 0 not unique, 1 unique, 2 primary key
  DSKEYBOOL bDescending;     // per key field
  DSKEYBOOL bCaseInsensitive;  // per key field
};

inline constexpr std::size_t kDSIDXDescSize = 236;

inline void encodeIndexDesc(const DSIDXDesc& d, std::uint8_t* out) {
  std::memcpy(out, d.szName, 32);
  storeI32(out + 32, d.iFields);
  for (int i = 0; i < kMaxKeyFields; ++i) storeI32(out + 36 + 4 * i, d.iKeyFields[i]);
  storeI32(out + 100, d.iKeyLen);
  storeI32(out + 104, d.bUnique);
  for (int i = 0; i < kMaxKeyFields; ++i) storeI32(out + 108 + 4 * i, d.bDescending[i]);
  for (int i = 0; i < kMaxKeyFields; ++i) storeI32(out + 172 + 4 * i, d.bCaseInsensitive[i]);
}

inline void decodeIndexDesc(const std::uint8_t* in, DSIDXDesc& d) {
  std::memcpy(d.szName, in, 32);
  d.szName[31] = 0;
  d.iFields = loadI32(in + 32);
  for (int i = 0; i < kMaxKeyFields; ++i) d.iKeyFields[i] = loadI32(in + 36 + 4 * i);
  d.iKeyLen = loadI32(in + 100);
  d.bUnique = loadI32(in + 104);
  for (int i = 0; i < kMaxKeyFields; ++i) d.bDescending[i] = loadI32(in + 108 + 4 * i);
  for (int i = 0; i < kMaxKeyFields; ++i) d.bCaseInsensitive[i] = loadI32(in + 172 + 4 * i);
}

// The dataset's properties as QueryProps reports them.
struct DatasetProps {
  char szName[261];
  std::int32_t iFields;       // collapsed count when property 11 is set, else expanded
  std::int32_t iRecBufSize;   // bytes of one record buffer
  std::int32_t iBookMarkSize; // always 20
  std::int32_t bReadOnly;     // property 1
  std::int32_t iIndexes;      // client-visible indexes
  std::int32_t iAttributes;   // stored attributes
  std::int32_t bDelta;        // the dataset holds a change set
  std::int32_t lcLocale;      // LCID attribute, 0 when none
  std::uint8_t reserved[32];
};

inline constexpr std::size_t kDatasetPropsSize = 325;

inline void encodeDatasetProps(const DatasetProps& p, std::uint8_t* out) {
  std::memcpy(out, p.szName, 261);
  storeI32(out + 261, p.iFields);
  storeI32(out + 265, p.iRecBufSize);
  storeI32(out + 269, p.iBookMarkSize);
  storeI32(out + 273, p.bReadOnly);
  storeI32(out + 277, p.iIndexes);
  storeI32(out + 281, p.iAttributes);
  storeI32(out + 285, p.bDelta);
  storeI32(out + 289, p.lcLocale);
  std::memcpy(out + 293, p.reserved, 32);
}

// One column as it passes between the engine and a packet reader or writer.
struct PacketColumnDesc {
  char name[32];              // zero-terminated, at most 31 characters
  std::uint32_t typeWord;     // packet type word
  std::uint16_t attributeWord;  // low 16 bits of iFldAttr
};

// The kind of one row value.
enum class ValueKind : std::int32_t { Present = 0, Null = 1, Unchanged = 2 };

}  // namespace ostrel
