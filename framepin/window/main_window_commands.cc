// framepin/window: the main window's commands: the file menu, the
// question about unsaved work, the line list, stepping and playing.
#include <algorithm>
#include <limits>
#include <utility>

#include "artwork.h"
#include "dialog_units.h"
#include "main_window.h"
#include "main_window_parts.h"
#include "message_box.h"
#include "tree_model.h"
#include "widget_font.h"

namespace framepin {

using platform::ui::DialogRect;
using platform::ui::dialogUnitsToPixelsX;
using platform::ui::dialogUnitsToPixelsY;
using platform::ui::placeInDialog;
using window_parts::baseName;
using window_parts::kTitle;
using window_parts::pixel;
using window_parts::validUtf8;

// --- the file commands ---

void MainWindow::openVideo() {
  // A running track is cancelled before the dialog opens, so dismissing the dialog does not bring
  // it back.
  if (tracker_) cancelTrack();
  // One video is opened at a time: while opener_ is set, a second command names the file being
  // indexed and returns before any dialog.
  if (opener_) {
    setStatus("Still indexing " + baseName(opener_->path) + "...");
    return;
  }
  platform::ui::FileDialogRequest req;
  req.kind = platform::ui::FileDialogKind::open;
  req.owner = window_;
  req.filters = kVideoFilters;
  std::optional<std::string> path = options_.fileDialog(req);
  if (!path) return;
  opener_ = std::make_unique<Opener>();
  opener_->path = *path;
  setStatus("Indexing " + baseName(*path) + "...");
  // The worker keeps this raw pointer. That holds because opener_ is reset only after the worker
  // was joined in finishOpening() or stopped in close().
  Opener* op = opener_.get();
  const std::string shown = baseName(*path);
  OpenOptions o;
  o.indexCacheDir = options_.indexCacheDir;
  // The lambda is mutable because it sets the progress callback on its own copy of the options. It
  // runs off the main loop, so what it wants to show goes through the poster.
  op->worker.start([this, op, o, shown](platform::threads::Worker& self) mutable {
    int lastPercent = -1;
    const platform::ui::MainThreadPoster* poster = handover_->poster.get();
    o.progress = [&](double fraction) {
      const int percent = static_cast<int>(fraction * 100);
      // Only a change of the whole percent is posted: 0.421 and 0.428 both give 42, so the second
      // posts nothing. Starting from -1 lets 0 % through as well.
      if (percent != lastPercent) {
        lastPercent = percent;
        // This runs later on the main loop, when the opener may be gone. It therefore captures the
        // name by value and checks opener_ before writing to the status bar.
        poster->post([this, shown, percent] {
          if (opener_) setStatus("Indexing " + shown + ": " + std::to_string(percent) + " %");
        });
      }
      // The return value carries a stop request into FrameSource::open: it turns false once the
      // worker has been asked to stop.
      return !self.stopRequested();
    };
    OpenResult r = FrameSource::open(op->path, o);
    {
      // The result is stored before finishOpening() is posted, so it is there to be picked up, and
      // the lock is released before the post.
      platform::threads::MutexLock lock(op->mu);
      op->result = std::move(r);
    }
    poster->post([this] { finishOpening(); });
  });
}

// Runs on the main loop as the worker's last post. After close() has dropped the opener it does
// nothing. The opener is released before any message box appears, so opening is already over by
// then.
void MainWindow::finishOpening() {
  if (!opener_) return;
  opener_->worker.join();
  std::optional<OpenResult> r;
  {
    platform::threads::MutexLock lock(opener_->mu);
    r = std::move(opener_->result);
  }
  opener_.reset();
  setStatus("Ready");
  if (!r) return;
  // A failed open returns before the document or the render thread is touched, so a video that was
  // loaded before stays.
  if (!r->source) {
    showError(r->status.error);
    return;
  }
  // The document takes the video's facts first, because the next line moves the source away to the
  // render thread.
  doc_.adoptVideo(r->source->info());
  render_.setVideo(std::move(r->source));
  // The mask's glyphs and borders depend on the video's size.
  rebuildMask();
  sendLine();
  showFrame(render_.currentFrame());
  render_.requestRedraw(2);
  if (std::string note = doc_.rateNote(); !note.empty()) {
    setStatus(note);
    platform::ui::showMessageBox(window_, GTK_MESSAGE_WARNING, kTitle, note);
  }
}

// Nothing changes until the question about unsaved work is settled. After that the track, the undo
// point and the selection are dropped, since they belong to lines that a load replaces.
void MainWindow::openScript() {
  if (!settleUnsavedWork()) return;
  if (tracker_) cancelTrack();
  undo_.reset();
  // The selection goes first, whatever the dialog brings.
  doc_.selectLine(-1);
  platform::ui::FileDialogRequest req;
  req.kind = platform::ui::FileDialogKind::open;
  req.owner = window_;
  req.filters = kScriptFilters;
  req.initialPath = doc_.scriptPath();
  std::optional<std::string> path = options_.fileDialog(req);
  if (path) {
    if (Status s = doc_.loadScript(*path); !s.ok()) {
      showError(s.error);
    } else {
      showLoadNotes();
    }
  }
  // These steps also run after a cancelled dialog or a failed load: the selection is already
  // cleared, and the list and the render thread have to learn of it.
  updateTitle();
  fillLineList();
  sendLine();
  render_.requestRedraw(2);
}

void MainWindow::showLoadNotes() {
  // The assumed resolution goes to the status bar once; keyframes that no
  // longer fit their pieces are worth a box.
  std::string problems;
  for (const std::string& note : doc_.loadNotes()) {
    // Notes are told apart by their wording, so rewording this phrase where the note is made would
    // turn a status bar text into a message box.
    if (note.find(" as players assume.") != std::string::npos) {
      setStatus(note);
    } else {
      problems += (problems.empty() ? "" : "\n") + note;
    }
  }
  if (!problems.empty()) platform::ui::showMessageBox(window_, GTK_MESSAGE_WARNING, kTitle, problems);
  // The rate note comes last and so replaces a resolution note in the status bar.
  if (std::string note = doc_.rateNote(); !note.empty()) setStatus(note);
}

void MainWindow::saveScript() {
  // A save that would be refused says so before any dialog opens.
  std::vector<std::string> lines;
  // The expanded lines are not used here; only the status counts, as a trial run of the save.
  if (Status s = doc_.expandedLines(&lines); !s.ok()) {
    showError(s.error);
    return;
  }
  platform::ui::FileDialogRequest req;
  req.kind = platform::ui::FileDialogKind::save;
  req.owner = window_;
  req.filters = kScriptFilters;
  req.initialPath = doc_.scriptPath();
  std::optional<std::string> path = options_.fileDialog(req);
  if (!path) return;
  if (Status s = doc_.saveScript(*path); !s.ok()) {
    showError(s.error);
    return;
  }
  updateTitle();
}

// True means the caller may drop the current work: nothing was modified, the user discarded it, or
// it was saved. A cancelled question and a failed save both give false, so the work stays.
bool MainWindow::settleUnsavedWork() {
  if (!doc_.modified()) return true;
  const std::string name = doc_.scriptPath().empty() ? "the script" : baseName(doc_.scriptPath());
  const std::string question = "Save changes to " + name + "?";
  SaveChanges answer = SaveChanges::cancel;
  if (options_.askSaveChanges) {
    answer = options_.askSaveChanges(window_, question);
  } else {
    // The question is passed through "%s" so that a percent sign in a file name is not read as a
    // format.
    GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                            "%s", validUtf8(question).c_str());
    gtk_window_set_title(GTK_WINDOW(box), kTitle);
    gtk_dialog_add_buttons(GTK_DIALOG(box), "Close _without saving", GTK_RESPONSE_NO, GTK_STOCK_CANCEL,
                           GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
    const gint r = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    // Anything but the two explicit answers, such as closing the box, counts as cancel.
    answer = r == GTK_RESPONSE_YES  ? SaveChanges::save
             : r == GTK_RESPONSE_NO ? SaveChanges::discard
                                    : SaveChanges::cancel;
  }
  if (answer == SaveChanges::cancel) return false;
  if (answer == SaveChanges::discard) return true;
  // Save: to the script's own file at once, no dialog.
  Status s = doc_.scriptPath().empty() ? Status::failure("The script has no file to save to.")
                                       : doc_.saveScript(doc_.scriptPath());
  if (!s.ok()) {
    showError(s.error);
    return false;
  }
  updateTitle();
  return true;
}

void MainWindow::showAbout() {
  GtkWidget* box = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(box), "About framepin");
  gtk_window_set_transient_for(GTK_WINDOW(box), window_);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
  gtk_dialog_set_has_separator(GTK_DIALOG(box), FALSE);
  // The dialog's own button row is hidden because OK is placed by hand in the fixed layout.
  // Showing only the fixed part below keeps that row hidden; gtk_widget_show_all on the box would
  // bring it back.
  gtk_widget_hide(gtk_dialog_get_action_area(GTK_DIALOG(box)));
  GtkFixed* fixed = GTK_FIXED(gtk_fixed_new());
  platform::ui::setDialogSize(GTK_WIDGET(fixed), 310, 193);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), GTK_WIDGET(fixed), TRUE, TRUE, 0);
  placeInDialog(fixed,
                gtk_image_new_from_pixbuf(
                    art::aboutPicture(dialogUnitsToPixelsX(310), dialogUnitsToPixelsY(158)).get()),
                {0, 0, 310, 158});
  auto note = [&](const char* text, DialogRect r, const char* font) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_misc_set_alignment(GTK_MISC(label), 0, 0);
    placeInDialog(fixed, label, r);
    platform::ui::setFontRecursive(label, font);
  };
  note("Beta 1.0", {6, 160, 100, 10}, "Sans Bold 8");
  note("Freie Software ohne jede Gewähr. Nutzung auf eigene Verantwortung.", {6, 170, 110, 22}, "Sans 6");
  note("Free software without any warranty. Use it at your own risk.", {212, 164, 94, 24}, "Sans 6");
  GtkWidget* ok = gtk_button_new_with_label("OK");
  placeInDialog(fixed, ok, {119, 164, 89, 24});
  // The swapped form hands the box, not the button, to gtk_widget_destroy.
  g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_widget_destroy), box);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(GTK_WIDGET(fixed));
  gtk_widget_show(box);
  gtk_widget_grab_focus(ok);
}

