// framepin/window: the mouse over the video view (the editing tools) and
// over the jog strip.
#include <algorithm>
#include <limits>
#include <utility>

#include "main_window.h"
#include "main_window_parts.h"

namespace framepin {

using window_parts::pixel;

void MainWindow::jogMotion(double xRoot, double yRoot) {
  if (!jogging_) return;
  GdkWindow* win = gtk_widget_get_window(jog_);
  if (!win) return;
  int ox = 0, oy = 0;
  gdk_window_get_origin(win, &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(jog_, &a);
  const int left = ox + a.x, top = oy + a.y, right = left + a.width, bottom = top + a.height;
  const int px = pixel(xRoot), py = pixel(yRoot);
  if (px <= left || px >= right || py <= top || py >= bottom) return;
  if (lastJogX_ == -1) {
    lastJogX_ = px;
    return;
  }
  if (px == lastJogX_) return;
  stepFrame(px - lastJogX_);
  // Back to the middle, so the drag never runs out of strip.
  const int cx = (left + right) / 2, cy = (top + bottom) / 2;
  gdk_display_warp_pointer(gdk_drawable_get_display(win), gdk_drawable_get_screen(win), cx, cy);
  lastJogX_ = cx;
}

// --- the view's mouse ---

void MainWindow::viewButton(int button, bool down, int x, int y) {
  bool* flag = button == 1 ? &held_.left : button == 3 ? &held_.right : button == 2 ? &held_.middle : nullptr;
  if (!flag) return;
  *flag = down;
  if (down) {
    dragUndo_ = undoPoint(doc_.selectedLine());
    lastX_ = x;
    lastY_ = y;
    gtk_widget_grab_focus(view_);
  }
}

void MainWindow::viewMotion(int x, int y) {
  if (moveEditsLine(&doc_, currentFrame(), tool_, held_, x - lastX_, y - lastY_)) {
    // The first edit of a drag makes the state before it the one Undo
    // brings back.
    if (dragUndo_ && dragUndo_->line == doc_.selectedLine()) undo_ = std::move(dragUndo_);
    dragUndo_.reset();
    sendLine();
  }
  lastX_ = x;
  lastY_ = y;
  render_.requestRedraw(2);
}

}  // namespace framepin
