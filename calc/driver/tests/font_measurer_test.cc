#include "font_measurer.h"

#include <gtest/gtest.h>

#include "run_context.h"
#include "test_support.h"

namespace calc {
namespace {

using testing::Harness;
using testing::ScratchDir;

// Style line with the fields measuring reads: font, size, ScaleX, ScaleY, Encoding.
std::string styleLine(const std::string& name, int scaleX, int scaleY, int encoding,
                      const char* font = "Arial") {
  return "Style: " + name + "," + font + ",30,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0," +
         std::to_string(scaleX) + "," + std::to_string(scaleY) + ",0,0,1,2,2,2,10,10,10," +
         std::to_string(encoding);
}

// A run context on line style `style` with font description `fontSpec`.
struct Measuring {
  Measuring(Dialect d, const std::string& fontSpec, const std::string& style = "Kara") : h(dir, d) {
    h.ctx.styles.parseStyleLine(styleLine("Kara", 100, 100, 0));
    h.ctx.styles.parseStyleLine(styleLine("Wide", 150, 100, 0));
    h.ctx.styles.parseStyleLine(styleLine("Tall", 100, 200, 0));
    h.ctx.styles.parseStyleLine(styleLine("Jp", 100, 100, 128, "MS Gothic"));
    h.ctx.styles.parseStyleLine(styleLine("JpAnsi", 100, 100, 0, "MS Gothic"));
    h.ctx.line.style = style;
    h.ctx.passState.fontSpec = fontSpec;
  }
  FontMeasurer& m() { return static_cast<FontMeasurer&>(*h.ctx.measurer); }
  int width(std::string_view text, bool outline = false) { return m().measureText(h.ctx, text, outline); }
  ScratchDir dir;  // measuring appends to the size tables of the run's folder
  Harness h;
};

// Tests that read the size tables give their runs this one folder.
class FontMeasurerTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(FontMeasurerTest, SizeAndScaleArithmetic) {
  EXPECT_EQ(cellHeightFor(Dialect::kSylvex, 30, 1280, 720), 40);  // 30 x 1.7778 / 1.3333
  EXPECT_EQ(cellHeightFor(Dialect::kSylvex, 30, 640, 480), 30);
  EXPECT_EQ(cellHeightFor(Dialect::kSylvexTpl, 30, 1280, 720), 30);
  EXPECT_EQ(cellHeightFor(Dialect::kSylvex, 30, 640, 0), 2147483647);  // clamped, no overflow
  EXPECT_EQ(scaledExtent(100, 150, 1.5), 175);                         // "fsmuldotfive": (50 x 1.5 + 100) %
  EXPECT_EQ(scaledExtent(100, 150, 1.0), 150);
  EXPECT_EQ(scaledExtent(101, 50, 1.0), 51);  // 50.5 rounds half up
  EXPECT_EQ(scaledExtent(0, 150, 1.5), 0);

