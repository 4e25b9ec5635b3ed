// platform/ui testing helpers: drive GTK 2 windows in-process, the way a
// user's clicks would reach them, on the display a test wrapper opened.
//
// Thread safety: GTK main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "gobject_ref.h"

namespace platform::ui::testing {

// Calls gtk_init_check. Returns false (with a message in *why) when no
// display opens; GUI tests must then fail, never skip.
bool openDisplay(std::string* why);

// Runs the main loop until `done` holds or `timeoutMs` passed; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Runs pending events for about `ms` milliseconds.
void pumpFor(int ms);

// Events below are built as the X server would send them and delivered
// through gtk_main_do_event, so grabs, focus and signal handlers take the
// path a user's input takes. Coordinates are in the widget's own GdkWindow
// (for a tree view: its bin window); the widget must be realised.

// A key press and release on the widget's toplevel, which hands it to the
// focused widget as GTK does (window key-press-event handlers run first).
// `state` holds the modifiers held, e.g. GDK_CONTROL_MASK.
void pressKey(GtkWidget* widget, guint keyval, guint state = 0);

// A button press and release at (x, y).
void clickAt(GtkWidget* widget, int button, int x, int y);
inline void rightClickAt(GtkWidget* widget, int x, int y) {
  clickAt(widget, 3, x, y);
}

// One button going down or up at (x, y); `held` is the button mask of the
// buttons already down (GDK_BUTTON1_MASK ...), as the event's state says.
void pressButton(GtkWidget* widget, int button, double x, double y, guint held = 0);
void releaseButton(GtkWidget* widget, int button, double x, double y, guint held);

// The pointer moving to (x, y) with the buttons of `held` down.
void movePointer(GtkWidget* widget, double x, double y, guint held = 0);

// A drag: the buttons go down in the order given at `from`, the pointer
// moves to `to` in `steps` equal motion events (the last one at `to`), and
// the buttons come up in reverse order there.
void drag(GtkWidget* widget, std::initializer_list<int> buttons, GdkPoint from, GdkPoint to, int steps = 4);

// Tree rows by path string ("2" is the third top-level row, "2:0" its first
// child). Expanding emits test-expand-row and row-expanded, so rows that are
// filled on demand get filled; activating is what Enter or a double click
// does; the clicks land in the middle of the row's first column.
void expandRow(GtkTreeView* view, const std::string& path);
void activateRow(GtkTreeView* view, const std::string& path);
void doubleClickRow(GtkTreeView* view, const std::string& path);
void doubleClickRow(GtkTreeView* view, int row);
void rightClickRow(GtkTreeView* view, const std::string& path);

// Reads back what the widget's window shows now.
GObjectRef<GdkPixbuf> screenshot(GtkWidget* widget);

// The toplevel windows now shown whose title is `title`.
GtkWindow* findWindowByTitle(const std::string& title);

// The message box (GtkMessageDialog) now shown, the last one if several, or
// null; and the primary text of one.
GtkWindow* visibleMessageBox();
std::string messageText(GtkWindow* box);

// Every label text under `widget`, in widget order, joined by "\n".
std::string labelTexts(GtkWidget* widget);

}  // namespace platform::ui::testing
