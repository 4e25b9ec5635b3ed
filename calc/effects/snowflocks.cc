// Snowflocks: each character blends in before the line, left to right; during
// its syllable it flips over and changes its border colour; then it turns into
// a snowflake that drifts down in six random steps while fading out.
#include <algorithm>

#include "effect_output.h"
#include "effect_runners.h"
#include "language.h"
#include "passes.h"

namespace calc::effects {

namespace {

constexpr int kFlakeSteps = 6;

void character(RunContext& ctx, const EffectRecord&) {
  const double x = characterCentreX(ctx);
  const double y = 45.0;
  lang::language(ctx).userVariables.set("curx", x);
  lang::language(ctx).userVariables.set("cury", y);

  // Blend-in: 0.01 s (at scale 1) earlier for every pixel from the
  // character's left edge to the end of the line.
  const double wtstart = var(ctx, "wtstart");
  const double nsiz = var(ctx, "nsiz");
  const double nsizall = var(ctx, "nsizall");
  const double blendIn = wtstart + (nsiz - nsizall) * 0.01 * var(ctx, "blendincharwisetimescale");
  Out o(ctx);
  o("\nDialogue: 200,").time(blendIn)(",").time(var(ctx, "tstart"))(",").str("style");
  o(",OP,0000,0000,0000,,{\\fad(100,0)}{\\be1}{\\an2\\pos(").n(x)(",").n(y)(")}").str("text");

  // The syllable event ends at a random 80 to 100 % of the syllable.
  const double tend = var(ctx, "tend");
  const double tstart = var(ctx, "tstart");
  const double share = var(ctx, "rand") * 0.2 + 0.8;
  const double m = (tend - tstart) * share + var(ctx, "tstart");
  o("\nDialogue: 200,").time(var(ctx, "tstart"))(",").time(m)(",").str("style");
  o(",OP,0000,0000,0000,,{\\be1}{\\an2\\pos(").n(x)(",").n(y)(")}{\\t(\\frx180))}{\\3c&H").str("stylecolor2");
  o("&)\\t(\\3c&H").str("stylecolor3")("&)}").str("text");

  lang::language(ctx).userVariables.set("curtime", m);
  lang::registerLoopFile(ctx, "p1char.txt", kFlakeSteps, 1);
}

// One step of the flake: it drifts sideways, falls and fades a sixth further.
void flakeStep(RunContext& ctx, const EffectRecord& effect, const std::string& name) {
  if (name != "p1char.txt") return;
  const double cx = var(ctx, "curx");
  const double cy = var(ctx, "cury");
  const double r = var(ctx, "rand") * 0.3;
  const double nx = (var(ctx, "rand") * 10.0 - 5.0) * r * effect.setting("FallSpeedX") + cx;
  const double ny = r * effect.setting("FallSpeedY") + cy;
  const double step = var(ctx, "loopvar");
  const double a0 = std::clamp(step / kFlakeSteps, 0.0, 1.0);
  const double a1 = std::clamp((step + 1) / kFlakeSteps, 0.0, 1.0);
  const double curtime = var(ctx, "curtime");

  Out o(ctx);
  o("\nDialogue: ").n(100.0 - step)(",").time(curtime)(",").time(curtime + r)(",").str("style");
  o(",OP,0000,0000,0000,,{\\be1}{\\frx180}{\\an2\\move(").n(cx)(",").n(cy)(",").n(nx)(",").n(ny)(")}");
  o("{\\fade(").n(a0 * 255)(",").n(a0 * 255)(",").n(a1 * 255)(",0,0,0,").ms(r)(")}").str("text");

  lang::language(ctx).userVariables.set("curtime", curtime + r);
  lang::language(ctx).userVariables.set("curx", nx);
  lang::language(ctx).userVariables.set("cury", ny);
}

}  // namespace

void runSnowflocks(RunContext& ctx, const EffectRecord& effect, const std::string& name) {
  static constexpr EffectCode kCode{true, character, flakeStep};
  runEffectFrame(ctx, effect, name, kCode);
}

}  // namespace calc::effects
