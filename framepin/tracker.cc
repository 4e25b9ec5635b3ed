/*
 * Follows a region through the video and turns its motion into keyframes. trackRegion describes
 * each frame by one similarity (a, b, tx, ty) from first-frame pixels to that frame, so the errors
 * of single steps do not multiply. Each step follows points by optical flow, fits the similarity,
 * sharpens it in refineFit against the first frame and restarts the points from it.
 * keyframesFromTrack applies the fits to a line's start keyframe, and replaceKeyframesInRange
 * merges the outcome into the line. Points are held in frame coordinates and shifted into a
 * GreyWindow's own around OpenCV calls.
 */
#include "tracker.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace framepin {
namespace {

// Feature search: at most this many corners in the region, at least this far
// apart; a point must come back within kMaxBackError pixels.
constexpr int kMaxFeatures = 200;
// Also the radius of the patch findFeatures blanks out around each point that is already in use.
constexpr double kMinFeatureDistance = 3;
constexpr float kMaxBackError = 0.5f;
constexpr double kRansacThreshold = 1.0;  // pixels
// Room around the region for the motion between two frames.
constexpr int kMargin = 48;
// The neighbourhood compared around each point, the same for following and for refining.
const cv::Size kFlowWindow(21, 21);
// The highest pyramid level counted from 0, so the flow works on the full image and three halvings
// of it, which lets it catch larger moves.
constexpr int kPyramidLevels = 3;

// The setting holds for OpenCV in the whole process; call_once keeps concurrent tracks from
// setting it at the same time.
void runOpenCvSingleThreaded() {
  static std::once_flag once;
  std::call_once(once, [] { cv::setNumThreads(0); });
}

// A part of a frame in grey, and where it sits in the frame.
struct GreyWindow {
  // A pixel here plus offset is a pixel of the frame. The grey image is a copy, so it stays valid
  // after the Picture it came from is overwritten.
  cv::Mat grey;
  cv::Point offset;
};

// Intersects with the picture. Without overlap the result is an empty rectangle, which is why
// callers test width and height before use.
cv::Rect clampRect(cv::Rect r, int width, int height) {
  return r & cv::Rect(0, 0, width, height);
}

// The window must lie inside the picture, so callers clamp it first. The const_cast is there
// because cv::Mat wraps only non-const memory; the pixels are just read.
GreyWindow greyWindow(const Picture& picture, cv::Rect window) {
  const cv::Mat bgra(picture.height, picture.width, CV_8UC4, const_cast<uint8_t*>(picture.bytes.data()),
                     static_cast<size_t>(picture.width) * 4);
  GreyWindow out;
  out.offset = window.tl();
  cv::cvtColor(bgra(window), out.grey, cv::COLOR_BGRA2GRAY);
  return out;
}

// The axis-aligned box around the region as `t` places it.
cv::Rect placedBox(const TrackRegion& r, const TrackedFrame& t) {
  // All four corners are mapped, because after a turn any of them can be the outermost one.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  const double xs[] = {r.x, r.x + r.width};
  const double ys[] = {r.y, r.y + r.height};
  for (double x : xs)
    for (double y : ys) {
      minX = std::min(minX, t.mapX(x, y));
      maxX = std::max(maxX, t.mapX(x, y));
      minY = std::min(minY, t.mapY(x, y));
      maxY = std::max(maxY, t.mapY(x, y));
    }
  // Converting a double beyond int's range is undefined, so a wild fit is cut to 1e8 first. The
  // far corner gets + 1 because cv::Rect leaves it out: 10.2 to 20.5 becomes 10 to 22, a width of
  // 12.
  const auto clampInt = [](double v) { return static_cast<int>(std::clamp(v, -1e8, 1e8)); };
  return cv::Rect(cv::Point(clampInt(std::floor(minX)), clampInt(std::floor(minY))),
                  cv::Point(clampInt(std::ceil(maxX)) + 1, clampInt(std::ceil(maxY)) + 1));
}

// Corners inside `box` (frame coordinates) of the window, away from `avoid`.
std::vector<cv::Point2f> findFeatures(const GreyWindow& w, cv::Rect box,
                                      const std::vector<cv::Point2f>& avoid, int wanted) {
  std::vector<cv::Point2f> out;
  cv::Rect inWindow = (box - w.offset) & cv::Rect(0, 0, w.grey.cols, w.grey.rows);
  // goodFeaturesToTrack reads a maximum of 0 or less as no limit, so a wanted count that has run
  // out must return here.
  if (inWindow.width < 3 || inWindow.height < 3 || wanted <= 0) return out;
  cv::Mat mask = cv::Mat::zeros(w.grey.size(), CV_8U);
  // Opens the box first and blanks the points to avoid afterwards; the other way round the box
  // would cover the blanks.
  mask(inWindow).setTo(255);
  for (const cv::Point2f& p : avoid)
    cv::circle(mask, cv::Point(cvRound(p.x - w.offset.x), cvRound(p.y - w.offset.y)),
               static_cast<int>(kMinFeatureDistance), cv::Scalar(0), -1);
  // 0.01 keeps corners that score at least a hundredth of the best one, so a flat region with one
  // strong corner gives few points.
  cv::goodFeaturesToTrack(w.grey, out, wanted, 0.01, kMinFeatureDistance, mask, 5);
  if (!out.empty())
    cv::cornerSubPix(w.grey, out, cv::Size(4, 4), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.01));
  for (cv::Point2f& p : out) p += cv::Point2f(w.offset);
  return out;
}

