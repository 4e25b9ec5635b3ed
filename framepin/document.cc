/*
 * Keeps a loaded script and the edits made to it consistent from load through editing to save. The
 * keyframes, stored rates and position digits live in three lists parallel to the script's event
 * table, and one event index addresses all of them, so a load replaces them together. An open
 * video's rate takes precedence over the rates stored with the lines, both when keyframes are
 * turned into times and when they are stored. Edits set modified_ and raise revision_, while a
 * selection or a frame step only raises revision_.
 */
#include "document.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace framepin {
namespace {

// keyframes() returns a reference even for an index outside the table, so the empty list must
// outlive the call.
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
  return start <= t && t < end;
}

Keyframe SelectedLine::keyframeAt(int frame) const {
  return framepin::keyframeAt(keyframes, frame, playResX, playResY);
}

// Parsing and folding work on locals, and the members are replaced afterwards. Folding gets a
// pointer to the new store because it may join event lines, so the event count is final only after
// it. The open video and the current frame are left as they are.
void Document::loadScriptBytes(std::string_view bytes, const std::string& name) {
  scriptstore::ScriptStore next = scriptstore::readScript(bytes, {.playRes = true});
  FoldResult folded = foldStoredKeyframes(&next, name);
  store_ = std::move(next);
  keyframes_ = std::move(folded.keyframes);
  rates_ = std::move(folded.rates);
  digits_ = std::move(folded.digits);
  // Gives the three lists exactly one entry per event, with defaults for events the fold gave
  // nothing. Other methods check an index against one list, or against the events, and rely on the
  // sizes being equal.
  keyframes_.resize(store_.events.size());
  rates_.resize(store_.events.size());
  digits_.resize(store_.events.size());
  loadNotes_ = std::move(folded.problems);
  // playRes() reads store_, so it has to follow the move of the new script. The note below is
  // likewise added after loadNotes_ is replaced, or it would be lost.
  const PlayRes res = playRes();
  if (res.assumed) {
    loadNotes_.push_back(name + " sets no " +
                         std::string(store_.playResX <= 0 && store_.playResY <= 0 ? "PlayResX or PlayResY"
                                     : store_.playResX <= 0                       ? "PlayResX"
                                                                                  : "PlayResY") +
                         ": it is placed at " + std::to_string(res.x) + " x " + std::to_string(res.y) +
                         ", as players assume.");
  }
  // The old index refers to the previous event table.
  selected_ = -1;
  modified_ = false;
  ++revision_;
}

Status Document::loadScript(const std::string& path) {
  std::string bytes;
  // Regular files only, of a script's size, holding script events: a pipe
  // must not block the window, a device or a video picked by mistake must
  // not be read into memory or shown as an empty list.
  if (std::optional<scriptstore::ScriptFileError> e = scriptstore::readScriptFile(path, &bytes)) {
    std::string message = e->message;
    // "cannot read NAME: ..." starts a sentence; the others start with NAME.
    if (e->kind == scriptstore::ScriptFileError::Kind::cannotRead && !message.empty())
      message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
    return Status::failure(message);
  }
  loadScriptBytes(bytes, path);
  scriptPath_ = path;
  return Status::success();
}

FrameRate Document::videoRate() const {
  return hasVideo() ? FrameRate{video_->rateNumerator, video_->rateDenominator} : FrameRate{};
}

// The index is not checked here. A result of zero or less means that frames of this line cannot be
// turned into times.
double Document::lineFrameDuration(size_t eventIndex) const {
  if (hasVideo()) return frameDuration();
  return rates_[eventIndex].frameDuration();
}

Status Document::expandedLines(std::vector<std::string>* lines) const {
  lines->clear();
  // Checks all lines before writing the first, so a failure leaves *lines empty. A line without
  // keyframes passes even when its frame duration is 0.
  for (size_t i = 0; i < keyframes_.size(); ++i) {
    if (!keyframes_[i].empty() && lineFrameDuration(i) <= 0) {
      return Status::failure("Open a video before saving: the keyframe times are counted in its frames.");
    }
  }
  lines->reserve(store_.events.size());
  for (size_t i = 0; i < store_.events.size(); ++i) {
    lines->push_back(expandLine(store_, static_cast<int>(i), keyframes_[i], lineFrameDuration(i), digits_[i]));
  }
  return Status::success();
}

std::string Document::keyframeSection() const {
  std::vector<StoredLine> stored;
  for (size_t i = 0; i < keyframes_.size(); ++i) {
    if (keyframes_[i].empty()) continue;
    stored.push_back({static_cast<int>(i), hasVideo() ? videoRate() : rates_[i], keyframes_[i]});
  }
  return keyframeSectionText(store_, stored);
}

// The keyframe section travels as one more entry after the events. Path, rates and the modified
// flag change only once the write has succeeded, so a failed save leaves the document still
// modified.
Status Document::saveScript(const std::string& path) {
  std::vector<std::string> lines;
  Status s = expandedLines(&lines);
  if (!s.ok()) return s;
  std::string section = keyframeSection();
  if (!section.empty()) lines.push_back(std::move(section));
  scriptstore::FileResult r = scriptstore::writeScriptFile(path, store_, lines);
  if (!r.ok) return Status::failure(describeErrno("Cannot write", path, r.errorNumber));
  // What is on disk now is what the keyframes expand to at this rate.
  if (hasVideo()) {
    // Keeps the rates in step with the file: keyframes loaded at 25 fps and saved under a 30 fps
    // video now count as 30 fps, and rateNote() falls silent. A line without keyframes loses its
    // rate.
    for (size_t i = 0; i < rates_.size(); ++i) rates_[i] = keyframes_[i].empty() ? FrameRate{} : videoRate();
  }
  scriptPath_ = path;
  modified_ = false;
  ++revision_;
  return Status::success();
}

