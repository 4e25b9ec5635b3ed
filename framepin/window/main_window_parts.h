// framepin/window: what the three parts of the main window share (its
// building in main_window.cc, its commands in main_window_commands.cc, the
// view's and the jog strip's mouse in main_window_mouse.cc). Internal to
// the window; nothing outside includes it.
#pragma once

#include <glib.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "main_thread.h"
#include "main_window.h"
#include "mutex.h"
#include "slot.h"
#include "tracker.h"
#include "worker.h"

namespace framepin {
namespace window_parts {

inline constexpr const char* kTitle = "framepin";

inline std::string validUtf8(const std::string& s) {
  if (g_utf8_validate(s.c_str(), static_cast<gssize>(s.size()), nullptr)) return s;
  gchar* fixed = g_utf8_make_valid(s.c_str(), static_cast<gssize>(s.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

inline std::string baseName(const std::string& path) {
  gchar* b = g_path_get_basename(path.c_str());
  gchar* shown = g_filename_display_name(b);
  std::string out(shown);
  g_free(shown);
  g_free(b);
  return out;
}

// The pixel under a pointer position: deltas between whole pixels keep
// keyframe values exact.
inline int pixel(double coordinate) {
  return static_cast<int>(std::floor(coordinate));
}

}  // namespace window_parts

// What the render thread hands to the main loop: the latest picture and the
// frame it shows.
struct MainWindow::Handover {
  platform::threads::Slot<std::pair<Picture, int>> picture;
  std::unique_ptr<platform::ui::MainThreadPoster> poster;
};

// A video being opened on a worker thread.
struct MainWindow::Opener {
  std::string path;
  platform::threads::Mutex mu;
  std::optional<OpenResult> result GUARDED_BY(mu);
  platform::threads::Worker worker;
};

// A track running on its own worker with its own frame source: the render
// thread keeps the window's.
struct MainWindow::Tracker {
  // Which track this is: what an earlier, cancelled track had posted to the
  // main loop must not touch a later one.
  unsigned serial = 0;
  int line = -1;
  int from = 0, to = 0;
  TrackRegion region;
  Keyframe start;
  bool scale = false, rotate = false;
  platform::threads::Mutex mu;
  std::optional<TrackResult> result GUARDED_BY(mu);
  platform::threads::Worker worker;
};

}  // namespace framepin
