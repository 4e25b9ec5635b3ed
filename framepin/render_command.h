// framepin/render_command: `framepin --render`, the preview without a
// window or a display. It loads a script, selects one line, stores the
// keyframes given on the command line for it, shows one frame (set after
// the selection, so the selection's jump to the line's start does not move
// it) and writes what the video view would show as a PNG file.
//
//   framepin --render VIDEO SCRIPT --line N --frame F [--size WxH]
//            [--keyframe F:POSX,POSY,ROTX,ROTY,ROTZ,SCALEX,SCALEY]... OUT.png
//
// Lines are counted from 0 in table order, as the line list shows them;
// the size defaults to the video's own.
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

struct RenderRequest {
  std::string video;
  std::string script;
  std::string output;
  int line = -1;
  int frame = 0;
  int width = 0;  // 0 x 0: the video's size
  int height = 0;
  std::vector<Keyframe> keyframes;  // in command-line order, each with its frame
};

// The one-line usage text (no line end).
const char* renderUsage();

// Reads the arguments that follow "--render". On a bad argument returns
// nothing and says what is wrong in *error (one sentence).
std::optional<RenderRequest> parseRenderArguments(std::span<const std::string> args, std::string* error);

// Runs the request. Fails with one sentence for the user on a missing or
// unreadable file, a line or frame out of range, a subtitle mask or a GL
// device that cannot be made, or a PNG that cannot be written.
Status runRender(const RenderRequest& request);

// Writes an opaque BGRA picture as an 8-bit RGB PNG file.
Status writePng(const Picture& picture, const std::string& path);

}  // namespace framepin
