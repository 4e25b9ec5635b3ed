/*
 * Adds a pointer move to a copy of the selected line's values at a frame; moveEditsLine stores
 * that copy only if applyMouseMove found a tool and button that apply.
 */
#include "edit_tools.h"

namespace framepin {

bool applyMouseMove(Tool tool, HeldButtons held, int dx, int dy, Keyframe* k) {
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  switch (tool) {
    case Tool::move:
      if (!held.left) return false;
      k->posX += fx;
      k->posY += fy;
      return true;
    case Tool::rotate:
      if (held.left) {
        k->rotZ += fx;
      } else if (held.right) {
        // The axes cross over: a move of dx = 5, dy = 2 adds 2 to rotX and 5 to rotY.
        k->rotX += fy;
        k->rotY += fx;
      } else {
        return false;
      }
      return true;
    case Tool::scale:
      if (!held.left) return false;
      k->scaleX += fx;
      k->scaleY += fy;
      return true;
  }
  return false;
}

bool moveEditsLine(Document* doc, int frame, Tool tool, HeldButtons held, int dx, int dy) {
  const int line = doc->selectedLine();
  if (line < 0) return false;
  Keyframe k = doc->keyframeAt(line, frame);
  if (!applyMouseMove(tool, held, dx, dy, &k)) return false;
  k.frame = frame;
  doc->setKeyframe(line, k);
  return true;
}

}  // namespace framepin