void MainWindow::exit() {
  close();
}

// Returns false if the user keeps the window open. Once closed, a further call returns true
// without asking again or calling options_.closed twice.
bool MainWindow::close() {
  if (closed_) return true;
  if (!settleUnsavedWork()) return false;
  closed_ = true;
  if (opener_) {
    // The worker uses the opener, so it is stopped before the opener goes. Posts that arrive later
    // find opener_ null and do nothing.
    opener_->worker.stop();
    opener_.reset();
  }
  render_.stop();
  gtk_widget_hide(GTK_WIDGET(window_));
  if (options_.closed) options_.closed();
  return true;
}

// --- the bar ---

void MainWindow::fillLineList() {
  // Clearing and refilling would emit "changed" and be taken for the user's choice, so the handler
  // is blocked until the selection is set again.
  g_signal_handler_block(lineList_, lineListChanged_);
  GtkListStore* store = GTK_LIST_STORE(gtk_combo_box_get_model(lineList_));
  gtk_list_store_clear(store);
  const scriptstore::ScriptStore& s = doc_.script();
  for (const scriptstore::EventLine& ev : s.events) {
    // A style index that is negative or past the end gives an empty style name, and the entry then
    // starts with " | ".
    const std::string style = ev.styleIndex >= 0 && static_cast<size_t>(ev.styleIndex) < s.styles.size()
                                  ? s.styles[ev.styleIndex].name
                                  : "";
    const std::string entry = style + " | " + scriptstore::formatScriptTime(ev.start) + " | " + ev.text;
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(lineList_), validUtf8(entry).c_str());
  }
  gtk_combo_box_set_active(lineList_, doc_.selectedLine());
  g_signal_handler_unblock(lineList_, lineListChanged_);
}

