#include "subtitle_mask.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "message_sink.h"
#include "scratch_dir.h"
#include "script_store.h"

namespace framepin {
namespace {

const std::string kStyles =
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    // Alignment 7 (top left), no outline or shadow: the ink is the fill only.
    "Style: Box,DejaVu "
    "Sans,60,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,0\n"
    "Style: Mid,DejaVu "
    "Sans,120,&H0000FFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,5,0,0,0,0\n"
    "Style: Jp,MS "
    "Gothic,120,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,5,0,0,0,128\n";

scriptstore::ScriptStore script(const std::string& events, int playResX = 640) {
  return scriptstore::readScript("[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(playResX) +
                                     "\nPlayResY: 480\n\n" + kStyles + "\n[Events]\n" + events,
                                 {.playRes = true});
}

std::string readAll(const std::string& path) {
  std::string out;
  EXPECT_TRUE(scriptstore::readFile(path, &out).ok) << path;
  return out;
}

// The ink's bounding box: pixels the line covers fully.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};
Box covered(const Picture& mask) {
  Box b;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      if (mask.pixel(x, y)[3] == 253) {
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
    }
  }
  return b;
}

// Points TMPDIR at a scratch folder, so that the work folder's place and its
// removal can be seen.
class MaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* t = getenv("TMPDIR");
    hadTmp_ = t != nullptr;
    oldTmp_ = t ? t : "";
    tmp_ = scratch_.path().string();
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_) {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch_.path())) << "the work folder was left behind";
  }
  platform::testing::ScratchDir scratch_{"framepin-mask"};
  std::string tmp_, oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(MaskTest, WorkFilesHoldExactlyTheirContentsInAPrivateFolder) {
  const scriptstore::ScriptStore s =
      script("Dialogue: 2,0:00:05.00,0:00:09.00,Box,Ann,0010,0020,0030,Fx,{\\b1}Hi, you\n");
  std::string folder;
  {
    Status st;
    std::optional<SubtitleMasker> masker = SubtitleMasker::create({}, &st);
    ASSERT_TRUE(masker) << st.error;
    folder = masker->workFolder().path();
    EXPECT_EQ(folder.rfind(std::filesystem::canonical(tmp_).string() + "/framepin-", 0), 0u) << folder;
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Picture mask;
    ASSERT_TRUE(masker->buildMask(s, 0, &mask).ok());
    EXPECT_EQ(
        readAll(masker->workFolder().subScriptPath()),
        "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 640\r\nPlayResY: 640\r\n\r\n" +
            [] {
              std::string styles;
              for (char c : kStyles) styles += c == '\n' ? std::string("\r\n") : std::string(1, c);
              return styles;
            }() +
            "\r\n[Events]\r\n"
            "Dialogue: 2,0:00:00.00,0:00:01.00,Box,,0000,0000,0000,,{\\pos(320,320)}{\\b1}Hi, you\r\n");
    EXPECT_EQ(readAll(masker->workFolder().avsScriptPath()),
              "LoadPlugin( \"VSFilter.dll\" )\r\n"
              "BlankClip(length=1,width=1024,height=1024,pixel_type=\"RGB32\", fps=25, color=$000000) + "
              "BlankClip(length=1,width=1024,height=1024,pixel_type=\"RGB32\", fps=25, color=$FFFFFF)\r\n"
              "TextSub (\"" +
                  folder + "/sub.ass\")\r\n");
  }
  EXPECT_NE(access(folder.c_str(), F_OK), 0) << "the work folder must go with the masker";
}

