// ostrel2xml convert --format F --out-dir DIR FILE...: many conversions, several at a time.
#include <string>

#include "commands/arguments.hpp"
#include "commands/batch.hpp"
#include "commands/commands.hpp"

namespace ostrel2xml::cli {

namespace {

// Checks the options of a many-file conversion and leaves the running to the batch runner.
// Everything that can be wrong usage is tested first, so no folder is made and no file read for a
// bad command line. The format and the conversion options are then fixed for the whole run, and
// runBatch calls convertFile once for each input it does not refuse.
constexpr char kHelp[] =
    "usage: ostrel2xml convert --format F --out-dir DIR [-j N] [--quiet] FILE...\n"
    "\n"
    "Converts every FILE into DIR, named after it with the extension of the form: \".bin\"\n"
    "for binary, \".xml\" for the XML forms. Each output is replaced only when written whole.\n"
    "A file that fails prints one line and the others go on; a summary follows.\n"
    "\n"
    "Options:\n"
    "  --format F       binary (0), xml (1, 8-bit code page) or xml-utf8 (2)\n"
    "  --out-dir DIR    the folder of the outputs (made when missing)\n"
    "  -j, --jobs N     conversions at the same time; default: the number of cores\n"
    "  --codepage N     the code page of the datasets' 8-bit text\n"
    "  --threads N      helper threads of each conversion; default: none when -j is above 1\n"
    "                   (the files are done side by side), else one fewer than the cores\n"
    "  -q, --quiet      no progress bar and no summary (failures are still printed)\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 all converted, 1 any file failed, 2 wrong usage.\n";

}  // namespace

int convertCommand(int argc, char** argv) {
  Parsed p;
  const std::vector<OptionSpec> specs = {
      {"--format", nullptr, true}, {"--out-dir", nullptr, true},  {"--jobs", "-j", true},
      {"--quiet", "-q", false},    {"--codepage", nullptr, true}, {"--threads", nullptr, true}};
  if (const auto stop = parseArguments(argc, argv, "convert", specs, kHelp, p)) return *stop;
  const std::string* name = p.get("--format");
  // Neither --format nor --out-dir has a default here, so leaving one out is wrong usage.
  if (!name) return usageError("convert", "--format is missing");
  const std::optional<Format> format = formatFromName(*name);
  if (!format)
    return usageError("convert", "unknown format '" + *name + "': use binary, xml or xml-utf8");
  if (!p.has("--out-dir")) return usageError("convert", "--out-dir is missing");
  if (p.positional.empty()) return usageError("convert", "no FILE given");
  BatchSettings settings;
  int status = 0;
  if (!readBatchOptions(p, "convert", settings, status)) return status;
  OpenOptions open;
  if (!readCodePage(p, "convert", open, status)) return status;
  ConvertOptions options;
  // readCodePage fills OpenOptions, but convertFile takes ConvertOptions, so the value is carried
  // over.
  options.codePage = open.codePage;
  if (const std::string* t = p.get("--threads")) {
    const std::optional<std::uint32_t> n = parseCount(*t);
    // 0 is accepted, unlike for --jobs: it asks for no helper threads. A given value holds
    // whatever -j says.
    if (!n || *n > 1024) return usageError("convert", "--threads needs a number, not '" + *t + "'");
    // jobs is 0 when -j was not given, which means one per core, so that case counts as side by
    // side too. Only "-j 1" keeps the default of ConvertOptions.
    options.threads = *n;
  } else if (settings.jobs != 1) {
    // Small files gain nothing from helper threads and each pays for starting them; the jobs
    // already keep the cores busy.
    options.threads = 0;
  }
  settings.extension = *format == Format::Binary ? ".bin" : ".xml";
  // Called from several threads at once. The captured format and options are only read, and they
  // outlive the calls because runBatch joins its threads before it returns.
  return runBatch(p.positional, settings, [&](const std::string& source, const std::string& dest) {
    convertFile(std::string_view(source), std::string_view(dest), *format, options);
  });
}

}  // namespace ostrel2xml::cli
