#include "document.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "script_store.h"

namespace framepin {
namespace {

const char* kScriptA =
    "[Script Info]\nPlayResX: 640\nPlayResY: 480\n\n[V4+ Styles]\n"
    "Style: "
    "Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,10,10,10,1\n"
    "[Events]\n"
    "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,first\n"
    "Comment: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,kept in the header\n"
    "Dialogue: 0,0:00:02.00,0:00:04.00,Default,,0,0,0,,second\n";

VideoInfo video25(int frames) {
  VideoInfo v;
  v.path = "clip.mkv";
  v.width = 320;
  v.height = 240;
  v.frameCount = frames;
  v.rateNumerator = 25;
  v.rateDenominator = 1;
  return v;
}

std::string readAll(const std::string& path) {
  std::string out;
  EXPECT_TRUE(scriptstore::readFile(path, &out).ok);
  return out;
}

TEST(Document, ScriptLoadsClearKeyframesAndSelectionButFailedLoadsKeepThem) {
  platform::testing::ScratchDir dir("framepin-doc");
  const std::string a = (dir / "a.ass").string();
  ASSERT_TRUE(scriptstore::writeFile(a, kScriptA).ok);
  Document doc;
  ASSERT_TRUE(doc.loadScript(a).ok());
  ASSERT_EQ(doc.eventCount(), 2);
  doc.setKeyframe(1, defaultKeyframe(640, 480, 60));
  doc.selectLine(1);
  ASSERT_EQ(doc.keyframes(1).size(), 1u);

  // A file that cannot be read changes nothing and says why.
  const Status missing = doc.loadScript((dir / "missing.ass").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error.find("missing.ass"), std::string::npos) << missing.error;
  EXPECT_EQ(doc.keyframes(1).size(), 1u);
  EXPECT_EQ(doc.selectedLine(), 1);

  // A new script starts without keyframes and without selection; it has no
  // PlayRes lines, so it is placed at what players assume, and says so.
  doc.loadScriptBytes(
      "[Events]\nDialogue: 0,0:00:00.00,0:00:01.00,X,,0,0,0,,a\n"
      "Dialogue: 0,0:00:00.00,0:00:01.00,X,,0,0,0,,b\n",
      "b.ass");
  EXPECT_TRUE(doc.keyframes(0).empty());
  EXPECT_TRUE(doc.keyframes(1).empty());
  EXPECT_EQ(doc.selectedLine(), -1);
  EXPECT_EQ(doc.playRes().x, 384);
  EXPECT_EQ(doc.playRes().y, 288);
  EXPECT_EQ(doc.keyframeAt(0, 0).posX, 192);  // drags start from the centre, not (0,0)
  ASSERT_EQ(doc.loadNotes().size(), 1u);
  EXPECT_EQ(doc.loadNotes()[0],
            "b.ass sets no PlayResX or PlayResY: it is placed at 384 x 288, as players assume.");
}

TEST(PlayRes, MissingValuesAreWhatLibassAssumes) {
  const struct {
    int x, y, wantX, wantY;
    bool assumed;
  } cases[] = {
      {0, 0, 384, 288, true},          {640, 0, 640, 480, true},    {1280, 0, 1280, 1024, true},
      {0, 480, 640, 480, true},        {0, 1024, 1280, 1024, true}, {641, 0, 641, 480, true},
      {1920, 1080, 1920, 1080, false},
  };
  for (const auto& c : cases) {
    const PlayRes r = effectivePlayRes(c.x, c.y);
    EXPECT_EQ(r.x, c.wantX) << c.x << "x" << c.y;
    EXPECT_EQ(r.y, c.wantY) << c.x << "x" << c.y;
    EXPECT_EQ(r.assumed, c.assumed) << c.x << "x" << c.y;
  }
}

TEST(Document, SavingBeforeAnyVideoIsRefusedOnlyWhenKeyframesNeedARate) {
  platform::testing::ScratchDir dir("framepin-doc");
  Document doc;
  doc.loadScriptBytes(kScriptA);
  const std::string out = (dir / "out.ass").string();
  // Nothing edited: the times are the events' own, so saving works.
  ASSERT_TRUE(doc.saveScript(out).ok());
  EXPECT_EQ(
      readAll(out),
      "[Script Info]\r\nPlayResX: 640\r\nPlayResY: 480\r\n\r\n[V4+ Styles]\r\n"
      "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,10,10,"
      "10,1\r\n[Events]\r\n"
      "Comment: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,kept in the header\r\n"
      "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0000,0000,0000,,first\r\n"
      "Dialogue: 0,0:00:02.00,0:00:04.00,Default,,0000,0000,0000,,second\r\n");

  Keyframe k = defaultKeyframe(640, 480, 50);
  doc.setKeyframe(1, k);
  const std::string refused = (dir / "refused.ass").string();
  const Status s = doc.saveScript(refused);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.error.find("Open a video"), std::string::npos) << s.error;
  EXPECT_NE(access(refused.c_str(), F_OK), 0) << "a refused save must not create the file";

