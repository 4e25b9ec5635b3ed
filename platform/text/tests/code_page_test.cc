#include "code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "text_engine.h"

namespace platform::text {
namespace {

TEST(CodePage, CharacterSetsMapToWindowsCodePages) {
  const struct {
    int charset;
    const char* codePage;
  } cases[] = {
      {0, "CP1252"},   {128, "CP932"},  {129, "CP949"},  {134, "GBK"},    {136, "BIG5"},   {161, "CP1253"},
      {162, "CP1254"}, {163, "CP1258"}, {177, "CP1255"}, {178, "CP1256"}, {186, "CP1257"}, {204, "CP1251"},
      {222, "CP874"},  {238, "CP1250"}, {1, "CP1252"},   {-5, "CP1252"},  {999, "CP1252"},
  };
  for (const auto& c : cases) EXPECT_STREQ(codePageFor(c.charset), c.codePage) << c.charset;
}

TEST(CodePage, ConvertsToUtf8) {
  const struct {
    int charset;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {0, "plain ASCII", "plain ASCII"},
      {0, "\x80 caf\xE9", "\u20AC caf\u00E9"},
      {128, "\x82\xA0\x82\xA2", "\u3042\u3044"},  // あい
      {128, "C:\\path", "C:\\path"},              // CP932 keeps the backslash (not a yen sign)
      {128, "\xB1\xB2", "\uFF71\uFF72"},          // half-width katakana are single bytes
      {129, "\xC7\xD1", "\uD55C"},                // 한
      {134, "\xD6\xD0", "\u4E2D"},                // 中
      {136, "\xA4\xA4", "\u4E2D"},
      {204, "\xC6", "\u0416"},  // Ж
      {161, "\xE1", "\u03B1"},  // α
      {999, "\xE9", "\u00E9"},  // unknown sets read as CP1252
      {0, std::string("a\0b", 3), std::string("a\0b", 3)},
      // The Hebrew and Vietnamese converters hold the last letter back for a
      // mark that might follow: it must still come out, and only here.
      {177, "\xF9\xEC\xE5\xED", "\u05E9\u05DC\u05D5\u05DD"},  // שלום
      {177, "\xE0", "\u05D0"},
      {163, "Vi\xEA\xD2t", "Vi\u1EC3t"},  // the tone mark (hook above) combines with the letter before it
      {163, "a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf8(c.bytes, c.charset), c.utf8) << c.charset << " " << c.bytes;
}

// The converter says where a text can be cut so that both parts convert on
// their own: before a double-byte character the end cut in two.
TEST(CodePage, CutPlaces) {
  detail::CodePageConverter converter;
  const struct {
    int charset;
    std::string bytes;
    size_t cleanBytes, cleanUtf8;
  } cases[] = {
      {0, "ab\xE9", 3, 4},          {128, "x\x82\xA0", 3, 4},
      {128, "x\x82\xA0\x82", 3, 4},  // the lead byte of the next character waits for its trail byte
      {128, "\x82", 0, 0},          {163, "abc", 0, 0},  // Vietnamese: a mark may follow, never cut
  };
  for (const auto& c : cases) {
    std::string out;
    size_t cleanBytes = 99, cleanUtf8 = 99;
    converter.toUtf8(c.bytes, c.charset, out, &cleanBytes, &cleanUtf8);
    EXPECT_EQ(cleanBytes, c.cleanBytes) << c.bytes;
    EXPECT_EQ(cleanUtf8, c.cleanUtf8) << c.bytes;
  }
}

TEST(CodePage, UndefinedBytesAndBrokenSequencesNeverFail) {
  const struct {
    int charset;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      // CP1252 leaves five bytes undefined; Windows maps them to the C1 controls.
      {0,
       "a\x81\x8D\x8F\x90\x9D"
       "b",
       "a\u0081\u008D\u008F\u0090\u009D"
       "b"},
      {161, "\xAA", "\uFFFD"},                      // undefined in CP1253, outside the C1 range
      {128, "\x82", "\uFFFD"},                      // lead byte cut off at the end
      {128, "x\x82\xA0\x82", "x\u3042\uFFFD"},      // a good pair, then a cut one
      {128, "\x81\x20z", "\uFFFD z"},               // invalid trail byte: only the lead is lost
      {128, "\x80\xA0\xFD", "\uFFFD\uFFFD\uFFFD"},  // single bytes CP932 does not define
      {129, "\xC7", "\uFFFD"},
      {134, "\xFF\xFF", "\uFFFD\uFFFD"},
      {136, "\xA4", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf8(c.bytes, c.charset), c.utf8) << c.charset;
}

}  // namespace
}  // namespace platform::text
