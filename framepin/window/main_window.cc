/*
 * Puts the main window together, handles its keys and paints the pictures the render thread
 * delivers. build() creates the widgets and connects their signals to small handlers that forward
 * to member functions, with the window as their data. The first expose of the view starts the
 * render thread; from then on a picture goes into the handover slot, a posted call runs
 * takePicture() on the main loop, and the expose it queues paints the new surface. That surface
 * borrows the bytes of painted_, so the two have to be replaced together.
 */
#include "main_window.h"

#include <X11/XKBlib.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include "main_window_parts.h"
// Xlib defines Status as a macro; ours is framepin::Status.
#undef Status

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "artwork.h"
#include "dialog_units.h"
#include "message_box.h"
#include "tree_model.h"
#include "widget_font.h"

namespace framepin {
namespace {

using platform::ui::DialogRect;
using platform::ui::dialogUnitsToPixelsX;
using platform::ui::dialogUnitsToPixelsY;
using platform::ui::placeInDialog;

// The bar's font, "MS Sans Serif" 8 pt, maps to the nearest sans face.
constexpr const char* kBarFont = "Sans 8";

// The bar's layout in dialog units.
constexpr DialogRect kStrip{1, 0, 330, 16};
constexpr DialogRect kJog{75, 0, 55, 16};
struct ButtonPlace {
  const char* text;
  DialogRect rect;
};
// The order is a contract with buildBar(): index 0 plays, 1 stops, 2 has no action, and 3 to 5
// become Tool values 0 to 2 by subtracting 3. The list of faces there follows the same order.
constexpr ButtonPlace kButtons[] = {
    {"P", {137, 0, 14, 16}}, {"S", {152, 0, 14, 16}}, {"T", {166, 0, 18, 16}},
    {"M", {196, 0, 18, 16}}, {"R", {214, 0, 14, 16}}, {"S", {228, 0, 15, 16}},
};
constexpr DialogRect kLineLabel{0, 17, 21, 11};
constexpr DialogRect kLineList{27, 16, 303, 144};

// A dialog-unit rectangle in pixels relative to the strip's own corner.
GdkRectangle inStrip(DialogRect r) {
  // Both places are converted to pixels before subtracting, so the result is the distance between
  // two rounded positions; converting the difference in dialog units could round differently.
  GdkRectangle p;
  p.x = dialogUnitsToPixelsX(r.x) - dialogUnitsToPixelsX(kStrip.x);
  p.y = dialogUnitsToPixelsY(r.y) - dialogUnitsToPixelsY(kStrip.y);
  p.width = dialogUnitsToPixelsX(r.width);
  p.height = dialogUnitsToPixelsY(r.height);
  return p;
}

// A callback that runs a member function; the binding dies with the signal.
template <typename F>
void connect(gpointer instance, const char* signal, F fn) {
  // The signal connection owns this copy: GLib calls the delete function below when the handler is
  // disconnected or the widget goes away. The trampoline takes only the instance and the data, so
  // it fits signals without further arguments or a return value, such as "activate" and "clicked".
  auto* heap = new F(std::move(fn));
  g_signal_connect_data(
      instance, signal, G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<F*>(data))(); }), heap,
      [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, GConnectFlags(0));
}

}  // namespace

using window_parts::baseName;
using window_parts::kTitle;
using window_parts::pixel;
using window_parts::validUtf8;

// The callback uses handover_, which is declared after render_ and so constructed later. That
// works because the render thread is started from the expose handler, and build() sets the poster
// before it connects that handler.
MainWindow::MainWindow(Options options)
    : options_(std::move(options)),
      render_([this](const Picture& picture, int frame) {
        // Render thread: copy, hand over, and let the main loop paint it.
        handover_->picture.put({picture, frame});
        // The picture is put before the post, so that takePicture() finds it in the slot when the
        // main loop gets to the call.
        handover_->poster->post([this] { takePicture(); });
      }),
      handover_(std::make_unique<Handover>()) {
  build();
}

