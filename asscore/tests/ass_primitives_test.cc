// The ASS primitives both script readers use: numbers, Style: lines, CR LF
// line ends and integers.
#include "ass_primitives.h"

#include <gtest/gtest.h>

#include <climits>

namespace ass {
namespace {

TEST(LeadingInt, ReadsAsAtoiDoesAndSaturates) {
  const struct {
    const char* text;
    int value;
    size_t end;
  } cases[] = {
      {"42", 42, 2},
      {" \t-7x", -7, 4},
      {"+3", 3, 2},
      {"100.00", 100, 3},
      {"", 0, 0},
      {"-", 0, 0},
      {"+ 5", 0, 0},
      {"x1", 0, 0},
      {"99999999999999999999", INT_MAX, 20},
      {"-99999999999999999999", INT_MIN, 21},
      {"2147483648", INT_MAX, 10},
  };
  for (const auto& c : cases) {
    // Starting from 99 proves that *end is written even where no digits are found and 0 is
    // expected.
    size_t end = 99;
    EXPECT_EQ(leadingInt(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

// The full line has one field more than is read: "extra" must not run into the encoding, 128.
// "28.5" gives 28 because number reading stops at the point.
TEST(StyleLine, ReadsItsFieldsAndNothingBeyondTheLine) {
  StyleFields st = parseStyleLine(
      "Style: Kara,Arial Black,28.5,&H00FFFFFF,&H000000FF,&H00112233,&H80000000,-1,1,0,0,100.00,250,0,0,1,2,"
      "0,2,10,10,10,128,extra");
  EXPECT_EQ(st.name, "Kara");
  EXPECT_EQ(st.fontName, "Arial Black");
  EXPECT_EQ(st.fontSize, 28);
  EXPECT_EQ(st.colours[0], "&H00FFFFFF");
  EXPECT_EQ(st.colours[2], "&H00112233");
  EXPECT_EQ(st.colours[3], "&H80000000");
  EXPECT_EQ(st.bold, -1);
  EXPECT_EQ(st.italic, 1);
  EXPECT_EQ(st.scaleX, 100);
  EXPECT_EQ(st.scaleY, 250);
  EXPECT_EQ(st.encoding, 128);

  // The line ends after field 2, so the remaining reads and skips run on an exhausted cursor.
  StyleFields shortLine = parseStyleLine("Style: A,Font");
  EXPECT_EQ(shortLine.name, "A");
  EXPECT_EQ(shortLine.fontName, "Font");
  EXPECT_EQ(shortLine.fontSize, 0);
  EXPECT_EQ(shortLine.colours[0], "");
  // Six bytes are shorter than the prefix that is cut off; the next line is exactly seven and
  // leaves no text.
  EXPECT_EQ(parseStyleLine("Style:").name, "");
  EXPECT_EQ(parseStyleLine("Style: ").name, "");
}

TEST(CrLf, EveryLineEndBecomesCrLf) {
  std::string out = "kept\n";
  // The line feed already in the output stays bare, the empty line gets its own CR LF, and "last"
  // gains no line end.
  appendCrLf(out, "a\nb\n\nlast");
  EXPECT_EQ(out, "kept\na\r\nb\r\n\r\nlast");
  out.clear();
  appendCrLf(out, "");
  EXPECT_EQ(out, "");
}

TEST(AppendInt, AsPrintfWritesIt) {
  std::string out;
  appendInt(out, 5, 2);
  out.push_back(' ');
  appendInt(out, -123);
  out.push_back(' ');
  // The lowest value is the one whose magnitude has no positive int64_t.
  appendInt(out, INT64_MIN);
  EXPECT_EQ(out, "05 -123 -9223372036854775808");
}

}  // namespace
}  // namespace ass
