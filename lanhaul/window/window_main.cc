#include "window_main.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "main_thread.h"
#include "main_window.h"
#include "program_info.h"

namespace lanhaul::window {

namespace {

std::string programDir() {
  const std::string dir = platform::program::programDirectory();
  return dir.empty() ? "." : dir;
}

// The current folder's copy first, then the shipped one (beside the program
// in the build, in the suite's data folder once installed).
std::vector<std::string> lookedFor(const std::string& dir, const std::string& name) {
  std::vector<std::string> files = {name};
  for (std::string& f : platform::program::dataFileCandidates(dir, name)) files.push_back(std::move(f));
  return files;
}

// The same road as the close button: the loop ends, the window goes, the
// engine shuts down.
gboolean onSignal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::string gtkPathValue(const char* previous, const std::string& dir) {
  std::string value = std::string("gtk") + G_SEARCHPATH_SEPARATOR_S + dir + "/gtk";
  if (previous && *previous) value += std::string(G_SEARCHPATH_SEPARATOR_S) + previous;
  return value;
}

std::vector<std::string> resourceFiles(const std::string& dir) { return lookedFor(dir, "gtk/gtkrc"); }

std::vector<std::string> iconFiles(const std::string& dir) { return lookedFor(dir, "img/Icon.png"); }

int runWindowProgram(EngineOptions options) {
  const std::string dir = programDir();
  g_setenv("GTK_PATH", gtkPathValue(g_getenv("GTK_PATH"), dir).c_str(), TRUE);
  // Missing files are ignored by the toolkit; this list replaces its own.
  std::vector<std::string> rc = resourceFiles(dir);
  std::vector<gchar*> rcList;
  for (auto& f : rc) rcList.push_back(f.data());
  rcList.push_back(nullptr);
  gtk_rc_set_default_files(rcList.data());
  platform::ui::routeGLibMessages();
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "lanhaul: cannot open the display; use --list, --get or --scan (lanhaul --help)\n");
    return 1;
  }
  for (const std::string& icon : iconFiles(dir)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), nullptr)) {
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
      break;
    }
  }

  // Before anything can start a thread or a process (the folder chooser may
  // start a D-Bus helper): a signal that comes while the window is built is
  // then handled as soon as the loop runs.
  const guint intId = g_unix_signal_add(SIGINT, &onSignal, nullptr);
  const guint termId = g_unix_signal_add(SIGTERM, &onSignal, nullptr);
  Engine engine(std::move(options));
  {
    MainWindow::Options o;
    o.engine = &engine;
    o.closed = [] { gtk_main_quit(); };
    MainWindow window(std::move(o));
    gtk_main();
  }
  engine.shutdown();
  g_source_remove(intId);
  g_source_remove(termId);
  return 0;
}

}  // namespace lanhaul::window
