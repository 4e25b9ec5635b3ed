/*
 * Draws the program's pictures with cairo and Pango: the control strip, the jog wheel alone, the
 * about picture and the icon. Each public function makes a Canvas, paints it from back to front
 * with the shared helpers and returns the result of finish(). The helpers share the context's
 * state: text() uses whatever colour is set, and arrowHead() only adds to the current path, so the
 * caller sets the colour before and strokes after.
 */
#include "artwork.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>

#include "pixbuf.h"

namespace framepin::art {
namespace {

using Surface = platform::ui::CairoSurface;
using Context = platform::ui::CairoContext;

// The surface must stay declared before cr: members are built in that order, and the context is
// created on the surface. A new ARGB32 surface is fully transparent, so whatever is not painted
// stays clear.
struct Canvas {
  Surface surface;
  Context cr;
  Canvas(int w, int h)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface.get())) {}
  platform::ui::GObjectRef<GdkPixbuf> finish() {
    // Cairo may hold back drawing, so it is flushed before the pixels are read.
    cairo_surface_flush(surface.get());
    return platform::ui::pixbufFromSurface(surface.get());
  }
};

// The program's motif: a pin stuck through a film frame.
void pinMark(cairo_t* cr, double cx, double cy, double size) {
  // All measures are shares of size, with (cx, cy) the centre of the film frame. At size 44 the
  // frame is about 37 by 26 pixels and the pin's head has a radius of 9.7.
  const double r = size * 0.22;
  // Below size 12.5 the share would drop under one pixel, so the width stops at 1. The needle is
  // stroked with the same width.
  cairo_set_line_width(cr, std::max(1.0, size * 0.08));
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.97);
  cairo_rectangle(cr, cx - size * 0.42, cy - size * 0.30, size * 0.84, size * 0.60);
  cairo_stroke(cr);
  cairo_move_to(cr, cx, cy - size * 0.05);
  cairo_line_to(cr, cx + size * 0.10, cy + size * 0.45);
  cairo_set_source_rgb(cr, 0.75, 0.75, 0.80);
  cairo_stroke(cr);
  // The head is filled last so that it covers the upper end of the needle.
  cairo_arc(cr, cx, cy - size * 0.12, r, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.90, 0.25, 0.22);
  cairo_fill(cr);
}

// Centres s in the box in the current colour. Text larger than the box is not clipped and spills
// over both sides equally.
void text(cairo_t* cr, const char* s, const char* font, double x, double y, double w, double h) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  // The layout keeps its own copy of the description, so it can be freed at once.
  pango_font_description_free(desc);
  pango_layout_set_text(layout, s, -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  cairo_move_to(cr, x + (w - tw) / 2.0, y + (h - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// Adds two barbs running back from the tip (x, y), each 0.5 radians off the shaft. The y axis
// points down, so an angle of M_PI / 2 makes an arrow pointing down.
void arrowHead(cairo_t* cr, double x, double y, double angle, double len) {
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x - len * std::cos(angle - 0.5), y - len * std::sin(angle - 0.5));
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x - len * std::cos(angle + 0.5), y - len * std::sin(angle + 0.5));
}

// The jog strip: a ribbed wheel seen from the side, lit from above.
void drawJog(cairo_t* cr, double x, double y, double w, double h) {
  // Gradient points are in the context's coordinates, so they start at y and not at 0.
  cairo_pattern_t* shade = cairo_pattern_create_linear(0, y, 0, y + h);
  cairo_pattern_add_color_stop_rgb(shade, 0, 0.35, 0.38, 0.45);
  cairo_pattern_add_color_stop_rgb(shade, 0.45, 0.82, 0.84, 0.88);
  cairo_pattern_add_color_stop_rgb(shade, 1, 0.30, 0.32, 0.38);
  platform::ui::roundedRectPath(cr, x + 0.5, y + 1.5, w - 1, h - 3, 3);
  cairo_set_source(cr, shade);
  // The path is kept for the outline stroked below. Its half-pixel inset lets that one-pixel line
  // cover whole pixels.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(shade);
  cairo_set_source_rgb(cr, 0.15, 0.16, 0.20);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // Ribs closer together towards the ends, as on a turning drum.
  cairo_set_source_rgba(cr, 0.12, 0.13, 0.16, 0.8);
  for (int i = 1; i < 16; ++i) {
    // Equal steps of angle, projected by the cosine, bunch the ribs at the ends. With w = 100 the
    // first two stand at about 3.9 and 6.6, while the middle ones are some 9 pixels apart.
    const double a = M_PI * i / 16;
    const double rx = x + w / 2 - std::cos(a) * (w / 2 - 3);
    cairo_move_to(cr, std::round(rx) + 0.5, y + 4);
    cairo_line_to(cr, std::round(rx) + 0.5, y + h - 4);
  }
  cairo_stroke(cr);
  // Arrows both ways: drag me.
  cairo_set_source_rgb(cr, 0.90, 0.25, 0.22);
  cairo_set_line_width(cr, 1.5);
  const double my = y + h / 2;
  arrowHead(cr, x + 4, my, M_PI, 4);
  arrowHead(cr, x + w - 4, my, 0, 4);
  cairo_stroke(cr);
}

}  // namespace

