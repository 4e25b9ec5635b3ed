/*
 * Holds the effect records, the console dialogue that picks and tunes one, and the frame through
 * which the effects write their events. runEffectMenu copies one record out of a fresh catalogue,
 * overwrites its settings with the answers and passes it to installEffect, whose two hooks share
 * ownership of it. A call of the template hook reaches the record's runner, which hands its own
 * EffectCode to runEffectFrame, and the template name decides there what is written.
 */
#include "effect_catalogue.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "effect_output.h"
#include "effect_runners.h"
#include "language.h"
#include "run_context.h"
#include "variables.h"

namespace calc::effects {

namespace {

// Answers are read as into a 512-byte buffer: the rest of a longer line is
// dropped, never read as the next answer.
constexpr size_t kMaxAnswer = 511;

std::string readAnswer(RunContext& ctx) {
  std::optional<std::string> line = ctx.console.readLine();
  if (!line) return {};  // end of input counts as an empty line
  if (line->size() > kMaxAnswer) line->resize(kMaxAnswer);
  return std::move(*line);
}

// strchr also finds the NUL that ends its set, so a zero byte is ruled out first; otherwise it
// would be skipped as a blank.
size_t skipBlanks(std::string_view s, size_t i = 0) {
  while (i < s.size() && s[i] != '\0' && std::strchr(" \t\n\v\f\r", s[i]) != nullptr) ++i;
  return i;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The integer at the start of `s`, remainder by 3; 0 without a number. A
// negative number (remainder 0 or below) is 0 too. The remainder is taken
// digit by digit, so a number of any length has its true remainder.
int effectChoice(std::string_view s) {
  size_t i = skipBlanks(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int remainder = 0;
  // The remainder stays below 3, so the int never exceeds 2 * 10 + 9. "14" gives 1, then (10 + 4)
  // % 3 = 2.
  for (; i < s.size() && isDigit(s[i]); ++i) remainder = (remainder * 10 + (s[i] - '0')) % 3;
  return negative ? 0 : remainder;
}

// A decimal number at the start of `s` (sign, digits, fraction, exponent);
// none when the answer does not start with one or it is out of range.
std::optional<double> leadingNumber(std::string_view s) {
  size_t i = skipBlanks(s);
  std::string number;
  // from_chars accepts a leading minus but no plus, so a plus is consumed without being copied.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') number.push_back('-');
    ++i;
  }
  const size_t mantissa = i;
  while (i < s.size() && isDigit(s[i])) number.push_back(s[i++]);
  bool digits = i > mantissa;
  if (i < s.size() && s[i] == '.') {
    number.push_back(s[i++]);
    const size_t fraction = i;
    while (i < s.size() && isDigit(s[i])) number.push_back(s[i++]);
    digits = digits || i > fraction;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while "." or a lone sign
  // is no number.
  if (!digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // The exponent counts only when a digit follows, so "2e" and "2e+" read as 2.
    if (j < s.size() && isDigit(s[j])) {
      number.append(s.substr(i, j - i));
      for (i = j; i < s.size() && isDigit(s[i]); ++i) number.push_back(s[i]);
    }
  }
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

// Names are compared exactly, and the same strings serve as menu prompts: renaming one in the
// catalogue alone makes its runner read 0.
double EffectRecord::setting(std::string_view n) const {
  for (const EffectSetting& s : settings)
    if (s.name == n) return s.value;
  return 0;
}

// A record's position is its menu number. effectChoice yields 0 to 2, so a shorter list would be
// indexed out of bounds and a fourth record could never be chosen.
std::vector<EffectRecord> effectCatalogue() {
  return {
      {"Snowflocks",
       "Brisel",
       "[Kelvarn] Mirelo Tansu - Lanterns",
       twoPasses,
       runSnowflocks,
       {{"FallSpeedX", 8.0}, {"FallSpeedY", 60.0}}},
      {"InBump",
       "Brisel",
       "[Kelvarn] Dasho Pellin - Glasswing",
       twoPasses,
       runInBump,
       {{"BlurEdges", 0.0},
        {"BlendInTime", 0.3},
        {"BlendOutTime", 0.5},
        {"BlendOutBlur", 6.0},
        {"HeightOfKaraLine", 30.0},
        {"After-FX Size X", 50.0},
        {"After-FX Size Y", 50.0},
        {"After-FX Offset X", 0.0},
        {"After-FX Offset Y", 5.0}}},
      {"Fontscale",
       "Quandor",
       "",
       twoPasses,
       runFontscale,
       {{"HeightOfKaraLine", 30.0},
        {"Pre-FX Size X", 50.0},
        {"Pre-FX Size Y", 50.0},
        {"After-FX Size X", 100.0},
        {"After-FX Size Y", 100.0},
        {"After-FX Offset X", 0.0},
        {"After-FX Offset Y", -5.0}}},
  };
}

bool twoPasses(RunContext&, int pass) {
  return pass < 2;
}

std::shared_ptr<const EffectRecord> runEffectMenu(RunContext& ctx) {
  std::vector<EffectRecord> catalogue = effectCatalogue();
  platform::console::Console& con = ctx.console;
  con.print(
      "\nHelp:\nDrag a .ass file on this tool, then select fx.\n Ass file needs to be 640x*** res, {k***} "
      "timed\n and the styles that are used for fx-ing are called:\n engsub, japro, japka\n\nVersion: "
      "%s\n\nChoose a fx:\n",
      std::string(kEffectsVersion).c_str());
  for (size_t i = 0; i < catalogue.size(); ++i)
    con.print(" %d - %20.20s | %s\n", static_cast<int>(i), catalogue[i].name.c_str(),
              catalogue[i].description.c_str());

  auto effect = std::make_shared<EffectRecord>(catalogue[static_cast<size_t>(effectChoice(readAnswer(ctx)))]);
  con.print("\n\nFX Brought to you by:\nOrvik\nFX Idea by:\n%s\n\n\n\n", effect->ideaCredit.c_str());

  if (!effect->settings.empty()) {
    con.write("Config fx:\n ( press enter for default value ) \n");
    for (EffectSetting& s : effect->settings) {
      con.print("\n%s (def:%lf):", s.name.c_str(), s.value);
      // The optional keeps an answered 0 apart from no number at all; the latter leaves the
      // default in place.
      if (std::optional<double> v = leadingNumber(readAnswer(ctx))) s.value = *v;
    }
  }
  installEffect(ctx, effect);
  return effect;
}

void installEffect(RunContext& ctx, std::shared_ptr<const EffectRecord> effect) {
  ctx.hooks.passPredicate = [effect](RunContext& c, int pass) { return effect->passPredicate(c, pass); };
  ctx.hooks.templateRunner = [effect](RunContext& c, const std::string& name) {
    effect->templateRunner(c, *effect, name);
  };
}

// An "engsub" event is written in two halves: "p0h.txt" writes the fields and opening tags, and
// "p0.txt" appends the text to that same line. The header must therefore come first, with no other
// output in between.
void runEffectFrame(RunContext& ctx, const EffectRecord& effect, const std::string& name,
                    const EffectCode& code) {
  const auto styleHas = [&](std::string_view marker) { return lang::styleLock(ctx, marker); };
  if (name == "p0h.txt") {
    // Set ahead of the style test because Snowflocks reads it on "japro" lines, and a line without
    // "engsub" returns below.
    if (code.setsBlendScale) lang::language(ctx).userVariables.set("blendincharwisetimescale", 1.0);
    lang::setFontSpec(ctx, "auto");
    if (!styleHas("engsub")) return;
    Out o(ctx);
    o("\nDialogue: 1,").time(var(ctx, "wtstart"))(",").time(var(ctx, "wtend"))(",").str("style");
    o(",OP,0000,0000,0000,,{\\fad(200,200)}{\\be1}");
  } else if (name == "p0.txt") {
    if (styleHas("engsub")) Out(ctx).str("text");
  } else if (name == "p1h.txt") {
    if (!styleHas("japro")) return;
    ctx.passState.charwise = true;
    lang::setFontSpec(ctx, "auto");
  } else if (name == "p1.txt") {
    if (styleHas("japro")) code.character(ctx, effect);
  } else if (code.other) {
    // Snowflocks gets its "p1char.txt" steps here; its character code registers that loop file,
    // already behind the "japro" test.
    code.other(ctx, effect, name);
  }
}

double characterCentreX(RunContext& ctx) {
  // One lookup each, in this order: "nsizthisone" measures (and logs) the piece.
  const double before = var(ctx, "nsiz");
  const double all = var(ctx, "nsizall");
  const double own = var(ctx, "nsizthisone");
  // The line starts at 320 minus half its width. With 300 in all, 100 before and 20 own, that is
  // 170 + 100 + 10 = 280.
  return before - all * 0.5 + own * 0.5 + 320.0;
}

}  // namespace calc::effects
