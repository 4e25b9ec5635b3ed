#include "frame_source.h"

#include <cstdlib>

namespace framepin {

std::string defaultIndexCacheDir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return std::string(xdg) + "/framepin";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/framepin";
  return {};
}

int wrapFrameNumber(long long frame, int frameCount) {
  if (frameCount <= 0) return 0;
  // Same as frameCount - ((-frame) mod frameCount), then mod frameCount, but
  // without negating (which overflows for the smallest value).
  long long m = frame % frameCount;
  if (m < 0) m += frameCount;
  return static_cast<int>(m);
}

// The libav side follows in the next change; until then nothing opens and
// the caller is told so.
struct FrameSource::Impl {
  VideoInfo info;
  Stats stats;
};

OpenResult FrameSource::open(const std::string&, const OpenOptions&) {
  OpenResult r;
  r.status = Status::failure("Videos cannot be opened in this build yet.");
  return r;
}

FrameSource::FrameSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameSource::FrameSource(FrameSource&&) noexcept = default;
FrameSource& FrameSource::operator=(FrameSource&&) noexcept = default;
FrameSource::~FrameSource() = default;

const VideoInfo& FrameSource::info() const { return impl_->info; }
const FrameSource::Stats& FrameSource::stats() const { return impl_->stats; }

Status FrameSource::frame(int, Picture*) { return Status::failure("Videos cannot be opened in this build yet."); }

}  // namespace framepin
