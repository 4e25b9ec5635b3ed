// The karaoke line model, driven through the main loop and the real karaoke
// parser: syllable times, neighbours, counters, word flags and pieces.
#include <gtest/gtest.h>

#include <cmath>

#include "karaoke_line.h"
#include "main_loop.h"
#include "test_support.h"

namespace calc {
namespace {

using testing::Harness;
using testing::ScratchDir;
using testing::TemplateRun;

// Runs one Dialogue: line starting at 10 s through pass 0 (the header template
// sets `options`) and returns the syllable-template runs; *output gets out.ass.
std::vector<TemplateRun> expand(Harness& h, const std::string& text, std::vector<std::string> options = {},
                                std::string* output = nullptr) {
  ScratchDir dir;
  h.ctx.folder = dir.path();
  dir.write("in.ass", "Dialogue: 0,0:00:10.00,0:00:20.00,Kara,,0,0,0,," + text + "\n");
  h.onRun = [options](RunContext& c, const std::string& name) {
    if (name == "p0h.txt")
      for (const auto& o : options) setOption(c, o);
  };
  EXPECT_EQ(runScripter(h.ctx, {{dir.file("in.ass")}}), kStatusDone) << h.console.text();
  if (output) *output = dir.read("out.ass");
  std::vector<TemplateRun> syllables;
  for (const auto& r : h.runs)
    if (r.name == "p0.txt") syllables.push_back(r);
  return syllables;
}

struct Timed {
  std::string piece;
  double tstart, tend, ltstart, ltend, ntstart, ntend;
};

struct TimingCase {
  const char* name;
  std::string text;
  std::vector<Timed> expected;
  std::string output;  // what out.ass holds: the "{\k" fillers
};

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, SyllablesGetTheirIntervalsAndNeighbours) {
  const TimingCase& c = GetParam();
  Harness h;
  std::string out;
  auto runs = expand(h, c.text, {}, &out);
  ASSERT_EQ(runs.size(), c.expected.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].piece);
    const Timed& e = c.expected[i];
    EXPECT_EQ(runs[i].piece, e.piece);
    EXPECT_NEAR(runs[i].tstart, e.tstart, 1e-9);
    EXPECT_NEAR(runs[i].tend, e.tend, 1e-9);
    EXPECT_NEAR(runs[i].ltstart, e.ltstart, 1e-9);
    EXPECT_NEAR(runs[i].ltend, e.ltend, 1e-9);
    EXPECT_NEAR(runs[i].ntstart, e.ntstart, 1e-9);
    EXPECT_NEAR(runs[i].ntend, e.ntend, 1e-9);
  }
  EXPECT_EQ(out, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    LineModel, Timing,
    ::testing::Values(
        // A k-tag announces the text after it; each syllable is processed when the next text arrives.
        TimingCase{"TwoSyllables",
                   "{\\k50}ka{\\k30}ra",
                   {{"ka", 10, 10.5, 10, 10, 10.5, 10.8}, {"ra", 10.5, 10.8, 10, 10.5, 10.8, 10.8}},
                   ""},
        // Two k-tags in a row insert an empty syllable that writes its filler instead of a template run.
        TimingCase{
            "EmptySyllableFiller", "{\\k50}{\\k30}ra", {{"ra", 10.5, 10.8, 10, 10.5, 10.8, 10.8}}, "{\\k50}"},
        TimingCase{"TextBeforeTheFirstTag",
                   "ab{\\k20}cd",
                   {{"ab", 10, 10, 10, 10, 10, 10.2}, {"cd", 10, 10.2, 10, 10, 10.2, 10.2}},
                   ""},
        // Text runs split by another block: the first takes the interval current when the second arrives.
        TimingCase{"RunsSplitByABlock",
                   "{\\k10}a{\\b1}b{\\k20}c",
                   {{"a", 10, 10, 10, 10, 10, 10.1},
                    {"b", 10, 10.1, 10, 10, 10.1, 10.3},
                    {"c", 10.1, 10.3, 10, 10.1, 10.3, 10.3}},
                   ""},
        // The filler rounds half up: 0.335 s is 34 centiseconds.
        TimingCase{"FillerRoundsHalfUp",
                   "{\\k33.5}{\\k10}a",
                   {{"a", 10.335, 10.435, 10, 10.335, 10.435, 10.435}},
                   "{\\k34}"},
        // A closing k-tag announces an empty last syllable; the one before it is processed once.
        TimingCase{"TrailingTagMakesAnEmptyLastSyllable",
                   "{\\k10}a{\\k40}",
                   {{"a", 10, 10.1, 10, 10, 10.1, 10.5}},
                   "{\\k40}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineModel, EmptyTextIsOneEmptySyllableWithoutATemplateRun) {
  Harness h;
  auto runs = expand(h, "");
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(h.ctx.line.syllableTotal, 1);
}

TEST(LineModel, CharwiseCutsASyllableIntoBytes) {
  Harness h;
  auto runs = expand(h, "{\\k10}ka {\\k20}ra", {"charwise"});
  ASSERT_EQ(runs.size(), 5u);
  const char* pieces[] = {"k", "a", " ", "r", "a"};
  const int first[] = {1, 0, 0, 1, 0};
  const int last[] = {0, 0, 1, 0, 0};
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].piece, pieces[i]);
    EXPECT_EQ(runs[i].bsylf, first[i]);
    EXPECT_EQ(runs[i].bwordl, last[i]);
    EXPECT_EQ(runs[i].nchr, static_cast<int>(i));
  }
  EXPECT_EQ(runs[1].textAfter, " {\\k20}ra");  // behind the piece "a"
  EXPECT_EQ(runs[3].textSoFar, "ka ");
}

