#include "border_parts.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "effect_output.h"
#include "karaoke_line.h"
#include "language.h"
#include "run_context.h"
#include "text_engine.h"
#include "variables.h"

namespace calc::effects {

namespace {

// The full turn the angles are divided by in sylvex: a little below 2 pi, so
// that a point exactly left of the centre wraps to just above 0.
constexpr double kSylvexTurn = 6.2831853071794;

void buildOutlineMap(RunContext& ctx, OutlineMap& map, float cx, float cy) {
  map.points.clear();
  const std::string text = stripTrailingSpace(ctx.syllable.piece);
  const platform::text::Raster raster = ctx.measurer->outlineOf(ctx, text);
  const int w = ctx.measurer->lastWidth(), h = ctx.measurer->lastHeight();
  const bool tpl = ctx.dialect == Dialect::kSylvexTpl;
  // sylvex-tpl looks from the middle of the raster, sylvex from the middle of the piece.
  const double midX = tpl ? w * 0.5 : cx;
  const double midY = tpl ? h * 0.5 : cy;
  // Pixels outside the engine's raster are background, whatever W and H say.
  const int rows = std::min(h, raster.height), columns = std::min(w, raster.width);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      if (!raster.at(x, y)) continue;
      const double a = std::atan2(y - midY, x - midX);
      const double turns = tpl ? a * (1 / (2 * M_PI)) + 0.5 : a / kSylvexTurn + 0.5;
      map.points.push_back({x, y, static_cast<float>(wrapIntoRange(turns, 0, 1))});
    }
  }
  // Stable, so that equal angles keep the raster's order and runs repeat exactly.
  std::stable_sort(map.points.begin(), map.points.end(),
                   [](const OutlinePoint& a, const OutlinePoint& b) { return a.angle < b.angle; });
  map.valid = true;
  map.piece = ctx.piecesStarted;
}

// The texts printRounded and printMilliseconds write.
std::string rounded(double x) {
  return std::to_string(lang::toNearestInt(x));
}
std::string milliseconds(double x) {
  return rounded(x * 1000);
}

// The particle lines of one statement. The variables are read once per
// statement: nothing can assign them while its lines are written, so every
// line reads what the first one read.
class Particles {
 public:
  explicit Particles(RunContext& ctx) : ctx_(ctx), tpl_(ctx.dialect == Dialect::kSylvexTpl) {
    const double start = var(ctx, "tborderpartstart");
    head_ = "\nDialogue: 1," + lang::formatTimeOf(start) + "," +
            lang::formatTimeOf(var(ctx, "tborderpartend")) + "," + ctx.line.style +
            "_border,,0000,0000,0000,,";
    if (!tpl_ && start != 0) head_ += "{\\be1}";
    head_ += "{\\fad(" + milliseconds(var(ctx, "tborderpartfadein")) + "," +
             milliseconds(var(ctx, "tborderpartfadeout")) + ")}{\\an5\\move(";
    tail_ = "," + milliseconds(var(ctx, "tborderpartmovestart")) + "," +
            milliseconds(var(ctx, "tborderpartmoveend")) + ")}{\\p2}m -1 -1 l 2 -1 2 2 -1 2 c {\\p0}";
    posx_ = truncToInt(var(ctx, "borderpartposx"));
    posy_ = truncToInt(var(ctx, "borderpartposy"));
    xsc_ = var(ctx, "borderpartxsc"), ysc_ = var(ctx, "borderpartysc");
    xof_ = var(ctx, "borderpartxof"), yof_ = var(ctx, "borderpartyof");
    if (!tpl_) {
      xsc2_ = var(ctx, "borderpartxsc2"), ysc2_ = var(ctx, "borderpartysc2");
      xof2_ = var(ctx, "borderpartxof2"), yof2_ = var(ctx, "borderpartyof2");
    }
  }

  void emit(const OutlinePoint& p, float cx, float cy) {
    // sylvex-tpl measures the piece again for every point (and logs each
    // measurement), so those two lookups stay here.
    const double dx = truncToInt(p.x - (tpl_ ? var(ctx_, "nsizthisone") / 2 : cx));
    const double dy = truncToInt(p.y - (tpl_ ? var(ctx_, "nysizthisone") / 2 : cy));
    const double sx = truncToInt(truncToInt(dx * xsc_) + xof_);
    const double sy = truncToInt(truncToInt(dy * ysc_) + yof_);
    double ex = dx, ey = dy;  // sylvex-tpl ends the movement at the unscaled offset
    if (!tpl_) {
      ex = truncToInt(truncToInt(dx * xsc2_) + xof2_);
      ey = truncToInt(truncToInt(dy * ysc2_) + yof2_);
    }
    Out o(ctx_);
    o(head_).n(posx_ + sx)(",").n(posy_ + sy)(",").n(posx_ + ex)(",").n(posy_ + ey)(tail_);
  }

 private:
  RunContext& ctx_;
  const bool tpl_;
  std::string head_, tail_;
  double posx_ = 0, posy_ = 0;
  double xsc_ = 0, ysc_ = 0, xof_ = 0, yof_ = 0, xsc2_ = 0, ysc2_ = 0, xof2_ = 0, yof2_ = 0;
};

}  // namespace

double wrapIntoRange(double x, double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return x;
  if (std::isinf(x)) return lo;
  // Far outside, a step at a time would take too long (or forever, once a
  // step is lost): jump to the same place in the first turn above lo.
  constexpr double kFar = 1 << 20;
  if (x < lo - kFar || x > hi + kFar) {
    double f = std::fmod(x - lo, 1.0);
    x = lo + (f < 0 ? f + 1.0 : f);
  }
  while (x < lo) x += 1.0;
  while (x > hi) x -= 1.0;
  return x;
}

void emitBorderParts(RunContext& ctx, OutlineMap& map, double from, double to) {
  const float cx = static_cast<float>(var(ctx, "nsizthisone") / 2);
  const float cy = static_cast<float>(var(ctx, "nysizthisone") / 2);
  if (!map.valid || map.piece != ctx.piecesStarted) {
    map.points.clear();
    map.valid = false;
    if (ctx.passState.fontSpec.empty() || ctx.syllable.piece.empty()) return;
    buildOutlineMap(ctx, map, cx, cy);
  }
  from = wrapIntoRange(from, 0, 1);
  to = wrapIntoRange(to, 0, 1);
  const bool inverted = from > to;
  if (inverted) std::swap(from, to);
  std::optional<Particles> particles;  // read on the first line written
  for (const OutlinePoint& p : map.points) {
    const bool inside = from <= p.angle && p.angle < to;
    if (inside == inverted) continue;
    if (!particles) particles.emplace(ctx);
    particles->emit(p, cx, cy);
  }
}

void installBorderParts(RunContext& ctx) {
  lang::language(ctx).borderPart = [map = std::make_shared<OutlineMap>()](RunContext& c, double from,
                                                                          double to) {
    emitBorderParts(c, *map, from, to);
  };
}

}  // namespace calc::effects
