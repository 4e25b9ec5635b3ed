// framepin/frame_convert (internal to the frame source and the preview):
// decoded pictures of any pixel format to the 8-bit BGRA of picture.h, at
// their own size or another.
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

  // Converts `f` to a width x height BGRA picture in *out (scaled, bicubic,
  // when the sizes differ; opaque whatever the source's alpha). Colour
  // without a stated matrix is BT.709 for pictures over 576 lines, BT.601
  // below. False when swscale cannot convert this format or size.
  bool convert(const AVFrame* f, int width, int height, Picture* out);
  // The same, scaled with the bilinear filter on several threads: for a
  // view smaller than a large video, made in one pass, without a picture
  // of the video's size.
  bool convertScaled(const AVFrame* f, int width, int height, Picture* out);

 private:
  struct SwsFree {
    void operator()(SwsContext* s) const;
  };
  bool setColour(SwsContext* c, const AVFrame* f, int height) const;

  std::unique_ptr<SwsContext, SwsFree> sws_;
  int colourKey_ = -1;                              // colour description the conversion tables were set for
  std::unique_ptr<SwsContext, SwsFree> scaledSws_;  // convert()'s when the sizes differ
  int scaledKey_[6] = {};                           // in w, h, format, out w, h, colour description
};

}  // namespace framepin
