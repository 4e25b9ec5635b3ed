// Two of the built-in effects on a small script in real fonts: a translation
// line ("engsub"), a karaoke line ("japro": "ka" 1.0-1.2 s, "ra" 1.2-1.5 s) and
// a line of another style, which no effect touches. Every effect's whole
// output on the bundled example is pinned by sylvex's golden runs.
#include <cstdio>

#include "effect_catalogue.h"
#include "effects_fixture.h"
#include "main_loop.h"
#include "numbers.h"

namespace calc::effects {
namespace {

using testing::Event;

// The japro syllables last 20 and 30 centiseconds, so they end at 1.5 s while the line runs on to
// 2.0 s. That gap separates times taken from a syllable from times taken from the line.
constexpr const char* kScript =
    "[Script Info]\nPlayResX: 640\nPlayResY: 480\n"
    "Style: japro,DejaVu Sans,28,&H00FFFFFF,&H0000C0FF,&H00602010,&H80000000,0,0,0,0,100,100,0,0,1,2,0,5,10,"
    "10,10,0\n"
    "Style: engsub,DejaVu Sans,22,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,0,2,10,"
    "10,20,0\n"
    "Style: Sign,DejaVu Sans,20,&H0000FFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,1,0,8,10,"
    "10,10,0\n"
    "Dialogue: 0,0:00:01.00,0:00:02.00,engsub,,0000,0000,0000,,{\\k50}Hel{\\k50}lo\n"
    "Dialogue: 0,0:00:01.00,0:00:02.00,japro,,0000,0000,0000,,{\\k20}ka{\\k30}ra\n"
    "Dialogue: 0,0:00:01.00,0:00:02.00,Sign,,0000,0000,0000,,{\\k10}x\n";

// Both effects write this same event first: the k-tags are gone and "Hel" and "lo" are joined
// again.
constexpr const char* kTranslation =
    "Dialogue: 1,0:00:1.00,0:00:2.00,engsub,OP,0000,0000,0000,,{\\fad(200,200)}{\\be1}Hello";

// The karaoke line's characters with their syllable's start and end.
struct Char {
  const char* text;
  double tstart, tend;
};
// Both characters of a syllable carry the times of the whole syllable; it is not divided between
// them.
constexpr Char kChars[] = {{"k", 1.0, 1.2}, {"a", 1.0, 1.2}, {"r", 1.2, 1.5}, {"a", 1.2, 1.5}};

// Runs kScript through the effect `index` of the catalogue with some settings changed.
struct EffectRun : testing::EffectsRun {
  // Changes are made to a copy of the record, so the catalogue keeps its defaults for later tests.
  // A change whose name matches no setting has no effect, so names must be spelled exactly as in
  // the catalogue.
  EffectRun(int index, const std::vector<EffectSetting>& changes = {}) {
    auto effect = std::make_shared<EffectRecord>(effectCatalogue()[static_cast<size_t>(index)]);
    for (const EffectSetting& change : changes)
      for (EffectSetting& s : effect->settings)
        if (s.name == change.name) s.value = change.value;
    // The effect has to be in place before the script is run, and the output can be read only
    // after the run, because events() closes the file.
    installEffect(ctx, effect);
    dir.write("in.ass", kScript);
    status = runScripter(ctx, {{dir.file("in.ass")}});
    lines = events();
    for (const auto& l : lines) parsed.push_back(testing::parseEvent(l));
  }
  int status = 0;
  std::vector<std::string> lines;
  std::vector<Event> parsed;
};

// The integer right after the first `prefix` in `text`; -99999 without one.
int number(const std::string& text, const std::string& prefix) {
  // The fallback value is far from any coordinate expected here, so a missing tag shows up as a
  // failed comparison.
  const size_t at = text.find(prefix);
  int v = -99999;
  if (at != std::string::npos) std::sscanf(text.c_str() + at + prefix.size(), "%d", &v);
  return v;
}

std::string time(double t) {
  return lang::formatTimeOf(t);
}

// Every character in one place: the same y, x growing left to right across a
// line centred at 320.
void expectLeftToRight(const std::vector<int>& xs) {
  // Guards front() and back() below against an empty list. It leaves only this helper; the calling
  // test carries on.
  ASSERT_EQ(xs.size(), 4u);
  for (size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], xs[i - 1]);
  // Half of the script's PlayResX of 640. Exact x values depend on the font's metrics, so only
  // order and centring are checked.
  EXPECT_LT(xs.front(), 320);
  EXPECT_GT(xs.back(), 320);
}

// Five events are expected: the translation and four characters. The Sign line must add none.
TEST(Fontscale, OneEventPerCharacterGrowingDuringItsSyllable) {
  const struct {
    const char* name;
    std::vector<EffectSetting> settings;
    // The starting height and the distance moved from it: with the defaults a character goes from
    // y 30 to y 25. The second case sets equal sizes before and after, and the scaling transform
    // is still written.
    int y, dx, dy;
    const char* pre;
    const char* after;
  } cases[] = {
      {"defaults", {}, 30, 0, -5, "{\\fscx50\\fscy50}", "\\fscx100\\fscy100)}"},
      {"height, slide and no scaling",
       {{"HeightOfKaraLine", 100},
        {"After-FX Offset X", 3},
        {"After-FX Offset Y", 0},
        {"Pre-FX Size X", 80},
        {"Pre-FX Size Y", 70},
        {"After-FX Size X", 80},
        {"After-FX Size Y", 70}},
       100,
       3,
       0,
       "{\\fscx80\\fscy70}",
       "\\fscx80\\fscy70)}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EffectRun run(2, c.settings);
    EXPECT_EQ(run.status, kStatusDone);
    ASSERT_EQ(run.lines.size(), 5u);
    EXPECT_EQ(run.lines[0], kTranslation);
    std::vector<int> xs;
    for (size_t i = 0; i < 4; ++i) {
      const Event& e = run.parsed[i + 1];
      const Char& ch = kChars[i];
      // Taken from the output itself, then used to build the complete expected line, so the start
      // and end of the move must agree with each other.
      const int x = number(e.text, "{\\an5\\move(");
      xs.push_back(x);
      // Milliseconds from the event's start at 1.0 s; "r" gives 200 and 500. Rounding matters: 1.2
      // - 1.0 is slightly below 0.2 in binary, and truncating would give 199.
      const int s = lang::toNearestInt((ch.tstart - 1.0) * 1000),
                t = lang::toNearestInt((ch.tend - 1.0) * 1000);
      const std::string ms = std::to_string(s) + "," + std::to_string(t);
      EXPECT_EQ(run.lines[i + 1], "Dialogue: 100,0:00:1.00,0:00:2.00,japro,OP,0000,0000,0000,,{\\an5\\move(" +
                                      std::to_string(x) + "," + std::to_string(c.y) + "," +
                                      std::to_string(x + c.dx) + "," + std::to_string(c.y + c.dy) + "," + ms +
                                      ")}" + c.pre + "{\\t(" + ms + "," + c.after + ch.text + "{}");
    }
    expectLeftToRight(xs);
  }
}

// Each character has four faint outline copies that fly apart after the line, an outline that
// stands until the line ends, and a fill that drops and shrinks during its syllable.
TEST(InBump, SixLayersPerCharacter) {
  const struct {
    // The setting is rounded to the nearest whole number, so 1.4 gives 1 and 1.5 gives 2; zero
    // still writes its tag.
    double blurEdges;
    const char* be;
  } cases[] = {{0, "{\\be0}"}, {1.4, "{\\be1}"}, {1.5, "{\\be2}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.be);
    EffectRun run(1, {{"BlurEdges", c.blurEdges}});
    ASSERT_EQ(run.lines.size(), 1u + 4 * 6);
    EXPECT_EQ(run.lines[0], kTranslation);
    std::vector<int> xs;
    for (size_t i = 0; i < 4; ++i) {
      const Char& ch = kChars[i];
      const std::string head = "Dialogue: 100,";
      const std::string tail = ",japro,OP,0000,0000,0000,,{\\fad(";
      const std::string* l = &run.lines[1 + i * 6];
      // The fifth layer is the one that stands still, so its \pos gives the centre for the other
      // five.
      const int x = number(l[4], "\\pos(");
      xs.push_back(x);
      const std::string X = std::to_string(x);
      // The four corners 6 pixels away from (x, 30), upper pair first; the order must match the
      // order in which the layers are written.
      const int bx[] = {x - 6, x + 6, x - 6, x + 6}, by[] = {24, 24, 36, 36};
      for (int b = 0; b < 4; ++b)
        EXPECT_EQ(l[b], head + "0:00:2.00,0:00:2.50" + tail + "0,500)}" + c.be +
                            "{\\1a&HFF&\\2a&HFF&\\4a&HFF&\\3a&HBB&}{\\an5\\move(" + X + ",30," +
                            std::to_string(bx[b]) + "," + std::to_string(by[b]) + ")}" + ch.text);
      // Starts 0.3 s before the line, which the 300 ms fade-in fills, and ends with the line. Fill
      // and shadow are fully transparent, leaving only the outline.
      EXPECT_EQ(l[4], head + "0:00:0.70,0:00:2.00" + tail + "300,0)}" + c.be +
                          "{\\1a&HFF&\\2a&HFF&\\4a&HFF&}" + "{\\an5\\pos(" + X + ",30)}" + ch.text);
      // The syllable relative to the event's start, 0.3 s before the line.
      const int s = lang::toNearestInt((ch.tstart - 0.7) * 1000),
                e = lang::toNearestInt((ch.tend - 0.7) * 1000);
      // This layer ends with its syllable and fades out over the syllable's length. For "k" the
      // colour changes to the style's secondary colour from 200 to 300 ms, then the drop of 5
      // pixels and the shrinking to half size run from 300 to 500 ms.
      EXPECT_EQ(l[5], head + "0:00:0.70," + time(ch.tend) + tail + "300," +
                          std::to_string(lang::toNearestInt((ch.tend - ch.tstart) * 1000)) + ")}" + c.be +
                          "{\\3a&HFF&}{\\an5\\move(" + X + ",30," + X + ",35," + std::to_string(s) + "," +
                          std::to_string(e) + ")}{\\t(" + std::to_string(s - 100) + "," + std::to_string(s) +
                          ",\\1c&H00C0FF&)}{\\t(" + std::to_string(s) + "," + std::to_string(e) +
                          ",\\fscx50\\fscy50)}" + ch.text);
    }
    expectLeftToRight(xs);
  }
}

}  // namespace
}  // namespace calc::effects
