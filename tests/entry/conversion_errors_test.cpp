// Conversion errors raised before the engine is reached: the source file, the format code, the
// code page and the result-code export.
#include <gtest/gtest.h>

#include <cstring>

#include "core/object_model.hpp"
#include "entry_fixture.hpp"
#include "ostrel2xml/ostrel2xml.h"
#include "ostrel2xml/ostrel2xml.hpp"

namespace ostrel {
namespace {

using testing::ScratchFolder;
using namespace ostrel2xml;

// Drives the conversion calls with input that must fail and checks the exception class, the
// message, the result code and what is left on disk. The tests go through the throwing call, the
// export that returns a number and fills a message buffer, and the C++ functions for files and
// buffers. Each ConversionErrors test works in its own scratch folder, so counts of files and
// checks for missing ones hold exactly. The last test needs no folder and pins how the error
// classes derive from each other.
class ConversionErrors : public ScratchFolder {};

TEST_F(ConversionErrors, MissingSourceIsAFileOpenErrorAndCreatesNoDestination) {
  try {
    OstrelToXml(path("missing.bin").c_str(), path("out.xml").c_str(), 1);
    // FAIL() returns from the test, so a call that throws nothing ends here. An exception of
    // another class passes the typed catch and fails the test as well.
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + file("missing.bin") + "\". No such file or directory");
    EXPECT_EQ(e.code(), OSTREL2XML_E_FILE_OPEN);
  }
  EXPECT_FALSE(exists("out.xml"));
}

TEST_F(ConversionErrors, EmptySourceIsMissingDataPacketAndCreatesNoEngineObject) {
  write("empty.bin", "");
  write("existing.bin", "keep");
  // The count is compared with its value before the calls, not with zero, so engine objects alive
  // for other reasons do not matter.
  const long before = ModuleCounters::liveObjects();
  // An absent destination shows that nothing is created, an existing one that nothing is
  // truncated.
  for (const char* dest : {"out.bin", "existing.bin"}) {
    try {
      OstrelToXml(path("empty.bin").c_str(), path(dest).c_str(), 0);
      FAIL() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), "Missing data provider or data packet");
      EXPECT_EQ(e.code(), OSTREL2XML_E_NO_PACKET);
      // EDBClient derives from EDatabaseError, so the catch above would take an engine error too;
      // the cast rules that out.
      EXPECT_EQ(dynamic_cast<const EDBClient*>(&e), nullptr);
    }
  }
  EXPECT_EQ(ModuleCounters::liveObjects(), before);
  EXPECT_FALSE(exists("out.bin"));
  EXPECT_EQ(read("existing.bin"), "keep");
}

TEST_F(ConversionErrors, FormatAboveTwoIsRefusedBeforeAnyFileIsTouched) {
  write("in.bin", "x");
  write("out.bin", "keep");
  // 0x1203 has the low byte 3, so bits above the low byte do not make an unsupported format
  // acceptable.
  for (std::uint32_t format : {3u, 0xFFu, 0x1203u}) {
    // Even a missing source is not looked at.
    for (const char* source : {"in.bin", "missing.bin"}) {
      try {
        OstrelToXml(path(source).c_str(), path("out.bin").c_str(), format);
        FAIL() << "no error for " << format;
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), OSTREL2XML_E_FORMAT);
        EXPECT_NE(std::string(e.what()).find("is not supported"), std::string::npos);
      }
    }
  }
  EXPECT_EQ(read("out.bin"), "keep");
  // The two files written above; a leftover temporary file would make it three.
  EXPECT_EQ(entries(), 2u);
}

