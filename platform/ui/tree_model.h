// platform/ui: reading back what a GTK 2 list or tree model holds.
//
// Thread safety: GTK main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace platform::ui {

// The string column `column` of every top-level row of `model`, in order
// (an unset cell reads as "").
std::vector<std::string> columnTexts(GtkTreeModel* model, int column);

}  // namespace platform::ui
