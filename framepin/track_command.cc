/*
 * Reads the arguments of two keyframe commands into requests, runs them on a Document and saves
 * the script. In a request, -1 or an empty region means not given; runTrack and runImport settle
 * those gaps once script and video are open, because the defaults depend on both. Each run loads
 * the script, checks the line number, opens the video and then checks the frames. New keyframes go
 * in through replaceKeyframesInRange, in runImport by way of applyKeyframeData. Saving is the last
 * step, so an earlier failure leaves the output unwritten.
 */
#include "track_command.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "command_options.h"
#include "script_store.h"
#include "subtitle_mask.h"
#include "tracking_import.h"

namespace framepin {
namespace {

// The whole text has to be one number: p == end turns down "12px", and isfinite turns down "inf"
// and "nan", which from_chars accepts. *out may already be changed when this returns false.
bool parseDouble(std::string_view text, double* out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && p == end && !text.empty() && std::isfinite(*out);
}

// Cuts one field off the front per round. The first three rounds need a comma and the fourth must
// have none, so "1,2,3" fails at i = 2 and "1,2,3,4,5" at i = 3. On failure *r may be partly
// filled, and the caller has to drop it.
bool parseRegion(std::string_view text, TrackRegion* r) {
  double* fields[] = {&r->x, &r->y, &r->width, &r->height};
  for (size_t i = 0; i < 4; ++i) {
    const size_t comma = text.find(',');
    if ((i == 3) != (comma == std::string_view::npos)) return false;
    // In the last round comma is npos, and substr(0, npos) takes all that is left.
    if (!parseDouble(text.substr(0, comma), fields[i])) return false;
    if (i < 3) text = text.substr(comma + 1);
  }
  // Only the size is limited; X and Y may be negative, for a region that starts left of or above
  // the picture.
  return r->width > 0 && r->height > 0;
}

// Frames count from 0, so a video of 100 frames is reported as 0 to 99.
std::string outOfRange(const char* what, int frame, const VideoInfo& info) {
  return std::string(what) + " " + std::to_string(frame) + " is out of range: " + info.path + " has " +
         std::to_string(info.frameCount) + " frames (0 to " + std::to_string(info.frameCount - 1) + ")";
}

}  // namespace

const char* trackUsage() {
  return "usage: framepin --track VIDEO SCRIPT --line N --from F [--to G] [--region X,Y,W,H] [--scale] "
         "[--rotate] OUT.ass";
}

std::optional<TrackRequest> parseTrackArguments(std::span<const std::string> args, std::string* error) {
  // The options marked false are plain switches; their branches below never look at value.
  static constexpr OptionSpec kOptions[] = {{"--line"},   {"--from"},         {"--to"},
                                            {"--region"}, {"--scale", false}, {"--rotate", false}};
  TrackRequest r;
  bool haveLine = false, haveFrom = false;
  OptionReader options(args, kOptions);
  while (options.next()) {
    const std::string& name = options.name();
    const std::string& value = options.value();
    if (name == "--scale") {
      r.scale = true;
    } else if (name == "--rotate") {
      r.rotate = true;
    } else if (name == "--line") {
      if (!options.numberFromZero("line", &r.line, error)) return std::nullopt;
      haveLine = true;
    } else if (name == "--from" || name == "--to") {
      // Both frame options share this branch, but only --from is noted as seen: --to may be left
      // out and then stays -1 for runTrack to fill in.
      int* frame = name == "--from" ? &r.from : &r.to;
      if (!options.numberFromZero("frame", frame, error)) return std::nullopt;
      if (name == "--from") haveFrom = true;
    } else {
      // Whatever no branch above has caught is taken as --region, so a new entry in kOptions needs
      // its own branch before this one.
      TrackRegion region;
      if (!parseRegion(value, &region)) {
        *error =
            "--region wants X,Y,W,H in video pixels (the top-left corner, a width and a height above 0), "
            "not \"" +
            value + "\"";
        return std::nullopt;
      }
      r.region = region;
    }
  }
  // A reader error ends the loop just as the end of the arguments does, so it has to be looked at
  // before the positionals are counted.
  if (!options.error().empty()) {
    *error = options.error();
    return std::nullopt;
  }
  const std::vector<std::string>& positional = options.positional();
  if (positional.size() != 3) {
    *error = fileCountError("VIDEO, SCRIPT and OUT.ass", positional.size());
    return std::nullopt;
  }
  // With both options missing, --line is the one reported.
  if (!haveLine || !haveFrom) {
    *error = haveLine ? "--from is missing" : "--line is missing";
    return std::nullopt;
  }
  r.video = positional[0];
  r.script = positional[1];
  r.output = positional[2];
  return r;
}

const char* importUsage() {
  return "usage: framepin --import-tracking DATA VIDEO SCRIPT --line N [--from F] OUT.ass";
}

// Works as parseTrackArguments does, with DATA as an extra first positional. Only --line is
// required; without --from the request keeps -1 and runImport picks the frame.
std::optional<ImportRequest> parseImportArguments(std::span<const std::string> args, std::string* error) {
  static constexpr OptionSpec kOptions[] = {{"--line"}, {"--from"}};
  ImportRequest r;
  bool haveLine = false;
  OptionReader options(args, kOptions);
  while (options.next()) {
    const std::string& name = options.name();
    // Anything but --line counts as --from here and in the next line, which holds only while
    // kOptions has these two entries.
    int* target = name == "--line" ? &r.line : &r.from;
    if (!options.numberFromZero(name == "--line" ? "line" : "frame", target, error)) return std::nullopt;
    if (name == "--line") haveLine = true;
  }
  if (!options.error().empty()) {
    *error = options.error();
    return std::nullopt;
  }
  const std::vector<std::string>& positional = options.positional();
  if (positional.size() != 4) {
    *error = fileCountError("DATA, VIDEO, SCRIPT and OUT.ass", positional.size());
    return std::nullopt;
  }
  if (!haveLine) {
    *error = "--line is missing";
    return std::nullopt;
  }
  r.data = positional[0];
  r.video = positional[1];
  r.script = positional[2];
  r.output = positional[3];
  return r;
}

namespace {

// The most a keyframe data file may hold (hours of rows fit in far less).
constexpr std::uintmax_t kMaxDataBytes = 64u << 20;

}  // namespace

Status readDataFile(const std::string& path, std::string* bytes) {
  std::error_code ec;
  // status() follows symbolic links, so a link to a regular file passes.
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec) return Status::failure("Cannot read " + path + ": " + ec.message());
  // Tested before opening, since reading a pipe could block and a device may have no end.
  if (!std::filesystem::is_regular_file(st)) return Status::failure(path + " is not a regular file");
  // The size is compared before any byte is read, so an oversized file costs no memory. A file of
  // exactly kMaxDataBytes still passes.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxDataBytes) return Status::failure(path + " is too large for keyframe data");
  const scriptstore::FileResult r = scriptstore::readFile(path, bytes);
  if (!r.ok) return Status::failure("Cannot read " + path + ": " + std::strerror(r.errorNumber));
  return Status::success();
}

