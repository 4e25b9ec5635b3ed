// "BORDERLINE (from, to)": one particle line per outline pixel of the current
// piece inside the arc, drawn in real fonts.
#include "border_parts.h"

#include <cmath>
#include <cstdio>

#include "effects_fixture.h"
#include "karaoke_line.h"
#include "passes.h"
#include "text_engine.h"
#include "variables.h"

namespace calc::effects {
namespace {

using testing::EffectsRun;

// A piece of a line of style Kara in a 200-pixel DejaVu Sans (a large "O"
// keeps its outline far from the centre, so truncated offsets still show the
// angles). The piece's template is `code`.
struct BorderRun : EffectsRun {
  explicit BorderRun(Dialect d = Dialect::kSylvex) : EffectsRun(d) {
    ctx.out.create(dir.file("out.ass"));
    ctx.styles.parseStyleLine(
        "Style: Kara,DejaVu Sans,200,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,"
        "2,10,10,10,0");
    ctx.line.style = "Kara";
    lang::setFontSpec(ctx, "auto");
    ctx.hooks.templateRunner = [this](RunContext& c, const std::string&) { lang::runTemplateText(c, code); };
  }

  // Emits `piece` through the line model, which runs `code` for it.
  void emit(const std::string& piece, const std::string& text) {
    code = text;
    emitPiece(ctx, piece);
  }

  // The stroke pixels of `text` in the current font, and how many lie at or
  // left of the piece's centre column.
  struct Outline {
    int pixels = 0, leftOrCentre = 0;
  };
  Outline outline(const std::string& text) {
    ctx.syllable.piece = text;
    const double cx = lang::lookupVariable(ctx, "nsizthisone") / 2;
    platform::text::Raster r = ctx.measurer->outlineOf(ctx, text);
    Outline o;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        if (r.at(x, y)) ++o.pixels, o.leftOrCentre += x <= cx;
    return o;
  }