// The text after a syllable or piece starts behind its own bytes, also when
// the same letters came earlier in the line (the demo's line repeats "ki").
TEST(LineModel, TextAfterStartsBehindTheSyllablesOwnPlace) {
  struct Case {
    const char* text;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> pieceAndAfter;  // the runs checked, from the first
  };
  const Case cases[] = {
      {"{\\k30}ki{\\k35}mi {\\k30}no {\\k40}u{\\k35}ta{\\k30}ga {\\k90}ki{\\k50}ko{\\k60}e{\\k30}ru",
       {},
       {{"ki", "{\\k35}mi {\\k30}no {\\k40}u{\\k35}ta{\\k30}ga {\\k90}ki{\\k50}ko{\\k60}e{\\k30}ru"},
        {"mi ", "{\\k30}no {\\k40}u{\\k35}ta{\\k30}ga {\\k90}ki{\\k50}ko{\\k60}e{\\k30}ru"},
        {"no ", "{\\k40}u{\\k35}ta{\\k30}ga {\\k90}ki{\\k50}ko{\\k60}e{\\k30}ru"},
        {"u", "{\\k35}ta{\\k30}ga {\\k90}ki{\\k50}ko{\\k60}e{\\k30}ru"},
        {"ta", "{\\k30}ga {\\k90}ki{\\k50}ko{\\k60}e{\\k30}ru"},
        {"ga ", "{\\k90}ki{\\k50}ko{\\k60}e{\\k30}ru"},
        {"ki", "{\\k50}ko{\\k60}e{\\k30}ru"},
        {"ko", "{\\k60}e{\\k30}ru"},
        {"e", "{\\k30}ru"},
        {"ru", ""}}},
      // Character modes: behind the piece, in the syllable's own place.
      {"{\\k10}ab{\\k10}ab", {"charwise"}, {{"a", "b{\\k10}ab"}, {"b", "{\\k10}ab"}, {"a", "b"}, {"b", ""}}},
      // A pair is one piece: the text after it starts behind both bytes.
      {"{\\k10}\xA1\xA2\xA1\xA2", {"doublecharwise"}, {{"\xA1\xA2", "\xA1\xA2"}, {"\xA1\xA2", ""}}},
      // Section-sign quoted text stands behind its opening sign.
      {"{\\k10}a{\\k10}\xA7{a}\xA7{\\k10}a", {}, {{"a", "{\\k10}\xA7{a}\xA7{\\k10}a"}, {"{a}", "\xA7{\\k10}a"}, {"a", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Harness h;
    auto runs = expand(h, c.text, c.options);
    ASSERT_EQ(runs.size(), c.pieceAndAfter.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(runs[i].piece, c.pieceAndAfter[i].first);
      EXPECT_EQ(runs[i].textAfter, c.pieceAndAfter[i].second);
    }
  }
}

TEST(LineModel, DoubleCharwisePairsBytesButNotBlanks) {
  Harness h;
  auto runs = expand(h, "{\\k10}\xA1\xA2 \xC1\xC2", {"doublecharwise"});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].piece, "\xA1\xA2");
  EXPECT_EQ(runs[1].piece, " ");
  EXPECT_EQ(runs[2].piece, "\xC1\xC2");
  EXPECT_EQ(runs[2].bwordl, 1);  // the pair that starts at n - 2 keeps the syllable's word end
}

TEST(LineModel, LetterVStandsAloneInSylvexOnly) {
  Harness sylvex(Dialect::kSylvex);
  auto a = expand(sylvex, "{\\k10}vab", {"doublecharwise"});
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].piece, "v");
  EXPECT_EQ(a[1].piece, "ab");
  Harness tpl(Dialect::kSylvexTpl);
  auto b = expand(tpl, "{\\k10}vab", {"doublecharwise"});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].piece, "va");
  EXPECT_EQ(b[1].piece, "b");
}

