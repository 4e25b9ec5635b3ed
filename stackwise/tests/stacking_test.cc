/*
 * Checks the stacking pass and the small calculations around it. Scripts are built in memory with
 * line heights given outright, so no font is measured, and the result is compared as formatted
 * Dialogue text. The pass appends to the output but also changes its inputs: it removes, sorts and
 * consumes events, and the heights must move with them, which is why several tests look at the
 * tables afterwards or run the pass twice. Fixed cases pin down single behaviours, and a plain
 * second implementation is run against the real one on random scripts.
 */
#include "stacking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using scriptstore::EventLine;
using scriptstore::ScriptStore;

struct Ev {
  const char* style;  // "A" or "B"
  int start, end, height;
  const char* text;
  int layer = 0;
};

struct Out {
  const char* style;
  int layer, start, end;
  const char* tags;
  const char* text;
};

struct Case {
  // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<Ev> events;
  std::vector<Out> expected;
  bool bOff = false;
};

scriptstore::StyleEntry style(const char* name) {
  scriptstore::StyleEntry st;
  st.name = name;
  return st;
}

// A script of styles A and B (B off when the case says so) and its events.
struct Script {
  ScriptStore store;
  stackwise::StackState state;
};

Script makeScript(const Case& c) {
  Script s;
  s.store.styles.push_back(style("A"));
  s.store.styles.push_back(style("B"));
  s.state.styleOn = {true, !c.bOff};
  for (const Ev& e : c.events) {
    EventLine line;
    line.text = e.text;
    line.layer = e.layer;
    line.styleIndex = e.style[0] == 'B' ? 1 : 0;
    line.start = e.start;
    line.end = e.end;
    s.store.events.push_back(line);
    // Heights run parallel to events: entry i belongs to event i, so both must be pushed together.
    s.state.heights.push_back(e.height);
  }
  return s;
}

std::string expectedLine(const Out& o) {
  return "Dialogue: " + std::to_string(o.layer) + "," + scriptstore::formatScriptTime(o.start) + "," +
         scriptstore::formatScriptTime(o.end) + "," + o.style + ",,0000,0000,0000,," + o.tags + o.text + "\n";
}

class Stacking : public ::testing::TestWithParam<Case> {};

TEST_P(Stacking, CutsEventsIntoPositionedPieces) {
  const Case& c = GetParam();
  Script s = makeScript(c);
  std::vector<std::string> out{"kept\n"};  // the pass only appends
  stackwise::runStacking(s.store, s.state, out);
  std::vector<std::string> want{"kept\n"};
  for (const Out& o : c.expected) want.push_back(expectedLine(o));
  EXPECT_EQ(out, want);
}

const char* kP470 = "{\\pos(320,470)}";
const char* kP450 = "{\\pos(320,450)}";

