/*
 * Tests the import of After Effects keyframe data, from text to keyframes to a saved script. The
 * two sample texts differ in separators, blocks and units, and are parsed and then applied to a
 * starting keyframe, whose values the motion changes relatively. A table of malformed texts checks
 * that errors name the right line. The last test runs the whole command, once with good data and
 * once with bad.
 */
#include "tracking_import.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "document.h"
#include "test_clip.h"

namespace framepin {
namespace {

// Tabs, an Anchor Point block, 50 units per second, a 1280 x 960 source.
const char kWithAnchor[] =
    "Adobe After Effects 6.0 Keyframe Data\r\n"
    "\r\n"
    "\tUnits Per Second\t50\r\n"
    "\tSource Width\t1280\r\n"
    "\tSource Height\t960\r\n"
    "\tSource Pixel Aspect Ratio\t1\r\n"
    "\tComp Pixel Aspect Ratio\t1\r\n"
    "\r\n"
    "Anchor Point\r\n"
    "\tFrame\tX pixels\tY pixels\tZ pixels\t\r\n"
    "\t0\t640\t480\t0\t\r\n"
    "\r\n"
    "Position\r\n"
    "\tFrame\tX pixels\tY pixels\tZ pixels\t\r\n"
    "\t0\t600.5\t400\t0\t\r\n"
    "\t2\t610.5\t390\t0\t\r\n"
    "\t4\t630.5\t370\t0\t\r\n"
    "\r\n"
    "Scale\r\n"
    "\tFrame\tX percent\tY percent\tZ percent\t\r\n"
    "\t0\t100\t100\t100\t\r\n"
    "\t4\t120\t110\t100\t\r\n"
    "\r\n"
    "Rotation\r\n"
    "\tFrame\tDegrees\t\r\n"
    "\t0\t0\t\r\n"
    "\t2\t3\t\r\n"
    "\t4\t-6\t\r\n"
    "\r\n"
    "End of Keyframe Data\r\n";

// Spaces, no Anchor Point, no units per second (the video's rate), an effect
// point block that is read over, and a scale that does not start at 100 %.
const char kWithoutAnchor[] =
    "Adobe After Effects 6.0 Keyframe Data\n"
    "\n"
    "    Source Width    640\n"
    "    Source Height   480\n"
    "\n"
    "Effects\tCC Power Pin #1\tTop Left #2\n"
    "    Frame   X pixels   Y pixels\n"
    "    0       1   2\n"
    "\n"
    "Position\n"
    "    Frame   X pixels   Y pixels   Z pixels\n"
    "    0   100   100   0\n"
    "    1   101.25   99   0\n"
    "\n"
    "Scale\n"
    "    Frame   X percent   Y percent   Z percent\n"
    "    0   50   50   100\n"
    "    1   55   50   100\n"
    "\n"
    "End of Keyframe Data\n";

TEST(TrackingImport, ReadsBothLayoutsAndAppliesTheMotion) {
  KeyframeData data;
  std::string error;
  ASSERT_TRUE(parseKeyframeData(kWithAnchor, &data, &error)) << error;
  // Both values feed the conversion below: the rate turns data frames into video frames, and the
  // source size turns pixels into script units.
  EXPECT_EQ(data.unitsPerSecond, 50);
  EXPECT_EQ(data.sourceWidth, 1280);
  EXPECT_EQ(data.anchor.size(), 1u);
  EXPECT_EQ(data.position.size(), 3u);
  EXPECT_EQ(data.rotation.size(), 3u);

  Keyframe start;
  start.posX = 300;
  start.posY = 200;
  start.scaleX = 80;
  start.scaleY = 90;
  start.rotZ = 10;
  start.rotX = 4;
  // Starts at a value the call cannot count to, so the 0 checked below must have been written by
  // it.
  int dropped = -1;
  // 50 data units a second on a 25 fps video: data frames 0, 2, 4 land on
  // video frames 10, 11, 12; a 1280 x 960 source on a 640 x 480 script.
  KeyframeList k = keyframesFromData(data, start, 10, 25, 100, PlayRes{640, 480, false}, &dropped);
  EXPECT_EQ(dropped, 0);
  ASSERT_EQ(k.size(), 3u);
  // Worked through for data frame 2: x moves 10 source pixels, which at 640 / 1280 is 5 units, so
  // 300 becomes 305. Scale has no key there and is taken halfway between 0 and 4, 110 % and 105 %,
  // which makes 88 and 94.5. The data's turn of 3 is subtracted from rotZ, giving 7.
  const struct {
    int frame;
    float x, y, sx, sy, rz;
  } want[] = {{10, 300, 200, 80, 90, 10}, {11, 305, 195, 88, 94.5f, 7}, {12, 315, 185, 96, 99, 16}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(k[i].frame, want[i].frame);
    EXPECT_FLOAT_EQ(k[i].posX, want[i].x);
    EXPECT_FLOAT_EQ(k[i].posY, want[i].y);
    EXPECT_FLOAT_EQ(k[i].scaleX, want[i].sx);
    EXPECT_FLOAT_EQ(k[i].scaleY, want[i].sy);
    EXPECT_FLOAT_EQ(k[i].rotZ, want[i].rz);
    // The data says nothing about this axis, so the starting value is carried through.
    EXPECT_EQ(k[i].rotX, 4);
  }
  // Near the end of the video the last frames fall off.
  k = keyframesFromData(data, start, 98, 25, 100, PlayRes{640, 480, false}, &dropped);
  // The three keys would land on frames 98, 99 and 100; the video ends at 99, so the last is
  // dropped and counted.
  EXPECT_EQ(k.size(), 2u);
  EXPECT_EQ(dropped, 1);

  // Parsed into the same object on purpose: the anchor key from the first text must be gone
  // afterwards.
  ASSERT_TRUE(parseKeyframeData(kWithoutAnchor, &data, &error)) << error;
  EXPECT_TRUE(data.anchor.empty());
  // With no units per second in the text, data frame 1 is simply video frame 1. The script is
  // twice the source size here, so 1.25 pixels across become 2.5 units and one pixel up becomes 2.
  k = keyframesFromData(data, start, 0, 23.976, 100, PlayRes{1280, 960, false}, &dropped);
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[1].frame, 1);
  EXPECT_FLOAT_EQ(k[1].posX, 302.5f);
  EXPECT_FLOAT_EQ(k[1].posY, 198);
  EXPECT_FLOAT_EQ(k[1].scaleX, 88);  // 55 % over the first 50 %
  EXPECT_FLOAT_EQ(k[1].scaleY, 90);
  // There is no Rotation block, so the starting turn stays.
  EXPECT_FLOAT_EQ(k[1].rotZ, 10);
}

TEST(TrackingImport, NamesTheLineOfWhatIsMalformed) {
  const std::string title = "Adobe After Effects 6.0 Keyframe Data\n\n";
  const std::string size = "\tSource Width\t640\n\tSource Height\t480\n\n";
  // Starts with an empty line, which closes the block before it.
  const std::string end = "\nEnd of Keyframe Data\n";
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "line 1: the file is empty"},
      {"Some notes\n", "line 1: expected \"Adobe After Effects 6.0 Keyframe Data\""},
      // Bytes of a binary file come back as '?', whole UTF-8 characters as they are.
      {"\x1b]2;x\x07\xff\xfe \xc3\xa9t\xc3\n", "found \"?]2;x??? \xc3\xa9t?\""},
      {title + "\tSource Width\twide\n", "line 3: expected a number at the end of"},
      {title + "\tUnits Per Second\t0\n", "line 3: the units per second must be above 0"},
      {title + size + "Position\n\t0\t1\t2\n" + end, "line 7: expected the column names of Position"},
      {title + size + "Position\n\tFrame\tX\tY\n\t0\t1\n" + end,
       "line 8: Position rows need 3 numbers, found 2"},
      {title + size + "Position\n\tFrame\tX\tY\n\t0\t1\tx2\n" + end, "line 8: \"x2\" is not a number"},
      {title + size + "Position\n\tFrame\tX\tY\n\t0\t1\t\x1b[2J\n" + end, "line 8: \"?[2J\" is not a number"},
      {title + size + "Position\n\tFrame\tX\tY\n\t1.5\t1\t2\n" + end,
       "line 8: the frame \"1.5\" is not a whole"},
      {title + size + "Position\n\tFrame\tX\tY\n\t3\t1\t2\n\t3\t1\t2\n" + end,
       "line 9: frame 3 of Position does not come after"},
      {title + size + "Rotation\n\tFrame\tDegrees\n\t0\t1\n\n\t1\t2\n" + end,
       "line 10: a row outside a block"},
      {title + size + "Rotation\n\tFrame\tDegrees\n\t0\t1\n",
       "line 8: the file ends before \"End of Keyframe"},
      {title + "Position\n\tFrame\tX\tY\n\t0\t1\t2\n" + end, "the data has positions but no Source Width"},
      {title + size + "Anchor Point\n\tFrame\tX\tY\n\t0\t1\t2\n" + end,
       "holds no Position, Scale or Rotation"},
      {title + size + "Scale\n\tFrame\tX\tY\n\t0\t1\t2\n\nScale\n\tFrame\tX\tY\n" + end,
       "line 10: a second Scale block"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so that a message left by an earlier one cannot satisfy the check.
    KeyframeData data;
    std::string error;
    EXPECT_FALSE(parseKeyframeData(c.text, &data, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error << "\nwanted: " << c.error;
  }
}

// Shares its name with the helper in test_clip.h and is told apart by the pointer argument. Output
// is appended, so a caller that runs twice must clear the string in between. A result of -1 means
// that the pipe did not open or the shell did not exit normally.
int runFramepin(const std::string& args, std::string* output) {
  FILE* pipe = popen((std::string(SUITE_BIN_DIR) + "/framepin " + args + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TrackingImport, TheCommandWritesTheLineAndRefusesABadFile) {
  // Twenty frames at 25 fps last 0.8 s, enough to hold the line, which ends at 0.60 s, and the
  // three imported keys.
  const std::string video = makeTestClip("import.avi", 20, 320, 240, 25);
  const std::string script = scratchDir() + "/import.ass", data = scratchDir() + "/data.txt",
                    out = scratchDir() + "/imported.ass";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the program reads it.
  std::ofstream(script, std::ios::binary)
      << "[Script Info]\nPlayResX: 640\nPlayResY: 480\n\n[Events]\nFormat: Layer, Start, End, Style, Name, "
         "MarginL, MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:00.20,0:00:00.60,Default,,0,0,0,,Sign\n";
  std::ofstream(data, std::ios::binary) << kWithAnchor;
  std::string output;
  // Without --from the data starts on the line's first frame, 5.
  ASSERT_EQ(
      runFramepin("--import-tracking " + data + " " + video + " " + script + " --line 0 " + out, &output), 0)
      << output;
  Document doc;
  ASSERT_TRUE(doc.loadScript(out).ok());
  const KeyframeList& k = doc.keyframes(0);
  ASSERT_EQ(k.size(), 3u);
  // The line starts at 0.20 s, which is 5 frames at 25 fps; the keys then follow on frames 5, 6
  // and 7.
  EXPECT_EQ(k[0].frame, 5);
  EXPECT_FLOAT_EQ(k[1].posX, 325);  // from the script's centre, (320, 240)
  // The turn starts from 0 here, and the data's -6 changes sign on the way in.
  EXPECT_FLOAT_EQ(k[2].rotZ, 6);
  EXPECT_EQ(doc.positionDigits(0), PositionDigits::hundredths);

  std::ofstream(data, std::ios::binary) << "Adobe After Effects 6.0 Keyframe Data\n\nPosition\n\t0\t1\t2\n";
  output.clear();
  // The good run left this file behind; without removing it, the final check could not tell
  // whether the refused run wrote anything.
  std::remove(out.c_str());
  EXPECT_EQ(
      runFramepin("--import-tracking " + data + " " + video + " " + script + " --line 0 --from 2 " + out,
                  &output),
      1);
  // The message starts with the data file's path, so the user can tell which of the input files
  // the line number belongs to.
  EXPECT_NE(output.find(data + ": line 4: expected the column names of Position"), std::string::npos)
      << output;
  EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
}  // namespace framepin
