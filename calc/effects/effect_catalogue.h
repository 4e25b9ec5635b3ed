// sylvex's built-in effects: the fixed catalogue of three karaoke effects
// (Snowflocks, InBump, Fontscale), the console menu that picks one and asks
// for its settings, and the runners that take the place of template files:
// the driver hands them the template names of a pass ("p0h.txt", "p0.txt",
// "p1h.txt", "p1.txt", loop files) and they write their events directly.
//
// Every effect rewrites a line whose style contains "engsub" as one faded
// event, cuts a line whose style contains "japro" into characters animated in
// pass 1, and leaves every other line out.
//
// Not thread-safe: every call works on one RunContext.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calc {
class RunContext;
}

namespace calc::effects {

// The version the menu shows.
inline constexpr std::string_view kEffectsVersion = "Tue Sep  7 16:21:08 2004";

struct EffectSetting {
  std::string name;  // the prompt
  double value;      // the default until the settings dialogue replaces it
};

struct EffectRecord;
using EffectRunner = void (*)(RunContext& ctx, const EffectRecord& effect, const std::string& templateName);

struct EffectRecord {
  std::string name;
  std::string ideaCredit;
  std::string description;  // may be empty
  bool (*passPredicate)(RunContext& ctx, int pass);
  EffectRunner templateRunner;
  std::vector<EffectSetting> settings;  // in dialogue order

  // The current value of the setting `name`; 0 for a name the effect lacks.
  double setting(std::string_view name) const;
};

// The catalogue in menu order, every setting at its default. Each call gives
// fresh records, so each run has its own values.
std::vector<EffectRecord> effectCatalogue();

// Passes 0 and 1.
bool twoPasses(RunContext& ctx, int pass);

// The menu on ctx.console: lists the effects, reads the choice (the number at
// the start of the line, remainder by 3; anything else is 0), shows the
// credits, asks for each setting (a number at the start of the answer
// replaces the default) and installs the chosen effect as the driver's pass
// predicate and template runner. Returns the chosen record as installed.
std::shared_ptr<const EffectRecord> runEffectMenu(RunContext& ctx);

// Installs `effect` as the driver's pass predicate and template runner.
void installEffect(RunContext& ctx, std::shared_ptr<const EffectRecord> effect);

}  // namespace calc::effects
