// The direct shaping path against Pango's layouts: the same widths for a
// corpus of Latin, Japanese (CP932) and mixed texts in every bundled face,
// at sizes 8 to 120, regular, bold and italic; growing texts continued piece
// by piece give the width of the whole; and texts the direct path must not
// take (tabs, line ends, controls, marks) go to Pango.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "script_runs.h"
#include "text_engine.h"

namespace platform::text {
namespace {

const char kFontsConf[] = SUITE_SOURCE_DIR "/fonts/fonts.conf";

std::string encode(const std::string& utf8, const char* codePage) {
  gsize written = 0;
  gchar* out = g_convert(utf8.c_str(), -1, codePage, "UTF-8", nullptr, &written, nullptr);
  EXPECT_NE(out, nullptr) << utf8;
  std::string s(out ? out : "", written);
  g_free(out);
  return s;
}

// Every family the project configuration lists.
const char* const kFaces[] = {
    "DejaVu Sans",
    "DejaVu Sans Condensed",
    "DejaVu Sans Mono",
    "DejaVu Serif",
    "DejaVu Serif Condensed",
    "DejaVu Sans Light",
    "DejaVu Math TeX Gyre",
    "Liberation Sans",
    "Liberation Serif",
    "Liberation Mono",
    "IPAGothic",
    "IPAPGothic",
};
const int kSizes[] = {8, 11, 16, 24, 33, 48, 64, 90, 120};

// Pieces of karaoke lines, in UTF-8; each text is a few of them in a row.
const char* const kLatin[] = {"ka",  "ra",  "o",   "ke ",   "AVATAR", "Wave",    "fi",   "ffl",
                              "To",  "Yo",  " ",   "  ",    "é",      "Ünïcödé", "ñ",    "«x»",
                              "(a)", "[b]", "{c}", "\"q\"", "'s",     "ÆŒæœ",    "1234", "5.67",
                              "$%&", "a-b", "—",   "…",     "€",      "™",       "·",    "¿¡"};
const char* const kJapanese[] = {"きら", "めく",   "星", "の", "夜空", "に", "「歌",   "」を", "ソ", "表",
                                 "ﾊﾝｶｸ", "（あ）", "♪",  "☆",  "　",   "ー", "ＡＢＣ", "１２", "風", "、",
                                 "。",   "『夢』", "〜", "ヴ", "ゃ",   "①",  "※",      "→",    "≒",  "Ⅲ",
                                 "㈱",   "№",      "￥", "¬",  "§",    "ΑΩ", "Жж"};

struct Case {
  std::string bytes;
  std::string utf8;
  int charset;
};

std::vector<Case> corpus() {
  std::mt19937 rng(12345);
  std::vector<Case> cases;
  auto pick = [&](auto& pool) { return std::string(pool[rng() % std::size(pool)]); };
  for (int i = 0; i < 24; ++i) {
    std::string t;
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) t += pick(kLatin);
    cases.push_back({encode(t, "CP1252"), t, 0});
  }
  for (int i = 0; i < 24; ++i) {
    std::string t;
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) t += pick(kJapanese);
    cases.push_back({encode(t, "CP932"), t, 128});
  }
  for (int i = 0; i < 24; ++i) {  // romaji and kana in one text, brackets across the two
    std::string t;
    for (int n = 2 + static_cast<int>(rng() % 6); n > 0; --n) {
      std::string p = pick(kJapanese);
      if (rng() % 2) {
        do p = pick(kLatin);  // CP932 has no accented letters
        while (std::any_of(p.begin(), p.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }));
      }
      t += p;
    }
    cases.push_back({encode(t, "CP932"), t, 128});
  }
  // Starts of only common characters before a script, and the bare kinds.
  for (const char* t :
       {" ka", "12 ka", "(ka)", "「ka」", "ka「日」", "日(ka)本", "  ", "1", "　あ", "（1）あ"})
    cases.push_back({encode(t, "CP932"), t, 128});
  return cases;
}

class DirectShapingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    direct_ = TextEngine::create({kFontsConf}, &error, Shaping::kDirectWherePlain).release();
    ASSERT_NE(direct_, nullptr) << error;
    layout_ = TextEngine::create({kFontsConf}, &error, Shaping::kPangoLayout).release();
    ASSERT_NE(layout_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete direct_;
    delete layout_;
  }
  static TextEngine* direct_;
  static TextEngine* layout_;
};
TextEngine* DirectShapingTest::direct_ = nullptr;
TextEngine* DirectShapingTest::layout_ = nullptr;

