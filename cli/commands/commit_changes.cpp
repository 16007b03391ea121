// ostrel2xml commit SOURCE DEST and ostrel2xml changes SOURCE DEST: the dataset with its change
// log applied, or only its pending changes as a change-set packet.
#include <cstdio>
#include <string>

#include "commands/arguments.hpp"
#include "commands/commands.hpp"

namespace ostrel2xml::cli {

namespace {

constexpr char kFormatHelp[] =
    "Options:\n"
    "  --format F    the form of DEST: binary (0, the default; XML when DEST ends in \".xml\"),\n"
    "                xml (1, 8-bit code page) or xml-utf8 (2)\n"
    "  --codepage N  the code page of the dataset's 8-bit text\n"
    "  -h, --help    this text\n"
    "\n"
    "DEST is replaced only when the whole packet has been written. Exit status: 0 done,\n"
    "1 failed, 2 wrong usage.\n";

const std::string kCommitHelp =
    std::string(
        "usage: ostrel2xml commit SOURCE DEST [--format F]\n"
        "\n"
        "Writes the dataset of SOURCE with its pending changes made permanent: the rows the\n"
        "application showed, without before-images, deleted rows or change log.\n"
        "\n") +
    kFormatHelp;

const std::string kChangesHelp =
    std::string(
        "usage: ostrel2xml changes SOURCE DEST [--format F]\n"
        "\n"
        "Writes only the pending changes of SOURCE, as a change-set packet (named with "
        "\"_DELTA\",\n"
        "DATASET_DELTA set) that loads back as a change set: inserted rows, deleted rows, and\n"
        "modified rows as their original followed by the new version. Fails with \"Delta is\n"
        "empty.\" when nothing is pending.\n"
        "\n") +
    kFormatHelp;

int run(int argc, char** argv, const char* command, const std::string& help, bool commit) {
  Parsed p;
  const std::vector<OptionSpec> specs = {{"--format", nullptr, true},
                                         {"--codepage", nullptr, true}};
  if (const auto stop = parseArguments(argc, argv, command, specs, help.c_str(), p)) return *stop;
  if (p.positional.size() != 2) {
    return usageError(command, p.positional.size() > 2 ? "too many arguments"
                               : p.positional.empty()  ? "SOURCE and DEST are missing"
                                                       : "DEST is missing");
  }
  Format format = Format::Binary;
  if (const std::string* f = p.get("--format")) {
    const std::optional<Format> parsed = formatFromName(*f);
    if (!parsed)
      return usageError(command, "unknown format '" + *f + "': use binary, xml or xml-utf8");
    format = *parsed;
  }
  OpenOptions open;
  int status = 0;
  if (!readCodePage(p, command, open, status)) return status;
  try {
    if (commit) {
      commitFile(p.positional[0], p.positional[1], format, open);
    } else {
      changesFile(p.positional[0], p.positional[1], format, open);
    }
  } catch (const std::exception& e) {
    printFailure(e);
    return 1;
  }
  return 0;
}

}  // namespace

int commitCommand(int argc, char** argv) { return run(argc, argv, "commit", kCommitHelp, true); }
int changesCommand(int argc, char** argv) {
  return run(argc, argv, "changes", kChangesHelp, false);
}

}  // namespace ostrel2xml::cli
