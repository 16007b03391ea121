// ostrel2xml --version.
#include <cstdio>

#include "commands/commands.hpp"
#include "ostrel2xml/ostrel2xml.hpp"

namespace ostrel2xml::cli {

// Prints the program name and the library's version, and returns success.
int versionCommand() {
  std::printf("ostrel2xml %s\n", version());
  return 0;
}

}  // namespace ostrel2xml::cli
