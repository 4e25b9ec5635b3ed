#include "text_engine.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>

#include "code_page.h"
#include "font_resolution.h"
#include "script_runs.h"

namespace platform::text {
namespace {

// GDI's limit for a face name: 32 bytes with the terminating zero.
constexpr size_t kFaceBytes = 31;
// Cell heights beyond this are clamped: a longer text would overflow Pango's
// 32-bit layout units (1/1024 px), and no subtitle font comes near it.
constexpr int kMaxCell = 1024;
// GDI picks "a default height" for a cell height of 0.
constexpr int kDefaultCell = 16;
// Fonts (with their layouts) kept per engine; an effect script uses a handful.
constexpr size_t kFontCacheSize = 64;
// Texts longer than this are word-wrapped a piece at a time (wrappedLineCount).
constexpr size_t kWrapChunkBytes = size_t{8} << 10;

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
template <typename T>
using GObj = std::unique_ptr<T, GObjectUnref>;

struct FontDescFree {
  void operator()(PangoFontDescription* p) const { pango_font_description_free(p); }
};
struct AttrListUnref {
  void operator()(PangoAttrList* p) const { pango_attr_list_unref(p); }
};
struct FcConfigFree {
  void operator()(FcConfig* p) const { FcConfigDestroy(p); }
};
struct CairoFree {
  void operator()(cairo_t* p) const { cairo_destroy(p); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* p) const { cairo_surface_destroy(p); }
};
struct FontOptionsFree {
  void operator()(cairo_font_options_t* p) const { cairo_font_options_destroy(p); }
};
struct PathFree {
  void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};
struct HbBufferFree {
  void operator()(hb_buffer_t* p) const { hb_buffer_destroy(p); }
};

// GDI's extent call neither kerns nor forms ligatures: the features Pango is
// given, and the direct path with it.
constexpr char kFeatures[] = "kern 0, liga 0, clig 0, calt 0";
constexpr size_t kMaxFeatures = 32;
// Runs of at most this many bytes are kept with their advances, at most
// kKeptRuns per font (then forgotten all at once).
constexpr size_t kKeptRunBytes = 32;
constexpr size_t kKeptRuns = 2048;

// Pango rounds every glyph advance to a whole pixel when glyph positions are
// rounded; the direct path sums the same rounded advances.
int64_t roundedUnits(hb_position_t v) {
  return (static_cast<int64_t>(v) + (PANGO_SCALE >> 1)) & ~static_cast<int64_t>(PANGO_SCALE - 1);
}

// The next code point of valid UTF-8 at *i (the converter writes only valid UTF-8).
gunichar nextCodePoint(std::string_view s, size_t* i) {
  const unsigned char b = static_cast<unsigned char>(s[*i]);
  if (b < 0x80) {
    ++*i;
    return b;
  }
  const gunichar c = g_utf8_get_char(s.data() + *i);
  *i = static_cast<size_t>(g_utf8_next_char(s.data() + *i) - s.data());
  return c;
}

struct RequestHash {
  size_t operator()(const FontRequest& r) const {
    size_t h = std::hash<std::string>()(r.face);
    for (int v : {r.cellHeight, r.weight, r.italic ? 1 : 0, r.charset})
      h = h * 1000003u ^ std::hash<int>()(v);
    return h;
  }
};

// Sets a cell to 1 along the pixels a one-pixel pen covers from (x0,y0) to (x1,y1).
void plotLine(Raster& r, int x0, int y0, int x1, int y1) {
  if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= r.width && x1 >= r.width) ||
      (y0 >= r.height && y1 >= r.height)) {
    return;
  }
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    if (x0 >= 0 && y0 >= 0 && x0 < r.width && y0 < r.height) {
      r.cells[static_cast<size_t>(y0) * r.width + x0] = 1;
    }
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// A path coordinate to the pixel that holds it; far-off points are pinned
// just outside any raster so that the integer arithmetic cannot overflow.
int pixelOf(double v) {
  return static_cast<int>(std::floor(std::clamp(v, -1.0e6, 1.0e6)));
}

Raster emptyRaster(int width, int height, int maxSide) {
  maxSide = std::max(maxSide, 0);
  Raster r;
  r.width = std::clamp(width, 0, maxSide);
  r.height = std::clamp(height, 0, maxSide);
  r.cells.assign(static_cast<size_t>(r.width) * r.height, 0);
  return r;
}

class PangoTextEngine final : public TextEngine {
 public:
  PangoTextEngine(std::unique_ptr<FcConfig, FcConfigFree> config, Shaping shaping)
      : config_(std::move(config)), shaping_(shaping) {
    fontMap_.reset(pango_cairo_font_map_new());
    if (config_) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_.get()), config_.get());
    context_.reset(pango_font_map_create_context(fontMap_.get()));
    // Pinned so that figures do not follow the desktop's settings.
    std::unique_ptr<cairo_font_options_t, FontOptionsFree> options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_subpixel_order(options.get(), CAIRO_SUBPIXEL_ORDER_DEFAULT);
    pango_cairo_context_set_font_options(context_.get(), options.get());
    pango_cairo_context_set_resolution(context_.get(), 96.0);
    pango_context_set_round_glyph_positions(context_.get(), TRUE);
    pango_context_set_language(context_.get(), pango_language_from_string("en"));
    pango_context_set_base_dir(context_.get(), PANGO_DIRECTION_LTR);
    pathSurface_.reset(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    pathCairo_.reset(cairo_create(pathSurface_.get()));
    hbBuffer_.reset(hb_buffer_create());
    resolver_.emplace(config_.get(), fontMap_.get(), context_.get(), converter_);
  }

