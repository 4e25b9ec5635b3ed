/*
 * Builds the stacker window and turns its input into operations on one Session. The constructor
 * runs build(), which creates and shows the widgets and connects handlers that carry the object's
 * address, so the object must outlive them. Loading fills session_, and the rows are then rebuilt
 * from session_.listEntries; activating a row switches a style and rebuilds them. Boom adds
 * stacked lines to session_.outputLines, and Save writes those, so the order is load, choose
 * styles, Boom, Save. Exit, Escape and the window manager's close request meet in close(), which
 * only hides the window; the destructor destroys it.
 */
#include "dialog.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "artwork.h"
#include "dialog_units.h"
#include "message_box.h"
#include "tree_model.h"
#include "widget_font.h"

namespace stackwise {
namespace {

using platform::ui::dialogUnitsToPixelsX;
using platform::ui::placeInDialog;

// The dialog's font, "MS Sans Serif" 8 pt, maps to the nearest sans face.
constexpr const char* kFont = "Sans 8";

// A centred hint that wraps at the control's width. GTK 2 draws a wrapped
// label's text block at the left of its request whatever the justification,
// so the label requests only the width of its text and an alignment of the
// control's size centres it.
GtkWidget* hint(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_size_request(label, dialogUnitsToPixelsX(40), -1);  // the wrap width
  // Connected after the label's own size handler, so the layout is already wrapped when it is
  // measured; std::min lets the request shrink but never grow.
  g_signal_connect_after(label, "size-request", G_CALLBACK(+[](GtkWidget* w, GtkRequisition* req, gpointer) {
                           PangoRectangle logical;
                           pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(w)), nullptr,
                                                          &logical);
                           req->width = std::min(req->width, logical.width);
                         }),
                         nullptr);
  GtkWidget* box = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
  gtk_container_add(GTK_CONTAINER(box), label);
  return box;
}

}  // namespace

StackerDialog::StackerDialog(Options options) : options_(std::move(options)) {
  build();
}

