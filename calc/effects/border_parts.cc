#include "border_parts.h"

#include <algorithm>
#include <cmath>
#include <memory>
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

void emitPoint(RunContext& ctx, const OutlinePoint& p, float cx, float cy) {
  const bool tpl = ctx.dialect == Dialect::kSylvexTpl;
  const double posx = truncToInt(var(ctx, "borderpartposx"));
  const double posy = truncToInt(var(ctx, "borderpartposy"));
  // sylvex-tpl measures the piece again for every point.
  const double dx = truncToInt(p.x - (tpl ? var(ctx, "nsizthisone") / 2 : cx));
  const double dy = truncToInt(p.y - (tpl ? var(ctx, "nysizthisone") / 2 : cy));
  const double sx = truncToInt(truncToInt(dx * var(ctx, "borderpartxsc")) + var(ctx, "borderpartxof"));
  const double sy = truncToInt(truncToInt(dy * var(ctx, "borderpartysc")) + var(ctx, "borderpartyof"));
  double ex = dx, ey = dy;  // sylvex-tpl ends the movement at the unscaled offset
  if (!tpl) {
    ex = truncToInt(truncToInt(dx * var(ctx, "borderpartxsc2")) + var(ctx, "borderpartxof2"));
    ey = truncToInt(truncToInt(dy * var(ctx, "borderpartysc2")) + var(ctx, "borderpartyof2"));
  }
  Out o(ctx);
  const double start = var(ctx, "tborderpartstart");
  o("\nDialogue: 1,").time(start)(",").time(var(ctx, "tborderpartend"))(",").str("style");
  o("_border,,0000,0000,0000,,");
  if (!tpl && start != 0) o("{\\be1}");
  o("{\\fad(").ms(var(ctx, "tborderpartfadein"))(",").ms(var(ctx, "tborderpartfadeout"))(")}");
  o("{\\an5\\move(").n(posx + sx)(",").n(posy + sy)(",").n(posx + ex)(",").n(posy + ey)(",");
  o.ms(var(ctx, "tborderpartmovestart"))(",").ms(var(ctx, "tborderpartmoveend"))(")}");
  o("{\\p2}m -1 -1 l 2 -1 2 2 -1 2 c {\\p0}");
}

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
  for (const OutlinePoint& p : map.points) {
    const bool inside = from <= p.angle && p.angle < to;
    if (inside != inverted) emitPoint(ctx, p, cx, cy);
  }
}

void installBorderParts(RunContext& ctx) {
  lang::language(ctx).borderPart = [map = std::make_shared<OutlineMap>()](RunContext& c, double from,
                                                                          double to) {
    emitBorderParts(c, *map, from, to);
  };
}

}  // namespace calc::effects
