// framepin: places a subtitle line over video frame by frame. Without
// arguments the main window; `framepin --render` draws the preview of one
// frame into a PNG file without a window or a display.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main_thread.h"
#include "main_window.h"
#include "program_info.h"
#include "render_command.h"

namespace {

// renderUsage() is "usage: framepin --render ...": its command goes under the window's.
std::string usage() {
  const std::string render = framepin::renderUsage();
  return "usage: framepin          (the window)\n       " + render.substr(render.find("framepin")) + "\n";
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
  if (args[0] != "--render") {
    std::fprintf(stderr, "framepin: unexpected argument %s\n%s", args[0].c_str(), usage().c_str());
    return 2;
  }
  std::string error;
  const std::optional<framepin::RenderRequest> request =
      framepin::parseRenderArguments(std::span<const std::string>(args).subspan(1), &error);
  if (!request) {
    std::fprintf(stderr, "framepin: %s\n%s\n", error.c_str(), framepin::renderUsage());
    return 2;
  }
  const framepin::Status status = framepin::runRender(*request);
  if (!status.ok()) {
    std::fprintf(stderr, "framepin: %s\n", status.error.c_str());
    return 1;
  }
  return 0;
}