// Refines `fit` against the first frame: the current frame is warped back
// into the first frame's place by the fit, so what is left between the two
// is a small move that the flow measures without the drift of following
// points from frame to frame; the similarity is fitted again through it.
// Keeps `fit` when too few points agree.
TrackedFrame refineFit(const GreyWindow& first, const std::vector<cv::Point2f>& firstFeatures,
                       const Picture& current, const TrackedFrame& fit, int width, int height) {
  const cv::Mat bgra(current.height, current.width, CV_8UC4, const_cast<uint8_t*>(current.bytes.data()),
                     static_cast<size_t>(current.width) * 4);
  TrackedFrame refined = fit;
  // The second round warps with the fit of the first, which leaves an even smaller move to
  // measure. Each early return gives back the fit passed in, not a half-refined one.
  for (int round = 0; round < 2; ++round) {
    // warped(x, y) = current(fit(x + ox, y + oy)): the map of a first-window
    // pixel into the current frame.
    const double ox = first.offset.x, oy = first.offset.y;
    // The last column is the fit applied to the window's corner. With a = 1, b = 0, tx = 5 and ox
    // = 100 it is 105, so the window's column 0 reads column 105 of the current frame.
    const cv::Matx23d toCurrent(refined.a, -refined.b, refined.a * ox - refined.b * oy + refined.tx,
                                refined.b, refined.a, refined.b * ox + refined.a * oy + refined.ty);
    // Only the part of the current frame the window maps onto is made grey.
    cv::Rect box =
        placedBox(TrackRegion{static_cast<double>(first.offset.x), static_cast<double>(first.offset.y),
                              static_cast<double>(first.grey.cols), static_cast<double>(first.grey.rows)},
                  refined);
    // Four spare pixels on each side give the interpolation its neighbours at the border.
    box = clampRect(cv::Rect(box.x - 4, box.y - 4, box.width + 8, box.height + 8), width, height);
    if (box.width < 8 || box.height < 8) return fit;
    cv::Mat grey;
    cv::cvtColor(bgra(box), grey, cv::COLOR_BGRA2GRAY);
    cv::Matx23d inBox = toCurrent;
    // The grey image starts at the box's corner, not the frame's, so the translation shifts by as
    // much.
    inBox(0, 2) -= box.x;
    inBox(1, 2) -= box.y;
    cv::Mat warped;
    // WARP_INVERSE_MAP says the matrix already leads from output to input; without it OpenCV would
    // invert the matrix first.
    cv::warpAffine(grey, warped, cv::Mat(inBox), first.grey.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    std::vector<cv::Point2f> from, moved;
    for (const cv::Point2f& p : firstFeatures) {
      const double cx = refined.mapX(p.x, p.y), cy = refined.mapY(p.x, p.y);
      // Leaves out points that land within 8 pixels of the picture's edge, where the flow would
      // compare against the black fill of the warp.
      if (cx < 8 || cy < 8 || cx >= width - 8 || cy >= height - 8) continue;
      from.push_back(p - cv::Point2f(first.offset));
    }
    if (static_cast<int>(from.size()) < kMinInliers) return fit;
    // The warped image should already line up, so each point's own place is the starting guess.
    moved = from;
    std::vector<uchar> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(first.grey, warped, from, moved, status, error, kFlowWindow, 1,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01),
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    std::vector<cv::Point2f> src, dst;
    for (size_t i = 0; i < from.size(); ++i) {
      if (!status[i]) continue;
      // The leftover move is measured in first-frame pixels and sent through the current fit. A
      // point at 100 found at 100.3 under a plain shift of 5 becomes the pair 100 to 105.3, so the
      // new fit replaces the old one and needs no combining.
      const cv::Point2f p = from[i] + cv::Point2f(first.offset);
      const cv::Point2f q = moved[i] + cv::Point2f(first.offset);
      src.push_back(p);
      dst.emplace_back(static_cast<float>(refined.mapX(q.x, q.y)),
                       static_cast<float>(refined.mapY(q.x, q.y)));
    }
    if (static_cast<int>(src.size()) < kMinInliers) return fit;
    std::vector<uchar> inliers;
    const cv::Mat m = cv::estimateAffinePartial2D(src, dst, inliers, cv::RANSAC, kRansacThreshold);
    // The new fit needs kMinInliers points and at least half of those followed, rounded down: 20
    // of 41 will do if kMinInliers allows it.
    if (m.empty() || cv::countNonZero(inliers) < std::max<int>(kMinInliers, static_cast<int>(src.size()) / 2))
      return fit;
    // The matrix is [a -b tx; b a ty], so its first column holds both a and b.
    refined.a = m.at<double>(0, 0);
    refined.b = m.at<double>(1, 0);
    refined.tx = m.at<double>(0, 2);
    refined.ty = m.at<double>(1, 2);
  }
  return refined;
}

std::string frameText(int frame) {
  return "frame " + std::to_string(frame);
}

}  // namespace

