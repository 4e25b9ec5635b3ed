// The measurement calls the karaoke line model makes. The font engine that
// answers them plugs in here; until one is installed, NoTextMeasurer answers
// for a run in which no font specification is ever set (nothing is measured).
#pragma once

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
};

// Measures nothing and draws nothing: every width is 0.
class NoTextMeasurer final : public TextMeasurer {
 public:
  void pieceChanged() override {}
  int measureTextSoFar(RunContext&) override { return 0; }
  int pieceWidth(RunContext&) override { return 0; }
  int pieceHeight(RunContext&) override { return 0; }
  int pixelAt(RunContext&, double, double) override { return 0; }
};

}  // namespace calc
