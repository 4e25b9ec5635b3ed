// framepin/window: the program's main window. A menu ("File", "View",
// "Help"), the bar with the picture strip, its click areas (play, stop, the
// three tools), the jog strip and the line list, the video view in the
// middle and a status bar with the CAP, NUM and SCRL indicators.
//
// The window edits a Document (the script, the keyframes, the selected
// line) and drives a RenderThread, which owns the frame source and the GL
// device and draws the view. The current frame counter lives in the render
// thread (playback moves it); the window copies it into the document around
// the calls that need it (selecting a line, writing a keyframe). Pictures
// reach the view through the main loop: the render thread puts each one into
// a slot and posts; the main loop takes it and paints it.
//
// A video is opened on a worker thread, so indexing a long file leaves the
// window responsive; its progress is shown in the status bar and the source
// is handed to the render thread when it is ready. Closing the window stops
// the indexing, then the render thread, in that order.
//
// Every file dialog goes through Options::fileDialog, so tests answer them.
// Failures the user must see (a video or script that cannot be opened or
// saved) come up in a message box naming the file and the reason; the
// previous state stays.
//
// Thread safety: GTK main thread only, except what the render thread and the
// indexing worker hand over internally.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document.h"
#include "edit_tools.h"
#include "file_dialog.h"
#include "frame_source.h"
#include "gobject_ref.h"
#include "render_thread.h"
#include "subtitle_mask.h"
#include "tracker.h"

namespace framepin {

// The filter strings of the three file dialogs.
inline constexpr const char* kVideoFilters =
    "Video File#*.avi;*.avs;*.mkv;*.mp4;*.m4v;*.mov;*.webm;*.mpg;*.mpeg;*.ts;*.m2ts;*.flv;*.wmv;*.ogv#"
    "Avs File#*.avs#Avi File#*.avi#";
inline constexpr const char* kScriptFilters = "Ass File#*.ass#";

// The answers to "Save changes to NAME?".
enum class SaveChanges { save, discard, cancel };

class MainWindow {
 public:
  struct Options {
    platform::ui::FileDialogFn fileDialog = platform::ui::runFileDialog;
    // Asks "Save changes to NAME?" (Save / Close without saving / Cancel);
    // empty: the real question box. Tests answer it here.
    std::function<SaveChanges(GtkWindow* owner, const std::string& question)> askSaveChanges;
    std::function<void()> closed;  // after the window was closed ("Exit" or the close box)
    std::string indexCacheDir;     // cached video indexes; empty: none
    MaskFonts fonts;
  };

  explicit MainWindow(Options options);
  ~MainWindow();  // stops the indexing and the render thread, destroys the window
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // --- the three file commands (what the menu entries do) ---
  void openVideo();
  void openScript();
  void saveScript();
  void showAbout();
  // Closes the window as "Exit" does: unsaved keyframes are asked about
  // first. Returns false when the user chose to stay.
  bool close();
  void exit();  // the menu's "Exit"

  // --- tracking, import and undo (track_commands.cc) ---
  // "Track": follows the box around the selected line's ink from the frame
  // shown to the line's last frame (or, backward, to its first) on a worker
  // thread of its own with its own frame source; the status bar shows the
  // progress. The keyframes are replaced over the tracked range when it
  // ends; where the track is lost a message box says at which frame, and
  // what was tracked up to there stays.
  void track(bool backward = false);
  void cancelTrack();  // Escape: the track stops and changes nothing
  bool tracking() const { return tracker_ != nullptr; }
  void setTrackScale(bool on) { trackScale_ = on; }
  void setTrackRotate(bool on) { trackRotate_ = on; }
  // File > Import Tracking Data: keyframe data applied to the selected line
  // from the frame shown.
  void importTrackingData();
  // Edit > Undo: the line's keyframes as they were before the last track,
  // import or mouse drag (one level).
  void undo();
  bool canUndo() const { return undo_.has_value(); }
  // The region the next Track follows, drawn with Shift and the left button
  // in the view (video pixels); none: the box around the line's ink.
  const std::optional<TrackRegion>& regionToTrack() const { return region_; }

  // --- the bar and the keys ---
  void fillLineList();
  // Selects event `index` (-1: none): jumps to its first frame when the
  // current frame lies outside it, builds its mask, focuses the view.
  void selectLine(int index);
  void stepFrame(int delta);
  void play();
  void stop();
  void setTool(Tool tool);
  Tool tool() const { return tool_; }

  // The current frame as the view shows it (wrapped into the video; 0
  // without one).
  int currentFrame() const;
  // The raw counter.
  int frameCounter() const { return render_.currentFrame(); }
  void setCurrentFrame(int frame);

  // The mouse in the view, in whole view pixels (what the view's events
  // call).
  void viewButton(int button, bool down, int x, int y);
  void viewMotion(int x, int y);