TEST(SubScriptText, TheSquareResolutionReplacesOrJoinsThePlayResLines) {
  const struct {
    const char* header;
    int playResX, playResY;
    const char* want;
  } cases[] = {
      {"A\nPlayResX: 1280\nPlayResY: 720 ; comment\nB\n", 1280, 720,
       "A\nPlayResX: 1280\nPlayResY: 1280\nB\n{\\pos(640,640)}"},
      // A portrait script: the square is as high as the script.
      {"[Script Info]\nPlayResX: 480\nPlayResY: 853\n", 480, 853,
       "[Script Info]\nPlayResX: 853\nPlayResY: 853\n{\\pos(426.5,426.5)}"},
      // Missing lines join the script information, at what players assume.
      {"[Script Info]\nTitle: t\n\n[Events]\n", 0, 0,
       "[Script Info]\nPlayResX: 384\nPlayResY: 384\nTitle: t\n\n[Events]\n{\\pos(192,192)}"},
      {"[script info]\nPlayResX: 640\n", 640, 0,
       "[script info]\nPlayResY: 640\nPlayResX: 640\n{\\pos(320,320)}"},
      {"no section\n", 0, 0, "[Script Info]\nPlayResX: 384\nPlayResY: 384\nno section\n{\\pos(192,192)}"},
  };
  for (const auto& c : cases) {
    scriptstore::ScriptStore s;
    s.headerText = c.header;
    s.playResX = c.playResX;
    s.playResY = c.playResY;
    s.events.push_back({"text", 0, 0, 0, 0});
    const std::string text = subScriptText(s, 0);
    const std::string want = c.want;
    const size_t pos = want.find("{");
    EXPECT_EQ(text, want.substr(0, pos) + "Dialogue: 0,0:00:00.00,0:00:01.00,,,0000,0000,0000,," +
                        want.substr(pos) + "text\n")
        << c.header;
  }
}

TEST(CombineMask, TheFormulaByteForByte) {
  struct Case {
    uint8_t black[3], white[3];
    uint8_t mask[4];
  } cases[] = {
      {{0, 0, 0}, {255, 255, 255}, {127, 127, 127, 0}},    // not covered
      {{10, 200, 30}, {10, 200, 30}, {10, 200, 30, 253}},  // fully covered
      // Half-covered white: (3 * 128 - 765 - 3) mod 256 = -384 mod 256 = 128.
      {{128, 128, 128}, {255, 255, 255}, {191, 191, 191, 128}},
      // Barely covered: the wrap gives 1, the sawtooth of part-covered pixels.
      {{0, 0, 1}, {255, 255, 255}, {127, 127, 128, 1}},
  };
  for (const Case& c : cases) {
    Picture b, w, m;
    b.resize(1, 1);
    w.resize(1, 1);
    for (int i = 0; i < 3; ++i) b.bytes[i] = c.black[i], w.bytes[i] = c.white[i];
    b.bytes[3] = w.bytes[3] = 255;
    combineMask(b, w, &m);
    ASSERT_EQ(m.width, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.bytes[i], c.mask[i]) << "byte " << i;
  }
}

TEST_F(MaskTest, OneMaskPixelIsTheSameNumberOfScriptUnitsAcrossAndDown) {
  Status st;
  std::optional<SubtitleMasker> masker = SubtitleMasker::create({}, &st);
  ASSERT_TRUE(masker) << st.error;
  platform::log::Capture capture;

  // A 100 x 100 square drawn from the line's position. The mask's side is
  // the script's larger side: 640 units on 1024 pixels, 1.6 pixels a unit
  // both ways (before, the columns were stretched by 1024 / 640 and the rows
  // were not).
  const std::string square =
      "Dialogue: 0,0:00:00.00,0:00:01.00,Box,,0,0,0,,{\\p1}m 0 0 l 100 0 100 100 0 100{\\p0}\n";
  const scriptstore::ScriptStore s = script(square + "Dialogue: 0,0:00:00.00,0:00:01.00,Mid,,0,0,0,,I\n");
  Picture mask;
  ASSERT_TRUE(masker->buildMask(s, 0, &mask).ok());
  ASSERT_EQ(mask.width, kMaskSize);
  ASSERT_EQ(mask.height, kMaskSize);
  const Box box = covered(mask);
  EXPECT_EQ(box.x0, 512);
  EXPECT_EQ(box.x1, 671);
  EXPECT_EQ(box.y0, 512);
  EXPECT_EQ(box.y1, 671);
  // Inside: the white fill on both backgrounds; outside: nothing.
  EXPECT_EQ(mask.pixel(600, 560)[3], 253);
  EXPECT_EQ(mask.pixel(600, 560)[0], 255);
  EXPECT_EQ(mask.pixel(100, 100)[3], 0);
  EXPECT_EQ(mask.pixel(700, 560)[3], 0);
  EXPECT_EQ(mask.pixel(600, 680)[3], 0);

  // At 1280 x 480 the side is 1280 units: 0.8 pixels a unit, still square.
  ASSERT_TRUE(masker->buildMask(script(square, 1280), 0, &mask).ok());
  const Box wide = covered(mask);
  EXPECT_NEAR(wide.x1 - wide.x0 + 1, 80, 2);
  EXPECT_NEAR(wide.y1 - wide.y0 + 1, 80, 2);
  // Over a video of another shape (1280 x 480 units on 640 x 480 pixels) a
  // player scales glyphs by the video's height alone, and a drawing by the
  // script's units: the mask's glyphs come out twice as wide, so that the
  // grid's stretch across gives them their shape back; the drawing does not.
  ASSERT_TRUE(masker->buildMask(script(square, 1280), 0, &mask, 640, 480).ok());
  EXPECT_TRUE(covered(mask).x1 - covered(mask).x0 == wide.x1 - wide.x0);
  const scriptstore::ScriptStore letters =
      script("Dialogue: 0,0:00:00.00,0:00:01.00,Box,,0,0,0,,HHHH\n", 1280);
  ASSERT_TRUE(masker->buildMask(letters, 0, &mask).ok());
  const Box plain = covered(mask);
  ASSERT_TRUE(masker->buildMask(letters, 0, &mask, 640, 480).ok());
  const Box squeezed = covered(mask);
  EXPECT_NEAR(squeezed.x1 - squeezed.x0, 2 * (plain.x1 - plain.x0), 3);
  EXPECT_EQ(squeezed.y1 - squeezed.y0, plain.y1 - plain.y0);

  // A letter centred on the middle of the square (alignment 5), in the
  // style's yellow (B 0, G 255, R 255).
  ASSERT_TRUE(masker->buildMask(s, 1, &mask).ok());
  const Box letter = covered(mask);
  ASSERT_FALSE(letter.empty());
  EXPECT_NEAR((letter.x0 + letter.x1) / 2.0, 512, 3);
  EXPECT_NEAR((letter.y0 + letter.y1) / 2.0, 512, 6);
  EXPECT_GT(letter.y1 - letter.y0, 60);
  const uint8_t* ink = mask.pixel((letter.x0 + letter.x1) / 2, (letter.y0 + letter.y1) / 2);
  EXPECT_EQ(ink[0], 0);
  EXPECT_EQ(ink[1], 255);
  EXPECT_EQ(ink[2], 255);
  EXPECT_EQ(ink[3], 253);

  EXPECT_TRUE(capture.saw("libass", "")) << "libass messages go to the sink";
}