// The order matters: the threads that report to this window are stopped first, and only then are
// the widgets and the poster they report through taken down.
MainWindow::~MainWindow() {
  if (tracker_) cancelTrack();
  if (opener_) {
    opener_->worker.stop();
    opener_.reset();
  }
  render_.stop();
  // The timer's callback touches the lock labels, so it has to go before the window that holds
  // them is destroyed.
  if (lockTimer_) g_source_remove(lockTimer_);
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  // The render callback posts through this object, so it is released only after render_.stop().
  handover_->poster.reset();
  // The surface points into painted_, which is a member and outlives this body, so the bytes are
  // still there when cairo lets go of them.
  if (surface_) cairo_surface_destroy(surface_);
}

void MainWindow::build() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, kTitle);
  gtk_window_set_resizable(window_, TRUE);
  // What a new overlapped window gets elsewhere: most of the screen, not the
  // few pixels the view asks for.
  GdkScreen* screen = gtk_window_get_screen(window_);
  // Three quarters of the screen each way: 1920 by 1080 gives 1440 by 810.
  gtk_window_set_default_size(window_, gdk_screen_get_width(screen) * 3 / 4,
                              gdk_screen_get_height(screen) * 3 / 4);
  for (int size : {16, 32, 48}) icons_.push_back(art::icon(size));
  GList* iconList = nullptr;
  for (auto& i : icons_) iconList = g_list_append(iconList, i.get());
  gtk_window_set_icon_list(window_, iconList);
  // Frees only the list cells; the pixbufs stay referenced by icons_.
  g_list_free(iconList);

  GtkWidget* column = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  menuBar_ = buildMenu();
  gtk_box_pack_start(GTK_BOX(column), menuBar_, FALSE, FALSE, 0);

  // The band at the top: a handle box shows the gripper the bar's band has.
  GtkWidget* band = gtk_handle_box_new();
  gtk_handle_box_set_shadow_type(GTK_HANDLE_BOX(band), GTK_SHADOW_OUT);
  gtk_container_add(GTK_CONTAINER(band), buildBar());
  gtk_box_pack_start(GTK_BOX(column), band, FALSE, FALSE, 0);

  // The view: no border of its own, a sunken edge around it.
  GtkWidget* edge = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(edge), GTK_SHADOW_IN);
  view_ = gtk_drawing_area_new();
  gtk_widget_set_can_focus(view_, TRUE);
  gtk_widget_set_double_buffered(view_, FALSE);  // every paint covers the whole view
  gtk_widget_add_events(view_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                   GDK_KEY_PRESS_MASK | GDK_EXPOSURE_MASK);
  // This is the smallest size the view asks for, not its usual one; it lets the user shrink the
  // window well below the default size.
  gtk_widget_set_size_request(view_, 64, 48);
  attachRegionDrag();  // before the tools' handlers, which take every button
  gtk_container_add(GTK_CONTAINER(edge), view_);
  gtk_box_pack_start(GTK_BOX(column), edge, TRUE, TRUE, 0);
  // Has to exist before the expose handler below is connected, because the first expose starts the
  // thread whose callback posts through it.
  handover_->poster = std::make_unique<platform::ui::MainThreadPoster>(view_);

  g_signal_connect(view_, "expose-event", G_CALLBACK(onViewExpose), this);
  g_signal_connect(view_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GtkAllocation* a, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     // An allocation can be 0 pixels in a direction; the clamp makes sure the
                     // render thread is asked for at least 1 by 1.
                     w->render_.resize(std::max(1, a->width), std::max(1, a->height));
                     w->render_.requestRedraw(1);
                   }),
                   this);
  auto buttonEvent = +[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
    // GDK reports a double click as an extra GDK_2BUTTON_PRESS on top of the two ordinary presses.
    // Passing over it keeps one press for one release in viewButton().
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return FALSE;
    static_cast<MainWindow*>(self)->viewButton(static_cast<int>(e->button), e->type == GDK_BUTTON_PRESS,
                                               pixel(e->x), pixel(e->y));
    return TRUE;
  };
  g_signal_connect(view_, "button-press-event", G_CALLBACK(buttonEvent), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(buttonEvent), this);
  g_signal_connect(view_, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) {
                     static_cast<MainWindow*>(self)->viewMotion(pixel(e->x), pixel(e->y));
                     return TRUE;
                   }),
                   this);

  gtk_box_pack_start(GTK_BOX(column), buildStatusBar(), FALSE, FALSE, 0);

  g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
  // Returning TRUE stops GTK from destroying the window by itself, so close() can ask about
  // unsaved keyframes and the user can still choose to stay.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->close();
                     return TRUE;
                   }),
                   this);
  // The lock indicators follow the keyboard (no signal reports Scroll Lock);
  // a GL device that could not be made is reported from here too.
  lockTimer_ = g_timeout_add(
      250,
      +[](gpointer self) -> gboolean {
        auto* w = static_cast<MainWindow*>(self);
        w->refreshLocks();
        w->reportDevice();
        // TRUE keeps the timer repeating; it runs until the destructor removes it.
        return TRUE;
      },
      this);

  gtk_widget_show_all(GTK_WIDGET(window_));
  // buildStatusBar() left the three names showing so it could measure them; this blanks the ones
  // that are off without waiting for the first timer tick.
  refreshLocks();
  gtk_widget_grab_focus(view_);
}

