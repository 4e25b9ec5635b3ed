// framepin/track_command: keyframes from the video itself, without a window.
//
//   framepin --track VIDEO SCRIPT --line N --from F [--to G]
//            [--region X,Y,W,H] [--scale] [--rotate] OUT.ass
//
// follows the region (video pixels, X,Y its top-left corner; by default the
// box around the line's ink at F) from frame F to frame G (inclusive; by
// default the line's last frame; a G before F tracks backward) and writes
// the script as the window's save does: the line's keyframes inside the
// tracked range replaced by the track's, one per frame, those outside kept,
// the line's pieces with positions in hundredths. --scale and --rotate let
// the line's scales and Z turn follow the region's too.
//
// When the track is lost, OUT.ass still holds the keyframes up to the last
// frame tracked and the result says where it was lost.
//
//   framepin --import-tracking DATA VIDEO SCRIPT --line N [--from F] OUT.ass
//
// applies a tracker's keyframe data (tracking_import.h) to the line, its
// frame 0 on frame F (by default the line's first frame), and writes the
// script as --track does.
//
// Thread safety: reentrant.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document.h"
#include "status.h"
#include "subtitle_mask.h"
#include "tracker.h"
#include "tracking_import.h"

namespace framepin {

struct TrackRequest {
  std::string video;
  std::string script;
  std::string output;
  int line = -1;
  int from = -1;
  int to = -1;  // -1: the line's last frame
  std::optional<TrackRegion> region;
  bool scale = false;
  bool rotate = false;
};

const char* trackUsage();
const char* importUsage();

// Reads the arguments that follow "--track"; on a bad one returns nothing
// and says why in *error (one sentence).
std::optional<TrackRequest> parseTrackArguments(std::span<const std::string> args, std::string* error);

struct TrackCommandResult {
  Status status;      // failed: nothing was written (or OUT.ass could not be)
  bool lost = false;  // the track was lost; OUT.ass holds what was tracked
  std::string lostMessage;
  int framesTracked = 0;
};

// Runs the request; what the user should know besides goes to *notes.
TrackCommandResult runTrack(const TrackRequest& request, std::vector<std::string>* notes);

struct ImportRequest {
  std::string data;
  std::string video;
  std::string script;
  std::string output;
  int line = -1;
  int from = -1;  // -1: the line's first frame
};

std::optional<ImportRequest> parseImportArguments(std::span<const std::string> args, std::string* error);
// Fails, writing nothing, on a file that cannot be read or is malformed
// ("DATA: line N: ..."), and as runTrack does.
Status runImport(const ImportRequest& request, std::vector<std::string>* notes);

// Reads a keyframe data file: a regular file of at most 64 MiB; fails with
// a sentence naming it.
Status readDataFile(const std::string& path, std::string* bytes);

// Applies parsed keyframe data to the line (the window's import and
// runImport): replaces its keyframes over the frames the data covers, with
// positions in hundredths. REQUIRES: the document has a video.
Status applyKeyframeData(Document* doc, int line, int from, const KeyframeData& data,
                         std::vector<std::string>* notes);

// The last frame the line is on screen (start <= frame time < end), at most
// the video's last frame; -1 when no frame of the video shows it.
int lastFrameOfLine(int startMs, int endMs, double frameDuration, int frameCount);

// The box around the line's ink at `frame` in video pixels: the line's mask
// placed at its keyframe there (its position and scales), or nothing when
// the line has no ink. Fails with a sentence when the mask cannot be made.
// Uses `masker` when given (the window's, already set up), else makes one.
Status inkBox(const Document& doc, int line, int frame, std::optional<TrackRegion>* box,
              SubtitleMasker* masker = nullptr);

}  // namespace framepin
