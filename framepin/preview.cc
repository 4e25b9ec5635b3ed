#include "preview.h"

#include <cstddef>
#include <string>

#include "message_sink.h"
#include "play_res.h"

namespace framepin {
namespace {
constexpr size_t kKeptFrameBytes = size_t{64} << 20;
}  // namespace

std::unique_ptr<Preview> Preview::create(int viewWidth, int viewHeight, std::string* error) {
  std::unique_ptr<Renderer> renderer = Renderer::create(viewWidth, viewHeight, error);
  if (!renderer) return nullptr;
  return std::unique_ptr<Preview>(new Preview(std::move(renderer)));
}

Preview::Preview(std::unique_ptr<Renderer> renderer) : renderer_(std::move(renderer)), grid_(kGridVertices) {}

void Preview::setVideo(std::optional<FrameSource> source) {
  source_ = std::move(source);
  uploadedFrame_ = -1;
  renderer_->setVideoFrame(Picture{});
}

double Preview::frameDuration() const {
  return source_ ? source_->info().frameDuration() : 0.0;
}
int Preview::frameCount() const {
  return source_ ? source_->info().frameCount : 0;
}

void Preview::setMask(const Picture& mask) {
  renderer_->setMask(mask);
}
void Preview::setLine(SelectedLine line) {
  line_ = std::move(line);
}
bool Preview::resize(int viewWidth, int viewHeight) {
  return renderer_->resize(viewWidth, viewHeight);
}

const Picture& Preview::render(int* currentFrame) {
  if (source_) {
    *currentFrame = wrapFrameNumber(*currentFrame, frameCount());
    // A repeated redraw of the same frame needs no new decode or upload.
    if (*currentFrame != uploadedFrame_) {
      const Status status = source_->frame(*currentFrame, &frame_);
      frameStatus_ = status;
      if (status.ok()) {
        renderer_->setVideoFrame(frame_);
        uploadedFrame_ = *currentFrame;
        // The texture holds the picture now; at sizes where a copy counts
        // (beyond 4K) the next frame makes room afresh instead of keeping it.
        if (frame_.bytes.capacity() > kKeptFrameBytes) frame_ = Picture{};
      } else {
        platform::log::post("framepin", platform::log::Level::warning,
                            "frame " + std::to_string(*currentFrame) + ": " + status.error);
      }
    }
  }
  const int videoWidth = source_ ? source_->info().width : 0;
  const int videoHeight = source_ ? source_->info().height : 0;
  return drawAndRead(*currentFrame, frameDuration(), videoWidth, videoHeight);
}

const Picture& Preview::renderStill(Picture picture, const VideoInfo& info, int frame) {
  uploadedFrame_ = -1;
  frameStatus_ = Status::success();
  renderer_->setVideoFrame(picture);
  // The texture holds it now: at 8K the copy is 130 MB the read-back needs.
  picture = Picture{};
  return drawAndRead(frame, info.frameDuration(), info.width, info.height);
}

const Picture& Preview::drawAndRead(int frame, double frameDuration, int videoWidth, int videoHeight) {
  std::span<const Vertex> line;
  // The snapshot carries the resolution the script is drawn at (one that
  // leaves PlayRes out is given a resolution by the document); a hand-made
  // snapshot without one has no space to place the line in.
  if (line_.visibleAt(frame, frameDuration) && line_.playResX > 0 && line_.playResY > 0) {
    buildGrid(std::span<Vertex, kGridVertices>(grid_.data(), kGridVertices));
    GridSpace space{line_.playResX, line_.playResY, maskSideUnits(PlayRes{line_.playResX, line_.playResY})};
    if (videoWidth > 0 && videoHeight > 0) {
      space.unitAspect = (static_cast<double>(videoWidth) / line_.playResX) /
                         (static_cast<double>(videoHeight) / line_.playResY);
    }
    transformGrid(line_.keyframeAt(frame), space, grid_);
    line = grid_;
  }
  renderer_->draw(line);
  renderer_->readView(shown_);
  return shown_;
}

}  // namespace framepin
