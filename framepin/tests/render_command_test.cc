/*
 * Tests the command line in three stages: the argument parser called directly, the program run as
 * a separate process, and its pictures compared with what ffmpeg's subtitles filter draws. The
 * process tests write clips and scripts into the scratch folder, run the program on them, and
 * judge it by exit status, message text and the pixels of the PNG it writes. File names in that
 * folder are fixed and get reused, so the fixture removes the output picture before each test, and
 * a run's picture has to be read before the next run replaces it.
 */
#include "render_command.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "test_clip.h"

namespace framepin {
namespace {

// Takes the arguments by value so that the tests can pass brace lists. An empty result means
// refusal, with the reason left in *error.
std::optional<RenderRequest> parse(std::vector<std::string> args, std::string* error) {
  return parseRenderArguments(args, error);
}

// Options stand between the file names and use both the "--name value" and the "--name=value"
// form. The file names are told apart by their order alone: video, script, output.
TEST(RenderArguments, ReadsEveryOptionInAnyOrder) {
  std::string error;
  auto r = parse({"--line", "2", "clip.avi", "--keyframe", "7:100,50.5,0,-30,90,150,75", "s.ass",
                  "--frame=12", "--size", "320x200", "--keyframe=3:1,2,3,4,5,6,7", "out.png"},
                 &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->video, "clip.avi");
  EXPECT_EQ(r->script, "s.ass");
  EXPECT_EQ(r->output, "out.png");
  EXPECT_EQ(r->line, 2);
  EXPECT_EQ(r->frame, 12);
  EXPECT_EQ(r->width, 320);
  EXPECT_EQ(r->height, 200);
  // Keyframes keep the order of the command line and are not sorted by frame: 7 comes before 3.
  ASSERT_EQ(r->keyframes.size(), 2u);
  const Keyframe& k = r->keyframes[0];
  EXPECT_EQ(k.frame, 7);
  EXPECT_EQ(k.posX, 100.0f);
  EXPECT_EQ(k.posY, 50.5f);
  EXPECT_EQ(k.rotX, 0.0f);
  EXPECT_EQ(k.rotY, -30.0f);
  EXPECT_EQ(k.rotZ, 90.0f);
  EXPECT_EQ(k.scaleX, 150.0f);
  EXPECT_EQ(k.scaleY, 75.0f);
  EXPECT_EQ(r->keyframes[1].frame, 3);
  EXPECT_EQ(r->keyframes[1].scaleY, 7.0f);

  // Zero is a valid line and frame, so it must not be mistaken for an option that was left out.
  r = parse({"v", "s", "o", "--line", "0", "--frame", "0"}, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->width, 0);  // the video's own size
  EXPECT_TRUE(r->keyframes.empty());
}

// Each row breaks one rule and is otherwise complete, so the reason reported can only come from
// that rule.
TEST(RenderArguments, RejectsBadArgumentsWithAReason) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"v", "s", "--line", "0", "--frame", "0"}, "got 2 file names"},
      {{"v", "s", "o", "x", "--line", "0", "--frame", "0"}, "got 4 file names"},
      {{"v", "s", "o", "--frame", "0"}, "--line is missing"},
      {{"v", "s", "o", "--line", "0"}, "--frame is missing"},
      {{"v", "s", "o", "--frame", "0", "--line"}, "--line needs a value"},
      {{"v", "s", "o", "--line", "-1", "--frame", "0"}, "--line wants"},
      {{"v", "s", "o", "--line", "1x", "--frame", "0"}, "--line wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "ten"}, "--frame wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--size", "0x10"}, "--size wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--size", "640"}, "--size wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--size", "99999x10"}, "--size wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--keyframe", "5:1,2,3,4,5,6"}, "--keyframe wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--keyframe", "5:1,2,3,4,5,6,7,8"}, "--keyframe wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--keyframe", "1,2,3,4,5,6,7"}, "--keyframe wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--keyframe", "5:1,2,nan,4,5,6,7"}, "--keyframe wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--keyframe", "5:1,2,,4,5,6,7"}, "--keyframe wants"},
      // A frame before the video's first would be written as a time before zero.
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--keyframe", "-1:1,2,3,4,5,6,7"}, "--keyframe wants"},
      {{"v", "s", "o", "--line", "0", "--frame", "0", "--colour", "red"}, "unknown option --colour"},
  };
  for (const auto& c : cases) {
    // A fresh string per case keeps the reason of an earlier row from satisfying a later one.
    std::string error;
    EXPECT_FALSE(parse(c.args, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << "got \"" << error << "\", wanted " << c.reason;
  }
}

// --- the program, end to end ---

std::string shellQuoted(const std::string& s) {
  // Single quotes make the shell take spaces and special characters literally. The text must hold
  // no single quote itself, since that would end the quoting.
  return "'" + s + "'";
}

// A 640 x 480 script with three lines in a white, outline-free style
// centred on its position: line 0 from 0 to 1 s, line 1 "XX" from 0 to 1 s,
// line 2 from 1.2 s to 2 s.
std::string writeScript() {
  const std::string path = scratchDir() + "/three.ass";
  // Binary mode keeps the \r\n line ends exactly as written below.
  std::ofstream f(path, std::ios::binary);
  // Alignment 5 anchors the text at its middle, so a keyframe's position is the centre of the
  // drawn text. With outline and shadow at 0, the white pixels are the letters alone. The third
  // line's start, 1.2 s, is frame 30 of a 25 fps clip.
  f << "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 640\r\nPlayResY: 480\r\n\r\n"
       "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
       "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
       "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
       "Style: White,DejaVu Sans,80,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,0,0,"
       "5,0,0,0,1\r\n\r\n"
       "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
       "Dialogue: 0,0:00:00.00,0:00:01.00,White,,0000,0000,0000,,first\r\n"
       "Dialogue: 0,0:00:00.00,0:00:01.00,White,,0000,0000,0000,,XX\r\n"
       "Dialogue: 0,0:00:01.20,0:00:02.00,White,,0000,0000,0000,,late\r\n";
  return path;
}

// Owns the decoded picture, so it can be moved but not copied. The pixel readers do no range
// check: x and y must lie inside width and height.
struct Png {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{nullptr, cairo_surface_destroy};
  int width = 0, height = 0;

  // R, G, B of a pixel.
  std::array<int, 3> rgb(int x, int y) const {
    // Rows are stepped by cairo's stride, which may be larger than width * 4.
    const unsigned char* row = cairo_image_surface_get_data(surface.get()) +
                               static_cast<size_t>(y) * cairo_image_surface_get_stride(surface.get());
    const unsigned char* px = row + x * 4;
    // Cairo keeps a pixel as one 32-bit number with blue in the lowest byte, so on a little-endian
    // machine the bytes run B, G, R.
    return {px[2], px[1], px[0]};
  }
  bool white(int x, int y) const {
    auto c = rgb(x, y);
    // The limits here and in red() and green() leave room for smooth letter edges and for colours
    // shifted by video conversion, yet no pixel can pass two of the three tests.
    return c[0] > 200 && c[1] > 200 && c[2] > 200;
  }
  bool red(int x, int y) const {
    auto c = rgb(x, y);
    return c[0] > 220 && c[1] < 40 && c[2] < 40;
  }
  bool green(int x, int y) const {
    auto c = rgb(x, y);
    return c[0] < 40 && c[1] > 220 && c[2] < 40;
  }
  // White pixels inside the rectangle.
  int whiteIn(int x0, int y0, int x1, int y1) const {
    // The right and bottom limits are excluded, so (0, 0, 320, 240) covers exactly a 320 x 240
    // picture.
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += white(x, y);
    return n;
  }
};

Png readPng(const std::string& path) {
  Png png;
  png.surface.reset(cairo_image_surface_create_from_png(path.c_str()));
  // Cairo reports a failed read through the surface's status and does not return null, so the
  // status is what has to be tested. On failure width and height stay 0, which trips the size
  // checks of the callers that make them.
  if (cairo_surface_status(png.surface.get()) != CAIRO_STATUS_SUCCESS) {
    ADD_FAILURE() << "cannot read " << path;
    return png;
  }
  png.width = cairo_image_surface_get_width(png.surface.get());
  png.height = cairo_image_surface_get_height(png.surface.get());
  return png;
}

// Gives each test a two-second clip, the three-line script and a path where no picture exists yet.
class RenderCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // 50 frames at 25 fps, red above and green below.
    clip_ = makeTestClip("split.avi", 50, 320, 240, 25, /*splitColours=*/true);
    script_ = writeScript();
    out_ = scratchDir() + "/out.png";
    // A picture left by an earlier test would break the checks that a failed run writes no file,
    // and could pass for the result of a run that wrote none.
    std::remove(out_.c_str());
  }
  // Places the options between the script and the output name. The exit status and the printed
  // text come back for the test to judge.
  ProgramRun render(const std::string& options) {
    return runFramepin("--render " + shellQuoted(clip_) + " " + shellQuoted(script_) + " " + options + " " +
                       shellQuoted(out_));
  }
  std::string clip_, script_, out_;
};

