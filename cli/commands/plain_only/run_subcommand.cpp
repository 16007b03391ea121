// The command without its subcommands, where the export library is not built (Windows): only
// --version besides the plain conversion.
#include <string_view>

#include "commands/commands.hpp"

namespace ostrel2xml::cli {

std::optional<int> runSubcommand(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--version") return versionCommand();
  return std::nullopt;
}

}  // namespace ostrel2xml::cli