  ~PangoTextEngine() override {
    // Layouts hold the context, the context holds the font map: release in that order.
    index_.clear();
    fonts_.clear();
    resolver_.reset();
    context_.reset();
    fontMap_.reset();
  }

  Extent measure(const FontRequest& request, std::string_view bytes) override {
    Font& font = fontFor(request);
    if (bytes.empty()) return {0, font.lineHeight()};
    if (shaping_ == Shaping::kDirectWherePlain) {
      converter_.toUtf8(bytes, font.key.charset, utf8_);
      std::replace(utf8_.begin(), utf8_.end(), '\0', ' ');
      detail::ScriptRuns runs;
      int64_t units = 0;
      if (shapeDirect(font, utf8_, runs, false, &units)) {
        ++counts_.direct;
        return {pixels(units), font.lineHeight()};
      }
    }
    return {layoutWidth(font, bytes), font.lineHeight()};
  }

  Extent measureGrowing(const FontRequest& request, std::string_view bytes) override {
    Font& font = fontFor(request);
    if (bytes.empty()) return {0, font.lineHeight()};
    if (shaping_ != Shaping::kDirectWherePlain) return {layoutWidth(font, bytes), font.lineHeight()};
    Growing& g = growing_;
    const bool extends = g.valid && g.font == font.key && bytes.size() >= g.bytes.size() &&
                         std::memcmp(bytes.data(), g.bytes.data(), g.bytes.size()) == 0;
    if (extends) {
      if (std::optional<int64_t> units = grow(font, bytes.substr(g.bytes.size()), g)) {
        ++counts_.extended;
        return {pixels(g.units + *units), font.lineHeight()};
      }
    }
    // From the start: kept for the next call when the direct path takes it.
    Growing fresh;
    fresh.font = font.key;
    if (std::optional<int64_t> units = grow(font, bytes, fresh)) {
      g = std::move(fresh);
      g.valid = true;
      ++counts_.direct;
      return {pixels(g.units + *units), font.lineHeight()};
    }
    g.valid = false;
    return {layoutWidth(font, bytes), font.lineHeight()};
  }

  MeasureCounts counts() const override { return counts_; }

