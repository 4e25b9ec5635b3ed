// framepin/document: what the window edits and the headless render reads:
// the loaded script (scriptstore), one keyframe list per event, the selected
// line, and the state of the open video (its info, and the current frame
// with its wrap-around rule). It does not hold the FrameSource itself: the
// window thread opens a source, records its info here (adoptVideo) and hands
// the source to the render thread, which owns it from then on.
//
// Decisions kept here:
// - A script that cannot be read changes nothing. A successful load clears
//   the keyframe lists (a second script must not inherit the first one's
//   keyframes by index) and the selection, then takes the keyframes the
//   script stores (stored_keyframes.h): the pieces of each stored line
//   become the one line again. A script that leaves PlayResX/PlayResY out is
//   worked at the resolution players assume (play_res.h), and a note says
//   so.
// - Keyframes made or changed since the last load or save make the document
//   modified; saving or loading clears it.
// - A video that cannot be opened changes nothing: the previous video, its
//   rate and its frame count stay.
// - Saving writes every event through expandLine() with the open video's
//   frame duration, then the stored keyframes with the video's rate. Before
//   any video was opened a line whose keyframes came from the script is
//   written with the rate stored with them; saving is refused when some
//   other line has keyframes (their times would be meaningless), and allowed
//   otherwise (untouched lines keep their own times).
// - Without a video, selecting a line does not move the current frame.
//
// Thread safety: not thread-safe; owned by one thread (the window thread).
// Snapshots (SelectedLine) are plain values that may be handed to another
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_source.h"
#include "keyframes.h"
#include "play_res.h"
#include "script_store.h"
#include "status.h"
#include "stored_keyframes.h"

namespace framepin {

// The selected line as the preview needs it, copied out of the document.
struct SelectedLine {
  int index = -1;  // -1: no line selected (the other fields are then empty)
  int start = 0;   // milliseconds
  int end = 0;
  KeyframeList keyframes;
  int playResX = 0;
  int playResY = 0;

  // True when the line is on screen at `frame`: start <= frame *
  // frameDuration * 1000 < end, compared in doubles, as a player shows an
  // event up to but not at its end. False without a line.
  bool visibleAt(int frame, double frameDuration) const;
  // keyframeAt() of the line's keyframes with the script's resolution.
  Keyframe keyframeAt(int frame) const;
};

class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // --- script ---
  const scriptstore::ScriptStore& script() const { return store_; }
  int eventCount() const { return static_cast<int>(store_.events.size()); }
  // Reads the script at `path`. On success replaces the script, clears the
  // keyframe lists and the selection, takes the keyframes it stores and
  // remembers the path; on failure changes nothing and says why ("Cannot
  // read <path>: <reason>").
  Status loadScript(const std::string& path);
  // The same from bytes already read (tests); `name` names the script in
  // the notes.
  void loadScriptBytes(std::string_view bytes, const std::string& name = "the script");
  // What the last load has to tell the user, one sentence each: stored
  // keyframes that no longer fit their pieces, an assumed resolution.
  const std::vector<std::string>& loadNotes() const { return loadNotes_; }
  // The path of the script last loaded or saved; empty before.
  const std::string& scriptPath() const { return scriptPath_; }
  // The resolution lines are placed in: the script's PlayResX/PlayResY, or
  // what players assume where it has none.
  PlayRes playRes() const { return effectivePlayRes(store_.playResX, store_.playResY); }
  // Every event, in table order, as expandLine() writes it (the open video's
  // frame duration, or the rate stored with a line's keyframes). Fails (no
  // lines) when some line has keyframes but neither a video nor a stored
  // rate gives their times.
  Status expandedLines(std::vector<std::string>* lines) const;
  // The stored-keyframes section of a save now ("" when no line has
  // keyframes).
  std::string keyframeSection() const;
  // Writes the header, expandedLines() and keyframeSection() to `path` (CR
  // LF), then counts as saved to `path`. The keyframes stay, so it can be
  // saved again after more edits.
  Status saveScript(const std::string& path);
  // Keyframes changed since the last load or save.
  bool modified() const { return modified_; }

