// Event heights from the real text engine with the project fonts.
#include <gtest/gtest.h>

#include "stacking.h"
#include "text_engine.h"

namespace {

class Measure : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    engine_ = platform::text::TextEngine::create({}, &error);
    ASSERT_NE(engine_, nullptr) << error;
  }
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
  EXPECT_EQ(s.stack.heights, (std::vector<int>{40, 10, 0, 40}));
}

}  // namespace
