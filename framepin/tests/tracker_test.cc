/*
 * Checks the region tracker against clips whose motion is known as formulas. A Truth gives the
 * patch's place, size and turn at any frame; the starting region is cut from it, and the tracked
 * result is compared with it frame by frame. Other tests cover how a run ends when the patch is
 * lost, the caller cancels or the request is refused. The last two need no video: they turn
 * hand-made tracked frames into keyframes and merge keyframes into an existing line.
 */
#include "tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace framepin {
namespace {

const std::string kClips = FRAMEPIN_TRACK_CLIP_DIR;

// The paths make_track_clips.sh draws: the patch's centre, its scale and its
// clockwise turn in radians at frame n.
struct Truth {
  std::function<double(int)> x, y, scale, angle;
};

const Truth kMove{[](int n) { return 80 + 3.0 * n; },
                  [](int n) { return 90 + 1.5 * n + 8 * std::sin(n / 4.0); }, [](int) { return 1.0; },
                  [](int) { return 0.0; }};
// One degree and one percent are added per frame. At frame 10 the centre is (170, 110), the scale
// 1.1 and the turn 10 degrees.
const Truth kTurn{[](int n) { return 150 + 2.0 * n; }, [](int n) { return 120.0 - n; },
                  [](int n) { return 1 + 0.01 * n; }, [](int n) { return n * std::numbers::pi / 180; }};
const Truth kLeave{[](int n) { return 160 + 10.0 * n; }, [](int) { return 120.0; }, [](int) { return 1.0; },
                   [](int) { return 0.0; }};

FrameSource openClip(const std::string& name) {
  OpenResult r = FrameSource::open(kClips + "/" + name);
  if (!r.source) ADD_FAILURE() << r.status.error;
  return std::move(*r.source);
}

// The patch is 64 pixels wide at scale 1. The box stays upright and ignores the turn: at frame 10
// of kTurn it is 70.4 pixels wide and starts at (134.8, 74.8).
TrackRegion patchAt(const Truth& t, int frame) {
  const double half = 32 * t.scale(frame);
  return TrackRegion{t.x(frame) - half, t.y(frame) - half, 2 * half, 2 * half};
}

// Compares every tracked frame with the truth: the region's centre within
// 0.5 px on average and 1.5 px at worst, the scale within 1 %, the turn
// within half a degree.
void expectOnTruth(const TrackResult& r, const TrackRegion& region, const Truth& t, int from) {
  // Leaves this helper early, since the average at the end divides by the number of frames.
  ASSERT_FALSE(r.frames.empty());
  double sum = 0, worst = 0;
  for (const TrackedFrame& f : r.frames) {
    // A tracked frame maps points of the starting frame to its own, so the starting centre must
    // land on the patch's present centre.
    const double ex = f.mapX(region.centreX(), region.centreY()) - t.x(f.frame);
    const double ey = f.mapY(region.centreX(), region.centreY()) - t.y(f.frame);
    const double e = std::hypot(ex, ey);
    sum += e;
    worst = std::max(worst, e);
    // The tracker's scale is relative to the starting frame, not to the clip's first. Started at
    // frame 10, it should report 1.29 / 1.1, about 1.173, at frame 29.
    EXPECT_NEAR(f.scale(), t.scale(f.frame) / t.scale(from), 0.01 * t.scale(f.frame)) << "frame " << f.frame;
    // The truth turns clockwise and rotation() counts the other way, hence the minus sign: from
    // frame 10 to 29 the expected value is -19.
    EXPECT_NEAR(f.rotation(), -(t.angle(f.frame) - t.angle(from)) * 180 / std::numbers::pi, 0.5)
        << "frame " << f.frame;
  }
  EXPECT_LE(sum / static_cast<double>(r.frames.size()), 0.5);
  EXPECT_LE(worst, 1.5);
}

TEST(Tracker, FollowsTheTruthForwardAndBackward) {
  const struct {
    const char* clip;
    const Truth* truth;
    int from, to;
  } cases[] = {
      {"track_move.mkv", &kMove, 0, 39},
      {"track_move.mkv", &kMove, 39, 5},
      {"track_turn.mkv", &kTurn, 0, 29},
      {"track_turn.mkv", &kTurn, 10, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " from " + std::to_string(c.from) + " to " + std::to_string(c.to));
    FrameSource source = openClip(c.clip);
    TrackSettings settings;
    settings.region = patchAt(*c.truth, c.from);
    settings.from = c.from;
    settings.to = c.to;
    int calls = 0;
    // Called once for each frame after the starting one, with done counting up from 1 even when
    // the track runs backward. Returning true lets it go on.
    settings.progress = [&](int done, int total) {
      EXPECT_EQ(done, ++calls);
      EXPECT_EQ(total, std::abs(c.to - c.from));
      return true;
    };
    const TrackResult r = trackRegion(source, settings);
    EXPECT_EQ(r.outcome, TrackOutcome::complete) << r.message;
    // The starting frame is part of the result, so 39 to 5 gives 35 frames, listed in the order
    // they were tracked.
    ASSERT_EQ(r.frames.size(), static_cast<size_t>(std::abs(c.to - c.from) + 1));
    EXPECT_EQ(r.frames.front().frame, c.from);
    EXPECT_EQ(r.frames.back().frame, c.to);
    expectOnTruth(r, settings.region, *c.truth, c.from);
  }
}

TEST(Tracker, StopsWhereThePatchLeavesThePicture) {
  FrameSource source = openClip("track_leave.mkv");
  TrackSettings settings;
  settings.region = patchAt(kLeave, 0);
  settings.to = 29;
  const TrackResult r = trackRegion(source, settings);
  ASSERT_EQ(r.outcome, TrackOutcome::lost) << r.message;
  // The centre reaches the right edge at frame 16 and is past it at 17.
  EXPECT_GE(r.lostFrame, 12);
  EXPECT_LE(r.lostFrame, 17);
  EXPECT_EQ(r.frames.size(), static_cast<size_t>(r.lostFrame));
  EXPECT_NE(r.message.find("frame " + std::to_string(r.lostFrame)), std::string::npos) << r.message;
  expectOnTruth(r, settings.region, kLeave, 0);
}

TEST(Tracker, CancelsAndRefusesWhatCannotStart) {
  FrameSource source = openClip("track_move.mkv");
  TrackSettings settings;
  settings.region = patchAt(kMove, 0);
  settings.to = 39;
  // Says no on the third call.
  settings.progress = [](int done, int) { return done < 3; };
  TrackResult r = trackRegion(source, settings);
  EXPECT_EQ(r.outcome, TrackOutcome::cancelled);
  // The frame reported by the cancelling call is kept: the starting frame and three tracked ones.
  EXPECT_EQ(r.frames.size(), 4u);

  // Frame 40 is one past the clip's last, and the first region begins to the right of the picture.
  const struct {
    TrackRegion region;
    int from, to;
    const char* says;
  } refused[] = {
      {{400, 10, 64, 64}, 0, 10, "outside the picture"},
      {{10, 10, 0, 64}, 0, 10, "outside the picture"},
      {patchAt(kMove, 0), 0, 40, "out of range"},
      {patchAt(kMove, 0), -1, 10, "out of range"},
  };
  for (const auto& c : refused) {
    settings.region = c.region;
    settings.from = c.from;
    settings.to = c.to;
    settings.progress = nullptr;
    r = trackRegion(source, settings);
    EXPECT_EQ(r.outcome, TrackOutcome::failed);
    EXPECT_TRUE(r.frames.empty());
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
  }
}

TEST(Tracker, KeyframesFollowTheRegionInScriptUnits) {
  Keyframe start;
  start.posX = 300;  // script units; the video is half the script's size
  start.posY = 200;
  start.scaleX = 80;
  start.scaleY = 120;
  start.rotZ = 10;
  start.rotX = 5;
  const TrackRegion region{90, 90, 20, 20};  // centre (100, 100) in video pixels
  TrackedFrame moved{7, 1, 0, 10.25, -4.5};
  // Turned 90 degrees clockwise on screen and doubled, about the centre.
  TrackedFrame turned{8, 0, 2, 0, 0};
  // With the offsets still zero, the map gives only the turned and doubled centre. The difference
  // is the offset that brings it back to (100, 100).
  turned.tx = 100 - turned.mapX(100, 100);
  turned.ty = 100 - turned.mapY(100, 100);
  const PlayRes res{640, 480, false};

  // The two flags leave scale and turn out, so the line only shifts with the region's centre. At
  // two script units a pixel, 10.25 and -4.5 pixels move it from (300, 200) to (320.5, 191).
  KeyframeList plain = keyframesFromTrack(start, region, {moved, turned}, 320, 240, res, false, false);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_FLOAT_EQ(plain[0].posX, 320.5f);
  EXPECT_FLOAT_EQ(plain[0].posY, 191);
  EXPECT_EQ(plain[0].frame, 7);
  EXPECT_FLOAT_EQ(plain[1].posX, 300);  // the centre stays where it is
  EXPECT_FLOAT_EQ(plain[1].scaleX, 80);
  EXPECT_FLOAT_EQ(plain[1].rotZ, 10);
  EXPECT_FLOAT_EQ(plain[1].rotX, 5);

  KeyframeList full = keyframesFromTrack(start, region, {turned}, 320, 240, res, true, true);
  ASSERT_EQ(full.size(), 1u);
  // The line sits (50, 0) video pixels right of the centre: doubled and
  // turned clockwise it is (0, 100) below it.
  EXPECT_NEAR(full[0].posX, 200, 1e-3);
  EXPECT_NEAR(full[0].posY, 400, 1e-3);
  // Each axis is multiplied by 2 from its own start, so the line keeps its 80 to 120 proportion;
  // the clockwise quarter turn takes rotZ from 10 to -80.
  EXPECT_FLOAT_EQ(full[0].scaleX, 160);
  EXPECT_FLOAT_EQ(full[0].scaleY, 240);
  EXPECT_NEAR(full[0].rotZ, -80, 1e-4);
}

TEST(Tracker, ReplacesOnlyTheTrackedRange) {
  auto at = [](int frame, float x) {
    Keyframe k;
    k.frame = frame;
    k.posX = x;
    return k;
  };
  KeyframeList line = {at(0, 1), at(5, 2), at(9, 3), at(12, 4)};
  // The range is given from 9 down to 6, as a backward track would have it. Both ends count: the
  // old keyframe at 9 is replaced, while 5 and 12 stay.
  replaceKeyframesInRange(&line, {at(6, 10), at(7, 11), at(8, 12), at(9, 13)}, 9, 6);
  ASSERT_EQ(line.size(), 7u);
  const int frames[] = {0, 5, 6, 7, 8, 9, 12};
  const float xs[] = {1, 2, 10, 11, 12, 13, 4};
  for (size_t i = 0; i < line.size(); ++i) {
    EXPECT_EQ(line[i].frame, frames[i]);
    EXPECT_EQ(line[i].posX, xs[i]);
  }
}

}  // namespace
}  // namespace framepin
