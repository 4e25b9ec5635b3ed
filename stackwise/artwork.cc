/*
 * Draws the dialog's pictures from scratch on cairo image surfaces and returns them as pixbufs.
 * The three public functions follow one path: make a surface and a context, paint a ground, lay
 * stackedBars over it in a fitting size and opacity, and hand the surface to finish for
 * conversion. They share no state, so each call draws anew.
 */
#include "artwork.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>

#include "pixbuf.h"

namespace stackwise::art {
namespace {

using Surface = platform::ui::CairoSurface;
using Context = platform::ui::CairoContext;

// Three subtitle bars stacked bottom up, the newest on top: the program's motif.
void stackedBars(cairo_t* cr, double x, double y, double w, double h, double alpha) {
  // Three bars and two gaps fill h exactly: 3/4 + 2/8 = 1. In the banner h is 52, so the bars are
  // 13 high and the gaps 6.5.
  const double barH = h / 4.0, gap = h / 8.0;
  const double widths[3] = {1.0, 0.78, 0.56};
  const double colours[3][3] = {{0.96, 0.82, 0.25}, {0.98, 0.62, 0.22}, {0.93, 0.36, 0.30}};
  for (int i = 0; i < 3; ++i) {
    double bw = w * widths[i];
    double by = y + h - (i + 1) * barH - i * gap;
    platform::ui::roundedRectPath(cr, x + (w - bw) / 2, by, bw, barH, barH / 2.5);
    cairo_set_source_rgba(cr, colours[i][0], colours[i][1], colours[i][2], alpha);
    cairo_fill(cr);
  }
}

platform::ui::GObjectRef<GdkPixbuf> finish(const Surface& s) {
  return platform::ui::pixbufFromSurface(s.get());
}

}  // namespace

platform::ui::GObjectRef<GdkPixbuf> background() {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kBackgroundWidth, kBackgroundHeight));
  Context cr(cairo_create(s.get()));
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, kBackgroundHeight);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.80, 0.87, 0.95);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.55, 0.66, 0.84);
  cairo_set_source(cr.get(), sky);
  cairo_paint(cr.get());
  // cairo_set_source took its own reference, so this one can go.
  cairo_pattern_destroy(sky);
  // Faint stacks of lines across the whole picture.
  for (int i = 0; i < 6; ++i) {
    stackedBars(cr.get(), 20 + i * 78, 250 - (i % 3) * 40, 60, 40, 0.18);
  }
  cairo_set_source_rgba(cr.get(), 1, 1, 1, 0.35);
  cairo_set_line_width(cr.get(), 1);
  // A line one pixel wide lies half to each side of its path; the half-pixel offset puts it on
  // whole pixels.
  cairo_rectangle(cr.get(), 0.5, 0.5, kBackgroundWidth - 1, kBackgroundHeight - 1);
  cairo_stroke(cr.get());
  return finish(s);
}

platform::ui::GObjectRef<GdkPixbuf> banner() {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kBannerWidth, kBannerHeight));
  Context cr(cairo_create(s.get()));
  platform::ui::roundedRectPath(cr.get(), 0, 0, kBannerWidth, kBannerHeight, 10);
  cairo_set_source_rgb(cr.get(), 0.16, 0.20, 0.36);
  cairo_fill(cr.get());
  stackedBars(cr.get(), 14, 14, 64, 52, 1.0);

  PangoLayout* layout = pango_cairo_create_layout(cr.get());
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold 26");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, "stackwise", -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  // Centres the text in the space from 92 to 312, right of the bars, which end at 78. With tw =
  // 180, tx is 92 + 40 / 2 = 112.
  double tx = 92 + (kBannerWidth - 100 - tw) / 2.0, ty = (kBannerHeight - th) / 2.0;
  cairo_move_to(cr.get(), tx, ty);
  cairo_set_source_rgb(cr.get(), 0.97, 0.95, 0.90);
  pango_cairo_show_layout(cr.get(), layout);
  g_object_unref(layout);
  return finish(s);
}

platform::ui::GObjectRef<GdkPixbuf> icon(int size) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  Context cr(cairo_create(s.get()));
  platform::ui::roundedRectPath(cr.get(), 0, 0, size, size, size / 6.0);
  cairo_set_source_rgb(cr.get(), 0.16, 0.20, 0.36);
  cairo_fill(cr.get());
  // The shares leave equal margins: 0.12 + 0.76 + 0.12 and 0.14 + 0.72 + 0.14 both make 1.
  stackedBars(cr.get(), size * 0.12, size * 0.14, size * 0.76, size * 0.72, 1.0);
  return finish(s);
}

}  // namespace stackwise::art