TEST(LineModel, LineBreakCodeIsNoPieceInCharacterModes) {
  Harness h;
  auto runs = expand(h, "{\\k10}a\\Nb", {"charwise"});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].piece, "b");
  EXPECT_EQ(runs[1].textSoFar, "a\\n");
  EXPECT_EQ(runs[1].nchr, 1);  // the code is text so far, not a counted piece
}

TEST(LineModel, EmptySyllablesMakeNoFillerInCharacterModes) {
  Harness h;
  std::string out;
  expand(h, "{\\k50}{\\k30}ra", {"charwise"}, &out);
  EXPECT_EQ(out, "");
}

TEST(LineModel, FillerIsSuppressedByNoKInsAndByAFontSpecification) {
  Harness a;
  std::string out;
  expand(a, "{\\k50}{\\k30}ra", {"no_k_ins"}, &out);
  EXPECT_EQ(out, "");

  ScratchDir dir;
  Harness b(dir);
  b.onRun = nullptr;
  dir.write("in.ass", "Dialogue: 0,0:00:10.00,0:00:20.00,Kara,,0,0,0,,{\\k50}{\\k30}ra\n");
  b.ctx.hooks.templateRunner = [](RunContext& c, const std::string& name) {
    if (name == "p0h.txt") c.passState.fontSpec = "20,0,400,Arial";
  };
  ASSERT_EQ(runScripter(b.ctx, {{dir.file("in.ass")}}), kStatusDone);
  EXPECT_EQ(dir.read("out.ass"), "");
}

TEST(LineModel, SkipSpaceRunsNoTemplateForABlankButCountsIt) {
  Harness h;
  auto runs = expand(h, "{\\k10}ka{\\k10} {\\k10}ra", {"skipspace"});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].piece, "ra");
  EXPECT_EQ(runs[1].nth, 2);
  EXPECT_EQ(runs[1].nchr, 3);
  EXPECT_EQ(runs[1].textSoFar, "ka ");
}

TEST(LineModel, WordFlagsAndCounters) {
  Harness h;
  // Empty syllables keep the previous word end and so count a word each (the
  // first one sees the pass start's word end); ka ends a word, ra starts one.
  auto runs = expand(h, "{\\k10}{\\k10}ka {\\k10}{\\k10}ra{\\k10}to");
  ASSERT_EQ(runs.size(), 3u);
  struct Flags {
    int nth, bfirstone, blastone, bwordf, bwordl, nthword, nafterlastspace;
  };
  const Flags expected[] = {{1, 1, 0, 1, 1, 1, 0}, {3, 0, 0, 1, 0, 3, 2}, {4, 0, 1, 0, 0, 3, 3}};
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].piece);
    EXPECT_EQ(runs[i].nth, expected[i].nth);
    EXPECT_EQ(runs[i].bfirstone, expected[i].bfirstone);
    EXPECT_EQ(runs[i].blastone, expected[i].blastone);
    EXPECT_EQ(runs[i].bwordf, expected[i].bwordf);
    EXPECT_EQ(runs[i].bwordl, expected[i].bwordl);
    EXPECT_EQ(runs[i].nthword, expected[i].nthword);
    EXPECT_EQ(runs[i].nafterlastspace, expected[i].nafterlastspace);
  }
}

TEST(LineModel, SinceSpaceRunsOnAcrossLines) {
  ScratchDir dir;
  Harness h(dir);
  dir.write("in.ass",
                     "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}a {\\k10}b\n"
                     "Dialogue: 0,0:00:03.00,0:00:04.00,K,,0,0,0,,{\\k10}c\n");
  ASSERT_EQ(runScripter(h.ctx, {{dir.file("in.ass")}}), kStatusDone);
  std::vector<int> since;
  for (const auto& r : h.runs)
    if (r.name == "p0.txt") since.push_back(r.nafterlastspace);
  EXPECT_EQ(since, (std::vector<int>{0, 1, 2}));
}

TEST(LineModel, PassesCarryTotalsAndResetTheirOptions) {
  ScratchDir dir;
  Harness h(dir, Dialect::kSylvexTpl, 2);
  dir.write("in.ass", "Dialogue: 0,0:00:01.00,0:00:02.00,K,,0,0,0,,{\\k10}ab{\\k10}c\n");
  std::vector<std::pair<int, int>> totals;
  h.onRun = [&](RunContext& c, const std::string& name) {
    if (name == "p0h.txt") {
      setOption(c, "charwise");
      setOption(c, "no_k_ins");
    }
    if (name.find('h') != std::string::npos) totals.emplace_back(c.line.syllableTotal, c.line.charTotal);
  };
  ASSERT_EQ(runScripter(h.ctx, {{dir.file("in.ass")}}), kStatusDone);
  std::vector<std::string> pass1;
  for (const auto& r : h.runs)
    if (r.name == "p1.txt") pass1.push_back(r.piece);
  EXPECT_EQ(pass1, (std::vector<std::string>{"ab", "c"}));  // charwise ended with pass 0
  EXPECT_TRUE(h.ctx.passState.noKIns);                      // no_k_ins did not
  EXPECT_EQ(totals, (std::vector<std::pair<int, int>>{{0, 0}, {2, 3}}));
}

