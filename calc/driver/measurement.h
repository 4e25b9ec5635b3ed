// The measurement calls the karaoke line model and the template language
// make. FontMeasurer (font_measurer.h) answers them with real fonts; the
// interface keeps the line model free of the font engine's headers.
#pragma once

#include <string_view>

namespace platform::text {
struct Raster;
}

namespace calc {

class RunContext;

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;

  // A new piece is being emitted: anything drawn for the previous piece (ink
  // map, outline map) is out of date.
  virtual void pieceChanged() = 0;

  // Width in pixels of PassState::textSoFar in the font of PassState::fontSpec.
  // REQUIRES: fontSpec and textSoFar are non-empty.
  virtual int measureTextSoFar(RunContext& ctx) = 0;

  // Width and height of Syllable::piece without its trailing blank ("nsizthisone",
  // "nysizthisone"), and the ink at (x, y) of the piece ("pixbuf": 0 or 1).
  // REQUIRES: fontSpec and piece are non-empty (pixelAt: fontSpec).
  virtual int pieceWidth(RunContext& ctx) = 0;
  virtual int pieceHeight(RunContext& ctx) = 0;
  virtual int pixelAt(RunContext& ctx, double x, double y) = 0;

  // The glyph outlines of `text` in the pass's font stroked one pixel wide
  // without antialiasing, in a raster of lastWidth() x lastHeight() of this
  // outline measurement (clipped by the engine); empty when nothing can be
  // measured. For border parts.
  virtual platform::text::Raster outlineOf(RunContext& ctx, std::string_view text) = 0;
  // Width and height of the latest measurement.
  virtual int lastWidth() const = 0;
  virtual int lastHeight() const = 0;
};

}  // namespace calc
