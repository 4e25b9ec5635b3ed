// The effect menu and the settings dialogue of sylvex, on a console in memory.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "effect_catalogue.h"
#include "run_context.h"

namespace calc::effects {
namespace {

// The menu runs inside the constructor, so once a Menu exists its console holds the whole
// transcript and its context the installed hooks.
struct Menu {
  explicit Menu(const std::string& input) : console(input), ctx(Dialect::kSylvex, console) {
    effect = runEffectMenu(ctx);
  }
  // Declared before ctx because members are built in declaration order and ctx is constructed with
  // it.
  platform::console::BufferConsole console;
  RunContext ctx;
  std::shared_ptr<const EffectRecord> effect;
};

// Negative numbers do not wrap round: -5 would wrap to 1, InBump, but it selects entry 0, as does
// input without a leading number.
TEST(EffectMenu, TheChoiceIsTheLeadingNumberRemainderThree) {
  const struct {
    const char* input;
    const char* effect;
  } cases[] = {
      {"3\n", "Snowflocks"},
      {"4\n", "InBump"},
      {"2x\n", "Fontscale"},
      {"  +1 and the rest\n", "InBump"},
      {"-1\n", "Snowflocks"},
      {"-5\n", "Snowflocks"},
      {"\n", "Snowflocks"},
      {"", "Snowflocks"},  // end of input
      {"x2\n", "Snowflocks"},
      {"99999999999999999998\n", "Fontscale"},  // 10^20 - 2: too long for any int, remainder 2
  };
  for (const auto& c : cases) {
    Menu m(c.input);
    EXPECT_EQ(m.effect->name, c.effect) << c.input;
    // Ties the printed credit to the record returned, so the menu cannot announce one effect and
    // install another.
    EXPECT_NE(m.console.text().find("FX Idea by:\n" + m.effect->ideaCredit + "\n\n\n\n"), std::string::npos);
  }
}

// "2" picks Fontscale, the blank line keeps the height and 12.5 answers the second prompt. Input
// then ends, yet the remaining five prompts are still written. Each prompt shows the default, and
// typed answers do not appear in the output.
TEST(EffectMenu, WritesItsTextsExactly) {
  Menu m("2\n\n12.5\n");
  EXPECT_EQ(m.console.text(),
            "\nHelp:\nDrag a .ass file on this tool, then select fx.\n"
            " Ass file needs to be 640x*** res, {k***} timed\n"
            " and the styles that are used for fx-ing are called:\n engsub, japro, japka\n\n"
            "Version: Tue Sep  7 16:21:08 2004\n\nChoose a fx:\n"
            " 0 -           Snowflocks | [Kelvarn] Mirelo Tansu - Lanterns\n"
            " 1 -               InBump | [Kelvarn] Dasho Pellin - Glasswing\n"
            " 2 -            Fontscale | \n"
            "\n\nFX Brought to you by:\nOrvik\nFX Idea by:\nQuandor\n\n\n\n"
            "Config fx:\n ( press enter for default value ) \n"
            "\nHeightOfKaraLine (def:30.000000):"
            "\nPre-FX Size X (def:50.000000):"
            "\nPre-FX Size Y (def:50.000000):"
            "\nAfter-FX Size X (def:100.000000):"
            "\nAfter-FX Size Y (def:100.000000):"
            "\nAfter-FX Offset X (def:0.000000):"
            "\nAfter-FX Offset Y (def:-5.000000):");
  EXPECT_EQ(m.effect->setting("Pre-FX Size X"), 12.5);
}

TEST(EffectMenu, AnswersReplaceDefaultsOnlyWhenTheyStartWithANumber) {
  const struct {
    const char* answers;  // to FallSpeedX and FallSpeedY
    double x, y;
  } cases[] = {
      {"12.5\n", 12.5, 60},
      {"\n\n", 8, 60},
      {"abc\n-3e1 fast\n", 8, -30},
      {" .5\n+7.\n", 0.5, 7},
      {"1e999\n2e\n", 8, 2},  // out of range keeps the value; a bare "e" ends the
                              // number
      {"-\n.\n", 8, 60},
  };
  for (const auto& c : cases) {
    // "0" picks Snowflocks, whose first two prompts take the two answers in order; 8 and 60 are
    // the defaults that must survive an unusable answer.
    Menu m(std::string("0\n") + c.answers);
    EXPECT_EQ(m.effect->setting("FallSpeedX"), c.x) << c.answers;
    EXPECT_EQ(m.effect->setting("FallSpeedY"), c.y) << c.answers;
  }
}

TEST(EffectMenu, ALongAnswerIsCutNotCarriedIntoTheNextPrompt) {
  // The number beyond the 511th byte is dropped with the rest of the line.
  Menu m("0\n" + std::string(511, ' ') + "7\n9\n");
  // The 7 is byte 512 of its line, so only blanks are read and the default stays.
  EXPECT_EQ(m.effect->setting("FallSpeedX"), 8);
  // Had the cut-off 7 been left in the input, it would have answered this prompt instead of the 9.
  EXPECT_EQ(m.effect->setting("FallSpeedY"), 9);
}

TEST(EffectMenu, InstallsTwoPassesAndTheEffect) {
  Menu m("1\n");
  // An assertion that stops the test, since the predicate is called right below.
  ASSERT_TRUE(m.ctx.hooks.passPredicate && m.ctx.hooks.templateRunner);
  EXPECT_TRUE(m.ctx.hooks.passPredicate(m.ctx, 0));
  EXPECT_TRUE(m.ctx.hooks.passPredicate(m.ctx, 1));
  EXPECT_FALSE(m.ctx.hooks.passPredicate(m.ctx, 2));
  // Each run has its own values.
  Menu other("1\n5\n");
  EXPECT_EQ(other.effect->setting("BlurEdges"), 5);
  EXPECT_EQ(m.effect->setting("BlurEdges"), 0);
  // The catalogue entry keeps its default too: answers go into a copy belonging to the run.
  EXPECT_EQ(effectCatalogue()[1].setting("BlurEdges"), 0);
}

}  // namespace
}  // namespace calc::effects
