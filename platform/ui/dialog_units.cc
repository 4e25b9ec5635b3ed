/*
 * Scales dialog units to whole pixels and applies them to GTK widgets.
 */
#include "dialog_units.h"

#include <cmath>

namespace platform::ui {

int dialogUnitsToPixelsX(double units) {
  return static_cast<int>(std::lround(units * kDialogUnitX));
}

int dialogUnitsToPixelsY(double units) {
  return static_cast<int>(std::lround(units * kDialogUnitY));
}

void setDialogSize(GtkWidget* widget, int widthUnits, int heightUnits) {
  gtk_widget_set_size_request(widget, dialogUnitsToPixelsX(widthUnits), dialogUnitsToPixelsY(heightUnits));
}

// Position and size are rounded separately: x 1 and width 1 each become 2 px, so the right edge
// lies at 4, although 2 units alone are 3 px.
void placeInDialog(GtkFixed* fixed, GtkWidget* widget, DialogRect units) {
  setDialogSize(widget, units.width, units.height);
  gtk_fixed_put(fixed, widget, dialogUnitsToPixelsX(units.x), dialogUnitsToPixelsY(units.y));
}

}  // namespace platform::ui
