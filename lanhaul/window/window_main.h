// lanhaul/window: the program's window run. Before the toolkit starts,
// GTK_PATH gets the "gtk" folder in front of its old value (joined with the
// platform's list separator, so the old value still works) and "gtk/gtkrc"
// becomes the default resource file; the window icon is "img/Icon.png".
// The "gtk" and "img" folders are looked for in the current folder, beside
// the program (the build) and in the suite's installed data folder. Closing the window, SIGINT and SIGTERM end the main
// loop the same way: every worker and helper is stopped, the share cache
// written, partial downloads stay.
//
// Thread safety: the program's main thread.
#pragma once

#include <string>
#include <vector>

#include "engine.h"

namespace lanhaul::window {

// The new GTK_PATH: "gtk", the program folder's "gtk" and the old value.
std::string gtkPathValue(const char* previous, const std::string& programDir);

// The resource and icon files in the order they are tried.
std::vector<std::string> resourceFiles(const std::string& programDir);
std::vector<std::string> iconFiles(const std::string& programDir);

// Opens the window and runs until it is closed; 0, or 1 without a display.
int runWindowProgram(EngineOptions options);

}  // namespace lanhaul::window