// a and b are the scale times the cosine and sine of the turn, so their length is the scale: a =
// 0, b = 2 gives 2.
double TrackedFrame::scale() const {
  return std::hypot(a, b);
}

// In degrees, from -180 to 180: a = 0, b = 1 gives -90.
double TrackedFrame::rotation() const {
  // y grows downward, so the fit's positive angle turns clockwise on screen.
  return -std::atan2(b, a) * 180 / std::numbers::pi;
}

// Goes from settings.from to settings.to in either direction. Failures before the first fit is
// stored return no frames; later ones keep every frame that was fitted before the trouble.
TrackResult trackRegion(FrameSource& source, const TrackSettings& settings) {
  runOpenCvSingleThreaded();
  TrackResult result;
  const VideoInfo& info = source.info();
  const auto inRange = [&](int f) { return f >= 0 && f < info.frameCount; };
  if (!inRange(settings.from) || !inRange(settings.to)) {
    result.message = "frames " + std::to_string(settings.from) + " to " + std::to_string(settings.to) +
                     " are out of range: the video has " + std::to_string(info.frameCount) + " frames";
    return result;
  }
  const TrackRegion& region = settings.region;
  // Rounds outward so that partly covered pixels count: x 10.5 with width 5 becomes 10 to 16.
  const cv::Rect regionBox = clampRect(
      cv::Rect(cv::Point(static_cast<int>(std::floor(region.x)), static_cast<int>(std::floor(region.y))),
               cv::Point(static_cast<int>(std::ceil(region.x + region.width)),
                         static_cast<int>(std::ceil(region.y + region.height)))),
      info.width, info.height);
  if (!(region.width > 0 && region.height > 0) || regionBox.width < 3 || regionBox.height < 3) {
    result.message = "the region to track lies outside the picture";
    return result;
  }

  Picture previous, current;
  if (Status s = source.frame(settings.from, &previous); !s.ok()) {
    result.message = s.error;
    return result;
  }
  // This default fit has to be the identity, since at the first frame the region lies where the
  // settings put it.
  TrackedFrame fit;
  fit.frame = settings.from;
  // The two lists go in step: points[i] is where reference[i], a first-frame position, is now. Any
  // change to one needs the same change to the other.
  std::vector<cv::Point2f> reference, points;
  // Kept for the whole run, as refineFit compares each later frame with it.
  const GreyWindow first = greyWindow(previous, regionBox);
  points = findFeatures(first, regionBox, {}, kMaxFeatures);
  const std::vector<cv::Point2f> firstFeatures = points;
  if (static_cast<int>(points.size()) < kMinInliers) {
    result.message = "the region at " + frameText(settings.from) + " has too little detail to track (" +
                     std::to_string(points.size()) + " features)";
    return result;
  }
  reference = points;
  const size_t startCount = points.size();
  result.frames.push_back(fit);

  const int step = settings.to >= settings.from ? 1 : -1;
  // When from and to are the same frame this is 0, the loop does not run and the single stored
  // frame makes the track complete.
  const int total = std::abs(settings.to - settings.from);
  double velocityX = 0, velocityY = 0;  // of the region's centre, last step
  std::vector<cv::Point2f> predicted, back;
  std::vector<uchar> status, backStatus;
  std::vector<float> error;
  for (int done = 1; done <= total; ++done) {
    const int frame = settings.from + step * done;
    if (Status s = source.frame(frame, &current); !s.ok()) {
      result.outcome = TrackOutcome::lost;
      result.lostFrame = frame;
      result.message = "the track stopped at " + frameText(frame) + ": " + s.error;
      return result;
    }
    // One window for both frames: where the region was, widened by the room
    // for its motion and the last step's motion.
    cv::Rect box = placedBox(region, fit);
    // Both axes get the sum of the two speeds: a last move of 10.5 and -3 pixels gives 48 + 14 =
    // 62 on each side.
    const int grow = kMargin + static_cast<int>(std::ceil(std::abs(velocityX) + std::abs(velocityY)));
    box = clampRect(cv::Rect(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow),
                    info.width, info.height);
    // Nothing usable of the region is left in the picture; the frame count after the loop turns
    // this into a lost track.
    if (box.width < 8 || box.height < 8) break;
    const GreyWindow was = greyWindow(previous, box);
    const GreyWindow now = greyWindow(current, box);
    std::vector<cv::Point2f> local(points.size());
    predicted.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      // Both windows use the same box, so one offset serves both frames.
      local[i] = points[i] - cv::Point2f(was.offset);
      // Starts the search where the last step's motion would take the point, which helps the flow
      // with fast but steady moves.
      predicted[i] = local[i] + cv::Point2f(static_cast<float>(velocityX), static_cast<float>(velocityY));
    }
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
    cv::calcOpticalFlowPyrLK(was.grey, now.grey, local, predicted, status, error, kFlowWindow, kPyramidLevels,
                             criteria, cv::OPTFLOW_USE_INITIAL_FLOW);
    // Follows the points back again, guessing their old places. A point that does not return has
    // slipped onto something else.
    back = local;
    cv::calcOpticalFlowPyrLK(now.grey, was.grey, predicted, back, backStatus, error, kFlowWindow,
                             kPyramidLevels, criteria, cv::OPTFLOW_USE_INITIAL_FLOW);
    std::vector<cv::Point2f> keptReference, kept;
    for (size_t i = 0; i < points.size(); ++i) {
      if (!status[i] || !backStatus[i]) continue;
      const cv::Point2f d = back[i] - local[i];
      // Compares squares, so the limit is 0.25: a miss of (0.3, 0.3) is 0.18 and stays, one of
      // (0.4, 0.4) is 0.32 and goes.
      if (d.x * d.x + d.y * d.y > kMaxBackError * kMaxBackError) continue;
      const cv::Point2f p = predicted[i] + cv::Point2f(was.offset);
      if (p.x < 0 || p.y < 0 || p.x >= info.width || p.y >= info.height) continue;
      keptReference.push_back(reference[i]);
      kept.push_back(p);
    }
    // Used only before this frame's fit is stored, so result.frames ends with the last good frame.
    const auto lostHere = [&](const std::string& why) {
      result.outcome = TrackOutcome::lost;
      result.lostFrame = frame;
      result.message = "the track was lost at " + frameText(frame) + " (" + why + ")";
      return result;
    };
    if (static_cast<int>(kept.size()) < kMinInliers)
      return lostHere(std::to_string(kept.size()) + " points followed");
    std::vector<uchar> inliers;
    // Fits from the first frame straight to this one, not from the previous frame. The similarity
    // allows a shift, a turn and one scale for both axes, and RANSAC sets aside points that move
    // differently.
    const cv::Mat m = cv::estimateAffinePartial2D(keptReference, kept, inliers, cv::RANSAC, kRansacThreshold);
    const int inlierCount = m.empty() ? 0 : cv::countNonZero(inliers);
    // Doubling avoids rounding the half: 9 of 20 points is a loss, while 10 of 20 is enough if
    // kMinInliers allows it.
    if (inlierCount < kMinInliers || inlierCount * 2 < static_cast<int>(kept.size()))
      return lostHere(std::to_string(inlierCount) + " of " + std::to_string(kept.size()) +
                      " points agree on the motion");
    TrackedFrame next;
    next.frame = frame;
    next.a = m.at<double>(0, 0);
    next.b = m.at<double>(1, 0);
    next.tx = m.at<double>(0, 2);
    next.ty = m.at<double>(1, 2);
    next = refineFit(first, firstFeatures, current, next, info.width, info.height);
    // Only the centre has to stay in the picture; the region may hang over the edge.
    const double cx = next.mapX(region.centreX(), region.centreY());
    const double cy = next.mapY(region.centreX(), region.centreY());
    if (cx < 0 || cy < 0 || cx >= info.width || cy >= info.height)
      return lostHere("the region left the picture");
    // Has to run before fit is overwritten, as it compares the new centre with the old one.
    velocityX = cx - fit.mapX(region.centreX(), region.centreY());
    velocityY = cy - fit.mapY(region.centreX(), region.centreY());
    fit = next;
    result.frames.push_back(fit);

    points.clear();
    reference.clear();
    // The points go on from where the refined fit puts them, so that their
    // own slips do not build up.
    for (size_t i = 0; i < kept.size(); ++i) {
      // Outliers are dropped for good, so a point on a passing object does not disturb later fits.
      if (!inliers[i]) continue;
      const cv::Point2f& r = keptReference[i];
      points.emplace_back(static_cast<float>(fit.mapX(r.x, r.y)), static_cast<float>(fit.mapY(r.x, r.y)));
      reference.push_back(r);
    }
    // Fresh features where the region is now, taken back to the first frame.
    if (points.size() * 2 < startCount) {
      // Starts when fewer than half of the first count are left: from 100, at 49 points it asks
      // for up to 151 more. The current points are passed as avoid so that none is found twice.
      const std::vector<cv::Point2f> found =
          findFeatures(now, placedBox(region, fit), points, kMaxFeatures - static_cast<int>(points.size()));
      // The square of the scale, by which the inverse below divides. With a = 2, b = 0 and tx =
      // 10, a feature at x = 30 goes back to 2 * 20 / 4 = 10, and mapping 10 forward gives 30
      // again.
      const double det = fit.a * fit.a + fit.b * fit.b;
      for (const cv::Point2f& p : found) {
        const double x = p.x - fit.tx, y = p.y - fit.ty;
        points.push_back(p);
        reference.emplace_back(static_cast<float>((fit.a * x + fit.b * y) / det),
                               static_cast<float>((-fit.b * x + fit.a * y) / det));
      }
    }
    // Hands this picture on without copying; the next read fills the older buffer.
    std::swap(previous, current);
    // Asked after the frame is stored, so a cancelled track still includes it.
    if (settings.progress && !settings.progress(done, total)) {
      result.outcome = TrackOutcome::cancelled;
      result.message = "the track was cancelled at " + frameText(frame);
      return result;
    }
  }
  if (static_cast<int>(result.frames.size()) != total + 1) {
    // The first frame without a fit: 5 frames from 100 on give 105, or 95 when tracking backward.
    const int frame = settings.from + step * static_cast<int>(result.frames.size());
    result.outcome = TrackOutcome::lost;
    result.lostFrame = frame;
    result.message = "the track was lost at " + frameText(frame) + " (the region left the picture)";
    return result;
  }
  result.outcome = TrackOutcome::complete;
  return result;
}

