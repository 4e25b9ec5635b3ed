/*
 * Turns colour text into a keyframe; nothing is appended until both track and colour are known, so
 * rejected text leaves the tracks unchanged.
 */
#include "colour_tracks.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "language.h"
#include "run_context.h"

namespace calc::lang {

void addColourKeyframe(RunContext& ctx, std::string_view text, double start, double end, int defaultTrack) {
  // strtol/strtoul read like %d/%x but are defined for any digits, however many.
  const std::string copy(text);
  const char* s = copy.c_str();
  char* after = nullptr;
  long track = std::strtol(s, &after, 10);
  unsigned long colour = 0;
  bool read = false;
  if (after != s && std::string_view(after).substr(0, 3) == "c&H") {
    const char* hex = after + 3;
    char* hexEnd = nullptr;
    colour = std::strtoul(hex, &hexEnd, 16);
    read = hexEnd != hex;
  }
  // The second reading restarts at the beginning: "1c&Hzz" has no digits after "&H", so it yields
  // hex 1c on the default track.
  if (!read) {
    char* hexEnd = nullptr;
    colour = std::strtoul(s, &hexEnd, 16);
    if (hexEnd == s) return;
    track = defaultTrack;
  }
  if (track < 1 || track > 4) return;
  // Keeps 32 bits where long is wider; 0000C0FF then splits into 0, 192 and 255.
  const unsigned value = static_cast<unsigned>(colour & 0xFFFFFFFFu);
  language(ctx).colourTracks[static_cast<size_t>(track - 1)].push_back(
      {start + ctx.line.startTime, end + ctx.line.startTime, static_cast<double>((value >> 16) & 0xFF),
       static_cast<double>((value >> 8) & 0xFF), static_cast<double>(value & 0xFF)});
}

}  // namespace calc::lang
