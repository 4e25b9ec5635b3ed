// stackwise-demo-shot: the demo's stand-in for a user at the dialog. It
// opens the stacker dialog on the display it is given, answers "Load" with
// SCRIPT, presses "Boom", and saves a picture of the screen around the
// dialog (with the box that lists what could not be stacked, if one opens)
// to OUT.png. The box's text goes to standard output.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "dialog.h"
#include "text_engine.h"
#include "ui_testing.h"

namespace uit = platform::ui::testing;

namespace {

GdkRectangle frameOf(GtkWidget* w) {
  GdkRectangle r{};
  gdk_window_get_frame_extents(gtk_widget_get_window(w), &r);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stackwise-demo-shot SCRIPT OUT.png\n");
    return 2;
  }
  std::string why;
  if (!uit::openDisplay(&why)) {
    std::fprintf(stderr, "stackwise-demo-shot: %s\n", why.c_str());
    return 1;
  }
  auto engine = platform::text::TextEngine::create({}, &why);
  if (!engine) {
    std::fprintf(stderr, "stackwise-demo-shot: %s\n", why.c_str());
    return 1;
  }
  const std::string script = argv[1];
  stackwise::StackerDialog::Options o;
  o.engine = engine.get();
  o.fileDialog = [&](const platform::ui::FileDialogRequest& req) -> std::optional<std::string> {
    if (req.kind == platform::ui::FileDialogKind::open) return script;
    return std::nullopt;
  };
  stackwise::StackerDialog dialog(std::move(o));
  GtkWidget* window = GTK_WIDGET(dialog.window());
  if (!uit::pumpUntil([&] { return gtk_widget_get_mapped(window); })) return 1;
  gtk_button_clicked(dialog.loadButton());
  if (dialog.session().store.events.empty()) {
    std::fprintf(stderr, "stackwise-demo-shot: %s did not load\n", script.c_str());
    return 1;
  }
  gtk_button_clicked(dialog.boomButton());
  GtkWindow* box = nullptr;
  uit::pumpUntil([&] { return (box = uit::visibleMessageBox()) && gtk_widget_get_mapped(GTK_WIDGET(box)); },
                 2000);
  uit::pumpFor(300);  // let both windows draw
  gdk_window_process_all_updates();

  GdkRectangle area = frameOf(window);
  if (box) {
    std::printf("%s\n", uit::labelTexts(GTK_WIDGET(box)).c_str());
    const GdkRectangle boxArea = frameOf(GTK_WIDGET(box));
    gdk_rectangle_union(&area, &boxArea, &area);
  }
  GdkWindow* root = gdk_get_default_root_window();
  gint rootW = 0, rootH = 0;
  gdk_drawable_get_size(GDK_DRAWABLE(root), &rootW, &rootH);
  GdkRectangle screen{0, 0, rootW, rootH};
  gdk_rectangle_intersect(&area, &screen, &area);
  platform::ui::GObjectRef<GdkPixbuf> shot(gdk_pixbuf_get_from_drawable(
      nullptr, GDK_DRAWABLE(root), nullptr, area.x, area.y, 0, 0, area.width, area.height));
  GError* error = nullptr;
  if (!shot || !gdk_pixbuf_save(shot.get(), argv[2], "png", &error, nullptr)) {
    std::fprintf(stderr, "stackwise-demo-shot: cannot write %s: %s\n", argv[2], error ? error->message : "");
    if (error) g_error_free(error);
    return 1;
  }
  if (box) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  return 0;
}
