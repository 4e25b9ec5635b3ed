// framepin playback benchmark: pictures per second through the preview's
// render path (decode, convert, upload, draw with the line, read back) at
// the clip's size, stepping one frame back and forth, and real-time
// playback through the render thread (pictures shown against frames
// played). Usage: framepin_play CLIP [seconds of real-time playback] [VIEW
// size WxH, default the clip's]. FRAMEPIN_DECODER_THREADS sets the decoder
// threads (default: automatic). FRAMEPIN_PLAY_STEPS=N instead steps N
// frames back from the last one with the line on, as the arrow key does in
// the window, and prints the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "frame_source.h"
#include "preview.h"
#include "render_thread.h"
#include "slot.h"
#include "subtitle_mask.h"

namespace {

using Clock = std::chrono::steady_clock;
using framepin::Picture;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A mask with an opaque block where a line would stand: the draw costs the
// same whatever the mask shows.
Picture blockMask() {
  Picture m;
  m.resize(framepin::kMaskSize, framepin::kMaskSize);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      uint8_t* px = m.pixel(x, y);
      const bool on = x > 200 && x < 824 && y > 470 && y < 554;
      px[0] = px[1] = px[2] = on ? 255 : 0;
      px[3] = on ? 253 : 0;
    }
  return m;
}

framepin::SelectedLine wholeClipLine(const framepin::VideoInfo& info) {
  framepin::SelectedLine line;
  line.index = 0;
  line.start = 0;
  line.end = 1 << 30;
  line.playResX = info.width;
  line.playResY = info.height;
  framepin::Keyframe a, b;
  a.posX = info.width / 2.0f, a.posY = info.height * 0.8f, a.rotY = 20, a.frame = 0;
  b = a, b.rotZ = 30, b.scaleX = 150, b.frame = info.frameCount - 1;
  line.keyframes = {a, b};
  return line;
}

std::optional<framepin::FrameSource> openClip(const char* path) {
  framepin::OpenOptions options;
  // The script pins the decoder threads for its small-machine run.
  if (const char* t = std::getenv("FRAMEPIN_DECODER_THREADS")) options.threads = std::atoi(t);
  framepin::OpenResult r = framepin::FrameSource::open(path, options);
  if (!r.source) {
    std::fprintf(stderr, "framepin_play: %s\n", r.status.error.c_str());
    std::exit(1);
  }
  return std::move(r.source);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: framepin_play CLIP [seconds] [WxH]\n");
    return 2;
  }
  const double playSeconds = argc > 2 ? std::atof(argv[2]) : 4.0;
  std::optional<framepin::FrameSource> source = openClip(argv[1]);
  const framepin::VideoInfo info = source->info();
  const double rate = 1.0 / info.frameDuration();
  int viewW = info.width, viewH = info.height;
  if (argc > 3 && std::sscanf(argv[3], "%dx%d", &viewW, &viewH) != 2) {
    std::fprintf(stderr, "framepin_play: the view size is WxH, not %s\n", argv[3]);
    return 2;
  }
  std::printf("clip %d x %d, %d frames at %.3f fps; view %d x %d; decoder threads %s\n", info.width,
              info.height, info.frameCount, rate, viewW, viewH,
              std::getenv("FRAMEPIN_DECODER_THREADS") ? std::getenv("FRAMEPIN_DECODER_THREADS") : "auto");

  std::string error;
  auto preview = framepin::Preview::create(viewW, viewH, &error);
  if (!preview) {
    std::fprintf(stderr, "framepin_play: %s\n", error.c_str());
    return 1;
  }
  preview->setVideo(std::move(source));
  preview->setMask(blockMask());

  if (const char* n = std::getenv("FRAMEPIN_PLAY_STEPS")) {
    preview->setLine(wholeClipLine(info));
    int frame = info.frameCount - 1;
    preview->render(&frame);
    for (int i = std::atoi(n); i > 0; --i) {
      --frame;
      preview->render(&frame);
    }
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    std::printf("  %s steps back from the last frame: peak resident %ld MiB\n", n, use.ru_maxrss / 1024);
    return 0;
  }

  // 1. Every frame in order through the render path, without and with the
  // line.
  for (bool withLine : {false, true}) {
    preview->setLine(withLine ? wholeClipLine(info) : framepin::SelectedLine{});
    int frame = 0;
    preview->render(&frame);  // first decode and texture set-up
    const auto t0 = Clock::now();
    for (frame = 1; frame < info.frameCount; ++frame) {
      int f = frame;
      preview->render(&f);
    }
    const double fps = (info.frameCount - 1) / since(t0);
    std::printf("  render path, every frame, %s: %.1f pictures/s = %.2fx the clip's rate\n",
                withLine ? "line on" : "video only", fps, fps / rate);
  }

  // 2. Stepping one frame back and forth, in the middle of a group of
  // pictures: 20 steps back, 20 forward, five times.
  {
    preview->setLine(wholeClipLine(info));
    int frame = info.frameCount / 2;
    preview->render(&frame);
    int steps = 0;
    double worst = 0;
    const auto t0 = Clock::now();
    for (int round = 0; round < 5; ++round)
      for (int d : {-1, +1})
        for (int i = 0; i < 20; ++i) {
          frame += d;
          const auto s0 = Clock::now();
          preview->render(&frame);
          worst = std::max(worst, since(s0));
          ++steps;
        }
    const double each = since(t0) / steps;
    std::printf("  step one frame back and forth: %.1f ms a step on average, worst %.1f ms (%d steps)\n",
                each * 1000, worst * 1000, steps);
  }
  preview.reset();

  // 3. Real-time playback through the render thread: the frames the clock
  // played against the pictures drawn.
  {
    // As a window would: copy each picture into a slot for its main loop.
    platform::threads::Slot<Picture> slot;
    framepin::RenderThread thread([&](const Picture& p, int) { slot.put(p); });
    thread.start(viewW, viewH);
    thread.setVideo(openClip(argv[1]));
    thread.setMask(blockMask());
    thread.setLine(wholeClipLine(info));
    thread.requestRedraw(1);
    while (thread.picturesDrawn() < 1 && thread.deviceState() != framepin::RenderThread::DeviceState::failed)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long long before = thread.picturesDrawn();
    const auto t0 = Clock::now();
    thread.setPlaying(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(playSeconds));
    thread.setPlaying(false);
    const double seconds = since(t0);
    const long long drawn = thread.picturesDrawn() - before;
    const double clockFrames = seconds * rate;
    std::printf(
        "  real-time playback for %.1f s: %lld pictures for %.0f frames of the clock (%.0f %% shown)\n",
        seconds, drawn, clockFrames, 100.0 * drawn / clockFrames);
    thread.stop();
  }
  return 0;
}