// GTK keeps its own reference to a toplevel window, so it takes an explicit destroy to end it and
// the handlers that point at this object.
StackerDialog::~StackerDialog() {
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_.get()));  // detaches it; the handle drops our reference
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void StackerDialog::build() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "stackwise");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, FALSE);
  // In pixels this is 320 x 1.5 = 480 wide and 200 x 1.625 = 325 high.
  platform::ui::setDialogSize(GTK_WIDGET(window_), 320, 200);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // The order matters: showAbout() takes icons_[1], the 32 pixel one.
  for (int size : {16, 32, 48}) icons_.push_back(art::icon(size));
  GList* iconList = nullptr;
  for (auto& i : icons_) iconList = g_list_append(iconList, i.get());
  gtk_window_set_icon_list(window_, iconList);
  // Frees only the list cells; the pixbufs still belong to icons_.
  g_list_free(iconList);

  // The event box catches presses on the pictures and labels (they have no
  // window of their own): drag to move, right click for the menu.
  GtkWidget* events = gtk_event_box_new();
  gtk_widget_add_events(events, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(events, "button-press-event", G_CALLBACK(onButtonPress), this);
  gtk_container_add(GTK_CONTAINER(window_), events);
  background_ = events;

  GtkFixed* fixed = GTK_FIXED(gtk_fixed_new());
  gtk_container_add(GTK_CONTAINER(events), GTK_WIDGET(fixed));

  {
    // Goes into the fixed container first, so that the controls added later are drawn over it. The
    // image keeps its own reference, so pb may end with this block.
    auto pb = art::background();
    GtkWidget* picture = gtk_image_new_from_pixbuf(pb.get());
    placeInDialog(fixed, picture, {0, 0, 319, 199});
  }

  store_ = platform::ui::GObjectRef<GtkListStore>(gtk_list_store_new(1, G_TYPE_STRING));
  list_ = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_.get())));
  gtk_tree_view_set_headers_visible(list_, FALSE);
  gtk_tree_view_insert_column_with_attributes(list_, -1, "", gtk_cell_renderer_text_new(), "text", 0,
                                              nullptr);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(list_), GTK_SELECTION_SINGLE);
  g_signal_connect(list_, "row-activated",
                   G_CALLBACK(+[](GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer self) {
                     // An empty path has no indices to read, hence the depth check. The list is
                     // flat, so idx[0] is the row number.
                     gint depth = 0;
                     gint* idx = gtk_tree_path_get_indices_with_depth(path, &depth);
                     if (depth > 0) static_cast<StackerDialog*>(self)->onActivated(idx[0]);
                   }),
                   this);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroll), GTK_WIDGET(list_));
  placeInDialog(fixed, scroll, {9, 6, 254, 134});

  // Places a button in the right-hand column and routes its click to a member function. Only y and
  // height vary: "Load" covers units 6 to 24, its hint 24 to 41, and "Boom" starts at 41.
  auto button = [&](const char* text, void (StackerDialog::*handler)(), int y, int h) {
    GtkButton* b = GTK_BUTTON(gtk_button_new_with_label(text));
    placeInDialog(fixed, GTK_WIDGET(b), {272, y, 40, h});
    struct Binding {
      StackerDialog* self;
      void (StackerDialog::*handler)();
    };
    // A signal carries one data pointer, too little for an object and a member function, so each
    // button gets a heap Binding. The closure owns it and deletes it when the handler is
    // disconnected or the button goes away.
    g_signal_connect_data(
        b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
          auto* bind = static_cast<Binding*>(data);
          (bind->self->*bind->handler)();
        }),
        new Binding{this, handler}, [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
        GConnectFlags(0));
    return b;
  };
  load_ = button("Load", &StackerDialog::onLoad, 6, 18);
  placeInDialog(fixed, hint("select styles"), {272, 24, 40, 17});
  boom_ = button("Boom", &StackerDialog::onBoom, 41, 17);
  placeInDialog(fixed, hint("wait"), {272, 59, 40, 16});
  save_ = button("Save", &StackerDialog::onSave, 75, 17);
  placeInDialog(fixed, hint("done"), {272, 93, 40, 17});
  exit_ = button("Exit", &StackerDialog::close, 169, 21);

  {
    auto pb = art::banner();
    placeInDialog(fixed, gtk_image_new_from_pixbuf(pb.get()), {9, 140, 213, 49});
  }

  menu_ = platform::ui::GObjectRef<GtkMenu>(GTK_MENU(gtk_menu_new()));  // a popup nobody else holds
  GtkWidget* about = gtk_menu_item_new_with_mnemonic("Inf_o über stackwise...");
  g_signal_connect(
      about, "activate",
      G_CALLBACK(+[](GtkMenuItem*, gpointer self) { static_cast<StackerDialog*>(self)->showAbout(); }), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), about);
  // The menu is not a child of the window, so showing the window would leave its item hidden.
  gtk_widget_show_all(GTK_WIDGET(menu_.get()));

  // Runs before the window's default handler passes the key to the focused control, so Escape
  // works wherever the focus is.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
  // The window manager's close request counts as "Exit" too.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<StackerDialog*>(self)->close();
                     // TRUE stops GTK's default reaction, which would destroy the window and leave
                     // window_ dangling.
                     return TRUE;
                   }),
                   this);
  // Has to follow the building of the controls, since it can reach only widgets already inside the
  // window.
  platform::ui::setFontRecursive(GTK_WIDGET(window_), kFont);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

std::vector<std::string> StackerDialog::listTexts() const {
  return platform::ui::columnTexts(GTK_TREE_MODEL(store_.get()), 0);
}

// Rebuilds all rows, so that row n shows listEntries[n]; the clearing also drops the selection.
void StackerDialog::refreshList() {
  gtk_list_store_clear(store_.get());
  for (const std::string& entry : session_.listEntries) {
    // Style names are bytes in the script's code page; the list shows UTF-8.
    gchar* shown = g_utf8_validate(entry.c_str(), -1, nullptr) ? g_strdup(entry.c_str())
                                                               : g_utf8_make_valid(entry.c_str(), -1);
    GtkTreeIter it;
    gtk_list_store_append(store_.get(), &it);
    gtk_list_store_set(store_.get(), &it, 0, shown, -1);
    // The store has made its own copy of the string.
    g_free(shown);
  }
}