TEST_F(RenderCommand, DrawsTheLineWhereTheKeyframePutsItOverTheVideo) {
  // Script (480, 360) is view (240, 180) in the video's own 320 x 240.
  const ProgramRun run = render("--line 1 --frame 5 --keyframe 5:480,360,0,0,0,100,100");
  // Stops here on failure, as there would be no picture to read; the program's own output tells
  // why.
  ASSERT_EQ(run.status, 0) << run.output;
  const Png png = readPng(out_);
  ASSERT_EQ(png.width, 320);
  ASSERT_EQ(png.height, 240);
  // The box around the expected centre is 60 x 30, or 1800 pixels. More than 50 white ones prove
  // that letters are there without depending on their exact shape.
  EXPECT_GT(png.whiteIn(240 - 30, 180 - 15, 240 + 30, 180 + 15), 50);
  EXPECT_EQ(png.whiteIn(0, 0, 320, 120), 0);    // nothing in the top half
  EXPECT_EQ(png.whiteIn(0, 120, 180, 240), 0);  // nor left of the text
  // The samples lie clear of the text and of the colour border at half height, so they show that
  // the video is still visible around the line.
  EXPECT_TRUE(png.red(40, 40));
  EXPECT_TRUE(png.red(300, 100));
  EXPECT_TRUE(png.green(40, 200));
  EXPECT_TRUE(png.green(160, 230));
}

