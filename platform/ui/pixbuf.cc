/*
 * Turns a drawn cairo image surface into a pixbuf that GTK can show, reordering native-endian
 * premultiplied 32-bit pixels into R, G, B, A bytes with straight alpha, and traces rounded
 * rectangles for such drawings.
 */
#include "pixbuf.h"

#include <cmath>
#include <cstdint>

namespace platform::ui {

GObjectRef<GdkPixbuf> pixbufFromSurface(cairo_surface_t* surface) {
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* src = cairo_image_surface_get_data(surface);
  GObjectRef<GdkPixbuf> pb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h));
  if (!pb || !src) return pb;
  unsigned char* dst = gdk_pixbuf_get_pixels(pb.get());
  const int dstStride = gdk_pixbuf_get_rowstride(pb.get());
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(src + y * stride);
    unsigned char* out = dst + y * dstStride;
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];
      unsigned a = p >> 24, r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      // Adding a / 2 rounds to nearest: a = 128, r = 64 gives (16320 + 64) / 128 = 128. Alpha 0
      // would divide by zero, and 255 changes nothing.
      if (a != 0 && a != 255) {  // undo premultiplication
        r = (r * 255 + a / 2) / a, g = (g * 255 + a / 2) / a, b = (b * 255 + a / 2) / a;
      }
      out[4 * x] = static_cast<unsigned char>(r);
      out[4 * x + 1] = static_cast<unsigned char>(g);
      out[4 * x + 2] = static_cast<unsigned char>(b);
      out[4 * x + 3] = static_cast<unsigned char>(a);
    }
  }
  return pb;
}

void roundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Without a new sub-path, cairo_arc would draw a line from the current point to the first
  // corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace platform::ui