void StackerDialog::onLoad() {
  platform::ui::FileDialogRequest req;
  req.kind = platform::ui::FileDialogKind::open;
  req.owner = window_;
  req.filters = kFilters;
  std::optional<std::string> path = options_.fileDialog(req);
  if (!path) return;  // a cancelled dialog changes nothing
  // A failed read returns before the session is touched, so the earlier script, its list and
  // problemsShown_ stay in force.
  IoResult r = loadScriptFile(session_, *path, options_.engine);
  if (r.status != IoStatus::ok) {
    // A box begins with a capital, but a message that begins with the file's
    // name keeps the name as it is.
    std::string text = r.message;
    if (text.starts_with("cannot ")) text[0] = 'C';
    platform::ui::showMessageBox(window_, GTK_MESSAGE_ERROR, "stackwise", text);
    return;
  }
  problemsShown_ = false;
  refreshList();
}

void StackerDialog::onBoom() {
  runStacking(session_.store, session_.stack, session_.outputLines);
  // Once per load: what could not be stacked as it stands, so nothing goes unnoticed.
  if (session_.problems.empty() || problemsShown_) return;
  problemsShown_ = true;
  const size_t n = session_.problems.size();
  std::string text =
      std::to_string(n) + (n == 1 ? " line" : " lines") + " of the script could not be stacked as it stands:";
  // With 12 problems the heading says 12, ten are listed and "..." follows; with exactly 10 there
  // are no dots.
  constexpr size_t kShown = 10;
  for (size_t i = 0; i < n && i < kShown; ++i) text += "\n" + session_.problems[i];
  if (n > kShown) text += "\n...";
  platform::ui::showMessageBox(window_, GTK_MESSAGE_WARNING, "stackwise", text);
}

// Writes the lines gathered by Boom. The save empties the event table even if writing fails, so a
// later Boom adds nothing until the next load, but outputLines stays and can be saved again.
void StackerDialog::onSave() {
  platform::ui::FileDialogRequest req;
  req.kind = platform::ui::FileDialogKind::save;
  req.owner = window_;
  req.filters = kFilters;
  // Saving under another name does not change session_.path; it remains the path of the loaded
  // script.
  req.initialPath = session_.path;  // its folder and name; replacing it asks first
  std::optional<std::string> path = options_.fileDialog(req);
  if (!path) return;
  IoResult r = saveScriptFile(session_, *path);
  // A failed write returns an error number and an empty message, so the text is made here from the
  // path and that number.
  if (r.status != IoStatus::ok)
    platform::ui::showFileError(window_, "stackwise", "Cannot write", *path, r.errorNumber);
}

// The row serves as a style index; one past the last style switches nothing. The entries are then
// remade from the styles alone, so "no match" rows from the load disappear.
void StackerDialog::onActivated(int row) {
  toggleStyle(session_, row);
  refreshList();
}

void StackerDialog::close() {
  gtk_widget_hide(GTK_WIDGET(window_));
  // The callback is optional, and calling an empty std::function would throw.
  if (options_.closed) options_.closed();
}

GtkWidget* StackerDialog::showAbout() {
  platform::ui::AboutBox about;
  about.title = kAboutTitle;
  about.icon = icons_[1].get();
  about.lines = {"stackwise Version 1.0", "Copyright (C) 2026 the subtitling suite authors"};
  about.widthUnits = 235;
  about.heightUnits = 55;
  about.font = kFont;
  return platform::ui::showAboutBox(window_, about);
}

gboolean StackerDialog::onButtonPress(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* self = static_cast<StackerDialog*>(data);
  // GDK reports a double click as an extra event of another type after the plain presses; ignoring
  // it avoids starting a second drag.
  if (ev->type != GDK_BUTTON_PRESS) return FALSE;
  if (ev->button == 1) {
    gtk_window_begin_move_drag(self->window_, 1, static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root),
                               ev->time);
    return TRUE;
  }
  if (ev->button == 3) {
    // Without a position function the menu opens at the pointer.
    gtk_menu_popup(self->menu_.get(), nullptr, nullptr, nullptr, nullptr, ev->button, ev->time);
    return TRUE;
  }
  return FALSE;
}

gboolean StackerDialog::onKeyPress(GtkWidget*, GdkEventKey* ev, gpointer data) {
  if (ev->keyval != GDK_KEY_Escape) return FALSE;
  static_cast<StackerDialog*>(data)->close();
  return TRUE;
}

}  // namespace stackwise