GtkWidget* MainWindow::buildMenu() {
  GtkWidget* bar = gtk_menu_bar_new();
  auto submenu = [&](const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
  };
  // The command is a pointer to a member function, captured by value, so an entry needs no handler
  // of its own. The lambda passed to connect() lives as long as the menu item's signal.
  auto entry = [&](GtkWidget* menu, const char* label, void (MainWindow::*command)()) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    connect(item, "activate", [this, command] { (this->*command)(); });
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  };
  GtkWidget* file = submenu("_File");
  entry(file, "Open Video", &MainWindow::openVideo);
  entry(file, "Open Script", &MainWindow::openScript);
  entry(file, "Save Script", &MainWindow::saveScript);
  gtk_menu_shell_append(GTK_MENU_SHELL(file), gtk_separator_menu_item_new());
  entry(file, "E_xit", &MainWindow::exit);
  // Called while the bar holds only File, so a menu it appends to the bar comes before View.
  buildTrackMenu(bar, file);

  GtkWidget* viewMenu = submenu("_View");
  GtkWidget* statusItem = gtk_check_menu_item_new_with_mnemonic("_Status Bar");
  // Set before the handler is connected, because this call emits "toggled". The handler reads
  // status_, which is still null here: build() makes the status bar after the menu.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(statusItem), TRUE);
  g_signal_connect(statusItem, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* item, gpointer self) {
                     // The parent is the whole row, so the frame pane and the lock indicators are
                     // hidden and shown together with the message.
                     GtkWidget* row = gtk_widget_get_parent(static_cast<MainWindow*>(self)->status_);
                     gtk_widget_set_visible(row, gtk_check_menu_item_get_active(item));
                   }),
                   this);
  gtk_menu_shell_append(GTK_MENU_SHELL(viewMenu), statusItem);

  GtkWidget* help = submenu("_Help");
  entry(help, "_About framepin...", &MainWindow::showAbout);
  return bar;
}

