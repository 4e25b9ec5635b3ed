// framepin: places a subtitle line over video frame by frame. Without
// arguments the main window; `framepin --render` draws the preview of one
// frame into a PNG file without a window or a display, `--export` saves a
// script with a line's keyframes as the window does, `--keyframes` prints
// the keyframes a script stores for a line, `--track` follows a region of
// the video (`--import-tracking` reads a tracker's keyframe data) and writes the line's keyframes from it (status 3 when the
// track was lost on the way).
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "main_thread.h"
#include "main_window.h"
#include "program_info.h"
#include "render_command.h"
#include "track_command.h"

namespace {

// Each command's usage is "usage: framepin --...": they go under the window's.
std::string usage() {
  std::string text = "usage: framepin          (the window)\n";
  for (const char* command : {framepin::renderUsage(), framepin::exportUsage(), framepin::keyframesUsage(),
                              framepin::trackUsage(), framepin::importUsage()})
    text += "       " + std::string(command + std::strlen("usage: ")) + "\n";
  return text;
}

int runTrackCommand(std::span<const std::string> args) {
  std::string error;
  const std::optional<framepin::TrackRequest> request = framepin::parseTrackArguments(args, &error);
  if (!request) {
    std::fprintf(stderr, "framepin: %s\n%s\n", error.c_str(), framepin::trackUsage());
    return 2;
  }
  std::vector<std::string> notes;
  const framepin::TrackCommandResult r = framepin::runTrack(*request, &notes);
  for (const std::string& note : notes) std::fprintf(stderr, "framepin: %s\n", note.c_str());
  if (!r.status.ok()) {
    std::fprintf(stderr, "framepin: %s\n", r.status.error.c_str());
    return 1;
  }
  if (r.lost) {
    std::fprintf(stderr, "framepin: %s; %s holds the %d frames tracked before it\n", r.lostMessage.c_str(),
                 request->output.c_str(), r.framesTracked);
    return 3;
  }
  return 0;
}

int runImportCommand(std::span<const std::string> args) {
  std::string error;
  const std::optional<framepin::ImportRequest> request = framepin::parseImportArguments(args, &error);
  if (!request) {
    std::fprintf(stderr, "framepin: %s\n%s\n", error.c_str(), framepin::importUsage());
    return 2;
  }
  std::vector<std::string> notes;
  const framepin::Status status = framepin::runImport(*request, &notes);
  for (const std::string& note : notes) std::fprintf(stderr, "framepin: %s\n", note.c_str());
  if (!status.ok()) {
    std::fprintf(stderr, "framepin: %s\n", status.error.c_str());
    return 1;
  }
  return 0;
}

int runWindow(int argc, char** argv) {
  platform::ui::routeGLibMessages();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "framepin: cannot open the display; use --render for a picture without one\n%s\n",
                 framepin::renderUsage());
    return 1;
  }
  framepin::MainWindow::Options options;
  options.indexCacheDir = framepin::defaultIndexCacheDir();
  options.closed = [] { gtk_main_quit(); };
  framepin::MainWindow window(std::move(options));
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = platform::program::answerInfoArgument(argc, argv, "framepin", usage())) return *status;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return runWindow(argc, argv);
  if (args[0] == "--track") return runTrackCommand(std::span<const std::string>(args).subspan(1));
  if (args[0] == "--import-tracking") return runImportCommand(std::span<const std::string>(args).subspan(1));
  using framepin::Command;
  const struct {
    const char* name;
    Command command;
    const char* usage;
  } kCommands[] = {{"--render", Command::render, framepin::renderUsage()},
                   {"--export", Command::exportScript, framepin::exportUsage()},
                   {"--keyframes", Command::printKeyframes, framepin::keyframesUsage()}};
  const auto* which = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const auto& c) { return args[0] == c.name; });
  if (which == std::end(kCommands)) {
    std::fprintf(stderr, "framepin: unexpected argument %s\n%s", args[0].c_str(), usage().c_str());
    return 2;
  }
  std::string error;
  const std::optional<framepin::RenderRequest> request =
      framepin::parseCommandArguments(which->command, std::span<const std::string>(args).subspan(1), &error);
  if (!request) {
    std::fprintf(stderr, "framepin: %s\n%s\n", error.c_str(), which->usage);
    return 2;
  }
  std::vector<std::string> notes;
  std::string printed;
  framepin::Status status;
  switch (which->command) {
    case Command::render:
      status = framepin::runRender(*request, &notes);
      break;
    case Command::exportScript:
      status = framepin::runExport(*request, &notes);
      break;
    case Command::printKeyframes:
      status = framepin::runPrintKeyframes(*request, &printed, &notes);
      break;
  }
  for (const std::string& note : notes) std::fprintf(stderr, "framepin: %s\n", note.c_str());
  if (!status.ok()) {
    std::fprintf(stderr, "framepin: %s\n", status.error.c_str());
    return 1;
  }
  std::fputs(printed.c_str(), stdout);
  return 0;
}