TEST_F(MaskTest, AScriptInItsStylesCodePageRendersLikeUtf8) {
  Status st;
  std::optional<SubtitleMasker> masker = SubtitleMasker::create({}, &st);
  ASSERT_TRUE(masker) << st.error;
  platform::log::Capture capture;
  // "日本" in Shift-JIS (CP932), and in UTF-8.
  const scriptstore::ScriptStore sjis =
      script("Dialogue: 0,0:00:00.00,0:00:01.00,Jp,,0,0,0,,\x93\xfa\x96\x7b\n");
  const scriptstore::ScriptStore utf8 =
      script("Dialogue: 0,0:00:00.00,0:00:01.00,Jp,,0,0,0,,\xe6\x97\xa5\xe6\x9c\xac\n");
  Picture a, b;
  ASSERT_TRUE(masker->buildMask(sjis, 0, &a).ok());
  ASSERT_TRUE(masker->buildMask(utf8, 0, &b).ok());
  EXPECT_FALSE(covered(a).empty());
  EXPECT_TRUE(a.bytes == b.bytes);
}

TEST_F(MaskTest, AWorkFileThatCannotBeWrittenKeepsTheMaskAndSaysWhy) {
  Status st;
  std::optional<SubtitleMasker> masker = SubtitleMasker::create({}, &st);
  ASSERT_TRUE(masker) << st.error;
  const scriptstore::ScriptStore s = script("Dialogue: 0,0:00:00.00,0:00:01.00,Mid,,0,0,0,,I\n");
  Picture mask;
  ASSERT_TRUE(masker->buildMask(s, 0, &mask).ok());
  const std::vector<uint8_t> before = mask.bytes;
  // A folder where the subtitle file should be: it cannot be created.
  const std::string sub = masker->workFolder().subScriptPath();
  ASSERT_EQ(unlink(sub.c_str()), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const Status failed =
      masker->buildMask(script("Dialogue: 0,0:00:00.00,0:00:01.00,Box,,0,0,0,,other\n"), 0, &mask);
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.error.find(sub), std::string::npos) << failed.error;
  EXPECT_TRUE(mask.bytes == before);
  ASSERT_EQ(rmdir(sub.c_str()), 0);
}

}  // namespace
}  // namespace framepin