GtkWidget* MainWindow::buildBar() {
  // The event box takes the presses and moves the strip's pictures cannot
  // (they have no window): the jog strip is dragged through it.
  GtkWidget* events = gtk_event_box_new();
  gtk_widget_add_events(events, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  bar_ = events;
  GtkFixed* fixed = GTK_FIXED(gtk_fixed_new());
  gtk_container_add(GTK_CONTAINER(events), GTK_WIDGET(fixed));
  platform::ui::setDialogSize(GTK_WIDGET(fixed), 330, 28);

  art::StripLayout layout;
  layout.width = dialogUnitsToPixelsX(kStrip.width);
  layout.height = dialogUnitsToPixelsY(kStrip.height);
  layout.jog = inStrip(kJog);
  GdkRectangle* faces[] = {&layout.play, &layout.pause,  &layout.text,
                           &layout.move, &layout.rotate, &layout.scale};
  // Fills the layout's faces through pointers in the order of kButtons, so the pictures and the
  // click areas come from the same rectangles.
  for (size_t i = 0; i < std::size(kButtons); ++i) *faces[i] = inStrip(kButtons[i].rect);
  // The image takes its own reference to the pixbuf, so the temporary returned by art::strip() may
  // drop its reference at the end of this statement.
  placeInDialog(fixed, gtk_image_new_from_pixbuf(art::strip(layout).get()), kStrip);
  jog_ = gtk_image_new_from_pixbuf(art::jog(layout.jog.width, layout.jog.height).get());
  placeInDialog(fixed, jog_, kJog);

  // The click areas draw nothing, so the strip shows through them.
  void (MainWindow::*actions[])() = {&MainWindow::play, &MainWindow::stop, nullptr,
                                     nullptr,           nullptr,           nullptr};
  for (size_t i = 0; i < std::size(kButtons); ++i) {
    GtkWidget* b = gtk_button_new_with_label(kButtons[i].text);
    gtk_widget_set_can_focus(b, FALSE);
    // Indexes 3, 4 and 5 are the tools. The number stored is one higher than the Tool value, so it
    // differs from the null that GObject returns for missing data: index 5 stores 3 and is read
    // back as 2, Tool::scale.
    if (i >= 3) {
      // The active tool's face gets a frame of its own on the strip.
      g_object_set_data(G_OBJECT(b), "framepin-tool", GINT_TO_POINTER(static_cast<int>(i - 3) + 1));
      g_signal_connect(b, "expose-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                         auto* win = static_cast<MainWindow*>(self);
                         const int tool =
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "framepin-tool")) - 1;
                         // Returning TRUE here, as at the end, keeps GTK's own handler from
                         // drawing a button over the strip's picture, whether the tool is active
                         // or not.
                         if (static_cast<int>(win->tool_) != tool) return TRUE;
                         GtkAllocation a;
                         gtk_widget_get_allocation(w, &a);
                         cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(w));
                         cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
                         cairo_set_line_width(cr, 2);
                         // The button has no drawing window of its own in GTK 2, so the
                         // allocation's corner is added. A 2-pixel line is centred on its path,
                         // and the inset of 1 keeps it inside: a button 20 wide is marked from 0
                         // to 2 and from 18 to 20.
                         cairo_rectangle(cr, a.x + 1, a.y + 1, a.width - 2, a.height - 2);
                         cairo_stroke(cr);
                         cairo_destroy(cr);
                         return TRUE;
                       }),
                       this);
    } else {
      g_signal_connect(b, "expose-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }),
                       nullptr);
    }
    placeInDialog(fixed, b, kButtons[i].rect);
    // Stored before the "T" button is skipped below, so buttons_ has the same indexes as kButtons.
    buttons_.push_back(GTK_BUTTON(b));
    if (i == 2) continue;  // "T" does nothing
    if (i >= 3) {
      const Tool t = static_cast<Tool>(i - 3);
      connect(b, "clicked", [this, t] { setTool(t); });
    } else {
      // Copied out because the lambda runs long after the local array is gone.
      auto action = actions[i];
      connect(b, "clicked", [this, action] { (this->*action)(); });
    }
  }

  GtkWidget* label = gtk_label_new("Line:");
  gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5f);
  placeInDialog(fixed, label, kLineLabel);
  lineList_ = GTK_COMBO_BOX(gtk_combo_box_text_new());
  // Only the closed height shows in the bar; the list drops down below.
  gtk_widget_set_size_request(GTK_WIDGET(lineList_), dialogUnitsToPixelsX(kLineList.width), -1);
  gtk_fixed_put(fixed, GTK_WIDGET(lineList_), dialogUnitsToPixelsX(kLineList.x),
                dialogUnitsToPixelsY(kLineList.y));
  // Changing the active row from code emits "changed" too, so selectLine() also runs then unless
  // this handler is blocked through the kept id. With no active row GTK gives -1, which selects no
  // line.
  lineListChanged_ =
      g_signal_connect(lineList_, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer self) {
                         static_cast<MainWindow*>(self)->selectLine(gtk_combo_box_get_active(box));
                       }),
                       this);

  auto barButton = +[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
    auto* w = static_cast<MainWindow*>(self);
    // Other buttons are left to GTK and neither start nor end a jog.
    if (e->button != 1) return FALSE;
    if (e->type == GDK_BUTTON_PRESS) w->jogging_ = true;
    if (e->type == GDK_BUTTON_RELEASE) {
      w->jogging_ = false;
      // Puts back the field's initial value, so the next drag starts from the same state as the
      // first one and not from where this one ended.
      w->lastJogX_ = -1;
    }
    return TRUE;
  };
  g_signal_connect(events, "button-press-event", G_CALLBACK(barButton), this);
  g_signal_connect(events, "button-release-event", G_CALLBACK(barButton), this);
  g_signal_connect(events, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) {
                     // Root coordinates do not depend on which window the event came through. The
                     // event mask asks for motion without a button too, so this also runs while
                     // the pointer merely passes over the bar; jogging_ marks a real drag.
                     static_cast<MainWindow*>(self)->jogMotion(e->x_root, e->y_root);
                     return TRUE;
                   }),
                   this);
  platform::ui::setFontRecursive(events, kBarFont);
  return events;
}