platform::ui::GObjectRef<GdkPixbuf> strip(const StripLayout& l) {
  Canvas c(l.width, l.height);
  cairo_t* cr = c.cr.get();
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, l.height);
  cairo_pattern_add_color_stop_rgb(bg, 0, 0.22, 0.27, 0.42);
  cairo_pattern_add_color_stop_rgb(bg, 1, 0.10, 0.12, 0.22);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  cairo_pattern_destroy(bg);

  // Logo in the room left of the jog strip.
  pinMark(cr, l.height * 0.6, l.height / 2.0, l.height * 0.8);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.97);
  // The box ends a tenth of the height before the jog strip: with height 30 and jog.x 150 it runs
  // from 33 to 147.
  text(cr, "framepin", "Sans Bold 9", l.height * 1.1, 0, l.jog.x - l.height * 1.2, l.height);

  drawJog(cr, l.jog.x, l.jog.y, l.jog.width, l.jog.height);

  // The white is mostly transparent, so the background gradient shows through the button.
  auto face = [&](const GdkRectangle& r) {
    platform::ui::roundedRectPath(cr, r.x + 1.5, r.y + 2.5, r.width - 3, r.height - 5, 3);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
    cairo_fill(cr);
  };
  const double ink[3] = {0.95, 0.95, 0.97};
  // Play: a triangle.
  face(l.play);
  {
    const double cx = l.play.x + l.play.width / 2.0, cy = l.play.y + l.play.height / 2.0,
                 s = l.play.height * 0.22;
    cairo_move_to(cr, cx - s * 0.8, cy - s);
    cairo_line_to(cr, cx + s, cy);
    cairo_line_to(cr, cx - s * 0.8, cy + s);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.35, 0.85, 0.40);
    cairo_fill(cr);
  }
  // Pause: two bars.
  face(l.pause);
  {
    const double cx = l.pause.x + l.pause.width / 2.0, cy = l.pause.y + l.pause.height / 2.0,
                 s = l.pause.height * 0.22;
    // The bars cover -s to -0.3 s and 0.3 s to s, which keeps the pair centred with a gap of 0.6
    // s.
    cairo_rectangle(cr, cx - s, cy - s, s * 0.7, 2 * s);
    cairo_rectangle(cr, cx + s * 0.3, cy - s, s * 0.7, 2 * s);
    cairo_set_source_rgb(cr, ink[0], ink[1], ink[2]);
    cairo_fill(cr);
  }
  face(l.text);
  cairo_set_source_rgb(cr, ink[0], ink[1], ink[2]);
  text(cr, "T", "Serif Bold 11", l.text.x, l.text.y, l.text.width, l.text.height);

  // The tools share one frame.
  const int fx = l.move.x, fw = l.scale.x + l.scale.width - l.move.x;
  // The frame spans from the left edge of move to the right edge of scale, so move must be the
  // leftmost tool and scale the rightmost.
  platform::ui::roundedRectPath(cr, fx + 0.5, 1.5, fw - 1, l.height - 3, 4);
  cairo_set_source_rgba(cr, 0.95, 0.80, 0.30, 0.9);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, ink[0], ink[1], ink[2]);
  // This colour and width hold for all three tools below; stroking clears the path but not these
  // settings.
  cairo_set_line_width(cr, 1.5);
  {  // Move: four arrows from the centre.
    const double cx = l.move.x + l.move.width / 2.0, cy = l.move.y + l.move.height / 2.0,
                 s = l.move.height * 0.3;
    cairo_move_to(cr, cx - s, cy);
    cairo_line_to(cr, cx + s, cy);
    cairo_move_to(cr, cx, cy - s);
    cairo_line_to(cr, cx, cy + s);
    arrowHead(cr, cx + s, cy, 0, 3);
    arrowHead(cr, cx - s, cy, M_PI, 3);
    arrowHead(cr, cx, cy + s, M_PI / 2, 3);
    arrowHead(cr, cx, cy - s, -M_PI / 2, 3);
    cairo_stroke(cr);
  }
  {  // Rotate: an open circle with an arrow head.
    const double cx = l.rotate.x + l.rotate.width / 2.0, cy = l.rotate.y + l.rotate.height / 2.0,
                 s = l.rotate.height * 0.25;
    cairo_new_sub_path(cr);
    // Runs clockwise on the screen from -54 to 252 degrees, leaving a gap of 54 degrees at the
    // top.
    cairo_arc(cr, cx, cy, s, -M_PI * 0.3, M_PI * 1.4);
    const double ex = cx + s * std::cos(M_PI * 1.4), ey = cy + s * std::sin(M_PI * 1.4);
    // A quarter turn added to the end's angle gives the tangent there, so the head points the way
    // the arc was drawn.
    arrowHead(cr, ex, ey, M_PI * 1.4 + M_PI / 2, 3);
    cairo_stroke(cr);
  }
  {  // Scale: a small square growing into a large one.
    const double cx = l.scale.x + l.scale.width / 2.0, cy = l.scale.y + l.scale.height / 2.0,
                 s = l.scale.height * 0.28;
    cairo_rectangle(cr, cx - s + 0.5, cy - s + 0.5, 2 * s, 2 * s);
    cairo_stroke(cr);
    // Shares its left and bottom edges with the large square: the top is 0.1 s above the centre
    // and the side 1.1 s, so it ends at s below.
    cairo_rectangle(cr, cx - s + 0.5, cy + 0.5 - s * 0.1, s * 1.1, s * 1.1);
    cairo_fill(cr);
  }
  return c.finish();
}

