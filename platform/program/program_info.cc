/*
 * Answers the two information arguments and derives the places of data files and helpers from the
 * running program's own folder. The candidate functions only build paths, in the order to try
 * them, and do not check that the files exist. An empty folder, which programDirectory returns on
 * failure, gives no candidates and does not count as installed.
 */
#include "program_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

// Set by the build from the install layout; the defaults are GNUInstallDirs'.
#ifndef SUITE_VERSION
#define SUITE_VERSION "0"
#endif
#ifndef SUITE_DATA_FROM_BIN
#define SUITE_DATA_FROM_BIN "../share/subtitling-suite"
#endif
#ifndef SUITE_HELPERS_FROM_BIN
#define SUITE_HELPERS_FROM_BIN "../libexec/subtitling-suite"
#endif

namespace platform::program {

std::string versionLine(std::string_view name) {
  return std::string(name) + " (subtitling suite) " SUITE_VERSION;
}

std::optional<int> answerInfoArgument(int argc, const char* const* argv, std::string_view name,
                                      std::string_view usage) {
  // argc counts the program name, so 2 means exactly one argument.
  if (argc != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help")
    text = usage;
  else if (arg == "--version")
    text = versionLine(name) + "\n";
  else
    return std::nullopt;
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushing here lets a failed write, such as to a full disk, show up as exit status 1.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

std::string programDirectory() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink does not report truncation, so a result that fills the buffer may be cut short and
  // counts as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/opt/bin/tool" gives "/opt/bin"; for "/tool" the slash is at 0 and is kept, giving "/".
  return path.substr(0, slash == 0 ? 1 : slash);
}

namespace {

std::string join(const std::string& dir, std::string_view tail) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(tail);
  return path;
}

}  // namespace

std::vector<std::string> dataFileCandidates(const std::string& programDir, std::string_view relative) {
  if (programDir.empty()) return {};
  // With the default layout "/opt/bin" gives "/opt/bin/img/Icon.png", then
  // "/opt/bin/../share/subtitling-suite/img/Icon.png".
  return {join(programDir, relative), join(join(programDir, SUITE_DATA_FROM_BIN), relative)};
}

std::vector<std::string> helperCandidates(const std::string& programDir, std::string_view name) {
  if (programDir.empty()) return {};
  return {join(programDir, name), join(join(programDir, SUITE_HELPERS_FROM_BIN), name)};
}

bool isInstalledProgramDirectory(const std::string& programDir) {
  if (programDir.empty()) return false;
  struct stat st;
  return ::stat(join(programDir, SUITE_DATA_FROM_BIN).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform::program
