// framepin/keyframes: the keyframes of one subtitle line, their
// interpolation for the preview and the conversion of a line into the chain
// of "Dialogue:" pieces that reproduce it on saving (a fixed \pos for single
// frames and for the tail, a \move with a \t transform from one keyframe to
// the next).
//
// A line's keyframes are a KeyframeList: sorted by frame ascending, at most
// one keyframe per frame; the mouse adds or overwrites keyframes, a track
// or an import replaces those over its frames (tracker.h), and Undo brings
// back the list as it was. Frame numbers become script times with frameTime().
//
// Thread safety: plain values and pure functions; reentrant. A KeyframeList
// is safe to use from one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "script_store.h"

namespace framepin {

struct Keyframe {
  float posX = 0, posY = 0, posZ = 0;            // script coordinates; posZ is carried, never used
  float rotX = 0, rotY = 0, rotZ = 0;            // degrees (\frx, \fry, \frz)
  float scaleX = 100, scaleY = 100, scaleZ = 0;  // percent (\fscx, \fscy); scaleZ carried, never used
  int frame = 0;                                 // the video frame it belongs to

  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

// Sorted by frame ascending, one keyframe per frame at most.
using KeyframeList = std::vector<Keyframe>;

// The values used where no keyframe applies: the centre of the script
// (PlayResX / 2 and PlayResY / 2, halved as integers), no rotation, scale
// 100 %, at `frame`.
Keyframe defaultKeyframe(int playResX, int playResY, int frame = 0);

// The line's values at `frame` (the list is not changed): the keyframe of
// that frame itself; the default keyframe before the first keyframe (or for
// an empty list); the last keyframe's values after the last one; otherwise a
// linear blend of the two neighbours with the weight rounded to single
// precision. The result's frame is always `frame`.
Keyframe keyframeAt(const KeyframeList& keyframes, int frame, int playResX, int playResY);

// Stores k at k.frame: overwrites the keyframe of that frame, or links a new
// one in at its place in the order.
void setKeyframe(KeyframeList* keyframes, const Keyframe& k);

// "\frx%f\fry%f\frz%f\fscx%f\fscy%f" of rotX, rotY, rotZ, scaleX, scaleY.
std::string formatTransforms(const Keyframe& k);

// Script time of a frame: frame * frameDuration * 1000 (in that order, in
// doubles), truncated toward zero to whole milliseconds, saturated at the
// int range (a NaN duration gives 0). `frame` is wide so that frame + 1 of
// the last int frame does not overflow.
int frameTime(long long frame, double frameDuration);

// How positions are written into pieces: whole script units (lines placed
// by hand), or with two decimals (tracked lines: players place text at
// fractions of a pixel, and a slow sign rounded to whole units jitters).
enum class PositionDigits { whole, hundredths };

// All "Dialogue:" pieces of event `eventIndex` of `store`, each ending in
// "\n": the event unchanged when `keyframes` is empty; otherwise a lead-in
// piece without tags when the first keyframe comes after the event's start,
// then per keyframe a \move piece to the next keyframe when that is more than
// one frame away, or a \pos piece for one frame (next keyframe on the very
// next frame) or up to the event's end (last keyframe). The pieces are not
// clipped to the event's times. Positions are written with "%.0f" (exact
// halves go to the even neighbour, as printf rounds them; a negative value
// that rounds to zero is written "0", not "-0"), or with "%.2f" for
// PositionDigits::hundredths (again never "-0.00").
// REQUIRES: eventIndex is a valid index of store.events.
std::string expandLine(const scriptstore::ScriptStore& store, int eventIndex, const KeyframeList& keyframes,
                       double frameDuration, PositionDigits digits = PositionDigits::whole);

}  // namespace framepin