  Raster inkMap(const FontRequest& request, std::string_view bytes, int width, int height,
                int maxSide) override {
    Raster raster = emptyRaster(width, height, maxSide);
    if (raster.cells.empty() || bytes.empty()) return raster;
    Font& font = fontFor(request);
    PangoLayout* layout = lineLayout(font, bytes);
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_image_surface_create(CAIRO_FORMAT_A8, raster.width, raster.height));
    std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return raster;
    // Alpha is coverage: 0 is the white background, 255 is pure black ink.
    cairo_move_to(cr.get(), 0, baselineShift(font, layout));
    pango_cairo_show_layout(cr.get(), layout);
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < raster.height; ++y) {
      const unsigned char* row = data + static_cast<size_t>(y) * stride;
      uint8_t* cells = raster.cells.data() + static_cast<size_t>(y) * raster.width;
      for (int x = 0; x < raster.width; ++x) cells[x] = row[x] == 255 ? 1 : 0;
    }
    return raster;
  }

  Raster outlineMap(const FontRequest& request, std::string_view bytes, int width, int height,
                    int maxSide) override {
    Raster raster = emptyRaster(width, height, maxSide);
    if (raster.cells.empty() || bytes.empty()) return raster;
    Font& font = fontFor(request);
    PangoLayout* layout = lineLayout(font, bytes);
    // The glyph outlines, flattened to line segments and drawn with a
    // one-pixel pen: what a cosmetic pen stroking the path gives, and two to
    // three times cheaper than a cairo stroke.
    cairo_t* cr = pathCairo_.get();
    cairo_new_path(cr);
    cairo_move_to(cr, 0, baselineShift(font, layout));
    pango_cairo_layout_path(cr, layout);
    std::unique_ptr<cairo_path_t, PathFree> path(cairo_copy_path_flat(cr));
    cairo_new_path(cr);
    if (!path || path->status != CAIRO_STATUS_SUCCESS) return raster;
    int startX = 0, startY = 0, curX = 0, curY = 0;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
      const cairo_path_data_t& head = path->data[i];
      switch (head.header.type) {
        case CAIRO_PATH_MOVE_TO:
          startX = curX = pixelOf(path->data[i + 1].point.x);
          startY = curY = pixelOf(path->data[i + 1].point.y);
          break;
        case CAIRO_PATH_LINE_TO: {
          const int x = pixelOf(path->data[i + 1].point.x), y = pixelOf(path->data[i + 1].point.y);
          plotLine(raster, curX, curY, x, y);
          curX = x;
          curY = y;
          break;
        }
        case CAIRO_PATH_CLOSE_PATH:
          plotLine(raster, curX, curY, startX, startY);
          curX = startX;
          curY = startY;
          break;
        case CAIRO_PATH_CURVE_TO:  // a flat path has none
          break;
      }
    }
    return raster;
  }

  int wrappedHeight(const FontRequest& request, std::string_view bytes, int boxWidth) override {
    if (bytes.empty()) return 0;
    Font& font = fontFor(request);
    if (!font.wrapped) {
      font.wrapped.reset(newLayout(font));
      pango_layout_set_wrap(font.wrapped.get(), PANGO_WRAP_WORD);
    }
    // Pango units are 1/1024 px in an int.
    const int width = std::clamp(boxWidth, 0, 1 << 20) * PANGO_SCALE;
    if (pango_layout_get_width(font.wrapped.get()) != width)
      pango_layout_set_width(font.wrapped.get(), width);
    if (bytes.size() <= kWrapChunkBytes) {
      if (shaping_ == Shaping::kDirectWherePlain) {
        converter_.toUtf8(bytes, font.key.charset, utf8_);
        std::replace(utf8_.begin(), utf8_.end(), '\0', ' ');
        if (std::optional<int> lines = directLineCount(font, utf8_, int64_t{width})) {
          ++counts_.wrapDirect;
          return *lines * font.lineHeight();
        }
      }
      ++counts_.wrapLayout;
      setText(font.wrapped.get(), font.wrappedText, bytes, request.charset);
      return pango_layout_get_line_count(font.wrapped.get()) * font.lineHeight();
    }
    ++counts_.wrapLayout;
    return wrappedLineCount(font.wrapped.get(), font.wrappedText, bytes, request.charset) * font.lineHeight();
  }

 private:
  // A font Pango itemizes a text with, as the direct path shapes with it.
  struct DirectFont {
    PangoLanguage* language = nullptr;
    hb_language_t hbLanguage = HB_LANGUAGE_INVALID;
    GObj<PangoFont> font;     // null: Pango found none
    hb_font_t* hb = nullptr;  // owned by font
    std::vector<hb_feature_t> features;
    // Rounded advances of short runs shaped before (script and text): a
    // karaoke line repeats its syllables.
    std::unordered_map<std::string, int64_t> runs;
    // pango_font_has_char of the basic plane, asked once per character (it
    // looks the face's coverage up by name): 0 not asked yet, 1 yes, 2 no.
    std::vector<uint8_t> hasChar;
  };

  static bool fontHasChar(DirectFont& d, gunichar c) {
    if (c > 0xFFFF) return pango_font_has_char(d.font.get(), c);
    if (d.hasChar.empty()) d.hasChar.assign(0x10000, 0);
    uint8_t& known = d.hasChar[c];
    if (known == 0) known = pango_font_has_char(d.font.get(), c) ? 1 : 2;
    return known == 1;
  }

  // The latest growing text: its bytes up to a place where they can be cut,
  // the rounded advances of those bytes, and the script runs at their end.
  struct Growing {
    bool valid = false;
    FontRequest font;
    std::string bytes;
    int64_t units = 0;
    detail::ScriptRuns runs;
    bool inked = false;  // holds a visible character (not only blanks)
  };

  struct Font {
    FontRequest key;
    std::unique_ptr<PangoFontDescription, FontDescFree> desc;
    std::unique_ptr<PangoAttrList, AttrListUnref> attrs;
    GObj<PangoLayout> line;     // one paragraph, for extents and rasters
    GObj<PangoLayout> wrapped;  // word-wrapped, made on first use
    std::string lineText;       // code-page bytes the layout holds
    std::string wrappedText;
    int ascent = 0;
    int descent = 0;
    // The fonts the direct path shapes with, one per language Pango itemizes
    // with (the language of the character set, or of a run's script).
    std::vector<DirectFont> direct;
    std::vector<std::pair<GUnicodeScript, size_t>> scriptFonts;  // a run's script -> index in direct
    PangoLanguage* language = nullptr;                           // of the character set

    int lineHeight() const { return ascent + descent; }
  };

  static int pixels(int64_t units) {
    return static_cast<int>(std::clamp<int64_t>((units + (PANGO_SCALE >> 1)) >> 10, INT32_MIN, INT32_MAX));
  }

  int layoutWidth(Font& font, std::string_view bytes) {
    ++counts_.layout;
    PangoLayout* layout = lineLayout(font, bytes);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return PANGO_PIXELS(logical.width);
  }

  // Continues `g` with `more` (bytes following g.bytes): the rounded advances
  // of the part after the cut place of the whole (usually nothing, or an
  // incomplete double-byte character), with g moved on to the new cut place.
  // None, leaving g as it was, where the direct path does not apply.
  std::optional<int64_t> grow(Font& font, std::string_view more, Growing& g) {
    size_t cleanBytes = 0, cleanUtf8 = 0;
    converter_.toUtf8(more, font.key.charset, utf8_, &cleanBytes, &cleanUtf8);
    std::replace(utf8_.begin(), utf8_.end(), '\0', ' ');
    const std::string_view utf8 = utf8_;
    const bool carried = !g.bytes.empty();
    detail::ScriptRuns runs = g.runs;
    int64_t head = 0, tail = 0;
    if (!shapeDirect(font, utf8.substr(0, cleanUtf8), runs, carried, &head)) return std::nullopt;
    bool inked = g.inked;
    for (size_t i = 0; i < cleanUtf8 && !inked;) inked = g_unichar_isgraph(nextCodePoint(utf8, &i));
    detail::ScriptRuns after = runs;
    if (cleanUtf8 < utf8.size() &&
        !shapeDirect(font, utf8.substr(cleanUtf8), after, carried || cleanUtf8 > 0, &tail)) {
      // Half a double-byte character (a character mode cuts them) reads as
      // U+FFFD, which a Japanese face may lack: Pango measures it alone, in
      // its own fallback font as it would within the whole text. Not when
      // only blanks come before it: Pango gives blanks the font of the
      // first visible character, which would be that fallback font.
      if (!inked) return std::nullopt;
      tail = static_cast<int64_t>(layoutWidth(font, more.substr(cleanBytes))) * PANGO_SCALE;
    }
    g.bytes.append(more.substr(0, cleanBytes));
    g.units += head;
    g.runs = std::move(runs);
    g.inked = inked;
    return tail;
  }

  // The font Pango itemizes a run of `language` with: the first of the
  // fontset of the layout's description for that language.
  DirectFont& directFont(Font& font, PangoLanguage* language) {
    for (DirectFont& d : font.direct)
      if (d.language == language) return d;
    DirectFont& d = font.direct.emplace_back();
    d.language = language;
    d.hbLanguage = hb_language_from_string(pango_language_to_string(language), -1);
    if (GObj<PangoFontset> set{
            pango_font_map_load_fontset(fontMap_.get(), context_.get(), font.desc.get(), language)}) {
      PangoFont* first = nullptr;
      pango_fontset_foreach(
          set.get(),
          [](PangoFontset*, PangoFont* f, gpointer data) -> gboolean {
            *static_cast<PangoFont**>(data) = PANGO_FONT(g_object_ref(f));
            return TRUE;
          },
          &first);
      d.font.reset(first);
    }
    if (!d.font) return d;
    d.hb = pango_font_get_hb_font(d.font.get());
    // The font's own features first, then the layout's, as Pango collects them.
    hb_feature_t features[kMaxFeatures];
    guint n = 0;
    pango_font_get_features(d.font.get(), features, kMaxFeatures, &n);
    d.features.assign(features, features + n);
    for (const char* f = kFeatures; f != nullptr && d.features.size() < kMaxFeatures;) {
      const char* end = std::strchr(f, ',');
      hb_feature_t feature;
      if (hb_feature_from_string(f, end ? static_cast<int>(end - f) : -1, &feature)) {
        feature.start = 0;
        feature.end = HB_FEATURE_GLOBAL_END;
        d.features.push_back(feature);
      }
      f = end ? end + 1 : nullptr;
    }
    return d;
  }

  // The language Pango gives a run: the layout's when it covers the script,
  // else the script's sample language.
  PangoLanguage* runLanguage(Font& font, GUnicodeScript script) {
    PangoLanguage* own = font.language;
    if (pango_language_includes_script(own, static_cast<PangoScript>(script))) return own;
    PangoLanguage* sample = pango_script_get_sample_language(static_cast<PangoScript>(script));
    return sample ? sample : pango_language_from_string("xx");
  }

  // The font of a run of `script`: the language Pango gives such a run
  // decides the fontset.
  DirectFont& directFontFor(Font& font, GUnicodeScript script) {
    for (const auto& [s, index] : font.scriptFonts)
      if (s == script) return font.direct[index];
    PangoLanguage* language = runLanguage(font, script);
    directFont(font, language);
    size_t index = 0;
    while (font.direct[index].language != language) ++index;
    font.scriptFonts.emplace_back(script, index);
    return font.direct[index];
  }

  // Shapes one script run and adds its rounded advances; false when a
  // character is not in the font Pango would use for the run.
  bool shapeRun(Font& font, std::string_view text, size_t start, size_t end, GUnicodeScript script,
                int64_t* units) {
    if (start == end) return true;
    DirectFont& d = directFontFor(font, script);
    if (!d.font || !d.hb) return false;
    const bool keep = end - start <= kKeptRunBytes;
    if (keep) {
      runKey_.assign(reinterpret_cast<const char*>(&script), sizeof script);
      runKey_.append(text.substr(start, end - start));
      if (auto it = d.runs.find(runKey_); it != d.runs.end()) {
        *units += it->second;
        return true;
      }
    }
    for (size_t i = start; i < end;) {
      if (!pango_font_has_char(d.font.get(), nextCodePoint(text, &i))) return false;
    }
    hb_buffer_t* buf = hbBuffer_.get();
    hb_buffer_clear_contents(buf);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, static_cast<hb_script_t>(g_unicode_script_to_iso15924(script)));
    hb_buffer_set_language(buf, d.hbLanguage);
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(start),
                       static_cast<int>(end - start));
    hb_shape(d.hb, buf, d.features.data(), static_cast<unsigned>(d.features.size()));
    unsigned n = 0;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    int64_t sum = 0;
    for (unsigned i = 0; i < n; ++i) sum += roundedUnits(pos[i].x_advance);
    *units += sum;
    if (keep) {
      if (d.runs.size() >= kKeptRuns) d.runs.clear();
      d.runs.emplace(runKey_, sum);
    }
    return true;
  }

  // The direct path over `text` (UTF-8), continuing the script runs of the
  // text before it. `carried`: a run is in progress from that earlier text,
  // shaped already; should it turn from common characters to a real script,
  // its earlier part was shaped with the wrong one and the caller must start
  // over. False where Pango must measure.
  bool shapeDirect(Font& font, std::string_view text, detail::ScriptRuns& runs, bool carried,
                   int64_t* units) {
    size_t runStart = 0;
    for (size_t i = 0; i < text.size();) {
      const size_t at = i;
      const gunichar c = nextCodePoint(text, &i);
      if (!detail::isPlainCharacter(c)) return false;
      const GUnicodeScript before = runs.current();
      bool resolved = false;
      if (runs.next(c, &resolved)) {
        if (!shapeRun(font, text, runStart, at, before, units)) return false;
        runStart = at;
        carried = false;
      }
      if (resolved && carried) return false;
    }
    return shapeRun(font, text, runStart, text.size(), runs.current(), units);
  }

  // The lines Pango's word wrap makes of `text` (UTF-8) in a box `box` units
  // wide, found without a layout: one script run in one font, shaped with
  // HarfBuzz into a width per character, Pango's break opportunities, and
  // its greedy fill. A line ends at the last break opportunity before the
  // text overflows the box, a blank just before the break not counted; a
  // line takes at least one break's worth of text, so a word wider than the
  // box stands alone, unbroken. None where Pango must lay the text out
  // (several runs or fonts, a character in a cluster with others).
  std::optional<int> directLineCount(Font& font, std::string_view text, int64_t box) {
    // ASCII letters, digits, blanks, commas and full stops: one character
    // per byte, one run (Latin, or common without a letter), and the break
    // opportunities without Pango's full analysis.
    const bool simple = detail::simpleLineBreaks(text, wrapAttrs_);
    size_t chars = 0;
    GUnicodeScript script = G_UNICODE_SCRIPT_COMMON;
    if (simple) {
      chars = text.size();
      if (std::any_of(text.begin(), text.end(), [](char c) { return g_ascii_isalpha(c); }))
        script = G_UNICODE_SCRIPT_LATIN;
    } else {
      detail::ScriptRuns runs;
      for (size_t i = 0; i < text.size(); ++chars) {
        const gunichar c = nextCodePoint(text, &i);
        bool resolved = false;
        if (!detail::isPlainCharacter(c) || (runs.next(c, &resolved) && chars > 0)) return std::nullopt;
      }
      script = runs.current();
    }
    DirectFont& d = directFontFor(font, script);
    if (!d.font || !d.hb || !shapeCharacters(d, text, script, chars)) return std::nullopt;
    if (!simple) {
      // The break opportunities of the default rules: a plain character's
      // script has no tailoring of its own, so they are what the layout uses.
      wrapAttrs_.assign(chars + 1, PangoLogAttr{});
      pango_default_break(text.data(), static_cast<int>(text.size()), nullptr, wrapAttrs_.data(),
                          static_cast<int>(chars + 1));
    }
    return fillLines(chars, box);
  }

  // The rounded advance of each of the `chars` characters of `text` (one run
  // of `script`) into wrapWidths_. False when the font lacks a character or
  // a character has no cluster of its own (Pango would split the cluster's
  // width between its characters).
  bool shapeCharacters(DirectFont& d, std::string_view text, GUnicodeScript script, size_t chars) {
    // Each character's index at its first byte, and whether the font has it.
    wrapCharAt_.assign(text.size() + 1, -1);
    for (size_t i = 0, n = 0; i < text.size(); ++n) {
      wrapCharAt_[i] = static_cast<int>(n);
      if (!fontHasChar(d, nextCodePoint(text, &i))) return false;
    }
    hb_buffer_t* buf = hbBuffer_.get();
    hb_buffer_clear_contents(buf);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, static_cast<hb_script_t>(g_unicode_script_to_iso15924(script)));
    hb_buffer_set_language(buf, d.hbLanguage);
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_shape(d.hb, buf, d.features.data(), static_cast<unsigned>(d.features.size()));
    unsigned glyphs = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &glyphs);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &glyphs);
    wrapWidths_.assign(chars, 0);
    wrapClustered_.assign(chars, 0);
    for (unsigned g = 0; g < glyphs; ++g) {
      const int ci = info[g].cluster < text.size() ? wrapCharAt_[info[g].cluster] : -1;
      if (ci < 0) return false;
      wrapWidths_[static_cast<size_t>(ci)] += roundedUnits(pos[g].x_advance);
      wrapClustered_[static_cast<size_t>(ci)] = 1;
    }
    return std::find(wrapClustered_.begin(), wrapClustered_.end(), 0) == wrapClustered_.end();
  }

  // Pango's greedy fill over wrapWidths_ and wrapAttrs_ in a box `box` units
  // wide: each line takes the whole rest when it fits, else ends at the last
  // break found before the width passes the box.
  int fillLines(size_t chars, int64_t box) const {
    int lines = 1;
    size_t start = 0;
    for (;;) {
      int64_t width = 0;
      for (size_t k = start; k < chars; ++k) width += wrapWidths_[k];
      if (width <= box) break;
      size_t found = chars;  // none yet; a break at the end keeps the rest here too
      width = 0;
      for (size_t p = start; p <= chars; ++p) {
        const int64_t extra = p > start && wrapAttrs_[p - 1].is_white ? -wrapWidths_[p - 1] : 0;
        if (width + extra > box && found < chars) break;
        if (p > start && wrapAttrs_[p].is_line_break) found = p;
        if (p < chars) width += wrapWidths_[p];
      }
      if (found >= chars) break;  // the rest stays on this line
      start = found;
      ++lines;
    }
    return lines;
  }

  // GDI draws the top of the cell at y 0, so the baseline sits at the rounded
  // ascent; Pango puts the top of its own (hhea) line box there.
  static double baselineShift(const Font& font, PangoLayout* layout) {
    return font.ascent - pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE);
  }

  PangoLayout* lineLayout(Font& font, std::string_view bytes) {
    setText(font.line.get(), font.lineText, bytes, font.key.charset);
    return font.line.get();
  }

  // A layout costs about a hundred bytes per character, so a text of many
  // megabytes would take gigabytes at once. Long texts are laid out a piece at
  // a time instead: a piece's lines but its last two are final (a line's
  // breaks depend only on the text from its own start onwards), and the next
  // piece starts where the first of those two began. A piece that holds no
  // more than two lines (a run without break opportunities) grows until it
  // does or reaches the end.
  int wrappedLineCount(PangoLayout* layout, std::string& held, std::string_view bytes, int charset) {
    held.clear();  // the layout no longer holds the whole text
    converter_.toUtf8(bytes, charset, utf8_);
    std::replace(utf8_.begin(), utf8_.end(), '\0', ' ');
    const size_t size = utf8_.size();
    int lines = 0;
    size_t pos = 0, piece = kWrapChunkBytes;
    for (;;) {
      size_t len = std::min(piece, size - pos);
      while (pos + len < size && len > 0 && (static_cast<unsigned char>(utf8_[pos + len]) & 0xC0) == 0x80)
        --len;
      pango_layout_set_text(layout, utf8_.data() + pos, static_cast<int>(len));
      const int n = pango_layout_get_line_count(layout);
      if (pos + len >= size) {
        lines += n;
        break;
      }
      if (n <= 2) {
        piece *= 2;
        continue;
      }
      lines += n - 2;
      pos += static_cast<size_t>(pango_layout_get_line_readonly(layout, n - 2)->start_index);
      piece = kWrapChunkBytes;
    }
    pango_layout_set_text(layout, "", 0);
    utf8_.clear();
    utf8_.shrink_to_fit();
    return lines;
  }

  // Pango lays a text out again on every set_text; the same text is kept.
  void setText(PangoLayout* layout, std::string& held, std::string_view bytes, int charset) {
    if (held == bytes) return;
    held.assign(bytes);
    converter_.toUtf8(bytes, charset, utf8_);
    // A zero byte would end Pango's text early; GDI measures it as a glyph.
    std::replace(utf8_.begin(), utf8_.end(), '\0', ' ');
    pango_layout_set_text(layout, utf8_.data(), static_cast<int>(utf8_.size()));
  }

  PangoLayout* newLayout(const Font& font) {
    PangoLayout* layout = pango_layout_new(context_.get());
    pango_layout_set_font_description(layout, font.desc.get());
    pango_layout_set_attributes(layout, font.attrs.get());
    pango_layout_set_auto_dir(layout, FALSE);
    return layout;
  }

  Font& fontFor(const FontRequest& request) {
    FontRequest key = request;
    if (key.face.size() > kFaceBytes) key.face.resize(kFaceBytes);
    key.weight = key.weight <= 0 ? 400 : std::clamp(key.weight, 100, 1000);  // 0 is GDI's "don't care"
    auto it = index_.find(key);
    if (it != index_.end()) {
      fonts_.splice(fonts_.begin(), fonts_, it->second);
      return *it->second;
    }
    if (fonts_.size() >= kFontCacheSize) {
      index_.erase(fonts_.back().key);
      fonts_.pop_back();
    }
    fonts_.emplace_front();
    Font& font = fonts_.front();
    font.key = key;
    buildFont(font, request.face);
    index_.emplace(key, fonts_.begin());
    return font;
  }

  void buildFont(Font& font, const std::string& uncutFace) {
    const FontRequest& key = font.key;
    const char* language = detail::languageFor(key.charset);
    // The cell is winAscent + winDescent of the face (OS/2), as GDI sizes a
    // font by cell height; Pango's and FreeType's sizes use hhea and line gap.
    const detail::Face& face = resolver_->faceFor(key, uncutFace);
    const double upem = face.upem, ascender = face.ascender, descender = face.descender;
    font.desc.reset(detail::describeFont(face.family, key));
    int cell = key.cellHeight == 0 ? kDefaultCell : std::min(std::abs(key.cellHeight), kMaxCell);
    // A negative height is GDI's character height: the em itself.
    const double em = key.cellHeight < 0 ? cell : cell * upem / (ascender + descender);
    const double em64 = std::max(1.0, std::round(em * 64.0)) / 64.0;
    pango_font_description_set_absolute_size(font.desc.get(), em64 * PANGO_SCALE);
    const double scale = em64 / upem;
    font.ascent = static_cast<int>(std::lround(ascender * scale));
    font.descent = static_cast<int>(std::lround(descender * scale));

    // GDI's extent call neither kerns nor forms ligatures.
    font.language = pango_language_from_string(language ? language : "en");
    font.attrs.reset(pango_attr_list_new());
    pango_attr_list_insert(font.attrs.get(), pango_attr_font_features_new(kFeatures));
    pango_attr_list_insert(font.attrs.get(), pango_attr_language_new(font.language));
    pango_attr_list_insert(font.attrs.get(), pango_attr_insert_hyphens_new(FALSE));
    font.line.reset(newLayout(font));
    pango_layout_set_single_paragraph_mode(font.line.get(), TRUE);
  }

  std::unique_ptr<FcConfig, FcConfigFree> config_;  // null: the system configuration
  GObj<PangoFontMap> fontMap_;
  GObj<PangoContext> context_;
  std::unique_ptr<cairo_surface_t, SurfaceFree> pathSurface_;  // outline paths need a cairo_t, not pixels
  std::unique_ptr<cairo_t, CairoFree> pathCairo_;
  const Shaping shaping_;
  std::unique_ptr<hb_buffer_t, HbBufferFree> hbBuffer_;
  Growing growing_;
  std::string runKey_;
  MeasureCounts counts_;
  detail::CodePageConverter converter_;
  std::optional<detail::FontResolver> resolver_;  // made once the font map and context exist
  std::list<Font> fonts_;  // most recently used first
  std::unordered_map<FontRequest, std::list<Font>::iterator, RequestHash> index_;
  std::string utf8_;
  // Scratch of directLineCount, kept to spare allocations per text.
  std::vector<int> wrapCharAt_;
  std::vector<int64_t> wrapWidths_;
  std::vector<uint8_t> wrapClustered_;
  std::vector<PangoLogAttr> wrapAttrs_;
};

}  // namespace

std::unique_ptr<TextEngine> TextEngine::create(const FontConfigChoice& choice, std::string* error,
                                               Shaping shaping) {
  std::string path = choice.fontsConf;
  if (path.empty()) {
    if (const char* env = std::getenv("SUITE_FONTCONFIG")) path = env;
  }
  std::unique_ptr<FcConfig, FcConfigFree> config;
  if (!path.empty()) {
    config.reset(FcConfigCreate());
    if (!config ||
        !FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue) ||
        !FcConfigBuildFonts(config.get())) {
      if (error) *error = "cannot load the font configuration \"" + path + "\"";
      return nullptr;
    }
    FcFontSet* fonts = FcConfigGetFonts(config.get(), FcSetSystem);
    if (!fonts || fonts->nfont == 0) {
      if (error) *error = "the font configuration \"" + path + "\" lists no fonts";
      return nullptr;
    }
  }
  return std::unique_ptr<TextEngine>(new PangoTextEngine(std::move(config), shaping));
}

}  // namespace platform::text
