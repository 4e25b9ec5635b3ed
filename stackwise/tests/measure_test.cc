// Event heights from the real text engine with the project fonts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "stacking.h"
#include "text_engine.h"

namespace {

// Checks event heights, and the positions built from them, with a real text engine instead of
// fixed numbers. The fixture creates a new engine for each test, and the sessions only borrow it.
// Some tests measure single texts or look at what a load stores in the session; others go on to
// stack the loaded events and compare the output of two scripts. Stacking needs the heights from
// the load, so loadScriptBytes has to come before runStacking.
class Measure : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    engine_ = platform::text::TextEngine::create({}, &error);
    ASSERT_NE(engine_, nullptr) << error;
  }
  // Font, size, ScaleY and weight are set here; the other fields keep the defaults of StyleEntry.
  static scriptstore::StyleEntry style(int fontSize, int scaleY, int bold = 0) {
    scriptstore::StyleEntry st;
    st.name = "S";
    st.fontName = "Arial";
    st.fontSize = fontSize;
    st.scaleY = scaleY;
    st.bold = bold;
    return st;
  }
  std::unique_ptr<platform::text::TextEngine> engine_;
};

TEST_F(Measure, LinesTimesLineHeightScaled) {
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "word ";  // about 2600 px: wraps in 600 px
  const int lineHeight = engine_->measure({.face = "Arial", .cellHeight = 20}, "x").cy;
  ASSERT_EQ(lineHeight, 20);  // a positive cell height is the whole line height

  // The height is lines x line height x ScaleY x 0.01 + 0.5, cut to a whole number: one 20 px line
  // at 150 gives about 30.5, so 30. Empty text has no line and stays 0.
  struct Case {
    std::string text;
    int fontSize, scaleY, bold;
    int want;
  } cases[] = {
      {"", 20, 100, 0, 0},
      {"Hello", 20, 100, 0, 20},
      {"Hello", 20, 150, 0, 30},
      {"Hello", 20, 50, 0, 10},
      {"Hello", 31, 50, 0, 15},               // 15.5 in double with the float factor rounds down
      {"Hello", 20, 100, -1, 20},             // Bold -1 asks for weight -200, handed over as is
      {"{\\pos(10,10)}\\N", 20, 100, 0, 20},  // tags and line-break codes are plain characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stackwise::measureTextHeight(*engine_, style(c.fontSize, c.scaleY, c.bold), c.text), c.want)
        << c.text << " " << c.fontSize << " " << c.scaleY;
  }
  int wrapped = stackwise::measureTextHeight(*engine_, style(20, 100), longText);
  // About 2600 px in a 600 px box needs five lines; asking for four leaves room for small
  // differences in glyph widths. At ScaleY 100 the result must be a whole number of lines.
  EXPECT_GE(wrapped, 4 * lineHeight);
  EXPECT_EQ(wrapped % lineHeight, 0);
}

TEST_F(Measure, LoadingMeasuresEveryEventInItsStyle) {
  stackwise::Session s;
  stackwise::loadScriptBytes(s,
                             "Style: Big,Arial,40,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\n"
                             "Style: Small,Arial,20,0,0,0,0,0,0,0,0,100,50,0,0,1,0,0,2,0,0,0,0\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,Big,,0,0,0,,big\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,Small,,0,0,0,,small\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,Small,,0,0,0,,\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,Unknown,,0,0,0,,in the first style\n",
                             engine_.get());
  ASSERT_EQ(s.store.events.size(), 4u);
  // One 40 px line, then 20 px at ScaleY 50 = 10, then 0 for the empty text, then 40 because the
  // unknown style falls back to Big, the first one.
  EXPECT_EQ(s.stack.heights, (std::vector<int>{40, 10, 0, 40}));
}

// The numbers in the tags of the stacked lines, in order.
std::vector<long> tagNumbers(const std::vector<std::string>& lines) {
  std::vector<long> numbers;
  for (const std::string& l : lines) {
    const size_t open = l.find("{\\"), close = l.find(")}", open);
    // The search starts at the tag, so commas in the fields before it are not taken, and it stops
    // at ")}" before the text. "\pos(320,470)" yields 320 and 470, a "\move" four numbers. A line
    // without a tag yields none, as every find then returns npos.
    for (size_t i = l.find('(', open); i != std::string::npos && i < close; i = l.find(',', i + 1))
      numbers.push_back(std::strtol(l.c_str() + i + 1, nullptr, 10));
  }
  return numbers;
}

