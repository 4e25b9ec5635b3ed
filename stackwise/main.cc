// stackwise: without arguments the stacker dialog; with --stack the same
// work as a batch command.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "dialog.h"
#include "program_info.h"
#include "text_engine.h"

namespace {

constexpr const char* kUsage =
    "usage: stackwise                                  (the dialog)\n"
    "       stackwise --stack IN.ass OUT.ass [--off STYLE]...\n";

// Returns the process status: 2 for a wrong command line, 1 when the engine or the job fails, 0
// when done.
int runBatchCommand(const std::vector<std::string>& args) {
  stackwise::BatchArgs parsed;
  std::string error;
  if (!stackwise::parseBatchArgs(args, &parsed, &error)) {
    std::fprintf(stderr, "stackwise: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  auto engine = platform::text::TextEngine::create({}, &error);
  if (!engine) {
    std::fprintf(stderr, "stackwise: cannot set up text measurement: %s\n", error.c_str());
    return 1;
  }
  std::string message;
  std::vector<std::string> problems;
  int status = stackwise::runBatch(parsed, *engine, &message, &problems);
  // Problems go to standard error even when the job succeeds, so standard output holds just the
  // summary.
  for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  std::fprintf(status == 0 ? stdout : stderr, "stackwise: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = platform::program::answerInfoArgument(argc, argv, "stackwise", kUsage)) return *status;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Any argument is settled inside this block, before GTK is initialised, so batch work needs no
  // display.
  if (!args.empty()) {
    // Help counts only as the sole argument; "--help x" falls through to the unexpected argument
    // message and status 2.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!stackwise::wantsBatch(args)) {
      std::fprintf(stderr, "stackwise: unexpected argument %s\n%s", args[0].c_str(), kUsage);
      return 2;
    }
    return runBatchCommand(args);
  }

  // Unlike gtk_init, this returns FALSE without a display instead of ending the program, which
  // leaves room for the hint about --stack.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "stackwise: cannot open the display; use --stack for batch work\n");
    return 1;
  }
  std::string error;
  // Declared before the dialog and so destroyed after it; the dialog holds only a bare pointer to
  // the engine.
  auto engine = platform::text::TextEngine::create({}, &error);
  if (!engine) {
    std::fprintf(stderr, "stackwise: cannot set up text measurement: %s\n", error.c_str());
    return 1;
  }
  stackwise::StackerDialog::Options options;
  options.engine = engine.get();
  // close() merely hides the window, so this is what makes gtk_main() return.
  options.closed = [] { gtk_main_quit(); };
  stackwise::StackerDialog dialog(std::move(options));
  gtk_main();
  return 0;
}