  doc.adoptVideo(video25(100));
  ASSERT_TRUE(doc.saveScript(out).ok());
  const std::string saved = readAll(out);
  EXPECT_NE(
      saved.find("Dialogue: 0,0:00:02.00,0:00:04.00,Default,,0000,0000,0000,,{\\pos(320,240)\\frx0.000000"
                 "\\fry0.000000\\frz0.000000\\fscx100.000000\\fscy100.000000}second\r\n"),
      std::string::npos)
      << saved;

  EXPECT_FALSE(doc.saveScript((dir / "no-such-dir").string() + "/x.ass").ok());
}

TEST(Document, SelectingALineJumpsToItsStartOnlyWhenTheFrameIsOutside) {
  Document doc;
  doc.loadScriptBytes(kScriptA);
  // Without a video there is no frame duration: the frame stays.
  doc.setCurrentFrame(10);
  doc.selectLine(1);
  EXPECT_EQ(doc.currentFrame(), 10);

  doc.adoptVideo(video25(500));
  doc.selectLine(1);  // starts 0:00:02.00; frame 10 is 0.4 s
  EXPECT_EQ(doc.selectedLine(), 1);
  EXPECT_EQ(doc.currentFrame(), 50);
  doc.setCurrentFrame(60);
  doc.selectLine(1);  // frame 60 lies inside the line
  EXPECT_EQ(doc.currentFrame(), 60);

  const SelectedLine snap = doc.selectedLineSnapshot();
  EXPECT_EQ(snap.index, 1);
  EXPECT_TRUE(snap.visibleAt(50, doc.frameDuration()));
  // It ends at 0:00:04.00, frame 100, where a player no longer shows it.
  EXPECT_TRUE(snap.visibleAt(99, doc.frameDuration()));
  EXPECT_FALSE(snap.visibleAt(100, doc.frameDuration()));
  EXPECT_FALSE(snap.visibleAt(49, doc.frameDuration()));

  doc.selectLine(7);  // no such event
  EXPECT_EQ(doc.selectedLine(), -1);
  EXPECT_FALSE(doc.selectedLineSnapshot().visibleAt(60, doc.frameDuration()));
}

TEST(Document, TheCurrentFrameWrapsAroundInBothDirections) {
  struct Case {
    long long frame;
    int count;
    int shown;
  } cases[] = {{-1, 100, 99},   {100, 100, 0},
               {250, 100, 50},  {-100, 100, 0},
               {-250, 100, 50}, {0, 1, 0},
               {7, 0, 0},       {LLONG_MIN, 7, static_cast<int>(((LLONG_MIN % 7) + 7) % 7)}};
  for (const Case& c : cases) {
    EXPECT_EQ(wrapFrameNumber(c.frame, c.count), c.shown) << c.frame << " of " << c.count;
  }

  Document doc;
  EXPECT_EQ(doc.shownFrame(), 0);
  doc.adoptVideo(video25(100));
  doc.setCurrentFrame(0);
  doc.stepFrame(-1);
  EXPECT_EQ(doc.currentFrame(), -1);
  EXPECT_EQ(doc.shownFrame(), 99);
  doc.wrapCurrentFrame();
  EXPECT_EQ(doc.currentFrame(), 99);
  doc.setCurrentFrame(INT_MAX);
  doc.stepFrame(INT_MAX);  // saturates instead of overflowing
  EXPECT_EQ(doc.currentFrame(), INT_MAX);
  // A video that cannot be opened changes nothing and says why.
  std::optional<FrameSource> opened;
  const Status bad = doc.openVideo("/nonexistent/clip.mkv", {}, &opened);
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.error.find("/nonexistent/clip.mkv"), std::string::npos) << bad.error;
  EXPECT_FALSE(opened);
  EXPECT_EQ(doc.frameCount(), 100);
  EXPECT_EQ(doc.frameDuration(), 0.04);
  EXPECT_EQ(doc.currentFrame(), INT_MAX);
  // A new video keeps the counter.
  doc.setCurrentFrame(250);
  doc.adoptVideo(video25(300));
  EXPECT_EQ(doc.shownFrame(), 250);
}

}  // namespace
}  // namespace framepin

