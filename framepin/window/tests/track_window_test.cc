// Tracking, importing and Undo in the main window: a real GTK window on the
// test's own Xvfb display, the tracker on its worker thread over clips that
// ffmpeg draws with a known path (framepin/tests/make_track_clips.sh).
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "main_window.h"
#include "scratch_dir.h"
#include "ui_testing.h"

namespace framepin {
namespace {

namespace uit = platform::ui::testing;

const std::string kClips = FRAMEPIN_TRACK_CLIP_DIR;

// The script has the clips' own size, so script units are video pixels; the
// line covers frames 0 to 39 at 25 fps (a player shows it before 1.60 s).
constexpr const char* kScript =
    "[Script Info]\r\nPlayResX: 320\r\nPlayResY: 240\r\n\r\n"
    "[V4+ Styles]\r\n"
    "Style: Default,DejaVu "
    "Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,0,0,5,0,"
    "0,0,1\r\n\r\n"
    "[Events]\r\n"
    "Dialogue: 0,0:00:00.00,0:00:01.60,Default,,0000,0000,0000,,MM\r\n";

double moveX(int n) {
  return 80 + 3.0 * n;
}
double moveY(int n) {
  return 90 + 1.5 * n + 8 * std::sin(n / 4.0);
}

class TrackWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", scratch_.path().c_str(), 1);
    std::string why;
    ASSERT_TRUE(uit::openDisplay(&why)) << why;
    script_ = (scratch_ / "sign.ass").string();
    std::ofstream(script_, std::ios::binary) << kScript;
    MainWindow::Options o;
    o.fileDialog = [this](const platform::ui::FileDialogRequest&) -> std::optional<std::string> {
      if (answers_.empty()) return std::nullopt;
      std::string a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
    o.askSaveChanges = [](GtkWindow*, const std::string&) { return SaveChanges::discard; };
    w_ = std::make_unique<MainWindow>(std::move(o));
    ASSERT_TRUE(uit::pumpUntil([this] { return gtk_widget_get_mapped(w_->view()); }));
  }
  void TearDown() override {
    if (GtkWindow* box = uit::visibleMessageBox()) gtk_widget_destroy(GTK_WIDGET(box));
    w_.reset();
  }
  // Opens the clip and the script and puts the line on the patch at frame 0.
  void open(const std::string& clip, float x, float y) {
    answers_.push_back(kClips + "/" + clip);
    w_->openVideo();
    ASSERT_TRUE(uit::pumpUntil([this] { return !w_->opening(); }, 20000));
    answers_.push_back(script_);
    w_->openScript();
    ASSERT_EQ(w_->document().eventCount(), 1);
    w_->selectLine(0);
    w_->setCurrentFrame(0);
    Keyframe k = defaultKeyframe(320, 240, 0);
    k.posX = x;
    k.posY = y;
    w_->document().setKeyframe(0, k);
  }

