// Which subcommand argv[1] names, and --version.
#include <string_view>

#include "commands/commands.hpp"

namespace ostrel2xml::cli {

// Matches argv[1] exactly, case included, first against --version and then against a table of
// functions, and passes the chosen one the whole argv, since the commands start reading at
// argv[2]. A new subcommand needs a row in the table.
std::optional<int> runSubcommand(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view name = argv[1];
  if (name == "--version") return versionCommand();
  struct Command {
    const char* name;
    int (*run)(int, char**);
  };
  static constexpr Command kCommands[] = {
      {"info", infoCommand},     {"commit", commitCommand},  {"changes", changesCommand},
      {"merge", mergeCommand},   {"apply", applyCommand},    {"reconcile", reconcileCommand},
      {"export", exportCommand}, {"convert", convertCommand}};
  for (const Command& c : kCommands) {
    if (name == c.name) return c.run(argc, argv);
  }
  return std::nullopt;
}

}  // namespace ostrel2xml::cli
