// A source opened on one thread is moved to another, which alone uses it
// from then on: the way the window thread hands a video to the render
// thread. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "frame_source.h"
#include "message_sink.h"

namespace framepin {
namespace {

TEST(FrameSourceHandOff, OpenedHereDecodedThere) {
  platform::log::Capture capture;
  const std::string clip = std::string(FRAMEPIN_CLIP_DIR) + "/h264_open_gop.mkv";
  std::vector<std::vector<uint8_t>> here;
  {
    OpenResult r = FrameSource::open(clip);
    ASSERT_TRUE(r.source) << r.status.error;
    Picture pic;
    for (int n : {70, 3, 99, 42}) {
      ASSERT_TRUE(r.source->frame(n, &pic).ok());
      here.push_back(pic.bytes);
    }
  }

  OpenResult r = FrameSource::open(clip);
  ASSERT_TRUE(r.source) << r.status.error;
  std::vector<std::vector<uint8_t>> there;
  bool allOk = true;
  std::thread render([source = std::move(*r.source), &there, &allOk]() mutable {
    Picture pic;
    for (int n : {70, 3, 99, 42}) {
      allOk = allOk && source.frame(n, &pic).ok();
      there.push_back(pic.bytes);
    }
  });
  render.join();
  EXPECT_TRUE(allOk);
  EXPECT_TRUE(here == there);
}

}  // namespace
}  // namespace framepin
