// Colour emitters: the colour of a line's colour track at a moment, and a
// colour tag for an event starting at that moment followed by every later
// transition of the track, with times relative to it. Every generated event
// thus replays the source line's colour animation from its own start.
//
// The tracks themselves (ColourKeyframe, LanguageState::colourTracks) are filled
// by addColourKeyframe from the karaoke text's colour blocks.
//
// Not thread-safe: each call works on one RunContext.
#pragma once

namespace calc {
class RunContext;
}

namespace calc::lang {

// Writes the colour of track n (1..4) at absolute time t and returns the index
// of the keyframe found; -1 for an empty track, which writes the style's
// colour string instead (nothing when the style is unknown), and for a track
// number outside 1..4, which writes nothing.
int printColourAt(RunContext& ctx, int n, double t);

// printColourAt(n, the user variable "fetchtime").
int printColourAtFetchTime(RunContext& ctx, int n);

// Writes keyframe i of track n unblended; nothing when there is no such keyframe.
void printKeyframeColour(RunContext& ctx, int n, int i);

// "COLORING_OFF (k, t)": "{\%dc&H" colour "&}" for track toNearestInt(k) at
// time t, then "{\t(...)}" for the transition under way and every later one.
void emitColourTrack(RunContext& ctx, double k, double t);

}  // namespace calc::lang
