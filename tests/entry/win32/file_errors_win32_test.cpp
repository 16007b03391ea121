// The file errors of a conversion on Windows: the fully expanded path with backslashes and the
// system's text for the error (FormatMessage; Wine's texts differ from Windows').
#include <gtest/gtest.h>
#include <windows.h>

#include "entry/entry_fixture.hpp"
#include "ostrel2xml/ostrel2xml.h"
#include "ostrel2xml/ostrel2xml.hpp"
#include "platform/file_io.hpp"

namespace ostrel {
namespace {

using namespace ostrel2xml;

class FileErrorsWin32 : public testing::ScratchFolder {};

TEST_F(FileErrorsWin32, MissingSourceIsAFileOpenErrorWithTheSystemsText) {
  try {
    OstrelToXml(path("missing.bin").c_str(), path("out.xml").c_str(), 1);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + file("missing.bin") + "\". " +
                                         platform::lastErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(e.code(), OSTREL2XML_E_FILE_OPEN);
  }
  EXPECT_FALSE(exists("out.xml"));
}

TEST_F(FileErrorsWin32, UnwritableDestinationIsAFileCreateError) {
  write("in.xml", testing::kSmallXmlPacket);
  std::filesystem::create_directory(dir_ / "sub");
  struct Case {
    const char* dest;  // with forward slashes, which the expanded path turns into backslashes
    const char* shown;
    DWORD error;
  };
  const Case cases[] = {{"sub", "sub", ERROR_ACCESS_DENIED},
                        {"nodir/out.bin", "nodir\\out.bin", ERROR_PATH_NOT_FOUND}};
  for (const Case& c : cases) {
    try {
      OstrelToXml(path("in.xml").c_str(), path(c.dest).c_str(), 0);
      FAIL() << "no error for " << c.dest;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + file(c.shown) + "\". " +
                                           platform::lastErrorText(static_cast<int>(c.error)));
    }
  }
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
}  // namespace ostrel
