// framepin/window: what a mouse move in the video view does to the selected
// line's keyframe with each tool: move (left button: position), rotate
// (left: the Z angle; right alone: X and Y) and scale (left: both scales).
// Pointer pixels count unscaled as script units, degrees or percent.
//
// The view's mouse handler and the demo's scripted drags both go through
// moveEditsLine, so a drag has one meaning wherever it comes from.
//
// Thread safety: pure functions on plain values.
#pragma once

#include "document.h"
#include "keyframes.h"

namespace framepin {

enum class Tool { move = 0, rotate = 1, scale = 2 };

struct HeldButtons {
  bool left = false;
  bool right = false;
  bool middle = false;  // tracked, moves nothing
};

// Changes *k by the move (dx, dy) as `tool` with `held` says; returns false,
// leaving *k alone, when no tool row applies (then no keyframe is written).
// A row that applies returns true even for dx = dy = 0.
bool applyMouseMove(Tool tool, HeldButtons held, int dx, int dy, Keyframe* k);

// A mouse move over the view: when a line is selected and a tool row
// applies, the line's values at `frame` changed by the move become its
// keyframe at `frame`. Returns whether a keyframe was written.
bool moveEditsLine(Document* doc, int frame, Tool tool, HeldButtons held, int dx, int dy);

}  // namespace framepin
