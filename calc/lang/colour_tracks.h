// The colour tracks of a line: the keyframes that the karaoke text's colour
// and transform blocks add to the four ASS colours (1 primary, 2 secondary,
// 3 outline, 4 shadow). They live in the language's state and are emptied at
// every pass start.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace calc {
class RunContext;
}

namespace calc::lang {

// A colour of a line's colour track, from a colour or transform block.
struct ColourKeyframe {
  double start = 0, end = 0;  // absolute seconds
  double high = 0, mid = 0, low = 0;
};

// Tracks 1..4 at indices 0..3.
using ColourTracks = std::array<std::vector<ColourKeyframe>, 4>;

// Reads `text` as "%dc&H%x&" (track and colour) or else as a hex colour for
// `defaultTrack`, and appends a keyframe from start to end seconds after the
// line's start. Text with no colour, and tracks outside 1..4, add nothing.
void addColourKeyframe(RunContext& ctx, std::string_view text, double start, double end, int defaultTrack);

}  // namespace calc::lang