TEST_F(RenderCommand, WithoutKeyframesTheLineSitsAtTheCentreAndTheSizeIsAsAsked) {
  const ProgramRun run = render("--line 1 --frame 0 --size 640x480");
  ASSERT_EQ(run.status, 0) << run.output;
  const Png png = readPng(out_);
  ASSERT_EQ(png.width, 640);
  ASSERT_EQ(png.height, 480);
  // At 640 x 480 one script unit is one pixel, so the default position, the script's centre, is
  // pixel (320, 240). The colour border moves to y = 240 with the doubled size.
  EXPECT_GT(png.whiteIn(320 - 40, 240 - 25, 320 + 40, 240 + 25), 50);
  EXPECT_TRUE(png.red(100, 100));
  EXPECT_TRUE(png.green(100, 400));
}

TEST_F(RenderCommand, TheFrameShownIsTheOneAskedForNotTheLinesStart) {
  // Line 2 starts at frame 30; selecting it jumps there, but frame 5 is
  // shown and the line is not on screen at frame 5.
  ProgramRun run = render("--line 2 --frame 5");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readPng(out_).whiteIn(0, 0, 320, 240), 0);
  // Frame 35 is 1.4 s, inside the line's 1.2 to 2 s. Without this second run, a line that is never
  // drawn would pass the first check.
  run = render("--line 2 --frame 35");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_GT(readPng(out_).whiteIn(0, 0, 320, 240), 50);
}

