// platform/ui testing helpers: drive GTK 2 windows in-process, the way a
// user's clicks would reach them, on the display a test wrapper opened.
//
// Thread safety: GTK main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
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

// A double click (press, press, 2BUTTON_PRESS, release) on row `row` of a
// realised tree view, delivered to its bin window.
void doubleClickRow(GtkTreeView* view, int row);

// A button press and release at (x, y) in the widget's own GdkWindow.
void clickAt(GtkWidget* widget, int button, int x, int y);

// Reads back what the widget's window shows now.
GObjectRef<GdkPixbuf> screenshot(GtkWidget* widget);

// The toplevel windows now shown whose title is `title`.
GtkWindow* findWindowByTitle(const std::string& title);

// Every label text under `widget`, in widget order, joined by "\n".
std::string labelTexts(GtkWidget* widget);

}  // namespace platform::ui::testing