TEST_F(DirectShapingTest, GivesPangosWidthsForTheCorpus) {
  const std::vector<Case> cases = corpus();
  const MeasureCounts before = direct_->counts();
  int compared = 0;
  for (const char* face : kFaces) {
    for (int size : kSizes) {
      for (int style = 0; style < 4; ++style) {
        for (int charset : {0, 128}) {
          const FontRequest font{face, size, style & 1 ? 700 : 400, (style & 2) != 0, charset};
          for (const Case& c : cases) {
            if (c.charset != charset && !(charset == 128 && c.charset == 0)) continue;
            const Extent want = layout_->measure(font, c.bytes);
            const Extent got = direct_->measure(font, c.bytes);
            ASSERT_EQ(got.cx, want.cx)
                << face << " " << size << " style " << style << " set " << charset << " " << c.utf8;
            ASSERT_EQ(got.cy, want.cy);
            ++compared;
          }
        }
      }
    }
  }
  const MeasureCounts after = direct_->counts();
  // The comparison means something only if the direct path took most texts.
  EXPECT_GT(after.direct - before.direct, static_cast<uint64_t>(compared) * 8 / 10) << compared;
}

// A growing text continued piece by piece, and byte by byte (a character
// mode cuts double-byte characters in two), measures as the whole text does.
TEST_F(DirectShapingTest, GrowingTextsMeasureAsTheWholeText) {
  const std::vector<Case> cases = corpus();
  for (const char* face : {"MS Gothic", "MS PGothic", "Arial", "DejaVu Serif", "Liberation Mono"}) {
    // Faces without Japanese take Pango's fallback fonts, which only Pango measures.
    const bool japanese = std::string(face).rfind("MS ", 0) == 0;
    const MeasureCounts before = direct_->counts();
    int compared = 0;
    for (int size : {9, 28, 57, 120}) {
      for (int style = 0; style < 4; ++style) {
        const FontRequest font{face, size, style & 1 ? 700 : 400, (style & 2) != 0, 128};
        std::string line;
        for (const Case& c : cases) {
          if (c.charset != 128) continue;
          // Bytes one by one for the first texts, whole pieces after.
          const size_t step = line.size() < 40 ? 1 : c.bytes.size();
          for (size_t i = 0; i < c.bytes.size(); i += step) {
            line += c.bytes.substr(i, step);
            ASSERT_EQ(direct_->measureGrowing(font, line).cx, layout_->measure(font, line).cx)
                << face << " " << size << " style " << style << " after " << c.utf8;
            ++compared;
          }
          // A piece measured in between does not disturb the growing text.
          ASSERT_EQ(direct_->measure(font, c.bytes).cx, layout_->measure(font, c.bytes).cx);
        }
      }
    }
    const MeasureCounts after = direct_->counts();
    if (japanese) {
      EXPECT_GT(after.extended - before.extended, static_cast<uint64_t>(compared) * 9 / 10) << face;
    }
  }
}

// Arbitrary bytes (broken double-byte pairs, zero bytes, controls, undefined
// bytes) give Pango's widths too, whole and grown byte by byte, and its
// wrapped heights.
TEST_F(DirectShapingTest, ArbitraryBytesGivePangosWidths) {
  std::mt19937 rng(99);
  const unsigned char pool[] = {'a',  'W',  ' ',  '(',  ')',  '0',  0,    '\t', 0x7F, 0x81, 0x82, 0x83, 0x88,
                                0x93, 0x9F, 0xA0, 0xA6, 0xB1, 0xDF, 0xE0, 0xEA, 0xFC, 0xFD, 0x40, 0x5C, 0x7E};
  for (int charset : {0, 128}) {
    const FontRequest font{charset ? "MS PGothic" : "Liberation Sans", 31, 400, false, charset};
    for (int i = 0; i < 200; ++i) {
      std::string t;
      for (int n = 1 + static_cast<int>(rng() % 10); n > 0; --n)
        t += static_cast<char>(pool[rng() % sizeof pool]);
      ASSERT_EQ(direct_->measure(font, t).cx, layout_->measure(font, t).cx) << charset << " case " << i;
      for (int box : {0, 60})
        ASSERT_EQ(direct_->wrappedHeight(font, t + " " + t, box),
                  layout_->wrappedHeight(font, t + " " + t, box))
            << charset << " case " << i << " box " << box;
      std::string line;
      for (char b : t) {
        line += b;
        ASSERT_EQ(direct_->measureGrowing(font, line).cx, layout_->measure(font, line).cx)
            << charset << " case " << i << " at " << line.size() << " " << ::testing::PrintToString(line);
      }
    }
  }
}

