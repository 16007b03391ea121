// The ostrel2xml command: converts one data packet file into another through the library.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel2xml/ostrel2xml.hpp"

namespace {

// Turns a command line into one call of the library's convertFile and its outcome into an exit
// status. parseArguments fills an Arguments from left to right, with parseNumber and
// parseMemorySize checking the values, and stops at the first mistake through usageError, which
// yields 2. Nothing is converted until the whole line has been accepted. Failures of the
// conversion arrive in main as exceptions, go to standard error and yield 1.
constexpr char kUsage[] =
    "usage: ostrel2xml SOURCE DEST [--format 0|1|2|binary|xml|xml-utf8] [--codepage N]\n"
    "                  [--max-memory SIZE] [--threads N]\n";

constexpr char kHelp[] =
    "Converts a dataset data packet file (binary or XML; the form is recognised from the\n"
    "file's first bytes) into another data packet file. SOURCE '-' reads standard input and\n"
    "DEST '-' writes standard output.\n"
    "\n"
    "Options:\n"
    "  --format F    the form of DEST:\n"
    "                  0, binary    binary packet (the default); when DEST ends in \".xml\"\n"
    "                               (in any case) an XML packet is written instead\n"
    "                  1, xml       XML packet in the 8-bit code page\n"
    "                  2, xml-utf8  XML packet encoded as UTF-8\n"
    "  --codepage N  the code page number of the dataset's 8-bit text (for example 1252,\n"
    "                1251, 932); default: OSTREL_ANSI_CODEPAGE when set, else 1252\n"
    "  --max-memory SIZE\n"
    "                the most memory the conversion may take for what the input holds, in\n"
    "                bytes or with a unit (512M, 2G); beyond it the conversion stops with\n"
    "                \"Insufficient memory for this operation.\" and the size it needed;\n"
    "                default: half the machine's memory (at most the control group's limit)\n"
    "  --threads N   the most helper threads the conversion starts besides its own (0: none,\n"
    "                all the work on one thread, with the same output); default:\n"
    "                OSTREL_THREADS when set, else one fewer than the cores it may run on\n"
    "  -h, --help    this text\n"
    "\n"
    "DEST is replaced by a new file only when the whole packet has been written (a hard link\n"
    "to the old file keeps the old content; a symbolic link is written through); SOURCE and\n"
    "DEST may be the same file. A pipe or FIFO as SOURCE is read until it ends. Written to\n"
    "standard output (DEST '-'), the packet goes out as it is produced, not atomically: a\n"
    "failed conversion may leave part of it written. With DEST '-' the form is binary unless\n"
    "--format says otherwise.\n"
    "Exit status: 0 done, 1 the conversion failed, 2 wrong usage.\n";

// Returns the status as well as printing, so that a caller can report and stop in one return
// statement.
int usageError(const std::string& message) {
  std::fprintf(stderr, "ostrel2xml: %s\n%sTry 'ostrel2xml --help'.\n", message.c_str(), kUsage);
  return 2;
}

// Accepts decimal digits only, without sign or spaces. The limit of nine characters keeps the
// value at 999999999 or less, which fits 32 bits, so the loop needs no overflow check; leading
// zeros count towards the nine.
std::optional<std::uint32_t> parseNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// A size such as "512M", "2G", "1.5GiB" or "1048576" (bytes); false when it is not one.
bool parseMemorySize(std::string_view text, std::uint64_t* bytes) {
  std::size_t i = 0;
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0, scale = 1;
  // A digit has to come first, so ".5G" and "-1" are refused.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Above this bound, multiplying by 10 and adding a digit of up to 9 could pass 64 bits. The
    // test assumes the worst digit, so the last few values below 2^64 are refused too.
    if (whole > (~std::uint64_t{0} - 9) / 10) return false;
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Digits after the ninth decimal are read but ignored, which keeps `fraction` and `scale`
      // far from overflowing.
      if (scale < 1000000000) {
        fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
        scale *= 10;
      }
    }
    // A point needs at least one digit after it: "1.G" is refused.
    if (i == first) return false;
  }
  // The unit: none or B for bytes; K, M, G or T (either case), alone or followed by B or iB.
  const std::string_view unit = text.substr(i);
  int shift = 0;
  if (!unit.empty() && unit != "B" && unit != "b") {
    static constexpr std::string_view kLetters = "kmgt";
    // Setting bit 0x20 makes an ASCII capital lower case. 'G' becomes 'g' at index 2, which gives
    // a shift of 30.
    const std::size_t letter = kLetters.find(static_cast<char>(unit[0] | 0x20));
    if (letter == std::string_view::npos) return false;
    const std::string_view rest = unit.substr(1);
    if (!rest.empty() && rest != "B" && rest != "b" && rest != "iB" && rest != "ib") return false;
    shift = 10 * static_cast<int>(letter + 1);
  }
  // The whole part must survive the shift: with G the largest is 17179869183, that is 2^34 - 1.
  // The part added below is less than one unit and fills only the bits the shift left zero, so the
  // sum cannot overflow.
  if (shift > 0 && whole > (~std::uint64_t{0} >> shift)) return false;
  // "1.5G" has fraction 5 and scale 10, so this is 536870912 and the result 1610612736. Without a
  // unit the fraction is cut off: "1.5" is 1 byte.
  const auto part =
      static_cast<std::uint64_t>(static_cast<double>(fraction) / static_cast<double>(scale) *
                                 static_cast<double>(std::uint64_t{1} << shift));
  *bytes = (whole << shift) + part;
  return true;
}