GtkWidget* MainWindow::buildStatusBar() {
  GtkWidget* row = gtk_hbox_new(FALSE, 2);
  status_ = gtk_statusbar_new();
  gtk_statusbar_set_has_resize_grip(GTK_STATUSBAR(status_), FALSE);
  statusContext_ = gtk_statusbar_get_context_id(GTK_STATUSBAR(status_), "framepin");
  gtk_box_pack_start(GTK_BOX(row), status_, TRUE, TRUE, 0);
  {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    framePane_ = gtk_label_new("No video");
    gtk_misc_set_padding(GTK_MISC(framePane_), 4, 0);
    gtk_container_add(GTK_CONTAINER(frame), framePane_);
    gtk_box_pack_start(GTK_BOX(row), frame, FALSE, FALSE, 0);
  }
  const char* names[] = {"CAP", "NUM", "SCRL"};
  for (int i = 0; i < 3; ++i) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    locks_[i] = gtk_label_new(names[i]);
    // Off shows the pane empty, at the width the name needs.
    GtkRequisition req;
    // Measured while the label still holds its name. refreshLocks() later empties the text, and
    // the fixed request keeps the pane from collapsing: a name 28 pixels wide reserves 36.
    gtk_widget_size_request(locks_[i], &req);
    gtk_widget_set_size_request(locks_[i], req.width + 8, -1);
    gtk_container_add(GTK_CONTAINER(frame), locks_[i]);
    gtk_box_pack_start(GTK_BOX(row), frame, FALSE, FALSE, 0);
  }
  GtkWidget* grip = gtk_statusbar_new();  // only for its resize grip, at the corner
  gtk_widget_set_size_request(grip, 18, -1);
  gtk_box_pack_start(GTK_BOX(row), grip, FALSE, FALSE, 0);
  setStatus("Ready");
  return row;
}

