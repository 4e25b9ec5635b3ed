// framepin/preview: one picture of the video view, composed from the open
// video, the selected line and its subtitle mask. It owns the renderer and,
// once handed over, the frame source; each render() fetches the current
// frame (bringing the frame counter into range, so it wraps around in both
// directions), draws it stretched over the view and, while the line's times
// contain the current time, the mask on the grid transformed by the line's
// keyframe at that frame.
//
// The render thread (render_thread.h) runs one Preview; the headless
// `framepin --render` command and the benchmark use one directly.
//
// Thread safety: a Preview belongs to the thread that created it (its GL
// context is current there); use and destroy it on that thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document.h"
#include "frame_source.h"
#include "grid.h"
#include "picture.h"
#include "renderer.h"

namespace framepin {

class Preview {
 public:
  // Creates the renderer with a view of the given size; nullptr and the
  // reason in `error` when it cannot be made.
  static std::unique_ptr<Preview> create(int viewWidth, int viewHeight, std::string* error);

  ~Preview();
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  // Replaces the video (std::nullopt: no video; the view then shows the
  // blue clear and the line as if at time 0).
  void setVideo(std::optional<FrameSource> source);
  const FrameSource* video() const { return source_ ? &*source_ : nullptr; }
  // Seconds per frame and frame count of the video; 0 without one.
  double frameDuration() const;
  int frameCount() const;

  // Replaces the subtitle mask (kMaskSize x kMaskSize; other sizes are
  // ignored).
  void setMask(const Picture& mask);
  // Replaces the selected line (index -1: none).
  void setLine(SelectedLine line);
  const SelectedLine& line() const { return line_; }

  bool resize(int viewWidth, int viewHeight);

  // Draws the picture for frame counter *currentFrame, which is brought
  // into range first, and returns it (valid until the next call). A frame
  // that cannot be decoded leaves the previous video picture in place and
  // posts a warning (platform/log, source "framepin").
  const Picture& render(int* currentFrame);
  // Draws frame `frame` of a video described by `info` from its picture,
  // decoded beforehand, as render() would draw it; for a preview without a
  // video. `framepin --render` decodes first and closes the video, so that
  // the decoder's pictures are gone before the GL device needs its memory.
  const Picture& renderStill(Picture picture, const VideoInfo& info, int frame);
  // Why the last frame asked for is not the picture shown; ok when it is.
  const Status& frameStatus() const { return frameStatus_; }

  Renderer& renderer() { return *renderer_; }

  // For tests: pictures of more than `bytes` (64 MiB unless set; videos
  // beyond 5K) are large (see upload()), in every preview of the process
  // from then on.
  static void setLargeFrameBytesForTests(size_t bytes);

 private:
  explicit Preview(std::unique_ptr<Renderer> renderer);
  // Draws the view for `frame` (the video texture as it is, the line if it
  // is shown then) and reads it back.
  const Picture& drawAndRead(int frame, double frameDuration, int videoWidth, int videoHeight);
  // Puts the decoded frame_ into the video texture.
  void upload();

  std::unique_ptr<Renderer> renderer_;
  std::optional<FrameSource> source_;
  int uploadedFrame_ = -1;                  // the frame the video texture holds, -1 none
  Picture frame_;                           // decoding buffer, reused
  bool largeUploaded_ = false;              // the texture holds a large picture
  Status frameStatus_;
  SelectedLine line_;
  std::vector<Vertex> grid_;
  Picture shown_;
};

}  // namespace framepin