// Builds the imported keyframes first and touches the document only once there is something to put
// in, so a failure leaves the line as it was. The note on dropped frames is added even when the
// import then fails.
Status applyKeyframeData(Document* doc, int line, int from, const KeyframeData& data,
                         std::vector<std::string>* notes) {
  const VideoInfo& info = doc->video();
  // A frame lasting 0.04 s gives 25 fps; an unknown duration gives 0 instead of a division by
  // zero.
  const double fps = info.frameDuration() > 0 ? 1.0 / info.frameDuration() : 0;
  int dropped = 0;
  const KeyframeList imported = keyframesFromData(data, doc->keyframeAt(line, from), from, fps,
                                                  info.frameCount, doc->playRes(), &dropped);
  if (dropped > 0)
    notes->push_back(std::to_string(dropped) + (dropped == 1 ? " frame of the data lands outside the video and is"
                                                              : " frames of the data land outside the video and are") +
                     " left out.");
  if (imported.empty()) return Status::failure("no frame of the data lands on the video");
  // The list is changed as a copy and handed back whole. Every old keyframe between the first and
  // last imported frame goes, also on frames for which the import has none.
  KeyframeList keyframes = doc->keyframes(line);
  replaceKeyframesInRange(&keyframes, imported, imported.front().frame, imported.back().frame);
  doc->setKeyframes(line, keyframes);
  doc->setPositionDigits(line, PositionDigits::hundredths);
  return Status::success();
}

