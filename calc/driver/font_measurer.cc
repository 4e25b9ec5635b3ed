#include "font_measurer.h"

#include <charconv>
#include <cmath>
#include <cstring>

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

// Recent piece extents kept per font; a karaoke line has a few dozen pieces.
constexpr size_t kRecentExtents = 1024;

// Equal texts. Most compared here are a few bytes (pieces, style names, font
// descriptions), which a loop compares sooner than a call does.
inline bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 32) return a == b;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A text as printf's "%s" prints it: up to its first zero byte.
std::string_view asCString(const std::string& s) {
  return std::string_view(s.c_str(), std::strlen(s.c_str()));
}

// Writes a text of a size-table line as "%s" does. Pieces are a few bytes:
// one look at each finds whether it holds a zero byte or a line end.
void writeLogText(OutputWriter& table, const std::string& s) {
  if (s.size() > 32) {  // the text so far of a long line: the library's scans are faster
    table.write(asCString(s));
    return;
  }
  size_t i = 0;
  while (i < s.size() && s[i] != '\0' && s[i] != '\n') ++i;
  if (i == s.size() || s[i] == '\0')
    table.writeWithoutLineEnds(std::string_view(s.data(), i));
  else
    table.write(asCString(s));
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
  // In doubles: a style may say ScaleX -2147483648, and 100 less is no int.
  return truncToInt(extent * ((static_cast<double>(scalePercent) - 100) * scaleFactor + 100) / 100 + 0.5);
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
  const platform::text::FontRequest* font = nullptr;
  measure(ctx, text, outline, Kind::kPiece, &font);
  return lastWidth_;
}

const platform::text::FontRequest& FontMeasurer::fontFor(const RunContext& ctx, const ScriptStyle& style) {
  const std::string& description = ctx.passState.fontSpec;
  if (!fontKnown_ || !same(description, fontSpec_) || style.encoding != fontEncoding_ || ctx.playResX != fontPlayResX_ ||
      ctx.playResY != fontPlayResY_) {
    platform::text::FontRequest font = fontRequestFor(ctx.dialect, description, style, ctx.playResX, ctx.playResY);
    if (!fontKnown_ || !(font == font_)) {
      recent_.clear();
      lastPieceKnown_ = false;
    }
    font_ = std::move(font);
    fontSpec_ = description;
    fontEncoding_ = style.encoding;
    fontPlayResX_ = ctx.playResX;
    fontPlayResY_ = ctx.playResY;
    fontKnown_ = true;
  }
  return font_;
}

platform::text::TextEngine* FontMeasurer::measure(RunContext& ctx, std::string_view text, bool outline,
                                                  Kind kind, const platform::text::FontRequest** font) {
  lastWidth_ = lastHeight_ = 0;
  // The line's style, looked up again when the line names another one, or
  // when a style was added since it was not found (styles are only ever added
  // during a run). The index is checked against the table it points into, so
  // a measurer that serves another run's table never reads a stale entry.
  const bool stale = styleIndex_ && (*styleIndex_ >= ctx.styles.size() ||
                                     !same(ctx.styles[*styleIndex_].name, styleName_));
  if (stale || !same(ctx.line.style, styleName_) || (!styleIndex_ && ctx.styles.size() != styleCount_)) {
    styleName_ = ctx.line.style;
    styleIndex_ = ctx.styles.findStyle(styleName_);
    styleCount_ = ctx.styles.size();
  }
  const ScriptStyle* style = styleIndex_ ? &ctx.styles[*styleIndex_] : nullptr;
  if (style == nullptr) {
    ctx.console.print("\nno style found: %s\n", ctx.line.style.c_str());
    return nullptr;
  }
  platform::text::TextEngine* e = engine(ctx);
  if (e == nullptr) return nullptr;
  *font = &fontFor(ctx, *style);
  platform::text::Extent ext;
  if (kind == Kind::kGrowing) {
    ext = e->measureGrowing(**font, text);
  } else {
    // A template usually asks for the piece it asked for just before.
    if (lastPieceKnown_ && same(text, lastPiece_)) {
      ext = lastPieceExtent_;
    } else {
      recentKey_.assign(text);
      if (auto it = recent_.find(recentKey_); it != recent_.end()) {
        ext = it->second;
      } else {
        if (recent_.size() >= kRecentExtents) recent_.clear();
        ext = e->measure(**font, text);
        recent_.emplace(recentKey_, ext);
      }
      lastPiece_.assign(text);
      lastPieceExtent_ = ext;
      lastPieceKnown_ = true;
    }
  }
  // sylvex-tpl never sets a scale factor, so the same formula gives its plain
  // percent scale.
  double factor = ctx.passState.scaleFactor;
  lastWidth_ = scaledExtent(ext.cx, style->scaleX, factor);
  if (outline && ctx.dialect == Dialect::kSylvex) lastWidth_ += 10;
  lastHeight_ = scaledExtent(ext.cy, style->scaleY, factor);
  return e;
}

