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
};

// Measures nothing and draws nothing: every width is 0.
class NoTextMeasurer final : public TextMeasurer {
 public:
  void pieceChanged() override {}
  int measureTextSoFar(RunContext&) override { return 0; }
};

}  // namespace calc