namespace framepin {
namespace {

// Keyframes at frames 25 and 50 on line 1 and 26/27 on line 0, saved at 25
// fps: the saved file holds the exported pieces and the section.
std::string savedWithKeyframes(const std::string& path) {
  Document doc;
  doc.loadScriptBytes(kScriptA);
  doc.adoptVideo(video25(100));
  Keyframe a = defaultKeyframe(640, 480, 25), b = a;
  b.frame = 50;
  b.posX = 400.25f;
  b.rotZ = 33.3f;
  b.scaleY = 80.5f;
  doc.setKeyframe(1, a);
  doc.setKeyframe(1, b);
  Keyframe c = a;
  c.frame = 26;
  doc.setKeyframe(0, c);
  c.frame = 27;
  c.posY = -0.0001f;
  doc.setKeyframe(0, c);
  EXPECT_TRUE(doc.modified());
  EXPECT_TRUE(doc.saveScript(path).ok());
  EXPECT_FALSE(doc.modified());
  return readAll(path);
}

TEST(StoredKeyframes, ASavedScriptReopensAsTheLinesTheUserPlaced) {
  platform::testing::ScratchDir dir("framepin-doc");
  const std::string path = (dir / "saved.ass").string();
  const std::string saved = savedWithKeyframes(path);
  // The section comes after the events; none of its lines is an event or a style.
  const size_t section = saved.find("\r\n[framepin Keyframes]\r\n");
  ASSERT_NE(section, std::string::npos) << saved;
  EXPECT_GT(section, saved.rfind("Dialogue:"));
  for (const char* key : {"\nDialogue:", "\nComment:", "\nStyle:"})
    EXPECT_EQ(saved.find(key, section), std::string::npos) << key;
  EXPECT_NE(saved.find("Line: 25/1,0,0:00:02.00,0:00:04.00,Default,,0000,0000,0000,,second\r\n"
                       "Keyframe: 25:320,240,0,0,0,100,100\r\n"
                       "Keyframe: 50:400.25,240,0,0,33.3,100,80.5\r\n"),
            std::string::npos)
      << saved;

  Document doc;
  ASSERT_TRUE(doc.loadScript(path).ok());
  EXPECT_TRUE(doc.loadNotes().empty());
  ASSERT_EQ(doc.eventCount(), 2);  // the user's two lines, not their pieces
  EXPECT_EQ(doc.script().events[1].text, "second");
  EXPECT_EQ(doc.script().events[1].start, 2000);
  ASSERT_EQ(doc.keyframes(1).size(), 2u);
  EXPECT_EQ(doc.keyframes(1)[1].posX, 400.25f);
  EXPECT_EQ(doc.keyframes(1)[1].rotZ, 33.3f);
  ASSERT_EQ(doc.keyframes(0).size(), 2u);
  EXPECT_EQ(doc.storedRate(1), (FrameRate{25, 1}));
  EXPECT_EQ(doc.script().headerText.find("framepin Keyframes"), std::string::npos)
      << "the section is consumed";
  EXPECT_FALSE(doc.modified());
  // Saved again without a video (the stored rate gives the times), it is the
  // same file: the section is written once, the pieces stay exactly as they were.
  const std::string again = (dir / "again.ass").string();
  ASSERT_TRUE(doc.saveScript(again).ok());
  EXPECT_EQ(readAll(again), saved);
}

TEST(StoredKeyframes, EditedPiecesStayPlainLinesAndSaySo) {
  platform::testing::ScratchDir dir("framepin-doc");
  const std::string path = (dir / "saved.ass").string();
  std::string saved = savedWithKeyframes(path);
  // Another editor moved one piece of line 1.
  const size_t at = saved.find("\\pos(400,240)");
  ASSERT_NE(at, std::string::npos) << saved;
  saved.replace(at, 13, "\\pos(410,240)");
  Document doc;
  doc.loadScriptBytes(saved, "edited.ass");
  ASSERT_EQ(doc.loadNotes().size(), 1u);
  EXPECT_NE(doc.loadNotes()[0].find("edited.ass: the pieces of \"second\" no longer match"),
            std::string::npos)
      << doc.loadNotes()[0];
  // Line 0 folds, line 1's pieces (the move and the tail) stay as two lines.
  EXPECT_EQ(doc.eventCount(), 3);
  EXPECT_EQ(doc.keyframes(0).size(), 2u);
  EXPECT_TRUE(doc.keyframes(1).empty());

  // A script saved by hand or by an older framepin loads as it always did.
  doc.loadScriptBytes(kScriptA);
  EXPECT_EQ(doc.eventCount(), 2);
  EXPECT_TRUE(doc.loadNotes().empty());

  // A section entry that cannot be read is named; its pieces stay.
  const size_t line = saved.find("Keyframe: 25:");
  saved.replace(line, 13, "Keyframe: x5:");
  doc.loadScriptBytes(saved, "bad.ass");
  bool named = false;
  for (const std::string& n : doc.loadNotes()) named |= n.find("cannot be read") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST(StoredKeyframes, AVideoOfAnotherRateIsNamed) {
  platform::testing::ScratchDir dir("framepin-doc");
  const std::string path = (dir / "saved.ass").string();
  savedWithKeyframes(path);
  Document doc;
  ASSERT_TRUE(doc.loadScript(path).ok());
  doc.adoptVideo(video25(100));
  EXPECT_EQ(doc.rateNote(), "");
  VideoInfo ntsc = video25(100);
  ntsc.rateNumerator = 30000;
  ntsc.rateDenominator = 1001;
  doc.adoptVideo(ntsc);
  EXPECT_EQ(
      doc.rateNote(),
      "The stored keyframes were counted at 25 fps and this video runs at 29.97 fps: they stay on their "
      "frames, so their times change when saved.");
}

TEST(KeyframeArgument, WritesWhatReadsBackToTheSameFloats) {
  for (float v : {0.1f, 1e-7f, 123456.78f, -33.3f, 1.0f / 3}) {
    Keyframe k;
    k.frame = 7;
    k.posX = v;
    k.rotZ = -v;
    Keyframe back;
    ASSERT_TRUE(parseKeyframeArgument(formatKeyframeArgument(k), &back)) << formatKeyframeArgument(k);
    EXPECT_EQ(back, k) << formatKeyframeArgument(k);
  }
}

}  // namespace
}  // namespace framepin