TEST_F(DirectShapingTest, TextsThatNeedPangoGoToPango) {
  const FontRequest font{"Arial", 40, 400, false, 0};
  const std::string cases[] = {
      "a\tb",        // tab stops
      "a\nb",        // line ends are glyphs in a single paragraph
      "a\rb",        //
      "x\x01y",      // a control
      "soft\xADhy",  // soft hyphen: shown only at a break
      "a\x81z",      // CP1252's undefined 0x81 is the C1 control U+0081
      "\xE0\xE9",    // fine, direct (checked below)
  };
  for (const std::string& t : cases) {
    const MeasureCounts before = direct_->counts();
    EXPECT_EQ(direct_->measure(font, t).cx, layout_->measure(font, t).cx) << t;
    const MeasureCounts after = direct_->counts();
    const bool plain = t == "\xE0\xE9";
    EXPECT_EQ(after.layout - before.layout, plain ? 0u : 1u) << t;
    EXPECT_EQ(after.direct - before.direct, plain ? 1u : 0u) << t;
  }
  // Combining marks and right-to-left text arrive through other code pages.
  const FontRequest hebrew{"DejaVu Sans", 40, 400, false, 177};
  const std::string shalom = "\xF9\xEC\xE5\xED";
  const MeasureCounts before = direct_->counts();
  EXPECT_EQ(direct_->measure(hebrew, shalom).cx, layout_->measure(hebrew, shalom).cx);
  EXPECT_EQ(direct_->counts().layout - before.layout, 1u);

  // A growing text that takes a tab goes to Pango, and comes back to the
  // direct path when a new text starts.
  const FontRequest jp{"MS Gothic", 30, 400, false, 128};
  std::string line = "ab";
  EXPECT_EQ(direct_->measureGrowing(jp, line).cx, layout_->measure(jp, line).cx);
  line += "\t";
  EXPECT_EQ(direct_->measureGrowing(jp, line).cx, layout_->measure(jp, line).cx);
  line += "cd";
  EXPECT_EQ(direct_->measureGrowing(jp, line).cx, layout_->measure(jp, line).cx);
  const MeasureCounts mid = direct_->counts();
  EXPECT_EQ(direct_->measureGrowing(jp, "xy").cx, layout_->measure(jp, "xy").cx);
  EXPECT_EQ(direct_->counts().direct - mid.direct, 1u);
}

