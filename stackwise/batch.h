// stackwise batch command: stackwise --stack IN.ass OUT.ass [--off STYLE]...
// Loads IN, switches the named styles off, stacks and saves OUT with the
// same code as the dialog, and reports in one line.
//
// Thread safety: reentrant; runs on the calling thread.
#pragma once

#include <string>
#include <vector>

#include "stacking.h"

namespace stackwise {

struct BatchArgs {
  std::string in, out;
  std::vector<std::string> off;
};

// True when argv[1..] asks for batch mode at all (its first word is --stack).
bool wantsBatch(const std::vector<std::string>& args);

// Parses the words after the program name; on failure returns false and a
// message in *error.
bool parseBatchArgs(const std::vector<std::string>& args, BatchArgs* out, std::string* error);

// Runs one batch job. Returns the exit status (0 done, 1 a file or style
// problem); the summary or the error message is written to *message, and
// every line of the script that could not be stacked as it stands to
// *problems ("line N: ...", see Session::problems).
int runBatch(const BatchArgs& args, platform::text::TextEngine& engine, std::string* message,
             std::vector<std::string>* problems);

}  // namespace stackwise
