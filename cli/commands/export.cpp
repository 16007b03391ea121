// ostrel2xml export FILE --to json|jsonl|csv|sqlite [-o OUT], or many files with --out-dir.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands/arguments.hpp"
#include "commands/batch.hpp"
#include "commands/commands.hpp"
#include "commands/progress.hpp"
#include "ostrel2xml/exporters.hpp"

namespace ostrel2xml::cli {

namespace {

// Exports the rows of one packet to a chosen target, or of many packets through the batch runner.
// The target and the code page are settled first because both ways need them; --out-dir then
// decides which way is taken. The batch way makes one exportFile call per input and shows progress
// by file. The single way opens and commits the packet itself, because it needs the packet's size
// and row count to show progress within the file.
constexpr char kHelp[] =
    "usage: ostrel2xml export FILE --to TARGET [-o OUT]\n"
    "       ostrel2xml export --to TARGET --out-dir DIR [-j N] [--quiet] FILE...\n"
    "\n"
    "Exports the rows of a packet as the application showed them (its pending changes\n"
    "committed), in DEFAULT_ORDER order, with typed values. TARGET is one of:\n"
    "  json    one JSON document: an array of row objects; numbers as numbers (64-bit\n"
    "          integers exact), decimals as exact strings, ISO 8601 dates and times,\n"
    "          booleans, memos as text, other blobs as base64, arrays as arrays, records as\n"
    "          objects, nested tables as arrays of row objects\n"
    "  jsonl   the same, one row object per line\n"
    "  csv     RFC 4180, UTF-8, a header row; each nested table goes to a file of its own\n"
    "          (OUT.Lines.csv beside OUT.csv) whose first columns are the parent row's\n"
    "          DEFAULT_ORDER key values, else its position (parent_row)\n"
    "  sqlite  one SQLite database: table \"data\", nested tables as \"data_Lines\" with a\n"
    "          \"_parent\" foreign key to the parent's \"_rowid\", DEFAULT_ORDER keys indexed,\n"
    "          attributes in \"_packet_attributes\"\n"
    "\n"
    "Options:\n"
    "  --to TARGET      json, jsonl, csv or sqlite\n"
    "  -o, --output OUT the output file; default: FILE with the target's extension\n"
    "  --jsonl          the same as --to jsonl\n"
    "  --out-dir DIR    export every FILE into DIR, named after it\n"
    "  -j, --jobs N     exports at the same time (with --out-dir); default: the number of cores\n"
    "  --codepage N     the code page of the dataset's 8-bit text\n"
    "  -q, --quiet      no progress bar and no summary\n"
    "  -h, --help       this text\n"
    "\n"
    "Every output is replaced only when written whole. Exit status: 0 done, 1 failed, 2 wrong\n"
    "usage.\n";

// The switch has no default, so a compiler that checks enum switches can point out a target added
// without an extension.
const char* extensionOf(ExportTarget t) {
  switch (t) {
    case ExportTarget::Json:
      return ".json";
    case ExportTarget::JsonLines:
      return ".jsonl";
    case ExportTarget::Csv:
      return ".csv";
    case ExportTarget::Sqlite:
      return ".sqlite";
  }
  return "";
}

}  // namespace

int exportCommand(int argc, char** argv) {
  Parsed p;
  const std::vector<OptionSpec> specs = {{"--to", nullptr, true},      {"--output", "-o", true},
                                         {"--jsonl", nullptr, false},  {"--out-dir", nullptr, true},
                                         {"--jobs", "-j", true},       {"--quiet", "-q", false},
                                         {"--codepage", nullptr, true}};
  if (const auto stop = parseArguments(argc, argv, "export", specs, kHelp, p)) return *stop;
  ExportOptions options;
  if (const std::string* to = p.get("--to")) {
    if (!exportTargetFromName(*to, options.target))
      return usageError("export", "unknown target '" + *to + "': use json, jsonl, csv or sqlite");
    // "--to json --jsonl" means JSON Lines; beside any other target --jsonl changes nothing.
    if (p.has("--jsonl") && options.target == ExportTarget::Json)
      options.target = ExportTarget::JsonLines;
  } else if (p.has("--jsonl")) {
    options.target = ExportTarget::JsonLines;
  } else {
    return usageError("export", "--to is missing");
  }
  OpenOptions open;
  int status = 0;
  if (!readCodePage(p, "export", open, status)) return status;
  if (p.positional.empty()) return usageError("export", "FILE is missing");

  if (p.has("--out-dir")) {
    // -o names one file and cannot serve many inputs.
    if (p.has("--output")) return usageError("export", "-o and --out-dir do not go together");
    BatchSettings settings;
    if (!readBatchOptions(p, "export", settings, status)) return status;
    // runBatch appends this to each input's stem, so "a.bin" exported to csv becomes "a.csv" in
    // the folder.
    settings.extension = extensionOf(options.target);
    settings.verb = "exported";
    return runBatch(p.positional, settings,
                    [&](const std::string& source, const std::string& dest) {
                      exportFile(source, dest, options, open);
                    });
  }
  if (p.positional.size() != 1)
    return usageError("export", "too many arguments (use --out-dir for many files)");
  if (p.has("--jobs")) return usageError("export", "-j goes with --out-dir");
  const std::string& source = p.positional[0];
  std::string output;
  if (const std::string* o = p.get("--output")) {
    output = *o;
  } else {
    // Only the last extension is replaced, and the folder stays: "in/a.bin" to json gives
    // "in/a.json".
    output = std::filesystem::path(source).replace_extension(extensionOf(options.target)).string();
  }
  std::error_code ec;
  // Compares the files, not their names, so "a.bin" and "./a.bin" are found to be the same. When
  // the output does not exist yet the call returns false through ec instead of throwing, and the
  // export goes on.
  if (std::filesystem::equivalent(source, output, ec)) {
    return usageError("export", "the output \"" + output + "\" is FILE itself: give -o OUT");
  }
  try {
    Packet packet = Packet::open(source, open);
    // Committed before info() is read, so the totals given to the progress display describe the
    // packet as it is exported.
    packet.commit();
    const PacketInfo info = packet.info();
    Progress progress(progressWanted(p), info.bytes, info.table.counts.live, "rows");
    // The exporter reports rows but the display also counts bytes, so rows are converted at the
    // average size: 1,000 bytes and 50 live rows make 20 bytes a row, and 10 rows show as 200
    // bytes. A packet without live rows gets 0 instead of a division by zero.
    const double bytesPerRow =
        info.table.counts.live ? static_cast<double>(info.bytes) / info.table.counts.live : 0;
    // Holds references to progress and bytesPerRow, which end with the try block while options
    // lives on, so the callback must not be called after that block.
    options.progress = [&](std::uint64_t rows) {
      progress.set(static_cast<std::uint64_t>(bytesPerRow * static_cast<double>(rows)), rows);
    };
    exportRows(packet, output, options);
  } catch (const std::exception& e) {
    printFailure(e);
    return 1;
  }
  return 0;
}

}  // namespace ostrel2xml::cli
