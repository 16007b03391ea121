// Whole conversions through the engine: the output forms, the ".xml" rule, in-place conversion,
// the atomic replacement of the destination, release of every engine object, threads, and the
// frame's view of an opened dataset.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/object_model.hpp"
#include "entry/dataset_frame.hpp"
#include "entry_fixture.hpp"
#include "ostrel2xml/ostrel2xml.h"
#include "ostrel2xml/ostrel2xml.hpp"

namespace ostrel {
namespace {

using testing::kSmallXmlPacket;
using testing::ScratchFolder;
using namespace ostrel2xml;

// Runs whole conversions on a small XML packet and compares the resulting bytes, the files left in
// the folder and the number of live engine objects. Output is sorted into binary, code-page XML or
// UTF-8 XML by its opening declaration. File conversions, buffer conversions and a DatasetFrame
// used directly are checked against one another, so a change in one path shows up as a difference
// from the others. The Conversion tests start from in.xml in a fresh scratch folder, and that file
// is part of each count of entries.
constexpr std::string_view kCodePageDeclaration = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
constexpr std::string_view kUtf8Declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";

enum class Kind { Binary, XmlCodePage, XmlUtf8 };

// Neither declaration is a prefix of the other, so the order of the two checks does not matter.
// Everything else counts as Binary, even the empty string that read() gives for a missing file, so
// a Binary result alone does not prove that output was written.
Kind kindOf(const std::string& bytes) {
  if (bytes.starts_with(kUtf8Declaration)) return Kind::XmlUtf8;
  if (bytes.starts_with(kCodePageDeclaration)) return Kind::XmlCodePage;
  return Kind::Binary;
}

// The span only borrows the characters, so the string behind it must outlive the call. Given a
// char array such as kSmallXmlPacket, the string_view stops before the terminating zero, which
// therefore never becomes part of the packet.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string textOf(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

class Conversion : public ScratchFolder {
 protected:
  void SetUp() override {
    // The base class must run first: it empties and creates the folder that write() needs.
    ScratchFolder::SetUp();
    write("in.xml", kSmallXmlPacket);
  }
};

TEST_F(Conversion, FormatAndDestinationChooseTheOutputForm) {
  struct Case {
    std::uint32_t format;
    const char* dest;
    Kind kind;
  };
  // Only format 0 looks at the destination name: a.XML matches whatever its case, c.xmlx does not.
  // Format 2 stays UTF-8 even for f.xml. 0x00000200 has the low byte 0, so i.bin follows the rule
  // for format 0 and becomes binary.
  const Case cases[] = {
      {0, "a.XML", Kind::XmlCodePage},
      {0, "b.xml", Kind::XmlCodePage},
      {0, "c.xmlx", Kind::Binary},
      {0, "d.bin", Kind::Binary},
      {0, "noext", Kind::Binary},
      {1, "e.bin", Kind::XmlCodePage},
      {2, "f.xml", Kind::XmlUtf8},
      {2, "g.bin", Kind::XmlUtf8},
      {0xFFFFFF01, "h.bin", Kind::XmlCodePage},  // only the low byte counts
      {0x00000200, "i.bin", Kind::Binary},
  };
  for (const Case& c : cases) {
    OstrelToXml(path("in.xml").c_str(), path(c.dest).c_str(), c.format);
    EXPECT_EQ(kindOf(read(c.dest)), c.kind) << c.dest;
  }
}

TEST_F(Conversion, BinaryAndXmlRoundTrip) {
  OstrelToXml(path("in.xml").c_str(), path("direct.xml").c_str(), 1);
  OstrelToXml(path("in.xml").c_str(), path("packet.bin").c_str(), 0);
  OstrelToXml(path("packet.bin").c_str(), path("again.xml").c_str(), 1);
  OstrelToXml(path("again.xml").c_str(), path("again.bin").c_str(), 0);
  // The reference is direct.xml, not in.xml, because the writer need not repeat the spelling of
  // its input, such as the character reference in the second row.
  EXPECT_EQ(read("again.xml"), read("direct.xml"));
  EXPECT_EQ(read("again.bin"), read("packet.bin"));
  EXPECT_EQ(kindOf(read("packet.bin")), Kind::Binary);
  // Two outputs that had both lost their rows would also compare equal; finding a value rules that
  // out.
  EXPECT_NE(read("direct.xml").find("NAME=\"abc\""), std::string::npos);
}

TEST_F(Conversion, SourceAndDestinationMayBeTheSameFile) {
  OstrelToXml(path("in.xml").c_str(), path("expected.bin").c_str(), 0);
  OstrelToXml(path("in.xml").c_str(), path("in.xml").c_str(), 0x100);  // .xml: XML again
  EXPECT_EQ(kindOf(read("in.xml")), Kind::XmlCodePage);
  // The file now holds XML under a .bin name, so the conversion below has to recognise its source
  // by content.
  write("same.bin", read("in.xml"));
  OstrelToXml(path("same.bin").c_str(), path("same.bin").c_str(), 0);
  EXPECT_EQ(read("same.bin"), read("expected.bin"));
  EXPECT_EQ(entries(), 3u);  // in.xml, expected.bin, same.bin: no temporary file left
}

TEST_F(Conversion, UnwritableDestinationIsAFileCreateError) {
  std::filesystem::create_directory(dir_ / "sub");
  struct Case {
    const char* dest;
    const char* reason;
  };
  // One destination is an existing directory, the other lies in a folder that does not exist. Both
  // give the same exception class and differ only in the system's reason.
  const Case cases[] = {{"sub", "Is a directory"}, {"nodir/out.bin", "No such file or directory"}};
  for (const Case& c : cases) {
    try {
      OstrelToXml(path("in.xml").c_str(), path(c.dest).c_str(), 0);
      FAIL() << "no error for " << c.dest;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + file(c.dest) + "\". " + c.reason);
    }
  }
  // in.xml and the directory sub: no temporary file is left and nodir has not been created.
  EXPECT_EQ(entries(), 2u);
}

TEST_F(Conversion, EngineErrorsLeaveAnExistingDestinationAndCreateNone) {
  write("bad.bin", "x");  // one byte: not a packet
  write("keep.bin", "keep");
  // Kept outside the loop so that the status carried by the exception can be compared with the
  // result of the export below.
  std::uint32_t code = 0;
  for (const char* dest : {"keep.bin", "new.bin"}) {
    try {
      OstrelToXml(path("bad.bin").c_str(), path(dest).c_str(), 0);
      FAIL() << "no error";
    } catch (const EDBClient& e) {
      code = e.ErrorCode();
      // Without this check the comparison with the export would also hold for a result of zero.
      EXPECT_NE(code & 0xFFFF, 0u);
    }
  }
  char message[128];
  EXPECT_EQ(
      OstrelToXmlEx(path("bad.bin").c_str(), path("new.bin").c_str(), 0, message, sizeof message),
      static_cast<std::int32_t>(code & 0xFFFF));
  EXPECT_EQ(read("keep.bin"), "keep");
  EXPECT_FALSE(exists("new.bin"));
  // in.xml, bad.bin and keep.bin.
  EXPECT_EQ(entries(), 3u);
}

TEST_F(Conversion, SaveFailureLeavesAnExistingDestinationAndCreatesNone) {
  // A column named RowState loads but cannot be written in either form.
  const std::string packet =
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA>"
      "<FIELDS><FIELD attrname=\"RowState\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA>"
      "<ROWDATA></ROWDATA></DATAPACKET>";
  write("rowstate.xml", packet);
  write("keep.bin", "keep");
  // Load and Save are called separately to show which step fails: an error from Load would be
  // thrown outside the try block and fail the test. The second pass saves from the same frame, so
  // a failed Save must leave it able to report the same error again.
  ostrel::DatasetFrame frame(1252);
  frame.Load(path("rowstate.xml"));  // the load succeeds
  for (const char* dest : {"keep.bin", "new.bin"}) {
    try {
      frame.Save(path(dest), 0);
      FAIL() << "no error";
    } catch (const EDBClient& e) {
      EXPECT_EQ(e.ErrorCode() & 0xFFFF, 0x2A04u);
      EXPECT_STREQ(e.what(), "Operation not applicable.");
    }
  }
  EXPECT_EQ(read("keep.bin"), "keep");
  EXPECT_FALSE(exists("new.bin"));
  EXPECT_EQ(entries(), 3u);  // in.xml, rowstate.xml, keep.bin
}

TEST_F(Conversion, EveryCallReleasesItsEngineObjects) {
  write("bad.bin", "x");
  // The count must return to this value after a success, after a source that the engine rejects
  // and after a destination that cannot be created.
  const long before = ModuleCounters::liveObjects();
  OstrelToXml(path("in.xml").c_str(), path("out.bin").c_str(), 0);
  EXPECT_EQ(ModuleCounters::liveObjects(), before);
  EXPECT_THROW(OstrelToXml(path("bad.bin").c_str(), path("out2.bin").c_str(), 0), EDBClient);
  EXPECT_EQ(ModuleCounters::liveObjects(), before);
  std::filesystem::create_directory(dir_ / "sub");
  EXPECT_THROW(OstrelToXml(path("in.xml").c_str(), path("sub").c_str(), 0), EFCreateError);
  EXPECT_EQ(ModuleCounters::liveObjects(), before);
}

TEST_F(Conversion, BufferApiMatchesFilesAndHonoursTheCodePage) {
  OstrelToXml(path("in.xml").c_str(), path("out.bin").c_str(), 0);
  EXPECT_EQ(textOf(convertBuffer(bytesOf(kSmallXmlPacket), Format::Binary)), read("out.bin"));

  ConvertOptions western;
  western.codePage = 1252;
  const std::string cp = textOf(convertBuffer(bytesOf(kSmallXmlPacket), Format::Xml, western));
  // The literal is split because a hex escape takes every hex digit that follows, and the f would
  // otherwise be read as part of it.
  EXPECT_NE(cp.find("NAME=\"d\xE9"
                    "f\""),
            std::string::npos)
      << cp;
  // The code page is still 1252, yet e acute must come out as the two UTF-8 bytes C3 A9: the
  // option does not affect this format.
  const std::string utf8 =
      textOf(convertBuffer(bytesOf(kSmallXmlPacket), Format::XmlUtf8, western));
  EXPECT_EQ(kindOf(utf8), Kind::XmlUtf8);
  EXPECT_NE(utf8.find("NAME=\"d\xC3\xA9"
                      "f\""),
            std::string::npos)
      << utf8;
  ConvertOptions cyrillic;
  cyrillic.codePage = 1251;  // has no e acute
  const std::string other = textOf(convertBuffer(bytesOf(kSmallXmlPacket), Format::Xml, cyrillic));
  // In code page 1251 the byte E9 is a Cyrillic letter, so writing it here would silently change
  // the text. The test does not fix what is written instead.
  EXPECT_EQ(other.find("NAME=\"d\xE9"
                       "f\""),
            std::string::npos)
      << other;
}

// A packet whose XML form is far longer than the part the writer holds before it sends it to
// the file: 20,000 rows with a non-ASCII character and escaped text.
std::string largeXmlPacket() {
  std::string xml = kSmallXmlPacket;
  // The space in the search text matters: without it the match would be the ROWDATA tag, and the
  // replacement would remove it.
  const std::size_t rows = xml.find("<ROW ");
  std::string body;
  // The remainder varies the text from row to row; row 98, for example, reads as déf & <1> once
  // the references are resolved.
  for (int r = 1; r <= 20000; ++r)
    body += "<ROW ID=\"" + std::to_string(r) + "\" NAME=\"d&#233;f &amp; &lt;" +
            std::to_string(r % 97) + "&gt;\"/>";
  xml.replace(rows, xml.find("</ROWDATA>") - rows, body);
  return xml;
}

TEST_F(Conversion, LargeXmlOutputWrittenInPartsIsTheWholeDocument) {
  const std::string packet = largeXmlPacket();
  // The file conversion starts from the binary form and the expected text from the XML form, so
  // both sources must lead to the same document.
  write("large.bin", textOf(convertBuffer(bytesOf(packet), Format::Binary)));
  for (const Format f : {Format::Xml, Format::XmlUtf8}) {
    const std::string expected = textOf(convertBuffer(bytesOf(packet), f));
    // The bound comes to 40 bytes for each of the 20,000 rows. A smaller output would not test
    // writing in parts, so the test stops here.
    ASSERT_GT(expected.size(), 800000u);  // several parts
    // The cast relies on the values of Format being the numeric codes that this call takes.
    OstrelToXml(path("large.bin").c_str(), path("out.xml").c_str(), static_cast<std::uint32_t>(f));
    EXPECT_EQ(read("out.xml"), expected);
  }
}

TEST_F(Conversion, AFailedWriteOfAPartIsAWriteError) {
  write("large.xml", largeXmlPacket());
  // On Linux this device can be opened but refuses written data with a no-space error, so the
  // failure comes from the write and not from the creation. Systems without it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::u16string full = u"/dev/full";
  for (const int format : {1, 2}) {
    try {
      OstrelToXml(path("large.xml").c_str(), full.c_str(), format);
      FAIL() << "no error for format " << format;
    } catch (const EWriteError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file \"/dev/full\". No space left on device");
    }
  }
}

