// The colour tracks of a line: the keyframes that the karaoke text's colour
// and transform blocks add to the four ASS colours (1 primary, 2 secondary,
// 3 outline, 4 shadow). The driver empties them at every pass start.
#pragma once

#include <string_view>

namespace calc {
class RunContext;
}

namespace calc::lang {

// Reads `text` as "%dc&H%x&" (track and colour) or else as a hex colour for
// `defaultTrack`, and appends a keyframe from start to end seconds after the
// line's start. Text with no colour, and tracks outside 1..4, add nothing.
void addColourKeyframe(RunContext& ctx, std::string_view text, double start, double end, int defaultTrack);

}  // namespace calc::lang
