// lanhaul/window: the program's one GTK 2 window. Three notebook pages,
// "Browser" (the share tree and one folder's file list), "Queue" (what the
// download threads do, with each copy's progress, what waits, "Cancel all",
// and below it the list of problems: what failed, when and why) and "Target
// Folder" (where downloads go, "orv_dl" below the start folder); a side
// panel with the CPU and NET bars; the "NetScan" status of the enumeration
// walk. The share tree marks a share that could not be read ("access
// denied", "login needed"), the file list such a folder, and a share being
// scanned shows as "Scanning HOST/SHARE..." until its tree is shown.
//
// Everything is driven by one step about once a millisecond (a 1 ms timer):
// the bars and the scheduler tick every 100 ms, the status texts every
// second, the share tree at the 10-second checks (activity.h). Browsing
// reads only the trees the scan threads attached (browse.h), never the
// network. Double-clicking a folder opens it, a file is queued; the right
// button offers "Download" (into the target folder) and "Download To
// Folder" (one "Select Folder" dialog at a time).
//
// Every text crosses the widget boundary through the file-name/UTF-8
// conversions; the list and the tree also keep each row's name in the
// file-name encoding, so that a name that is not valid UTF-8 is still
// downloaded under its own bytes.
//
// Thread safety: GTK main thread only. The engine's workers are reached only
// through the engine's calls that never wait for a worker.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "activity.h"
#include "browse.h"
#include "engine.h"

namespace lanhaul::window {

inline constexpr const char* kWindowTitle = "lanhaul";
inline constexpr const char* kQueueStartText = "viel spass\n";
inline constexpr const char* kTargetFolderName = "orv_dl";
inline constexpr const char* kFolderDialogTitle = "Select Folder";
inline constexpr const char* kCancelAllLabel = "Cancel all";
inline constexpr const char* kProblemsTitle = "Problems";

class MainWindow {
 public:
  // Asks for a folder and calls `answer` once with it, or with nothing when
  // the user cancelled. The answer may come later, from the main loop.
  using AskFolderFn = std::function<void(GtkWindow* owner, std::function<void(std::optional<std::string>)> answer)>;

  struct Options {
    Engine* engine = nullptr;  // not owned; outlives the window
    std::string baseFolder;    // the target folder's parent; "" = the current directory
    std::function<int64_t()> clock = monotonicMs;
    std::function<int()> cpuUsage;  // empty: the processor counters
    AskFolderFn askFolder;          // empty: the real "Select Folder" dialog
    std::function<void()> closed;   // the window was destroyed
  };

  explicit MainWindow(Options options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // One step of the periodic work (the timer calls it).
  void onIdle();

  // The double click's rule for a file, and the menu's for the selection.
  void queueFileDownload(const std::string& path, const std::string& name);
  void queueSelection(const std::string& target);
  // The "Target Folder" page's current folder.
  std::string targetFolder() const;

  // The folder shown next, as a handler would set it (file-name encoding).
  void setCurrentPath(std::string path) { currentPath_ = std::move(path); }
  const std::string& currentPath() const { return currentPath_; }

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  GtkNotebook* notebook() const { return notebook_; }
  GtkTreeView* shareTree() const { return shareTree_; }
  GtkTreeView* fileList() const { return fileList_; }
  GtkFrame* listFrame() const { return listFrame_; }
  GtkLabel* queueLabel() const { return queueLabel_; }
  GtkLabel* statusLabel() const { return statusLabel_; }
  GtkProgressBar* cpuBar() const { return cpuBar_; }
  GtkProgressBar* netBar() const { return netBar_; }
  GtkFileChooser* targetChooser() const { return targetChooser_; }
  GtkMenu* popupMenu() const { return menu_; }
  GtkButton* cancelButton() const { return cancelButton_; }
  GtkTreeView* problemList() const { return problemList_; }
  GtkWidget* folderDialog() const { return dialog_; }

  // The rows of the file list and the share tree as shown (UTF-8); the
  // tree's scanned shares, or with `scanning` its "Scanning ..." rows.
  std::vector<FileRow> fileListRows() const;
  std::vector<std::string> shareTreeLabels(bool scanning = false) const;
  // The problem list's rows as "HH:MM:SS text", oldest first.
  std::vector<std::string> problemTexts() const;

  // "Cancel all": the queues emptied, the running copies stopped.
  void cancelAll();

 private:
  void build();
  GtkWidget* buildBrowserPage();
  GtkWidget* buildQueuePage();
  GtkWidget* buildTargetPage();
  GtkWidget* buildSidePanel();
  GtkWidget* buildScanArea();
  void rebuildShareTree();
  void refreshScanningRows();
  void collectProblems();
  void addProblem(const std::string& text);
  void refreshFileList();
  void onTreeSelectionChanged();
  gboolean onListButtonPress(GdkEventButton* event);
  void popUpMenu(GdkEventButton* event);
  void askFolderThenQueue();

  static gboolean timerThunk(gpointer self);
  static void destroyThunk(GtkWidget*, gpointer self);
  static void selectionThunk(GtkTreeSelection*, gpointer self);
  static gboolean buttonThunk(GtkWidget*, GdkEventButton* event, gpointer self);

  Options options_;
  Engine& engine_;
  CpuMeter cpuMeter_;
  IdleMeter idle_;

  std::string currentPath_;
  std::string lastShownPath_ = "-!";
  std::string initialTarget_;
  bool dialogOpen_ = false;
  // The shares the tree shows as scanned, and the "Scanning" rows after them.
  std::set<const ShareRecord*> shownShares_;
  std::vector<const ShareRecord*> scanningShown_;
  guint timer_ = 0;

  GtkWidget* window_ = nullptr;
  GtkNotebook* notebook_ = nullptr;
  GtkTreeView* shareTree_ = nullptr;
  GtkTreeStore* treeStore_ = nullptr;
  GtkTreeView* fileList_ = nullptr;
  GtkListStore* listStore_ = nullptr;
  GtkFrame* listFrame_ = nullptr;
  GtkLabel* queueLabel_ = nullptr;
  GtkLabel* statusLabel_ = nullptr;
  GtkProgressBar* cpuBar_ = nullptr;
  GtkProgressBar* netBar_ = nullptr;
  GtkFileChooser* targetChooser_ = nullptr;
  GtkMenu* menu_ = nullptr;
  GtkWidget* dialog_ = nullptr;
  GtkButton* cancelButton_ = nullptr;
  GtkListStore* problemStore_ = nullptr;
  GtkTreeView* problemList_ = nullptr;
};

// Text in the file-name encoding as UTF-8 for a widget (invalid bytes shown
// replaced), and back.
std::string toUtf8(const std::string& filename);
std::string fromUtf8(const std::string& utf8);

}  // namespace lanhaul::window
