// framepin: places a subtitle line over video frame by frame. The window is
// not built yet; `framepin --render` draws the preview of one frame into a
// PNG file without a window or a display.
#include <cstdio>
#include <string>
#include <vector>

#include "render_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "--render") {
    std::fprintf(stderr,
                 "framepin: the window is not built yet; only the headless preview works:\n%s\n",
                 framepin::renderUsage());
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
