// framepin window artwork, drawn with cairo when the window opens: the
// picture strip behind the bar's click areas (logo, jog area, play, pause,
// T, and the three tool signs in a frame), the jog strip picture, the about
// box picture and the program icon.
//
// The strip's faces are drawn where the bar's layout puts its click areas,
// so the caller passes those places in strip pixels.
//
// Thread safety: GTK main thread only (the pixbufs are GObjects).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include "gobject_ref.h"

namespace framepin::art {

// Where the faces go on the strip, in strip pixels.
struct StripLayout {
  int width = 0, height = 0;
  GdkRectangle jog, play, pause, text, move, rotate, scale;
};

platform::ui::GObjectRef<GdkPixbuf> strip(const StripLayout& layout);
platform::ui::GObjectRef<GdkPixbuf> jog(int width, int height);
platform::ui::GObjectRef<GdkPixbuf> aboutPicture(int width, int height);
platform::ui::GObjectRef<GdkPixbuf> icon(int size);  // square

}  // namespace framepin::art