// Status 2 stands for a command line that cannot be understood, status 1 for a well-formed request
// that cannot be carried out. The names a, b and c do not exist, yet the result is 2: the
// arguments are judged before any file is opened. The ranges count from zero, so with 3 lines and
// 50 frames the first refused values are 3 and 50.
TEST_F(RenderCommand, FailsClearlyOnBadInput) {
  const struct {
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"--bogus", 2, "unexpected argument --bogus"},
      {"--render", 2, "usage: framepin --render"},
      {"--render a b c --line 0 --frame x", 2, "--frame wants"},
      {"--render " + shellQuoted(clip_) + " " + shellQuoted(scratchDir() + "/missing.ass") +
           " --line 0 --frame 0 out.png",
       1, "missing.ass"},
      {"--render " + shellQuoted(clip_) + " " + shellQuoted(script_) + " --line 3 --frame 0 " +
           shellQuoted(out_),
       1, "line 3 is out of range"},
      {"--render " + shellQuoted(scratchDir() + "/missing.avi") + " " + shellQuoted(script_) +
           " --line 0 --frame 0 " + shellQuoted(out_),
       1, "missing.avi"},
      {"--render " + shellQuoted(clip_) + " " + shellQuoted(script_) + " --line 0 --frame 50 " +
           shellQuoted(out_),
       1, "frame 50 is out of range"},
      {"--render " + shellQuoted(clip_) + " " + shellQuoted(script_) + " --line 0 --frame 0 " +
           shellQuoted(scratchDir() + "/no/such/folder/out.png"),
       1, "cannot write"},
  };
  for (const auto& c : cases) {
    // The message is looked for in the program's combined output, which is also printed in full
    // when a check fails.
    const ProgramRun run = runFramepin(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << "\n" << run.output;
  }
  EXPECT_FALSE(std::ifstream(out_).good());  // no failed run left a file
}

TEST_F(RenderCommand, ExportStoresTheKeyframesAndRenderAndKeyframesReadThemBack) {
  // The result goes to a new file, which the later runs read in place of the original script.
  const std::string saved = scratchDir() + "/exported.ass";
  ProgramRun run =
      runFramepin("--export " + shellQuoted(clip_) + " " + shellQuoted(script_) +
                  " --line 1 --keyframe 5:480,360,0,0,0,100,100 --keyframe 10:100.5,90,0,0,45,150,75 " +
                  shellQuoted(saved));
  ASSERT_EQ(run.status, 0) << run.output;
  // The line counts once: --keyframes and --render find it as line 1.
  run = runFramepin("--keyframes " + shellQuoted(saved) + " --line 1");
  ASSERT_EQ(run.status, 0) << run.output;
  // The listing uses the syntax that --keyframe accepts. expandLine() writes positions as whole
  // numbers, so getting 100.5 back shows that the values come from the stored keyframes and not
  // from the \pos and \move tags.
  EXPECT_EQ(run.output, "5:480,360,0,0,0,100,100\n10:100.5,90,0,0,45,150,75\n");
  run = runFramepin("--keyframes " + shellQuoted(saved) + " --line 2");
  // A line without keyframes is a normal answer: status 0 and no text.
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "") << "line 2 has no keyframes";
  // --render without --keyframe draws the stored position.
  run = runFramepin("--render " + shellQuoted(clip_) + " " + shellQuoted(saved) + " --line 1 --frame 5 " +
                    shellQuoted(out_));
  ASSERT_EQ(run.status, 0) << run.output;
  const Png png = readPng(out_);
  // Keyframe 5 is the one used in the first drawing test, so the text must appear in the same box
  // around (240, 180).
  EXPECT_GT(png.whiteIn(240 - 30, 180 - 15, 240 + 30, 180 + 15), 50);
  EXPECT_EQ(png.whiteIn(0, 0, 320, 120), 0);

  // Reading the wrong kind of file must end in a message. /dev/zero has no end, so it has to be
  // refused by its type before its content is read, and the clip is a real file that merely holds
  // no events.
  const struct {
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"--keyframes " + shellQuoted(saved), 2, "--line is missing"},
      {"--keyframes " + shellQuoted(saved) + " --line 0 --frame 3", 2, "unknown option --frame"},
      {"--export " + shellQuoted(clip_) + " " + shellQuoted(saved) + " --line 9 x.ass", 1,
       "line 9 is out of range"},
      {"--export " + shellQuoted(clip_) + " " + shellQuoted(saved) + " --line 0 " +
           shellQuoted(scratchDir() + "/no/such/x.ass"),
       1, "Cannot write"},
      {"--keyframes " + shellQuoted(clip_) + " --line 0", 1, "holds no script events"},
      {"--keyframes /dev/zero --line 0", 1, "is not a regular file"},
  };
  for (const auto& c : cases) {
    run = runFramepin(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << "\n" << run.output;
  }
  // An empty script says it has no lines.
  const std::string empty = scratchDir() + "/empty.ass";
  // The stream is a temporary: it is closed at the end of this statement, so the text is on disk
  // before the program starts.
  std::ofstream(empty) << "[Events]\n";
  run = runFramepin("--render " + shellQuoted(clip_) + " " + shellQuoted(empty) + " --line 0 --frame 0 " +
                    shellQuoted(out_));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("has no lines"), std::string::npos) << run.output;
}