TEST_F(Conversion, IndependentCallsOnThreads) {
  // Computed before the threads start and only read by them.
  const std::string expected = textOf(convertBuffer(bytesOf(kSmallXmlPacket), Format::XmlUtf8));
  std::vector<std::thread> threads;
  // One slot for each thread, allocated up front, so the threads count without a lock and the
  // vector never moves.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it; the objects captured by
    // reference outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // An exception that left the thread function would terminate the whole program, so it is
        // counted as a mismatch instead.
        try {
          if (textOf(convertBuffer(bytesOf(kSmallXmlPacket), Format::XmlUtf8)) != expected)
            ++mismatches[t];
        } catch (const std::exception&) {
          ++mismatches[t];
        }
      }
    });
  }
  // All threads must have finished before their counters are read.
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(DatasetFrame, OpensAndPresentsTheDatasetShape) {
  // A 31-byte descriptor name with a longer FIELDNAME, and a dataset attribute DISABLE_EDITS.
  const std::string name31 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  // 36 characters, five more than the descriptor name, so the frame can only get this name from
  // the FIELDNAME attribute.
  const std::string longName = name31 + "56789";
  const std::string packet =
      std::string(
          "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\">"
          "<METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
          "<FIELD attrname=\"") +
      name31 + "\" fieldtype=\"i4\"><PARAM Name=\"FIELDNAME\" Value=\"" + longName +
      "\" Type=\"string\"/></FIELD></FIELDS>"
      "<PARAMS><PARAM Name=\"DISABLE_EDITS\" Value=\"TRUE\" Type=\"boolean\"/></PARAMS>"
      "</METADATA><ROWDATA><ROW ID=\"1\"/></ROWDATA></DATAPACKET>";
  const long before = ModuleCounters::liveObjects();
  {
    ostrel::DatasetFrame frame(1252);
    frame.LoadBytes(bytesOf(packet));
    EXPECT_TRUE(frame.active());
    // An ASSERT, because the lines below index both fields.
    ASSERT_EQ(frame.fields().size(), 2u);
    EXPECT_EQ(frame.fields()[0].name, "ID");
    EXPECT_EQ(frame.fields()[1].name, longName);
    EXPECT_EQ(frame.options(), kOptionDisableEdits);
    EXPECT_EQ(frame.bookmarkSize(), 20);
    EXPECT_GT(frame.recordSize(), 0);
    // The saved packet keeps the descriptor name and the FIELDNAME attribute.
    const std::string saved = textOf(frame.SaveBytes(1));
    EXPECT_NE(saved.find("attrname=\"" + name31 + "\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("Value=\"" + longName + "\""), std::string::npos) << saved;
    // Shows that an open frame does hold engine objects, so the equal count after the block proves
    // that its destructor released them.
    EXPECT_GT(ModuleCounters::liveObjects(), before);
  }
  EXPECT_EQ(ModuleCounters::liveObjects(), before);
}

}  // namespace
}  // namespace ostrel
