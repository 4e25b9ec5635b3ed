/*
 * Drives GTK widgets from a test by building GDK events by hand and passing them straight to
 * gtk_main_do_event, so handlers have run by the time a helper returns. The public pointer helpers
 * pick a window through windowOf and end in sendButton or sendMotion; pressKey ends in sendKey.
 * All three senders draw their times from the one counter in eventTime. Tree helpers turn a path
 * string into a GtkTreePath, which they free themselves. openDisplay has to succeed first, and
 * work that handlers leave to the main loop needs pumpUntil or pumpFor.
 */
#include "ui_testing.h"

#include <cstring>
#include <iterator>
#include <string>

namespace platform::ui::testing {
namespace {

gint64 nowMs() {
  return g_get_monotonic_time() / 1000;
}

// Event times must grow: GTK compares them (double clicks, grabs).
guint32 eventTime() {
  static guint32 last = 0;
  guint32 now = static_cast<guint32>(g_get_monotonic_time() / 1000);
  // Two events in the same millisecond still get different times: with last at 500 and the clock
  // at 500, this gives 501.
  last = now > last ? now : last + 1;
  return last;
}

guint buttonMask(int button) {
  switch (button) {
    case 1:
      return GDK_BUTTON1_MASK;
    case 2:
      return GDK_BUTTON2_MASK;
    case 3:
      return GDK_BUTTON3_MASK;
    case 4:
      return GDK_BUTTON4_MASK;
    case 5:
      return GDK_BUTTON5_MASK;
    default:
      return 0;
  }
}

void sendButton(GdkWindow* window, GdkEventType type, int button, double x, double y, guint state = 0) {
  GdkEvent* ev = gdk_event_new(type);
  // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
  ev->button.window = GDK_WINDOW(g_object_ref(window));
  ev->button.send_event = TRUE;
  ev->button.time = eventTime();
  ev->button.x = x;
  ev->button.y = y;
  ev->button.state = state;
  ev->button.button = static_cast<guint>(button);
  ev->button.device = gdk_device_get_core_pointer();
  gint ox = 0, oy = 0;
  // Root coordinates are the window's screen origin plus the local point: an origin of (100, 50)
  // and a point of (10, 5) give (110, 55).
  gdk_window_get_origin(window, &ox, &oy);
  ev->button.x_root = ox + x;
  ev->button.y_root = oy + y;
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

void sendMotion(GdkWindow* window, double x, double y, guint state) {
  GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
  ev->motion.window = GDK_WINDOW(g_object_ref(window));
  ev->motion.send_event = TRUE;
  ev->motion.time = eventTime();
  ev->motion.x = x;
  ev->motion.y = y;
  ev->motion.state = state;
  ev->motion.is_hint = FALSE;
  ev->motion.device = gdk_device_get_core_pointer();
  gint ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  ev->motion.x_root = ox + x;
  ev->motion.y_root = oy + y;
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

void sendKey(GdkWindow* window, GdkEventType type, guint keyval, guint state) {
  GdkEvent* ev = gdk_event_new(type);
  ev->key.window = GDK_WINDOW(g_object_ref(window));
  ev->key.send_event = TRUE;
  ev->key.time = eventTime();
  ev->key.state = state;
  ev->key.keyval = keyval;
  // Key bindings and input methods look at the hardware code too.
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // The first keymap entry is used when several keys produce the keyval; with no entry, keycode
  // and group stay zero from gdk_event_new.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n) && n > 0) {
    ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    ev->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gunichar c = gdk_keyval_to_unicode(keyval);
  // g_unichar_to_utf8 writes at most 6 bytes and no terminator, so the zeroed buffer ends the
  // string. Keys without a character, such as arrows, send an empty one.
  gchar text[8] = {0};
  if (c) g_unichar_to_utf8(c, text);
  // Must be a heap copy, since gdk_event_free frees it.
  ev->key.string = g_strdup(text);
  ev->key.length = static_cast<gint>(std::strlen(text));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

GdkWindow* windowOf(GtkWidget* widget) {
  // A tree view draws its rows in the bin window, and gtk_tree_view_get_cell_area answers in that
  // window's coordinates.
  if (GTK_IS_TREE_VIEW(widget)) return gtk_tree_view_get_bin_window(GTK_TREE_VIEW(widget));
  return gtk_widget_get_window(widget);
}

// The caller frees the result. A string that does not parse logs a critical message and yields the
// first row.
GtkTreePath* pathFrom(const std::string& path) {
  GtkTreePath* p = gtk_tree_path_new_from_string(path.c_str());
  g_return_val_if_fail(p != nullptr, gtk_tree_path_new_first());
  return p;
}

// The middle of the row's first cell, in bin-window coordinates.
GdkPoint rowPoint(GtkTreeView* view, GtkTreePath* path) {
  GdkRectangle cell;
  gtk_tree_view_get_cell_area(view, path, gtk_tree_view_get_column(view, 0), &cell);
  return {cell.x + cell.width / 2, cell.y + cell.height / 2};
}

void collectLabels(GtkWidget* w, std::string* out) {
  if (GTK_IS_LABEL(w)) {
    // The separator depends on the text so far, so empty labels at the start add no blank lines.
    if (!out->empty()) out->push_back('\n');
    out->append(gtk_label_get_text(GTK_LABEL(w)));
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) collectLabels(GTK_WIDGET(c->data), out);
    // The list belongs to this function, the widgets in it do not.
    g_list_free(children);
  }
}

}  // namespace

bool openDisplay(std::string* why) {
  // GTK gets an empty command line, so it parses no options from the test's own arguments.
  int argc = 0;
  char** argv = nullptr;
  if (gtk_init_check(&argc, &argv)) return true;
  const char* d = g_getenv("DISPLAY");
  *why = std::string("no display opens (DISPLAY=") + (d ? d : "unset") +
         "); run GUI tests through tools/with-xvfb.sh";
  return false;
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const gint64 deadline = nowMs() + timeoutMs;
  while (!done()) {
    // The deadline is looked at only between iterations, so a slow handler can delay the return
    // past it.
    if (nowMs() > deadline) return done();
    if (!gtk_main_iteration_do(FALSE)) g_usleep(1000);
  }
  return true;
}

void pumpFor(int ms) {
  const gint64 deadline = nowMs() + ms;
  // The time is tested again only once the queue is empty; with `ms` at 0 or below nothing is
  // dispatched.
  while (nowMs() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(1000);
  }
}

void pressKey(GtkWidget* widget, guint keyval, guint state) {
  GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  sendKey(top, GDK_KEY_PRESS, keyval, state);
  sendKey(top, GDK_KEY_RELEASE, keyval, state);
}

void clickAt(GtkWidget* widget, int button, int x, int y) {
  pressButton(widget, button, x, y);
  // An event's state describes the buttons before it: the press has none down, the release still
  // counts its own button.
  releaseButton(widget, button, x, y, buttonMask(button));
}

void pressButton(GtkWidget* widget, int button, double x, double y, guint held) {
  sendButton(windowOf(widget), GDK_BUTTON_PRESS, button, x, y, held);
}

void releaseButton(GtkWidget* widget, int button, double x, double y, guint held) {
  sendButton(windowOf(widget), GDK_BUTTON_RELEASE, button, x, y, held);
}

void movePointer(GtkWidget* widget, double x, double y, guint held) {
  sendMotion(windowOf(widget), x, y, held);
}

void drag(GtkWidget* widget, std::initializer_list<int> buttons, GdkPoint from, GdkPoint to, int steps) {
  guint held = 0;
  for (int b : buttons) {
    // For buttons {1, 3}, button 1 goes down with state 0 and button 3 with GDK_BUTTON1_MASK; the
    // motions then carry both masks.
    pressButton(widget, b, from.x, from.y, held);
    held |= buttonMask(b);
  }
  // Below 1 the loop would send no motion at all.
  if (steps < 1) steps = 1;
  for (int i = 1; i <= steps; ++i) {
    // Going from x 0 to 10 in 4 steps gives 2.5, 5, 7.5 and 10.
    const double x = from.x + (to.x - from.x) * static_cast<double>(i) / steps;
    const double y = from.y + (to.y - from.y) * static_cast<double>(i) / steps;
    movePointer(widget, x, y, held);
  }
  for (auto b = std::rbegin(buttons); b != std::rend(buttons); ++b) {
    // The mask is cleared after the release, because the state must still include the button
    // coming up.
    releaseButton(widget, *b, to.x, to.y, held);
    held &= ~buttonMask(*b);
  }
}

void expandRow(GtkTreeView* view, const std::string& path) {
  GtkTreePath* p = pathFrom(path);
  // FALSE opens this one level only; a row without children stays as it is.
  gtk_tree_view_expand_row(view, p, FALSE);
  gtk_tree_path_free(p);
}

void activateRow(GtkTreeView* view, const std::string& path) {
  GtkTreePath* p = pathFrom(path);
  // Emits row-activated directly, with no button or key event before it.
  gtk_tree_view_row_activated(view, p, gtk_tree_view_get_column(view, 0));
  gtk_tree_path_free(p);
}

void doubleClickRow(GtkTreeView* view, const std::string& path) {
  GtkTreePath* p = pathFrom(path);
  // The point is fixed before the first event, so a handler that changes the rows does not shift
  // the later clicks.
  const GdkPoint at = rowPoint(view, p);
  gtk_tree_path_free(p);
  GdkWindow* bin = gtk_tree_view_get_bin_window(view);
  sendButton(bin, GDK_BUTTON_PRESS, 1, at.x, at.y);
  sendButton(bin, GDK_BUTTON_RELEASE, 1, at.x, at.y, GDK_BUTTON1_MASK);
  sendButton(bin, GDK_BUTTON_PRESS, 1, at.x, at.y);
  // GDK makes this event itself from real clicks, but events given to gtk_main_do_event bypass
  // that step, so it is sent explicitly after the second press.
  sendButton(bin, GDK_2BUTTON_PRESS, 1, at.x, at.y);
  sendButton(bin, GDK_BUTTON_RELEASE, 1, at.x, at.y, GDK_BUTTON1_MASK);
}

void doubleClickRow(GtkTreeView* view, int row) {
  doubleClickRow(view, std::to_string(row));
}

void rightClickRow(GtkTreeView* view, const std::string& path) {
  GtkTreePath* p = pathFrom(path);
  const GdkPoint at = rowPoint(view, p);
  gtk_tree_path_free(p);
  clickAt(GTK_WIDGET(view), 3, at.x, at.y);
}

GObjectRef<GdkPixbuf> screenshot(GtkWidget* widget) {
  // A widget without a window of its own reports its parent's, and the picture then covers that
  // whole window.
  GdkWindow* w = gtk_widget_get_window(widget);
  gint width = 0, height = 0;
  gdk_drawable_get_size(GDK_DRAWABLE(w), &width, &height);
  return GObjectRef<GdkPixbuf>(
      gdk_pixbuf_get_from_drawable(nullptr, GDK_DRAWABLE(w), nullptr, 0, 0, 0, 0, width, height));
}

GtkWindow* findWindowByTitle(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const gchar* t = gtk_window_get_title(w);
    // Untitled and hidden windows are passed over. The loop runs on after a match, so the last one
    // in the list wins, and no match gives null.
    if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
  }
  g_list_free(all);
  return found;
}

std::string labelTexts(GtkWidget* widget) {
  std::string out;
  collectLabels(widget, &out);
  return out;
}

GtkWindow* visibleMessageBox() {
  GtkWindow* box = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) box = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return box;
}

std::string messageText(GtkWindow* box) {
  gchar* text = nullptr;
  // g_object_get returns an allocated copy of the string, freed below once `out` holds it.
  g_object_get(box, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace platform::ui::testing
