// The scripter program body shared by sylvex and sylvex-tpl: start-up, the
// line loop that copies header lines and expands every Dialogue: line pass by
// pass through the driver hooks, and the close-down.
//
// Not thread-safe; one run per context. The run reads and writes its own files
// in RunContext::folder (sylvex's entry makes it the program's directory); the
// process's current directory is never changed.
#pragma once

#include <string>
#include <vector>

#include "run_context.h"

namespace calc {

// Process exit statuses of a run.
inline constexpr int kStatusDone = 1;
inline constexpr int kStatusNoInput = -1;  // also: an output file could not be created or written
inline constexpr int kStatusBadKaraoke = -2;

// Parts of the split output begin once the current part holds more than this.
inline constexpr uint64_t kSplitThreshold = 3145728;

// The most passes a line gets.
inline constexpr int kMaxPasses = 256;

struct RunOptions {
  // The user's arguments (the program path not included): none, a script
  // path, or "split" and a script path.
  std::vector<std::string> arguments;
};

// Runs one script from start to end and returns the exit status.
// REQUIRES: ctx.seams.parseKaraokeText is installed.
int runScripter(RunContext& ctx, const RunOptions& options);

}  // namespace calc
