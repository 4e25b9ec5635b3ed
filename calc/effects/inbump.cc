// InBump: every character is built from layers. An outline-only copy fades in
// before the line and stays to its end; a fill-only copy fades in with it,
// takes the style's second colour just before its syllable, then slides,
// shrinks and fades out during the syllable; at the line's end four outline
// copies burst outward diagonally while fading.
#include "effect_output.h"
#include "effect_runners.h"

namespace calc::effects {

namespace {

void character(RunContext& ctx, const EffectRecord& effect) {
  const double x = characterCentreX(ctx);
  const double y = effect.setting("HeightOfKaraLine");
  const double blendIn = effect.setting("BlendInTime");
  const double blendOut = effect.setting("BlendOutTime");
  const double blur = effect.setting("BlendOutBlur");
  const std::string be = platform::console::format("{\\be%d}", truncToInt(effect.setting("BlurEdges") + 0.5));
  Out o(ctx);

  for (int i = 0; i < 4; ++i) {  // (-1,-1), (1,-1), (-1,1), (1,1)
    const int sx = 2 * (i & 1) - 1, sy = (i & 2) - 1;
    o("\nDialogue: 100,").time(var(ctx, "wtend"))(",").time(var(ctx, "wtend") + blendOut)(",").str("style");
    o(",OP,0000,0000,0000,,{\\fad(0,").ms(blendOut)(")}")(be)("{\\1a&HFF&\\2a&HFF&\\4a&HFF&\\3a&HBB&}");
    o("{\\an5\\move(").n(x)(",").n(y)(",").n(sx * blur + x)(",").n(sy * blur + y)(")}").str("text");
  }

  o("\nDialogue: 100,").time(var(ctx, "wtstart") - blendIn)(",").time(var(ctx, "wtend"))(",").str("style");
  o(",OP,0000,0000,0000,,{\\fad(").ms(blendIn)(",0)}")(be)("{\\1a&HFF&\\2a&HFF&\\4a&HFF&}");
  o("{\\an5\\pos(").n(x)(",").n(y)(")}").str("text");

  // The syllable's start and end relative to the event's start.
  const double s = var(ctx, "tstart") - var(ctx, "wtstart") + blendIn;
  const double e = var(ctx, "tend") - var(ctx, "wtstart") + blendIn;
  o("\nDialogue: 100,").time(var(ctx, "wtstart") - blendIn)(",").time(var(ctx, "tend"))(",").str("style");
  o(",OP,0000,0000,0000,,{\\fad(").ms(blendIn)(",").ms(var(ctx, "tend") - var(ctx, "tstart"))(")}")(be);
  o("{\\3a&HFF&}{\\an5\\move(").n(x)(",").n(y)(",").n(x + effect.setting("After-FX Offset X"))(",");
  o.n(y + effect.setting("After-FX Offset Y"))(",").ms(s)(",").ms(e)(")}");
  o("{\\t(").ms(s - 0.1)(",").ms(s)(",\\1c&H").str("stylecolor2")("&)}");
  o("{\\t(").ms(s)(",").ms(e)(",\\fscx").n(effect.setting("After-FX Size X"))("\\fscy");
  o.n(effect.setting("After-FX Size Y"))(")}").str("text");
}

}  // namespace

void runInBump(RunContext& ctx, const EffectRecord& effect, const std::string& name) {
  static constexpr EffectCode kCode{false, character, nullptr};
  runEffectFrame(ctx, effect, name, kCode);
}

}  // namespace calc::effects
