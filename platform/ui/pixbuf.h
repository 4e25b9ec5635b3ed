// platform/ui: pictures drawn with cairo, shown by GTK 2 widgets.
//
// Thread safety: any thread, one surface at a time; the pixbuf goes to the
// GTK main thread for showing.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "gobject_ref.h"

namespace platform::ui {

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using CairoContext = std::unique_ptr<cairo_t, CairoContextDeleter>;

// Adds a rectangle with corners rounded by `r` to the path of `cr`.
void roundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r);

// Converts a cairo ARGB32 image surface into a new GdkPixbuf (RGBA, not
// premultiplied); an empty handle when the pixbuf cannot be made.
GObjectRef<GdkPixbuf> pixbufFromSurface(cairo_surface_t* surface);

}  // namespace platform::ui
