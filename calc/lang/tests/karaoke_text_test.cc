// The karaoke scanner's tokens, the grammar's actions in text order, and what
// override blocks do.
#include "karaoke_text.h"

#include <gtest/gtest.h>

#include "console.h"
#include "karaoke_line.h"
#include "language.h"
#include "run_context.h"

namespace calc::lang {

// Found by gtest through argument-dependent lookup, so it has to stay in the namespace of
// KaraokeToken, outside the unnamed one. The names must follow the order of the kind values that
// index them.
void PrintTo(const KaraokeToken& t, std::ostream* os) {
  const char* kinds[] = {"KTIME", "TEXT", "BLOCK", "CHAR"};
  *os << kinds[t.kind] << "(" << (t.kind == KaraokeToken::kKTime ? std::to_string(t.seconds) : t.text) << ")";
}

namespace {

using T = KaraokeToken;

// Takes seconds, whereas the tags in the text count hundredths.
T k(double s) {
  return {T::kKTime, s, {}};
}
T text(std::string s) {
  return {T::kText, 0, std::move(s)};
}
T block(std::string s) {
  return {T::kBlock, 0, std::move(s)};
}
T ch(char c) {
  return {T::kChar, 0, std::string(1, c)};
}

struct ScanCase {
  std::string input;
  std::vector<KaraokeToken> tokens;
};

TEST(KaraokeScanner, Tokens) {
  // Durations are written as products, such as 35 * 0.01, so that they can equal the scanner's
  // doubles exactly; the literal 0.35 is a different double. A leading point is skipped, so {\k.5}
  // counts as 5 hundredths and not as half of one.
  const ScanCase cases[] = {
      {"{\\k20}ka{\\k30}ra", {k(20 * 0.01), text("ka"), k(30 * 0.01), text("ra")}},
      {"{\\kf35}{\\K20}{\\f20}{\\k12.5}{\\k.5}{\\k7.}",
       {k(35 * 0.01), k(20 * 0.01), k(20 * 0.01), k(12.5 * 0.01), k(5 * 0.01), k(7 * 0.01)}},
      // Not k-tags: no number, another letter, a tag that merely begins with f.
      {"{\\k}{\\ko20}{\\fs20}", {block("{\\k}"), block("{\\ko20}"), block("{\\fs20}")}},
      {"{\\kfk20}", {k(20 * 0.01)}},  // three letters: the number behind them
      {"", {}},
      {"ka{\\b1}ra", {text("ka"), block("{\\b1}"), text("ra")}},
      // Section signs quote braces; followed by ordinary text the run keeps its signs.
      {"\xA7{\\b1}\xA7{\\k10}", {text("{\\b1}"), k(10 * 0.01)}},
      {"\xA7"
       "ab\xA7"
       "cd",
       {text("\xA7"
             "ab\xA7"
             "cd")}},
      {"\xA7"
       "ab\xA7",
       {text("ab")}},
      {"\xA7"
       "a\nb\xA7",
       {text("a\nb")}},
      {"a}b", {text("a"), ch('}'), text("b")}},
      {"a{b", {text("a"), ch('{'), text("b")}},
      {"a\nb", {text("a"), ch('\n'), text("b")}},
      {"{}{{x}", {block("{}"), ch('{'), block("{x}")}},
  };
  for (const auto& c : cases) EXPECT_EQ(scanKaraokeTokens(c.input), c.tokens) << c.input;
}

// A context whose line starts at 10 s, with every action the parser causes logged.
struct Parse {
  // Declared before ctx because members are built in that order and ctx is given the console.
  platform::console::BufferConsole console;
  RunContext ctx{Dialect::kSylvexTpl, console};
  std::vector<std::string> log;