const KeyframeList& Document::keyframes(int eventIndex) const {
  if (eventIndex < 0 || static_cast<size_t>(eventIndex) >= keyframes_.size()) return emptyList();
  return keyframes_[static_cast<size_t>(eventIndex)];
}

// Makes no comparison with the old value, so setting an equal keyframe still counts as a change.
void Document::setKeyframe(int eventIndex, const Keyframe& k) {
  if (eventIndex < 0 || static_cast<size_t>(eventIndex) >= keyframes_.size()) return;
  framepin::setKeyframe(&keyframes_[static_cast<size_t>(eventIndex)], k);
  modified_ = true;
  ++revision_;
}

void Document::setKeyframes(int eventIndex, const KeyframeList& list) {
  if (eventIndex < 0 || static_cast<size_t>(eventIndex) >= keyframes_.size()) return;
  KeyframeList sorted;
  // Normalising before the comparison means that frames given as 10, 5 equal a stored 5, 10, and
  // then neither modified_ nor revision_ changes.
  for (const Keyframe& k : list) framepin::setKeyframe(&sorted, k);
  if (sorted == keyframes_[static_cast<size_t>(eventIndex)]) return;
  keyframes_[static_cast<size_t>(eventIndex)] = std::move(sorted);
  modified_ = true;
  ++revision_;
}

PositionDigits Document::positionDigits(int eventIndex) const {
  if (eventIndex < 0 || static_cast<size_t>(eventIndex) >= digits_.size()) return PositionDigits::whole;
  return digits_[static_cast<size_t>(eventIndex)];
}

void Document::setPositionDigits(int eventIndex, PositionDigits digits) {
  if (eventIndex < 0 || static_cast<size_t>(eventIndex) >= digits_.size()) return;
  if (digits_[static_cast<size_t>(eventIndex)] == digits) return;
  digits_[static_cast<size_t>(eventIndex)] = digits;
  // Without keyframes on the line, the new digits do not count as an unsaved change.
  if (!keyframes_[static_cast<size_t>(eventIndex)].empty()) modified_ = true;
  ++revision_;
}

Keyframe Document::keyframeAt(int eventIndex, int frame) const {
  const PlayRes res = playRes();
  return framepin::keyframeAt(keyframes(eventIndex), frame, res.x, res.y);
}

FrameRate Document::storedRate(int eventIndex) const {
  if (eventIndex < 0 || static_cast<size_t>(eventIndex) >= rates_.size()) return {};
  return rates_[static_cast<size_t>(eventIndex)];
}

std::string Document::rateNote() const {
  if (!hasVideo()) return "";
  const FrameRate video = videoRate();
  for (size_t i = 0; i < rates_.size(); ++i) {
    // Rates are compared by cross-multiplying, which avoids rounding: 24000/1001 against 24/1
    // compares 24000 with 24024, so they differ. The products are formed in long long because two
    // ints can overflow an int. Lines without a known rate are skipped, and the first mismatch
    // ends the search.
    const FrameRate& r = rates_[i];
    // 50/2 and 25/1 are one rate.
    if (r.known() && static_cast<long long>(r.numerator) * video.denominator !=
                         static_cast<long long>(video.numerator) * r.denominator) {
      return "The stored keyframes were counted at " + r.text() + " fps and this video runs at " +
             video.text() + " fps: they stay on their frames, so their times change when saved.";
    }
  }
  return "";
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
    if (t < ev.start || t >= ev.end) {
      // Milliseconds over seconds per frame, times 0.001, gives frames: a start of 1010 at 0.04 is
      // 25.25, cut to frame 25. The range tests below come before the cast because converting an
      // out-of-range double to int is undefined.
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
  // Needs no range check: selectLine() stores only indexes inside the table, and a load resets the
  // selection.
  const scriptstore::EventLine& ev = store_.events[static_cast<size_t>(selected_)];
  s.index = selected_;
  s.start = ev.start;
  s.end = ev.end;
  s.keyframes = keyframes_[static_cast<size_t>(selected_)];
  const PlayRes res = playRes();
  s.playResX = res.x;
  s.playResY = res.y;
  return s;
}

Status Document::openVideo(const std::string& path, const OpenOptions& options,
                           std::optional<FrameSource>* opened) {
  OpenResult r = FrameSource::open(path, options);
  if (!r.source) return r.status;
  // The info is read before the source is moved out to the caller. On failure the function has
  // already returned, with *opened untouched.
  adoptVideo(r.source->info());
  *opened = std::move(r.source);
  return Status::success();
}

void Document::adoptVideo(const VideoInfo& info) {
  video_ = info;
  ++revision_;
}

void Document::stepFrame(int delta) {
  // The sum is formed in long long, so a step of 1 from 2147483647 is seen as too large and stays
  // there.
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
  // With no frames the counter stays as it is. Otherwise it takes the number shownFrame() already
  // gave, and revision_ does not grow.
  if (frameCount() > 0) currentFrame_ = shownFrame();
}

}  // namespace framepin
