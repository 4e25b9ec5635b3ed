/*
 * Tests motion tracking from the command line, running the real program on prepared clips and
 * loading the script it writes back into a Document. Each program test writes the same two-line
 * script first, then compares the keyframes read back, the exit status or the message with what
 * the clip's known motion predicts. The last two tests call the library directly, for number
 * rounding, the last visible frame of a line and the box around its ink. The clips are half the
 * script's size, so a video pixel counts as two script units throughout.
 */
#include "track_command.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "document.h"
#include "test_clip.h"

namespace framepin {
namespace {

const std::string kClips = FRAMEPIN_TRACK_CLIP_DIR;

// Binary mode keeps the CR LF line ends, which the byte comparisons depend on. A file that does
// not open reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A 640 x 480 script (twice the clips' size) with the line to track, from
// frame 0 to frame 39 at 25 fps, and a second line.
std::string writeScript() {
  const std::string path = scratchDir() + "/sign.ass";
  std::ofstream f(path, std::ios::binary);
  f << "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 640\r\nPlayResY: 480\r\n\r\n"
       "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
       "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
       "Outline, "
       "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
       "Style: Default,DejaVu "
       "Sans,40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,5,"
       "10,10,10,1\r\n\r\n"
       "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
       "Dialogue: 0,0:00:00.00,0:00:01.60,Default,,0,0,0,,Sign\r\n"
       "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Other\r\n";
  return path;
}

// A failed load is recorded but does not stop the caller, so the tests check counts with ASSERT
// before they index into the result.
void load(Document* doc, const std::string& path) {
  const Status s = doc->loadScript(path);
  EXPECT_TRUE(s.ok()) << s.error;
}

// The moving patch's centre at frame n (make_track_clips.sh), in video pixels.
double moveX(int n) {
  return 80 + 3.0 * n;
}
// The sine makes the path curve, so a tracker that merely extended a straight line would miss it.
// At frame 2 the centre is at about (86, 96.8).
double moveY(int n) {
  return 90 + 1.5 * n + 8 * std::sin(n / 4.0);
}

TEST(TrackCommand, TracksIntoTheRangeKeepsTheRestAndWritesHundredths) {
  const std::string script = writeScript();
  const std::string video = kClips + "/track_move.mkv";
  const std::string placed = scratchDir() + "/placed.ass", out = scratchDir() + "/tracked.ass";
  // Keyframes placed by hand: one inside the range to track, one after it.
  ProgramRun run =
      runFramepin("--export " + video + " " + script +
                  " --line 0 --keyframe 5:10,10,0,0,0,100,100 --keyframe 35:50,60,0,0,7,90,90 " + placed);
  ASSERT_EQ(run.status, 0) << run.output;
  // Matches a decimal point anywhere inside the brackets of a pos or move tag, so one fractional
  // coordinate is enough to fail the check.
  const std::regex fraction(R"(\\(pos|move)\([^)]*\.)");
  EXPECT_FALSE(std::regex_search(readAll(placed), fraction)) << "placed by hand: whole units";

  // The patch's box at frame 2, before the first keyframe placed by hand.
  const std::string region = std::to_string(moveX(2) - 32) + "," + std::to_string(moveY(2) - 32) + ",64,64";
  // The range 2 to 30 takes in the keyframe at 5, which the tracked ones replace, and stops short
  // of the one at 35, which must survive with its own values.
  run = runFramepin("--track " + video + " " + placed + " --line 0 --from 2 --to 30 --region " + region +
                    " " + out);
  ASSERT_EQ(run.status, 0) << run.output;

  Document doc;
  load(&doc, out);
  ASSERT_EQ(doc.eventCount(), 2);
  const KeyframeList& k = doc.keyframes(0);
  ASSERT_EQ(k.size(), 29u + 1);  // frames 2 to 30, and 35
  EXPECT_EQ(k.back().frame, 35);
  // The 7 was the fifth value given to --keyframe 35, so the keyframe came through both runs with
  // its turn intact.
  EXPECT_EQ(k.back().rotZ, 7.0f);
  // The precision is not passed along separately: it is found again from the saved script, line by
  // line, so a later save keeps the tracked line's decimals.
  EXPECT_EQ(doc.positionDigits(0), PositionDigits::hundredths);
  EXPECT_EQ(doc.positionDigits(1), PositionDigits::whole);
  const Keyframe start = k.front();
  EXPECT_EQ(start.frame, 2);
  double worst = 0;
  // Stops before the last keyframe, which is the hand-placed one at 35 and does not follow the
  // patch.
  for (size_t i = 0; i + 1 < k.size(); ++i) {
    EXPECT_EQ(k[i].frame, static_cast<int>(i) + 2);
    // Script units are two video pixels.
    worst = std::max(worst, std::abs(k[i].posX - start.posX - 2 * (moveX(k[i].frame) - moveX(2))));
    worst = std::max(worst, std::abs(k[i].posY - start.posY - 2 * (moveY(k[i].frame) - moveY(2))));
    EXPECT_EQ(k[i].scaleX, 100.0f);
  }
  EXPECT_LE(worst, 3.0);  // 1.5 video pixels
  const std::string text = readAll(out);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\\pos\(\d+\.\d\d,\d+\.\d\d\))"))) << text;
  // The other line and the lead-in piece carry no position at all.
  EXPECT_NE(text.find(",Other\r\n"), std::string::npos);