// The data is read and parsed before the script and the video are opened, so malformed data is
// reported without that work.
Status runImport(const ImportRequest& request, std::vector<std::string>* notes) {
  std::string bytes;
  if (Status s = readDataFile(request.data, &bytes); !s.ok()) return s;
  KeyframeData data;
  std::string error;
  if (!parseKeyframeData(bytes, &data, &error)) return Status::failure(request.data + ": " + error);
  Document doc;
  if (Status s = doc.loadScript(request.script); !s.ok()) return s;
  notes->insert(notes->end(), doc.loadNotes().begin(), doc.loadNotes().end());
  if (request.line >= doc.eventCount())
    return Status::failure("line " + std::to_string(request.line) + " is out of range: " + request.script +
                           " has " + std::to_string(doc.eventCount()) + " lines");
  std::optional<FrameSource> source;
  if (Status s = doc.openVideo(request.video, OpenOptions{}, &source); !s.ok()) return s;
  if (std::string note = doc.rateNote(); !note.empty()) notes->push_back(note);
  int from = request.from;
  if (from < 0) {
    // shownFrame() takes no line number, so the line has to be selected first for the answer to
    // belong to it.
    doc.selectLine(request.line);
    from = doc.shownFrame();
  }
  // Covers a frame from shownFrame() as well as one the user gave.
  if (from >= doc.frameCount()) return Status::failure(outOfRange("--from frame", from, doc.video()));
  if (Status s = applyKeyframeData(&doc, request.line, from, data, notes); !s.ok()) return s;
  return doc.saveScript(request.output);
}

// With 40 ms frames, a line from 0 to 1000 ms ends on frame 24, because frame 25 starts at 1000
// ms, when the line is already gone. The guard also keeps the division below away from a zero
// step.
int lastFrameOfLine(int startMs, int endMs, double frameDuration, int frameCount) {
  if (frameDuration <= 0 || frameCount <= 0 || endMs < 0) return -1;
  const double step = frameDuration * 1000;
  // Only a first guess: the quotient may round to a neighbouring frame, so the loops below settle
  // it by comparing frame times. An end of 0 ms walks down to -1.
  long long f = static_cast<long long>(std::floor(endMs / step));
  // The same comparison in doubles as SelectedLine::visibleAt.
  while (static_cast<double>(f + 1) * step < endMs) ++f;
  while (f >= 0 && static_cast<double>(f) * step >= endMs) --f;
  // A line that outlasts the video ends on the video's last frame.
  if (f >= frameCount) f = frameCount - 1;
  // Catches a line that falls between two frames: from 1010 to 1030 ms at 40 ms per frame, f is
  // 25, but that frame starts at 1000 ms, before the line does.
  if (f < 0 || static_cast<double>(f) * step < startMs) return -1;
  return static_cast<int>(f);
}

