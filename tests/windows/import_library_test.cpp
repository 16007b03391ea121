// A C++ host linked with the DLL's import library, as a host built with the same compiler is:
// the export's errors reach it as the library's own error classes, and the C++ API works
// across the library's boundary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ostrel2xml/ostrel2xml.h"
#include "ostrel2xml/ostrel2xml.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel2xml;

// A minimal packet: one i4 field named ID and a single row holding 7. As a char array it also
// carries a terminating NUL, which is not part of the document.
constexpr char kPacket[] =
    "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"ID\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
    "<ROW ID=\"7\"/></ROWDATA></DATAPACKET>";

class ImportLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ostrel_import_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted run may have left, since a stale out.bin would fail the check
    // that no output exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::u16string path(const char* name) const {
    // Copying unit by unit is lossless because wchar_t on Windows is a 16-bit UTF-16 unit, like
    // char16_t.
    const std::wstring w = (dir_ / name).wstring();
    return std::u16string(w.begin(), w.end());
  }
  void write(const char* name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // export opens it; binary mode stops newline translation.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(ImportLibrary, TheExportRaisesTheLibrarysErrorClasses) {
  write("empty.bin", "");
  write("garbage.bin", "not a packet");
  try {
    OstrelToXml(path("missing.bin").c_str(), path("out.bin").c_str(), 0);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.code(), OSTREL2XML_E_FILE_OPEN);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"", 0), 0u) << e.what();
  }
  try {
    OstrelToXml(path("empty.bin").c_str(), path("out.bin").c_str(), 1);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Missing data provider or data packet");
  }
  try {
    OstrelToXml(path("garbage.bin").c_str(), path("out.bin").c_str(), 2);
    FAIL() << "no error";
  } catch (const EDBClient& e) {
    // Only the low 16 bits are compared: 0x80004005, for example, gives 0x4005.
    EXPECT_EQ(e.ErrorCode() & 0xFFFFu, 0x4005u);
    EXPECT_STREQ(e.what(), "Mismatch in datapacket.");
  }
  // None of the three failed conversions may leave an output file behind.
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
}

TEST_F(ImportLibrary, TheExportsAndTheCppApiConvertAlike) {
  write("in.xml", kPacket);
  // The low byte is 0x00 and the upper bits are set, so matching b.bin, made with plain 0, shows
  // they don't affect the result.
  OstrelToXml(path("in.xml").c_str(), path("a.bin").c_str(), 0xABCDEF00u);  // format 0
  // Prefilled so that the empty string expected later proves the call cleared the buffer on
  // success.
  char message[64] = "unset";
  EXPECT_EQ(
      OstrelToXmlEx(path("in.xml").c_str(), path("b.bin").c_str(), 0, message, sizeof message),
      OSTREL2XML_OK);
  EXPECT_STREQ(message, "");
  // The - 1 drops the terminating NUL, so the buffer holds the same bytes as in.xml.
  const std::vector<std::uint8_t> packet(kPacket, kPacket + sizeof kPacket - 1);
  const std::vector<std::uint8_t> bytes = convertBuffer(packet, Format::Binary);
  for (const char* name : {"a.bin", "b.bin"}) {
    std::ifstream in(dir_ / name, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes) << name;
  }
}

}  // namespace
