// framepin/tracker: follows a region of the video frame by frame, and turns
// what it followed into a line's keyframes.
//
// The region's good features (Shi-Tomasi corners) are followed from frame to
// frame by pyramidal Lucas-Kanade optical flow, each point checked by
// following it back again (a point that does not come back within a fraction
// of a pixel is dropped). Every point remembers where it sat on the first
// frame, and a similarity (move, one scale, a turn) from the first frame to
// the current one is fitted to all of them with RANSAC, so errors do not add
// up from frame to frame. Points that leave the fit are dropped; when fewer
// than half are left, new features are found inside the region where the fit
// puts it and taken back to first-frame places by the inverse fit.
//
// The track is lost at a frame when too few points agree with the fit
// (fewer than kMinInliers, or fewer than half of those that were followed),
// or when the region's centre leaves the picture.
//
// OpenCV runs single-threaded here: the regions are small, and its thread
// pool is not instrumented for ThreadSanitizer.
//
// Thread safety: trackRegion() uses only the source it is given (owned by
// the calling thread); reentrant otherwise.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frame_source.h"
#include "keyframes.h"
#include "play_res.h"

namespace framepin {

// A rectangle in video pixels, (x, y) its top-left corner.
struct TrackRegion {
  double x = 0, y = 0, width = 0, height = 0;
  double centreX() const { return x + width / 2; }
  double centreY() const { return y + height / 2; }
};

inline constexpr int kMinInliers = 8;

struct TrackSettings {
  TrackRegion region;  // on frame `from`
  int from = 0;
  int to = 0;  // inclusive; below `from` tracks backward
  // Called after each tracked frame with the frames done so far and the
  // frames to do in all; returning false cancels the track. May be empty.
  std::function<bool(int done, int total)> progress;
};

// The similarity that takes a point of the first frame to where it is on
// `frame`: x' = a x - b y + tx, y' = b x + a y + ty (video pixels, y down).
struct TrackedFrame {
  int frame = 0;
  double a = 1, b = 0, tx = 0, ty = 0;

  double mapX(double x, double y) const { return a * x - b * y + tx; }
  double mapY(double x, double y) const { return b * x + a * y + ty; }
  double scale() const;
  // Degrees counter-clockwise as seen on the screen (as \frz turns).
  double rotation() const;
};

enum class TrackOutcome { complete, lost, cancelled, failed };

struct TrackResult {
  // One per tracked frame, in tracking order, the first frame first (the
  // identity); empty when the track could not start.
  std::vector<TrackedFrame> frames;
  TrackOutcome outcome = TrackOutcome::failed;
  int lostFrame = -1;   // the frame where the track was lost (outcome lost)
  std::string message;  // one sentence for the user unless complete
};

// Tracks settings.region from settings.from to settings.to through `source`.
// Fails (outcome failed, no frames) when the frames are out of range, a frame
// cannot be decoded at the start, or the region holds too few features.
TrackResult trackRegion(FrameSource& source, const TrackSettings& settings);

// What the track does to a line: `start` is the line's keyframe on the first
// tracked frame, the region its region there. Every tracked frame becomes a
// keyframe: the line's position follows the region's (moved, and with
// `scale` or `rotate` also scaled or turned about the region's centre), the
// scales are multiplied by the region's scale when `scale` is set, and the
// region's turn is added to rotZ when `rotate` is set. Video pixels become
// script units by the ratio of the two sizes. Sorted by frame.
KeyframeList keyframesFromTrack(const Keyframe& start, const TrackRegion& region,
                                const std::vector<TrackedFrame>& frames, int videoWidth, int videoHeight,
                                PlayRes playRes, bool scale, bool rotate);

// Replaces the keyframes of *line inside [first, last] (inclusive, either
// order) by `track` and keeps those outside.
void replaceKeyframesInRange(KeyframeList* line, const KeyframeList& track, int first, int last);

}  // namespace framepin
