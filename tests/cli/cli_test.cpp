// The ostrel2xml command, run as a program: usage errors, conversion errors and conversions.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "entry/entry_fixture.hpp"

namespace {

using ostrel::testing::kSmallXmlPacket;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class Cli : public ostrel::testing::ScratchFolder {
 protected:
  Outcome run(const std::vector<std::string>& args) {
    std::string command = "'" OSTREL_BINARY_DIR "/cli/ostrel2xml'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + file(".stdout") + "' 2>'" + file(".stderr") + "' </dev/null";
    Outcome r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read(".stdout");
    r.err = read(".stderr");
    std::filesystem::remove(dir_ / ".stdout");
    std::filesystem::remove(dir_ / ".stderr");
    return r;
  }
};

TEST_F(Cli, UsageErrorsExitTwoAndTouchNoFile) {
  write("in.xml", kSmallXmlPacket);
  write("keep.bin", "keep");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "ostrel2xml: SOURCE and DEST are missing"},
      {{file("in.xml")}, "ostrel2xml: DEST is missing"},
      {{file("in.xml"), file("keep.bin"), "extra"}, "ostrel2xml: too many arguments"},
      {{file("in.xml"), file("keep.bin"), "--format", "3"},
       "ostrel2xml: format code 3 is not supported"},
      {{file("missing.bin"), file("keep.bin"), "--format=7"},
       "ostrel2xml: format code 7 is not supported"},
      {{file("in.xml"), file("keep.bin"), "--format", "json"}, "ostrel2xml: unknown format 'json'"},
      {{file("in.xml"), file("keep.bin"), "--codepage", "12345"},
       "ostrel2xml: code page '12345' is not supported"},
      {{file("in.xml"), file("keep.bin"), "--codepage"}, "ostrel2xml: option '--codepage' needs"},
      {{file("in.xml"), file("keep.bin"), "--verbose"}, "ostrel2xml: unknown option '--verbose'"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
  }
  EXPECT_EQ(read("keep.bin"), "keep");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(Cli, HelpExplainsFormatsAndTheXmlRule) {
  const Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"binary", "xml-utf8", "\".xml\"", "--codepage", "Exit status"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(Cli, ConversionErrorsExitOne) {
  write("empty.bin", "");
  struct Case {
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {"missing.bin",
       "ostrel2xml: Cannot open file \"" + file("missing.bin") + "\". No such file or directory\n"},
      {"empty.bin", "ostrel2xml: Missing data provider or data packet\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = run({file(c.source), file("out.xml")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_FALSE(exists("out.xml"));
}

TEST_F(Cli, ConvertsAndRefusesAnUnwritableDestination) {
  write("in.xml", kSmallXmlPacket);
  Outcome r = run({file("in.xml"), file("out.data"), "--format", "xml-utf8", "--codepage", "1252"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read("out.data").starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\""));
  r = run({file("out.data"), file("out.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(read("out.bin").starts_with("<?xml"));

  std::filesystem::create_directory(dir_ / "sub");
  r = run({file("in.xml"), file("sub")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrel2xml: Cannot create file \"" + file("sub") + "\". Is a directory\n");
}

}  // namespace
