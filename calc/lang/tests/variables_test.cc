// Variables: built-in names before user names, arrays and their growth,
// FINDINDEX, the random source and the text variables.
#include "variables.h"

#include <gtest/gtest.h>

#include "lang_fixture.h"

namespace calc::lang {
namespace {

using testing::LangRun;

// Index 3 allocates (3 + 16) / 8 * 8 = 16 elements, but extent stays 3, so reading index 4 gives 0
// although its element exists. 131072 is the last index accepted, and writes outside the range
// leave extent alone.
TEST(Arrays, GrowWithinTheirLimits) {
  ArrayVariables a;
  a.set("a", 3, 1.5);
  EXPECT_EQ(a.find("a")->extent, 3);
  EXPECT_EQ(a.find("a")->elements.size(), 16u);
  EXPECT_EQ(a.get("a", 3), 1.5);
  EXPECT_EQ(a.get("a", 4), 0);
  EXPECT_EQ(a.get("a", -1), 0);
  a.set("a", 20, 2);
  EXPECT_EQ(a.find("a")->elements.size(), 32u);  // 20 + 16 rounded down to a multiple of 8
  EXPECT_EQ(a.get("a", 3), 1.5);
  a.set("a", 131073, 1);
  a.set("a", -1, 1);
  EXPECT_EQ(a.find("a")->extent, 20);
  a.set("b", 131073, 1);  // stores nothing but names the array
  ASSERT_NE(a.find("b"), nullptr);
  EXPECT_EQ(a.find("b")->extent, 0);
  a.set("c", 131072, 7);
  EXPECT_EQ(a.get("c", 131072), 7);
  for (int i = 0; i < 300; ++i) a.set("n" + std::to_string(i), 0, i);  // more than 256 arrays
  EXPECT_EQ(a.get("n299", 0), 299);
}

// The last element is never compared, so 25 and 35 both land in interval 2. An array with only
// element 0 has no interval, and each lookup in it gives -1.
TEST(Arrays, FindIndexGivesTheInterval) {
  LangRun r;
  r.run(
      "a[0] = 0\na[1] = 10\na[2] = 20\na[3] = 30\nb[0] = 5\n"
      "w = FINDINDEX(a, 15)\nx = FINDINDEX(a, -5)\ny = FINDINDEX(a, 25)\nz = FINDINDEX(a, 35)\n"
      "v = FINDINDEX(b, 1)\nu = FINDINDEX(b, 9)\n");
  EXPECT_EQ(r.var("w"), 1);
  EXPECT_EQ(r.var("x"), -1);
  EXPECT_EQ(r.var("y"), 2);
  EXPECT_EQ(r.var("z"), 2);
  EXPECT_EQ(r.var("v"), -1);
  EXPECT_EQ(r.var("u"), -1);
}

// Templates that use random numbers give repeatable output only while this sequence holds.
TEST(Variables, RandomSourceStartsAtOne) {
  RandomGenerator g;
  EXPECT_EQ(g.draw(), 41);
  EXPECT_EQ(g.draw(), 18467);
  EXPECT_EQ(g.draw(), 6334);
  // Skipping n numbers must leave the same state as drawing them. Neither generator is reset
  // between rounds, so each n starts from where the last one ended, and a slip in one round
  // carries into the next.
  RandomGenerator skipped, drawn;
  for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 1000ull, 123457ull}) {
    skipped.skip(n);
    for (uint64_t i = 0; i < n; ++i) drawn.draw();
    EXPECT_EQ(skipped.draw(), drawn.draw()) << n;
  }
}

// Counters and times get different numbers so that a swapped field shows up. The width and height
// of the piece are 0 because no piece is set, and "rand" is left out because its value changes
// with each read.
TEST(Variables, BuiltInsReadTheLineModel) {
  LangRun r;
  RunContext& c = r.ctx;
  c.syllable.nextStartTime = 1, c.syllable.nextEndTime = 2, c.syllable.startTime = 3, c.syllable.endTime = 4;
  c.syllable.prevStartTime = 5, c.syllable.prevEndTime = 6, c.line.startTime = 7, c.line.endTime = 8;
  c.passState.index = 9, c.line.syllableTotal = 10, c.passState.charCount = 11, c.line.charTotal = 12;
  c.passState.width = 13, c.passState.prevWidth = 14, c.line.widthTotal = 15, c.passState.firstOne = 0;
  c.passState.lastOne = 1, c.syllable.pieceFirst = 0, c.passState.sinceSpace = 16, c.syllable.wordFirst = 0;
  c.syllable.wordLast = 0, c.passState.wordIndex = 17;
  const std::pair<const char*, double> expected[] = {
      {"ntstart", 1},      {"ntend", 2},    {"tstart", 3},
      {"tend", 4},         {"ltstart", 5},  {"ltend", 6},
      {"wtstart", 7},      {"wtend", 8},    {"nth", 9},
      {"nthall", 10},      {"nchr", 11},    {"nchrall", 12},
      {"nsiz", 13},        {"lnsiz", 14},   {"nsizthisone", 0},
      {"nysizthisone", 0}, {"nsizall", 15}, {"bfirstone", 0},
      {"blastone", 1},     {"bsylf", 0},    {"nafterlastspace", 16},
      {"bwordf", 0},       {"bwordl", 0},   {"nthword", 17},
  };
  for (const auto& [name, value] : expected) {
    language(c).userVariables.set(name, -1);  // never read back: the built-in wins
    EXPECT_EQ(lookupVariable(c, name), value) << name;
  }
  language(c).userVariables.set("mine", 2.5);
  EXPECT_EQ(lookupVariable(c, "mine"), 2.5);
  // Names are case-sensitive, and one never assigned reads as 0.
  EXPECT_EQ(lookupVariable(c, "Mine"), 0);
}

// The bytes \x81\x40 count as one space, and only one trailing space goes: "ka " followed by them
// keeps its plain space.
TEST(Variables, TextVariablesAndTests) {
  struct Case {
    const char* piece;
    const char* statement;
    const char* output;
  } cases[] = {
      {"ka ", "insert text_reks\n", "ka"},
      {"ka\x81\x40", "insert text_reks\n", "ka"},
      {"ka \x81\x40", "insert text_reks\n", "ka "},
      {"ka", "insert textafter\n", "{\\k20}ra"},
      {"", "textlock ra\n\"y\"\n", "y"},  // an empty piece looks through the whole line
      {"", "textlock zz\n\"y\"\n", ""},
  };
  for (const auto& c : cases) {
    // Reading the output closes the script, so each case needs a run of its own.
    LangRun r;
    r.ctx.line.text = "{\\k30}ka{\\k20}ra";
    r.ctx.syllable.piece = c.piece;
    // The 6 characters of the first tag plus "ka" put the rest of the line at offset 8.
    r.ctx.syllable.textAfter = 8;
    EXPECT_EQ(r.run(c.statement), c.output) << c.statement << " on '" << c.piece << "'";
  }
}

}  // namespace
}  // namespace calc::lang
