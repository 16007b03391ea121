// The subcommands of the ostrel2xml command (info, commit, changes, merge, apply, reconcile,
// export,
// convert) and --version. The plain "ostrel2xml SOURCE DEST" conversion stays in main.cpp.
#pragma once

#include <optional>

namespace ostrel2xml::cli {

// Runs the subcommand named by argv[1]; nullopt when argv[1] names none (the plain
// conversion then takes the arguments). The result is the exit status.
std::optional<int> runSubcommand(int argc, char** argv);

int infoCommand(int argc, char** argv);
int commitCommand(int argc, char** argv);
int changesCommand(int argc, char** argv);
int mergeCommand(int argc, char** argv);
int applyCommand(int argc, char** argv);
int reconcileCommand(int argc, char** argv);
int exportCommand(int argc, char** argv);
int convertCommand(int argc, char** argv);
int versionCommand();

}  // namespace ostrel2xml::cli
