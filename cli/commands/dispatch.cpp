// Which subcommand argv[1] names, and --version.
#include <cstdio>
#include <string_view>

#include "commands/commands.hpp"
#include "ostrel2xml/ostrel2xml.hpp"

namespace ostrel2xml::cli {

std::optional<int> runSubcommand(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view name = argv[1];
  if (name == "--version") {
    std::printf("ostrel2xml %s\n", version());
    return 0;
  }
  struct Command {
    const char* name;
    int (*run)(int, char**);
  };
  static constexpr Command kCommands[] = {{"info", infoCommand},
                                          {"commit", commitCommand},
                                          {"changes", changesCommand},
                                          {"export", exportCommand},
                                          {"convert", convertCommand}};
  for (const Command& c : kCommands) {
    if (name == c.name) return c.run(argc, argv);
  }
  return std::nullopt;
}

}  // namespace ostrel2xml::cli