  FontSpecFields f = parseFontSpec("28,1,1000,MS Gothic");
  EXPECT_EQ(f.size, 28);
  EXPECT_EQ(f.italic, 1);
  EXPECT_EQ(f.weight, 1000);
  EXPECT_EQ(f.face, "MS Gothic");
  EXPECT_EQ(parseFontSpec("20,0,400,A,B").face, "A,B");
  FontSpecFields bad = parseFontSpec("auto");
  EXPECT_EQ(bad.size, 0);
  EXPECT_EQ(bad.face, "");
}

TEST_F(FontMeasurerTest, WidthsFollowTheTextAndRepeat) {
  Measuring s(Dialect::kSylvexTpl, "30,0,400,Arial");
  int ka = s.width("ka"), kara = s.width("kara"), karaoke = s.width("karaoke");
  EXPECT_GT(ka, 0);
  EXPECT_LT(ka, kara);
  EXPECT_LT(kara, karaoke);
  EXPECT_EQ(s.width("kara"), kara);
  EXPECT_GT(s.m().lastHeight(), 0);
  EXPECT_EQ(s.width(""), 0);
}

TEST_F(FontMeasurerTest, SylvexSizesFontsForTheScriptResolution) {
  Measuring hd(Dialect::kSylvex, "30,0,400,Arial");
  hd.h.ctx.playResX = 1280;
  hd.h.ctx.playResY = 720;
  Measuring tpl(Dialect::kSylvexTpl, "40,0,400,Arial");
  Measuring sd(Dialect::kSylvex, "30,0,400,Arial");
  EXPECT_EQ(hd.width("karaoke"), tpl.width("karaoke"));
  EXPECT_EQ(hd.m().lastHeight(), tpl.m().lastHeight());
  EXPECT_EQ(tpl.m().lastHeight(), 40);  // the cell height is the whole line height
  EXPECT_LT(sd.width("karaoke"), hd.width("karaoke"));
}

TEST_F(FontMeasurerTest, StyleScalesAndTheOutlineMargin) {
  Measuring plain(Dialect::kSylvex, "30,0,400,Arial");
  int cx = plain.width("syllable");
  int cy = plain.m().lastHeight();

  Measuring wide(Dialect::kSylvex, "30,0,400,Arial", "Wide");
  EXPECT_EQ(wide.width("syllable"), static_cast<int>(cx * 1.5 + 0.5));
  wide.h.ctx.passState.scaleFactor = 1.5;
  EXPECT_EQ(wide.width("syllable"), static_cast<int>(cx * 1.75 + 0.5));
  EXPECT_EQ(wide.width("syllable", true), static_cast<int>(cx * 1.75 + 0.5) + 10);

  Measuring tall(Dialect::kSylvexTpl, "30,0,400,Arial", "Tall");
  EXPECT_EQ(tall.width("syllable"), cx);
  EXPECT_EQ(tall.m().lastHeight(), 2 * cy);
  EXPECT_EQ(tall.width("syllable", true), cx);  // sylvex-tpl adds no margin
}

TEST_F(FontMeasurerTest, ScriptBytesAreReadInTheStylesCodePage) {
  // "あい" in Shift-JIS; read as CP1252 the same bytes are four Latin characters.
  Measuring jp(Dialect::kSylvexTpl, "30,0,400,MS Gothic", "Jp");
  int one = jp.width("\x82\xa0"), two = jp.width("\x82\xa0\x82\xa2");
  EXPECT_EQ(jp.m().lastHeight(), 30);
  EXPECT_EQ(two, 2 * one);  // a full-width face: both characters share one advance
  EXPECT_GT(one, 20);       // one em: a little under the 30 px cell
  Measuring ansi(Dialect::kSylvexTpl, "30,0,400,MS Gothic", "JpAnsi");
  EXPECT_NE(ansi.width("\x82\xa0\x82\xa2"), two);
}

TEST_F(FontMeasurerTest, MissingStyleIsReportedAtEveryMeasurement) {
  Measuring s(Dialect::kSylvexTpl, "30,0,400,Arial", "Nope");
  EXPECT_EQ(s.width("ka"), 0);
  EXPECT_EQ(s.m().lastHeight(), 0);
  s.h.ctx.syllable.piece = "ka";
  EXPECT_EQ(s.m().pieceWidth(s.h.ctx), 0);
  EXPECT_EQ(s.m().pixelAt(s.h.ctx, 1, 1), 0);
  EXPECT_EQ(s.h.console.text(), "\nno style found: Nope\n\nno style found: Nope\n\nno style found: Nope\n");
}

TEST_F(FontMeasurerTest, SizeTablesLogEveryMeasurementAcrossRuns) {
  for (int run = 0; run < 2; ++run) {
    Measuring s(Dialect::kSylvexTpl, "30,0,400,Arial");
    s.h.ctx.folder = dir_.path();
    s.h.ctx.syllable.piece = "ka ";
    s.h.ctx.passState.textSoFar = "ra ka ";
    int w = s.m().pieceWidth(s.h.ctx);
    int h = s.m().pieceHeight(s.h.ctx);
    int so = s.m().measureTextSoFar(s.h.ctx);
    EXPECT_EQ(w, s.width("ka"));  // the trailing blank is not measured...
    EXPECT_EQ(h, 30);
    EXPECT_GT(so, s.width("ra ka"));  // ...but every blank of the text so far is
  }
  Measuring ref(Dialect::kSylvexTpl, "30,0,400,Arial");
  std::string line = "|ka | -> |ka| : " + std::to_string(ref.width("ka")) + "\r\n";
  std::string soFar = "|ra ka | : " + std::to_string(ref.width("ra ka ")) + "\r\n";
  EXPECT_EQ(dir_.read("sizetable.txt"), line + soFar + line + soFar);
  EXPECT_EQ(dir_.read("sizetabley.txt"), "|ka | -> |ka| : 30\r\n|ka | -> |ka| : 30\r\n");
}

// A piece's size is kept while its templates ask for it again; whatever the
// font comes from, changed within the piece, measures anew.
TEST_F(FontMeasurerTest, APiecesSizeFollowsWhatItsFontComesFrom) {
  Measuring s(Dialect::kSylvex, "30,0,400,Arial");
  RunContext& c = s.h.ctx;
  c.syllable.piece = "karaoke ";
  const int small = s.m().pieceWidth(c);
  EXPECT_EQ(s.m().pieceWidth(c), small);
  EXPECT_EQ(s.m().pieceHeight(c), 30);
  c.syllable.piece = "ka";
  EXPECT_LT(s.m().pieceWidth(c), small);
  c.syllable.piece = "karaoke ";
  c.passState.fontSpec = "60,0,400,Arial";
  EXPECT_GT(s.m().pieceWidth(c), small + small / 2);
  EXPECT_EQ(s.m().pieceHeight(c), 60);
  c.passState.fontSpec = "30,0,400,Arial";
  c.line.style = "Wide";
  EXPECT_EQ(s.m().pieceWidth(c), static_cast<int>(small * 1.5 + 0.5));
  c.passState.scaleFactor = 1.5;
  EXPECT_EQ(s.m().pieceWidth(c), static_cast<int>(small * 1.75 + 0.5));
  c.playResX = 1280;
  c.playResY = 720;
  EXPECT_GT(s.m().pieceWidth(c), static_cast<int>(small * 1.75 + 0.5));
  c.line.style = "Nope";  // reported at every measurement, never kept
  EXPECT_EQ(s.m().pieceWidth(c), 0);
  EXPECT_EQ(s.m().pieceWidth(c), 0);
  EXPECT_EQ(s.h.console.text(), "\nno style found: Nope\n\nno style found: Nope\n");
}

// Repeated pieces are answered from recent results: a new font description,
// style or resolution must still measure anew, and every measurement logs.
TEST_F(FontMeasurerTest, RecentResultsFollowTheFont) {
  Measuring s(Dialect::kSylvex, "30,0,400,Arial");
  const int small = s.width("karaoke");
  s.h.ctx.passState.fontSpec = "60,0,400,Arial";
  const int big = s.width("karaoke");
  EXPECT_GT(big, small + small / 2);
  s.h.ctx.passState.fontSpec = "30,0,400,Arial";
  EXPECT_EQ(s.width("karaoke"), small);
  s.h.ctx.playResX = 1280;
  s.h.ctx.playResY = 720;  // sylvex sizes the font for the script: 40 px
  EXPECT_GT(s.width("karaoke"), small);
  s.h.ctx.playResX = 640;
  s.h.ctx.playResY = 480;
  s.h.ctx.line.style = "Jp";  // another character set: the same bytes read otherwise
  EXPECT_NE(s.width("\x82\xa0"), (Measuring(Dialect::kSylvex, "30,0,400,Arial").width("\x82\xa0")));

  s.h.ctx.line.style = "Kara";
  s.h.ctx.syllable.piece = "ka";
  for (int i = 0; i < 3; ++i) s.m().pieceWidth(s.h.ctx);
  const std::string line = "|ka| -> |ka| : " + std::to_string(s.width("ka")) + "\r\n";
  s.h.ctx.measurer.reset();  // closes the size tables
  EXPECT_EQ(s.dir.read("sizetable.txt"), line + line + line);
}

// The text so far grows piece by piece and is continued from the previous
// measurement; pieces and font changes in between do not disturb it.
TEST_F(FontMeasurerTest, TheTextSoFarMeasuresAsAWhole) {
  Measuring s(Dialect::kSylvexTpl, "36,0,400,Times New Roman");
  Measuring fresh(Dialect::kSylvexTpl, "36,0,400,Times New Roman");
  std::string& so = s.h.ctx.passState.textSoFar;
  for (const char* piece : {"Ka", "ra", "o", "ke ", "AVA", "TAR", "\\n", "fi", "(x)", "  ", "\xE9t\xE9"}) {
    so += piece;
    EXPECT_EQ(s.m().measureTextSoFar(s.h.ctx), fresh.width(so)) << so;
    EXPECT_EQ(s.width(piece), fresh.width(piece));
    if (so.size() == 8) {
      s.h.ctx.passState.fontSpec = "20,1,700,Arial";
      EXPECT_EQ(s.m().measureTextSoFar(s.h.ctx), Measuring(Dialect::kSylvexTpl, "20,1,700,Arial").width(so));
      s.h.ctx.passState.fontSpec = "36,0,400,Times New Roman";
    }
  }
  // A new line starts again from nothing.
  so = "Ka";
  EXPECT_EQ(s.m().measureTextSoFar(s.h.ctx), fresh.width("Ka"));
}

// The size tables print texts as "%s" does: up to a zero byte.
TEST_F(FontMeasurerTest, SizeTableTextsEndAtAZeroByte) {
  Measuring s(Dialect::kSylvexTpl, "30,0,400,Arial");
  s.h.ctx.syllable.piece = std::string("a\0b", 3);
  const int w = s.m().pieceWidth(s.h.ctx);
  s.h.ctx.measurer.reset();
  EXPECT_EQ(s.dir.read("sizetable.txt"), "|a| -> |a| : " + std::to_string(w) + "\r\n");
}

TEST_F(FontMeasurerTest, NoFontSpecificationMeasuresNothing) {
  {
    Measuring s(Dialect::kSylvexTpl, "");
    s.h.ctx.folder = dir_.path();
    s.h.ctx.syllable.piece = "ka";
    EXPECT_EQ(s.m().pieceWidth(s.h.ctx), 0);
    EXPECT_EQ(s.m().pieceHeight(s.h.ctx), 0);
    EXPECT_EQ(s.m().pixelAt(s.h.ctx, 0, 0), 0);
  }
  EXPECT_FALSE(dir_.exists("sizetable.txt"));
  EXPECT_FALSE(dir_.exists("sizetabley.txt"));
}

TEST_F(FontMeasurerTest, InkMapOfThePieceAndItsRounding) {
  Measuring s(Dialect::kSylvexTpl, "60,0,400,Arial");
  s.h.ctx.syllable.piece = "_";  // its stroke reaches the left edge of the cell
  int inkRow = -1, ink = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 30; ++x) ink += s.m().pixelAt(s.h.ctx, x, y);
    if (inkRow < 0 && s.m().pixelAt(s.h.ctx, 0, y)) inkRow = y;
  }
  EXPECT_GT(ink, 0);
  ASSERT_GE(inkRow, 0);
  EXPECT_EQ(s.m().pixelAt(s.h.ctx, -0.4, inkRow), 1);
  EXPECT_EQ(s.m().pixelAt(s.h.ctx, -1.2, inkRow), 1);  // -0.7 truncates toward zero: cell 0
  EXPECT_EQ(s.m().pixelAt(s.h.ctx, -1.6, inkRow), 0);
  EXPECT_EQ(s.m().pixelAt(s.h.ctx, 0, 60), 0);  // below the map