  // Saved again from what was saved, it comes out byte for byte the same.
  const std::string again = scratchDir() + "/again.ass";
  // No keyframes are given this time, so the program has to recover them from the tags. If reading
  // and writing rounded differently, positions would drift a little with each save.
  run = runFramepin("--export " + video + " " + out + " --line 0 " + again);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readAll(again), text);
}

TEST(TrackCommand, FollowsScaleAndTurnOnRequest) {
  const std::string script = writeScript(), out = scratchDir() + "/turned.ass";
  // The region's centre is (150, 120), where the turning patch starts. By frame 29 the patch has
  // grown to 129 % and turned 29 degrees, which must come out as a rotZ of about -29.
  ProgramRun run = runFramepin("--track " + kClips + "/track_turn.mkv " + script +
                               " --line 0 --from 0 --to 29 --region 118,88,64,64 --scale --rotate " + out);
  ASSERT_EQ(run.status, 0) << run.output;
  Document doc;
  load(&doc, out);
  const KeyframeList& k = doc.keyframes(0);
  ASSERT_EQ(k.size(), 30u);
  for (const Keyframe& f : k) {
    // The tolerance is 1 % of the expected scale, so it grows along with the patch.
    EXPECT_NEAR(f.scaleX, 100 * (1 + 0.01 * f.frame), 1 + 0.01 * f.frame) << f.frame;
    EXPECT_NEAR(f.scaleY, f.scaleX, 1e-3);
    EXPECT_NEAR(f.rotZ, -f.frame, 0.5) << f.frame;  // the clip turns clockwise
  }
}

TEST(TrackCommand, ALostTrackKeepsWhatWasTrackedAndSaysWhere) {
  const std::string script = writeScript(), out = scratchDir() + "/lost.ass";
  ProgramRun run = runFramepin("--track " + kClips + "/track_leave.mkv " + script +
                               " --line 0 --from 0 --region 128,88,64,64 " + out);
  // Status 3 sets a lost track apart from a refusal, because a usable script has still been
  // written.
  ASSERT_EQ(run.status, 3) << run.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.output, m, std::regex("lost at frame (\\d+)"))) << run.output;
  const int lostAt = std::stoi(m[1]);
  Document doc;
  load(&doc, out);
  const KeyframeList& k = doc.keyframes(0);
  // Tracking starts at frame 0, so the frames before the lost one number exactly lostAt, and the
  // last keyframe is at lostAt - 1.
  ASSERT_EQ(k.size(), static_cast<size_t>(lostAt));
  EXPECT_EQ(k.back().frame, lostAt - 1);
  // The patch moves 10 video pixels, 20 script units, a frame.
  EXPECT_NEAR(k.back().posX - k.front().posX, 20.0 * (lostAt - 1), 3.0);
}

TEST(TrackCommand, RefusesWhatCannotBeTracked) {
  const std::string script = writeScript(), video = kClips + "/track_move.mkv",
                    out = scratchDir() + "/refused.ass";
  // Status 2 answers a command line that is wrong in itself, status 1 one that reads well but does
  // not fit the script or the clip. The clip has frames 0 to 39, so --from 40 is the first value
  // past the end.
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {video + " " + script + " --line 0 " + out, 2, "--from is missing"},
      {video + " " + script + " --from 0 " + out, 2, "--line is missing"},
      {video + " " + script + " --line 0 --from 0 --region 1,2,0,4 " + out, 2, "--region wants"},
      {video + " " + script + " --line 0 --from 0 --region 1,2,3 " + out, 2, "--region wants"},
      {video + " " + script + " --line 0 --from 0 --scale=yes " + out, 2, "takes no value"},
      {video + " " + script + " --line 0 --from 0 --frame 3 " + out, 2, "unknown option --frame"},
      {video + " " + script + " --line 5 --from 0 " + out, 1, "has 2 lines"},
      {video + " " + script + " --line 0 --from 40 " + out, 1, "--from frame 40 is out of range"},
      {video + " " + script + " --line 0 --from 0 --to 99 " + out, 1, "--to frame 99 is out of range"},
      {video + " " + script + " --line 0 --from 0 --region 1000,0,64,64 " + out, 1, "outside the picture"},
  };
  for (const auto& c : cases) {
    // Removed before each run, so that a file found afterwards can only come from this case.
    std::remove(out.c_str());
    const ProgramRun run = runFramepin("--track " + c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    EXPECT_FALSE(std::ifstream(out).good()) << "nothing is written: " << c.args;
  }
}

