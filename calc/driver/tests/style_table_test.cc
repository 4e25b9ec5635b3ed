/*
 * Checks how a "Style:" line is cut into fields and how the table finds styles by name. Lines go
 * in through parseStyleLine, alone or as a method that adds to a table, and lookups by name then
 * return an index, a style or a colour.
 */
#include "style_table.h"

#include <gtest/gtest.h>

namespace calc {
namespace {

constexpr const char* kDefault =
    "Style: Default,Arial,28,&H00FFFFFF,&H000000FF,&H00112233,&H80000000,-1,0,0,0,150.00,90,0,0,1,2,2,2,"
    "10,10,10,128";

TEST(StyleTable, ReadsTheFieldsItKeeps) {
  ScriptStyle s = parseStyleLine(kDefault);
  EXPECT_EQ(s.name, "Default");
  EXPECT_EQ(s.fontName, "Arial");
  EXPECT_EQ(s.fontSize, 28);
  EXPECT_EQ(s.colour1, "FFFFFF");
  EXPECT_EQ(s.colour2, "0000FF");
  EXPECT_EQ(s.colour3, "112233");
  // Only the six colour digits are kept: "&H80000000" loses "&H" and the leading "80".
  EXPECT_EQ(s.colour4, "000000");
  EXPECT_EQ(s.bold, 1);  // -1 is any non-zero value
  EXPECT_EQ(s.italic, 0);
  EXPECT_EQ(s.scaleX, 150);  // "150.00" reads as 150
  EXPECT_EQ(s.scaleY, 90);
  EXPECT_EQ(s.encoding, 128);
}

// Fields the line does not reach stay empty or 0.
TEST(StyleTable, ShortLineReadsNothingBeyondItsEnd) {
  ScriptStyle s = parseStyleLine("Style: Tiny,Arial,20");
  EXPECT_EQ(s.name, "Tiny");
  EXPECT_EQ(s.fontSize, 20);
  EXPECT_EQ(s.colour1, "");
  EXPECT_EQ(s.scaleX, 0);
  EXPECT_EQ(s.encoding, 0);
  EXPECT_EQ(parseStyleLine("Style:").name, "");
}

TEST(StyleTable, FirstDefinitionOfANameWins) {
  StyleTable t;
  t.parseStyleLine("Style: Default,Arial,20,&H00AAAAAA");
  t.parseStyleLine("Style: Title,Arial,40,&H00BBBBBB");
  t.parseStyleLine("Style: Default,Arial,99,&H00CCCCCC");
  // The repeated name is still stored, so the size counts it, but lookups stop at the first.
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.findStyle("Default"), 0u);
  EXPECT_EQ(t.findStyle("Title"), 1u);
  EXPECT_EQ(t.findStyle("default"), std::nullopt);  // case matters
  EXPECT_EQ(t.find("Default")->fontSize, 20);
  EXPECT_EQ(t.colourString("Default", 1), "AAAAAA");
  EXPECT_EQ(t.colourString("Missing", 1), std::nullopt);
  // A style has colours 1 to 4, so 5 gives no value, as an unknown name does.
  EXPECT_EQ(t.colourString("Default", 5), std::nullopt);
}

TEST(StyleTable, GrowsPastFiveHundredTwelveStyles) {
  StyleTable t;
  for (int i = 0; i < 600; ++i)
    t.parseStyleLine("Style: S" + std::to_string(i) + ",Arial," + std::to_string(i));
  EXPECT_EQ(t.find("S599")->fontSize, 599);
}

}  // namespace
}  // namespace calc
