/*
 * Turns a filter string into named glob lists and runs a modal GTK file chooser with them. The
 * chooser is shown again and again until the user gives an acceptable path or leaves it; the path
 * is checked here, after each accept, not by the toolkit.
 */
#include "file_dialog.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>

#include "message_box.h"

namespace platform::ui {
namespace {

// Splits at ';', trims spaces and drops empty globs: "*.ass; *.ssa;" gives two. After a final ';'
// begin equals the size, which substr still accepts, and the empty rest is dropped.
std::vector<std::string> splitGlobs(std::string_view s) {
  std::vector<std::string> globs;
  size_t begin = 0;
  while (begin <= s.size()) {
    size_t semi = s.find(';', begin);
    std::string_view g =
        s.substr(begin, semi == std::string_view::npos ? std::string_view::npos : semi - begin);
    while (!g.empty() && g.front() == ' ') g.remove_prefix(1);
    while (!g.empty() && g.back() == ' ') g.remove_suffix(1);
    if (!g.empty()) globs.emplace_back(g);
    if (semi == std::string_view::npos) break;
    begin = semi + 1;
  }
  return globs;
}

std::string baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Cuts at each '#' first, then pairs the parts. "Ass File#*.ass#" has 15 characters: the parts are
// "Ass File" and "*.ass", begin reaches 15 and the loop ends, so the closing '#' adds no empty
// part.
std::vector<FileFilter> parseFilterString(std::string_view filters) {
  std::vector<FileFilter> out;
  std::vector<std::string_view> parts;
  size_t begin = 0;
  while (begin < filters.size()) {
    size_t hash = filters.find('#', begin);
    if (hash == std::string_view::npos) hash = filters.size();
    parts.push_back(filters.substr(begin, hash - begin));
    begin = hash + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;  // an empty name ends the list, as a double NUL did
    out.push_back({std::string(parts[i]), splitGlobs(parts[i + 1])});
  }
  return out;
}

// With no fnmatch flags the comparison is case-sensitive: "*.ass" matches "/a/b.ass" but not
// "/a/b.ASS".
bool filterMatches(const FileFilter& filter, std::string_view path) {
  std::string name = baseName(path);
  for (const std::string& g : filter.patterns) {
    if (fnmatch(g.c_str(), name.c_str(), 0) == 0) return true;
  }
  return false;
}

std::optional<std::string> runFileDialog(const FileDialogRequest& request) {
  const bool save = request.kind == FileDialogKind::save;
  std::string title = !request.title.empty() ? request.title : save ? "Save As" : "Open";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), request.owner, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, save ? GTK_STOCK_SAVE : GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // The loop below asks through askReplace instead; with this on, the user would be asked twice.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  for (const FileFilter& f : parseFilterString(request.filters)) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser takes it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& g : f.patterns) gtk_file_filter_add_pattern(filter, g.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }

  if (!request.initialPath.empty()) {
    gchar* folder = g_path_get_dirname(request.initialPath.c_str());
    gtk_file_chooser_set_current_folder(chooser, folder);
    g_free(folder);
    if (save) {
      // The typed name is UTF-8, whatever the file-name encoding.
      gchar* name = g_filename_display_basename(request.initialPath.c_str());
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(name);
    } else {
      gtk_file_chooser_select_filename(chooser, request.initialPath.c_str());
    }
  }

  std::optional<std::string> result;
  // Each continue runs the same dialog again, with the user's folder and filter kept. A response
  // other than accept, such as Cancel or closing the window, ends the loop with result still
  // empty.
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    // The chooser returns null when no local file is selected.
    if (!name) continue;
    std::string path = name;
    g_free(name);
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!save) {
      if (exists && !S_ISDIR(st.st_mode)) {
        result = path;
        break;
      }
      continue;  // the chosen file must exist
    }
    if (exists && S_ISDIR(st.st_mode)) continue;
    // The question is owned by the chooser, so it stays above the dialog it interrupts.
    if (exists && !askReplace(GTK_WINDOW(dialog), path)) continue;
    result = path;
    break;
  }
  gtk_widget_destroy(dialog);
  return result;
}

}  // namespace platform::ui