void MainWindow::setStatus(const std::string& text) {
  // Removes the message of the previous call, so frequent progress texts replace one another and
  // do not pile up on the statusbar's stack. On the first call there is nothing to pop, which GTK
  // accepts.
  gtk_statusbar_pop(GTK_STATUSBAR(status_), statusContext_);
  // GTK labels need valid UTF-8, while a message may carry a file name or an error text in other
  // bytes.
  gtk_statusbar_push(GTK_STATUSBAR(status_), statusContext_, validUtf8(text).c_str());
}

std::string MainWindow::framePaneText() const {
  return gtk_label_get_text(GTK_LABEL(framePane_));
}

std::string MainWindow::blankViewText() const {
  return doc_.hasVideo() ? "" : "File > Open Video";
}

void MainWindow::showFrame(int frame) {
  std::string text = "No video";
  if (doc_.hasVideo()) {
    // The frame passed in may be the raw playback counter, which can lie outside the video, so it
    // is wrapped before the number and the time are made from it.
    const int shown = wrapFrameNumber(frame, doc_.frameCount());
    text = "Frame " + std::to_string(shown) + " of " + std::to_string(doc_.frameCount()) + "  " +
           scriptstore::formatScriptTime(frameTime(shown, doc_.frameDuration()));
  }
  // Setting a label's text makes GTK lay it out again even when the text is the same, so an
  // unchanged pane is left alone.
  if (text != framePaneText()) gtk_label_set_text(GTK_LABEL(framePane_), text.c_str());
}

void MainWindow::updateTitle() {
  const std::string title = doc_.scriptPath().empty()
                                ? std::string(kTitle)
                                : std::string(kTitle) + " - " + baseName(doc_.scriptPath());
  gtk_window_set_title(window_, title.c_str());
}

std::string MainWindow::statusText() const {
  GtkWidget* label = gtk_statusbar_get_message_area(GTK_STATUSBAR(status_));
  GList* kids = gtk_container_get_children(GTK_CONTAINER(label));
  std::string out;
  // The statusbar keeps its message in a label inside the message area. If the first child is
  // something else, or there is none, the result is empty.
  if (kids && GTK_IS_LABEL(kids->data)) out = gtk_label_get_text(GTK_LABEL(kids->data));
  // The list is a copy made for the caller, so its cells are freed here; the widgets still belong
  // to the container.
  g_list_free(kids);
  return out;
}

void MainWindow::refreshLocks() {
  static const char* const kNames[] = {"Caps Lock", "Num Lock", "Scroll Lock"};
  static const char* const kShown[] = {"CAP", "NUM", "SCRL"};
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  for (int i = 0; i < 3; ++i) {
    Bool on = False;
    const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, kNames[i]);
    // The call fails when the keyboard has no indicator of that name, and the lock then counts as
    // off.
    if (!XkbGetNamedIndicator(x, atom, nullptr, &on, nullptr, nullptr)) on = False;
    const char* want = on ? kShown[i] : "";
    // This runs four times a second and on key presses, so the label is touched only when its
    // state has changed.
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(locks_[i])), want) != 0)
      gtk_label_set_text(GTK_LABEL(locks_[i]), want);
  }
}

void MainWindow::reportDevice() {
  // The device is made on the render thread, so its failure is noticed by polling from the timer.
  // Until the state is failed this does nothing, and the flag limits the report to one.
  if (deviceReported_ || render_.deviceState() != RenderThread::DeviceState::failed) return;
  // Set before the message box opens, so another call while the box is up cannot raise a second
  // one.
  deviceReported_ = true;
  const std::string text = "Cannot draw the video view: " + render_.deviceError();
  setStatus(text);
  showError(text);
}

void MainWindow::showError(const std::string& text) {
  platform::ui::showMessageBox(window_, GTK_MESSAGE_ERROR, kTitle, text);
}