TEST_F(ConversionErrors, ResultCodeExport) {
  write("empty.bin", "");
  struct Case {
    const char* source;
    std::uint32_t format;
    std::int32_t result;
    const char* message;
  };
  // 0x100 has the low byte 0 and passes as format 0, so the empty source is what fails. With
  // format 4 the same empty source gives the format error, which shows that the format is checked
  // first.
  const Case cases[] = {
      {"empty.bin", 0x100, OSTREL2XML_E_NO_PACKET, "Missing data provider or data packet"},
      {"empty.bin", 4, OSTREL2XML_E_FORMAT, nullptr},
      {"missing.bin", 2, OSTREL2XML_E_FILE_OPEN, nullptr},
  };
  for (const Case& c : cases) {
    char message[256];
    // With no zero byte in the buffer beforehand, the one that memchr finds below must have been
    // written by the call.
    std::memset(message, 'x', sizeof message);
    EXPECT_EQ(OstrelToXmlEx(path(c.source).c_str(), path("out.bin").c_str(), c.format, message,
                            sizeof message),
              c.result)
        << c.source;
    EXPECT_NE(std::memchr(message, 0, sizeof message), nullptr);
    if (c.message) {
      EXPECT_STREQ(message, c.message);
    }
  }
  // A short buffer gets the start of the message, terminated; a null buffer is allowed.
  char small[8];
  EXPECT_EQ(OstrelToXmlEx(path("empty.bin").c_str(), path("o").c_str(), 0, small, sizeof small),
            OSTREL2XML_E_NO_PACKET);
  // Eight bytes hold seven characters and the terminator, which is exactly the first word of the
  // message.
  EXPECT_STREQ(small, "Missing");
  EXPECT_EQ(OstrelToXmlEx(path("empty.bin").c_str(), path("o").c_str(), 0, nullptr, 0),
            OSTREL2XML_E_NO_PACKET);
  // A null path comes back as a result code of its own, for the source here and for the
  // destination below.
  EXPECT_EQ(OstrelToXmlEx(nullptr, path("o").c_str(), 0, small, sizeof small),
            OSTREL2XML_E_ARGUMENT);
  EXPECT_EQ(OstrelToXmlEx(path("empty.bin").c_str(), nullptr, 0, small, sizeof small),
            OSTREL2XML_E_ARGUMENT);
}

TEST_F(ConversionErrors, CppApiRefusesUnusableCodePagesAndEmptyBuffers) {
  write("in.bin", "x");
  ConvertOptions options;
  options.codePage = 12345;
  try {
    convertFile(file("in.bin"), file("out.bin"), Format::Xml, options);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), OSTREL2XML_E_CODE_PAGE);
  }
  EXPECT_FALSE(exists("out.bin"));
  EXPECT_FALSE(isUsableCodePage(12345));
  EXPECT_TRUE(isUsableCodePage(1252));
  EXPECT_THROW(convertBuffer({}, Format::Xml), EDatabaseError);
  EXPECT_THROW(convertBuffer({}, static_cast<Format>(7)), EDatabaseError);
}

TEST(ErrorClasses, OneHierarchy) {
  const EDBClient client("Mismatch in datapacket.", 0x4005);
  // Going through the base reference checks that what() is overridden and gives the dynamic_cast
  // below a real step down the hierarchy.
  const std::exception& asStd = client;
  EXPECT_STREQ(asStd.what(), "Mismatch in datapacket.");
  EXPECT_EQ(client.ErrorCode(), 0x4005u);
  EXPECT_EQ(client.code(), 0x4005);
  EXPECT_NE(dynamic_cast<const EDatabaseError*>(&asStd), nullptr);
  // Only the low 16 bits of a status make the result code.
  EXPECT_EQ(EDBClient("", 0x12344005).code(), 0x4005);
  EXPECT_EQ(EDBClient("", 0x80040111u).code(), OSTREL2XML_E_INTERNAL);
  const EFCreateError create("c", OSTREL2XML_E_FILE_CREATE);
  const EVariantArrayCreateError array("a", OSTREL2XML_E_ARRAY_CREATE);
  // The casts give both pointers one type, which the braced list needs, and compile only because
  // both classes derive from Error.
  for (const Error* e : {static_cast<const Error*>(&create), static_cast<const Error*>(&array)})
    EXPECT_EQ(dynamic_cast<const EDatabaseError*>(e), nullptr);
}

}  // namespace
}  // namespace ostrel