void FontMeasurer::logSize(RunContext& ctx, OutputWriter& table, const char* name, bool* failed,
                           const std::string& piece, const std::string* t, int n) {
  if (!table.isOpen() && !*failed) *failed = !table.openForAppend(ctx.pathOf(name));
  if (!table.isOpen()) return;
  // Only the texts may hold a line end; the rest is written as it is.
  table.writeWithoutLineEnds("|");
  writeLogText(table, piece);
  if (t != nullptr) {
    table.writeWithoutLineEnds("| -> |");
    writeLogText(table, *t);
  }
  char digits[24] = {'|', ' ', ':', ' '};
  char* end = std::to_chars(digits + 4, digits + sizeof digits - 2, n).ptr;
  *end++ = '\r';
  *end++ = '\n';
  table.writeWithoutLineEnds(std::string_view(digits, static_cast<size_t>(end - digits)));
}

void FontMeasurer::pieceChanged() {
  inkMapValid_ = false;
}

int FontMeasurer::measureTextSoFar(RunContext& ctx) {
  const std::string& so = ctx.passState.textSoFar;
  const platform::text::FontRequest* font = nullptr;
  measure(ctx, so, false, Kind::kGrowing, &font);
  const int w = lastWidth_;
  logSize(ctx, sizeTable_, "sizetable.txt", &sizeTableFailed_, so, nullptr, w);
  return w;
}

bool FontMeasurer::measurePiece(RunContext& ctx) {
  const std::string& piece = ctx.syllable.piece;
  const PassState& ps = ctx.passState;
  PieceMemo& m = memo_;
  if (m.valid && m.ctx == &ctx && m.piece == ctx.piecesStarted &&
      m.styleCount == ctx.styles.size() && m.playResX == ctx.playResX && m.playResY == ctx.playResY &&
      m.scaleFactor == ps.scaleFactor && same(m.fontSpec, ps.fontSpec) && same(m.pieceText, piece) &&
      same(m.style, ctx.line.style)) {
    lastWidth_ = m.width;
    lastHeight_ = m.height;
    return true;
  }
  m.valid = false;
  m.stripped = stripTrailingSpace(piece);
  const platform::text::FontRequest* font = nullptr;
  // A missing style is reported at every measurement, so that answer is not kept.
  if (!measure(ctx, m.stripped, false, Kind::kPiece, &font)) return false;
  m = {&ctx,           ctx.piecesStarted, ctx.styles.size(), ctx.playResX, ctx.playResY,
       ps.scaleFactor, piece,             ps.fontSpec,       ctx.line.style, std::move(m.stripped),
       lastWidth_,     lastHeight_,       true};
  return true;
}

int FontMeasurer::pieceWidth(RunContext& ctx) {
  const std::string& piece = ctx.syllable.piece;
  if (ctx.passState.fontSpec.empty() || piece.empty()) return 0;
  measurePiece(ctx);
  const int w = lastWidth_;
  logSize(ctx, sizeTable_, "sizetable.txt", &sizeTableFailed_, piece, &memo_.stripped, w);
  return w;
}

int FontMeasurer::pieceHeight(RunContext& ctx) {
  const std::string& piece = ctx.syllable.piece;
  if (ctx.passState.fontSpec.empty() || piece.empty()) return 0;
  measurePiece(ctx);
  const int h = lastHeight_;
  logSize(ctx, sizeTableY_, "sizetabley.txt", &sizeTableYFailed_, piece, &memo_.stripped, h);
  return h;
}

int FontMeasurer::pixelAt(RunContext& ctx, double x, double y) {
  if (!inkMapValid_) {
    const std::string& piece = ctx.syllable.piece;
    if (ctx.passState.fontSpec.empty() || piece.empty()) return 0;  // the map stays out of date
    std::string t = stripTrailingSpace(piece);
    const platform::text::FontRequest* font = nullptr;
    platform::text::TextEngine* e = measure(ctx, t, false, Kind::kPiece, &font);
    // The map is as wide as the scaled text while the text is drawn unscaled:
    // cells beyond the drawing read 0. The engine clips it to 1024 x 1024.
    inkMap_ = e ? e->inkMap(*font, t, lastWidth_, lastHeight_, 1024) : platform::text::Raster{};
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
  const platform::text::FontRequest* font = nullptr;
  platform::text::TextEngine* e = measure(ctx, text, true, Kind::kPiece, &font);
  return e ? e->outlineMap(*font, text, lastWidth_, lastHeight_) : platform::text::Raster{};
}

}  // namespace calc