  // The map belongs to the piece: a new piece needs pieceChanged() to be seen.
  s.h.ctx.syllable.piece = " ";
  EXPECT_EQ(s.m().pixelAt(s.h.ctx, 0, inkRow), 1);
  s.m().pieceChanged();
  EXPECT_EQ(s.m().pixelAt(s.h.ctx, 0, inkRow), 0);  // a blank has no ink
}

TEST_F(FontMeasurerTest, HugeTextsStayInsideTheMap) {
  Measuring s(Dialect::kSylvexTpl, "400,0,400,Arial");
  s.h.ctx.syllable.piece = "WWWWWWWW";
  EXPECT_GT(s.width("WWWWWWWW"), 1024);
  int ink = 0;
  for (int x = 0; x < 3000; x += 7) ink += s.m().pixelAt(s.h.ctx, x, 200);
  EXPECT_GT(ink, 0);
  EXPECT_EQ(s.m().pixelAt(s.h.ctx, 1500, 200), 0);  // beyond the 1024 cells
}

TEST_F(FontMeasurerTest, OutlineOfAGlyphAndOfABlank) {
  for (Dialect d : {Dialect::kSylvex, Dialect::kSylvexTpl}) {
    Measuring s(d, "40,0,400,Arial");
    platform::text::Raster o = s.m().outlineOf(s.h.ctx, "O");
    EXPECT_EQ(o.width, s.m().lastWidth());
    EXPECT_EQ(o.height, 40);
    int stroke = 0;
    for (uint8_t c : o.cells) stroke += c;
    EXPECT_GT(stroke, 40);
    platform::text::Raster blank = s.m().outlineOf(s.h.ctx, " ");
    int none = 0;
    for (uint8_t c : blank.cells) none += c;
    EXPECT_EQ(none, 0);
  }
}

}  // namespace
}  // namespace calc