// --- the preview against a player ---

// The bounding box of the ink (any channel above half) in an RGB picture.
struct InkBox {
  // The start values are inside out, so the first add() sets all four edges, and x1 stays -1 for
  // as long as there is no ink. Size and centre mean something only when empty() is false.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
  double cx() const { return (x0 + x1) / 2.0; }
  double cy() const { return (y0 + y1) / 2.0; }
  // Both edges belong to the box, hence the + 1: ink from x = 10 to x = 12 is 3 wide with its
  // centre at 11.
  int w() const { return x1 - x0 + 1; }
  int h() const { return y1 - y0 + 1; }
  void add(int x, int y) {
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
};

InkBox inkOf(const Png& png) {
  InkBox b;
  for (int y = 0; y < png.height; ++y)
    for (int x = 0; x < png.width; ++x) {
      const auto c = png.rgb(x, y);
      // playerInk() uses the same threshold, as the two boxes are comparable only if both count
      // the same edge pixels as ink.
      if (std::max({c[0], c[1], c[2]}) > 128) b.add(x, y);
    }
  return b;
}

// libass's render of `script` at frame `frame` of `clip` (ffmpeg's subtitles
// filter at the video's size, as a player shows it), scaled to w x h, as
// RGB bytes.
std::vector<unsigned char> playerPicture(const std::string& clip, const std::string& script, int frame, int w,
                                         int h) {
  const std::string raw = scratchDir() + "/player.rgb";
  // When the variable is set, the font configuration it names is handed to ffmpeg, so that libass
  // picks its fonts from there.
  const char* conf = std::getenv("SUITE_FONTCONFIG");
  // The order of the filters matters. select passes the wanted frame with its timestamp unchanged,
  // subtitles then draws the events of that time at the video's size, and only afterwards is the
  // whole picture scaled. The backslash keeps the comma inside eq() from ending the filter. Within
  // the shell's double quotes the single quotes around the script path reach ffmpeg, which treats
  // them as quotes too.
  const std::string cmd =
      std::string(conf ? "FONTCONFIG_FILE=" + shellQuoted(conf) + " " : "") +
      "ffmpeg -nostdin -loglevel error -y -i " + shellQuoted(clip) + " -vf \"select=eq(n\\," +
      std::to_string(frame) + "),subtitles=filename=" + shellQuoted(script) + ",scale=" + std::to_string(w) +
      ":" + std::to_string(h) + "\" -frames:v 1 -f rawvideo -pix_fmt rgb24 " + shellQuoted(raw);
  // Three bytes per pixel and no padding. The buffer starts as zeros, so a failed command gives a
  // black picture in which no ink is found.
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return px;
  }
  std::ifstream f(raw, std::ios::binary);
  f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  // A short read would leave black rows at the bottom and shrink the ink box unnoticed.
  EXPECT_EQ(f.gcount(), static_cast<std::streamsize>(px.size())) << cmd;
  return px;
}

