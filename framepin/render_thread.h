// framepin/render_thread: the thread that draws the video view and plays
// the video. It owns a Preview (and so the GL context and, once handed
// over, the frame source) and polls every millisecond: it draws while the
// redraw counter asks for it, and while playing it advances the current
// frame by the whole frames elapsed since the last advance (the rest of the
// elapsed time is dropped, so a slow picture skips frames instead of
// falling behind) and draws.
//
// The window thread never touches what the render thread uses: it hands
// things over through the calls below, which hold a private lock only for
// a move or a counter, and the render thread takes them in at the start of
// its next round. Every picture drawn is passed to the `shown` callback on
// the render thread; a window copies it into a slot and shows it from its
// main loop (platform/ui MainThreadPoster); the callback must never touch a
// widget.
//
// The current frame counter lives here while the thread runs, since
// playback moves it: the window reads it with currentFrame() and changes it
// with setCurrentFrame() and stepFrame().
//
// A GL device that cannot be created is a state of its own (deviceState()
// failed, with the reason): the thread then ends at once, nothing is drawn
// and nothing is released; the hand-off calls still work and are ignored.
//
// Thread safety: start(), stop() and the destructor belong to the owning
// thread; every other member may be called from any thread. The callback
// runs on the render thread and must not call back into this object
// except for the thread-safe getters.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "document.h"
#include "frame_source.h"
#include "mutex.h"
#include "picture.h"
#include "worker.h"

namespace framepin {

class Preview;

class RenderThread {
 public:
  // One drawn picture and the frame it shows; `picture` is valid only
  // during the call.
  using ShownCallback = std::function<void(const Picture& picture, int frame)>;

  enum class DeviceState { notStarted, starting, ready, failed };

  explicit RenderThread(ShownCallback shown);
  ~RenderThread();  // stops and joins
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  // Starts the thread with a view of the given size. Once only (later
  // calls do nothing).
  void start(int viewWidth, int viewHeight);
  // Asks the thread to finish its round and joins it; then drops the frame
  // source and the GL device on that thread, in that order. Idempotent.
  void stop();

  DeviceState deviceState() const;
  // Why the device could not be made (empty unless failed).
  std::string deviceError() const;

  // --- hand-offs, taken in at the start of the thread's next round ---
  // Replaces the video; std::nullopt removes it.
  void setVideo(std::optional<FrameSource> source);
  void setMask(Picture mask);
  void setLine(SelectedLine line);
  void resize(int viewWidth, int viewHeight);

  // --- shared counters ---
  // The redraw counter becomes `count` (1 for a paint, 2 for an edit).
  void requestRedraw(int count);
  void setPlaying(bool playing);
  bool playing() const;
  // The raw counter: brought into range only when a frame is drawn.
  int currentFrame() const;
  void setCurrentFrame(int frame);
  // currentFrame += delta, saturating at the int range.
  void stepFrame(int delta);

  // Why the frame last drawn is not its own picture (the previous one is
  // still shown), once per new reason; empty otherwise.
  std::string takeFrameError();

  // For tests and benchmarks: how many pictures were drawn since start.
  long long picturesDrawn() const;
  // For tests: how many times the loop has looked at the hand-overs, so a
  // test can wait until the thread has had its chances to act.
  long long looks() const;

 private:
  // What the window handed over since the last look, taken in one go.
  struct Handover {
    std::optional<std::optional<FrameSource>> video;
    std::optional<Picture> mask;
    std::optional<SelectedLine> line;
    std::optional<std::pair<int, int>> size;  // a new view size
    bool redraw = false;                      // one of the asked redraws
    bool playing = false;
  };
  using Clock = std::chrono::steady_clock;

  void run(platform::threads::Worker& self);
  // Makes the GL device at the view's size and records whether it worked.
  std::unique_ptr<Preview> makePreview();
  Handover takeHandover();
  void applyHandover(Preview& preview, Handover& handover);
  // One picture of the current counter, passed to the callback.
  void renderNow(Preview& preview);
  // While playing, moves the counter by the frames due since *lastTick and
  // draws; stopped, only keeps *lastTick at now.
  void advancePlayback(Preview& preview, bool playing, Clock::time_point now, Clock::time_point* lastTick);

  const ShownCallback shown_;
  platform::threads::Worker worker_;
  bool started_ = false;  // owning thread only

  mutable platform::threads::Mutex mu_;
  DeviceState device_ GUARDED_BY(mu_) = DeviceState::notStarted;
  std::string deviceError_ GUARDED_BY(mu_);
  int redraw_ GUARDED_BY(mu_) = 0;
  bool playing_ GUARDED_BY(mu_) = false;
  int currentFrame_ GUARDED_BY(mu_) = 0;
  long long drawn_ GUARDED_BY(mu_) = 0;
  long long looks_ GUARDED_BY(mu_) = 0;
  std::string frameError_ GUARDED_BY(mu_);  // last reason seen, "" when fine
  bool frameErrorNew_ GUARDED_BY(mu_) = false;
  int viewWidth_ GUARDED_BY(mu_) = 0;
  int viewHeight_ GUARDED_BY(mu_) = 0;
  bool resized_ GUARDED_BY(mu_) = false;
  // std::nullopt: nothing new; a held std::nullopt: remove the video.
  std::optional<std::optional<FrameSource>> newVideo_ GUARDED_BY(mu_);
  std::optional<Picture> newMask_ GUARDED_BY(mu_);
  std::optional<SelectedLine> newLine_ GUARDED_BY(mu_);
};

}  // namespace framepin
