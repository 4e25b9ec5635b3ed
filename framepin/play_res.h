// framepin/play_res: the script resolution the preview, the mouse tools and
// the subtitle mask work in. A script that leaves PlayResX or PlayResY out
// is drawn by players at the resolution ASS renderers assume (what libass
// does): 384 x 288 when both are missing, and the missing one derived from
// the other at 4:3 (1280 and 1024 pair with each other, as libass pairs
// them).
//
// Thread safety: pure functions.
#pragma once

#include <algorithm>

namespace framepin {

struct PlayRes {
  int x = 0;
  int y = 0;
  bool assumed = false;  // one or both were missing from the script
};

inline PlayRes effectivePlayRes(int playResX, int playResY) {
  PlayRes r{playResX, playResY, playResX <= 0 || playResY <= 0};
  if (playResX <= 0 && playResY <= 0) {
    r.x = 384;
    r.y = 288;
  } else if (playResY <= 0) {
    r.y = playResX == 1280 ? 1024 : std::max(1, static_cast<int>(playResX * 3LL / 4));
  } else if (playResX <= 0) {
    r.x = playResY == 1024 ? 1280 : std::max(1, static_cast<int>(playResY * 4LL / 3));
  }
  return r;
}

// The side of the square of script units the subtitle mask covers: the
// larger of the two, so that one mask pixel is the same number of script
// units across and down and the whole script fits around the line.
inline int maskSideUnits(const PlayRes& r) {
  return std::max(r.x, r.y);
}

}  // namespace framepin
