// The row start of the XML form, as the writer and the workers that format flat rows both write
// it: the row element's name in the output's encoding, RowState as a signed byte, the values, and
// "/>" for a row without nested elements.
#include "packet/xml/xml_row_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packet/xml/xml_codecs.hpp"
#include "packet/xml/xml_packet.hpp"
#include "xml_write_test_util.hpp"

namespace ostrel::xml::test {
namespace {

std::string text(const std::vector<std::uint8_t>& buffer, const std::uint8_t* end) {
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     static_cast<std::size_t>(end - buffer.data()));
}

TEST(XmlRowFormat, TheRowStartCarriesTheStateAsASignedByte) {
  struct Case {
    std::uint8_t state;
    const char* expected;
  };
  const Case cases[] = {
      {0, "<ROW"},                 // the common state is left out
      {4, "<ROW RowState=\"4\""},  // inserted
      {0x7F, "<ROW RowState=\"127\""},
      {0x80, "<ROW RowState=\"-128\""},  // bit 7 set: a negative number
      {0xFF, "<ROW RowState=\"-1\""},
  };
  XMLPACKET x(kModeCodePage, false, 1252);
  XmlRowFormat row("ROW");
  std::vector<std::uint8_t> buffer(row.startBound());
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.state});
    x.resetTagState();
    const std::uint8_t* end = row.writeStart(x, buffer.data(), c.state);
    EXPECT_EQ(text(buffer, end), c.expected);
    EXPECT_TRUE(x.startTagOpen());  // left open for the values
  }
}

// The opening is prepared once per name conversion: a formatter that wrote under one encoding
// writes the name anew under another.
TEST(XmlRowFormat, TheRowNameFollowsTheOutputEncoding) {
  XmlRowFormat row("ROWcaf\xE9");  // a nested table's rows, its name in code page 1252
  std::vector<std::uint8_t> buffer(row.startBound());
  XMLPACKET codePage(kModeCodePage, false, 1252);
  EXPECT_EQ(text(buffer, row.writeStart(codePage, buffer.data(), 0)), "<ROWcaf\xE9");
  XMLPACKET utf8(kModeUtf8, false, 1252);
  EXPECT_EQ(text(buffer, row.writeStart(utf8, buffer.data(), 0)), "<ROWcaf\xC3\xA9");
  codePage.resetTagState();
  EXPECT_EQ(text(buffer, row.writeStart(codePage, buffer.data(), 0)), "<ROWcaf\xE9");
}

TEST(XmlRowFormat, AWholeRowIsTheStartItsValuesAndAnEmptyEnd) {
  XMLPACKET x(kModeUtf8, false, 1252);
  std::unique_ptr<XmlFLDConv> id;
  ASSERT_EQ(CreateXmlValueCodec(0x00010004u, &x, id), 0u);  // i4
  id->setTagName("ID");
  std::unique_ptr<XmlFLDConv> name;
  ASSERT_EQ(CreateXmlValueCodec(0x00490001u, &x, name), 0u);  // string
  name->setTagName("Unit_Price");
  XmlRowFormat row("ROW");
  const std::int32_t value = -42;
  const char label[] = "a<b";
  std::vector<std::uint8_t> buffer(row.startBound() + XmlRowFormat::valueBound(*id, &value, 4) +
                                   XmlRowFormat::valueBound(*name, label, 3) + 2);
  std::uint8_t* p = row.writeStart(x, buffer.data(), 8);
  p = XmlRowFormat::writeValue(*id, p, &value, 4);
  p = XmlRowFormat::writeValue(*name, p, label, 3);
  p = XmlRowFormat::writeEmptyEnd(x, p);
  EXPECT_EQ(text(buffer, p), "<ROW RowState=\"8\" ID=\"-42\" Unit_Price=\"a&lt;b\"/>");
  EXPECT_FALSE(x.startTagOpen());
}

}  // namespace
}  // namespace ostrel::xml::test