  // True while a video is being indexed.
  bool opening() const { return opener_ != nullptr; }

  // --- for tests ---
  Document& document() { return doc_; }
  const Document& document() const { return doc_; }
  RenderThread& renderThread() { return render_; }
  GtkWindow* window() const { return window_; }
  GtkWidget* menuBar() const { return menuBar_; }
  GtkWidget* view() const { return view_; }
  GtkWidget* bar() const { return bar_; }
  GtkWidget* jogStrip() const { return jog_; }
  GtkComboBox* lineList() const { return lineList_; }
  GtkWidget* statusBar() const { return status_; }
  GtkWidget* lockIndicator(int i) const { return locks_[i]; }  // 0 CAP, 1 NUM, 2 SCRL
  // The bar's click areas: "P", "S", "T", "M", "R", "S".
  const std::vector<GtkButton*>& barButtons() const { return buttons_; }
  std::string statusText() const;
  // The frame pane: "Frame F of N  H:MM:SS.CC", "No video" before one.
  std::string framePaneText() const;
  // The tool whose face is marked on the bar.
  Tool markedTool() const { return tool_; }
  // The text the view shows before any video ("" once one is open).
  std::string blankViewText() const;
  std::vector<std::string> lineListTexts() const;
  // The picture the view paints now (empty before the first).
  const Picture& paintedPicture() const { return painted_; }
  // Pictures the view has taken in so far.
  long long picturesShown() const { return shown_; }

 private:
  struct Opener;
  struct Tracker;
  // A line's keyframes as they were before an edit, for Undo.
  struct Undo {
    int line = -1;
    KeyframeList keyframes;
    PositionDigits digits = PositionDigits::whole;
  };
  Undo undoPoint(int line) const;
  void finishTrack(unsigned serial);
  // The Edit menu and File > Import Tracking Data, added to the menu bar.
  void buildTrackMenu(GtkWidget* bar, GtkWidget* file);
  // T, Shift+T, Escape and Ctrl+Z; true when the key was taken.
  bool trackKey(guint keyval, guint mods);
  // Shift and the left button in the view draw the region to track.
  void attachRegionDrag();
  void paintTrackRegion(cairo_t* cr, int viewWidth, int viewHeight) const;

  void build();
  GtkWidget* buildMenu();
  GtkWidget* buildBar();
  GtkWidget* buildStatusBar();
  void setStatus(const std::string& text);
  void refreshLocks();
  void showError(const std::string& text);
  // Says once that the render thread could not make its GL device.
  void reportDevice();
  void sendLine();  // the selected line (and its keyframes) to the render thread
  void takePicture();
  void finishOpening();
  // Unsaved keyframes: asks and saves as told. True when the caller may go on.
  bool settleUnsavedWork();
  void updateTitle();
  void showFrame(int frame);
  void showLoadNotes();
  void rebuildMask();
  void jogMotion(double xRoot, double yRoot);

  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onViewExpose(GtkWidget*, GdkEventExpose* event, gpointer self);

  Options options_;
  Document doc_;
  RenderThread render_;
  std::optional<SubtitleMasker> masker_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<Tracker> tracker_;
  std::optional<Undo> undo_;
  std::optional<Undo> dragUndo_;  // taken at a button press, kept once the drag edits
  unsigned trackSerial_ = 0;
  std::optional<TrackRegion> region_;
  bool drawingRegion_ = false;
  double regionX0_ = 0, regionY0_ = 0, regionX1_ = 0, regionY1_ = 0;  // view pixels
  bool trackScale_ = false;
  bool trackRotate_ = false;

  GtkWindow* window_ = nullptr;
  GtkWidget* menuBar_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* jog_ = nullptr;
  GtkComboBox* lineList_ = nullptr;
  gulong lineListChanged_ = 0;
  GtkWidget* status_ = nullptr;
  guint statusContext_ = 0;
  GtkWidget* locks_[3] = {};
  GtkWidget* framePane_ = nullptr;
  std::vector<GtkButton*> buttons_;
  std::vector<platform::ui::GObjectRef<GdkPixbuf>> icons_;
  guint lockTimer_ = 0;

  // The picture the view paints, in cairo's RGB24 layout (the render
  // thread's BGRA bytes as they are).
  Picture painted_;
  cairo_surface_t* surface_ = nullptr;
  long long shown_ = 0;
  struct Handover;
  std::unique_ptr<Handover> handover_;

  Tool tool_ = Tool::move;
  HeldButtons held_;
  int lastX_ = 0, lastY_ = 0;
  bool jogging_ = false;
  int lastJogX_ = -1;
  bool closed_ = false;
  bool deviceReported_ = false;
};

}  // namespace framepin