// What the command line asks for. A member whose option is not given keeps its default, so the
// form is binary without --format.
struct Arguments {
  std::string source;
  std::string destination;
  ostrel2xml::Format format = ostrel2xml::Format::Binary;
  ostrel2xml::ConvertOptions options;
};

// Parses the command line; returns an exit status when the program should stop.
std::optional<int> parseArguments(int argc, char** argv, Arguments& out) {
  std::string positional[2];
  int positionalCount = 0;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!optionsDone && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    // After "--" a file name may begin with a dash; even "--help" is then a name.
    if (!optionsDone && arg == "--") {
      optionsDone = true;
      continue;
    }
    // The size test lets a lone "-" through as a file name, for standard input or output.
    if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      std::string_view name = arg;
      std::optional<std::string_view> value;
      // Both "--threads=4" and "--threads 4" work. The split is at the first '=', so the value may
      // hold further ones, and "--format=" gives an empty value that is then refused instead of
      // taking the next argument.
      if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
      // Checked before a value is fetched, so an unknown option is reported as unknown even when
      // it stands last. The final else of the chain below relies on this: only --codepage can
      // reach it.
      if (name != "--format" && name != "--codepage" && name != "--max-memory" &&
          name != "--threads")
        return usageError("unknown option '" + std::string(arg) + "'");
      if (!value) {
        if (i + 1 >= argc) return usageError("option '" + std::string(name) + "' needs a value");
        value = argv[++i];
      }
      if (name == "--format") {
        const std::string_view v = *value;
        // Code and word are both tried, so "01" is accepted as 1. Having a code also chooses the
        // error text: "7" is an unsupported code, "json" an unknown format.
        const std::optional<std::uint32_t> code = parseNumber(v);
        if (v == "binary" || (code && *code == 0)) {
          out.format = ostrel2xml::Format::Binary;
        } else if (v == "xml" || (code && *code == 1)) {
          out.format = ostrel2xml::Format::Xml;
        } else if (v == "xml-utf8" || (code && *code == 2)) {
          out.format = ostrel2xml::Format::XmlUtf8;
        } else if (code) {
          return usageError("format code " + std::to_string(*code) +
                            " is not supported: use 0 (binary), 1 (xml) or 2 (xml-utf8)");
        } else {
          return usageError("unknown format '" + std::string(v) +
                            "': use 0 (binary), 1 (xml) or 2 (xml-utf8)");
        }
      } else if (name == "--threads") {
        // 0 is a valid count and means no helper threads, so a missing number has to be told apart
        // from it through the optional.
        const std::optional<std::uint32_t> n = parseNumber(*value);
        if (!n || *n > 1024)
          return usageError("thread count '" + std::string(*value) +
                            "' is not one: give a number from 0 to 1024");
        out.options.threads = *n;
      } else if (name == "--max-memory") {
        std::uint64_t bytes = 0;
        // Zero is refused after parsing, which also catches sizes that round down to it, such as
        // "0.5".
        if (!parseMemorySize(*value, &bytes) || bytes == 0)
          return usageError("memory size '" + std::string(*value) +
                            "' is not one: give bytes or a size such as 512M or 2G");
        out.options.maxMemory = bytes;
      } else {
        const std::optional<std::uint32_t> cp = parseNumber(*value);
        if (!cp || !ostrel2xml::isUsableCodePage(*cp))
          return usageError("code page '" + std::string(*value) + "' is not supported");
        out.options.codePage = *cp;
      }
      continue;
    }
    if (positionalCount == 2) return usageError("too many arguments");
    positional[positionalCount++] = std::string(arg);
  }
  // Needs both names; options may stand before, between or after them.
  if (positionalCount < 2)
    return usageError(positionalCount == 0 ? "SOURCE and DEST are missing" : "DEST is missing");
  // "-" is standard input or output, read and written through the descriptors the program was
  // given. "/dev/stdout" has no extension, so the form is binary unless --format says otherwise.
  out.source = positional[0] == "-" ? "/dev/stdin" : std::move(positional[0]);
  out.destination = positional[1] == "-" ? "/dev/stdout" : std::move(positional[1]);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) makes the write fail with EFBIG, reported as any failed write,
  // instead of killing the program with its output half written.
#ifdef SIGXFSZ  // systems with a file-size limit signal it; without the signal a write fails
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  Arguments args;
  if (const std::optional<int> stop = parseArguments(argc, argv, args)) return *stop;
  try {
    // The views point into the strings of `args`, which has to live until the conversion returns.
    ostrel2xml::convertFile(std::string_view(args.source), std::string_view(args.destination),
                            args.format, args.options);
  } catch (const ostrel2xml::EDBClient& e) {
    // An engine status without a text still tells which status it was.
    if (*e.what())
      std::fprintf(stderr, "ostrel2xml: %s\n", e.what());
    else
      std::fprintf(stderr, "ostrel2xml: engine status 0x%04X\n", e.ErrorCode() & 0xFFFFu);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel2xml: %s\n", e.what());
    return 1;
  }
  return 0;
}
