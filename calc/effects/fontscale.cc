// Fontscale: every character is shown small for the whole line; during its
// syllable it grows to full size while sliding by a fixed offset, and stays so.
#include "effect_output.h"
#include "effect_runners.h"

namespace calc::effects {

namespace {

void character(RunContext& ctx, const EffectRecord& effect) {
  const double x = characterCentreX(ctx);
  // The height the menu asks for, as InBump uses its own.
  const double y = effect.setting("HeightOfKaraLine");
  const double s = var(ctx, "tstart") - var(ctx, "wtstart");
  const double e = var(ctx, "tend") - var(ctx, "wtstart");
  Out o(ctx);
  o("\nDialogue: 100,").time(var(ctx, "wtstart"))(",").time(var(ctx, "wtend"))(",").str("style");
  o(",OP,0000,0000,0000,,{\\an5\\move(").n(x)(",").n(y)(",").n(x + effect.setting("After-FX Offset X"))(",");
  o.n(y + effect.setting("After-FX Offset Y"))(",").ms(s)(",").ms(e)(")}");
  o("{\\fscx").n(effect.setting("Pre-FX Size X"))("\\fscy").n(effect.setting("Pre-FX Size Y"))("}");
  o("{\\t(").ms(s)(",").ms(e)(",\\fscx").n(effect.setting("After-FX Size X"))("\\fscy");
  o.n(effect.setting("After-FX Size Y"))(")}").str("text")("{}");
}

}  // namespace

void runFontscale(RunContext& ctx, const EffectRecord& effect, const std::string& name) {
  static constexpr EffectCode kCode{false, character, nullptr};
  runEffectFrame(ctx, effect, name, kCode);
}

}  // namespace calc::effects