// Treats the line as fixed to the region: the region's centre follows the fit, and the line's
// offset from that centre is turned and scaled only as far as the flags allow. With both off, the
// line just shifts as the centre does.
KeyframeList keyframesFromTrack(const Keyframe& start, const TrackRegion& region,
                                const std::vector<TrackedFrame>& frames, int videoWidth, int videoHeight,
                                PlayRes playRes, bool scale, bool rotate) {
  // Script units per video pixel: a 1920-wide script on a 3840-wide video gives 0.5.
  const double unitsX = videoWidth > 0 ? static_cast<double>(playRes.x) / videoWidth : 1.0;
  const double unitsY = videoHeight > 0 ? static_cast<double>(playRes.y) / videoHeight : 1.0;
  // The line's position in video pixels, and the region's centre.
  const double lineX = start.posX / unitsX, lineY = start.posY / unitsY;
  const double cx = region.centreX(), cy = region.centreY();
  KeyframeList out;
  out.reserve(frames.size());
  for (const TrackedFrame& t : frames) {
    const double s = scale ? t.scale() : 1.0;
    // Not negated as in rotation(), because this angle turns offsets in pixel coordinates, where y
    // grows downward.
    const double angle = rotate ? std::atan2(t.b, t.a) : 0.0;
    const double c = std::cos(angle) * s, sn = std::sin(angle) * s;
    const double nx = t.mapX(cx, cy), ny = t.mapY(cx, cy);
    const double dx = lineX - cx, dy = lineY - cy;
    Keyframe k = start;
    k.frame = t.frame;
    // With nx = 100, dx = 10, a scale of 2 and no turn, the line lands on pixel 120, which is 60
    // at 0.5 units per pixel.
    k.posX = static_cast<float>((nx + c * dx - sn * dy) * unitsX);
    k.posY = static_cast<float>((ny + sn * dx + c * dy) * unitsY);
    if (scale) {
      // Multiplies the start's percentage, so a line at 80 in a region grown by half becomes 120.
      k.scaleX = static_cast<float>(start.scaleX * t.scale());
      k.scaleY = static_cast<float>(start.scaleY * t.scale());
    }
    // Added to the start's turn and not wrapped, so the sum can go past 180.
    if (rotate) k.rotZ = static_cast<float>(start.rotZ + t.rotation());
    setKeyframe(&out, k);
  }
  return out;
}

// Both ends belong to the range, and a backward track may pass them in reverse. With keyframes at
// 5, 12 and 20 and a track over 10 to 15, 12 goes while 5 and 20 stay. Erasing comes first, or it
// would remove the new keyframes as well.
void replaceKeyframesInRange(KeyframeList* line, const KeyframeList& track, int first, int last) {
  if (first > last) std::swap(first, last);
  std::erase_if(*line, [&](const Keyframe& k) { return k.frame >= first && k.frame <= last; });
  for (const Keyframe& k : track) setKeyframe(line, k);
}

}  // namespace framepin