InkBox playerInk(const std::string& clip, const std::string& script, int frame, int w, int h) {
  const std::vector<unsigned char> px = playerPicture(clip, script, frame, w, h);
  InkBox b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding here, so the width takes the place that the stride
      // has in Png::rgb().
      const unsigned char* c = &px[(static_cast<size_t>(y) * w + x) * 3];
      if (std::max({c[0], c[1], c[2]}) > 128) b.add(x, y);
    }
  return b;
}

// A white line "Pin 42" in a script of the given resolution: font size a
// ninth of the height, the outline white too so that it counts as ink.
std::string writeSizedScript(const std::string& name, int playResX, int playResY, int alignment,
                             int outline) {
  const std::string path = scratchDir() + "/" + name;
  std::ofstream f(path, std::ios::binary);
  // The font size is a whole-number division: 360 gives 40, 1080 gives 120 and 480 gives 53. The
  // line ends at 1.00 s, which the end-time test relies on.
  f << "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: " << playResX << "\r\nPlayResY: " << playResY
    << "\r\n\r\n[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
       "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
       "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
    << "Style: Sign,DejaVu Sans," << playResY / 9
    << ",&H00FFFFFF,&H00FFFFFF,&H00FFFFFF,&H00000000,0,0,0,0,100,100,0,0,1," << outline << ",0," << alignment
    << ",10,10,10,1\r\n\r\n"
    << "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
       "Dialogue: 0,0:00:00.00,0:00:01.00,Sign,,0000,0000,0000,,Pin 42\r\n";
  return path;
}

TEST(PreviewAgainstPlayer, TheLinesInkBoxMatchesLibassOnTheSavedScript) {
  // A black 480 x 270 clip: the ink is the line alone.
  const std::string clip = scratchDir() + "/black.avi";
  // Twenty frames at 25 fps last 0.8 s, so frames 10 and 15 exist and both fall within the line's
  // first second.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=black:s=480x270:r=25 "
                         "-frames:v 20 -c:v mjpeg -q:v 2 -pix_fmt yuvj420p " +
                         shellQuoted(clip))
                            .c_str()),
            0);
  // The rows vary script resolution, view size, anchor and border independently of the 480 x 270
  // video, because each of them enters the mapping from script units to view pixels.
  const struct {
    int playResX, playResY, viewW, viewH, alignment, outline;
  } cases[] = {
      {640, 360, 720, 405, 5, 0},   {1280, 720, 320, 180, 2, 0},
      {1920, 1080, 800, 450, 5, 1},  // an unscaled border counts in video pixels
      {1280, 720, 600, 400, 7, 0},   // a view of another shape than the video
      {640, 480, 640, 360, 5, 0},    // a 4:3 script over the 16:9 video
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.playResX) + "x" + std::to_string(c.playResY) + " in a " +
                             std::to_string(c.viewW) + "x" + std::to_string(c.viewH) + " view";
    // The same file names serve every row; each pass overwrites them before they are read.
    const std::string script = writeSizedScript("sized.ass", c.playResX, c.playResY, c.alignment, c.outline);
    const std::string saved = scratchDir() + "/sized-saved.ass";
    // Position, scale and Z turn at frame 5, others at 15: frame 10 lies
    // halfway in the \move piece between them.
    auto key = [&](int frame, double x, double y, double rotZ, double sx, double sy) {
      // x and y are fractions of the script's size, so one pair of keyframes suits every
      // resolution: 0.4 and 0.55 become (256, 198) in a 640 x 360 script. The leading space lets
      // the options simply be joined.
      return " --keyframe " + std::to_string(frame) + ":" + std::to_string(x * c.playResX) + "," +
             std::to_string(y * c.playResY) + ",0,0," + std::to_string(rotZ) + "," + std::to_string(sx) +
             "," + std::to_string(sy);
    };
    // At frame 10 both sides should be at (0.5, 0.475) of the script, turned by 5 degrees and
    // scaled to 110 percent both ways. Frame 15 is the last keyframe itself, where the closing
    // \pos piece begins.
    const std::string keys = key(5, 0.4, 0.55, 20, 130, 80) + key(15, 0.6, 0.4, -10, 90, 140);
    ProgramRun run = runFramepin("--export " + shellQuoted(clip) + " " + shellQuoted(script) + " --line 0" +
                                 keys + " " + shellQuoted(saved));
    ASSERT_EQ(run.status, 0) << run.output;
    for (int frame : {10, 15}) {
      const std::string png = scratchDir() + "/sized.png";
      // The saved script's own keyframes, drawn by the preview.
      run = runFramepin("--render " + shellQuoted(clip) + " " + shellQuoted(saved) + " --line 0 --frame " +
                        std::to_string(frame) + " --size " + std::to_string(c.viewW) + "x" +
                        std::to_string(c.viewH) + " " + shellQuoted(png));
      ASSERT_EQ(run.status, 0) << run.output;
      const InkBox preview = inkOf(readPng(png));
      // The player sees only the tags written into the saved script, while the preview draws from
      // the keyframes stored in it. Equal boxes therefore show that the two descriptions agree.
      const InkBox player = playerInk(clip, saved, frame, c.viewW, c.viewH);
      // Two empty boxes have equal sizes and centres and would pass the comparisons below.
      ASSERT_FALSE(preview.empty()) << what;
      ASSERT_FALSE(player.empty()) << what;
      const std::string seen = what + ", frame " + std::to_string(frame) + ": preview " +
                               std::to_string(preview.w()) + "x" + std::to_string(preview.h()) + " at " +
                               std::to_string(preview.cx()) + "," + std::to_string(preview.cy()) +
                               ", player " + std::to_string(player.w()) + "x" + std::to_string(player.h()) +
                               " at " + std::to_string(player.cx()) + "," + std::to_string(player.cy());
      // Two different renderers smooth edges differently, so a few pixels of tolerance are
      // allowed. Size and centre are checked apart to tell a wrong scale from a wrong position.
      EXPECT_NEAR(preview.w(), player.w(), 3) << seen;
      EXPECT_NEAR(preview.h(), player.h(), 3) << seen;
      EXPECT_NEAR(preview.cx(), player.cx(), 3) << seen;
      EXPECT_NEAR(preview.cy(), player.cy(), 3) << seen;
    }
  }
}

