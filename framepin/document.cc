#include "document.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace framepin {
namespace {

const KeyframeList& emptyList() {
  static const KeyframeList kEmpty;
  return kEmpty;
}

std::string describeErrno(const std::string& what, const std::string& path, int errorNumber) {
  return what + " " + path + ": " + std::strerror(errorNumber);
}

}  // namespace

bool SelectedLine::visibleAt(int frame, double frameDuration) const {
  if (index < 0) return false;
  const double t = static_cast<double>(frame) * frameDuration * 1000;
  return start <= t && t <= end;
}

Keyframe SelectedLine::keyframeAt(int frame) const {
  return framepin::keyframeAt(keyframes, frame, playResX, playResY);
}

void Document::loadScriptBytes(std::string_view bytes) {
  scriptstore::ScriptStore next = scriptstore::readScript(bytes, {.playRes = true});
  // A script without PlayResX/PlayResY lines leaves the resolution as it was.
  if (next.playResX == 0) next.playResX = store_.playResX;
  if (next.playResY == 0) next.playResY = store_.playResY;
  store_ = std::move(next);
  keyframes_.assign(store_.events.size(), KeyframeList{});
  selected_ = -1;
  ++revision_;
}

Status Document::loadScript(const std::string& path) {
  std::string bytes;
  scriptstore::FileResult r = scriptstore::readFile(path, &bytes);
  if (!r.ok) return Status::failure(describeErrno("Cannot read", path, r.errorNumber));
  loadScriptBytes(bytes);
  return Status::success();
}

Status Document::expandedLines(std::vector<std::string>* lines) const {
  lines->clear();
  if (!hasVideo()) {
    for (const KeyframeList& list : keyframes_) {
      if (!list.empty()) {
        return Status::failure("Open a video before saving: the keyframe times are counted in its frames.");
      }
    }
  }
  const double duration = frameDuration();
  lines->reserve(store_.events.size());
  for (size_t i = 0; i < store_.events.size(); ++i) {
    lines->push_back(expandLine(store_, static_cast<int>(i), keyframes_[i], duration));
  }
  return Status::success();
}

Status Document::saveScript(const std::string& path) const {
  std::vector<std::string> lines;
  Status s = expandedLines(&lines);
  if (!s.ok()) return s;
  scriptstore::FileResult r = scriptstore::writeScriptFile(path, store_, lines);
  if (!r.ok) return Status::failure(describeErrno("Cannot write", path, r.errorNumber));
  return Status::success();
}

const KeyframeList& Document::keyframes(int eventIndex) const {
  if (eventIndex < 0 || static_cast<size_t>(eventIndex) >= keyframes_.size()) return emptyList();
  return keyframes_[static_cast<size_t>(eventIndex)];
}

void Document::setKeyframe(int eventIndex, const Keyframe& k) {
  if (eventIndex < 0 || static_cast<size_t>(eventIndex) >= keyframes_.size()) return;
  framepin::setKeyframe(&keyframes_[static_cast<size_t>(eventIndex)], k);
  ++revision_;
}

Keyframe Document::keyframeAt(int eventIndex, int frame) const {
  return framepin::keyframeAt(keyframes(eventIndex), frame, store_.playResX, store_.playResY);
}

void Document::selectLine(int index) {
  if (index < 0 || static_cast<size_t>(index) >= store_.events.size()) {
    selected_ = -1;
    ++revision_;
    return;
  }
  selected_ = index;
  const double duration = frameDuration();
  if (duration > 0) {
    const scriptstore::EventLine& ev = store_.events[static_cast<size_t>(index)];
    const double t = std::trunc(static_cast<double>(currentFrame_) * duration * 1000);
    if (t < ev.start || t > ev.end) {
      const double f = static_cast<double>(ev.start) / duration * 0.001;
      // Saturate: a start time far beyond a tiny frame duration must not
      // overflow the counter.
      if (f >= std::numeric_limits<int>::max()) {
        currentFrame_ = std::numeric_limits<int>::max();
      } else if (f <= std::numeric_limits<int>::min()) {
        currentFrame_ = std::numeric_limits<int>::min();
      } else {
        currentFrame_ = static_cast<int>(f);
      }
    }
  }
  ++revision_;
}

SelectedLine Document::selectedLineSnapshot() const {
  SelectedLine s;
  if (selected_ < 0) return s;
  const scriptstore::EventLine& ev = store_.events[static_cast<size_t>(selected_)];
  s.index = selected_;
  s.start = ev.start;
  s.end = ev.end;
  s.keyframes = keyframes_[static_cast<size_t>(selected_)];
  s.playResX = store_.playResX;
  s.playResY = store_.playResY;
  return s;
}

Status Document::openVideo(const std::string& path, const OpenOptions& options,
                           std::optional<FrameSource>* opened) {
  OpenResult r = FrameSource::open(path, options);
  if (!r.source) return r.status;
  adoptVideo(r.source->info());
  *opened = std::move(r.source);
  return Status::success();
}

void Document::adoptVideo(const VideoInfo& info) {
  video_ = info;
  ++revision_;
}

void Document::stepFrame(int delta) {
  const long long next = static_cast<long long>(currentFrame_) + delta;
  if (next > std::numeric_limits<int>::max()) {
    currentFrame_ = std::numeric_limits<int>::max();
  } else if (next < std::numeric_limits<int>::min()) {
    currentFrame_ = std::numeric_limits<int>::min();
  } else {
    currentFrame_ = static_cast<int>(next);
  }
  ++revision_;
}

void Document::wrapCurrentFrame() {
  if (frameCount() > 0) currentFrame_ = shownFrame();
}

}  // namespace framepin
