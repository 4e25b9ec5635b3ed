#include "test_clip.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace framepin {

const std::string& scratchDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/framepin-test-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a scratch folder from " << pattern;
    static struct Remover {
      std::string path;
      ~Remover() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
      }
    } remover{pattern};
    return pattern;
  }();
  return dir;
}

std::string makeTestClip(const std::string& name, int frames, int w, int h, int fps, bool splitColours) {
  const std::string path = scratchDir() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string source =
      splitColours ? "color=c=0x00FF00:s=" + size + ":r=" + std::to_string(fps) +
                         ",drawbox=x=0:y=0:w=iw:h=ih/2:color=0xFF0000:t=fill"
                   : "testsrc=s=" + size + ":r=" + std::to_string(fps);
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' -frames:v " +
                          std::to_string(frames) + " -c:v mjpeg -q:v 2 -pix_fmt yuvj420p '" + path + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
  return path;
}

}  // namespace framepin
