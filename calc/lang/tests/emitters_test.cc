// Colour tracks and the colour tags made from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "colour_tracks.h"
#include "lang_fixture.h"
#include "numbers.h"
#include "tag_emitters.h"

namespace calc::lang {
namespace {

using testing::LangRun;

// The keyframes are added in the order given; k and t are the arguments passed to emitColourTrack,
// with t in absolute seconds.
struct TrackCase {
  const char* name;
  std::vector<std::tuple<const char*, double, double>>
      keyframes;  // text, start, end (s after the line start)
  double k, t;
  const char* output;
};

TEST(ColourTracks, ReplayTheLineFromAMoment) {
  // Offsets of -1 put the first colour at 9 s, before the line starts at 10 s, so it is already in
  // force there. The second colour is a transition from 10.25 to 10.5 s; its text keeps the
  // closing bracket of the \t tag, which the output needs.
  const std::vector<std::tuple<const char*, double, double>> worked = {{"1c&H0000FF&}", -1, -1},
                                                                       {"1c&H00FF00&)}", 0.25, 0.5}};
  // At 10.375 the worked transition is half done: FF and 00 both blend to 7F, its start is cut to
  // 0 and 125 ms remain. Truncation shows with 0.1 s, where 10.1 - 10 falls just short of 0.1 in
  // doubles and gives 99 ms instead of 100.
  const TrackCase cases[] = {
      {"at the line start", worked, 1, 10, "{\\1c&H0000FF&}{\\t(250,500,\\1c&H00FF00&)}"},
      {"during the transition", worked, 1, 10.375, "{\\1c&H007F7F&}{\\t(0,125,\\1c&H00FF00&)}"},
      {"after the last transition", worked, 1, 11, "{\\1c&H00FF00&}"},
      // Before the first keyframe its colour holds; the tag that follows changes nothing.
      {"before the first keyframe",
       {{"1c&H0000FF&)}", 0.25, 0.5}},
       1,
       10,
       "{\\1c&H0000FF&}{\\t(0,500,\\1c&H0000FF&)}"},
      {"offsets are truncated",
       {{"1c&H0000FF&}", -1, -1}, {"1c&H00FF00&)}", 0.1, 0.2}},
       1,
       10,
       "{\\1c&H0000FF&}{\\t(99,199,\\1c&H00FF00&)}"},
      {"a keyframe without length at t",
       {{"1c&H0000FF&}", -1, -1}, {"1c&H00FF00&)}", 0.5, 0.5}},
       1,
       10.5,
       "{\\1c&H00FF00&}"},
      {"another track", {{"3c&H123456&}", -1, -1}}, 3, 10, "{\\3c&H123456&}"},
      {"the track is rounded", {{"2c&HABCDEF&}", -1, -1}}, 1.6, 10, "{\\2c&HABCDEF&}"},
      {"empty track: the style's colour", {}, 1, 10, "{\\1c&HFFFFFF&}"},
      {"no such track", {}, 5, 10, "{\\5c&H&}"},
  };
  for (const auto& c : cases) {
    // A fresh run for each case, so that no keyframes are left over from the one before.
    LangRun r;
    r.ctx.styles.parseStyleLine(
        "Style: "
        "Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,"
        "1");
    r.ctx.line.style = "Default";
    // Must be set before the keyframes are added, since their offsets are turned into absolute
    // times from it.
    r.ctx.line.startTime = 10;
    for (const auto& [text, start, end] : c.keyframes) addColourKeyframe(r.ctx, text, start, end, 1);
    emitColourTrack(r.ctx, c.k, c.t);
    EXPECT_EQ(r.output(), c.output) << c.name;
  }
}

// fetchtime 10.5 is halfway through the fade from 000000 to FFFFFF, hence 7F7F7F. Track 2 is
// empty, so the style supplies the second colour, and the expected 0000FF is that of Default, the
// line's own style, not the ABCDEF of Other.
TEST(ColourTracks, StyleColourAtFetchTime) {
  LangRun r;
  r.ctx.styles.parseStyleLine(
      "Style: "
      "Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1");
  r.ctx.styles.parseStyleLine(
      "Style: "
      "Other,Arial,20,&H00FFFFFF,&H00ABCDEF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1");
  r.ctx.line.style = "Default";
  r.ctx.line.startTime = 10;
  addColourKeyframe(r.ctx, "1c&H000000&}", -1, -1, 1);
  addColourKeyframe(r.ctx, "1c&HFFFFFF&)}", 0, 1, 1);
  EXPECT_EQ(r.run("fetchtime = 10.5\ninsert stylecolor1@\n\"|\"\ninsert stylecolor2@.Other\n"),
            "7F7F7F|0000FF");
}

}  // namespace
}  // namespace calc::lang

namespace calc::lang {
namespace {

// Script times are formatted without printf for speed; they must match it digit for digit.
TEST(NumberPrinters, TimeOfMatchesPrintfEverywhere) {
  // Rounding to hundredths does not carry: 59.999 must give 0:00:60.00, as printf does. Negative
  // times borrow from the hour, so -1 gives -1:59:59.00.
  std::vector<double> values = {0,      -0.0,     0.005, 0.015,   0.125, 59.995,
                                59.999, 3599.995, -1,    -3600.5, 1e9,   1e16};
  uint32_t state = 7;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps around by definition, so the fixed seed gives the same values on
    // every platform and a failure can be repeated.
    state = state * 1664525u + 1013904223u;
    values.push_back((static_cast<int>(state >> 8) - (1 << 23)) / 1000.0);  // milliseconds, both signs
    values.push_back((state >> 4) / 800.0);                                 // exact binary halves and eighths
    // Times as templates compute them: sums and products that land between hundredths.
    values.push_back((state >> 10) * 0.01 + 0.3);
    values.push_back((state >> 12) / 7.0 + (state & 0xFF) * 1e-9);
    values.push_back(static_cast<double>(state) * 3.7);  // past a day, up to about 4,400 hours
  }
  for (double x : {0.125, 0.375, 2.675, 1.005, 1e-300, 5e-324, 3600.0 - 1e-12, 9007199254740991.0, 4.5e15})
    values.push_back(x);
  for (double x : values) {
    const double h = std::floor(x / 3600), r = x - h * 3600, m = std::floor(r / 60), s = r - m * 60;
    char want[512];
    std::snprintf(want, sizeof want, "%01.0f:%02.0f:%2.2f", h, m, s);
    // Stops at the first mismatch instead of listing up to a hundred thousand of them.
    ASSERT_EQ(formatTimeOf(x), want) << x;
  }
}

TEST(NumberPrinters, ColourHexMatchesPrintf) {
  // Six digits are a minimum, not a limit: 305419896 prints as 12345678. The expected text also
  // goes through toNearestInt, so this checks the formatting and not the rounding.
  for (double x : {0.0, 255.0, 16777215.0, 4294967295.0, -1.0, 1.6, 305419896.0, 1e12, -1e12}) {
    calc::lang::testing::LangRun r;
    printColourHex(r.ctx, x);
    char want[32];
    std::snprintf(want, sizeof want, "%6.6x", static_cast<unsigned>(toNearestInt(x)));
    EXPECT_EQ(r.output(), want) << x;
  }
}

}  // namespace
}  // namespace calc::lang
