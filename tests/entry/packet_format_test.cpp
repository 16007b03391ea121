// The format rules of the save step.
#include "entry/packet_format.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Checks the rules that settle a save's format: the destination's extension, the low byte of a
// numeric argument, and the stream mode of a format.
TEST(PacketFormat, XmlExtensionRule) {
  struct Case {
    std::u16string path;
    bool xml;
  };
  // Only the last path part counts, and both slashes end a part, so a folder named folder.xml does
  // not make its file XML.
  const Case cases[] = {
      {u"out.xml", true},
      {u"OUT.XML", true},
      {u"dir/a.Xml", true},
      {u"out.xmlx", false},
      {u"out.bin", false},
      {u"out", false},
      {u"folder.xml\\out", false},
      {u"folder.xml/out", false},
      {u"c:.xml", true},
      {u"a.xml:stream", false},
      {u".xml", true},
      {u"out.x\u00CDl", false},
      {u"out.xm", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasXmlExtension(c.path), c.xml) << std::string(c.path.begin(), c.path.end());
  }
  // An XML extension only turns binary into kFormatXml; a format that is already XML stays as
  // asked for, whatever the extension.
  EXPECT_EQ(formatForDestination(u"a.XML", kFormatBinary), kFormatXml);
  EXPECT_EQ(formatForDestination(u"a.bin", kFormatXml), kFormatXml);
  EXPECT_EQ(formatForDestination(u"a.xml", kFormatXmlUtf8), kFormatXmlUtf8);
  EXPECT_EQ(formatForDestination(u"a.bin", kFormatBinary), kFormatBinary);
}

TEST(PacketFormat, LowByteAndStreamModes) {
  struct Case {
    std::uint32_t argument;
    std::optional<std::uint32_t> format;
  };
  // The upper 24 bits are ignored: 0x12345601 leaves 1 and is accepted, while 0x1003 leaves 3 and
  // gives nullopt.
  const Case cases[] = {{0, 0u},
                        {1, 1u},
                        {2, 2u},
                        {0xFFFFFF00, 0u},
                        {0x12345601, 1u},
                        {0x00000102, 2u},
                        {3, std::nullopt},
                        {0xFF, std::nullopt},
                        {0x1003, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(formatFromArgument(c.argument), c.format) << c.argument;
  EXPECT_EQ(streamModeOf(kFormatBinary), 0u);
  EXPECT_EQ(streamModeOf(kFormatXml), 5u);
  EXPECT_EQ(streamModeOf(kFormatXmlUtf8), 13u);
}

}  // namespace
}  // namespace ostrel