TEST_F(Measure, TwiceTheResolutionWithTwiceTheSizesStacksAtTwiceThePositions) {
  std::string words;
  for (int i = 0; i < 24; ++i) words += "harbour ";  // wraps in the 600 px box
  // Only the resolution and font sizes are scaled; times and texts stay equal, so both runs must
  // cut the same pieces in the same order.
  auto script = [&](int scale) {
    auto size = [&](int n) { return std::to_string(n * scale); };
    return "[Script Info]\nPlayResX: " + size(640) + "\nPlayResY: " + size(480) + "\n[V4+ Styles]\n" +
           "Style: A,Arial," + size(20) + ",0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\n" +
           "Style: B,DejaVu Sans," + size(30) + ",0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\n" +
           "[Events]\n"
           "Dialogue: 0,0:00:00.00,0:00:04.00,A,,0,0,0,,first\n"
           "Dialogue: 0,0:00:01.00,0:00:06.00,B,,0,0,0,," +
           words + "\n" +
           "Dialogue: 0,0:00:02.00,0:00:05.00,A,,0,0,0,,{\\an8}at the top\n"
           "Dialogue: 0,0:00:02.50,0:00:07.00,B,,0,0,0,,third\n";
  };
  stackwise::Session sd, hd;
  stackwise::loadScriptBytes(sd, script(1), engine_.get());
  stackwise::loadScriptBytes(hd, script(2), engine_.get());
  // More than three lines of 30 px, so the comparison really covers wrapping, in a 600 px box here
  // and a 1200 px box at twice the width.
  ASSERT_GT(sd.stack.heights[1], 3 * 30);  // the long line wrapped
  for (size_t i = 0; i < sd.stack.heights.size(); ++i)
    EXPECT_EQ(hd.stack.heights[i], 2 * sd.stack.heights[i]);
  stackwise::runStacking(sd.store, sd.stack, sd.outputLines);
  stackwise::runStacking(hd.store, hd.stack, hd.outputLines);
  const std::vector<long> small = tagNumbers(sd.outputLines), large = tagNumbers(hd.outputLines);
  // The loop below indexes both lists by the length of the smaller script's, so the sizes must
  // agree first. The minimum of 20 keeps two empty lists from passing.
  ASSERT_EQ(large.size(), small.size());
  ASSERT_GT(small.size(), 20u);
  // For example, (320,470) in the small script has to become (640,940) in the large one.
  for (size_t i = 0; i < small.size(); ++i) EXPECT_EQ(large[i], 2 * small[i]) << i;
}

TEST_F(Measure, Without640x480TheOutputIsTheSame) {
  std::ifstream in(std::string(SUITE_SOURCE_DIR) + "/tests/testdata/songs.ass", std::ios::binary);
  const std::string with(std::istreambuf_iterator<char>(in), {});
  // Guards the erase below, which would throw on npos. The two lines are 15 bytes each with their
  // CR LF, hence the 30.
  ASSERT_NE(with.find("PlayResX: 640\r\nPlayResY: 480\r\n"), std::string::npos);
  std::string without = with;
  without.erase(without.find("PlayResX: 640\r\nPlayResY: 480\r\n"), 30);
  stackwise::Session a, b;
  stackwise::loadScriptBytes(a, with, engine_.get());
  stackwise::loadScriptBytes(b, without, engine_.get());
  stackwise::runStacking(a.store, a.stack, a.outputLines);
  stackwise::runStacking(b.store, b.stack, b.outputLines);
  EXPECT_EQ(a.outputLines, b.outputLines);
  // Two empty outputs would also be equal, so some real output is required.
  EXPECT_GT(a.outputLines.size(), 10u);
}

TEST_F(Measure, LinesAlignedByAnEdgeAreReported) {
  stackwise::Session s;
  stackwise::loadScriptBytes(s,
                             "[Events]\n"
                             "Style: L,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,1,0,0,0,0\n"
                             "Style: C,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,8,0,0,0,0\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,L,,0,0,0,,left\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,L,,0,0,0,,{\\an2}centred by its tag\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,C,,0,0,0,,{\\an9}right\n"
                             "Dialogue: 0,0:00:00.00,0:00:01.00,C,,0,0,0,,{\\an5}middle, placed\n",
                             engine_.get());
  EXPECT_EQ(s.problems, (std::vector<std::string>{
                            "line 4: alignment 1 is not centred; the stacked line's left edge stands at the "
                            "middle of the picture",
                            "line 6: alignment 9 is not centred; the stacked line's right edge stands at the "
                            "middle of the picture"}));
}

}  // namespace
