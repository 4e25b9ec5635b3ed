#include "font_measurer.h"

#include <cmath>

#include "ass_primitives.h"
#include "karaoke_line.h"
#include "run_context.h"
#include "style_table.h"

namespace calc {
namespace {

// Truncation toward zero, as the measurement formulas ask for; values that
// no int holds (an absurd resolution) are clamped instead of overflowing.
int truncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Leading decimal integer of the field at *pos; moves *pos behind the next
// comma. *ok turns false when the field has no digits or no comma follows.
int readNumberField(std::string_view s, size_t* pos, bool* ok) {
  size_t end;
  int v = ass::leadingInt(s.substr(*pos), &end);
  size_t comma = s.find(',', *pos + end);
  *ok = *ok && end > 0 && comma != std::string_view::npos;
  *pos = comma == std::string_view::npos ? s.size() : comma + 1;
  return v;
}

}  // namespace

FontSpecFields parseFontSpec(std::string_view fontSpec) {
  FontSpecFields f;
  size_t pos = 0;
  bool ok = true;
  f.size = readNumberField(fontSpec, &pos, &ok);
  if (ok) f.italic = readNumberField(fontSpec, &pos, &ok);
  if (ok) f.weight = readNumberField(fontSpec, &pos, &ok);
  if (ok) f.face = std::string(fontSpec.substr(pos));
  return f;
}

int cellHeightFor(Dialect d, int size, int playResX, int playResY) {
  if (d == Dialect::kSylvexTpl) return size;
  return truncToInt(size * static_cast<double>(playResX) / playResY / 1.3333333333333333 + 0.5);
}

int scaledExtent(int extent, int scalePercent, double scaleFactor) {
  return truncToInt(extent * ((scalePercent - 100) * scaleFactor + 100) / 100 + 0.5);
}

platform::text::FontRequest fontRequestFor(Dialect d, std::string_view fontSpec, const ScriptStyle& style,
                                           int playResX, int playResY) {
  FontSpecFields f = parseFontSpec(fontSpec);
  platform::text::FontRequest r;
  r.face = std::move(f.face);
  r.cellHeight = cellHeightFor(d, f.size, playResX, playResY);
  r.weight = f.weight;
  r.italic = f.italic != 0;
  r.charset = style.encoding;
  return r;
}

FontMeasurer::FontMeasurer(platform::text::FontConfigChoice fonts) : fonts_(std::move(fonts)) {}

FontMeasurer::~FontMeasurer() = default;

platform::text::TextEngine* FontMeasurer::engine(RunContext& ctx) {
  if (!engine_ && !engineFailed_) {
    std::string error;
    engine_ = platform::text::TextEngine::create(fonts_, &error);
    if (!engine_) {
      engineFailed_ = true;
      ctx.console.print("\ncannot load the fonts for measuring (%s): every size is 0\n", error.c_str());
    }
  }
  return engine_.get();
}

int FontMeasurer::measureText(RunContext& ctx, std::string_view text, bool outline) {
  platform::text::FontRequest font;
  measure(ctx, text, outline, &font);
  return lastWidth_;
}

platform::text::TextEngine* FontMeasurer::measure(RunContext& ctx, std::string_view text, bool outline,
                                                  platform::text::FontRequest* font) {
  lastWidth_ = lastHeight_ = 0;
  const ScriptStyle* style = ctx.styles.find(ctx.line.style);
  if (style == nullptr) {
    ctx.console.print("\nno style found: %s\n", ctx.line.style.c_str());
    return nullptr;
  }
  platform::text::TextEngine* e = engine(ctx);
  if (e == nullptr) return nullptr;
  *font = fontRequestFor(ctx.dialect, ctx.passState.fontSpec, *style, ctx.playResX, ctx.playResY);
  platform::text::Extent ext = e->measure(*font, text);
  // sylvex-tpl never sets a scale factor, so the same formula gives its plain
  // percent scale.
  double factor = ctx.passState.scaleFactor;
  lastWidth_ = scaledExtent(ext.cx, style->scaleX, factor);
  if (outline && ctx.dialect == Dialect::kSylvex) lastWidth_ += 10;
  lastHeight_ = scaledExtent(ext.cy, style->scaleY, factor);
  return e;
}

void FontMeasurer::logSize(RunContext& ctx, OutputWriter& table, const char* name, bool* failed,
                           const std::string& line) {
  if (!table.isOpen() && !*failed) *failed = !table.openForAppend(ctx.pathOf(name));
  table.write(line);
}

void FontMeasurer::pieceChanged() { inkMapValid_ = false; }

int FontMeasurer::measureTextSoFar(RunContext& ctx) {
  const std::string& so = ctx.passState.textSoFar;
  int w = measureText(ctx, so);
  logSize(ctx, sizeTable_, "sizetable.txt", &sizeTableFailed_,
          platform::console::format("|%s| : %d\n", so.c_str(), w));
  return w;
}

int FontMeasurer::pieceWidth(RunContext& ctx) {
  const std::string& piece = ctx.syllable.piece;
  if (ctx.passState.fontSpec.empty() || piece.empty()) return 0;
  std::string t = stripTrailingSpace(piece);
  int w = measureText(ctx, t);
  logSize(ctx, sizeTable_, "sizetable.txt", &sizeTableFailed_,
          platform::console::format("|%s| -> |%s| : %d\n", piece.c_str(), t.c_str(), w));
  return w;
}

int FontMeasurer::pieceHeight(RunContext& ctx) {
  const std::string& piece = ctx.syllable.piece;
  if (ctx.passState.fontSpec.empty() || piece.empty()) return 0;
  std::string t = stripTrailingSpace(piece);
  measureText(ctx, t);
  int h = lastHeight_;
  logSize(ctx, sizeTableY_, "sizetabley.txt", &sizeTableYFailed_,
          platform::console::format("|%s| -> |%s| : %d\n", piece.c_str(), t.c_str(), h));
  return h;
}

int FontMeasurer::pixelAt(RunContext& ctx, double x, double y) {
  if (!inkMapValid_) {
    const std::string& piece = ctx.syllable.piece;
    if (ctx.passState.fontSpec.empty() || piece.empty()) return 0;  // the map stays out of date
    std::string t = stripTrailingSpace(piece);
    platform::text::FontRequest font;
    platform::text::TextEngine* e = measure(ctx, t, false, &font);
    // The map is as wide as the scaled text while the text is drawn unscaled:
    // cells beyond the drawing read 0. The engine clips it to 1024 x 1024.
    inkMap_ = e ? e->inkMap(font, t, lastWidth_, lastHeight_, 1024) : platform::text::Raster{};
    inkMapWidth_ = lastWidth_;
    inkMapHeight_ = lastHeight_;
    inkMapValid_ = true;
  }
  int X = truncToInt(x + 0.5);
  int Y = truncToInt(y + 0.5);
  if (X < 0 || Y < 0 || X >= inkMapWidth_ || Y >= inkMapHeight_) return 0;
  return inkMap_.at(X, Y);
}

platform::text::Raster FontMeasurer::outlineOf(RunContext& ctx, std::string_view text) {
  platform::text::FontRequest font;
  platform::text::TextEngine* e = measure(ctx, text, true, &font);
  return e ? e->outlineMap(font, text, lastWidth_, lastHeight_) : platform::text::Raster{};
}

}  // namespace calc