platform::ui::GObjectRef<GdkPixbuf> jog(int width, int height) {
  // The same drawing as in the strip, placed at the origin.
  Canvas c(width, height);
  drawJog(c.cr.get(), 0, 0, width, height);
  return c.finish();
}

platform::ui::GObjectRef<GdkPixbuf> aboutPicture(int width, int height) {
  Canvas c(width, height);
  cairo_t* cr = c.cr.get();
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, width, height);
  cairo_pattern_add_color_stop_rgb(bg, 0, 0.16, 0.20, 0.36);
  cairo_pattern_add_color_stop_rgb(bg, 1, 0.05, 0.06, 0.12);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  cairo_pattern_destroy(bg);
  // A film strip across the picture, one frame pinned.
  const double sy = height * 0.18, sh = height * 0.5;
  cairo_set_source_rgb(cr, 0.08, 0.08, 0.10);
  cairo_rectangle(cr, 0, sy, width, sh);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.88);
  for (double x = 6; x < width; x += 18) {
    platform::ui::roundedRectPath(cr, x, sy + 5, 9, 7, 2);
    platform::ui::roundedRectPath(cr, x, sy + sh - 12, 9, 7, 2);
  }
  cairo_fill(cr);
  // Takes off a margin of 20 at each side and three gaps of 14: a width of 400 leaves 79.5 for
  // each frame. The fixed amounts need a width above 82 and a height above 60 to leave anything.
  const double fw = (width - 40 - 3 * 14) / 4.0, fh = sh - 30;
  for (int i = 0; i < 4; ++i) {
    // The index moves the frame, its tint and the bar inside it. In the last frame the bar starts
    // 0.36 fw further right than in the first, and stays inside while fw is above about 42.
    const double fx = 20 + i * (fw + 14);
    cairo_rectangle(cr, fx, sy + 15, fw, fh);
    cairo_set_source_rgb(cr, 0.30 + 0.08 * i, 0.42, 0.60 - 0.05 * i);
    cairo_fill(cr);
    // The line, a step further on every frame.
    platform::ui::roundedRectPath(cr, fx + 8 + i * (fw * 0.12), sy + 15 + fh * 0.65, fw * 0.45, 6, 3);
    cairo_set_source_rgb(cr, 0.98, 0.92, 0.40);
    cairo_fill(cr);
  }
  // Index 2 puts the pin on the third frame; it comes after the loop so that no frame covers it.
  pinMark(cr, 20 + 2 * (fw + 14) + fw / 2, sy + 15 + fh * 0.4, 44);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.97);
  text(cr, "framepin", "Sans Bold 26", 0, height * 0.70, width, height * 0.3);
  return c.finish();
}

platform::ui::GObjectRef<GdkPixbuf> icon(int size) {
  Canvas c(size, size);
  cairo_t* cr = c.cr.get();
  // Dividing by 6.0 keeps the fraction: size 16 gives a radius of 2.67 instead of 2. The corners
  // outside the curve stay transparent.
  platform::ui::roundedRectPath(cr, 0, 0, size, size, size / 6.0);
  cairo_set_source_rgb(cr, 0.16, 0.20, 0.36);
  cairo_fill(cr);
  pinMark(cr, size / 2.0, size / 2.0, size * 0.8);
  return c.finish();
}

}  // namespace framepin::art
