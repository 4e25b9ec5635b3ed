// framepin/tracking_import: the keyframe data planar trackers export for
// compositing programs, as plain text:
//
//   Adobe After Effects 6.0 Keyframe Data
//
//   	Units Per Second	23.976
//   	Source Width	1920
//   	Source Height	1080
//   	Source Pixel Aspect Ratio	1
//   	Comp Pixel Aspect Ratio	1
//
//   Anchor Point                          (optional, read and not used)
//   	Frame	X pixels	Y pixels	Z pixels
//   	0	960	540	0
//
//   Position
//   	Frame	X pixels	Y pixels	Z pixels
//   	0	639.5	360.25	0
//   	1	641.75	361	0
//
//   Scale
//   	Frame	X percent	Y percent	Z percent
//   	0	100	100	100
//
//   Rotation
//   	Frame	Degrees
//   	0	0
//
//   End of Keyframe Data
//
// Fields are separated by tabs or spaces; a block is its name on a line of
// its own, the line of column names, then one row per frame. Blocks of other
// names (effect points and the like) are read over. Frames are counted in
// units per second from 0.
//
// Applied to a line, the data's frame 0 lands on a chosen video frame and
// the motion is taken relative to the line's keyframe there: the position
// moves by the data's position change (its source size scaled to the
// script's resolution), the scales are multiplied by the data's scale over
// its scale at frame 0, and the data's turn since frame 0 (clockwise
// degrees) turns rotZ (counter-clockwise) the other way. A block without a
// row for some frame takes the value between its neighbouring rows.
//
// Thread safety: pure functions over plain values; reentrant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keyframes.h"
#include "play_res.h"

namespace framepin {

inline constexpr std::string_view kKeyframeDataTitle = "Adobe After Effects 6.0 Keyframe Data";

struct DataRow {
  double frame = 0;
  double x = 0, y = 0;  // for Rotation: x holds the degrees
};

struct KeyframeData {
  double unitsPerSecond = 0;  // 0: not given
  double sourceWidth = 0, sourceHeight = 0;
  std::vector<DataRow> position, scale, rotation, anchor;  // in file order
};

// Reads the text; false with "line N: what is wrong" in *error on a
// malformed file (no title, a bad number, a row outside a block or with
// too few fields, no end line, no Position, Scale or Rotation block, a
// Position block without the source size).
bool parseKeyframeData(std::string_view text, KeyframeData* data, std::string* error);

// The data as keyframes of a line whose keyframe at video frame `from` is
// `start`; data frames are counted at data.unitsPerSecond (the video's rate
// when not given) and land on the nearest video frame. Frames that land
// outside [0, frameCount) are left out and counted in *dropped.
KeyframeList keyframesFromData(const KeyframeData& data, const Keyframe& start, int from, double videoFps,
                               int frameCount, PlayRes playRes, int* dropped);

}  // namespace framepin
