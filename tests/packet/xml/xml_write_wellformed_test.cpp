// Every UTF-8 document the writer produces is well-formed for xmllint, and the values xmllint
// reads back are the dataset's.
#include <gtest/gtest.h>

#include <string>

#include "xml_write_test_util.hpp"

namespace ostrel::xml::test {
namespace {

// Column names that need replacements, a non-ASCII name (UTF-8 strings), values with every
// character that must be escaped, UTF-16 text beyond the BMP, bytes, numbers, a nested table and
// a column after it.
std::string writeMixed() {
  Writer w(kModeUtf8, true, 1252);
  EXPECT_EQ(w.begin(9), 0u);
  EXPECT_EQ(w.col("ID", 0x00010004u), 0u);
  EXPECT_EQ(w.col("Prix \xC3\xA9t\xC3\xA9", 0x00490001u), 0u);  // "Prix été"
  EXPECT_EQ(w.col("ns:memo", 0x004B0004u), 0u);
  EXPECT_EQ(w.attrText(0, "SUBTYPE", "Text"), 0u);
  EXPECT_EQ(w.col("wide", 0x004A0002u), 0u);
  EXPECT_EQ(w.col("2bytes", 0x004B0002u), 0u);
  EXPECT_EQ(w.col("r", 0x00040008u), 0u);
  EXPECT_EQ(w.col("kids", 0x050E0001u), 0u);
  EXPECT_EQ(w.col("k", 0x00010002u), 0u);
  EXPECT_EQ(w.endAttrs(), 0u);
  EXPECT_EQ(w.col("after", 0x00490001u), 0u);
  EXPECT_EQ(w.attrText(1, "NOTE \"q\"", "<&>\xC3\xA9"), 0u);
  EXPECT_EQ(w.attrText(0, "x", ""), 0u);

  EXPECT_EQ(w.row(4), 0u);
  EXPECT_EQ(w.i32(-17), 0u);
  EXPECT_EQ(w.str("caf\xE9"), 0u);  // a code-page (1252) value
  EXPECT_EQ(w.str("<a & \"b\" 'c'>\t\r\n\\"), 0u);
  const char16_t wide[] = u"\u00E9\u20AC\U0001F600&";
  EXPECT_EQ(w->PutRowValue(ValueKind::Present, 2 * 5, wide), 0u);
  const std::uint8_t bytes[] = {0, 1, 2, 0xFF, 0xFE};
  EXPECT_EQ(w->PutRowValue(ValueKind::Present, sizeof bytes, bytes), 0u);
  const double r = 2.5;
  EXPECT_EQ(w->PutRowValue(ValueKind::Present, 8, &r), 0u);
  EXPECT_EQ(w.nested(2), 0u);
  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.i16(-1), 0u);
  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.null(), 0u);
  EXPECT_EQ(w.str("end"), 0u);
  return w.take();
}

std::string xpath(const std::string& doc, const std::string& expression) {
  std::string out;
  EXPECT_EQ(xmllint(doc, "--xpath \"" + expression + "\"", &out), 0) << out;
  if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends its answer with one
  return out;
}

