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
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf8(c.bytes, c.charset), c.utf8) << c.charset << " " << c.bytes;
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
