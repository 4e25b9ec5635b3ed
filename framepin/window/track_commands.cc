// framepin/window: tracking the selected line on a worker thread, importing
// a tracker's keyframe data, and one level of Undo for the line's keyframes.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "main_window.h"
#include "main_window_parts.h"
#include "message_box.h"
#include "track_command.h"
#include "tracker.h"
#include "tracking_import.h"

namespace framepin {

using window_parts::baseName;
using window_parts::kTitle;

// Labels and patterns alternate, parted by '#', so this string holds two label and pattern pairs.
inline constexpr const char* kTrackingDataFilters = "Keyframe Data#*.txt#All Files#*#";

namespace {

// The callable is moved to the heap because the signal can fire long after this function has
// returned. GLib calls the second lambda when the handler goes away, and that frees it. Whatever
// fn captures, such as a window pointer, must stay valid for as long as the item can be activated.
template <typename F>
void connectItem(GtkWidget* item, F fn) {
  auto* heap = new F(std::move(fn));
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<F*>(data))(); }), heap,
      [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, GConnectFlags(0));
}

// The first frame whose time lies inside [startMs, endMs].
int firstFrameOfLine(int startMs, double frameDuration) {
  // frameDuration is in seconds, the line times in milliseconds.
  const double step = frameDuration * 1000;
  // The division can land just beside a whole number, so the two loops move the estimate until f
  // is the first frame not before startMs. At 25 fps a step is 40 ms: a start of 100 gives
  // ceil(2.5) = 3, shown at 120 ms, and a start of 80 gives 2.
  long long f = static_cast<long long>(std::ceil(startMs / step));
  while (f > 0 && static_cast<double>(f - 1) * step >= startMs) --f;
  while (static_cast<double>(f) * step < startMs) ++f;
  // A negative start time would give a negative frame; the line then begins at frame 0.
  return static_cast<int>(std::max(0LL, f));
}

}  // namespace

// The callbacks connected here capture this window, and the two check items keep pointers to its
// flags, so the window must outlive the menus.
void MainWindow::buildTrackMenu(GtkWidget* bar, GtkWidget* file) {
  GtkWidget* import = gtk_menu_item_new_with_mnemonic("Import _Tracking Data");
  connectItem(import, [this] { importTrackingData(); });
  // Above the separator and "Exit".
  GList* kids = gtk_container_get_children(GTK_CONTAINER(file));
  // With six entries in the menu this gives index 4, pushing the last two down. A shorter menu
  // would give a negative index, which GTK takes as "append", hence the clamp at the insert.
  const gint at = static_cast<gint>(g_list_length(kids)) - 2;
  // Frees the list cells only; the widgets still belong to the menu.
  g_list_free(kids);
  gtk_menu_shell_insert(GTK_MENU_SHELL(file), import, std::max(0, at));

  GtkWidget* item = gtk_menu_item_new_with_mnemonic("_Edit");
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  gtk_menu_shell_insert(GTK_MENU_SHELL(bar), item, 1);
  // The keys are shown beside the entries; the window's key handler
  // (trackKey) takes them before any accelerator would.
  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, keys);
  // The window holds its own reference by now, which keeps the group alive for the entries added
  // below.
  g_object_unref(keys);
  auto entry = [&](const char* label, guint key, GdkModifierType mods, auto fn) {
    GtkWidget* e = gtk_menu_item_new_with_mnemonic(label);
    connectItem(e, fn);
    gtk_widget_add_accelerator(e, "activate", keys, key, mods, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), e);
  };
  entry("_Undo", GDK_z, GDK_CONTROL_MASK, [this] { undo(); });
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  entry("_Track", GDK_t, GdkModifierType(0), [this] { track(false); });
  entry("Track _Backward", GDK_T, GDK_SHIFT_MASK, [this] { track(true); });
  // The toggle writes straight into the flag behind the pointer. track() reads the flags when it
  // starts, so a toggle during a run counts for the next track.
  auto check = [&](const char* label, bool* flag) {
    GtkWidget* c = gtk_check_menu_item_new_with_mnemonic(label);
    g_signal_connect(c, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* i, gpointer f) {
                       *static_cast<bool*>(f) = gtk_check_menu_item_get_active(i);
                     }),
                     flag);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), c);
  };
  check("Track _Scale", &trackScale_);
  check("Track _Rotation", &trackRotate_);
}

