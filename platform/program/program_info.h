// platform/program: what every program of the suite says about itself
// (--help, --version) and where it finds the files installed with it.
//
// A program runs from the build's bin folder or from an installed prefix
// (PREFIX/bin, with its data under PREFIX/share/subtitling-suite and its
// helper programs under PREFIX/libexec/subtitling-suite, or wherever
// GNUInstallDirs put them); both are found from the program's own folder, so
// an installed tree may be moved as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::program {

// "NAME (subtitling suite) VERSION".
std::string versionLine(std::string_view name);

// "--help" or "--version" as the one and only argument: prints the usage or
// the version line on standard output and gives exit status 0. Any other
// argument list gives none and prints nothing: the program reads it as
// always (so "x.ass --help" is still two scripts for the scripters).
std::optional<int> answerInfoArgument(int argc, const char* const* argv, std::string_view name,
                                      std::string_view usage);

// The folder of the running program (no trailing slash), or empty when it
// cannot be found.
std::string programDirectory();

// Where a data file ("img/Icon.png") installed with the suite may be, in the
// order to try: beside the program (the build's bin folder), then the
// installed data folder relative to it. Empty `programDir`: none.
std::vector<std::string> dataFileCandidates(const std::string& programDir, std::string_view relative);

// The same for a helper program ("lanhaul-helper"): beside the program, then
// the installed helper folder relative to it.
std::vector<std::string> helperCandidates(const std::string& programDir, std::string_view name);

// True when `programDir` is the bin folder of an installed tree (its data
// folder exists relative to it): nothing may be written beside such a program.
bool isInstalledProgramDirectory(const std::string& programDir);

}  // namespace platform::program