  // --- keyframes (event indexes outside the table are ignored / give the
  // default keyframe) ---
  const KeyframeList& keyframes(int eventIndex) const;
  void setKeyframe(int eventIndex, const Keyframe& k);
  // Replaces the line's keyframes (sorted and one per frame by setKeyframe's
  // rule; an empty list leaves the line untouched by keyframes).
  void setKeyframes(int eventIndex, const KeyframeList& list);
  Keyframe keyframeAt(int eventIndex, int frame) const;
  // How the line's pieces write positions: in hundredths once a track gave
  // it keyframes (kept by a save and the next load), whole units otherwise.
  PositionDigits positionDigits(int eventIndex) const;
  void setPositionDigits(int eventIndex, PositionDigits digits);
  // The rate the line's keyframes were counted in, as the script stored it;
  // 0/0 for keyframes made here or none.
  FrameRate storedRate(int eventIndex) const;
  // A sentence when the open video's rate differs from a rate stored with
  // keyframes (their frames stay, so their times move); empty otherwise.
  std::string rateNote() const;

  // --- selection ---
  int selectedLine() const { return selected_; }
  // Selects event `index` (-1 or an index outside the table: none). When a
  // video is open and the current frame's time lies outside the line, the
  // current frame jumps to the line's start frame (start / frameDuration *
  // 0.001, truncated). The caller rebuilds the mask afterwards.
  void selectLine(int index);
  SelectedLine selectedLineSnapshot() const;

  // --- video ---
  bool hasVideo() const { return video_.has_value(); }
  // The open video's info; REQUIRES hasVideo().
  const VideoInfo& video() const { return *video_; }
  // Seconds per frame of the open video; 0 before any video was opened.
  double frameDuration() const { return hasVideo() ? video_->frameDuration() : 0.0; }
  int frameCount() const { return hasVideo() ? video_->frameCount : 0; }
  // Opens `path` on the calling thread. On success records its info and
  // moves the source to *opened (for the render thread); on failure changes
  // nothing and returns the reason.
  Status openVideo(const std::string& path, const OpenOptions& options, std::optional<FrameSource>* opened);
  // Records the info of a source opened elsewhere (e.g. on a worker thread).
  // The current frame is not changed by a new video.
  void adoptVideo(const VideoInfo& info);

  // --- current frame ---
  // The raw counter: stepping and playback may leave it negative or past the
  // end; shownFrame() is the frame it designates.
  int currentFrame() const { return currentFrame_; }
  void setCurrentFrame(int frame) {
    currentFrame_ = frame;
    ++revision_;
  }
  // currentFrame += delta, saturating at the int range.
  void stepFrame(int delta);
  // wrapFrameNumber(currentFrame(), frameCount()); 0 without a video.
  int shownFrame() const { return wrapFrameNumber(currentFrame_, frameCount()); }
  // Brings the counter into range (what fetching a frame does to it).
  void wrapCurrentFrame();

  // Grows by one with every change of the document: a cheap way for the
  // window to know that the preview needs a new snapshot.
  uint64_t revision() const { return revision_; }

 private:
  FrameRate videoRate() const;
  double lineFrameDuration(size_t eventIndex) const;

  scriptstore::ScriptStore store_;
  std::vector<KeyframeList> keyframes_;  // one per event
  std::vector<FrameRate> rates_;         // one per event: the rate stored with its keyframes
  std::vector<PositionDigits> digits_;   // one per event
  std::vector<std::string> loadNotes_;
  std::string scriptPath_;
  bool modified_ = false;
  int selected_ = -1;
  std::optional<VideoInfo> video_;
  int currentFrame_ = 0;
  uint64_t revision_ = 0;
};

}  // namespace framepin
