#include "render_thread.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "message_sink.h"
#include "preview.h"

namespace framepin {

using platform::threads::MutexLock;

namespace {

int saturate(long long v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

RenderThread::RenderThread(ShownCallback shown) : shown_(std::move(shown)) {}

RenderThread::~RenderThread() {
  stop();
}

void RenderThread::start(int viewWidth, int viewHeight) {
  if (started_) return;
  started_ = true;
  {
    MutexLock lock(mu_);
    viewWidth_ = viewWidth;
    viewHeight_ = viewHeight;
    device_ = DeviceState::starting;
  }
  worker_.start([this](platform::threads::Worker& self) { run(self); });
}

void RenderThread::stop() {
  worker_.stop();
}

RenderThread::DeviceState RenderThread::deviceState() const {
  MutexLock lock(mu_);
  return device_;
}

std::string RenderThread::deviceError() const {
  MutexLock lock(mu_);
  return deviceError_;
}

void RenderThread::setVideo(std::optional<FrameSource> source) {
  // An older source still waiting is dropped here, on the caller's thread:
  // the render thread never saw it.
  std::optional<std::optional<FrameSource>> old;
  MutexLock lock(mu_);
  old = std::exchange(newVideo_, std::optional<FrameSource>(std::move(source)));
}

void RenderThread::setMask(Picture mask) {
  MutexLock lock(mu_);
  newMask_ = std::move(mask);
}

void RenderThread::setLine(SelectedLine line) {
  MutexLock lock(mu_);
  newLine_ = std::move(line);
}

void RenderThread::resize(int viewWidth, int viewHeight) {
  MutexLock lock(mu_);
  viewWidth_ = viewWidth;
  viewHeight_ = viewHeight;
  resized_ = true;
}

void RenderThread::requestRedraw(int count) {
  MutexLock lock(mu_);
  redraw_ = count;
}

void RenderThread::setPlaying(bool playing) {
  MutexLock lock(mu_);
  playing_ = playing;
}

bool RenderThread::playing() const {
  MutexLock lock(mu_);
  return playing_;
}

int RenderThread::currentFrame() const {
  MutexLock lock(mu_);
  return currentFrame_;
}

std::string RenderThread::takeFrameError() {
  MutexLock lock(mu_);
  if (!frameErrorNew_) return {};
  frameErrorNew_ = false;
  return frameError_;
}

void RenderThread::setCurrentFrame(int frame) {
  MutexLock lock(mu_);
  currentFrame_ = frame;
}

void RenderThread::stepFrame(int delta) {
  MutexLock lock(mu_);
  currentFrame_ = saturate(static_cast<long long>(currentFrame_) + delta);
}

long long RenderThread::picturesDrawn() const {
  MutexLock lock(mu_);
  return drawn_;
}

void RenderThread::run(platform::threads::Worker& self) {
  int width, height;
  {
    MutexLock lock(mu_);
    width = viewWidth_;
    height = viewHeight_;
    resized_ = false;
  }
  std::string error;
  std::unique_ptr<Preview> preview = Preview::create(width, height, &error);
  {
    MutexLock lock(mu_);
    device_ = preview ? DeviceState::ready : DeviceState::failed;
    deviceError_ = error;
  }
  if (!preview) return;

  // One picture of the current counter. The counter is read and written
  // back under the lock but drawn without it; if the window moved it in
  // between, its new value stands (it asked for a redraw of its own).
  auto renderNow = [&] {
    int before;
    {
      MutexLock lock(mu_);
      before = currentFrame_;
    }
    int frame = before;
    const Picture& picture = preview->render(&frame);
    {
      MutexLock lock(mu_);
      if (currentFrame_ == before) currentFrame_ = frame;
      ++drawn_;
      if (preview->frameStatus().error != frameError_) {
        frameError_ = preview->frameStatus().error;
        frameErrorNew_ = !frameError_.empty();
      }
    }
    if (shown_) shown_(picture, frame);
  };

  using Clock = std::chrono::steady_clock;
  Clock::time_point lastTick = Clock::now();
  while (!self.stopRequested()) {
    std::optional<std::optional<FrameSource>> video;
    std::optional<Picture> mask;
    std::optional<SelectedLine> line;
    bool resized = false, redraw = false, playing;
    {
      MutexLock lock(mu_);
      video = std::exchange(newVideo_, std::nullopt);
      mask = std::exchange(newMask_, std::nullopt);
      line = std::exchange(newLine_, std::nullopt);
      if (resized_) {
        resized = true;
        resized_ = false;
        width = viewWidth_;
        height = viewHeight_;
      }
      if (redraw_ > 0) {
        --redraw_;
        redraw = true;
      }
      playing = playing_;
    }
    if (video) preview->setVideo(std::move(*video));
    if (mask) preview->setMask(*mask);
    if (line) preview->setLine(std::move(*line));
    if (resized && !preview->resize(width, height))
      platform::log::post(
          "framepin", platform::log::Level::warning,
          "the view cannot be resized to " + std::to_string(width) + " x " + std::to_string(height));
    if (redraw) renderNow();

    const Clock::time_point now = Clock::now();
    const double frameDuration = preview->frameDuration();
    // Without a video there is no frame rate to play at.
    if (playing && frameDuration > 0) {
      const double elapsed = std::chrono::duration<double>(now - lastTick).count();
      if (elapsed > frameDuration) {
        const auto frames = static_cast<long long>(std::floor(elapsed / frameDuration));
        {
          MutexLock lock(mu_);
          currentFrame_ =
              wrapFrameNumber(static_cast<long long>(currentFrame_) + frames, preview->frameCount());
        }
        renderNow();
        lastTick = now;
      }
    } else {
      lastTick = now;
    }
    self.sleepFor(std::chrono::milliseconds(1));
  }
  // The frame source goes before the device.
  preview->setVideo(std::nullopt);
  preview.reset();
}

}  // namespace framepin
