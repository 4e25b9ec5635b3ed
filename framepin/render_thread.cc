/*
 * Runs a Preview on a worker thread and lets other threads steer it through fields guarded by mu_.
 * The setters leave values in slots that hold only the latest one; each round takeHandover()
 * empties the slots under the lock, applyHandover() gives their contents to the preview, and
 * renderNow() and advancePlayback() draw. The preview is made, used and destroyed inside run(),
 * which keeps its GL context on one thread. mu_ is not held while a picture is drawn or the
 * callback runs, so callers do not wait for a slow frame.
 */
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

// The explicit stop is needed because worker_ is declared before mu_ and the slots: members are
// destroyed in reverse order, so those would go while run() might still use them.
RenderThread::~RenderThread() {
  stop();
}

void RenderThread::start(int viewWidth, int viewHeight) {
  // Never reset, so a start() after stop() does nothing either.
  if (started_) return;
  started_ = true;
  {
    // Stored before the worker starts, because makePreview() reads the size as its first step.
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
  // Declared after old, so the lock is released first and a dropped source is closed without
  // holding up the render thread. The new source is wrapped in an optional so that an empty one
  // still fills the slot and removes the video.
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
  // Replaces the count instead of adding to it; each round then uses up one, so 2 draws in two
  // successive rounds.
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
  // Only the flag is cleared. The text stays for renderNow() to compare with, so the same reason
  // is not reported again at the next redraw.
  frameErrorNew_ = false;
  return frameError_;
}

void RenderThread::setCurrentFrame(int frame) {
  MutexLock lock(mu_);
  currentFrame_ = frame;
}

void RenderThread::stepFrame(int delta) {
  MutexLock lock(mu_);
  // Added as long long because an int sum could overflow: 2147483640 + 10 ends at 2147483647.
  currentFrame_ = saturate(static_cast<long long>(currentFrame_) + delta);
}

long long RenderThread::picturesDrawn() const {
  MutexLock lock(mu_);
  return drawn_;
}

long long RenderThread::looks() const {
  MutexLock lock(mu_);
  return looks_;
}

std::unique_ptr<Preview> RenderThread::makePreview() {
  int width, height;
  {
    MutexLock lock(mu_);
    width = viewWidth_;
    height = viewHeight_;
    // The size just read covers any earlier resize. One that arrives while the device is being
    // made sets the flag again and is applied in the first round.
    resized_ = false;
  }
  std::string error;
  std::unique_ptr<Preview> preview = Preview::create(width, height, &error);
  MutexLock lock(mu_);
  device_ = preview ? DeviceState::ready : DeviceState::failed;
  deviceError_ = error;
  return preview;
}

RenderThread::Handover RenderThread::takeHandover() {
  Handover h;
  MutexLock lock(mu_);
  // Counted under the same lock that empties the slots, so a rise seen after a hand-over means it
  // was taken, though perhaps not yet applied.
  ++looks_;
  h.video = std::exchange(newVideo_, std::nullopt);
  h.mask = std::exchange(newMask_, std::nullopt);
  h.line = std::exchange(newLine_, std::nullopt);
  if (resized_) {
    resized_ = false;
    h.size = {viewWidth_, viewHeight_};
  }
  if (redraw_ > 0) {
    --redraw_;
    h.redraw = true;
  }
  h.playing = playing_;
  return h;
}

void RenderThread::applyHandover(Preview& preview, Handover& h) {
  // Everything is applied before the round draws, so one redraw shows all the changes together. A
  // failed resize is only logged and the loop goes on.
  if (h.video) preview.setVideo(std::move(*h.video));
  if (h.mask) preview.setMask(*h.mask);
  if (h.line) preview.setLine(std::move(*h.line));
  if (h.size && !preview.resize(h.size->first, h.size->second))
    platform::log::post("framepin", platform::log::Level::warning,
                        "the view cannot be resized to " + std::to_string(h.size->first) + " x " +
                            std::to_string(h.size->second));
}

void RenderThread::renderNow(Preview& preview) {
  // The counter is read and written back under the lock but drawn without
  // it; if the window moved it in between, its new value stands (it asked
  // for a redraw of its own).
  int before;
  {
    MutexLock lock(mu_);
    before = currentFrame_;
  }
  int frame = before;
  const Picture& picture = preview.render(&frame);
  {
    MutexLock lock(mu_);
    if (currentFrame_ == before) currentFrame_ = frame;
    ++drawn_;
    // A good frame empties the stored reason and withdraws one not yet fetched, so the same
    // failure later counts as new.
    if (preview.frameStatus().error != frameError_) {
      frameError_ = preview.frameStatus().error;
      frameErrorNew_ = !frameError_.empty();
    }
  }
  // Called after the lock is released, since the callback may use the getters, which lock mu_
  // themselves.
  if (shown_) shown_(picture, frame);
}

void RenderThread::advancePlayback(Preview& preview, bool playing, Clock::time_point now,
                                   Clock::time_point* lastTick) {
  const double frameDuration = preview.frameDuration();
  // Without a video there is no frame rate to play at.
  if (!playing || frameDuration <= 0) {
    *lastTick = now;
    return;
  }
  const double elapsed = std::chrono::duration<double>(now - *lastTick).count();
  // Returning without moving *lastTick lets the time add up over the short rounds. At 0.04 s a
  // frame, 0.03 s waits, while 0.1 s advances 2 frames and drops 0.02 s.
  if (elapsed <= frameDuration) return;
  // Whole frames only; the rest of the elapsed time is dropped.
  const auto frames = static_cast<long long>(std::floor(elapsed / frameDuration));
  {
    MutexLock lock(mu_);
    // Adds to the counter as it is now, so a step made by the window since the last picture is
    // kept.
    currentFrame_ = wrapFrameNumber(static_cast<long long>(currentFrame_) + frames, preview.frameCount());
  }
  // The tick is then set to the time taken before drawing, so the time spent on this picture
  // counts towards the next advance.
  renderNow(preview);
  *lastTick = now;
}

void RenderThread::run(platform::threads::Worker& self) {
  std::unique_ptr<Preview> preview = makePreview();
  // makePreview() has already recorded the failure for deviceState(), so the thread can simply
  // end.
  if (!preview) return;
  Clock::time_point lastTick = Clock::now();
  // A look every millisecond: requests are answered within one, and
  // playback steps on the frame that is due without a timer of its own.
  while (!self.stopRequested()) {
    Handover h = takeHandover();
    applyHandover(*preview, h);
    if (h.redraw) renderNow(*preview);
    // The clock is read after a possible redraw, so the time that took is included in the elapsed
    // time.
    advancePlayback(*preview, h.playing, Clock::now(), &lastTick);
    self.sleepFor(std::chrono::milliseconds(1));
  }
  // The frame source goes before the device.
  preview->setVideo(std::nullopt);
  preview.reset();
}

}  // namespace framepin
