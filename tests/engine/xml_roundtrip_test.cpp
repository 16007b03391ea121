// Conversions through the XML forms: every sample packet that has an XML form converts XML to
// XML without a change, in both encodings, and its binary form read back from XML converts to
// the same XML again.
#include <gtest/gtest.h>

#include <string>

#include "load_save_fixture.hpp"
#include "types/base64.hpp"

namespace ostrel::test {
namespace {

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What the first XML pass changes, by design: an 8-bit string attribute written as a PARAM has
// no Type and reads back as a UTF-16 string; key lists written with 2-byte items read back with
// 4-byte items. After that pass the XML form is a fixed point.
bool firstPassMayDiffer(const std::string& name) { return name == "flat" || name == "attributes"; }

TEST(XmlRoundTrip, EverySamplePacketWithAnXmlFormIsStable) {
  int converted = 0;
  for (const SamplePacket& sample : samplePackets()) {
    StatusCode built = 0;
    const Bytes original = sample.build(built);
    ASSERT_EQ(built, 0u) << sample.name;
    for (const std::uint32_t mode : {5u, 13u}) {
      SCOPED_TRACE(std::string(sample.name) + (mode == 5 ? " xml" : " xml-utf8"));
      const Conversion first = convertTo(original, mode);
      if (first.status == status::kXmlFieldType || first.status == status::kXmlDelayedFetch) {
        continue;  // records, arrays and values not fetched have no XML form
      }
      ASSERT_EQ(first.status, 0u);
      ++converted;
      const Conversion xml = convertTo(first.out, mode);
      ASSERT_EQ(xml.status, 0u);
      if (!firstPassMayDiffer(sample.name)) {
        EXPECT_EQ(text(xml.out), text(first.out));
      }
      // XML to XML is unchanged.
      const Conversion again = convertTo(xml.out, mode);
      ASSERT_EQ(again.status, 0u);
      EXPECT_EQ(text(again.out), text(xml.out));
      // XML to binary and back to XML is unchanged too.
      const Conversion binary = convertTo(xml.out, 0);
      ASSERT_EQ(binary.status, 0u);
      const Conversion back = convertTo(binary.out, mode);
      ASSERT_EQ(back.status, 0u);
      EXPECT_EQ(text(back.out), text(xml.out));
    }
  }
  EXPECT_GE(converted, 4);
}

// A blob column without a subtype is written as bin.hex with no width; it reads back as the
// blob it was, and an empty value in it reads as null.
TEST(XmlRoundTrip, BlobColumnWithoutSubtype) {
  const std::string xml =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
      "<FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"B\" "
      "fieldtype=\"bin.hex\"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW ID=\"1\" B=\"\"/>"
      "<ROW ID=\"2\" B=\"QUJD\"/></ROWDATA></DATAPACKET>";
  const Conversion binary = convertTo(Bytes(xml.begin(), xml.end()), 0);
  ASSERT_EQ(binary.status, 0u);
  const Conversion back = convertTo(binary.out, 5);
  ASSERT_EQ(back.status, 0u);
  EXPECT_NE(text(back.out).find("<ROW ID=\"1\"/><ROW ID=\"2\" B=\"QUJD\"/>"), std::string::npos)
      << text(back.out);
}

// Blob values short and longer than the loader's first value buffer, next to empty and absent
// ones, read from XML into binary and back unchanged.
TEST(XmlRoundTrip, BlobValuesOfEveryLength) {
  std::string rows;
  std::string expected;
  const std::size_t lengths[] = {1, 2, 3, 57, 255, 256, 1000, 5000, 3};
  int id = 0;
  for (const std::size_t n : lengths) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + n) & 0xFF);
    std::string b64(types::base64EncodedLength(n) + 1, '\0');
    b64.resize(
        types::encodeBase64(reinterpret_cast<const std::uint8_t*>(bytes.data()), n, b64.data()));
    const std::string row = "<ROW ID=\"" + std::to_string(++id) + "\" B=\"" + b64 + "\"/>";
    rows += row + "<ROW ID=\"" + std::to_string(++id) + "\"/>";
    expected += row + "<ROW ID=\"" + std::to_string(id) + "\"/>";
  }
  const std::string xml =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
      "<FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"B\" "
      "fieldtype=\"bin.hex\"/></FIELDS><PARAMS/></METADATA><ROWDATA>" +
      rows + "<ROW ID=\"99\" B=\"\"/></ROWDATA></DATAPACKET>";
  const Conversion binary = convertTo(Bytes(xml.begin(), xml.end()), 0);
  ASSERT_EQ(binary.status, 0u);
  const Conversion back = convertTo(binary.out, 5);
  ASSERT_EQ(back.status, 0u);
  EXPECT_NE(text(back.out).find("<ROWDATA>" + expected + "<ROW ID=\"99\"/></ROWDATA>"),
            std::string::npos)
      << text(back.out);
}

// An absent fixed-width value of a plain row is null, just as an empty one: both read into the
// same binary packet, for every kind of value read straight into the record store.
TEST(XmlRoundTrip, AbsentFixedValueIsNull) {
  for (const char* type : {"i4", "i8", "r8", "dateTime", "boolean", "i2"}) {
    SCOPED_TRACE(type);
    const auto packet = [&](const std::string& row) {
      const std::string xml =
          "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
          "<FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"V\" "
          "fieldtype=\"" +
          std::string(type) + "\"/></FIELDS><PARAMS/></METADATA><ROWDATA>" + row +
          "<ROW ID=\"2\"/></ROWDATA></DATAPACKET>";
      return convertTo(Bytes(xml.begin(), xml.end()), 0);
    };
    const Conversion absent = packet("<ROW ID=\"1\"/>");
    const Conversion empty = packet("<ROW ID=\"1\" V=\"\"/>");
    ASSERT_EQ(absent.status, 0u);
    ASSERT_EQ(empty.status, 0u);
    EXPECT_EQ(absent.out, empty.out);
    const Conversion back = convertTo(absent.out, 5);
    ASSERT_EQ(back.status, 0u);
    EXPECT_NE(text(back.out).find("<ROW ID=\"1\"/><ROW ID=\"2\"/>"), std::string::npos)
        << text(back.out);
  }
}

}  // namespace
}  // namespace ostrel::test
