/*
 * Runs external programs through the shell on behalf of tests: ffmpeg to draw clips into a scratch
 * folder shared by the whole process, and the built framepin binary, whose output and exit status
 * come back in a ProgramRun.
 */
#include "test_clip.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "scratch_dir.h"

namespace framepin {

const std::string& scratchDir() {
  // One folder for the process: the clips are made once and shared by the
  // tests of the binary; removed at exit.
  static const platform::testing::ScratchDir dir("framepin-test");
  static const std::string path = dir.path().string();
  return path;
}

std::string makeTestClip(const std::string& name, int frames, int w, int h, int fps, bool splitColours) {
  const std::string path = scratchDir() + "/" + name;
  // Only the name decides reuse, so two tests that want different sizes, rates or lengths must
  // pass different names.
  if (std::filesystem::exists(path)) return path;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string source = splitColours ? "color=c=0x00FF00:s=" + size + ":r=" + std::to_string(fps) +
                                                ",drawbox=x=0:y=0:w=iw:h=ih/2:color=0xFF0000:t=fill"
                                          : "testsrc=s=" + size + ":r=" + std::to_string(fps);
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' -frames:v " +
                          std::to_string(frames) + " -c:v mjpeg -q:v 2 -pix_fmt yuvj420p '" + path + "'";
  // A failure is recorded without leaving the test, and the path is still returned.
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
  return path;
}

ProgramRun runFramepin(const std::string& args, const std::string& env) {
  const std::string cmd = env + " " + std::string(SUITE_BIN_DIR) + "/framepin " + args + " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
  const int status = pclose(pipe);
  // An exit code is between 0 and 255, so -1 cannot be mistaken for one; a pipe that did not open
  // leaves the same value.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace framepin