TEST(TrackCommand, HundredthsAreWrittenForTrackedLinesOnly) {
  const scriptstore::ScriptStore store = scriptstore::readScript(
      "[Events]\nDialogue: 0,0:00:00.00,0:00:00.20,Default,,0,0,0,,A\n", {.playRes = true});
  // The keyframes sit at frames 0 and 3 of a line that lasts 0.20 s, or five frames. The line
  // therefore splits into a move between them and a pos that holds the second one to the end, and
  // both tags get checked.
  Keyframe a = defaultKeyframe(640, 480, 0), b = a;
  // Must be written as 0.00, without a minus sign left over from the rounding.
  a.posX = -0.004f;  // rounds to zero from below
  a.posY = 12.345f;
  b.frame = 3;
  // Rounding carries into the whole part: 100.00 in hundredths, 100 in whole units.
  b.posX = 99.996f;
  b.posY = 7.5f;
  const std::string fine = expandLine(store, 0, {a, b}, 0.04, PositionDigits::hundredths);
  EXPECT_NE(fine.find("\\move(0.00,12.35,100.00,7.50)"), std::string::npos) << fine;
  EXPECT_NE(fine.find("\\pos(100.00,7.50)"), std::string::npos) << fine;
  // Without the last argument positions are whole units, so 12.345 becomes 12 and 7.5 becomes 8.
  const std::string whole = expandLine(store, 0, {a, b}, 0.04);
  EXPECT_NE(whole.find("\\move(0,12,100,8)"), std::string::npos) << whole;
}

TEST(TrackCommand, LastFrameOfALineAndItsInkBox) {
  // 25 fps: frame f is at 40 f ms.
  // A player shows an event while start <= t < end: not at its end time.
  EXPECT_EQ(lastFrameOfLine(0, 1561, 0.04, 40), 39);
  // Frame 39 is at 1560 ms, exactly the end time, so frame 38 is the last one shown; one
  // millisecond more, as above, brings 39 back.
  EXPECT_EQ(lastFrameOfLine(0, 1560, 0.04, 40), 38);
  EXPECT_EQ(lastFrameOfLine(1600, 1640, 0.04, 100), 40);
  EXPECT_EQ(lastFrameOfLine(1600, 1600, 0.04, 100), -1);
  // The line outlasts the clip, so the answer is held to the last of its 40 frames.
  EXPECT_EQ(lastFrameOfLine(0, 99999, 0.04, 40), 39);
  EXPECT_EQ(lastFrameOfLine(1610, 1620, 0.04, 100), -1);  // between two frames
  // A frame duration of zero gives no frame times to compare with, and the answer is -1, as for a
  // line that no frame shows.
  EXPECT_EQ(lastFrameOfLine(0, 1000, 0, 40), -1);

  Document doc;
  const Status s = doc.loadScript(writeScript());
  ASSERT_TRUE(s.ok()) << s.error;
  std::optional<FrameSource> source;
  ASSERT_TRUE(doc.openVideo(kClips + "/track_move.mkv", {}, &source).ok());
  // The position is in script units while the box comes back in video pixels, hence the halved
  // centre below. The size limits are loose because they depend on the rendered glyphs.
  Keyframe k = defaultKeyframe(640, 480, 0);
  k.posX = 200;
  k.posY = 100;
  doc.setKeyframe(0, k);
  std::optional<TrackRegion> box;
  ASSERT_TRUE(inkBox(doc, 0, 0, &box).ok());
  ASSERT_TRUE(box);
  // "Sign" at 40 units around (200, 100) units, (100, 50) video pixels.
  EXPECT_NEAR(box->centreX(), 100, 4);
  EXPECT_NEAR(box->centreY(), 50, 4);
  EXPECT_GT(box->width, 20);
  EXPECT_LT(box->width, 60);
  EXPECT_GT(box->height, 8);
  EXPECT_LT(box->height, 30);
}

}  // namespace
}  // namespace framepin