Status inkBox(const Document& doc, int line, int frame, std::optional<TrackRegion>* box,
              SubtitleMasker* masker) {
  box->reset();
  // Declared outside the if because masker points into it until the mask is built.
  std::optional<SubtitleMasker> own;
  if (!masker) {
    Status status;
    own = SubtitleMasker::create(MaskFonts{}, &status);
    if (!own) return status;
    masker = &*own;
  }
  Picture mask;
  const int videoW = doc.video().width, videoH = doc.video().height;
  if (Status s = masker->buildMask(doc.script(), line, &mask, videoW, videoH); !s.ok()) return s;
  // The bounds start inside out, so the first ink pixel sets all four; maxX still at -1 after the
  // loops means no ink.
  int minX = mask.width, minY = mask.height, maxX = -1, maxY = -1;
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      // Any alpha above 0 counts, so faint antialiased edges belong to the box too.
      if (mask.pixel(x, y)[3] == 0) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  // No ink is a success with an empty box, so a caller has to test both the status and the box.
  if (maxX < 0) return Status::success();
  // The mask is a square of script units around the line's position.
  const PlayRes res = doc.playRes();
  const double units = static_cast<double>(maskSideUnits(res)) / mask.width;
  const Keyframe k = doc.keyframeAt(line, frame);
  const double half = mask.width / 2.0;
  const double sx = k.scaleX / 100.0, sy = k.scaleY / 100.0;
  const double toVideoX = static_cast<double>(videoW) / res.x, toVideoY = static_cast<double>(videoH) / res.y;
  // Mask pixels become script units from the centre, then scaled, placed and turned into video
  // pixels. With half 500, units 2, scale 100 and posX 960, minX 400 gives 960 - 200 = 760, which
  // is 1520 in a video twice as wide as the script.
  const double x0 = (k.posX + (minX - half) * units * sx) * toVideoX;
  // The + 1 takes the far edge of the last ink pixel, so ink one pixel wide still has a width. A
  // negative scale swaps the two edges, which the min and abs below undo.
  const double x1 = (k.posX + (maxX + 1 - half) * units * sx) * toVideoX;
  const double y0 = (k.posY + (minY - half) * units * sy) * toVideoY;
  const double y1 = (k.posY + (maxY + 1 - half) * units * sy) * toVideoY;
  *box = TrackRegion{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
  return Status::success();
}

// A failed status comes back early, with nothing saved. A lost track is no failure here: its
// frames are written and the loss is reported beside the save's status.
TrackCommandResult runTrack(const TrackRequest& request, std::vector<std::string>* notes) {
  TrackCommandResult out;
  Document doc;
  if (Status s = doc.loadScript(request.script); !s.ok()) {
    out.status = s;
    return out;
  }
  notes->insert(notes->end(), doc.loadNotes().begin(), doc.loadNotes().end());
  // This has to come before script().events is indexed with the line further down.
  if (request.line >= doc.eventCount()) {
    out.status = Status::failure(
        "line " + std::to_string(request.line) + " is out of range: " + request.script +
        (doc.eventCount() == 0 ? " has no lines"
                               : " has " + std::to_string(doc.eventCount()) + " lines (0 to " +
                                     std::to_string(doc.eventCount() - 1) + ")"));
    return out;
  }
  std::optional<FrameSource> source;
  if (Status s = doc.openVideo(request.video, OpenOptions{}, &source); !s.ok()) {
    out.status = s;
    return out;
  }
  if (std::string note = doc.rateNote(); !note.empty()) notes->push_back(note);
  const VideoInfo& info = doc.video();
  if (request.from >= info.frameCount) {
    out.status = Status::failure(outOfRange("--from frame", request.from, info));
    return out;
  }
  int to = request.to;
  if (to < 0) {
    const scriptstore::EventLine& ev = doc.script().events[static_cast<size_t>(request.line)];
    // This frame may lie before request.from, in which case the track runs backward.
    to = lastFrameOfLine(ev.start, ev.end, doc.frameDuration(), info.frameCount);
    if (to < 0) {
      out.status =
          Status::failure("line " + std::to_string(request.line) + " is on no frame of the video; give --to");
      return out;
    }
  } else if (to >= info.frameCount) {
    out.status = Status::failure(outOfRange("--to frame", to, info));
    return out;
  }
  std::optional<TrackRegion> region = request.region;
  if (!region) {
    // The box is taken at request.from because that is the frame on which the tracker looks for
    // its points.
    if (Status s = inkBox(doc, request.line, request.from, &region); !s.ok()) {
      out.status = s;
      return out;
    }
    if (!region) {
      out.status =
          Status::failure("line " + std::to_string(request.line) + " shows no ink to track; give --region");
      return out;
    }
  }

  TrackSettings settings;
  settings.region = *region;
  settings.from = request.from;
  settings.to = to;
  const TrackResult track = trackRegion(*source, settings);
  // Only a track without usable frames stops here; a lost one goes on with the frames it has.
  if (track.outcome == TrackOutcome::failed || track.frames.empty()) {
    out.status = Status::failure(track.message);
    return out;
  }
  const Keyframe start = doc.keyframeAt(request.line, request.from);
  // The region has to be the one that was tracked, as the fits in track.frames are applied to its
  // centre.
  const KeyframeList tracked = keyframesFromTrack(start, *region, track.frames, info.width, info.height,
                                                  doc.playRes(), request.scale, request.rotate);
  KeyframeList line = doc.keyframes(request.line);
  // The range is what was tracked, not what was asked for: a track from 10 to 50 that is lost at
  // 31 replaces 10 to 30 and keeps the old keyframes from 31 on.
  replaceKeyframesInRange(&line, tracked, track.frames.front().frame, track.frames.back().frame);
  doc.setKeyframes(request.line, line);
  doc.setPositionDigits(request.line, PositionDigits::hundredths);
  out.framesTracked = static_cast<int>(track.frames.size());
  out.status = doc.saveScript(request.output);
  if (track.outcome != TrackOutcome::complete) {
    out.lost = true;
    out.lostMessage = track.message;
  }
  return out;
}

}  // namespace framepin
