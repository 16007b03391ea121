// The ostrel2xml command, run as a program: usage errors, conversion errors and conversions.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
    return shell(command + " </dev/null");
  }
  // Runs a shell command line in the scratch folder, with $CLI the program; its standard
  // output and error are caught unless it redirects them.
  Outcome shell(const std::string& line) {
    const std::string command = "cd '" + dir_.string() +
                                "' && CLI='" OSTREL_BINARY_DIR "/cli/ostrel2xml' && { " + line +
                                " ; } >'" + file(".stdout") + "' 2>'" + file(".stderr") + "'";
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
      {{file("in.xml"), file("keep.bin"), "--max-memory", "lots"},
       "ostrel2xml: memory size 'lots' is not one"},
      {{file("in.xml"), file("keep.bin"), "--max-memory=0"}, "ostrel2xml: memory size '0'"},
      {{file("in.xml"), file("keep.bin"), "--max-memory=2X"}, "ostrel2xml: memory size '2X'"},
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
  for (const char* word : {"binary", "xml-utf8", "\".xml\"", "--codepage", "--max-memory",
                           "standard output", "not atomically", "hard link", "Exit status"})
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

// Standard input and output as '-', pipes and FIFOs as SOURCE: read until they end. Written to
// standard output the form is binary unless --format says otherwise.
TEST_F(Cli, StandardStreamsPipesAndFifos) {
  write("in.xml", kSmallXmlPacket);
  ASSERT_EQ(run({file("in.xml"), file("ref.bin")}).status, 0);
  ASSERT_EQ(run({file("in.xml"), file("ref.xml"), "--format", "xml"}).status, 0);
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  const struct {
    std::string line;
    std::string output;  // the file the packet ends in
    std::string expected;
  } cases[] = {
      {"cat in.xml | $CLI - out.bin", "out.bin", "ref.bin"},
      {"$CLI /dev/stdin out.bin < in.xml", "out.bin", "ref.bin"},
      {"$CLI in.xml - > out.bin", "out.bin", "ref.bin"},
      {"cat in.xml | $CLI - - --format xml > out.xml", "out.xml", "ref.xml"},
      {"$CLI in.xml - | cat > piped.bin", "piped.bin", "ref.bin"},
      {"cat in.xml > fifo & $CLI fifo out.bin; wait", "out.bin", "ref.bin"},
  };
  for (const auto& c : cases) {
    const Outcome r = shell(c.line);
    EXPECT_EQ(r.status, 0) << c.line << ": " << r.err;
    EXPECT_EQ(read(c.output), read(c.expected)) << c.line;
    std::filesystem::remove(dir_ / c.output);
  }
  Outcome r = shell("printf '' | $CLI - out.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrel2xml: Missing data provider or data packet\n");
  EXPECT_FALSE(exists("out.bin"));
}

// Under a file-size limit the write fails with its message instead of the program being killed,
// and no temporary file is left; an existing destination keeps its content.
TEST_F(Cli, AFileSizeLimitFailsTheWrite) {
  std::string big = kSmallXmlPacket;
  const std::string row = "<ROW ID=\"3\" NAME=\"0123456789abcdefghi\"/>";
  std::string rows;
  while (rows.size() < 100000) rows += row;
  big.insert(big.find("</ROWDATA>"), rows);
  write("big.xml", big);
  write("keep.xml", "keep");
  for (const char* dest : {"new.xml", "keep.xml"}) {
    const Outcome r = shell(std::string("ulimit -f 20; $CLI big.xml ") + dest);
    EXPECT_EQ(r.status, 1) << dest;
    EXPECT_EQ(r.err, "ostrel2xml: Cannot write file \"" + file(dest) + "\". File too large\n");
  }
  EXPECT_FALSE(exists("new.xml"));
  EXPECT_EQ(read("keep.xml"), "keep");
  EXPECT_EQ(entries(), 2u);  // big.xml and keep.xml: no temporary file
}

// A symbolic link as DEST is written through, also when it names a file that does not exist yet.
TEST_F(Cli, ADanglingLinkAsDestinationCreatesItsTarget) {
  write("in.xml", kSmallXmlPacket);
  std::filesystem::create_symlink("made.xml", dir_ / "link.xml");
  const Outcome r = run({file("in.xml"), file("link.xml")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.xml"));
  EXPECT_TRUE(read("made.xml").starts_with("<?xml"));
}

// A memory budget too small for the conversion stops it with the status text and what it
// needed; a large one changes nothing.
TEST_F(Cli, MaxMemoryStopsAConversionThatNeedsMore) {
  write("in.xml", kSmallXmlPacket);
  Outcome r = run({file("in.xml"), file("out.bin"), "--max-memory", "1K"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("ostrel2xml: Insufficient memory for this operation. (needs "))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(", budget 1.0 KiB)\n")) << r.err;
  EXPECT_FALSE(exists("out.bin"));
  r = run({file("in.xml"), file("out.bin"), "--max-memory=1G"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run({file("in.xml"), file("ref.bin")}).status, 0);
  EXPECT_EQ(read("out.bin"), read("ref.bin"));
}

}  // namespace