  // The dialogue line is split first because resetLineState needs its times. The two seams are
  // replaced last, so that passes and inline code are logged instead of run. The lambdas hold
  // this, so a Parse must not be copied or moved.
  explicit Parse(const std::string& karaoke) {
    installKaraokeParser(ctx);
    splitDialogueLine("Dialogue: 0,0:00:10.00,0:00:12.00,Kara,,0,0,0,," + karaoke, ctx.line);
    resetLineState(ctx, ctx.line.startTime, ctx.line.endTime);
    ctx.seams.runTemplatePass = [this](RunContext& c) { log.push_back("syl " + c.syllable.piece); };
    ctx.seams.runTemplateText = [this](RunContext&, std::string_view code) {
      log.push_back("code " + std::string(code));
    };
  }
  int run() { return ctx.seams.parseKaraokeText(ctx, ctx.line.text); }
};

// The code stands after a in the text but is logged before it: a syllable's pass does not run as
// soon as its text has been read, so inline code behind the text can still affect it.
TEST(KaraokeGrammar, InlineCodeRunsWhenItsBlockIsReached) {
  Parse p("{\\k10}a{%%x = 5}{\\k10}b");
  ASSERT_EQ(p.run(), 0);
  finishLine(p.ctx);
  EXPECT_EQ(p.log, (std::vector<std::string>{"code x = 5\n", "syl a", "syl b"}));
}

TEST(KaraokeGrammar, ManyTagsDoNotExhaustTheStack) {
  std::string line;
  for (int i = 0; i < 20000; ++i) line += "{\\k1}a";
  Parse p(line);
  EXPECT_EQ(p.run(), 0) << p.console.text();
  // Syllables are numbered from 0, so the 20000th has index 19999.
  EXPECT_EQ(p.ctx.passState.index, 19999);
}

TEST(KaraokeGrammar, SyntaxErrorsAreReportedOnce) {
  // In each case the lexeme reported is the stray brace itself, while the line is shown whole.
  struct Case {
    std::string text, lexeme;
  } cases[] = {{"a}b", "}"}, {"a{b", "{"}, {"{\\k10}x{", "{"}};
  for (const auto& c : cases) {
    Parse p(c.text);
    EXPECT_EQ(p.run(), 1);
    EXPECT_EQ(p.console.text(), "\n\n-= inError: parse error\n-= at:" + c.lexeme + "\n-= line:" + c.text);
    EXPECT_EQ(p.console.keyWaits(), 1);
  }
}

TEST(OverrideBlocks, CommentsAndInlineCode) {
  // The first block sets the comment to {shake} and {%} replaces it with an empty one. {%%} is
  // code with nothing in it, which still runs as a single line end, and {\b1} leaves no trace in
  // either.
  Parse p("{%shake}{%%}{%}{\\b1}");
  ASSERT_EQ(p.run(), 0);
  EXPECT_EQ(p.ctx.line.commentText, "{}");  // the later comment wins
  EXPECT_EQ(p.log, (std::vector<std::string>{"code \n"}));

  Parse q("{%shake}");
  ASSERT_EQ(q.run(), 0);
  EXPECT_EQ(q.ctx.line.commentText, "{shake}");
}

TEST(OverrideBlocks, PositionsSetTheScriptPositionVariables) {
  Parse p("{\\pos(320,50)}");
  ASSERT_EQ(p.run(), 0);
  EXPECT_EQ(language(p.ctx).userVariables.find("scriptposx"), 320);
  EXPECT_EQ(language(p.ctx).userVariables.find("scriptposy"), 50);

  struct Case {
    std::string block;
    double x, y;
  } cases[] = {{"{\\move(10,-20,30,40)}", 10, -20},
               {"{\\pos(1.5,2.75)}", 1, 2},  // read as ints, as the format has them
               {"{\\pos(x,9)}", 1, 2},       // unreadable: the values stay
               {"{\\posx(7,8)}", 1, 2}};
  // All cases share this context, and their order matters: the last two blocks must change
  // nothing, so they expect the 1 and 2 left by {\pos(1.5,2.75)}.
  Parse seq("");
  for (const auto& c : cases) {
    handleOverrideBlock(seq.ctx, c.block);
    EXPECT_EQ(language(seq.ctx).userVariables.find("scriptposx"), c.x) << c.block;
    EXPECT_EQ(language(seq.ctx).userVariables.find("scriptposy"), c.y) << c.block;
  }
}

// Times are absolute seconds. The colour bytes are in the order of the text: &H123456& has high
// 0x12, mid 0x34 and low 0x56.
struct Key {
  double start, end, high, mid, low;
};

void expectTrack(RunContext& ctx, int n, const std::vector<Key>& keys) {
  const auto& track = language(ctx).colourTracks[static_cast<size_t>(n - 1)];
  // Stops here on a wrong size, since the loop would otherwise read past the end of the track. It
  // ends this helper only; the calling test goes on.
  ASSERT_EQ(track.size(), keys.size()) << "track " << n;
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_NEAR(track[i].start, keys[i].start, 1e-9);
    EXPECT_NEAR(track[i].end, keys[i].end, 1e-9);
    EXPECT_EQ(track[i].high, keys[i].high);
    EXPECT_EQ(track[i].mid, keys[i].mid);
    EXPECT_EQ(track[i].low, keys[i].low);
  }
}

// With the line starting at 10 s, a plain colour gets a keyframe of no length at 9 s, and the
// transform's 250 and 500 ms become 10.25 and 10.5 s.
TEST(OverrideBlocks, ColourBlocksFillTheColourTracks) {
  Parse p("{\\1c&H0000FF&}{\\3c&H123456&}{\\t(250,500,\\1c&H00FF00&)}");
  ASSERT_EQ(p.run(), 0);
  expectTrack(p.ctx, 1, {{9, 9, 0x00, 0x00, 0xFF}, {10.25, 10.5, 0x00, 0xFF, 0x00}});
  expectTrack(p.ctx, 3, {{9, 9, 0x12, 0x34, 0x56}});
}

TEST(OverrideBlocks, ATransformSeedsAnEmptyTrackWithTheStyleColour) {
  Parse p("{\\t(0,500,\\2c&H0000FF&)}{\\t(\\4c&HFF0000&)}{\\t(0,9,\\5c&HFF&)}");
  // The name must be Kara, the style in the line that Parse builds, and the style must be known
  // before run, because the seed is looked up while the blocks are handled.
  p.ctx.styles.parseStyleLine(
      "Style: Kara,Arial,20,&H00AABBCC,&H00112233,&H00000000,&H00445566,0,0,0,0,100,100,0,0,1,2,2,2,1,1,1,1");
  ASSERT_EQ(p.run(), 0);
  // The colour number picks the seed; the transition itself goes to the track its text names.
  expectTrack(p.ctx, 2, {{9, 9, 0x11, 0x22, 0x33}, {10, 10.5, 0, 0, 0xFF}});
  // Without times a transform spans the whole line (2 s).
  expectTrack(p.ctx, 4, {{9, 9, 0x44, 0x55, 0x66}, {10, 12, 0xFF, 0, 0}});
  expectTrack(p.ctx, 1, {});  // track 5 does not exist: nothing is added anywhere

  // No style is defined here, so there is no colour to seed with and the track holds just the
  // transition.
  Parse unstyled("{\\t(0,500,\\1c&H0000FF&)}");
  ASSERT_EQ(unstyled.run(), 0);
  expectTrack(unstyled.ctx, 1, {{10, 10.5, 0, 0, 0xFF}});
}

}  // namespace
}  // namespace calc::lang
