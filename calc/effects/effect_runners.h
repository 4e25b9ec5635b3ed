// Internal: the three effect runners and the frame they share.
#pragma once

#include <string>

#include "effect_catalogue.h"

namespace calc::effects {

// What an effect adds to the common frame.
struct EffectCode {
  bool setsBlendScale;                                  // "p0h.txt" sets "blendincharwisetimescale" first
  void (*character)(RunContext&, const EffectRecord&);  // "p1.txt" on a "japro" line
  void (*other)(RunContext&, const EffectRecord&, const std::string& name);  // any other name; may be null
};

// The common frame: the "engsub" event of pass 0, character mode for "japro"
// lines in pass 1, and the effect's own code.
void runEffectFrame(RunContext& ctx, const EffectRecord& effect, const std::string& name,
                    const EffectCode& code);

// The centre x of the current character on a line centred at 320.
double characterCentreX(RunContext& ctx);

void runSnowflocks(RunContext& ctx, const EffectRecord& effect, const std::string& name);
void runInBump(RunContext& ctx, const EffectRecord& effect, const std::string& name);
void runFontscale(RunContext& ctx, const EffectRecord& effect, const std::string& name);

}  // namespace calc::effects