gboolean MainWindow::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // Asks at once, so the indicators need not wait up to 250 ms for the timer after a lock key.
  w->refreshLocks();
  // Unmodified arrows cannot be accelerators in GTK 2; the window sees every
  // key before the focused widget, so they step frames wherever the focus is.
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  // Comes before the test for modifiers because its keys include Shift+T and Ctrl+Z. The mask used
  // above leaves out Caps Lock and Num Lock, so those do not count as modifiers.
  if (w->trackKey(event->keyval, mods)) return TRUE;
  // A key with Ctrl, Alt or Shift goes on to GTK's normal handling, which menu mnemonics depend
  // on.
  if (mods != 0) return FALSE;
  if (event->keyval == GDK_Left || event->keyval == GDK_KP_Left) {
    w->stepFrame(-1);
    return TRUE;
  }
  if (event->keyval == GDK_Right || event->keyval == GDK_KP_Right) {
    w->stepFrame(+1);
    return TRUE;
  }
  return FALSE;
}

gboolean MainWindow::onViewExpose(GtkWidget* widget, GdkEventExpose*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  // The first paint starts the render thread. Later paints show the picture
  // held here: asking for a new one would make every arriving picture ask
  // for the next (a resize asks from size-allocate).
  if (w->render_.deviceState() == RenderThread::DeviceState::notStarted) {
    w->render_.start(std::max(1, a.width), std::max(1, a.height));
    w->render_.requestRedraw(1);
  }
  cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(widget));
  // surface_ exists only after takePicture() accepted a picture that was not empty, so the
  // divisions below have a real size. A view 800 wide showing a picture 640 wide is scaled by
  // 1.25.
  if (w->surface_) {
    // The picture was drawn for the view's size; a resize in flight stretches it.
    cairo_scale(cr, static_cast<double>(a.width) / w->painted_.width,
                static_cast<double>(a.height) / w->painted_.height);
    cairo_set_source_surface(cr, w->surface_, 0, 0);
  } else {
    cairo_set_source_rgb(cr, 0, 0, 0);
  }
  // Fills the whole view with either the stretched picture or black, which the view needs because
  // its double buffering is off.
  cairo_paint(cr);
  if (const std::string hint = w->blankViewText(); !hint.empty()) {
    // Before any video the view says how to get one.
    cairo_identity_matrix(cr);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, hint.c_str());
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Centres the text: in a view 300 wide, a hint 100 wide starts at 100. A hint wider than the
    // view starts at a negative place and is cut equally on both sides.
    cairo_move_to(cr, (a.width - tw) / 2.0, (a.height - th) / 2.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  // Repeated outside the branch above because that branch is skipped once a video is open; the
  // region is drawn in view pixels and must not get the picture's scale.
  cairo_identity_matrix(cr);
  w->paintTrackRegion(cr, a.width, a.height);
  cairo_destroy(cr);
  return TRUE;
}

void MainWindow::takePicture() {
  // A busy slot means a newer picture is being put, with a post of its own.
  std::optional<std::pair<Picture, int>> next = handover_->picture.tryTake();
  // Read before the early return, so an error reaches the status bar even when no picture came
  // with it.
  if (const std::string error = render_.takeFrameError(); !error.empty()) setStatus(error);
  // With nothing in the slot, or an empty picture, the last good picture and its frame number stay
  // on the screen.
  if (!next || next->first.empty()) return;
  // The old surface goes first, because it reads from the bytes that the next statement replaces.
  if (surface_) cairo_surface_destroy(surface_);
  painted_ = std::move(next->first);
  // BGRA with opaque alpha, rows of width * 4 bytes: cairo's RGB24 as it is.
  surface_ = cairo_image_surface_create_for_data(painted_.bytes.data(), CAIRO_FORMAT_RGB24, painted_.width,
                                                 painted_.height, painted_.width * 4);
  ++shown_;
  // The number travels with the picture, so the pane names the frame being painted even if
  // playback has already moved the counter on.
  showFrame(next->second);
  gtk_widget_queue_draw(view_);
}

}  // namespace framepin
