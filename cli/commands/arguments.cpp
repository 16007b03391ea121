// The shared argument handling of the subcommands.
#include "commands/arguments.hpp"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include <charconv>
#include <cstdio>

namespace ostrel2xml::cli {

// Turns a subcommand's argv into options and positional arguments, and the option texts into
// checked values. A command calls parseArguments first, then passes the filled Parsed to the
// readers, which look options up by long name. Wrong usage ends here, and the returned 2 lets a
// caller report and leave in one statement; printFailure serves errors thrown by the work itself.
int usageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "ostrel2xml: %s\nTry 'ostrel2xml %s --help'.\n", message.c_str(), command);
  return 2;
}

void printFailure(const std::exception& e, const std::string& prefix) {
  const auto* engine = dynamic_cast<const EDBClient*>(&e);
  // An engine error without text would print an empty message, so the low 16 bits of its code
  // stand in for it.
  if (engine && !*e.what()) {
    std::fprintf(stderr, "ostrel2xml: %sengine status 0x%04X\n", prefix.c_str(),
                 engine->ErrorCode() & 0xFFFFu);
  } else {
    std::fprintf(stderr, "ostrel2xml: %s%s\n", prefix.c_str(), e.what());
  }
}

std::optional<int> parseArguments(int argc, char** argv, const char* command,
                                  const std::vector<OptionSpec>& specs, const char* help,
                                  Parsed& out) {
  bool optionsDone = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsDone && (arg == "-h" || arg == "--help")) {
      std::fputs(help, stdout);
      return 0;
    }
    if (!optionsDone && arg == "--") {
      optionsDone = true;
      continue;
    }
    // A lone "-" and an empty argument count as positional; past this test arg[1] exists.
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      out.positional.emplace_back(arg);
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only long options split at "=": "--format=xml" gives "--format" and "xml", while "-j=4"
    // stays whole and ends as an unknown option.
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos && arg[1] == '-') {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (name == s.name || (s.shortName && name == s.shortName)) spec = &s;
    }
    if (!spec) return usageError(command, "unknown option '" + std::string(arg) + "'");
    if (!spec->takesValue) {
      if (value) return usageError(command, "option '" + std::string(name) + "' takes no value");
      // Stored under the long name even when given as "-q", since the lookups use long names.
      out.values[spec->name] = "";
      continue;
    }
    if (!value) {
      if (i + 1 >= argc)
        return usageError(command, "option '" + std::string(name) + "' needs a value");
      // The next argument is taken whatever it looks like, even "--" or "-h"; a repeated option
      // keeps its last value.
      value = argv[++i];
    }
    out.values[spec->name] = std::string(*value);
  }
  return std::nullopt;
}

std::optional<Format> formatFromName(std::string_view v) {
  if (v == "binary" || v == "0") return Format::Binary;
  if (v == "xml" || v == "1") return Format::Xml;
  if (v == "xml-utf8" || v == "2") return Format::XmlUtf8;
  return std::nullopt;
}

std::optional<std::uint32_t> parseCount(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits that fit 32 bits: "12x" stops early, "-1" does not parse and
  // "4294967296" is out of range, so each gives nullopt.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '+')
    return std::nullopt;
  return value;
}

bool readCodePage(const Parsed& p, const char* command, OpenOptions& open, int& status) {
  const std::string* cp = p.get("--codepage");
  if (!cp) return true;
  const std::optional<std::uint32_t> n = parseCount(*cp);
  if (!n || !isUsableCodePage(*n)) {
    status = usageError(command, "code page '" + *cp + "' is not supported");
    return false;
  }
  // Written only after the check; without --codepage the caller's default stays.
  open.codePage = *n;
  return true;
}

bool progressWanted(const Parsed& p) { return !p.has("--quiet") && isatty(STDERR_FILENO) == 1; }

}  // namespace ostrel2xml::cli
