// framepin/frame_convert (internal to the frame source and the preview):
// decoded pictures of any pixel format to the 8-bit BGRA of picture.h, and
// BGRA pictures to another size.
//
// swscale writes whole SIMD blocks, past the end of a line and of the last
// line: it converts into the picture's own bytes, enlarged for libav's line
// alignment and room after the last line, and the rows are then closed up
// to the tightly packed picture (which keeps the room as spare capacity).
//
// Thread safety: one converter is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "picture.h"

struct SwsContext;

namespace framepin {

class FrameConverter {
 public:
  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Converts `f` to a width x height BGRA picture in *out (scaled when the
  // sizes differ; opaque whatever the source's alpha). Colour without a
  // stated matrix is BT.709 for pictures over 576 lines, BT.601 below.
  // False when swscale cannot convert this format or size.
  bool convert(const AVFrame* f, int width, int height, Picture* out);
  // Scales the BGRA picture `in` to width x height into *out (bilinear,
  // on several threads). `in` keeps its pixels but, for swscale, gets room
  // after its rows: without spare capacity (which a picture from convert()
  // has) it moves. False when swscale cannot.
  bool scale(Picture& in, int width, int height, Picture* out);

 private:
  struct SwsFree {
    void operator()(SwsContext* s) const;
  };
  std::unique_ptr<SwsContext, SwsFree> sws_;
  int colourKey_ = -1;                             // colour description the conversion tables were set for
  std::unique_ptr<SwsContext, SwsFree> scaleSws_;  // scale()'s
  int scaleKey_[4] = {};                           // its sizes: in w, h, out w, h
};

}  // namespace framepin
