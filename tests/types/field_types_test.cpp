// The type table: engine field types, packet type words, XML type names and subtypes.
#include "types/field_types.hpp"

#include <gtest/gtest.h>

#include <string>

#include "types/subtypes.hpp"

namespace ostrel::types {
namespace {

// Compares the type table with literal expected values in both directions: engine field types and
// XML type names against packet words, descriptor parts from packet words, and subtype codes
// against names. The kFieldWords table feeds two tests, the engine round trip and the XML name
// round trip, so a row added there is checked by both; the other tests use their own rows. Many
// outputs are preset to values no row expects, so a call that stores nothing fails. The tests
// share no state that changes and can run in any order.
struct FieldWordCase {
  std::int32_t fieldType;
  // For the String, VarBytes and UniString rows this picks the width of the length prefix: 254
  // gives a low half of 1 and 255 gives 2. For plain fixed types it is the low half itself, as in
  // Bcd, where 34 gives 0x0022.
  std::int32_t fldLen;
  // Nonzero only in the Adt, Array and NestedTable rows, where it fills the low half in place of
  // the length: NestedTable has length 4 and units 2, and its word ends in 0002.
  std::int32_t units1;
  PacketTypeWord word;
};

// Every engine field type with a packet form, and the word it is written with.
constexpr FieldWordCase kFieldWords[] = {
    {fld::String, 20, 0, 0x00490001},
    {fld::String, 254, 0, 0x00490001},
    {fld::String, 255, 0, 0x00490002},
    {fld::Date, 4, 0, 0x00060004},
    {fld::Blob, 4, 0, 0x004B0004},
    {fld::Boolean, 2, 0, 0x00030002},
    {fld::Int16, 2, 0, 0x00010002},
    {fld::Int32, 4, 0, 0x00010004},
    {fld::Float, 8, 0, 0x00040008},
    {fld::Bcd, 34, 0, 0x00050022},
    {fld::Bytes, 16, 0, 0x000B0010},
    {fld::Time, 4, 0, 0x00070004},
    {fld::TimeStamp, 8, 0, 0x00080008},
    {fld::UInt16, 2, 0, 0x00020002},
    {fld::UInt32, 4, 0, 0x00020004},
    {fld::Extended, 10, 0, 0x0004000A},
    {fld::VarBytes, 254, 0, 0x004B0001},
    {fld::VarBytes, 255, 0, 0x004B0002},
    {fld::Int64, 8, 0, 0x00010008},
    {fld::UInt64, 8, 0, 0x00020008},
    {fld::Adt, 0, 3, 0x010C0003},
    {fld::Array, 0, 5, 0x030D0005},
    {fld::NestedTable, 4, 2, 0x050E0002},
    {fld::SqlTimeStamp, 16, 0, 0x00110010},
    {fld::FmtBcd, 18, 0, 0x00120012},
    {fld::Single, 4, 0, 0x001B0004},
    {fld::Int8, 1, 0, 0x00010001},
    {fld::UInt8, 1, 0, 0x00020001},
    {fld::SqlTimeStampOffset, 20, 0, 0x00240014},
    {fld::Boolean8, 1, 0, 0x00030001},
    {fld::Boolean32, 4, 0, 0x00030004},
    {fld::UniString, 254, 0, 0x004A0001},
    {fld::UniString, 255, 0, 0x004A0002},
};

// A row belongs in the table only if its word leads back to the same engine type. Rows may differ
// in length alone, as the two String rows do, because only the type has to come back.
TEST(FieldTypes, EngineTypesGetTheirPacketWordsAndComeBack) {
  for (const auto& c : kFieldWords) {
    SCOPED_TRACE(c.fieldType);
    EXPECT_EQ(packetWordFromFieldType(c.fieldType, c.fldLen, c.units1), c.word);
    std::int32_t type = -1;
    std::uint32_t width = 99;
    ASSERT_EQ(fieldTypeFromPacketWord(c.word, type, width), status::kOk);
    EXPECT_EQ(type, c.fieldType);
    // The low half of a varying word is the size of its length prefix and not of the data, so the
    // reported width is 0 for 0x00490001 but 34 for 0x00050022.
    EXPECT_EQ(width, isVarying(c.word) ? 0u : widthOf(c.word));
  }
}

TEST(FieldTypes, TypesWithoutPacketFormGiveZeroOrUntyped) {
  EXPECT_EQ(packetWordFromFieldType(fld::Untyped, 0x00010004, 0), 0x00010004u);  // iFldLen as is
  // Length and units are both 8 here, so a zero result comes from the type code and not from empty
  // arguments.
  for (std::int32_t code : {16, 17, 26, 30, 35, 37, 0x1000, 0x1007 + 1, -1}) {
    EXPECT_EQ(packetWordFromFieldType(code, 8, 8), 0u) << code;
  }
  // Reference converts one way only: it gets a word built from units1, but 0x010F0004 below reads
  // as Untyped. That keeps it out of kFieldWords.
  EXPECT_EQ(packetWordFromFieldType(fld::Reference, 0, 7), 0x010F0007u);

  // Unknown packet types, odd widths and references read as Untyped, with success.
  for (PacketTypeWord w : {0x00000000u, 0x00130004u, 0x003F0004u, 0x00010003u, 0x00020010u,
                           0x00030008u, 0x00040006u, 0x001B0008u, 0x010F0004u}) {
    // Presetting -1 proves that Untyped is really stored for these words and not just left over.
    std::int32_t type = -1;
    std::uint32_t width = 0;
    EXPECT_EQ(fieldTypeFromPacketWord(w, type, width), status::kOk) << std::hex << w;
    EXPECT_EQ(type, fld::Untyped) << std::hex << w;
  }
}

TEST(FieldTypes, PacketWordSpecialCases) {
  std::int32_t type = 0;
  std::uint32_t width = 0;
  EXPECT_EQ(fieldTypeFromPacketWord(0x00040004, type, width), status::kOk);
  EXPECT_EQ(type, fld::Single);  // a 4-byte ptFloat
  // Varying bytes split by prefix width: 1 and 2 read as VarBytes, while 0x004B0004 is the Blob
  // row of kFieldWords.
  EXPECT_EQ(fieldTypeFromPacketWord(0x004B0002, type, width), status::kOk);
  EXPECT_EQ(type, fld::VarBytes);
  EXPECT_EQ(fieldTypeFromPacketWord(0x00100008, type, width), status::kOk);
  EXPECT_EQ(type, fld::Bytes);  // packet type 16 reads as bytes
  EXPECT_EQ(width, 8u);
  EXPECT_EQ(fieldTypeFromPacketWord(0x80490001, type, width), status::kOk);
  EXPECT_EQ(type, fld::String);  // the Roundtrip bit does not change the type
  // The array bit 0x00800000 is an error here, unlike an unknown packet type, which succeeds as
  // Untyped.
  EXPECT_EQ(fieldTypeFromPacketWord(0x00810004, type, width), status::kInvalidFieldType);

  // 0x80CB0002 has every flag set: 0x80000000 is the Roundtrip bit, 0x00800000 marks an array,
  // 0x00400000 marks a varying value, and the remaining 0x000B is ptBytes. With the varying flag
  // the low half 2 appears as both width and varyingWidth.
  const PacketWordParts p = splitPacketWord(0x80CB0002);
  EXPECT_EQ(p.packetType, ptBytes);
  EXPECT_EQ(p.width, 2u);
  EXPECT_EQ(p.varyingWidth, 2u);
  EXPECT_TRUE(p.isArray);
  // Without the varying flag varyingWidth stays 0, although the low half holds 0x10.
  EXPECT_EQ(splitPacketWord(0x000B0010).varyingWidth, 0u);
}

TEST(FieldTypes, DescriptorTypePart) {
  struct Case {
    PacketTypeWord word;
    FieldTypePart part;
  };
  // The low half goes to iUnits1 for Adt, Array and NestedTable, and to iFldLen for the fixed
  // types. NestedTable has a length of 4 as well, and the varying String gets length 0.
  const Case cases[] = {
      {0x010C0003, {fld::Adt, 0, true, 3}},         {0x030D0005, {fld::Array, 0, true, 5}},
      {0x050E0002, {fld::NestedTable, 4, true, 2}}, {0x00010004, {fld::Int32, 4, false, 0}},
      {0x00490001, {fld::String, 0, false, 0}},     {0x00050022, {fld::Bcd, 34, false, 0}},
  };
  for (const auto& c : cases) {
    FieldTypePart part{};
    ASSERT_EQ(fieldTypePartFromPacketWord(c.word, part), status::kOk);
    EXPECT_EQ(part.iFldType, c.part.iFldType);
    EXPECT_EQ(part.iFldLen, c.part.iFldLen);
    EXPECT_EQ(part.setsUnits1, c.part.setsUnits1);
    EXPECT_EQ(part.iUnits1, c.part.iUnits1);
  }
  FieldTypePart part{};
  EXPECT_EQ(fieldTypePartFromPacketWord(0x00810004, part), status::kInvalidFieldType);
}

TEST(FieldTypes, XmlTypeNamesRead) {
  struct Case {
    const char* name;
    PacketTypeWord word;
  };
  // Names match whatever their case. Text after "i4" is ignored, yet "datex" and "strings" are not
  // found, so the end of a name does not count equally for all entries. A name carries no length,
  // so the word holds a default one: "fixed" gives 0x20, "string" a prefix of 1.
  const Case cases[] = {
      {"boolean", 0x00030002},
      {"BOOLEAN", 0x00030002},
      {"bin.hex", 0x004B0001},
      {"date", 0x00060004},
      {"dateTime", 0x00080008},
      {"DATETIME", 0x00080008},
      {"fixedFMT", 0x00120020},
      {"FIXEDfmt", 0x00120020},
      {"fixed", 0x00050020},
      {"float", 0x00050020},
      {"f", 0x00050020},
      {"i", 0x00010004},
      {"int", 0x00010004},
      {"i4", 0x00010004},
      {"I4", 0x00010004},
      {"INT", 0x00010004},
      {"i1", 0x00010001},
      {"i2", 0x00010002},
      {"i8", 0x00010008},
      {"i4anything", 0x00010004},
      {"IntArray", 0x00810004},
      {"r4", 0x001B0004},
      {"r8", 0x00040008},
      {"r10", 0x0004000A},
      {"string", 0x00490001},
      {"string.uni", 0x004A0001},
      {"SQLdateTime", 0x00110010},
      {"sqldatetimeoffset", 0x00240014},
      {"time", 0x00070004},
      {"ui", 0x00020004},
      {"uint", 0x00020004},
      {"ui4", 0x00020004},
      {"UI4", 0x00020004},
      {"ui1", 0x00020001},
      {"ui2", 0x00020002},
      {"ui8", 0x00020008},
      {"UIntArray", 0x00820004},
      {"nested", 0x050E0000},
      {"NESTED", 0x050E0000},
      // Names the table does not hold.
      {"Money", 0},
      {"", 0},
      {"ix", 0},
      {"r2", 0},
      {"strings", 0},
      {"timestamp", 0},
      {"datex", 0},
      {"bool", 0},
      {"struct", 0},
      {"x", 0},
  };
  for (const auto& c : cases) {
    // The function has no status, so a zero word is its only sign of an unknown name.
    EXPECT_EQ(packetWordFromXmlTypeName(c.name), c.word) << c.name;
  }
}

TEST(FieldTypes, XmlTypeNamesWritten) {
  struct Case {
    PacketTypeWord word;
    const char* name;  // nullptr: no name
    // Nonzero only for fixed bytes: 0x000B0010 and 0x004B0004 share the name "bin.hex", and the
    // width 16 tells the first from the second.
    std::uint32_t width;
  };
  // Writing is not the mirror of reading: "ui8" and "r10" can be read, but the words 0x00020008
  // and 0x0004000A have no name to be written with.
  const Case cases[] = {
      {0x00010001, "i1", 0},
      {0x00010002, "i2", 0},
      {0x00010004, "i4", 0},
      {0x00010008, "i8", 0},
      {0x00810002, "IntArray", 0},
      {0x00820002, "UIntArray", 0},
      {0x00020001, "ui1", 0},
      {0x00020002, "ui2", 0},
      {0x00020004, "ui4", 0},
      {0x00030001, "boolean", 0},
      {0x00050022, "fixed", 0},
      {0x00120012, "fixedFMT", 0},
      {0x00060004, "date", 0},
      {0x00070004, "time", 0},
      {0x00080008, "dateTime", 0},
      {0x00110010, "SQLdateTime", 0},
      {0x00240014, "SQLdateTimeOffset", 0},
      {0x00040008, "r8", 0},
      {0x001B0004, "r4", 0},
      {0x00490002, "string", 0},
      {0x004A0001, "string.uni", 0},
      {0x004B0004, "bin.hex", 0},
      {0x000B0010, "bin.hex", 16},
      {0x050E0002, "nested", 0},
      {0x80490001, "string", 0},
      {0x00020008, nullptr, 0},
      {0x0004000A, nullptr, 0},
      {0x00040004, nullptr, 0},
      {0x010C0003, nullptr, 0},
      {0x030D0005, nullptr, 0},
      {0x010F0004, nullptr, 0},
      {0x00100004, nullptr, 0},
      {0x00000000, nullptr, 0},
      {0x00130004, nullptr, 0},
      {0x00010003, nullptr, 0},
  };
  for (const auto& c : cases) {
    // Both outputs start with wrong values because the rows without a name also require an empty
    // name and a zero width to be stored.
    std::string_view name = "unset";
    std::uint32_t width = 99;
    const StatusCode s = xmlTypeNameFromPacketWord(c.word, name, width);
    if (c.name) {
      EXPECT_EQ(s, status::kOk) << std::hex << c.word;
      EXPECT_EQ(name, c.name) << std::hex << c.word;
    } else {
      EXPECT_EQ(s, status::kXmlFieldType) << std::hex << c.word;
      EXPECT_TRUE(name.empty());
    }
    EXPECT_EQ(width, c.width) << std::hex << c.word;
  }
  std::string_view name;
  std::uint32_t width = 0;
  // An array of strings gives kInvalidFieldType, not kXmlFieldType; the integer arrays above do
  // have names.
  EXPECT_EQ(xmlTypeNameFromPacketWord(0x00C90001, name, width), status::kInvalidFieldType);
}

// Compares names and packet types, not whole words, since the name loses the width: Bytes
// 0x000B0010 is written as "bin.hex", which reads back as 0x004B0001, and that is written as
// "bin.hex" again.
TEST(FieldTypes, EveryXmlNameReadsBackToAWordWithTheSameName) {
  for (const auto& c : kFieldWords) {
    std::string_view name;
    std::uint32_t width = 0;
    // Rows such as Adt, UInt64 and Extended have no XML name, so there is nothing to read back.
    if (xmlTypeNameFromPacketWord(c.word, name, width) != status::kOk) continue;
    const PacketTypeWord back = packetWordFromXmlTypeName(name);
    std::string_view again;
    ASSERT_EQ(xmlTypeNameFromPacketWord(back, again, width), status::kOk) << name;
    EXPECT_EQ(again, name);
    EXPECT_EQ(packetTypeOf(back), packetTypeOf(c.word)) << name;
  }
}

TEST(Subtypes, LookupsBothWays) {
  std::string_view name;
  std::int32_t code = 0;
  for (const SubtypeEntry& e : kSubtypeTable) {
    // The table ends with an empty-named entry. It must not enter the round trip, because looking
    // up an empty name reports kNotFound.
    if (e.szName[0] == '\0') break;
    ASSERT_EQ(subtypeNameFromCode(e.iCode, name), status::kOk);
    EXPECT_EQ(name, e.szName);
    ASSERT_EQ(subtypeCodeFromName(name, code), status::kOk);
    EXPECT_EQ(code, e.iCode);
  }
  EXPECT_EQ(subtypeCodeFromName("text", code), status::kOk);
  EXPECT_EQ(code, subtype::Text);
  EXPECT_EQ(subtypeCodeFromName("WIDETEXT", code), status::kOk);
  EXPECT_EQ(code, subtype::WideText);
  EXPECT_EQ(subtypeNameFromCode(38, name), status::kOk);
  EXPECT_EQ(name, "Guid");
  EXPECT_EQ(subtypeNameFromCode(70, name), status::kOk);
  EXPECT_EQ(name, "Reference");

  EXPECT_EQ(subtypeCodeFromName("Memo", code), status::kNotFound);
  // A failed lookup overwrites the code with 255, which is also the code of the end entry, so
  // callers need the status to tell the two apart.
  EXPECT_EQ(code, 255);
  EXPECT_EQ(subtypeCodeFromName("", code), status::kNotFound);  // the empty entry is the end
  EXPECT_EQ(code, 255);
  // Codes 0 and 255 both leave an empty name; only the status shows that 255 is in the table and 0
  // is not.
  EXPECT_EQ(subtypeNameFromCode(0, name), status::kNotFound);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(subtypeNameFromCode(39, name), status::kNotFound);
  EXPECT_EQ(subtypeNameFromCode(255, name), status::kOk);  // the last, empty-named entry
  EXPECT_TRUE(name.empty());
}

}  // namespace
}  // namespace ostrel::types
