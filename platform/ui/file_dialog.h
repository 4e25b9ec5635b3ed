// platform/ui: the common open and save dialogs of the window programs, on
// GTK 2: modal file choosers described by a filter string.
//
// A filter string lists name/pattern pairs separated by '#' (the resource
// form of the Windows filter strings): "Ass File#*.ass#" is one filter named
// "Ass File" matching "*.ass"; a pattern may hold several globs joined by ';'.
//
// Window programs never call the real dialog directly: they hold a
// FileDialogFn (normally runFileDialog), so that a test can answer a dialog
// with a path of its own.
//
// Thread safety: GTK main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // globs such as "*.ass"

  bool operator==(const FileFilter&) const = default;
};

// Splits a filter string; an incomplete last pair (a name without pattern) is dropped.
std::vector<FileFilter> parseFilterString(std::string_view filters);

// True when the base name of `path` matches one of the filter's globs.
bool filterMatches(const FileFilter& filter, std::string_view path);

enum class FileDialogKind { open, save };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::open;
  GtkWindow* owner = nullptr;  // may be null
  std::string filters;         // a filter string as above
  std::string title;           // empty: "Open" or "Save As"
  // The file the dialog starts from, normally the loaded script (empty: the
  // toolkit's own choice). A save dialog opens in its folder with its name
  // filled in; an open dialog opens in its folder with it selected.
  std::string initialPath;
};

// Shows a modal GtkFileChooserDialog. Open dialogs accept only existing
// files. Save dialogs follow the toolkit's convention: a new name is taken
// at once, an existing file first asks askReplace (Cancel keeps the dialog
// open for another name), a folder is entered rather than chosen. Returns
// the chosen path in the file-name encoding, or nothing when the user
// cancelled.
std::optional<std::string> runFileDialog(const FileDialogRequest& request);

// The seam a window program holds for its file dialogs.
using FileDialogFn = std::function<std::optional<std::string>(const FileDialogRequest&)>;

}  // namespace platform::ui
