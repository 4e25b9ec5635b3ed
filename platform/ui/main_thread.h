// platform/ui: handing work from any thread to the GTK main loop.
//
// A MainThreadPoster is made on the main thread for one widget (a window, a
// view). post() may then be called from any thread: the function runs later
// on the main thread, unless the widget was destroyed first, in which case it
// is dropped unrun, so a late frame or status line never touches a dead
// window. Functions run in the order they were posted.
//
// Thread safety: construct and destroy on the main thread; post() from any
// thread, also after the widget is gone (it then does nothing).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace platform::ui {

class MainThreadPoster {
 public:
  explicit MainThreadPoster(GtkWidget* owner);
  ~MainThreadPoster();
  MainThreadPoster(const MainThreadPoster&) = delete;
  MainThreadPoster& operator=(const MainThreadPoster&) = delete;

  void post(std::function<void()> fn) const;
  // False once the widget was destroyed (main thread only).
  bool alive() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Routes the messages of GLib, GObject, GDK and GTK into the message sink
// (platform/log) instead of standard error. Call once, before gtk_init.
void routeGLibMessages();

}  // namespace platform::ui
