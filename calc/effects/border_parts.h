// Border parts: the template statement "BORDERLINE (from, to)" turns every
// pixel of the current piece's glyph outline that lies in an arc around the
// piece's centre into one Dialogue: line, a tiny square moving from one
// position to another. Positions and timings come from user variables that
// the template sets first ("borderpartposx", "tborderpartstart", ...).
//
// The outline is drawn once per piece and kept, sorted by angle, for every
// further statement of the same piece.
//
// Not thread-safe: every call works on one RunContext.
#pragma once

#include <cstdint>
#include <vector>

namespace calc {
class RunContext;
}

namespace calc::effects {

// One pixel of the outline.
struct OutlinePoint {
  int x = 0;  // column, 0 <= x < W
  int y = 0;  // row, growing downward
  // Direction seen from the piece's centre in turns: 0 left, 0.25 above,
  // 0.5 right, 0.75 below.
  float angle = 0;
};

// The outline of the current piece, by ascending angle.
struct OutlineMap {
  std::vector<OutlinePoint> points;  // any number: a large piece keeps every pixel
  bool valid = false;
  uint64_t piece = 0;  // RunContext::piecesStarted when it was built
};

// While x < lo adds 1, then while x > hi subtracts 1: with (0, 1) the value
// 1.0 stays 1.0. Values that no number of steps would bring into range
// (infinities, and values so large that a step is lost) come out as lo; NaN
// comes out unchanged.
double wrapIntoRange(double x, double lo, double hi);

// Writes a line for every outline point of the current piece whose angle lies
// in [from, to) (both wrapped into [0, 1]); when from > to the arc runs the
// other way round, through 1 = 0. Builds `map` first when it is not valid for
// the current piece. Nothing is written without a font description or a piece.
void emitBorderParts(RunContext& ctx, OutlineMap& map, double from, double to);

// Installs emitBorderParts, with an outline map of the run, as the routine
// behind "BORDERLINE" (both programs).
void installBorderParts(RunContext& ctx);

}  // namespace calc::effects