TEST(LineModel, TextSlotsRoundTheirNumberAndIgnoreOthers) {
  ScratchDir dir;
  Harness h(dir);
  ASSERT_TRUE(h.ctx.out.create(dir.file("o.txt")));
  h.ctx.syllable.piece = "ka";
  storeText(h.ctx, 255.4);
  h.ctx.syllable.piece = "xx";
  storeText(h.ctx, -0.1);
  storeText(h.ctx, 255.6);
  storeText(h.ctx, std::nan(""));
  h.ctx.syllable.piece = "zz";
  printStoredText(h.ctx, 254.6);
  printStoredText(h.ctx, -0.4);
  printStoredText(h.ctx, 255.5);
  ASSERT_TRUE(h.ctx.out.close());
  EXPECT_EQ(dir.read("o.txt"), "ka");
  EXPECT_EQ(h.ctx.passState.textSlots[0], "");
}

TEST(LineModel, OptionWordsDependOnTheDialect) {
  Harness sylvex(Dialect::kSylvex), tpl(Dialect::kSylvexTpl);
  for (Harness* h : {&sylvex, &tpl}) {
    setOption(h->ctx, "fsmuldotfive");
    setOption(h->ctx, "Charwise");  // case matters
    setOption(h->ctx, "spacefix");
    EXPECT_FALSE(h->ctx.passState.charwise);
    EXPECT_TRUE(h->ctx.passState.spaceFix);
  }
  EXPECT_EQ(sylvex.ctx.passState.scaleFactor, 1.5);
  EXPECT_EQ(tpl.ctx.passState.scaleFactor, 1.0);
}

TEST(LineModel, StripTrailingSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {{"ka ", "ka"}, {"ka  ", "ka "}, {"ka\x81\x40", "ka"}, {"ka\x81\x40 ", "ka"},
               {" ", ""},     {"", ""},        {"\x40", "\x40"},     {"a\x81", "a\x81"}};
  for (const auto& c : cases) EXPECT_EQ(stripTrailingSpace(c.in), c.out) << c.in;
}

struct SplitCase {
  std::string line;
  bool ok = false;
  double start = 0, end = 0;
  std::string style = {}, head = {}, text = {}, plain = {};
};

TEST(LineModel, SplitDialogueLine) {
  const SplitCase cases[] = {
      {"Dialogue: 0,0:00:01.50,0:00:03.00,Kara,,0000,0000,0000,,{\\k20}ka{\\k30}ra\n", true, 1.5, 3.0, "Kara",
       "Dialogue: 0,0:00:01.50,0:00:03.00,Kara", "{\\k20}ka{\\k30}ra", "kara"},
      // The text keeps its commas; an unclosed "{" drops the rest from the plain text.
      {"Dialogue: 0,1:02:03.25,1:02:04.00,S,n,0,0,0,fx,a,b{x}c{d", true, 3723.25, 3724.0, "S",
       "Dialogue: 0,1:02:03.25,1:02:04.00,S", "a,b{x}c{d", "a,bc"},
      // An empty Style field is empty; the text is still the tenth field.
      {"Dialogue: 0,0:00:00.00,0:00:01.00,,,0,0,0,,text", true, 0, 1, "",
       "Dialogue: 0,0:00:00.00,0:00:01.00,", "text", "text"},
      {"Dialogue: 0,0:00:00.00,0:00:01.00,S,,0,0,0,", false},  // nine fields only
      {"Dialogue: 0,0:00:01.50", false},
      {"Dialogue: 0,1.5,0:00:03.00,S,,0,0,0,,x", false},  // a time that is not h:m:s
      {"Dialogue: 0,0:00:nan,0:00:03.00,S,,0,0,0,,x", false},
      {"Dialogue:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    KaraLine line;
    line.text = "unchanged";
    ASSERT_EQ(splitDialogueLine(c.line, line), c.ok);
    if (!c.ok) {
      EXPECT_EQ(line.text, "unchanged");
      continue;
    }
    EXPECT_DOUBLE_EQ(line.startTime, c.start);
    EXPECT_DOUBLE_EQ(line.endTime, c.end);
    EXPECT_EQ(line.style, c.style);
    EXPECT_EQ(line.head, c.head);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.plainText, c.plain);
  }
}

}  // namespace
}  // namespace calc
