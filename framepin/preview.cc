#include "preview.h"

#include <atomic>
#include <cstddef>
#include <string>

#include "message_sink.h"
#include "play_res.h"

namespace framepin {
namespace {
// Pictures over this size (beyond 5K; an 8K one is 130 MB) are not kept
// and, for a smaller view, made at the view's size: see render().
std::atomic<size_t> largeFrameBytes{size_t{64} << 20};

bool isLarge(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 4 > largeFrameBytes;
}
}  // namespace

void Preview::setLargeFrameBytesForTests(size_t bytes) {
  largeFrameBytes = bytes;
}

std::unique_ptr<Preview> Preview::create(int viewWidth, int viewHeight, std::string* error) {
  std::unique_ptr<Renderer> renderer = Renderer::create(viewWidth, viewHeight, error);
  if (!renderer) return nullptr;
  return std::unique_ptr<Preview>(new Preview(std::move(renderer)));
}

Preview::Preview(std::unique_ptr<Renderer> renderer) : renderer_(std::move(renderer)), grid_(kGridVertices) {}
Preview::~Preview() = default;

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
  const bool sameSize = viewWidth == renderer_->viewWidth() && viewHeight == renderer_->viewHeight();
  if (!renderer_->resize(viewWidth, viewHeight)) return false;
  // The texture of a large picture is made again for the new view: scaled
  // to it, or whole if the view is now as large as the video.
  if (largeUploaded_ && !sameSize) uploadedFrame_ = -1;
  return true;
}

const Picture& Preview::render(int* currentFrame) {
  if (source_) {
    *currentFrame = wrapFrameNumber(*currentFrame, frameCount());
    // A repeated redraw of the same frame needs no new decode or upload.
    if (*currentFrame != uploadedFrame_) {
      // A large video is delivered at the size of a smaller view (scaled by
      // swscale, which filters a little otherwise than the GPU), so that no
      // picture or texture of the whole video's size is made beside the
      // decoder's pictures.
      const VideoInfo& video = source_->info();
      const int viewWidth = renderer_->viewWidth(), viewHeight = renderer_->viewHeight();
      const bool scaled =
          isLarge(video.width, video.height) && (viewWidth < video.width || viewHeight < video.height);
      source_->setDeliverySize(scaled ? viewWidth : 0, scaled ? viewHeight : 0);
      const Status status = source_->frame(*currentFrame, &frame_);
      frameStatus_ = status;
      if (status.ok()) {
        uploadedFrame_ = *currentFrame;
        upload();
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

void Preview::upload() {
  largeUploaded_ = source_ && isLarge(source_->info().width, source_->info().height);
  renderer_->setVideoFrame(frame_);
  // A large picture is let go as soon as the texture has it, so that the
  // next frame makes room afresh instead of sitting beside the decoder's
  // pictures.
  if (largeUploaded_) frame_ = Picture{};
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
