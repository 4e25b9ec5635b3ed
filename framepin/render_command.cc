/*
 * Turns the arguments of the windowless commands into one RenderRequest and carries that request
 * out on a Document local to the call. Each run function begins with loadForLine(), so the line
 * number is known to be in range before the keyframe and mask calls use it. runRender() then
 * decodes a frame, draws it through a Preview and ends in writePng(), runExport() saves the
 * document, and runPrintKeyframes() formats what is stored. The first step that fails ends the
 * command with its Status, while remarks that do not stop it are appended to *notes.
 */
#include "render_command.h"

#include <cairo.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include "command_options.h"
#include "document.h"
#include "frame_source.h"
#include "preview.h"
#include "stored_keyframes.h"
#include "subtitle_mask.h"

namespace framepin {
namespace {

// Beyond this the framebuffer would not fit what Mesa's drivers allow.
constexpr int kMaxViewSide = 16384;

// The npos test has to come first: without an 'x', x + 1 wraps to 0, and "720" would be read as
// both width and height. The range tests come last because they read what parseInt() stored. On
// failure *w and *h may already have been changed, so the caller must drop them.
bool parseSize(std::string_view text, int* w, int* h) {
  const size_t x = text.find('x');
  return x != std::string_view::npos && parseInt(text.substr(0, x), w) && parseInt(text.substr(x + 1), h) &&
         *w > 0 && *h > 0 && *w <= kMaxViewSide && *h <= kMaxViewSide;
}

}  // namespace

const char* renderUsage() {
  return "usage: framepin --render VIDEO SCRIPT --line N --frame F [--size WxH] "
         "[--keyframe F:POSX,POSY,ROTX,ROTY,ROTZ,SCALEX,SCALEY]... OUT.png";
}

const char* exportUsage() {
  return "usage: framepin --export VIDEO SCRIPT --line N "
         "[--keyframe F:POSX,POSY,ROTX,ROTY,ROTZ,SCALEX,SCALEY]... OUT.ass";
}

const char* keyframesUsage() {
  return "usage: framepin --keyframes SCRIPT --line N";
}

std::optional<RenderRequest> parseRenderArguments(std::span<const std::string> args, std::string* error) {
  return parseCommandArguments(Command::render, args, error);
}

std::optional<RenderRequest> parseCommandArguments(Command command, std::span<const std::string> args,
                                                   std::string* error) {
  // Every command reads the values of all four, so that "--frame" last on a
  // --keyframes line is missing its value rather than unknown.
  static constexpr OptionSpec kOptions[] = {{"--line"}, {"--frame"}, {"--size"}, {"--keyframe"}};
  RenderRequest r;
  r.command = command;
  bool haveLine = false, haveFrame = false;
  OptionReader options(args, kOptions);
  while (options.next()) {
    const std::string& name = options.name();
    const std::string& value = options.value();
    // An option the reader knows can still be wrong for this command. With --export, "--frame 5"
    // is read with its value and then refused here as unknown; --keyframes accepts nothing but
    // --line.
    const bool allowed = name == "--line" || (name == "--keyframe" && command != Command::printKeyframes) ||
                         ((name == "--frame" || name == "--size") && command == Command::render);
    if (!allowed) {
      *error = "unknown option " + name;
      return std::nullopt;
    }
    if (name == "--line") {
      if (!options.numberFromZero("line", &r.line, error)) return std::nullopt;
      haveLine = true;
    } else if (name == "--frame") {
      if (!options.numberFromZero("frame", &r.frame, error)) return std::nullopt;
      haveFrame = true;
    } else if (name == "--size") {
      if (!parseSize(value, &r.width, &r.height)) {
        *error = "--size wants WIDTHxHEIGHT in pixels (1 to " + std::to_string(kMaxViewSide) + "), not \"" +
                 value + "\"";
        return std::nullopt;
      }
    } else {
      // Only --keyframe can get here, because the test above has refused whatever the other
      // branches do not handle. An option added to kOptions and to that test needs a branch of its
      // own, or its value would be parsed as a keyframe.
      Keyframe k;
      if (!parseKeyframeArgument(value, &k)) {
        *error =
            "--keyframe wants F:POSX,POSY,ROTX,ROTY,ROTZ,SCALEX,SCALEY (a frame number from 0 on and seven numbers), "
            "not \"" +
            value + "\"";
        return std::nullopt;
      }
      r.keyframes.push_back(k);
    }
  }
  // The loop also ends when the reader meets an error, so this has to be asked before the
  // positional arguments are counted.
  if (!options.error().empty()) {
    *error = options.error();
    return std::nullopt;
  }
  const std::vector<std::string>& positional = options.positional();
  const char* const expected = command == Command::render         ? "VIDEO, SCRIPT and OUT.png"
                               : command == Command::exportScript ? "VIDEO, SCRIPT and OUT.ass"
                                                                  : "SCRIPT";
  // These counts guard the indexing of positional further down; change them together.
  const size_t want = command == Command::printKeyframes ? 1 : 3;
  if (positional.size() != want) {
    *error = fileCountError(expected, positional.size());
    return std::nullopt;
  }
  // When both are missing, only --line is named. The other commands refuse --frame, so haveFrame
  // stays false for them and is not asked for.
  if (!haveLine || (!haveFrame && command == Command::render)) {
    *error = haveLine ? "--frame is missing" : "--line is missing";
    return std::nullopt;
  }
  // There is a single positional argument here, so reading positional[1] below would run past the
  // end.
  if (command == Command::printKeyframes) {
    r.script = positional[0];
    return r;
  }
  r.video = positional[0];
  r.script = positional[1];
  r.output = positional[2];
  return r;
}

namespace {

std::string lineOutOfRange(int line, const std::string& script, int count) {
  if (count == 0) return "line " + std::to_string(line) + " is out of range: " + script + " has no lines";
  return "line " + std::to_string(line) + " is out of range: " + script + " has " + std::to_string(count) +
         " lines (0 to " + std::to_string(count - 1) + ")";
}

// Loads the script and checks the line; the load's notes go to *notes.
Status loadForLine(Document* doc, const RenderRequest& request, std::vector<std::string>* notes) {
  if (Status s = doc->loadScript(request.script); !s.ok()) return s;
  // Copied before the line is checked, so the notes reach the caller even when the line turns out
  // to be out of range. notes must not be null here.
  notes->insert(notes->end(), doc->loadNotes().begin(), doc->loadNotes().end());
  // Also catches a request whose line was never set, as the default is -1.
  if (request.line < 0 || request.line >= doc->eventCount())
    return Status::failure(lineOutOfRange(request.line, request.script, doc->eventCount()));
  return Status::success();
}

// The command line's keyframes replace the stored ones of the line; without
// any the stored ones stay.
void applyKeyframes(Document* doc, const RenderRequest& request) {
  if (!request.keyframes.empty()) doc->setKeyframes(request.line, request.keyframes);
}

}  // namespace

Status runRender(const RenderRequest& request, std::vector<std::string>* notes) {
  // Stands in when the caller wants no notes, so that the code below can append without testing
  // the pointer.
  std::vector<std::string> ignored;
  if (!notes) notes = &ignored;
  Document doc;
  if (Status s = loadForLine(&doc, request, notes); !s.ok()) return s;

  std::optional<FrameSource> source;
  if (Status s = doc.openVideo(request.video, OpenOptions{}, &source); !s.ok()) return s;
  // This has to wait for openVideo(), which supplies the frame count. With 100 frames, 99 is the
  // last one accepted.
  if (request.frame >= doc.frameCount())
    return Status::failure("frame " + std::to_string(request.frame) + " is out of range: " + request.video +
                           " has " + std::to_string(doc.frameCount()) + " frames (0 to " +
                           std::to_string(doc.frameCount() - 1) + ")");
  if (std::string note = doc.rateNote(); !note.empty()) notes->push_back(note);

  // Must come before selectedLineSnapshot() below, which hands the preview the line as the
  // document then holds it.
  applyKeyframes(&doc, request);
  doc.selectLine(request.line);
  doc.setCurrentFrame(request.frame);
  // Decoding and drawing both use this number, so the picture and the keyframe position belong to
  // the same frame.
  const int frame = doc.currentFrame();

  // The frame is decoded and the decoder closed before the mask and the GL
  // device are made: at 8K the decoder's pictures (800 MB) and the view's
  // copies of the frame (130 MB each) would otherwise add up.
  Picture video;
  if (Status s = source->frame(frame, &video); !s.ok()) return s;
  // A copy, because the mask, the view size and the drawing still need it after the source is
  // gone.
  const VideoInfo info = source->info();
  source.reset();

  Picture mask;
  {
    Status status;
    // The masker lives only in this block and is gone before the preview is created; just the mask
    // is carried on.
    std::optional<SubtitleMasker> masker = SubtitleMasker::create(MaskFonts{}, &status);
    if (!masker) return status;
    if (Status s = masker->buildMask(doc.script(), request.line, &mask, info.width, info.height); !s.ok())
      return s;
  }

  // Without --size both sides are 0 and the view takes the video's size, so a 1920x1080 video
  // gives a 1920x1080 PNG.
  const int width = request.width > 0 ? request.width : info.width;
  const int height = request.height > 0 ? request.height : info.height;
  std::string error;
  std::unique_ptr<Preview> preview = Preview::create(width, height, &error);
  if (!preview) return Status::failure("cannot draw the preview: " + error);
  preview->setMask(mask);
  // Relies on setMask() being done with these pixels when it returns.
  mask = Picture{};
  preview->setLine(doc.selectedLineSnapshot());
  // renderStill() returns a reference to a picture inside the preview, which therefore has to live
  // until writePng() is done. Moving the video in lets renderStill() free the pixels before the
  // read-back.
  return writePng(preview->renderStill(std::move(video), info, frame), request.output);
}

Status runExport(const RenderRequest& request, std::vector<std::string>* notes) {
  Document doc;
  if (Status s = loadForLine(&doc, request, notes); !s.ok()) return s;
  // No frame is decoded here: the video is opened for its rate, which the exported pieces follow.
  std::optional<FrameSource> source;
  if (Status s = doc.openVideo(request.video, OpenOptions{}, &source); !s.ok()) return s;
  if (std::string note = doc.rateNote(); !note.empty()) notes->push_back(note);
  applyKeyframes(&doc, request);
  return doc.saveScript(request.output);
}

Status runPrintKeyframes(const RenderRequest& request, std::string* out, std::vector<std::string>* notes) {
  Document doc;
  if (Status s = loadForLine(&doc, request, notes); !s.ok()) return s;
  // Cleared only once the load has succeeded, so a failure leaves *out as it was. A line without
  // keyframes gives an empty text and success.
  out->clear();
  for (const Keyframe& k : doc.keyframes(request.line)) *out += formatKeyframeArgument(k) + "\n";
  return Status::success();
}

// The cairo surface borrows the picture's bytes instead of copying them, so the picture must stay
// unchanged until the file is written. Rows must lie back to back, width * 4 bytes each, as that
// is the stride passed on.
Status writePng(const Picture& picture, const std::string& path) {
  if (picture.empty()) return Status::failure("there is no picture to write to " + path);
  // BGRA top row first with opaque alpha is cairo's RGB24 layout.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_for_data(const_cast<unsigned char*>(picture.bytes.data()),
                                          CAIRO_FORMAT_RGB24, picture.width, picture.height,
                                          picture.width * 4),
      cairo_surface_destroy);
  // cairo reports a failed creation through the surface's status and not by a null pointer. The
  // write is tried only on a good surface, so st keeps the first error for the message.
  cairo_status_t st = cairo_surface_status(surface.get());
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_write_to_png(surface.get(), path.c_str());
  if (st != CAIRO_STATUS_SUCCESS)
    return Status::failure("cannot write " + path + ": " + cairo_status_to_string(st));
  return Status::success();
}

}  // namespace framepin
