// framepin-demo-drag: the demo's stand-in for a user's hand. It opens a
// video and a script, selects a line and drags it with the mouse tools at
// two frames through the same code the view's mouse handler runs
// (moveEditsLine), saves the keyframed script and prints the keyframes in
// the form `framepin --render --keyframe` takes, one per line.
#include <cstdio>
#include <string>

#include "document.h"
#include "edit_tools.h"

namespace {

// A drag as motion events deliver it: `steps` moves adding up to (dx, dy).
void drag(framepin::Document* doc, framepin::Tool tool, framepin::HeldButtons held, int dx, int dy,
          int steps) {
  int doneX = 0, doneY = 0;
  for (int i = 1; i <= steps; ++i) {
    const int x = dx * i / steps, y = dy * i / steps;
    framepin::moveEditsLine(doc, doc->shownFrame(), tool, held, x - doneX, y - doneY);
    doneX = x;
    doneY = y;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: framepin-demo-drag VIDEO SCRIPT LINE OUT.ass\n");
    return 2;
  }
  framepin::Document doc;
  std::optional<framepin::FrameSource> source;
  framepin::Status s = doc.openVideo(argv[1], {}, &source);
  if (s.ok()) s = doc.loadScript(argv[2]);
  const int line = std::atoi(argv[3]);
  if (s.ok() && (line < 0 || line >= doc.eventCount())) s = framepin::Status::failure("no such line");
  if (!s.ok()) {
    std::fprintf(stderr, "framepin-demo-drag: %s\n", s.error.c_str());
    return 1;
  }
  doc.selectLine(line);  // at the line's first frame
  const framepin::HeldButtons left{.left = true};
  // First keyframe: the sign dragged to the lower left.
  drag(&doc, framepin::Tool::move, left, -140, 100, 10);
  // Forty frames on (forty presses of the Right arrow): up to the right,
  // and turned a little with the rotate tool.
  doc.stepFrame(40);
  drag(&doc, framepin::Tool::move, left, 300, -160, 12);
  drag(&doc, framepin::Tool::rotate, left, 15, 0, 5);
  if (s = doc.saveScript(argv[4]); !s.ok()) {
    std::fprintf(stderr, "framepin-demo-drag: %s\n", s.error.c_str());
    return 1;
  }
  for (const framepin::Keyframe& k : doc.keyframes(line)) {
    std::printf("%d:%g,%g,%g,%g,%g,%g,%g\n", k.frame, k.posX, k.posY, k.rotX, k.rotY, k.rotZ, k.scaleX,
                k.scaleY);
  }
  return 0;
}