// Texts for word wrapping: the corpus's pieces, of each kind, many in a row,
// joined by nothing, one blank or several, some with blanks at either end.
std::vector<Case> wrapCorpus() {
  std::mt19937 rng(4242);
  std::vector<Case> cases;
  auto pick = [&](auto& pool) { return std::string(pool[rng() % std::size(pool)]); };
  const char* const gaps[] = {"", " ", " ", " ", "  ", "\xC2\xA0"};  // NBSP (CP1252 only)
  auto ascii = [](const std::string& p) {
    return std::none_of(p.begin(), p.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
  };
  for (int kind = 0; kind < 3; ++kind) {  // CP1252 Latin, CP932 Japanese, CP932 mixed
    for (int i = 0; i < 36; ++i) {
      std::string t = rng() % 8 == 0 ? " " : "";
      for (int n = 2 + static_cast<int>(rng() % 40); n > 0; --n) {
        std::string piece = kind == 0 ? pick(kLatin) : pick(kJapanese);
        if (kind == 2 && rng() % 2) {
          do piece = pick(kLatin);  // CP932 has no accented letters
          while (!ascii(piece));
        }
        t += piece;
        std::string gap = gaps[rng() % std::size(gaps)];
        if (kind != 0 && !ascii(gap)) gap = "\xE3\x80\x80";  // the ideographic blank
        t += gap;
      }
      if (rng() % 6 == 0) t += "  ";
      cases.push_back({encode(t, kind == 0 ? "CP1252" : "CP932"), t, kind == 0 ? 0 : 128});
    }
  }
  // The stacker's own kind of line: words of a song, 3 to 30 of them.
  const char* const words[] = {"the",   "boats", "come",       "in",   "at",    "dawn", "and",
                               "nets",  "are",   "heavy",      "with", "light", "over", "harbour",
                               "water", "-",     "dawn-light", "(oh)", "well,"};
  for (int i = 0; i < 40; ++i) {
    std::string t;
    for (int n = 3 + static_cast<int>(rng() % 28); n > 0; --n) t += (t.empty() ? "" : " ") + pick(words);
    cases.push_back({t, t, 0});
  }
  return cases;
}

// The wrapped height without a layout is Pango's, box by box, for every kind
// of text the direct path takes; the others are laid out by Pango.
TEST_F(DirectShapingTest, WrapsAsPangosWordWrapDoes) {
  const std::vector<Case> cases = wrapCorpus();
  const MeasureCounts before = direct_->counts();
  int compared = 0;
  for (const char* face : {"Arial", "DejaVu Serif", "MS PGothic"}) {
    for (int size : {9, 28, 64}) {
      for (int style : {0, 3}) {
        for (int charset : {0, 128}) {
          const FontRequest font{face, size, style & 1 ? 700 : 400, (style & 2) != 0, charset};
          for (const Case& c : cases) {
            if (c.charset != charset && !(charset == 128 && c.charset == 0)) continue;
            for (int box : {0, 150, 600, 1800}) {
              ASSERT_EQ(direct_->wrappedHeight(font, c.bytes, box),
                        layout_->wrappedHeight(font, c.bytes, box))
                  << face << " " << size << " style " << style << " set " << charset << " box " << box
                  << " \"" << c.utf8 << "\"";
              ++compared;
            }
          }
        }
      }
    }
  }
  const MeasureCounts after = direct_->counts();
  EXPECT_GT(after.wrapDirect - before.wrapDirect, static_cast<uint64_t>(compared) / 3) << compared;
  EXPECT_EQ(layout_->counts().wrapDirect, 0u);
}

// The short cut for plain ASCII texts gives Pango's break opportunities and
// blanks: every text of up to six characters of its alphabet, and longer ones.
TEST(SimpleLineBreaks, AgreeWithPangosBoundaries) {
  const std::string alphabet = "a1 ,.Z";
  std::vector<std::string> texts;
  for (size_t len = 1; len <= 6; ++len) {
    std::vector<size_t> digit(len, 0);
    for (;;) {
      std::string t;
      for (size_t d : digit) t += alphabet[d];
      texts.push_back(t);
      size_t k = 0;
      while (k < len && ++digit[k] == alphabet.size()) digit[k++] = 0;
      if (k == len) break;
    }
  }
  texts.push_back("the boats come in at dawn, and nets are heavy with light.  Over 12.5 harbour  ");
  std::vector<PangoLogAttr> got;
  for (const std::string& t : texts) {
    ASSERT_TRUE(detail::simpleLineBreaks(t, got)) << t;
    std::vector<PangoLogAttr> want(t.size() + 1);
    pango_default_break(t.data(), static_cast<int>(t.size()), nullptr, want.data(),
                        static_cast<int>(want.size()));
    for (size_t i = 0; i <= t.size(); ++i) {
      ASSERT_EQ(got[i].is_line_break, want[i].is_line_break) << "\"" << t << "\" at " << i;
      ASSERT_EQ(got[i].is_white, want[i].is_white) << "\"" << t << "\" at " << i;
    }
  }
  for (const char* other : {"a!b", "a-b", "it's", "(a)", "a\tb", "\xC3\xA9"})
    EXPECT_FALSE(detail::simpleLineBreaks(other, got)) << other;
}

// Pango's script runs: common characters join the script around them, and a
// closing bracket takes the script of its opening one.
TEST(ScriptRuns, CommonCharactersAndBrackets) {
  struct {
    const char* text;
    std::vector<int> runStarts;  // character indexes where runs begin
  } cases[] = {
      {"abc", {0}},
      {" 1 abc", {0}},
      {"abc日本", {0, 3}},
      {"abc「日本」def", {0, 4, 6}},  // the closing bracket takes the opening one's Latin
      {"日(ab)本", {0, 2, 4}},
      {"a(日)b", {0, 2, 3}},
      {"ひらがなカタカナ漢字", {0, 4, 8}},
  };
  for (const auto& c : cases) {
    detail::ScriptRuns runs;
    std::vector<int> starts;
    int index = 0;
    for (const char* p = c.text; *p; p = g_utf8_next_char(p), ++index) {
      bool resolved = false;
      if (runs.next(g_utf8_get_char(p), &resolved)) starts.push_back(index);
    }
    EXPECT_EQ(starts, c.runStarts) << c.text;
  }
  detail::ScriptRuns runs;
  bool resolved = false;
  runs.next(' ', &resolved);
  EXPECT_FALSE(resolved);
  EXPECT_EQ(runs.current(), G_UNICODE_SCRIPT_COMMON);
  runs.next('a', &resolved);
  EXPECT_TRUE(resolved);  // the blank before it turns Latin too
  EXPECT_EQ(runs.current(), G_UNICODE_SCRIPT_LATIN);
}

}  // namespace
}  // namespace platform::text