TEST(XmlWriteWellFormed, XmllintAcceptsAndReadsBackTheValues) {
  const std::string doc = writeMixed();
  std::string messages;
  ASSERT_EQ(xmllint(doc, "--noout", &messages), 0) << messages << "\n" << doc;

  EXPECT_EQ(doc.find('\n'), std::string::npos);
  EXPECT_EQ(doc.find('\r'), std::string::npos);
  EXPECT_EQ(xpath(doc, "string(//FIELD[2]/@fieldname)"), "Prix \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(xpath(doc, "string(//FIELD[2]/@attrname)"), "Prix_\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(xpath(doc, "string(//FIELD[3]/@attrname)"), "ns_memo");
  EXPECT_EQ(xpath(doc, "string(//FIELD[5]/@attrname)"), "_bytes");
  EXPECT_EQ(xpath(doc, "string(//PARAM[@Value='']/@Name)"), "x");
  EXPECT_EQ(xpath(doc, "string(/DATAPACKET/METADATA/PARAMS/PARAM/@Name)"), "NOTE \"q\"");
  EXPECT_EQ(xpath(doc, "string(/DATAPACKET/METADATA/PARAMS/PARAM/@Value)"), "<&>\xC3\xA9");

  const std::string row = "/DATAPACKET/ROWDATA/ROW[1]/@";
  EXPECT_EQ(xpath(doc, "string(" + row + "RowState)"), "4");
  EXPECT_EQ(xpath(doc, "string(" + row + "ID)"), "-17");
  EXPECT_EQ(xpath(doc, "string(" + row + "Prix_\xC3\xA9t\xC3\xA9)"), "caf\xC3\xA9");
  EXPECT_EQ(xpath(doc, "string(" + row + "ns_memo)"), "<a & \"b\" 'c'>\t\r\n\\");
  EXPECT_EQ(xpath(doc, "string(" + row + "wide)"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80&");
  EXPECT_EQ(xpath(doc, "string(" + row + "_bytes)"), "AAEC//4=");
  EXPECT_EQ(xpath(doc, "string(" + row + "r)"), "2.5");
  EXPECT_EQ(xpath(doc, "string(" + row + "after)"), "end");
  EXPECT_EQ(xpath(doc, "count(//ROWkids)"), "2");
  EXPECT_EQ(xpath(doc, "string(//ROWkids[1]/@k)"), "-1");
  EXPECT_EQ(xpath(doc, "count(//ROWkids[2]/@*)"), "0");
}

TEST(XmlWriteWellFormed, CodePageNamesBecomeGeneratedTags) {
  // Code-page output: the non-ASCII column gets a generated tag, its name a reference.
  Writer w(kModeCodePage, true, 1252);
  ASSERT_EQ(w.begin(4), 0u);
  for (const char* name : {"a", "b", "c", "\xC3\xA9t\xC3\xA9"})
    ASSERT_EQ(w.col(name, 0x00010004u), 0u);
  const std::string doc = w.take();
  EXPECT_NE(doc.find("<FIELD fieldname=\"&#233;t&#233;\" attrname=\"xF3\" fieldtype=\"i4\"/>"),
            std::string::npos)
      << doc;
  std::string messages;
  EXPECT_EQ(xmllint(doc, "--noout", &messages), 0) << messages;
}

TEST(XmlWriteWellFormed, DecimalsWithDamagedDigitsAreWrittenAsZero) {
  // Scale 2; nibbles A to F would be ':' to '?' as text, '<' among them. A nibble past the
  // precision is not a digit of the value.
  struct Case {
    std::uint8_t precision;
    std::uint8_t digits[3];
    const char* text;
  };
  const Case cases[] = {
      {6, {0x12, 0x34, 0x56}, "1234.56"}, {6, {0x12, 0xC4, 0x56}, "0"},
      {6, {0x12, 0x34, 0x5E}, "0"},       {6, {0xF0, 0x00, 0x01}, "0"},
      {5, {0x12, 0x34, 0x5F}, "123.45"},  {5, {0x12, 0x34, 0xA0}, "0"},
      {6, {0x00, 0x0B, 0x56}, "0"},       {6, {0x00, 0x00, 0xD6}, "0"},
      {6, {0x00, 0x00, 0x06}, "0.06"},
  };
  for (const Case& c : cases) {
    Writer w(kModeUtf8);
    ASSERT_EQ(w.begin(1), 0u);
    ASSERT_EQ(w.col("D", 0x00050005u), 0u);  // a decimal of 5 record bytes
    ASSERT_EQ(w.endAttrs(), 0u);
    const std::uint8_t bcd[5] = {c.precision, 2, c.digits[0], c.digits[1], c.digits[2]};
    ASSERT_EQ(w.row(0), 0u);
    ASSERT_EQ(w->PutRowValue(ValueKind::Present, 0, bcd), 0u);
    const std::string doc = w.take();  // xmllint accepts it
    EXPECT_EQ(xpath(doc, "string(//ROW/@D)"), c.text);
  }
}

}  // namespace
}  // namespace ostrel::xml::test
