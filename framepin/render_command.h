// framepin/render_command: framepin's commands without a window.
//
// `framepin --render`, the preview without a window or a display. It loads a script, selects one line, stores
// the keyframes given on the command line for it, shows one frame (set after the selection, so the
// selection's jump to the line's start does not move it) and writes what the video view would show as a PNG
// file.
//
//   framepin --render VIDEO SCRIPT --line N --frame F [--size WxH]
//            [--keyframe F:POSX,POSY,ROTX,ROTY,ROTZ,SCALEX,SCALEY]... OUT.png
//
// Lines are counted from 0 in table order, as the line list shows them
// (a line saved with its keyframes counts once, not as its pieces); the
// size defaults to the video's own. Without --keyframe the line's stored
// keyframes are used; any --keyframe replaces them.
//
//   framepin --export VIDEO SCRIPT --line N [--keyframe ...]... OUT.ass
//
// writes the script as the window's save does, the line with the given
// keyframes (or its stored ones), exported as pieces at the video's rate
// and stored in the script's keyframe section.
//
//   framepin --keyframes SCRIPT --line N
//
// prints the line's stored keyframes, one per line in the --keyframe
// syntax.
//
// Thread safety: reentrant; runRender() uses the calling thread for the GL
// context.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keyframes.h"
#include "picture.h"
#include "status.h"

namespace framepin {

enum class Command { render, exportScript, printKeyframes };

struct RenderRequest {
  Command command = Command::render;
  std::string video;
  std::string script;
  std::string output;
  int line = -1;
  int frame = 0;
  int width = 0;  // 0 x 0: the video's size
  int height = 0;
  std::vector<Keyframe> keyframes;  // in command-line order, each with its frame
};

// The one-line usage texts (no line end).
const char* renderUsage();
const char* exportUsage();
const char* keyframesUsage();

// Reads the arguments that follow "--render", "--export" or "--keyframes".
// On a bad argument returns nothing and says what is wrong in *error (one
// sentence).
std::optional<RenderRequest> parseCommandArguments(Command command, std::span<const std::string> args,
                                                   std::string* error);
std::optional<RenderRequest> parseRenderArguments(std::span<const std::string> args, std::string* error);

// Runs the request. Fails with one sentence for the user on a missing or
// unreadable file, a line or frame out of range, a subtitle mask or a GL
// device that cannot be made, or a PNG that cannot be written. What the
// user should know but does not stop the command (stored keyframes that no
// longer fit, an assumed resolution, another frame rate) goes to *notes.
Status runRender(const RenderRequest& request, std::vector<std::string>* notes = nullptr);
// `--export`: fails as runRender does, or when OUT.ass cannot be written.
Status runExport(const RenderRequest& request, std::vector<std::string>* notes);
// `--keyframes`: the keyframe lines into *out.
Status runPrintKeyframes(const RenderRequest& request, std::string* out, std::vector<std::string>* notes);

// Writes an opaque BGRA picture as an 8-bit RGB PNG file.
Status writePng(const Picture& picture, const std::string& path);

}  // namespace framepin