INSTANTIATE_TEST_SUITE_P(
    Sweep, Stacking,
    ::testing::Values(
        Case{"OneEvent", {{"A", 1000, 3000, 20, "a", 2}}, {{"A", 102, 1000, 3000, kP470, "a"}}},
        Case{"SplitSlideAndSettle",
             {{"A", 0, 4000, 20, "a"}, {"B", 1000, 6000, 30, "b"}},
             {{"A", 100, 0, 1000, kP470, "a"},
              {"A", 100, 1000, 4000, kP470, "a"},
              {"B", 100, 1000, 4000, kP450, "b"},
              {"B", 100, 4000, 4300, "{\\move(320,450,320,470)}", "b"},
              {"B", 100, 4300, 6000, kP470, "b"}}},
        Case{"TopLineEndingMovesNothing",
             {{"A", 0, 6000, 20, "a"}, {"B", 1000, 4000, 30, "b"}},
             {{"A", 100, 0, 1000, kP470, "a"},
              {"A", 100, 1000, 4000, kP470, "a"},
              {"B", 100, 1000, 4000, kP450, "b"},
              {"A", 100, 4000, 6000, kP470, "a"}}},
        Case{"SlideOutlastsItsLine",
             {{"A", 0, 4000, 20, "a"}, {"B", 1000, 4100, 30, "b"}},
             {{"A", 100, 0, 1000, kP470, "a"},
              {"A", 100, 1000, 4000, kP470, "a"},
              {"B", 100, 1000, 4000, kP450, "b"},
              {"B", 100, 4000, 4300, "{\\move(320,450,320,470)}", "b"}}},
        Case{"NoSecondSlideWhileSliding",
             {{"A", 0, 4000, 20, "a"}, {"B", 500, 4100, 30, "b"}, {"C", 1000, 8000, 40, "c"}},
             {{"A", 100, 0, 500, kP470, "a"},
              {"A", 100, 500, 1000, kP470, "a"},
              {"B", 100, 500, 1000, kP450, "b"},
              {"A", 100, 1000, 4000, kP470, "a"},
              {"B", 100, 1000, 4000, kP450, "b"},
              {"A", 100, 1000, 4000, "{\\pos(320,420)}", "c"},
              {"B", 100, 4000, 4300, "{\\move(320,450,320,470)}", "b"},
              {"A", 100, 4000, 4300, "{\\move(320,420,320,440)}", "c"},
              {"A", 100, 4300, 8000, kP470, "c"}}},
        Case{"EndBeforeStartGivesNothing",
             {{"A", 0, 3000, 20, "a"}, {"A", 2000, 1000, 30, "never"}, {"A", 5000, 5000, 10, "empty"}},
             {{"A", 100, 0, 2000, kP470, "a"}, {"A", 100, 2000, 3000, kP470, "a"}}},
        Case{"EqualStartsEnterOneByOne",
             {{"A", 1000, 3000, 20, "a"}, {"B", 1000, 3000, 30, "b"}},
             {{"A", 100, 1000, 3000, kP470, "a"}, {"B", 100, 1000, 3000, kP450, "b"}}},
        Case{"SwitchedOffFirstInWalkOrder",
             {{"B", 500, 1500, 10, "b1", 7},
              {"A", 0, 1000, 20, "a1"},
              {"B", 0, 9000, 10, "b2"},
              {"A", 2000, 3000, 20, "a2"},
              {"B", 100, 200, 10, "b3", 1}},
             {{"B", 7, 500, 1500, "", "b1"},
              {"B", 1, 100, 200, "", "b3"},
              {"B", 0, 0, 9000, "", "b2"},
              {"A", 100, 0, 1000, kP470, "a1"},
              {"A", 100, 2000, 3000, kP470, "a2"}},
             true},
        Case{"Empty", {}, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Stacking, LeavesTheTableSortedAndStripped) {
  Case c{
      "", {{"B", 0, 100, 1, "off"}, {"A", 3000, 4000, 1, "late"}, {"A", 1000, 2000, 1, "early"}}, {}, true};
  Script s = makeScript(c);
  std::vector<std::string> out;
  stackwise::runStacking(s.store, s.state, out);
  ASSERT_EQ(s.store.events.size(), 2u);
  EXPECT_EQ(s.store.events[0].text, "early");
  EXPECT_EQ(s.store.events[1].text, "late");
  // A line's start moves forward with each piece written. With start equal to end there is nothing
  // left to cut, so the second press below adds no lines.
  EXPECT_EQ(s.store.events[1].start, 4000);  // consumed up to its end
  EXPECT_EQ(s.state.heights, (std::vector<int>{1, 1}));
  // A second press starts from that state and appends nothing new here.
  size_t before = out.size();
  stackwise::runStacking(s.store, s.state, out);
  EXPECT_EQ(out.size(), before);
}

TEST(Stacking, EventsWithoutAnyStylePassThrough) {
  // Nothing can be measured without a style; the line keeps its own times.
  ScriptStore s;
  // The height list is left empty on purpose. The line must come out with layer 1, not 101, and
  // with an empty style name.
  s.events.push_back({.text = "t", .layer = 1, .start = 1000, .end = 2000});
  stackwise::StackState state;
  std::vector<std::string> out;
  stackwise::runStacking(s, state, out);
  EXPECT_EQ(out, std::vector<std::string>{"Dialogue: 1,0:00:01.00,0:00:02.00,,,0000,0000,0000,,t\n"});
}

TEST(Stacking, ManyLinesAtOnceStackBeyondTheOldLimits) {
  ScriptStore s;
  s.styles.push_back(style("A"));
  stackwise::StackState state;
  for (int i = 0; i < 300; ++i) {
    s.events.push_back({.text = "x", .start = i, .end = 100000});
    state.heights.push_back(1);
  }
  std::vector<std::string> out;
  // Line i is cut at the 299 - i later starts and once at the end, which makes 300 - i pieces: 300
  // for the first line, 1 for the last, 45150 in all.
  stackwise::runStacking(s, state, out);
  // 300 lines each cut at every later start and at the common end.
  EXPECT_EQ(out.size(), 300u * 301u / 2u);
  EXPECT_NE(out.back().find("{\\pos(320,171)}"), std::string::npos);  // the 300th line sits at y 10 + 299
}

// The sweep as it was first written: one walk over every shown line per
// step. It is the oracle for the sweep that skips the steps in which nothing
// can happen.
void oracleStacking(ScriptStore& s, stackwise::StackState& state, std::vector<std::string>& out) {
  // Times and offsets are summed in 64 bits and saturated here, so that adding 300 to a time near
  // the int limit cannot overflow.
  auto clampToInt = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // Toggles not given count as on, and heights not given as 0.
  state.styleOn.resize(s.styles.size(), true);
  state.heights.resize(s.events.size(), 0);
  auto enabled = [&](const EventLine& e) {
    return e.styleIndex >= 0 && static_cast<size_t>(e.styleIndex) < s.styles.size() &&
           state.styleOn[static_cast<size_t>(e.styleIndex)];
  };
  std::vector<EventLine>& ev = s.events;
  std::vector<int>& height = state.heights;
  size_t i = 0;
  while (i < ev.size()) {
    if (!enabled(ev[i])) {
      out.push_back(scriptstore::formatEventLine(s, static_cast<int>(i), ev[i].start, ev[i].end, "", 0));
      // The last event fills the gap, so i must not advance: the event now at i has not been
      // looked at yet. The height is moved the same way to keep the two lists parallel.
      ev[i] = std::move(ev.back());
      ev.pop_back();
      height[i] = height.back();
      height.pop_back();
    } else {
      ++i;
    }
  }
  // Sorting pairs keeps each height with its event. The sort is stable because equal starts join
  // in table order, and that decides who sits lower.
  std::vector<std::pair<EventLine, int>> both;
  for (size_t e = 0; e < ev.size(); ++e) both.emplace_back(ev[e], height[e]);
  std::stable_sort(both.begin(), both.end(),
                   [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
  for (size_t e = 0; e < ev.size(); ++e) ev[e] = both[e].first, height[e] = both[e].second;

  const size_t n = ev.size();
  std::vector<int> lineY(n, 0);
  int64_t lastEnd = 0;
  for (const EventLine& e : ev) lastEnd = std::max<int64_t>(lastEnd, e.end);
  // Lies past lastEnd, so the loop ends once no start or end is left to visit.
  const int64_t afterAll = lastEnd + 100;
  auto emit = [&](size_t e, int64_t start, int64_t end, const std::string& tags) {
    out.push_back(
        scriptstore::formatEventLine(s, static_cast<int>(e), clampToInt(start), clampToInt(end), tags, 100));
  };
  auto pos = [](int64_t y) { return "{\\pos(320," + std::to_string(480 - y) + ")}"; };
  auto move = [](int64_t from, int64_t to) {
    return "{\\move(320," + std::to_string(480 - from) + ",320," + std::to_string(480 - to) + ")}";
  };
  std::vector<size_t> active, before;
  int64_t t = 0;
  size_t k = 0;
  while (t <= lastEnd) {
    int64_t next = k < n ? ev[k].start : afterAll;
    if (!active.empty()) {
      // The old stack is kept because lines ending at t still need their last piece, at the height
      // they had until now.
      before = active;
      std::erase_if(active, [&](size_t e) { return ev[e].end == t; });
      int64_t minEnd = afterAll;
      for (size_t e : active) minEnd = std::min<int64_t>(minEnd, ev[e].end);
      // This can move time backwards. A line from 2000 to 1000 joins at 2000, takes t back to
      // 1000, is dropped there because its end equals t, and the sweep goes on from the remaining
      // lines.
      next = std::min(next, minEnd);
      int64_t y = 10;
      for (size_t e : before) {
        EventLine& line = ev[e];
        if (line.start < t && t <= line.end) {
          emit(e, line.start, t, pos(clampToInt(y)));
          line.start = clampToInt(t);
        }
        lineY[e] = clampToInt(y);
        y += height[e];
      }
      y = 10;
      for (size_t j = 0; j < active.size(); ++j) {
        size_t e = active[j];
        EventLine& line = ev[e];
        // A changed place in the stack means that a line below has gone, so this one slides from
        // its last offset to the new one. Setting start to t + 300 then blocks both cuts and
        // further slides until that time has passed.
        if (!(j < before.size() && before[j] == e) && line.start <= t && t <= line.end) {
          emit(e, t, t + 300, move(lineY[e], clampToInt(y)));
          line.start = clampToInt(t + 300);
        }
        y += height[e];
      }
    }
    // Comes after the cuts, so lines already shown are split before the newcomer counts. Since
    // next was read before k advances, it is still this start or earlier; with no earlier end the
    // sweep repeats at t, which lets equal starts in one by one.
    if (k < n && ev[k].start == t) active.push_back(k++);
    t = next;
  }
}

TEST(Stacking, AgreesWithTheFirstSweepOnRandomScripts) {
  // A fixed seed lets a failing round be repeated with the same standard library.
  std::mt19937 random(20261220);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int round = 0; round < 3000; ++round) {
    // Coarse times make equal starts and ends, zero-length lines, lines that
    // end before they start and slides that overlap common.
    const int grain = pick(0, 3) == 0 ? 1 : pick(0, 1) ? 50 : 100;
    const int span = pick(1, 60);
    Script s;
    s.store.styles.push_back(style("A"));
    s.store.styles.push_back(style("B"));
    s.state.styleOn = {true, pick(0, 2) != 0};
    for (int e = pick(0, 40); e > 0; --e) {
      EventLine line;
      line.text = "e" + std::to_string(e);
      line.layer = pick(0, 3);
      line.styleIndex = pick(0, 4) == 0 ? 1 : 0;
      line.start = pick(-2, span) * grain;
      // About one line in ten ends at or before its start; the others last up to 12 grains.
      line.end = pick(0, 9) == 0 ? line.start - pick(0, 5) * grain : line.start + pick(0, 12) * grain;
      s.store.events.push_back(line);
      s.state.heights.push_back(pick(0, 9) == 0 ? pick(-20, 0) : pick(0, 40));
    }
    // Copied before either sweep runs, because both change the tables they are given.
    Script oracle = s;
    std::vector<std::string> got{"kept\n"}, want{"kept\n"};
    stackwise::runStacking(s.store, s.state, got);
    oracleStacking(oracle.store, oracle.state, want);
    ASSERT_EQ(got, want) << "round " << round;
    ASSERT_EQ(s.store.events.size(), oracle.store.events.size());
    for (size_t i = 0; i < s.store.events.size(); ++i) {
      ASSERT_EQ(s.store.events[i].text, oracle.store.events[i].text) << "round " << round;
      ASSERT_EQ(s.store.events[i].start, oracle.store.events[i].start) << "round " << round;
    }
    ASSERT_EQ(s.state.heights, oracle.state.heights) << "round " << round;
    // A second press starts from the state the first one left.
    got.clear(), want.clear();
    stackwise::runStacking(s.store, s.state, got);
    oracleStacking(oracle.store, oracle.state, want);
    ASSERT_EQ(got, want) << "second press, round " << round;
  }
}

TEST(Stacking, ManyLinesWithEqualTimesStackInOneStep) {
  // They join one per step at the same time and are cut once, at their end.
  ScriptStore s;
  s.styles.push_back(style("A"));
  stackwise::StackState state;
  // Walking all shown lines at every join would take about 200 million visits here. The last line
  // sits at offset 10 + 19999 = 20009, and 480 - 20009 = -19529.
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    s.events.push_back({.text = "x", .start = 1000, .end = 2000});
    state.heights.push_back(1);
  }
  std::vector<std::string> out;
  stackwise::runStacking(s, state, out);
  ASSERT_EQ(out.size(), static_cast<size_t>(n));
  EXPECT_EQ(out.front(), "Dialogue: 100,0:00:01.00,0:00:02.00,A,,0000,0000,0000,,{\\pos(320,470)}x\n");
  EXPECT_EQ(out.back(), "Dialogue: 100,0:00:01.00,0:00:02.00,A,,0000,0000,0000,,{\\pos(320,-19529)}x\n");
}

// The 640 x 480 values are scaled and rounded to the nearest, halves up: for 1281 x 721 the centre
// is 640.5, so 641, and the wrap width 1281 * 600 / 640 = 1200.9, so 1201. A missing side follows
// 4:3, as 800 gives 600, except that a width of 1280 is expected to give 1024.
TEST(Geometry, FollowsTheScriptResolution) {
  struct Case {
    int x, y;
    stackwise::Geometry want;
  } cases[] = {
      {0, 0, {320, 480, 10, 600}},  // no PlayRes: the stacker's own 640 x 480 frame
      {640, 480, {320, 480, 10, 600}},
      {1280, 960, {640, 960, 20, 1200}},
      {1920, 1080, {960, 1080, 23, 1800}},  // 22.5 rounds up
      {1280, 720, {640, 720, 15, 1200}},
      {1281, 721, {641, 721, 15, 1201}},
      {1280, 0, {640, 1024, 21, 1200}},  // the missing one at 4:3, as renderers derive it
      {0, 1080, {720, 1080, 23, 1350}},
      {800, -5, {400, 600, 13, 750}},  // a value below 1 counts as missing
  };
  for (const Case& c : cases) {
    const stackwise::Geometry g = stackwise::geometryFor(c.x, c.y);
    EXPECT_EQ(std::tie(g.centreX, g.bottom, g.lowestOffset, g.wrapWidth),
              std::tie(c.want.centreX, c.want.bottom, c.want.lowestOffset, c.want.wrapWidth))
        << c.x << "x" << c.y;
  }
}

// Besides \an, the older \a numbering is mapped: 6 is top centre, so 8, and 10 is middle centre,
// so 5. Longer names such as \alpha must not be taken for \a. An invalid value is passed over, so
// \an0 leaves the choice to the next tag, and a style value outside the range falls back to 2.
TEST(Alignment, TheFirstTagOfTheLineOverridesTheStyle) {
  scriptstore::StyleEntry top = style("T");
  top.alignment = 8;
  struct Case {
    const scriptstore::StyleEntry* style;
    const char* text;
    int want;
  } cases[] = {
      {&top, "plain", 8},
      {nullptr, "plain", 2},
      {&top, "{\\an2}down{\\an8}", 2},
      {&top, "{\\b1\\an5}middle", 5},
      {&top, "{\\a6}old top", 8},
      {&top, "{\\a10}old middle", 5},
      {&top, "{\\a2}old bottom", 2},
      {&top, "{\\alpha&H80&\\1a&HFF&}no alignment tag", 8},
      {&top, "\\an2 outside braces", 8},
      {&top, "{\\an0}{\\an1", 1},  // an unclosed block is read to the end
  };
  for (const Case& c : cases) EXPECT_EQ(stackwise::eventAlignment(c.style, c.text), c.want) << c.text;
  scriptstore::StyleEntry odd = style("X");
  odd.alignment = 12;
  EXPECT_EQ(stackwise::eventAlignment(&odd, "x"), 2);
}

TEST(Stacking, EachAlignmentRowStacksFromItsEdgeInTheScriptsResolution) {
  Script s;
  s.store.playResX = 1920;
  s.store.playResY = 1080;
  s.store.styles = {style("A"), style("T")};
  s.store.styles[1].alignment = 8;
  s.state.styleOn = {true, true};
  auto add = [&](int styleIndex, int start, int end, int height, const char* text) {
    EventLine e;
    e.styleIndex = styleIndex;
    e.start = start;
    e.end = end;
    e.text = text;
    s.store.events.push_back(e);
    s.state.heights.push_back(height);
  };
  add(0, 0, 2000, 40, "a1");
  add(1, 0, 1500, 30, "t1");
  add(0, 1000, 2000, 40, "{\\an8}t2");
  add(0, 1000, 2000, 20, "{\\an5}m");
  std::vector<std::string> out;
  stackwise::runStacking(s.store, s.state, out);
  const std::vector<std::string> want = {
      // Up from the bottom, 23 px above 1080; the middle-aligned line by its centre.
      expectedLine({"A", 100, 0, 1000, "{\\pos(960,1057)}", "a1"}),
      expectedLine({"A", 100, 1000, 2000, "{\\pos(960,1057)}", "a1"}),
      expectedLine({"A", 100, 1000, 2000, "{\\pos(960,1007)}", "{\\an5}m"}),
      // Down from the top, sliding up when the line above ends.
      expectedLine({"T", 100, 0, 1000, "{\\pos(960,23)}", "t1"}),
      expectedLine({"T", 100, 1000, 1500, "{\\pos(960,23)}", "t1"}),
      expectedLine({"A", 100, 1000, 1500, "{\\pos(960,53)}", "{\\an8}t2"}),
      expectedLine({"A", 100, 1500, 1800, "{\\move(960,53,960,23)}", "{\\an8}t2"}),
      expectedLine({"A", 100, 1800, 2000, "{\\pos(960,23)}", "{\\an8}t2"}),
  };
  EXPECT_EQ(out, want);
}

// The values fit adding just under a half and cutting towards zero. That is why 40 at -100 gives
// -39: -40 plus almost 0.5 is about -39.5, cut to -39.
TEST(ScaledHeight, UsesTheSinglePrecisionFactor) {
  struct Case {
    int height, scaleY, want;
  } cases[] = {
      {20, 100, 20}, {1, 50, 0},  // an exact half rounds down
      {3, 50, 1},                 // 1.5 too
      {30, 150, 45}, {7, 33, 2}, {0, 100, 0}, {20, 0, 0}, {40, -100, -39},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stackwise::scaledHeight(c.height, c.scaleY), c.want) << c.height << " " << c.scaleY;
}

}  // namespace
