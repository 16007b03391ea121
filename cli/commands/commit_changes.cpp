// ostrel2xml commit SOURCE DEST, ostrel2xml changes SOURCE DEST and ostrel2xml merge BASE NEWER
// DEST, ostrel2xml apply BASE CHANGESET DEST: the dataset with its change log applied, only its
// pending changes as a change-set packet, its rows refreshed from a newer packet, or a change set
// the server accepted applied; ostrel2xml reconcile BASE ERRORS DEST: the server's answer with
// rejected changes applied.
#include <cstdio>
#include <string>

#include "commands/arguments.hpp"
#include "commands/commands.hpp"

namespace ostrel2xml::cli {

namespace {

// Runs the five commands that read one or two packets and write DEST. Each command function hands
// run its name, its help text, the number of paths it needs and a small function that makes the
// library call. run does the rest in a fixed order: parse, count the paths, read the format and
// the code page, then act, so wrong usage is reported before a packet is touched. Errors thrown by
// the library call come back to run, which prints them and returns 1.
constexpr char kFormatHelp[] =
    "Options:\n"
    "  --format F    the form of DEST: binary (0, the default; XML when DEST ends in \".xml\"),\n"
    "                xml (1, 8-bit code page) or xml-utf8 (2)\n"
    "  --codepage N  the code page of the dataset's 8-bit text\n"
    "  -h, --help    this text\n"
    "\n"
    "DEST is replaced only when the whole packet has been written. Exit status: 0 done,\n"
    "1 failed, 2 wrong usage.\n";

// This and the other help strings are joined at program start. kFormatHelp is a compile-time
// constant, so it is ready by then whatever the order of initialization.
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

const std::string kMergeHelp =
    std::string(
        "usage: ostrel2xml merge BASE NEWER DEST [--format F]\n"
        "\n"
        "Writes BASE with its rows refreshed from NEWER, a packet of the same table: each row of\n"
        "NEWER replaces the values of the row of BASE with the same DEFAULT_ORDER key (which\n"
        "must be unique); rows of NEWER without a match are left out, nested rows and pending\n"
        "changes of BASE stay.\n"
        "\n") +
    kFormatHelp;

const std::string kApplyHelp =
    std::string(
        "usage: ostrel2xml apply BASE CHANGESET DEST [--format F]\n"
        "\n"
        "Writes BASE with CHANGESET applied: a change set (as \"ostrel2xml changes BASE\" writes\n"
        "it, in either form) whose changes were all accepted. CHANGESET must hold exactly the\n"
        "pending changes of BASE, which are then made permanent; otherwise the command fails\n"
        "with \"Mismatch in datapacket.\" and writes nothing.\n"
        "\n") +
    kFormatHelp;

// The "rejected:" line described here is printed by reconcileCommand; the two have to change
// together.
const std::string kReconcileHelp =
    std::string(
        "usage: ostrel2xml reconcile BASE ERRORS DEST [--format F]\n"
        "\n"
        "Writes BASE with the server's answer ERRORS applied: an error packet whose last six\n"
        "columns are ERROR_RECORDNO, ERROR_RESPONSE, ERROR_MESSAGE, ERROR_CONTEXT,\n"
        "ERROR_CATEGORY and ERROR_CODE, one row per rejected change, ERROR_RECORDNO naming the\n"
        "change's record in the change set of BASE (as \"ostrel2xml changes BASE\" writes it).\n"
        "The rejected changes stay pending in DEST, every other change is made permanent; each\n"
        "rejected change is printed as \"rejected: change N: MESSAGE (code C)\". Fails with\n"
        "\"Mismatch in datapacket.\" and writes nothing when ERRORS is no such packet or names a\n"
        "change BASE does not have.\n"
        "\n") +
    kFormatHelp;

using Action = void (*)(const std::vector<std::string>& paths, Format format,
                        const OpenOptions& open);

// The path count is checked here so that an action can index its paths without a test of its own:
// with 3, paths[0] to paths[2] exist. Action is a plain function pointer, so the lambdas passed in
// cannot capture anything; what they need has to come through the three parameters.
int run(int argc, char** argv, const char* command, const std::string& help, std::size_t paths,
        Action action) {
  Parsed p;
  const std::vector<OptionSpec> specs = {{"--format", nullptr, true},
                                         {"--codepage", nullptr, true}};
  // Tests whether there is a status, not whether it is nonzero: --help stops with 0, and the
  // command must not go on then.
  if (const auto stop = parseArguments(argc, argv, command, specs, help.c_str(), p)) return *stop;
  if (p.positional.size() != paths) {
    return usageError(command, p.positional.size() > paths ? "too many arguments"
                               : p.positional.empty()      ? "SOURCE and DEST are missing"
                                                           : "DEST is missing");
  }
  // A missing --format and "--format binary" both reach the action as Format::Binary, so the
  // action cannot tell them apart.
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
  // Only the action runs inside the try: a failure there gives 1, while the usage errors above
  // have already returned 2.
  try {
    action(p.positional, format, open);
  } catch (const std::exception& e) {
    printFailure(e);
    return 1;
  }
  return 0;
}

}  // namespace

int commitCommand(int argc, char** argv) {
  // The paths arrive in command-line order, SOURCE then DEST. The auto parameters take their types
  // from Action when the lambda is converted to it.
  return run(argc, argv, "commit", kCommitHelp, 2, [](const auto& paths, Format f, const auto& o) {
    commitFile(paths[0], paths[1], f, o);
  });
}
int changesCommand(int argc, char** argv) {
  return run(
      argc, argv, "changes", kChangesHelp, 2,
      [](const auto& paths, Format f, const auto& o) { changesFile(paths[0], paths[1], f, o); });
}
int applyCommand(int argc, char** argv) {
  // BASE, CHANGESET, DEST: all three are plain strings, so the compiler would not notice a swapped
  // pair.
  return run(argc, argv, "apply", kApplyHelp, 3, [](const auto& paths, Format f, const auto& o) {
    applyFile(paths[0], paths[1], paths[2], f, o);
  });
}
int reconcileCommand(int argc, char** argv) {
  return run(
      argc, argv, "reconcile", kReconcileHelp, 3, [](const auto& paths, Format f, const auto& o) {
        // reconcileFile returns its whole list before the first line is printed, so a call that
        // throws prints no rejections, only the error. Rejected changes are a normal result: they
        // go to stdout, for example "rejected: change 3: MESSAGE (code 7)", and the exit status
        // stays 0. A script has to read the output to learn of them.
        for (const ChangeError& e : reconcileFile(paths[0], paths[1], paths[2], f, o)) {
          std::printf("rejected: change %d: %s (code %d)\n", e.recordNo, e.message.c_str(), e.code);
        }
      });
}
int mergeCommand(int argc, char** argv) {
  // BASE comes before NEWER, and the order matters: the rows of BASE are the ones kept and
  // refreshed.
  return run(argc, argv, "merge", kMergeHelp, 3, [](const auto& paths, Format f, const auto& o) {
    mergeFile(paths[0], paths[1], paths[2], f, o);
  });
}

}  // namespace ostrel2xml::cli
