// platform/ui: dialog units, the coordinates of the window programs' dialog
// layouts, in GTK pixels. The layouts were drawn for an 8-point dialog font
// whose average character cell gives one horizontal unit 1.5 px and one
// vertical unit 1.625 px; every layout (the stacker dialog, the positioner's
// bar) uses this one mapping, rounded to the nearest pixel.
//
// Thread safety: the conversions are pure; placing widgets is for the GTK
// main thread only.
#pragma once

#include <gtk/gtk.h>

namespace platform::ui {

inline constexpr double kDialogUnitX = 1.5;
inline constexpr double kDialogUnitY = 1.625;

// Pixels of a horizontal or vertical length in dialog units, rounded half
// away from zero (320 units are 480 px, 200 units 325 px).
int dialogUnitsToPixelsX(double units);
int dialogUnitsToPixelsY(double units);

// A control's place in a layout, in dialog units.
struct DialogRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Puts `widget` into `fixed` at the rectangle's place with its size as the
// size request.
void placeInDialog(GtkFixed* fixed, GtkWidget* widget, DialogRect units);

// Sets a widget's size request from a size in dialog units.
void setDialogSize(GtkWidget* widget, int widthUnits, int heightUnits);

}  // namespace platform::ui