  platform::testing::ScratchDir scratch_{"framepin-track-window"};
  std::string script_;
  std::vector<std::string> answers_;
  std::unique_ptr<MainWindow> w_;
};

TEST_F(TrackWindow, TracksOnItsOwnThreadAndUndoBringsTheKeyframesBack) {
  ASSERT_NO_FATAL_FAILURE(open("track_move.mkv", 80, 90));
  const KeyframeList before = w_->document().keyframes(0);
  uit::pressKey(GTK_WIDGET(w_->window()), GDK_t);
  EXPECT_TRUE(w_->tracking());
  // The window stays live while the worker tracks: steps are taken at once.
  w_->stepFrame(1);
  ASSERT_TRUE(uit::pumpUntil([this] { return !w_->tracking(); }, 30000)) << w_->statusText();
  EXPECT_EQ(w_->statusText(), "Tracked 40 frames, 0 to 39.");
  EXPECT_EQ(uit::visibleMessageBox(), nullptr);
  const KeyframeList& k = w_->document().keyframes(0);
  ASSERT_EQ(k.size(), 40u);
  for (const Keyframe& f : k) {
    EXPECT_NEAR(f.posX, moveX(f.frame), 1.5) << f.frame;
    EXPECT_NEAR(f.posY, moveY(f.frame), 1.5) << f.frame;
  }
  EXPECT_EQ(w_->document().positionDigits(0), PositionDigits::hundredths);
  EXPECT_TRUE(w_->document().modified());

  uit::pressKey(GTK_WIDGET(w_->window()), GDK_z, GDK_CONTROL_MASK);
  EXPECT_EQ(w_->document().keyframes(0), before);
  EXPECT_EQ(w_->document().positionDigits(0), PositionDigits::whole);
  EXPECT_FALSE(w_->canUndo());
  // One level: a second Undo has nothing left.
  w_->undo();
  EXPECT_EQ(w_->statusText(), "Nothing to undo.");
  EXPECT_EQ(w_->document().keyframes(0), before);
}

TEST_F(TrackWindow, AShiftDragInTheViewGivesTheRegionToTrack) {
  // The line sits away from the patch: its own ink would follow the still
  // background.
  ASSERT_NO_FATAL_FAILURE(open("track_move.mkv", 250, 200));
  GtkAllocation a;
  gtk_widget_get_allocation(w_->view(), &a);
  const double sx = a.width / 320.0, sy = a.height / 240.0;
  const guint held = GDK_SHIFT_MASK | GDK_BUTTON1_MASK;
  uit::pressButton(w_->view(), 1, (moveX(0) - 32) * sx, (moveY(0) - 32) * sy, GDK_SHIFT_MASK);
  uit::movePointer(w_->view(), moveX(0) * sx, moveY(0) * sy, held);
  uit::releaseButton(w_->view(), 1, (moveX(0) + 32) * sx, (moveY(0) + 32) * sy, held);
  ASSERT_TRUE(w_->regionToTrack());
  EXPECT_NEAR(w_->regionToTrack()->centreX(), moveX(0), 1);
  EXPECT_NEAR(w_->regionToTrack()->width, 64, 2);
  EXPECT_NE(w_->statusText().find("for the next Track"), std::string::npos) << w_->statusText();
  // The drag drew a region and wrote no keyframe.
  EXPECT_EQ(w_->document().keyframes(0).size(), 1u);

  w_->track();
  EXPECT_FALSE(w_->regionToTrack());  // used once
  ASSERT_TRUE(uit::pumpUntil([this] { return !w_->tracking(); }, 30000)) << w_->statusText();
  const KeyframeList& k = w_->document().keyframes(0);
  ASSERT_EQ(k.size(), 40u);
  for (const Keyframe& f : k) {
    EXPECT_NEAR(f.posX - 250, moveX(f.frame) - moveX(0), 1.5) << f.frame;
    EXPECT_NEAR(f.posY - 200, moveY(f.frame) - moveY(0), 1.5) << f.frame;
  }
}

TEST_F(TrackWindow, EscapeStopsTheTrackAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(open("track_move.mkv", 80, 90));
  const KeyframeList before = w_->document().keyframes(0);
  w_->track();
  ASSERT_TRUE(w_->tracking());
  uit::pressKey(GTK_WIDGET(w_->window()), GDK_Escape);
  EXPECT_FALSE(w_->tracking());
  EXPECT_NE(w_->statusText().find("cancelled"), std::string::npos) << w_->statusText();
  // Whatever the worker posted before it stopped changes nothing now.
  uit::pumpFor(200);
  EXPECT_EQ(w_->document().keyframes(0), before);
  EXPECT_FALSE(w_->canUndo());

  // A track started at once after a cancelled one is not ended by what the
  // cancelled one had posted.
  w_->track();
  uit::pressKey(GTK_WIDGET(w_->window()), GDK_Escape);
  w_->track();
  ASSERT_TRUE(w_->tracking());
  ASSERT_TRUE(uit::pumpUntil([this] { return !w_->tracking(); }, 30000)) << w_->statusText();
  EXPECT_EQ(w_->statusText(), "Tracked 40 frames, 0 to 39.");
  EXPECT_EQ(w_->document().keyframes(0).size(), 40u);
}

TEST_F(TrackWindow, ALostTrackSaysWhereAndKeepsWhatWasTracked) {
  ASSERT_NO_FATAL_FAILURE(open("track_leave.mkv", 160, 120));
  w_->track();
  ASSERT_TRUE(uit::pumpUntil([] { return uit::visibleMessageBox() != nullptr; }, 30000)) << w_->statusText();
  const std::string text = uit::messageText(uit::visibleMessageBox());
  EXPECT_NE(text.find("lost at frame"), std::string::npos) << text;
  const KeyframeList& k = w_->document().keyframes(0);
  ASSERT_GE(k.size(), 12u);
  EXPECT_NE(text.find("lost at frame " + std::to_string(k.back().frame + 1)), std::string::npos) << text;
  EXPECT_NEAR(k.back().posX, 160 + 10.0 * k.back().frame, 1.5);
}

TEST_F(TrackWindow, ImportsTrackingDataThroughTheFileMenuAndRefusesABadFile) {
  ASSERT_NO_FATAL_FAILURE(open("track_move.mkv", 100, 100));
  w_->setCurrentFrame(4);
  const std::string data = (scratch_ / "data.txt").string();
  std::ofstream(data, std::ios::binary)
      << "Adobe After Effects 6.0 Keyframe Data\n\n\tUnits Per Second\t25\n\tSource Width\t640\n"
         "\tSource Height\t480\n\nPosition\n\tFrame\tX pixels\tY pixels\tZ pixels\n\t0\t10\t10\t0\n"
         "\t2\t30\t50\t0\n\nEnd of Keyframe Data\n";
  answers_.push_back(data);
  w_->importTrackingData();
  const KeyframeList& k = w_->document().keyframes(0);
  ASSERT_EQ(k.size(), 3u);  // frame 0 as placed, frames 4 and 6 from the data
  EXPECT_EQ(k[2].frame, 6);
  EXPECT_FLOAT_EQ(k[2].posX, 110);  // 20 source pixels are 10 script units
  EXPECT_FLOAT_EQ(k[2].posY, 120);
  w_->undo();
  EXPECT_EQ(w_->document().keyframes(0).size(), 1u);

  std::ofstream(data, std::ios::binary) << "Adobe After Effects 6.0 Keyframe Data\n\nPosition\n\t0\t1\t2\n";
  answers_.push_back(data);
  w_->importTrackingData();
  ASSERT_TRUE(uit::pumpUntil([] { return uit::visibleMessageBox() != nullptr; }));
  EXPECT_NE(uit::messageText(uit::visibleMessageBox()).find("line 4"), std::string::npos);
  EXPECT_EQ(w_->document().keyframes(0).size(), 1u);
}

}  // namespace
}  // namespace framepin