TEST(PreviewAgainstPlayer, TheLineIsShownUpToButNotAtItsEndTime) {
  // "Pin 42" ends at 0:00:01.00, frame 25 at 25 fps.
  const std::string clip = scratchDir() + "/black-end.avi";
  // Thirty frames, so that frame 25 exists and an empty picture there is due to the line's end,
  // not to the clip's.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=black:s=320x240:r=25 "
                         "-frames:v 30 -c:v mjpeg -q:v 2 -pix_fmt yuvj420p " +
                         shellQuoted(clip))
                            .c_str()),
            0);
  const std::string script = writeSizedScript("ending.ass", 640, 480, 5, 0);
  // Frame 24 is at 0.96 s and still shows the line; frame 25 is at exactly 1.00 s and does not.
  for (const auto& [frame, shown] : {std::pair{24, true}, std::pair{25, false}}) {
    const std::string png = scratchDir() + "/ending.png";
    const ProgramRun run = runFramepin("--render " + shellQuoted(clip) + " " + shellQuoted(script) +
                                       " --line 0 --frame " + std::to_string(frame) + " " + shellQuoted(png));
    ASSERT_EQ(run.status, 0) << run.output;
    // The player is checked first against the same expectation, so the rule comes from libass and
    // the preview is held to it.
    EXPECT_EQ(playerInk(clip, script, frame, 320, 240).empty(), !shown) << "frame " << frame;
    EXPECT_EQ(inkOf(readPng(png)).empty(), !shown) << "frame " << frame;
  }
}

