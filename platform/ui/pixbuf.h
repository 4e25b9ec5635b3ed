// platform/ui: pictures drawn with cairo, shown by GTK 2 widgets.
//
// Thread safety: any thread, one surface at a time; the pixbuf goes to the
// GTK main thread for showing.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gobject_ref.h"

namespace platform::ui {

// Converts a cairo ARGB32 image surface into a new GdkPixbuf (RGBA, not
// premultiplied); an empty handle when the pixbuf cannot be made.
GObjectRef<GdkPixbuf> pixbufFromSurface(cairo_surface_t* surface);

}  // namespace platform::ui
