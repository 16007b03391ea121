// Fidelity of conversions: what the engine writes in any form loads again (closure), and a
// packet it wrote saves to the same bytes in the same form (fixpoint). Each case is a packet
// that once came back changed, or in a form the engine itself refused.
#include <gtest/gtest.h>

#include <string>

#include "load_save_fixture.hpp"

namespace ostrel::test {
namespace {

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
bool contains(const Bytes& b, const std::string& what) {
  return str(b).find(what) != std::string::npos;
}

constexpr std::uint32_t kModes[] = {0, 5, 13};

// Converts `in` to each form, then the result again in the same form: the second conversion
// must load and give the bytes of the first.
void expectClosedAndFixed(const Bytes& in) {
  for (const std::uint32_t mode : kModes) {
    SCOPED_TRACE("stream mode " + std::to_string(mode));
    const Conversion first = convertTo(in, mode);
    ASSERT_EQ(first.status, 0u);
    const Conversion second = convertTo(first.out, mode);
    ASSERT_EQ(second.status, 0u) << str(first.out);
    if (mode == 0)
      EXPECT_EQ(hex(second.out), hex(first.out));
    else
      EXPECT_EQ(str(second.out), str(first.out));
    // Across forms too: the other forms of what was written load and come back to it.
    for (const std::uint32_t other : kModes) {
      if (other == mode) continue;
      const Conversion there = convertTo(first.out, other);
      ASSERT_EQ(there.status, 0u) << other;
      const Conversion back = convertTo(there.out, mode);
      ASSERT_EQ(back.status, 0u) << other;
      if (mode != 0) {
        EXPECT_EQ(str(back.out), str(first.out)) << other;
      }
    }
  }
}

Bytes build(std::uint16_t columns, const std::function<void(PacketBuilder&)>& fill) {
  PacketBuilder b(columns);
  fill(b);
  Bytes p = b.take();
  EXPECT_EQ(b.failure, 0u);
  return p;
}

// An "Autoinc" field without AUTOINCVALUE, at the top level and in a nested table: no
// AUTOINCVALUE appears in any form.
TEST(Fidelity, AutoincFieldWithoutNextValueGainsNoAttribute) {
  const Bytes top = build(2, [](PacketBuilder& b) {
    b.col("ID", kInt32, 0x02).subtype("Autoinc").col("V", kInt32);
    b.row(0).i32(1).i32(7);
  });
  const Bytes nested = build(4, [](PacketBuilder& b) {
    b.col("ID", kInt32).col("Kids", nestedWord(2)).col("K", kInt32, 0x02).subtype("Autoinc");
    b.col("V", kInt32).endLevel();
    b.row(0).i32(1).i32(1).row(0).i32(5).i32(6);
  });
  for (const Bytes* in : {&top, &nested}) {
    for (const std::uint32_t mode : kModes) {
      const Conversion out = convertTo(*in, mode);
      ASSERT_EQ(out.status, 0u);
      EXPECT_FALSE(contains(out.out, "AUTOINCVALUE")) << mode;
      if (mode == 0) {
        EXPECT_EQ(hex(out.out), hex(*in));
      }
    }
    expectClosedAndFixed(*in);
  }
}

// A descending key read back from XML keeps its sign: XML to XML is byte for byte.
TEST(Fidelity, DescendingKeyListKeepsItsValueThroughXml) {
  const Bytes in = build(2, [](PacketBuilder& b) {
    b.col("A", kInt32).col("B", kInt32).dsAttr("DEFAULT_ORDER", kKeyList, list16({0x8002}));
    b.row(0).i32(1).i32(10).row(0).i32(2).i32(30).row(0).i32(3).i32(20);
  });
  const Conversion xml = convertTo(in, 5);
  ASSERT_EQ(xml.status, 0u);
  EXPECT_TRUE(contains(xml.out, "DEFAULT_ORDER=\"-32766\"")) << str(xml.out);
  // Highest B first.
  EXPECT_TRUE(contains(xml.out, "<ROW A=\"2\" B=\"30\"/><ROW A=\"3\" B=\"20\"/><ROW A=\"1\""))
      << str(xml.out);
  expectClosedAndFixed(in);
  expectClosedAndFixed(xml.out);
}

// A BCD column without a precision holds one digit: the first save already declares the length
// of that precision, as every later save does.
TEST(Fidelity, BcdColumnWithoutPrecisionIsStableFromTheFirstSave) {
  const Bytes binary = build(2, [](PacketBuilder& b) {
    b.col("ID", kInt32).col("Amount", 0x00050022);
    b.row(0).i32(1).nul();
  });
  const std::string xml =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
      "<FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"Amount\" "
      "fieldtype=\"fixed\"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW ID=\"1\" "
      "Amount=\"7\"/></ROWDATA></DATAPACKET>";
  for (const Bytes& in : {binary, bytes(xml)}) {
    expectClosedAndFixed(in);
    const Conversion first = convertTo(in, 0);
    ASSERT_EQ(first.status, 0u);
    EXPECT_NE(hex(first.out).find("41 6D 6F 75 6E 74 03 00 05 00"), std::string::npos)
        << hex(first.out);
  }
}

// A DEFAULT_ORDER whose items are not integers is refused at load, in both forms.
TEST(Fidelity, KeyListOfAnotherItemTypeIsRefused) {
  const Bytes in = build(2, [](PacketBuilder& b) {
    b.col("A", kInt32).col("B", kInt32);
    b.dsAttr("DEFAULT_ORDER", 0x00830004, list32({1, 1}));
    b.row(0).i32(1).i32(2);
  });
  for (const std::uint32_t mode : kModes) {
    EXPECT_EQ(convertTo(in, mode).status, status::kInvalidParameter) << mode;
  }
}

// An attribute of a nested table or reference type has no value form: refused at load. (One
// of a record or array type holds no bytes and is passed over like any empty value.)
TEST(Fidelity, AttributeOfACompositeTypeIsRefused) {
  for (const std::uint32_t word : {nestedWord(1), 0x010F0004u}) {
    const Bytes in = build(1, [word](PacketBuilder& b) {
      b.col("A", kInt32).dsAttr("X", word, le<std::uint32_t>(7));
      b.row(0).i32(1);
    });
    EXPECT_EQ(convertTo(in, 0).status, status::kInvalidFieldType) << std::hex << word;
  }
  for (const std::uint32_t word : {adtWord(1), arrayWord(1)}) {
    const Bytes in = build(1, [word](PacketBuilder& b) {
      b.col("A", kInt32).dsAttr("X", word, le<std::uint32_t>(7));
      b.row(0).i32(1);
    });
    const Conversion out = convertTo(in, 5);
    ASSERT_EQ(out.status, 0u) << std::hex << word;
    EXPECT_FALSE(contains(out.out, "<PARAM ")) << str(out.out);
  }
}

// An element with two attributes of the same name is not well-formed XML.
TEST(Fidelity, DuplicateAttributeOfAnElementIsRefused) {
  const std::string cases[] = {
      "<FIELD attrname=\"M\" fieldtype=\"bin.hex\" SUBTYPE=\"Bogus\" SUBTYPE=\"Text\"/>",
      "<FIELD attrname=\"M\" attrname=\"N\" fieldtype=\"i4\"/>",
  };
  for (const std::string& field : cases) {
    const std::string xml =
        "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
        "<FIELDS>" +
        field + "</FIELDS><PARAMS/></METADATA><ROWDATA/></DATAPACKET>";
    const Conversion out = convertTo(bytes(xml), 0);
    EXPECT_EQ(out.status, status::kMismatch) << field;
  }
  // A row element naming a value twice gives its first value, and what is written loads back.
  const std::string rows =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
      "<FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
      "<ROW A=\"1\" A=\"2\"/></ROWDATA></DATAPACKET>";
  const Conversion out = convertTo(bytes(rows), 5);
  ASSERT_EQ(out.status, 0u);
  EXPECT_TRUE(contains(out.out, "<ROW A=\"1\"/>")) << str(out.out);
  expectClosedAndFixed(bytes(rows));
}

// A binary column may carry an attribute twice: what is written of it loads back.
TEST(Fidelity, RepeatedColumnAttributeOfABinaryPacketLoadsBack) {
  const Bytes in = build(2, [](PacketBuilder& b) {
    b.col("ID", kInt32).col("M", kBlob).subtype("Bogus").subtype("Text");
    b.row(0).i32(1).str("memo");
  });
  expectClosedAndFixed(in);
}

// A column name made only of a zero byte is no name: refused at load like an empty one.
TEST(Fidelity, ColumnNameOfAZeroByteIsRefused) {
  const Bytes ok = build(1, [](PacketBuilder& b) {
    b.col("Z", kInt32);
    b.row(0).i32(1);
  });
  // The one-byte name "Z" follows the 2-byte header fields; put a zero in its place.
  Bytes damaged = ok;
  bool replaced = false;
  for (std::size_t i = 0; i + 1 < damaged.size(); ++i) {
    if (damaged[i] == 1 && damaged[i + 1] == 'Z') {
      damaged[i + 1] = 0;
      replaced = true;
      break;
    }
  }
  ASSERT_TRUE(replaced);
  EXPECT_EQ(convertTo(damaged, 0).status, status::kFieldNameNull);
}

// The same from XML: an empty name, or one whose first character is a zero.
TEST(Fidelity, XmlColumnWithoutANameIsRefused) {
  for (const char* field : {"<FIELD attrname=\"\" fieldtype=\"i4\"/>",
                            "<FIELD fieldname=\"&#0;A\" attrname=\"A\" fieldtype=\"i4\"/>"}) {
    const std::string xml =
        "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
        "<FIELDS>" +
        std::string(field) + "</FIELDS><PARAMS/></METADATA><ROWDATA/></DATAPACKET>";
    EXPECT_EQ(convertTo(bytes(xml), 0).status, status::kFieldNameNull) << field;
  }
}

// A table attribute longer than its XML type's 1-byte length prefix counts is kept whole, in
// every form, and no multi-byte character is cut.
TEST(Fidelity, LongStringAttributeIsKeptWhole) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\xC3\xBC";  // 400 bytes of UTF-8
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET "
      "Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS>"
      "<PARAMS TABLENAME=\"" +
      name + "\"/></METADATA><ROWDATA><ROW A=\"1\"/></ROWDATA></DATAPACKET>";
  const Conversion utf8 = convertTo(bytes(xml), 13);
  ASSERT_EQ(utf8.status, 0u);
  EXPECT_TRUE(contains(utf8.out, "TABLENAME=\"" + name + "\"")) << str(utf8.out);
  expectClosedAndFixed(bytes(xml));
}

// A nested table or element-form column whose name begins like the row elements' ("ROW"): an
// empty-element row before a row with children does not take that row for its value.
TEST(Fidelity, EmptyRowDoesNotTakeTheNextRowForItsChildren) {
  const std::string head =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
      "<FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"ROWK\" "
      "fieldtype=\"nested\"><FIELDS><FIELD attrname=\"Q\" fieldtype=\"i2\"/></FIELDS><PARAMS/>"
      "</FIELD><FIELD tagname=\"ROWE\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  const std::string rows =
      "<ROW A=\"1\"/><ROW A=\"2\"><ROWK><ROWROWK Q=\"5\"/></ROWK><ROWE>7</ROWE></ROW>"
      "<ROW A=\"3\"/>";
  const std::string xml = head + rows + "</ROWDATA></DATAPACKET>";
  const Conversion out = convertTo(bytes(xml), 5);
  ASSERT_EQ(out.status, 0u);
  EXPECT_TRUE(contains(out.out,
                       "<ROW A=\"1\"/><ROW A=\"2\" ROWE=\"7\"><ROWK><ROWROWK Q=\"5\"/>"
                       "</ROWK></ROW><ROW A=\"3\"/>"))
      << str(out.out);
  expectClosedAndFixed(bytes(xml));
}

// A nested table whose columns are marked as links twice: the first is its link, which a save
// without change log leaves out; the other keeps its values through every later save.
TEST(Fidelity, SecondLinkColumnOfANestedTableKeepsItsValues) {
  const Bytes in = build(4, [](PacketBuilder& b) {
    b.col("ID", kInt32).col("Kids", nestedWord(2)).col("L", kInt32, 0x08).col("W", kInt32, 0x08);
    b.endLevel();
    b.row(0).i32(1).i32(1).row(0).i32(0).i32(77);
  });
  const Conversion first = convertTo(in, 0);
  ASSERT_EQ(first.status, 0u);
  const Conversion xml = convertTo(first.out, 5);
  ASSERT_EQ(xml.status, 0u);
  EXPECT_TRUE(contains(xml.out, "W=\"77\"")) << str(xml.out);
  expectClosedAndFixed(in);
}

// A value's own "&" before a byte 0x01 is text, not the start of a character reference.
TEST(Fidelity, AmpersandBeforeByteOneIsKept) {
  const Bytes in = build(2, [](PacketBuilder& b) {
    b.col("ID", kInt32).col("S", kString1).width(10);
    b.row(0).i32(1).str(
        "a&\x01"
        "b");
  });
  const Conversion xml = convertTo(in, 5);
  ASSERT_EQ(xml.status, 0u);
  EXPECT_TRUE(contains(xml.out,
                       "S=\"a&amp;\x01"
                       "b\""))
      << str(xml.out);
  expectClosedAndFixed(in);
}

// A text key over letters beyond ASCII compares the values in the dataset's code page: distinct
// words are no key violation, and the rows come in the locale's order.
TEST(Fidelity, TextKeyBeyondAsciiComparesInTheCodePage) {
  for (const char* decl : {"<?xml version=\"1.0\" standalone=\"yes\"?>",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"}) {
    const bool utf8 = std::string(decl).find("UTF-8") != std::string::npos;
    const std::string ae = utf8 ? "\xC3\x84" : "\xC4", oe = utf8 ? "\xC3\x96" : "\xD6";
    const std::string xml =
        std::string(decl) +
        "  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"W\" "
        "fieldtype=\"string\" "
        "WIDTH=\"10\"/></FIELDS><PARAMS LCID=\"1031\" DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\"/>"
        "</METADATA><ROWDATA><ROW W=\"" +
        oe + "rger\"/><ROW W=\"apfel\"/><ROW W=\"" + ae + "rger\"/></ROWDATA></DATAPACKET>";
    const Conversion out = convertTo(bytes(xml), 5);
    ASSERT_EQ(out.status, 0u) << decl;
    EXPECT_TRUE(contains(out.out, "<ROW W=\"apfel\"/><ROW W=\"\xC4rger\"/><ROW W=\"\xD6rger\"/>"))
        << str(out.out);
  }
}

// A modified row's values left unchanged are left out of its XML form; read back they are
// unchanged again (the earlier version's), not null: binary to XML to binary is the binary.
TEST(Fidelity, UnchangedValuesOfAModifiedRowSurviveXml) {
  const Bytes in = build(3, [](PacketBuilder& b) { changeLogPacket(b); });
  const Conversion binary = convertTo(in, 0);
  ASSERT_EQ(binary.status, 0u);
  for (const std::uint32_t mode : {5u, 13u}) {
    const Conversion xml = convertTo(in, mode);
    ASSERT_EQ(xml.status, 0u);
    const Conversion back = convertTo(xml.out, 0);
    ASSERT_EQ(back.status, 0u);
    // The columns read from XML carry the attribute-form bit; the change log and the rows are
    // those of the binary form, the modified row's unchanged marks among them.
    const std::string log = hex(text("CHANGE_LOG"));
    const std::string a = hex(back.out), b = hex(binary.out);
    ASSERT_NE(b.find(log), std::string::npos);
    EXPECT_EQ(a.substr(std::min(a.find(log), a.size())), b.substr(b.find(log))) << str(xml.out);
  }
}

// A decimal table attribute read from XML writes back in every form.
TEST(Fidelity, DecimalParamReadsAndWritesBack) {
  const std::string xml =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
      "<FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS><PARAM Name=\"RATE\" "
      "Value=\"12.5\" Type=\"fixed\"/></PARAMS></METADATA><ROWDATA/></DATAPACKET>";
  const Conversion out = convertTo(bytes(xml), 5);
  ASSERT_EQ(out.status, 0u);
  EXPECT_TRUE(contains(out.out, "Name=\"RATE\" Value=\"12.5")) << str(out.out);
  expectClosedAndFixed(bytes(xml));
  // A text that is no number is a zero, not the bytes an earlier attribute left behind.
  const std::string empty =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
      "<FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS><PARAM Name=\"N\" "
      "Value=\"123456789\" Type=\"i8\"/><PARAM Name=\"E\" Value=\"\" Type=\"fixed\"/></PARAMS>"
      "</METADATA><ROWDATA/></DATAPACKET>";
  const Conversion zero = convertTo(bytes(empty), 5);
  ASSERT_EQ(zero.status, 0u);
  EXPECT_TRUE(contains(zero.out, "Name=\"E\" Value=\"0.0000000000000000\"")) << str(zero.out);
  expectClosedAndFixed(bytes(empty));
}

}  // namespace
}  // namespace ostrel::test
