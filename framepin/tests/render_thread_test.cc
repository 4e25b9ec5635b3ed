#include "render_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "mutex.h"
#include "preview.h"
#include "subtitle_mask.h"
#include "test_clip.h"

namespace framepin {
namespace {

using namespace std::chrono_literals;
using platform::threads::Mutex;
using platform::threads::MutexLock;

// What the render thread showed last, as a window would keep it.
class Shown {
 public:
  RenderThread::ShownCallback callback() {
    return [this](const Picture& p, int frame) {
      MutexLock lock(mu_);
      last_ = p;
      frame_ = frame;
      ++count_;
      if (frame < lowest_) lowest_ = frame;
      if (frame > highest_) highest_ = frame;
      if (frame < previous_) wrapped_ = true;
      previous_ = frame;
    };
  }
  long long count() const {
    MutexLock lock(mu_);
    return count_;
  }
  Picture last() const {
    MutexLock lock(mu_);
    return last_;
  }
  int frame() const {
    MutexLock lock(mu_);
    return frame_;
  }
  bool wrapped() const {
    MutexLock lock(mu_);
    return wrapped_;
  }
  int highest() const {
    MutexLock lock(mu_);
    return highest_;
  }

 private:
  mutable Mutex mu_;
  Picture last_ GUARDED_BY(mu_);
  int frame_ GUARDED_BY(mu_) = -1;
  long long count_ GUARDED_BY(mu_) = 0;
  int lowest_ GUARDED_BY(mu_) = 1 << 30;
  int highest_ GUARDED_BY(mu_) = -1;
  int previous_ GUARDED_BY(mu_) = -1;
  bool wrapped_ GUARDED_BY(mu_) = false;
};

// Polls `done` for up to 20 s (sanitizer builds draw slowly).
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// Waits until the render thread has looked at its hand-overs `n` more
// times: whatever it would do unasked, it had the chance to do.
bool idleLooks(const RenderThread& thread, int n = 20) {
  const long long until = thread.looks() + n;
  return eventually([&] { return thread.looks() >= until; });
}

bool isRed(const Picture& p, int x, int y) {
  const uint8_t* px = p.pixel(x, y);
  return px[0] < 10 && px[1] < 10 && px[2] > 245;
}
bool isBlue(const Picture& p, int x, int y) {
  const uint8_t* px = p.pixel(x, y);
  return px[0] == 255 && px[1] == 0 && px[2] == 0;
}

Picture redSquareMask() {
  Picture m;
  m.resize(kMaskSize, kMaskSize);
  std::fill(m.bytes.begin(), m.bytes.end(), 0);
  for (int y = 512 - 30; y < 512 + 30; ++y)
    for (int x = 512 - 30; x < 512 + 30; ++x) {
      uint8_t* px = m.pixel(x, y);
      px[2] = 255, px[3] = 255;
    }
  return m;
}

SelectedLine lineFromTo(int start, int end) {
  SelectedLine line;
  line.index = 0;
  line.start = start;
  line.end = end;
  line.playResX = 160;
  line.playResY = 120;
  return line;
}

TEST(RenderThread, DrawsAsOftenAsTheRedrawCounterAsks) {
  Shown shown;
  RenderThread thread(shown.callback());
  thread.start(160, 120);
  ASSERT_TRUE(eventually([&] { return thread.deviceState() != RenderThread::DeviceState::starting; }));
  ASSERT_EQ(thread.deviceState(), RenderThread::DeviceState::ready) << thread.deviceError();
  ASSERT_TRUE(idleLooks(thread));
  EXPECT_EQ(shown.count(), 0);  // nothing asked for yet

  thread.requestRedraw(2);
  ASSERT_TRUE(eventually([&] { return shown.count() == 2; }));
  ASSERT_TRUE(idleLooks(thread));
  EXPECT_EQ(shown.count(), 2);
  EXPECT_EQ(thread.picturesDrawn(), 2);
  const Picture p = shown.last();
  ASSERT_EQ(p.width, 160);
  ASSERT_EQ(p.height, 120);
  EXPECT_TRUE(isBlue(p, 80, 60));

  thread.resize(90, 40);
  thread.requestRedraw(1);
  ASSERT_TRUE(eventually([&] { return shown.count() == 3; }));
  EXPECT_EQ(shown.last().width, 90);
  EXPECT_EQ(shown.last().height, 40);
}

TEST(RenderThread, HandsOverTheMaskAndTheLineAndShowsTheLineOnlyInItsTimes) {
  Shown shown;
  RenderThread thread(shown.callback());
  thread.start(160, 120);
  thread.setMask(redSquareMask());
  thread.setLine(lineFromTo(0, 1000));  // without a video the time is 0
  thread.requestRedraw(1);
  ASSERT_TRUE(eventually([&] { return shown.count() == 1; }));
  // The default keyframe puts the mask's centre at the script's centre.
  EXPECT_TRUE(isRed(shown.last(), 80, 60));
  EXPECT_TRUE(isBlue(shown.last(), 80 + 40, 60));

  thread.setLine(lineFromTo(500, 1000));  // not on screen at time 0
  thread.requestRedraw(1);
  ASSERT_TRUE(eventually([&] { return shown.count() == 2; }));
  EXPECT_TRUE(isBlue(shown.last(), 80, 60));

  thread.setLine(SelectedLine{});  // nothing selected
  thread.requestRedraw(1);
  ASSERT_TRUE(eventually([&] { return shown.count() == 3; }));
  EXPECT_TRUE(isBlue(shown.last(), 80, 60));
}

TEST(RenderThread, StopsInOrderAndIgnoresLateHandOffs) {
  Shown shown;
  {
    RenderThread never(shown.callback());  // never started: nothing to stop
  }
  RenderThread thread(shown.callback());
  thread.start(64, 64);
  thread.requestRedraw(1);
  ASSERT_TRUE(eventually([&] { return shown.count() == 1; }));
  thread.setPlaying(true);
  thread.stop();
  const long long after = shown.count();
  thread.setMask(redSquareMask());
  thread.setLine(lineFromTo(0, 1000));
  thread.requestRedraw(2);
  // stop() joined the thread: nothing looks at these hand-offs any more.
  const long long looks = thread.looks();
  thread.stop();
  EXPECT_EQ(thread.looks(), looks);
  EXPECT_EQ(shown.count(), after);
  thread.stop();  // idempotent
}

TEST(RenderThread, ADeviceThatCannotBeMadeIsAStateOfItsOwn) {
  Shown shown;
  RenderThread thread(shown.callback());
  thread.start(0, 0);  // no framebuffer of that size
  ASSERT_TRUE(eventually([&] { return thread.deviceState() != RenderThread::DeviceState::starting; }));
  EXPECT_EQ(thread.deviceState(), RenderThread::DeviceState::failed);
  EXPECT_FALSE(thread.deviceError().empty());
  thread.requestRedraw(2);
  thread.setMask(redSquareMask());
  thread.stepFrame(3);
  EXPECT_EQ(thread.currentFrame(), 3);
  // A failed device ends the thread: it never looks at a request.
  EXPECT_EQ(thread.looks(), 0);
  EXPECT_EQ(shown.count(), 0);
}

TEST(RenderThread, WindowThreadEditsWhileTheRenderThreadDraws) {
  // Runs under ThreadSanitizer: every hand-off races the render thread on
  // purpose, and no access may go unguarded.
  Shown shown;
  RenderThread thread(shown.callback());
  thread.start(96, 64);
  for (int i = 0; i < 200; ++i) {
    SelectedLine line = lineFromTo(0, 1000);
    Keyframe k;
    k.frame = 0;
    k.posX = 40.0f + i % 40;
    k.posY = 60;
    k.rotZ = static_cast<float>(i);
    line.keyframes.push_back(k);
    thread.setLine(std::move(line));
    if (i % 50 == 0) thread.setMask(redSquareMask());
    thread.stepFrame(i % 2 ? 1 : -1);
    thread.requestRedraw(2);
    if (i % 20 == 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(eventually([&] { return shown.count() >= 2; }));
  EXPECT_EQ(thread.currentFrame(), 0);  // +1 and -1 alternately, and no video to wrap by
}

class RenderThreadPlayback : public ::testing::Test {
 protected:
  void SetUp() override { clip_ = makeTestClip("play10.avi", 10, 160, 120, 25); }
  std::string clip_;
};

TEST_F(RenderThreadPlayback, PlayingAdvancesByTheClockAndWrapsAround) {
  OpenResult opened = FrameSource::open(clip_);
  ASSERT_TRUE(opened.source) << opened.status.error;
  Shown shown;
  RenderThread thread(shown.callback());
  thread.start(160, 120);
  thread.setVideo(std::move(opened.source));
  thread.setCurrentFrame(3);
  thread.requestRedraw(1);
  ASSERT_TRUE(eventually([&] { return shown.count() == 1; }));
  EXPECT_EQ(shown.frame(), 3);
  // The clip's picture, not the blue clear.
  EXPECT_FALSE(isBlue(shown.last(), 80, 60));

  // Stopped: the frame stays while the thread keeps looking.
  ASSERT_TRUE(idleLooks(thread));
  EXPECT_EQ(thread.currentFrame(), 3);
  EXPECT_EQ(shown.count(), 1);

  const auto t0 = std::chrono::steady_clock::now();
  thread.setPlaying(true);
  // 10 frames at 25 fps: past the last frame, then on from frame 0.
  ASSERT_TRUE(eventually([&] { return shown.wrapped(); }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  thread.setPlaying(false);
  // The clock, not the drawing, moves the counter: 7 frames to the end
  // cannot come sooner than their 0.28 s (a slow machine only takes longer).
  EXPECT_LE(7, static_cast<int>(seconds * 25) + 1) << seconds << " s";
  EXPECT_LE(shown.highest(), 9);
  const int stoppedAt = thread.currentFrame();
  EXPECT_GE(stoppedAt, 0);
  EXPECT_LT(stoppedAt, 10);
  ASSERT_TRUE(idleLooks(thread));
  EXPECT_EQ(thread.currentFrame(), stoppedAt);
}

TEST_F(RenderThreadPlayback, PlayingForASecondAdvancesAboutTwentyFiveFrames) {
  OpenResult opened = FrameSource::open(makeTestClip("play100.avi", 100, 64, 48, 25));
  ASSERT_TRUE(opened.source) << opened.status.error;
  Shown shown;
  RenderThread thread(shown.callback());
  thread.start(64, 48);
  thread.setVideo(std::move(opened.source));
  thread.requestRedraw(1);
  ASSERT_TRUE(eventually([&] { return shown.count() == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  thread.setPlaying(true);
  // Playing until 25 frames have passed: never ahead of the clock, and (the
  // remainder of each advance is dropped, so slow rounds lose a little)
  // not far behind it.
  ASSERT_TRUE(eventually([&] { return thread.currentFrame() >= 25; }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  thread.setPlaying(false);
  const int frames = thread.currentFrame();
  EXPECT_LE(frames, static_cast<int>(seconds * 25) + 1) << seconds << " s";
  EXPECT_GE(frames, static_cast<int>(seconds * 25 * 0.6)) << seconds << " s";
}

// Beyond 5K a picture is let go once uploaded and, for a smaller view,
// uploaded at the view's size; the threshold is lowered here so that a
// small clip takes that path. Stepping back and resizing decode nothing
// anew, and a view of the video's size shows exactly what the usual path
// shows.
TEST(PreviewOfALargeVideo, ScalesToASmallerViewAndMatchesTheUsualPathAtFullSize) {
  // One group of pictures: the frames before the one shown are kept, and
  // stepping back needs no decoding.
  const std::string clip = scratchDir() + "/large.mkv";
  ASSERT_EQ(
      std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=25 -frames:v 12 "
                   "-c:v libx264 -preset ultrafast -g 12 -pix_fmt yuv420p '" +
                   clip + "'")
                      .c_str()),
      0);
  auto draw = [&](bool large, const std::vector<std::pair<int, int>>& views, std::vector<Picture>* shown,
                  int64_t* decodedAfterFirst) {
    Preview::setLargeFrameBytesForTests(large ? 0 : size_t{64} << 20);
    OpenResult opened = FrameSource::open(clip);
    ASSERT_TRUE(opened.source) << opened.status.error;
    std::string error;
    std::unique_ptr<Preview> preview = Preview::create(views[0].first, views[0].second, &error);
    ASSERT_TRUE(preview) << error;
    preview->setVideo(std::move(opened.source));
    int frame = 10;
    shown->push_back(preview->render(&frame));
    *decodedAfterFirst = preview->video()->stats().framesDecoded;
    for (size_t i = 1; i < views.size(); ++i) {
      ASSERT_TRUE(preview->resize(views[i].first, views[i].second));
      frame = 9;  // one step back, then redrawn at each size
      shown->push_back(preview->render(&frame));
    }
    EXPECT_EQ(preview->video()->stats().framesDecoded, *decodedAfterFirst) << (large ? "large" : "usual");
  };
  const std::vector<std::pair<int, int>> views = {{160, 120}, {160, 120}, {320, 240}, {200, 100}};
  std::vector<Picture> usual, large;
  int64_t decodedUsual = 0, decodedLarge = 0;
  ASSERT_NO_FATAL_FAILURE(draw(false, views, &usual, &decodedUsual));
  ASSERT_NO_FATAL_FAILURE(draw(true, views, &large, &decodedLarge));
  Preview::setLargeFrameBytesForTests(size_t{64} << 20);
  ASSERT_EQ(usual.size(), large.size());
  for (size_t i = 0; i < views.size(); ++i) {
    const auto [w, h] = views[i];
    ASSERT_EQ(large[i].width, w);
    ASSERT_EQ(large[i].height, h);
    if (w == 320) {
      EXPECT_TRUE(large[i].bytes == usual[i].bytes) << "at the video's size";
      continue;
    }
    // Filtered by swscale instead of the GPU: close, not equal.
    long long sum = 0;
    for (size_t b = 0; b < large[i].bytes.size(); ++b) sum += std::abs(large[i].bytes[b] - usual[i].bytes[b]);
    EXPECT_LT(static_cast<double>(sum) / static_cast<double>(large[i].bytes.size()), 6.0)
        << "view " << w << "x" << h << " (picture " << i << ")";
  }
  // The step back shows the frame before, not the one scaled before it.
  EXPECT_FALSE(large[0].bytes == large[1].bytes);
}

}  // namespace
}  // namespace framepin
