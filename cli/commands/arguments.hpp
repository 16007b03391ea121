// The argument parser of the subcommands, the format names and the error reporting they share.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel2xml/ostrel2xml.hpp"

namespace ostrel2xml::cli {

struct OptionSpec {
  const char* name;       // "--format"
  const char* shortName;  // "-j", or nullptr
  bool takesValue;
};

struct Parsed {
  std::map<std::string, std::string> values;  // by long name; flags map to ""
  std::vector<std::string> positional;
  bool has(const char* name) const { return values.count(name) != 0; }
  const std::string* get(const char* name) const {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

// Parses argv[2..] of subcommand `command`. -h/--help prints `help` and gives exit status 0;
// a wrong option gives 2 after a message. nullopt: go on with `out`.
std::optional<int> parseArguments(int argc, char** argv, const char* command,
                                  const std::vector<OptionSpec>& specs, const char* help,
                                  Parsed& out);

// "ostrel2xml: MESSAGE" and the usage hint; returns 2.
int usageError(const char* command, const std::string& message);
// "ostrel2xml: MESSAGE" for a failed operation (the engine status when it has no text).
void printFailure(const std::exception& e, const std::string& prefix = {});

std::optional<Format> formatFromName(std::string_view name);
std::optional<std::uint32_t> parseCount(std::string_view text);
// The options every packet-reading command takes: --codepage N.
bool readCodePage(const Parsed& p, const char* command, OpenOptions& open, int& status);

// True when progress should be drawn on stderr: it is a terminal and --quiet was not given.
bool progressWanted(const Parsed& p);

}  // namespace ostrel2xml::cli