  std::string code;
};

struct Move {
  int x0, y0, x1, y1;
};

Move moveOf(const std::string& line) {
  Move m{};
  const size_t at = line.find("\\move(");
  EXPECT_TRUE(at != std::string::npos &&
              std::sscanf(line.c_str() + at + 6, "%d,%d,%d,%d,", &m.x0, &m.y0, &m.x1, &m.y1) == 4)
      << line;
  return m;
}

// The offsets (x0, y0) of consecutive lines go round clockwise: each angle is
// at or above the previous one, give or take what truncating the offsets
// costs; the one jump allowed is the gap of an inverted arc.
int anglesOutOfOrder(const std::vector<std::string>& lines) {
  int bad = 0;
  double previous = -1;
  for (const std::string& line : lines) {
    Move m = moveOf(line);
    if (m.x0 == 0 && m.y0 == 0) continue;
    double turns = std::atan2(m.y0, m.x0) / (2 * M_PI) + 0.5;
    if (previous >= 0) {
      double d = std::remainder(turns - previous, 1.0);
      if (d < -0.01 && d > -0.45) ++bad;
    }
    previous = turns;
  }
  return bad;
}

constexpr const char* kOffsets =
    "borderpartxsc = 1\nborderpartysc = 1\nborderpartxsc2 = 1\nborderpartysc2 = 1\n";

TEST(BorderParts, ArcsSelectTheirPartOfTheOutline) {
  struct Case {
    const char* name;
    const char* statement;
    enum { kAll, kNone, kLeftHalf } expect;
  };
  const Case cases[] = {
      {"whole turn", "BORDERLINE (0, 1)\n", Case::kAll},
      {"empty arc", "BORDERLINE (0.3, 0.3)\n", Case::kNone},
      {"bounds that wrap to the same value", "BORDERLINE (0.25, 1.25)\n", Case::kNone},
      {"inverted arc: the left half", "BORDERLINE (0.75, 0.25)\n", Case::kLeftHalf},
      {"a negative bound wraps, then inverts", "BORDERLINE (-0.25, 0.25)\n", Case::kLeftHalf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BorderRun run;
    const auto outline = run.outline("O");
    ASSERT_GT(outline.pixels, 500);
    run.emit("O", std::string(kOffsets) + c.statement);
    const auto lines = run.events();
    switch (c.expect) {
      case Case::kAll:
        EXPECT_EQ(static_cast<int>(lines.size()), outline.pixels);
        break;
      case Case::kNone:
        EXPECT_TRUE(lines.empty());
        break;
      case Case::kLeftHalf:
        EXPECT_EQ(static_cast<int>(lines.size()), outline.leftOrCentre);
        for (const auto& l : lines) ASSERT_LE(moveOf(l).x0, 0) << l;
        break;
    }
    EXPECT_EQ(anglesOutOfOrder(lines), 0);
  }
}

TEST(BorderParts, EveryOutlinePixelCountsAndTrailingBlanksAreNotDrawn) {
  BorderRun run;
  const int o = run.outline("O").pixels;
  const int many = run.outline("OOOOOOOOOO").pixels;
  ASSERT_GT(many, 2048);  // beyond the point list of old: nothing is dropped
  const struct {
    const char* piece;
    int pixels;
  } cases[] = {{"O", o}, {"O ", o}, {"O\x81\x40", o}, {"OOOOOOOOOO", many}, {" ", 0}};
  for (const auto& c : cases) {
    BorderRun piece;
    piece.emit(c.piece, "BORDERLINE (0, 1)\n");
    EXPECT_EQ(static_cast<int>(piece.events().size()), c.pixels) << c.piece;
  }
}

TEST(BorderParts, TheOutlineIsDrawnOncePerPiece) {
  BorderRun run;
  const int big = run.outline("O").pixels;
  lang::setFontSpec(run.ctx, "40,0,400,DejaVu Sans");
  const int small = run.outline("O").pixels;
  lang::setFontSpec(run.ctx, "auto");
  ASSERT_LT(small, big);
  // The second statement of the piece keeps the outline of the first, though
  // the font changed between them; the next piece is drawn in the new font.
  run.emit("O", "BORDERLINE (0, 1)\nfontmatch use \"40,0,400,DejaVu Sans\"\nBORDERLINE (0, 1)\n");
  run.emit("O", "BORDERLINE (0, 1)\n");
  EXPECT_EQ(static_cast<int>(run.events().size()), 2 * big + small);
}

TEST(BorderParts, NothingWithoutAFontOrAPiece) {
  BorderRun noFont;
  noFont.ctx.passState.fontSpec.clear();
  noFont.emit("O", "BORDERLINE (0, 1)\n");
  EXPECT_TRUE(noFont.events().empty());

  BorderRun noPiece;  // a header template runs with no piece
  lang::runTemplateText(noPiece.ctx, "BORDERLINE (0, 1)\n");
  EXPECT_TRUE(noPiece.events().empty());
}

TEST(BorderParts, LinesFollowTheVariables) {
  const char* kSettings =
      "tborderpartstart = 1.5\ntborderpartend = 3.25\ntborderpartfadein = 0.12\ntborderpartfadeout = 0.34\n"
      "borderpartposx = 100.9\nborderpartposy = -200.9\nborderpartxof = 3.7\nborderpartyof = -4.2\n"
      "borderpartxof2 = -10.5\nborderpartyof2 = 10.9\ntborderpartmovestart = 0.25\n"
      "tborderpartmoveend = 0.75\n";
  const std::string kSquare = "{\\p2}m -1 -1 l 2 -1 2 2 -1 2 c {\\p0}";
  {
    // Scales unset (0): every particle moves between the same two points,
    // (100 + 3, -200 - 4) and (100 - 10, -200 + 10). Rounding adds 0.5 and
    // truncates toward zero, so negative figures print one higher.
    BorderRun run;
    run.emit("O", std::string(kSettings) + "BORDERLINE (0, 1)\n");
    const auto lines = run.events();
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines)
      ASSERT_EQ(l,
                "Dialogue: 1,0:00:1.50,0:00:3.25,Kara_border,,0000,0000,0000,,{\\be1}{\\fad(120,340)}"
                "{\\an5\\move(103,-203,90,-189,250,750)}" +
                    kSquare);
  }
  {
    // Nothing set: zero times, no blur, everything at the origin.
    BorderRun run;
    run.emit("O", "BORDERLINE (0, 1)\n");
    const auto lines = run.events();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "Dialogue: 1,0:00:0.00,0:00:0.00,Kara_border,,0000,0000,0000,,{\\fad(0,0)}"
              "{\\an5\\move(0,0,0,0,0,0)}" +
                  kSquare);
  }
  {
    // sylvex-tpl writes no blur and ends every movement at the unscaled offset.
    BorderRun run(Dialect::kSylvexTpl);
    run.emit("O", std::string(kSettings) +
                      "borderpartxsc = 1\nborderpartysc = 1\nborderpartxof = 3\nborderpartyof = -4\n"
                      "BORDERLINE (0, 1)\n");
    const auto lines = run.events();
    ASSERT_FALSE(lines.empty());
    bool moved = false;
    for (const auto& l : lines) {
      ASSERT_EQ(l.rfind("Dialogue: 1,0:00:1.50,0:00:3.25,Kara_border,,0000,0000,0000,,{\\fad(120,340)}{", 0),
                0u)
          << l;
      Move m = moveOf(l);
      ASSERT_EQ(m.x0 - 3, m.x1) << l;  // start: offset + xof; end: the offset itself
      ASSERT_EQ(m.y0 + 4, m.y1) << l;
      moved = moved || m.x1 != 100 || m.y1 != -200;
    }
    EXPECT_TRUE(moved);
  }
}

TEST(BorderParts, WrapIntoRange) {
  const struct {
    double x, wrapped;
  } cases[] = {{0.5, 0.5},  {1.0, 1.0},   {-0.25, 0.75},    {1.25, 0.25},    {2.0, 1.0},
               {-3.0, 0.0}, {1e300, 0.0}, {-INFINITY, 0.0}, {INFINITY, 0.0}, {-1e7 - 0.5, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(wrapIntoRange(c.x, 0, 1), c.wrapped) << c.x;
  EXPECT_TRUE(std::isnan(wrapIntoRange(NAN, 0, 1)));
}

}  // namespace
}  // namespace calc::effects