std::vector<std::string> MainWindow::lineListTexts() const {
  return platform::ui::columnTexts(gtk_combo_box_get_model(lineList_), 0);
}

// The frame makes a round trip: the render thread's frame goes to the document, selecting may move
// it to the line's start, and the outcome goes back. At 25 frames a second, a line starting at
// 2.00 s moves frame 10 to 50 but leaves 60.
void MainWindow::selectLine(int index) {
  doc_.setCurrentFrame(render_.currentFrame());
  doc_.selectLine(index);
  render_.setCurrentFrame(doc_.currentFrame());
  if (gtk_combo_box_get_active(lineList_) != doc_.selectedLine()) {
    g_signal_handler_block(lineList_, lineListChanged_);
    gtk_combo_box_set_active(lineList_, doc_.selectedLine());
    g_signal_handler_unblock(lineList_, lineListChanged_);
  }
  gtk_widget_grab_focus(view_);
  rebuildMask();
  sendLine();
  render_.requestRedraw(2);
}

void MainWindow::rebuildMask() {
  if (doc_.selectedLine() < 0) return;
  Status status;
  // The masker is made when a line is first selected and then kept. If creation failed, the next
  // call tries again.
  if (!masker_) masker_ = SubtitleMasker::create(options_.fonts, &status);
  Picture mask;
  const int w = doc_.hasVideo() ? doc_.video().width : 0, h = doc_.hasVideo() ? doc_.video().height : 0;
  if (masker_) status = masker_->buildMask(doc_.script(), doc_.selectedLine(), &mask, w, h);
  if (status.ok()) {
    render_.setMask(std::move(mask));
  } else {
    setStatus(status.error);
  }
}

void MainWindow::sendLine() {
  render_.setLine(doc_.selectedLineSnapshot());
}

// The delta may be negative and may pass either end: from frame 55 of 100, -56 gives -1, which is
// shown as frame 99.
void MainWindow::stepFrame(int delta) {
  render_.stepFrame(delta);
  showFrame(render_.currentFrame());
  render_.requestRedraw(2);
}

void MainWindow::play() {
  render_.setPlaying(true);
  gtk_widget_grab_focus(view_);
}

void MainWindow::stop() {
  render_.setPlaying(false);
  gtk_widget_grab_focus(view_);
}

void MainWindow::setTool(Tool tool) {
  tool_ = tool;
  // The bar is redrawn because the active tool's button carries the red frame.
  gtk_widget_queue_draw(bar_);
  gtk_widget_grab_focus(view_);
}

int MainWindow::currentFrame() const {
  // Without a video the view shows the line as at frame 0, so that is where
  // a drag writes.
  return wrapFrameNumber(render_.currentFrame(), doc_.frameCount());
}

void MainWindow::setCurrentFrame(int frame) {
  render_.setCurrentFrame(frame);
  render_.requestRedraw(2);
}

}  // namespace framepin
