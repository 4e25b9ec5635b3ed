#include "text_engine.h"

#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace platform::text {
namespace {

const char kFontsConf[] = SUITE_SOURCE_DIR "/fonts/fonts.conf";

// Shift-JIS (CP932) bytes of a few Japanese texts.
const char kAiu[] = "\x82\xA0\x82\xA2\x82\xA4";                            // あいう
const char kKanji[] = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x8E\x9A\x96\x8B";  // 日本語の字幕
const char kFullWidthSpace[] = "\x81\x40";

class TextEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    engine_ = TextEngine::create({kFontsConf}, &error).release();
    ASSERT_NE(engine_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static TextEngine& engine() { return *engine_; }

  static int count(const Raster& r) {
    int n = 0;
    for (uint8_t c : r.cells) n += c;
    return n;
  }

  static TextEngine* engine_;
};
TextEngine* TextEngineTest::engine_ = nullptr;

FontRequest font(const char* face, int cell = 40, int charset = 0, int weight = 400, bool italic = false) {
  return FontRequest{face, cell, weight, italic, charset};
}

TEST_F(TextEngineTest, FiguresOfLatinAndJapaneseTexts) {
  const struct {
    FontRequest font;
    std::string text;
    Extent extent;
  } cases[] = {
      {font("Arial"), "AVATAR", {144, 40}},
      {font("Arial", 20), "Hello, world", {94, 20}},
      {font("Arial", 40, 0, 700), "AVATAR", {150, 40}},
      {font("Times New Roman", 30), "Karaoke", {93, 30}},
      {font("Courier New", 24), "abc def", {91, 24}},
      {font("Tahoma", 40), "AVATAR", {141, 40}},
      {font("DejaVu Sans", 40), "AVATAR", {141, 40}},
      {font("MS Gothic", 40, 128), "AVATAR", {114, 40}},
      {font("MS Gothic", 40, 128), kAiu, {111, 40}},
      {font("MS PGothic", 40, 128), kKanji, {221, 40}},
      {font("MS Gothic", 24, 128), kKanji, {132, 24}},
      {font("MS Gothic", 40, 128, 700), kAiu, {111, 40}},  // synthetic bold thickens, does not widen
  };
  for (const auto& c : cases) {
    const Extent e = engine().measure(c.font, c.text);
    EXPECT_EQ(e.cx, c.extent.cx) << c.font.face << " " << c.font.cellHeight << " " << c.text;
    EXPECT_EQ(e.cy, c.extent.cy) << c.font.face << " " << c.font.cellHeight << " " << c.text;
  }
}

// The em size comes from the OS/2 win metrics: em = cell x unitsPerEm /
// (winAscent + winDescent), rounded to 1/64 px. Checked against the font files.
TEST_F(TextEngineTest, CellHeightSetsTheEmFromTheWinMetrics) {
  const struct {
    const char* face;
    int charset;
    const char* file;
    double em40;
  } cases[] = {
      {"Liberation Sans", 0, "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 35.80},
      {"DejaVu Sans", 0, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 34.36},
      {"IPAGothic", 128, "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", 37.19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    hb_blob_t* blob = hb_blob_create_from_file(c.file);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* unscaled = hb_font_create(face);
    hb_position_t winAscent = 0, winDescent = 0;
    ASSERT_TRUE(
        hb_ot_metrics_get_position(unscaled, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_ASCENT, &winAscent));
    ASSERT_TRUE(
        hb_ot_metrics_get_position(unscaled, HB_OT_METRICS_TAG_HORIZONTAL_CLIPPING_DESCENT, &winDescent));
    const double upem = hb_face_get_upem(face);
    hb_codepoint_t glyph = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(unscaled, 'M', &glyph));
    const double advance = hb_font_get_glyph_h_advance(unscaled, glyph);
    hb_glyph_extents_t h{};
    ASSERT_TRUE(hb_font_get_nominal_glyph(unscaled, 'H', &glyph));
    ASSERT_TRUE(hb_font_get_glyph_extents(unscaled, glyph, &h));
    const double foot = h.y_bearing + h.height;  // above the baseline (IPAGothic's H floats a little)
    hb_font_destroy(unscaled);
    hb_face_destroy(face);
    hb_blob_destroy(blob);

    const double em = std::round(40 * upem / (winAscent + winDescent) * 64) / 64;
    EXPECT_NEAR(em, c.em40, 0.01);
    const FontRequest request = font(c.face, 40, c.charset);
    EXPECT_EQ(engine().measure(request, "M").cy, 40);
    // Ten advances of the hinted (whole-pixel) width at that em.
    EXPECT_EQ(engine().measure(request, "MMMMMMMMMM").cx, 10 * std::lround(advance * em / upem));
    // The text's cell starts at y 0: the baseline lies at the rounded ascent,
    // so the flat foot of an H ends on the row above it (or above its own
    // height over the baseline).
    const int ascent = static_cast<int>(std::lround(winAscent * em / upem));
    const Raster ink = engine().inkMap(request, "H", 40, 40);
    int lowest = -1;
    for (int y = 0; y < ink.height; ++y) {
      for (int x = 0; x < ink.width; ++x) {
        if (ink.at(x, y)) lowest = y;
      }
    }
    EXPECT_EQ(lowest, ascent - 1 - std::lround(foot * em / upem));
  }
}

TEST_F(TextEngineTest, CellHeightsOutsideTheUsualRange) {
  const struct {
    int cell;
    int cy;
  } cases[] = {
      {1, 1},       {12, 12}, {0, 16},  // GDI's default height
      {-36, 41},     // a negative height is the em: 36 px of Liberation Sans has a 41 px cell
      {5000, 1024},  // clamped
  };
  for (const auto& c : cases) EXPECT_EQ(engine().measure(font("Arial", c.cell), "x").cy, c.cy) << c.cell;
}

// GDI's extent call neither kerns nor forms ligatures: a string is as wide
// as its characters one by one.
TEST_F(TextEngineTest, NoKerningNoLigatures) {
  for (const char* text : {"AVATAR", "To Yours", "office affluent", "WAVE LT"}) {
    for (const char* face : {"Arial", "DejaVu Sans", "Times New Roman"}) {
      int sum = 0;
      for (const char* p = text; *p; ++p) sum += engine().measure(font(face), std::string(1, *p)).cx;
      EXPECT_EQ(engine().measure(font(face), text).cx, sum) << face << " " << text;
    }
  }
}

TEST_F(TextEngineTest, WidthsGrowWithTheText) {
  const struct {
    FontRequest font;
    std::string text;
    size_t step;
  } cases[] = {
      {font("Arial", 30), "Sing along with the karaoke line", 1},
      {font("MS Gothic", 30, 128), kKanji, 2},
  };
  for (const auto& c : cases) {
    int previous = 0;
    for (size_t n = c.step; n <= c.text.size(); n += c.step) {
      const int cx = engine().measure(c.font, c.text.substr(0, n)).cx;
      EXPECT_GT(cx, previous) << c.text.substr(0, n);
      previous = cx;
    }
  }
}

// Fonts and layouts are cached: interleaving fonts, or pushing a font out of
// the cache and back, must not change a figure.
TEST_F(TextEngineTest, TheSameCallGivesTheSameFigure) {
  const FontRequest a = font("Arial", 33), b = font("MS Gothic", 21, 128);
  const Extent first = engine().measure(a, "Syllable");
  const Extent firstJa = engine().measure(b, kAiu);
  EXPECT_EQ(engine().measure(a, "Syllable").cx, first.cx);
  EXPECT_EQ(engine().measure(b, kAiu).cx, firstJa.cx);
  engine().wrappedHeight(a, "Syllable");
  const Raster ink = engine().inkMap(a, "Syllable", first.cx, first.cy);
  for (int cell = 1; cell <= 100; ++cell) engine().measure(font("DejaVu Serif", cell), "evict");
  EXPECT_EQ(engine().measure(a, "Syllable").cx, first.cx);
  EXPECT_EQ(engine().measure(a, "Syllable").cy, first.cy);
  EXPECT_EQ(engine().measure(b, kAiu).cx, firstJa.cx);
  EXPECT_EQ(engine().inkMap(a, "Syllable", first.cx, first.cy).cells, ink.cells);
  // A second engine on the same configuration agrees.
  auto other = TextEngine::create({kFontsConf});
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->measure(a, "Syllable").cx, first.cx);
}

TEST_F(TextEngineTest, EmptyText) {
  const FontRequest f = font("Arial", 27);
  const Extent e = engine().measure(f, "");
  EXPECT_EQ(e.cx, 0);
  EXPECT_EQ(e.cy, 27);
  EXPECT_EQ(engine().wrappedHeight(f, ""), 0);
  const Raster ink = engine().inkMap(f, "", 10, 10);
  EXPECT_EQ(ink.width, 10);
  EXPECT_EQ(ink.cells.size(), 100u);
  EXPECT_EQ(count(ink), 0);
  EXPECT_EQ(count(engine().outlineMap(f, "", 10, 10)), 0);
}

// The Windows font mapper puts the character set before the face name.
TEST_F(TextEngineTest, FaceChoiceFollowsTheCharacterSet) {
  const int ipaGothic = engine().measure(font("IPAGothic", 40, 128), "AVATAR").cx;
  const int liberation = engine().measure(font("Liberation Sans", 40), "AVATAR").cx;
  ASSERT_NE(ipaGothic, liberation);
  const struct {
    FontRequest font;
    int cx;
  } cases[] = {
      {font("Arial", 40, 128), ipaGothic},       // Arial has no Japanese: a Japanese face instead
      {font("Arial", 40, 0), liberation},        // without a character set it stays Arial's stand-in
      {font("NoSuchFace", 40, 128), ipaGothic},  // unknown face, Japanese character set
      {font("", 40, 128), ipaGothic},
      {font("MS Gothic", 40, 128), ipaGothic},
      {font("\x82\x6C\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4E", 40, 128),
       ipaGothic},  // ＭＳ ゴシック in CP932
      {font("\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", 40, 128),
       ipaGothic},  // UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(engine().measure(c.font, "AVATAR").cx, c.cx) << c.font.face;
  // The proportional Japanese face is a different one.
  EXPECT_NE(engine().measure(font("MS PGothic", 40, 128), "AVATAR").cx, ipaGothic);
  // Japanese text in a Latin face is drawn from a fallback face, never as nothing.
  EXPECT_GT(engine().measure(font("Arial", 40, 0), "\xE6\x97\xA5").cx, 0);
}

TEST_F(TextEngineTest, WeightAndItalic) {
  const std::string text = "Karaoke";
  const FontRequest regular = font("Arial", 40);
  const Extent e = engine().measure(regular, text);
  const int inkRegular = count(engine().inkMap(regular, text, e.cx, e.cy));
  const int inkBold = count(engine().inkMap(font("Arial", 40, 0, 700), text, e.cx, e.cy));
  EXPECT_GT(inkBold, inkRegular * 3 / 2);
  EXPECT_NE(engine().inkMap(font("Arial", 40, 0, 400, true), text, e.cx, e.cy).cells,
            engine().inkMap(regular, text, e.cx, e.cy).cells);
  // IPAGothic has no bold face: emboldened, same advances.
  const FontRequest ja = font("MS Gothic", 40, 128), jaBold = font("MS Gothic", 40, 128, 700);
  EXPECT_EQ(engine().measure(jaBold, kKanji).cx, engine().measure(ja, kKanji).cx);
  const Extent je = engine().measure(ja, kKanji);
  EXPECT_GT(count(engine().inkMap(jaBold, kKanji, je.cx, je.cy)),
            count(engine().inkMap(ja, kKanji, je.cx, je.cy)));
}

TEST_F(TextEngineTest, UndefinedBytesAndBrokenSequencesStillMeasure) {
  const struct {
    int charset;
    std::string text;
  } cases[] = {
      {0,
       "a\x81\x8D\x8F\x90\x9D"
       "b"},
      {128, "\x82"},
      {128, "ab\x82"},
      {128, "\x81\x20\x82"},
      {128, "\xFD\xFE\xFF"},
      {129, "\xC7"},
      {136, "\xA4"},
      {0, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    const FontRequest f = font("Arial", 30, c.charset);
    const Extent e = engine().measure(f, c.text);
    EXPECT_GT(e.cx, 0) << c.charset;
    EXPECT_EQ(e.cy, 30);
    EXPECT_GT(engine().wrappedHeight(f, c.text), 0);
    engine().inkMap(f, c.text, e.cx, e.cy);
    engine().outlineMap(f, c.text, e.cx, e.cy);
  }
}

// Only the first 31 bytes of a face name count (GDI's limit). Fontconfig
// ignores blanks in family names, so the cut-off tail decides the face.
TEST_F(TextEngineTest, FaceNamesAreCutAt31Bytes) {
  const std::string mono31 = "Liberation Mono                ";  // 15 + 16 blanks
  ASSERT_EQ(mono31.size(), 31u);
  const int mono = engine().measure(font("Liberation Mono"), "AVATAR").cx;
  ASSERT_NE(mono, engine().measure(font("NoSuchFace"), "AVATAR").cx);
  EXPECT_EQ(engine().measure(font((mono31 + "Extra words past the limit").c_str()), "AVATAR").cx, mono);
  EXPECT_NE(engine().measure(font("Liberation Mono Extra"), "AVATAR").cx, mono);
  // A long name cut inside a multibyte character still measures.
  EXPECT_GT(engine().measure(font((std::string(30, 'a') + "\xE3\x82\xB4").c_str(), 30, 128), "x").cx, 0);
  EXPECT_GT(engine().measure(font((std::string(30, 'a') + "\x83\x53").c_str(), 30, 128), "x").cx, 0);
}

TEST_F(TextEngineTest, InkIsFullCoverageOnly) {
  const FontRequest f = font("Arial", 40);
  const Extent e = engine().measure(f, "AVATAR");
  const Raster ink = engine().inkMap(f, "AVATAR", e.cx + 20, e.cy);
  EXPECT_EQ(ink.width, e.cx + 20);
  EXPECT_EQ(ink.height, e.cy);
  EXPECT_GT(count(ink), 200);
  for (int y = 0; y < ink.height; ++y) {
    for (int x = e.cx; x < ink.width; ++x) EXPECT_EQ(ink.at(x, y), 0) << x << "," << y;
  }
  // At 12 px antialiased edges leave only a few fully black pixels.
  const Extent small = engine().measure(font("Arial", 12), "AVATAR");
  EXPECT_LT(count(engine().inkMap(font("Arial", 12), "AVATAR", small.cx, small.cy)), 40);
  // Blanks have no ink, nor an outline.
  for (const char* blank : {" ", "   ", kFullWidthSpace}) {
    const FontRequest b = font("MS Gothic", 40, 128);
    EXPECT_EQ(count(engine().inkMap(b, blank, 100, 40)), 0);
    EXPECT_EQ(count(engine().outlineMap(b, blank, 100, 40)), 0);
  }
}

TEST_F(TextEngineTest, OutlineIsAOnePixelStrokeOfTheGlyphEdges) {
  const FontRequest f = font("Arial", 100);
  const Extent e = engine().measure(f, "I");
  const Raster outline = engine().outlineMap(f, "I", e.cx, e.cy);
  const Raster ink = engine().inkMap(f, "I", e.cx, e.cy);
  EXPECT_EQ(outline.width, e.cx);
  EXPECT_EQ(outline.height, e.cy);
  // Across the stem, in the middle of its height: one pixel at each edge,
  // nothing inside, where the ink map is solid.
  const int y = e.cy / 2;
  std::vector<int> stroke;
  int solid = 0;
  for (int x = 0; x < outline.width; ++x) {
    if (outline.at(x, y)) stroke.push_back(x);
    solid += ink.at(x, y);
  }
  ASSERT_EQ(stroke.size(), 2u);
  EXPECT_GE(stroke[1] - stroke[0], 6);
  for (int x = stroke[0] + 1; x < stroke[1]; ++x) EXPECT_EQ(ink.at(x, y), 1) << x;
  EXPECT_GE(solid, stroke[1] - stroke[0] - 1);
  // A visible Japanese text has an outline too.
  const Extent je = engine().measure(font("MS Gothic", 40, 128), kKanji);
  EXPECT_GT(count(engine().outlineMap(font("MS Gothic", 40, 128), kKanji, je.cx, je.cy)), 500);
}

TEST_F(TextEngineTest, RastersAreClippedToMaxSide) {
  std::string huge;
  for (int i = 0; i < 3000; ++i) huge += "WM";
  const FontRequest f = font("Arial", 200);
  const Extent e = engine().measure(f, huge);
  ASSERT_GT(e.cx, 100000);
  const struct {
    int width, height, maxSide, wantWidth, wantHeight;
  } cases[] = {
      {e.cx, e.cy, 1024, 1024, e.cy}, {e.cx, 5000, 1024, 1024, 1024}, {e.cx, e.cy, 50, 50, 50},
      {-3, 10, 1024, 0, 10},          {10, -1, 1024, 10, 0},          {10, 10, -1, 0, 0},
  };
  for (const auto& c : cases) {
    for (bool outline : {false, true}) {
      const Raster r = outline ? engine().outlineMap(f, huge, c.width, c.height, c.maxSide)
                               : engine().inkMap(f, huge, c.width, c.height, c.maxSide);
      EXPECT_EQ(r.width, c.wantWidth);
      EXPECT_EQ(r.height, c.wantHeight);
      ASSERT_EQ(r.cells.size(), static_cast<size_t>(r.width) * r.height);
      if (r.width >= 50 && r.height >= 50) {
        EXPECT_GT(count(r), 0) << outline;
      }
    }
  }
  // The outline's own default limit is 4096.
  EXPECT_EQ(engine().outlineMap(f, huge, e.cx, e.cy).width, 4096);
}

TEST_F(TextEngineTest, WrappedHeightWrapsAt600Pixels) {
  const FontRequest f = font("Arial", 30);
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += "karaoke ";
  std::string longWord(60, 'W');
  ASSERT_GT(engine().measure(f, longWord).cx, 600);
  const int fullWidth = engine().measure(f, longText).cx;
  const struct {
    FontRequest font;
    std::string text;
    int boxWidth;
    int lines;
  } cases[] = {
      {f, "A short line", 600, 1},
      {f, longText, 600, (fullWidth + 599) / 600},  // plain words fill the lines evenly
      {f, longWord, 600, 1},                        // a word wider than the box is not broken
      {f, longWord + " " + longWord, 600, 2},
      {f, "{\\pos(10,10)}tags\\Nand codes", 600, 1},  // override tags are measured as text
      {f, "one two three", 1, 3},
      {font("MS Gothic", 40, 128), std::string(kKanji) + kKanji + kKanji + kKanji, 600,
       2},  // Japanese breaks anywhere
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine().wrappedHeight(c.font, c.text, c.boxWidth), c.lines * c.font.cellHeight)
        << c.text << " in " << c.boxWidth;
  }
}

// A text of hundreds of kilobytes is laid out a piece at a time; its lines
// must be those of the whole layout. Paragraphs (CR separates them) start
// fresh lines, so the sum of the paragraphs measured one by one is the oracle.
TEST_F(TextEngineTest, LongTextsWrapAsAWhole) {
  const char* words[] = {"a",    "harbour", "lights", "on",          "the",    "water",
                         "nets", "of",      "dawn",   "Ünterwasser", "日本語", "x"};
  uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (const FontRequest& f : {font("Arial", 20), font("Times New Roman", 31, 0, 700)}) {
    std::string text;
    int expected = 0;
    while (text.size() < 400000) {
      std::string paragraph;
      for (uint32_t n = 200 + next() % 1500; n > 0; --n) {
        if (!paragraph.empty()) paragraph += next() % 9 == 0 ? "  " : " ";
        paragraph += words[next() % std::size(words)];
      }
      expected += engine().wrappedHeight(f, paragraph) / f.cellHeight;
      if (!text.empty()) text += '\r';
      text += paragraph;
    }
    EXPECT_EQ(engine().wrappedHeight(f, text), expected * f.cellHeight) << f.face;
  }
}

// One engine per thread; engines on different threads share no state (the
// code-page converters included) and agree on every figure.
TEST(TextEngineThreads, EnginesOnSeveralThreadsAgree) {
  const FontRequest fonts[] = {font("Arial", 31), font("MS Gothic", 27, 128), font("Arial", 22, 1)};
  const std::string texts[] = {"Karaoke", kKanji, "caf\xE9 \x81"};
  auto figures = [&] {
    auto e = TextEngine::create({kFontsConf});
    std::vector<int> out;
    for (int round = 0; round < 20; ++round) {
      for (const auto& f : fonts) {
        for (const auto& t : texts) {
          out.push_back(e->measure(f, t).cx);
          out.push_back(e->wrappedHeight(f, t, 50));
          out.push_back(static_cast<int>(toUtf8(t, f.charset).size()));
        }
      }
    }
    return out;
  };
  const std::vector<int> expected = figures();
  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &figures] { r = figures(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(TextEngineCreate, ConfigurationChoice) {
  std::string error;
  EXPECT_EQ(TextEngine::create({"/nonexistent/fonts.conf"}, &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/fonts.conf"), std::string::npos) << error;
  EXPECT_EQ(TextEngine::create({"/nonexistent/fonts.conf"}), nullptr);  // no error slot: still no crash

  // SUITE_FONTCONFIG stands in for an empty choice.
  setenv("SUITE_FONTCONFIG", kFontsConf, 1);
  auto fromEnv = TextEngine::create();
  ASSERT_NE(fromEnv, nullptr);
  auto explicitChoice = TextEngine::create({kFontsConf});
  ASSERT_NE(explicitChoice, nullptr);
  EXPECT_EQ(fromEnv->measure(font("MS Gothic", 30, 128), kKanji).cx,
            explicitChoice->measure(font("MS Gothic", 30, 128), kKanji).cx);
  setenv("SUITE_FONTCONFIG", "/nonexistent/fonts.conf", 1);
  EXPECT_EQ(TextEngine::create(), nullptr);
  // The system configuration always loads and measures.
  unsetenv("SUITE_FONTCONFIG");
  auto system = TextEngine::create({}, &error);
  ASSERT_NE(system, nullptr) << error;
  EXPECT_GT(system->measure(font("Arial", 30), "system").cx, 0);
}

}  // namespace
}  // namespace platform::text
