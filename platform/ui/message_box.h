// platform/ui: the message boxes of the window programs, on GTK 2: a modal
// yes/no question, the error box that names a file and the reason it failed,
// and the frame of an about box (icon, text lines, "OK").
//
// The question runs its own loop and answers when closed. The error and
// about boxes are modal to their owner but return at once: they close, and
// destroy themselves, on their button or the window manager's close.
//
// Thread safety: GTK main thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace platform::ui {

// A modal yes/no question; true for yes.
bool askYesNo(GtkWindow* owner, const std::string& text);

// Before a file the user named is written over: "NAME already exists.
// Replace it?" (NAME the base name of `path`), with "Cancel" and "Replace";
// Cancel is the default and has the focus, so Enter or Escape keeps the file.
// True for Replace.
bool askReplace(GtkWindow* owner, const std::string& path);
inline constexpr const char* kReplaceButton = "_Replace";

// A message box of `type` titled `title` showing `text`, modal to `owner`;
// returns at once. Text that is not UTF-8 (script bytes in their own code
// page) is shown with its invalid bytes replaced. Returns the box.
GtkWidget* showMessageBox(GtkWindow* owner, GtkMessageType type, const std::string& title,
                          const std::string& text);

// "NAME: REASON" for a file operation that failed with `errorNumber`: the
// path shown in UTF-8 whatever its encoding, the reason from the C library.
std::string describeFileError(const std::string& path, int errorNumber);

// An error box titled `title` saying "<action> NAME: REASON", e.g. action
// "Cannot read". Returns the box.
GtkWidget* showFileError(GtkWindow* owner, const std::string& title, const std::string& action,
                         const std::string& path, int errorNumber);

struct AboutBox {
  std::string title;
  GdkPixbuf* icon = nullptr;       // not owned; may be null
  std::vector<std::string> lines;  // e.g. the version line and a credits line
  int widthUnits = 0;              // size in dialog units; 0 leaves it to GTK
  int heightUnits = 0;
  const char* font = nullptr;  // a Pango description for the whole box, or null
};

// Shows the about box, modal to `owner`, with one "OK" button. Returns it.
GtkWidget* showAboutBox(GtkWindow* owner, const AboutBox& about);

}  // namespace platform::ui