// The three handlers share drawingRegion_ and the two corners, which are kept in view pixels
// during the drag. Release turns them into video pixels in region_, where track() picks them up.
void MainWindow::attachRegionDrag() {
  auto press = +[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
    auto* w = static_cast<MainWindow*>(self);
    // Returning FALSE passes the event on to the view's other handlers. Double clicks arrive as a
    // different event type and so start no region.
    if (e->type != GDK_BUTTON_PRESS || e->button != 1 || !(e->state & GDK_SHIFT_MASK) || !w->doc_.hasVideo())
      return FALSE;
    w->drawingRegion_ = true;
    w->regionX0_ = w->regionX1_ = e->x;
    w->regionY0_ = w->regionY1_ = e->y;
    return TRUE;
  };
  auto motion = +[](GtkWidget* view, GdkEventMotion* e, gpointer self) -> gboolean {
    auto* w = static_cast<MainWindow*>(self);
    if (!w->drawingRegion_) return FALSE;
    w->regionX1_ = e->x;
    w->regionY1_ = e->y;
    gtk_widget_queue_draw(view);
    return TRUE;
  };
  auto release = +[](GtkWidget* view, GdkEventButton* e, gpointer self) -> gboolean {
    auto* w = static_cast<MainWindow*>(self);
    if (!w->drawingRegion_ || e->button != 1) return FALSE;
    w->drawingRegion_ = false;
    w->regionX1_ = e->x;
    w->regionY1_ = e->y;
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    // The view shows the whole frame stretched over it.
    const double sx = static_cast<double>(w->doc_.video().width) / std::max(1, a.width);
    const double sy = static_cast<double>(w->doc_.video().height) / std::max(1, a.height);
    // Taking min and max lets the drag run in any direction. In a view 640 wide over a 320 wide
    // video sx is 0.5, so a drag from 300 back to 172 gives x0 = 86, x1 = 150 and a width of 64.
    const double x0 = std::min(w->regionX0_, w->regionX1_) * sx,
                 x1 = std::max(w->regionX0_, w->regionX1_) * sx;
    const double y0 = std::min(w->regionY0_, w->regionY1_) * sy,
                 y1 = std::max(w->regionY0_, w->regionY1_) * sy;
    // The limit is in video pixels, so it does not depend on the size of the view. A plain
    // Shift+click ends here too and drops a region drawn earlier.
    if (x1 - x0 < 4 || y1 - y0 < 4) {
      w->region_.reset();
      w->setStatus("The region is too small; the next Track follows the line's ink.");
    } else {
      w->region_ = TrackRegion{x0, y0, x1 - x0, y1 - y0};
      w->setStatus("Region " + std::to_string(static_cast<int>(x0)) + "," +
                   std::to_string(static_cast<int>(y0)) + " " + std::to_string(static_cast<int>(x1 - x0)) +
                   " x " + std::to_string(static_cast<int>(y1 - y0)) + " for the next Track (T).");
    }
    gtk_widget_queue_draw(view);
    return TRUE;
  };
  g_signal_connect(view_, "button-press-event", G_CALLBACK(press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(motion), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(release), this);
}

// During a drag the corners are already view pixels and are used as they are. A finished region is
// in video pixels and is scaled up on each paint, so it keeps its place on the picture when the
// view is resized.
void MainWindow::paintTrackRegion(cairo_t* cr, int viewWidth, int viewHeight) const {
  double x0, y0, x1, y1;
  if (drawingRegion_) {
    x0 = regionX0_, y0 = regionY0_, x1 = regionX1_, y1 = regionY1_;
  } else if (region_ && doc_.hasVideo() && doc_.video().width > 0 && doc_.video().height > 0) {
    const double sx = static_cast<double>(viewWidth) / doc_.video().width;
    const double sy = static_cast<double>(viewHeight) / doc_.video().height;
    x0 = region_->x * sx, y0 = region_->y * sy;
    x1 = (region_->x + region_->width) * sx, y1 = (region_->y + region_->height) * sy;
  } else {
    return;
  }
  // The half pixel puts the one pixel wide line on pixel centres; on whole coordinates cairo would
  // smear it over two pixels.
  cairo_rectangle(cr, std::floor(std::min(x0, x1)) + 0.5, std::floor(std::min(y0, y1)) + 0.5,
                  std::floor(std::abs(x1 - x0)), std::floor(std::abs(y1 - y0)));
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_stroke(cr);
}

// Returns true when the key was used. Escape is taken only while a track runs, and otherwise stays
// free for other uses.
bool MainWindow::trackKey(guint keyval, guint mods) {
  if (keyval == GDK_Escape && mods == 0 && tracker_) {
    cancelTrack();
    return true;
  }
  if ((keyval == GDK_z || keyval == GDK_Z) && mods == GDK_CONTROL_MASK) {
    undo();
    return true;
  }
  if ((keyval == GDK_t && mods == 0) || (keyval == GDK_T && mods == GDK_SHIFT_MASK)) {
    track(keyval == GDK_T);
    return true;
  }
  return false;
}

// Must be called before the document is changed, since it records the line's present keyframes
// together with their number of position digits.
MainWindow::Undo MainWindow::undoPoint(int line) const {
  return Undo{line, doc_.keyframes(line), doc_.positionDigits(line)};
}

// Refused during a track, because finishTrack() will write the same kind of data and set its own
// undo point.
void MainWindow::undo() {
  if (tracker_) {
    setStatus("A track is running; Escape stops it.");
    return;
  }
  // The line number was stored earlier and the script may have fewer lines now, so it is checked
  // again before use.
  if (!undo_ || undo_->line < 0 || undo_->line >= doc_.eventCount()) {
    setStatus("Nothing to undo.");
    return;
  }
  doc_.setKeyframes(undo_->line, undo_->keyframes);
  doc_.setPositionDigits(undo_->line, undo_->digits);
  // Clearing the point is what makes this a single level: a second call finds nothing, and there
  // is no redo.
  undo_.reset();
  sendLine();
  render_.requestRedraw(2);
  setStatus("Undone.");
}

// A non-null tracker_ means that a track is running. It is set here and cleared by cancelTrack()
// or finishTrack(), all on the main thread; the worker only computes a result and posts back.
void MainWindow::track(bool backward) {
  if (tracker_) {
    setStatus("A track is running; Escape stops it.");
    return;
  }
  const int line = doc_.selectedLine();
  if (!doc_.hasVideo() || line < 0) {
    setStatus(doc_.hasVideo() ? "Choose a line to track first." : "Open a video to track first.");
    return;
  }
  const int from = currentFrame();
  const scriptstore::EventLine& ev = doc_.script().events[static_cast<size_t>(line)];
  const int to = backward ? firstFrameOfLine(ev.start, doc_.frameDuration())
                          : lastFrameOfLine(ev.start, ev.end, doc_.frameDuration(), doc_.frameCount());
  if (!doc_.selectedLineSnapshot().visibleAt(from, doc_.frameDuration())) {
    setStatus("The line is not on screen at frame " + std::to_string(from) + ": nothing to track.");
    return;
  }
  // The frame shown is the starting point, so at least one more frame must lie in the chosen
  // direction. A line ending at frame 39 cannot be tracked forward from 39, but can be backward.
  if (to < 0 || (backward ? to >= from : to <= from)) {
    setStatus(backward ? "The line starts at the frame shown: nothing to track backward."
                       : "The line ends at the frame shown: nothing to track.");
    return;
  }
  // The drawn region is used up here, after the checks above, so a track refused by them leaves it
  // in place for the next try.
  std::optional<TrackRegion> region = std::exchange(region_, std::nullopt);
  gtk_widget_queue_draw(view_);
  if (!region) {
    if (Status s = inkBox(doc_, line, from, &region, masker_ ? &*masker_ : nullptr); !s.ok()) {
      showError(s.error);
      return;
    }
  }
  if (!region) {
    setStatus("The line shows no ink to track at frame " + std::to_string(from) +
              "; Shift+drag a region in the view.");
    return;
  }
  tracker_ = std::make_unique<Tracker>();
  Tracker* t = tracker_.get();
  // Each track gets a new number. Messages posted by the worker carry it, so those of an earlier
  // track can be told apart from the current one's.
  t->serial = ++trackSerial_;
  t->line = line;
  t->from = from;
  t->to = std::min(to, doc_.frameCount() - 1);
  t->region = *region;
  // finishTrack() builds the new keyframes from this placement and the tracked movement.
  t->start = doc_.keyframeAt(line, from);
  t->scale = trackScale_;
  t->rotate = trackRotate_;
  setStatus("Tracking from frame " + std::to_string(from) + "...");
  const std::string video = doc_.video().path;
  OpenOptions o;
  o.indexCacheDir = options_.indexCacheDir;
  // The Tracker's fields are filled in before the thread starts because the worker reads them
  // without a lock; only result is shared under mu. The lambda is mutable because it sets
  // o.progress on its own copy of the options.
  t->worker.start([this, t, video, o](platform::threads::Worker& self) mutable {
    const platform::ui::MainThreadPoster* poster = handover_->poster.get();
    // Lets a stop request take effect while the video is still being opened, before any frame is
    // tracked.
    o.progress = [&self](double) { return !self.stopRequested(); };
    OpenResult opened = FrameSource::open(video, o);
    TrackResult result;
    if (!opened.source) {
      result.message = opened.status.error;
    } else {
      TrackSettings settings;
      settings.region = t->region;
      settings.from = t->from;
      settings.to = t->to;
      int lastPercent = -1;
      settings.progress = [&](int done, int total) {
        const int percent = total > 0 ? done * 100 / total : 100;
        // Posts only when the whole percentage changes, so a long clip does not flood the main
        // thread with one message per frame.
        if (percent != lastPercent) {
          lastPercent = percent;
          // done counts frames in the direction of travel: a backward track from 30 with 10 done
          // reports frame 20.
          const int frame = t->from + (t->to >= t->from ? done : -done);
          // The serial is captured by value because the Tracker may be gone when this runs on the
          // main thread.
          poster->post([this, serial = t->serial, frame, percent] {
            if (tracker_ && tracker_->serial == serial)
              setStatus("Tracking: frame " + std::to_string(frame) + ", " + std::to_string(percent) +
                        " % (Escape stops)");
          });
        }
        return !self.stopRequested();
      };
      result = trackRegion(*opened.source, settings);
    }
    {
      // The result is stored before finishTrack() is posted, so it is there when that call looks
      // for it.
      platform::threads::MutexLock lock(t->mu);
      t->result = std::move(result);
    }
    poster->post([this, serial = t->serial] { finishTrack(serial); });
  });
}

void MainWindow::cancelTrack() {
  if (!tracker_) return;
  // The worker uses the Tracker through a plain pointer, so it is stopped before reset() frees the
  // object. Messages already queued then find no tracker or another serial and do nothing.
  tracker_->worker.stop();
  const int from = tracker_->from;
  tracker_.reset();
  setStatus("Track from frame " + std::to_string(from) + " cancelled; the keyframes are as they were.");
}

void MainWindow::finishTrack(unsigned serial) {
  if (!tracker_ || tracker_->serial != serial) return;  // cancelled meanwhile
  // Posting this call is the worker's last step, so the join has next to nothing to wait for.
  tracker_->worker.join();
  std::optional<TrackResult> r;
  {
    platform::threads::MutexLock lock(tracker_->mu);
    r = std::move(tracker_->result);
  }
  // Emptying tracker_ here ends the running state on every path below, so Undo and a new track
  // work again even after a failure. The local pointer keeps the settings until the function
  // returns.
  std::unique_ptr<Tracker> t = std::move(tracker_);
  if (!r || r->outcome == TrackOutcome::cancelled) {
    setStatus("Track cancelled; the keyframes are as they were.");
    return;
  }
  // A lost track without a single frame is reported here as well, which also guarantees that
  // front() and back() below have something to return.
  if (r->outcome == TrackOutcome::failed || r->frames.empty()) {
    setStatus("Cannot track: " + r->message);
    showError("Cannot track the line: " + r->message + ".");
    return;
  }
  if (t->line >= doc_.eventCount()) return;
  const PlayRes res = doc_.playRes();
  const KeyframeList tracked = keyframesFromTrack(t->start, t->region, r->frames, doc_.video().width,
                                                  doc_.video().height, res, t->scale, t->rotate);
  undo_ = undoPoint(t->line);
  KeyframeList keyframes = doc_.keyframes(t->line);
  // The range comes from the frames really tracked, not from the goal in t->to. If a track from 0
  // to 39 is lost after frame 12, keyframes from 13 on stay as they were.
  replaceKeyframesInRange(&keyframes, tracked, r->frames.front().frame, r->frames.back().frame);
  doc_.setKeyframes(t->line, keyframes);
  // Tracked positions fall between whole units. The undo point above holds the earlier setting, so
  // Undo restores that too.
  doc_.setPositionDigits(t->line, PositionDigits::hundredths);
  sendLine();
  render_.requestRedraw(2);
  const std::string done = "Tracked " + std::to_string(r->frames.size()) + " frames, " +
                           std::to_string(r->frames.front().frame) + " to " +
                           std::to_string(r->frames.back().frame) + ".";
  if (r->outcome == TrackOutcome::lost) {
    const std::string message = "The " + r->message + ". " + done + " Edit > Undo takes them back.";
    setStatus(message);
    platform::ui::showMessageBox(window_, GTK_MESSAGE_WARNING, kTitle, message);
    return;
  }
  setStatus(done);
}

void MainWindow::importTrackingData() {
  const int line = doc_.selectedLine();
  if (!doc_.hasVideo() || line < 0) {
    setStatus(doc_.hasVideo() ? "Choose a line to import tracking data for first."
                              : "Open a video to import tracking data first.");
    return;
  }
  platform::ui::FileDialogRequest req;
  req.kind = platform::ui::FileDialogKind::open;
  req.owner = window_;
  req.filters = kTrackingDataFilters;
  std::optional<std::string> path = options_.fileDialog(req);
  if (!path) return;
  std::string bytes;
  if (Status s = readDataFile(*path, &bytes); !s.ok()) {
    showError(s.error);
    return;
  }
  KeyframeData data;
  std::string error;
  if (!parseKeyframeData(bytes, &data, &error)) {
    showError(baseName(*path) + ": " + error);
    return;
  }
  // Kept aside until the data has been applied, so a failed import leaves the earlier undo point
  // usable.
  const Undo before = undoPoint(line);
  std::vector<std::string> notes;
  // The data is placed from the frame shown: with frame 4 on screen, data frames 0 and 2 become
  // keyframes 4 and 6.
  if (Status s = applyKeyframeData(&doc_, line, currentFrame(), data, &notes); !s.ok()) {
    showError(baseName(*path) + ": " + s.error);
    return;
  }
  undo_ = before;
  sendLine();
  render_.requestRedraw(2);
  // A note from the import takes the place of the plain success message; only the first one is
  // shown.
  setStatus(notes.empty()
                ? "Imported " + baseName(*path) + " from frame " + std::to_string(currentFrame()) + "."
                : notes.front());
}

}  // namespace framepin
