#include "ui_testing.h"

#include <cstring>

namespace platform::ui::testing {
namespace {

gint64 nowMs() {
  return g_get_monotonic_time() / 1000;
}

void sendButton(GdkWindow* window, GdkEventType type, int button, double x, double y) {
  GdkEvent* ev = gdk_event_new(type);
  ev->button.window = GDK_WINDOW(g_object_ref(window));
  ev->button.send_event = TRUE;
  ev->button.time = GDK_CURRENT_TIME;
  ev->button.x = x;
  ev->button.y = y;
  ev->button.button = static_cast<guint>(button);
  ev->button.device = gdk_device_get_core_pointer();
  gint ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  ev->button.x_root = ox + x;
  ev->button.y_root = oy + y;
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

void collectLabels(GtkWidget* w, std::string* out) {
  if (GTK_IS_LABEL(w)) {
    if (!out->empty()) out->push_back('\n');
    out->append(gtk_label_get_text(GTK_LABEL(w)));
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) collectLabels(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

}  // namespace

bool openDisplay(std::string* why) {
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
    if (nowMs() > deadline) return done();
    if (!gtk_main_iteration_do(FALSE)) g_usleep(1000);
  }
  return true;
}

void pumpFor(int ms) {
  const gint64 deadline = nowMs() + ms;
  while (nowMs() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(1000);
  }
}

void doubleClickRow(GtkTreeView* view, int row) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  GdkRectangle cell;
  gtk_tree_view_get_cell_area(view, path, nullptr, &cell);
  gtk_tree_path_free(path);
  GdkWindow* bin = gtk_tree_view_get_bin_window(view);
  const double x = cell.x + 4, y = cell.y + cell.height / 2.0;
  sendButton(bin, GDK_BUTTON_PRESS, 1, x, y);
  sendButton(bin, GDK_BUTTON_RELEASE, 1, x, y);
  sendButton(bin, GDK_BUTTON_PRESS, 1, x, y);
  sendButton(bin, GDK_2BUTTON_PRESS, 1, x, y);
  sendButton(bin, GDK_BUTTON_RELEASE, 1, x, y);
}

void clickAt(GtkWidget* widget, int button, int x, int y) {
  GdkWindow* w = gtk_widget_get_window(widget);
  sendButton(w, GDK_BUTTON_PRESS, button, x, y);
  sendButton(w, GDK_BUTTON_RELEASE, button, x, y);
}

GObjectRef<GdkPixbuf> screenshot(GtkWidget* widget) {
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

}  // namespace platform::ui::testing
