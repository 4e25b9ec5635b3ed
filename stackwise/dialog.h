// stackwise dialog: the program's one window, on GTK 2. A style list, the
// buttons "Load", "Boom", "Save" with their fixed hints, and "Exit", over a
// background picture, laid out from the original dialog units (one
// horizontal unit 1.5 px, one vertical unit 1.625 px; platform/ui's
// dialog_units.h). The window has no
// title bar: dragging its background moves it, a right click on it offers
// the about box, Escape closes it like "Exit".
//
// The buttons call the Session operations (stacking.h); file dialogs go
// through the FileDialogFn given at construction, so tests can answer them.
// After the first "Boom" of a load, a message box counts the lines that could
// not be stacked as they stand (Session::problems).
//
// Thread safety: GTK main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_dialog.h"
#include "gobject_ref.h"
#include "stacking.h"

namespace stackwise {

inline constexpr const char* kFilters = "Ass File#*.ass#";
inline constexpr const char* kAboutTitle = "Info über stackwise";

class StackerDialog {
 public:
  struct Options {
    platform::ui::FileDialogFn fileDialog = platform::ui::runFileDialog;
    platform::text::TextEngine* engine = nullptr;  // measures loaded events; not owned
    std::function<void()> closed;                  // after "Exit" or Escape
  };

  explicit StackerDialog(Options options);
  ~StackerDialog();
  StackerDialog(const StackerDialog&) = delete;
  StackerDialog& operator=(const StackerDialog&) = delete;

  GtkWindow* window() const { return window_; }
  const Session& session() const { return session_; }

  // The controls, for wiring checks and tests.
  GtkTreeView* styleList() const { return list_; }
  GtkButton* loadButton() const { return load_; }
  GtkButton* boomButton() const { return boom_; }
  GtkButton* saveButton() const { return save_; }
  GtkButton* exitButton() const { return exit_; }
  GtkWidget* background() const { return background_; }
  GtkMenu* contextMenu() const { return menu_.get(); }

  // The texts of the style list, top to bottom.
  std::vector<std::string> listTexts() const;

  // Opens the about box (modal, answered with "OK"); returns it.
  GtkWidget* showAbout();

 private:
  void build();
  void refreshList();
  void onLoad();
  void onBoom();
  void onSave();
  void onActivated(int row);
  void close();

  static gboolean onButtonPress(GtkWidget*, GdkEventButton* ev, gpointer self);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* ev, gpointer self);

  Options options_;
  Session session_;
  bool problemsShown_ = false;  // the load's problems were reported after a Boom
  GtkWindow* window_ = nullptr;
  GtkTreeView* list_ = nullptr;
  platform::ui::GObjectRef<GtkListStore> store_;
  GtkButton* load_ = nullptr;
  GtkButton* boom_ = nullptr;
  GtkButton* save_ = nullptr;
  GtkButton* exit_ = nullptr;
  GtkWidget* background_ = nullptr;
  platform::ui::GObjectRef<GtkMenu> menu_;
  std::vector<platform::ui::GObjectRef<GdkPixbuf>> icons_;
};

}  // namespace stackwise
