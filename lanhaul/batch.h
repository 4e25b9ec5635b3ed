// lanhaul/batch: the command line's batch modes, each in its own file:
//   --list  (batch_list.cc)  the tree below a remote path, with sizes
//   --get   (batch_get.cc)   downloads into a local folder
//   --scan  (batch_scan.cc)  every share of the named hosts, into the cache
// They print results on standard output and problems on standard error
// ("lanhaul: ..."), remote names always escaped. Exit status: 0, 1 when
// something failed or could not be read, 2 for a bad operand, 130 when
// interrupted.
//
// Thread safety: run on the program's main thread; the stop flag is set
// by the SIGINT/SIGTERM handler.
#pragma once

#include <string>
#include <vector>

#include "credentials.h"
#include "engine.h"
#include "helper_client.h"
#include "model.h"

namespace lanhaul::batch {

inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kInterrupted = 130;

struct Context {
  std::vector<std::string> operands;
  Credentials credentials;
  std::string helperPath;  // the lanhaul-helper program
  std::string usage;       // printed for a wrong number of operands
  bool discovery = true;
  std::vector<std::string> hosts;  // from LANHAUL_HOSTS (--scan)
};

int runList(const Context& c);
int runGet(const Context& c);
int runScan(const Context& c);

// SIGINT and SIGTERM ask the running mode to stop (partial files stay).
void installStopSignals();
bool stopRequested();

// "lanhaul: TEXT" on standard error, TEXT passed through printable().
void say(const std::string& text);
// Control characters as \xHH: remote names must not drive the terminal.
std::string printable(const std::string& s);

HelperClient::Options helperOptions(const Context& c);
EngineOptions engineOptions(const Context& c);

// Prints the tree below `dir` as "SIZE  PATH" lines (folders end with "/",
// a marked folder gets its mark in parentheses) and counts what it printed.
struct TreeCounts {
  uint64_t files = 0, folders = 0;
  // Marked folders, as "PATH: mark" (PATH under `prefix`, escaped).
  std::vector<std::string> unreadable, cut;
};
void printTree(const DirectoryEntry& dir, const std::string& prefix, TreeCounts* counts);
// Counts without printing.
void countTree(const DirectoryEntry& dir, const std::string& prefix, TreeCounts* counts);

}  // namespace lanhaul::batch
