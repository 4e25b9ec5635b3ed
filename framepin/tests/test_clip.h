// Test support: small video clips made with the ffmpeg command-line tool in
// a scratch folder under TMPDIR, once per test process.
#pragma once

#include <string>

namespace framepin {

// A clip of `frames` frames of w x h at `fps` (MJPEG in AVI: every frame a
// keyframe, exact on random access). With `splitColours` the top half is
// pure red and the bottom half pure green; otherwise ffmpeg's moving test
// pattern. Returns its path; fails the calling test when ffmpeg fails.
std::string makeTestClip(const std::string& name, int frames, int w, int h, int fps,
                         bool splitColours = false);

// The scratch folder of this process (made on first use, removed at exit).
const std::string& scratchDir();

// A run of the built framepin program.
struct ProgramRun {
  int status = -1;
  std::string output;  // standard error and output together
};

// Runs `framepin ARGS` through the shell; `env` is put in front of the
// command: "NAME=value ..." or empty.
ProgramRun runFramepin(const std::string& args, const std::string& env = "");

}  // namespace framepin
