// platform/ui: one font for a window and everything in it, the way a dialog
// template's font applied to all its controls.
//
// Thread safety: GTK main thread only.
#pragma once

#include <gtk/gtk.h>

namespace platform::ui {

// Applies `font` (a Pango description such as "Sans 8") to a widget and, for
// containers, to every child present now.
void setFontRecursive(GtkWidget* widget, const char* font);

}  // namespace platform::ui