TEST_F(RenderCommand, PlayersShowTheSavedScriptAsIfTheKeyframeSectionWereNotThere) {
  const std::string saved = scratchDir() + "/with-section.ass";
  ProgramRun run =
      runFramepin("--export " + shellQuoted(clip_) + " " + shellQuoted(script_) +
                  " --line 0 --keyframe 2:200,100,0,0,30,120,90 --keyframe 12:400,300,0,0,-20,80,110 " +
                  shellQuoted(saved));
  ASSERT_EQ(run.status, 0) << run.output;
  std::string bytes;
  {
    std::ifstream f(saved, std::ios::binary);
    // The file is read in binary so that its \r\n line ends survive, both for the search below and
    // for the copy.
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  // The match begins at the line break in front of the section header, so the + 2 below keeps that
  // break as the end of the last line before it. Everything from the header on is dropped.
  const size_t section = bytes.find("\r\n[framepin Keyframes]");
  ASSERT_NE(section, std::string::npos);
  const std::string plain = scratchDir() + "/without-section.ass";
  std::ofstream(plain, std::ios::binary) << bytes.substr(0, section + 2);
  // Frames 2 and 12 are the keyframes and 7 lies halfway between them, in the moving piece.
  for (int frame : {2, 7, 12}) {
    // The pictures must agree in all 320 * 240 * 3 = 230400 bytes; no tolerance is needed, as the
    // same renderer draws both.
    EXPECT_TRUE(playerPicture(clip_, saved, frame, 320, 240) == playerPicture(clip_, plain, frame, 320, 240))
        << "frame " << frame;
  }
}

TEST_F(RenderCommand, AFrameThatCannotBeDecodedFailsAndWritesNoPicture) {
  // An MP4 with its index in front, cut short: the index lists 60 frames,
  // the last ones have no data left.
  const std::string whole = scratchDir() + "/faststart.mp4";
  const std::string cut = scratchDir() + "/cut.mp4";
  // 2.4 s at 25 fps make the 60 frames. A group of 25 puts key frames at 0, 25 and 50, and
  // +faststart moves the index to the front, where the cut cannot reach it.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2.4 "
                         "-c:v libx264 -preset ultrafast -g 25 -movflags +faststart " +
                         shellQuoted(whole))
                            .c_str()),
            0);
  // Overwriting lets the test be repeated in the same folder, where the cut file may still be
  // present.
  std::filesystem::copy_file(whole, cut, std::filesystem::copy_options::overwrite_existing);
  // Keeps the first 60 percent of the bytes: the index and the early frames remain, the data of
  // the last frames are gone.
  std::filesystem::resize_file(cut, std::filesystem::file_size(whole) * 6 / 10);
  const auto run = [&](int frame) {
    return runFramepin("--render " + shellQuoted(cut) + " " + shellQuoted(script_) + " --line 0 --frame " +
                       std::to_string(frame) + " " + shellQuoted(out_));
  };
  ProgramRun last = run(59);
  EXPECT_EQ(last.status, 1) << last.output;
  EXPECT_NE(last.output.find("framepin: frame 59 of " + cut + " cannot be decoded: "), std::string::npos)
      << last.output;
  // First and last occurrence at the same place means that the path is printed exactly once; the
  // check above has already made sure that it is there.
  EXPECT_EQ(last.output.find(cut), last.output.rfind(cut)) << "names the file once: " << last.output;
  // This has to come before the run for frame 3, which succeeds and writes to the same path.
  EXPECT_FALSE(std::ifstream(out_).good());
  // The count is the index's (60: frame 60 is out of range), and a frame
  // whose data are there is drawn.
  EXPECT_NE(run(60).output.find("has 60 frames"), std::string::npos);
  // Shows that the damaged file as a whole is still usable: only frames without data are refused.
  const ProgramRun first = run(3);
  EXPECT_EQ(first.status, 0) << first.output;
}

TEST_F(RenderCommand, SaysSoWhenNoGraphicsDeviceCanBeMade) {
  // GLVND finds no EGL vendor library at all: the device cannot be made.
  const ProgramRun run = runFramepin("--render " + shellQuoted(clip_) + " " + shellQuoted(script_) +
                                         " --line 0 --frame 0 " + shellQuoted(out_),
                                     "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json");
  EXPECT_EQ(run.status, 1) << run.output;
  // The message must name the step that failed, and the run must end with an ordinary status 1
  // rather than a crash or an empty picture.
  EXPECT_NE(run.output.find("cannot draw the preview: no surfaceless EGL display"), std::string::npos)
      << run.output;
  EXPECT_FALSE(std::ifstream(out_).good());
}

}  // namespace
}  // namespace framepin
