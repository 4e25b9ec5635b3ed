/*
 * Builds the GTK window and drives it from one repeating timer on the window thread. Each timer
 * call runs onIdle, which asks the IdleMeter what is due and then updates labels, bars, problems
 * and the share tree from the engine. Selecting a share or opening a folder changes only
 * currentPath_; onIdle sees that it differs from lastShownPath_ and refills the file list. In the
 * other direction, a double click on a file or a menu choice turns rows into DownloadJob values
 * for pushJob. The share tree and file list store raw names beside the shown text, and paths are
 * built from the raw ones.
 */
#include "main_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace lanhaul::window {

namespace {

// File list model: the four shown cells, then the name in the file-name
// encoding. Share tree model: the label, then the host/share path.
enum { kColMark, kColName, kColType, kColSize, kColRawName, kListColumns };
// A share tree row is a scanned share, or (kTreeScanning) one whose scan
// has not shown yet.
enum { kTreeLabel, kTreeRaw, kTreeScanning, kTreeColumns };
// The last enumerator is the column count handed to gtk_list_store_new, so a new column goes
// before it and needs its own type in that call.
enum { kProblemTime, kProblemText, kProblemColumns };
// The oldest problems go first beyond this many.
constexpr int kMaxProblemRows = 1000;

GtkWidget* insetFrame(const char* label) {
  GtkWidget* f = gtk_frame_new(label);
  gtk_frame_set_shadow_type(GTK_FRAME(f), GTK_SHADOW_IN);
  return f;
}

GtkWidget* scrolled() {
  GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  return s;
}

std::string currentDirectory() {
  char buf[4096];
  // getcwd fails when the path does not fit in the 4096 bytes; "." still names the same folder for
  // later relative use.
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// Takes ownership of a string allocated by GLib: the text is copied and the original freed, so the
// caller must not use the pointer again. Null becomes "", which lets empty model cells pass
// through without a check.
std::string takeString(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace

std::string toUtf8(const std::string& filename) {
  gchar* s = g_filename_to_utf8(filename.data(), static_cast<gssize>(filename.size()), nullptr, nullptr, nullptr);
  // A name that cannot be converted still has to be shown, because GTK text must be valid UTF-8.
  // The display name replaces the bad bytes, so it cannot be turned back into the file name; paths
  // therefore come from the raw-name columns and not from shown text.
  if (!s) s = g_filename_display_name(filename.c_str());
  return takeString(s);
}

std::string fromUtf8(const std::string& utf8) {
  gchar* s = g_filename_from_utf8(utf8.data(), static_cast<gssize>(utf8.size()), nullptr, nullptr, nullptr);
  // Text that has no form in the file-name encoding is returned unchanged instead of as an empty
  // name.
  return s ? takeString(s) : utf8;
}

// options_ has to be initialised before engine_, which dereferences options_.engine; that pointer
// must not be null. The lambdas given to idle_ only capture this and run later, from onIdle. The
// timer is added last because onIdle uses the widgets that build() creates.
MainWindow::MainWindow(Options options)
    : options_(std::move(options)),
      engine_(*options_.engine),
      idle_({[this] { return options_.cpuUsage ? options_.cpuUsage() : cpuMeter_.cpuUsage(); },
             [this] {
               double mib = 0;
               if (!engine_.tryDrainTraffic(&mib)) {
                 mib = engine_.takeTraffic();
                 // The amount read is subtracted by adding its negative, converted from MiB back
                 // to bytes: 1.5 MiB gives -1572864.
                 engine_.addTraffic(-mib * 1048576.0);
               }
               return mib;
             },
             [this] { return engine_.takeTreeChanged(); }}) {
  build();
  gtk_widget_show_all(window_);
  // Idle priority, like an idle handler: redraws and the lists' layout go
  // first, and the 1 ms period keeps it from spinning a core.
  timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, 1, &MainWindow::timerThunk, this, nullptr);
}

MainWindow::~MainWindow() {
  // After the user has closed the window, destroyThunk has already zeroed timer_, dialog_ and
  // window_, and each of these steps is skipped. Otherwise the timer goes first, so that onIdle
  // cannot be called for widgets being torn down.
  if (timer_) g_source_remove(timer_);
  if (dialog_) gtk_widget_destroy(dialog_);
  if (window_) {
    // Disconnecting before destroying keeps destroyThunk from running, so options_.closed reports
    // a window closed from outside but not the deletion of this object.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

// Creates the widget hierarchy from the outside in and fills the member pointers that the handlers
// use later. Those widgets belong to their containers and end with window_, so the members are
// plain borrowed pointers. The order of the append calls is the order of the tabs.
void MainWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 700);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::destroyThunk), this);

  GtkWidget* outer = gtk_vbox_new(FALSE, 1);
  gtk_container_add(GTK_CONTAINER(window_), outer);
  GtkWidget* vpaned = gtk_vpaned_new();
  gtk_box_pack_start(GTK_BOX(outer), vpaned, TRUE, TRUE, 0);

  // Upper half: the notebook on the left, the side panel on the right.
  GtkWidget* hpaned = gtk_hpaned_new();
  gtk_paned_add1(GTK_PANED(vpaned), hpaned);
  GtkWidget* bookFrame = insetFrame(nullptr);
  gtk_widget_set_size_request(bookFrame, 900, 500);
  gtk_paned_add1(GTK_PANED(hpaned), bookFrame);
  notebook_ = GTK_NOTEBOOK(gtk_notebook_new());
  gtk_notebook_set_tab_pos(notebook_, GTK_POS_TOP);
  gtk_container_add(GTK_CONTAINER(bookFrame), GTK_WIDGET(notebook_));
  gtk_notebook_append_page(notebook_, buildBrowserPage(), gtk_label_new("Browser"));
  gtk_notebook_append_page(notebook_, buildQueuePage(), gtk_label_new("Queue"));
  gtk_notebook_append_page(notebook_, buildTargetPage(), gtk_label_new("Target Folder"));
  gtk_paned_add2(GTK_PANED(hpaned), buildSidePanel());

  // Lower half: the scan status.
  gtk_paned_add2(GTK_PANED(vpaned), buildScanArea());
}

GtkWidget* MainWindow::buildBrowserPage() {
  // The share tree and the file list. Tree views scroll by themselves, so
  // they go into the scrolled windows without a viewport.
  GtkWidget* browser = insetFrame(nullptr);
  GtkWidget* browserPaned = gtk_hpaned_new();
  gtk_container_add(GTK_CONTAINER(browser), browserPaned);
  GtkWidget* treeScroll = scrolled();
  gtk_widget_set_size_request(treeScroll, 250, 500);
  gtk_paned_add1(GTK_PANED(browserPaned), treeScroll);
  treeStore_ = gtk_tree_store_new(kTreeColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
  shareTree_ = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(treeStore_)));
  // The view holds its own reference, so the one from creation is given up here. treeStore_ then
  // stays valid exactly as long as the view keeps the model; listStore_ and problemStore_ are
  // handled the same way.
  g_object_unref(treeStore_);
  gtk_tree_view_set_headers_visible(shareTree_, FALSE);
  gtk_tree_view_insert_column_with_attributes(shareTree_, -1, "", gtk_cell_renderer_text_new(), "text", kTreeLabel,
                                              nullptr);
  GtkTreeSelection* treeSel = gtk_tree_view_get_selection(shareTree_);
  // onTreeSelectionChanged asks for the one selected row with gtk_tree_selection_get_selected,
  // which GTK does not allow in multiple mode.
  gtk_tree_selection_set_mode(treeSel, GTK_SELECTION_SINGLE);
  g_signal_connect(treeSel, "changed", G_CALLBACK(&MainWindow::selectionThunk), this);
  gtk_container_add(GTK_CONTAINER(treeScroll), GTK_WIDGET(shareTree_));

  listFrame_ = GTK_FRAME(insetFrame(""));
  gtk_widget_set_size_request(GTK_WIDGET(listFrame_), 650, 500);
  gtk_paned_add2(GTK_PANED(browserPaned), GTK_WIDGET(listFrame_));
  GtkWidget* listScroll = scrolled();
  gtk_container_add(GTK_CONTAINER(listFrame_), listScroll);
  listStore_ =
      gtk_list_store_new(kListColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  fileList_ = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(listStore_)));
  g_object_unref(listStore_);
  // The index i serves as both the position in this table and the model column, so the entries
  // must stay in the order kColMark, kColName, kColType, kColSize. kColRawName has no entry and is
  // never displayed.
  const struct {
    const char* title;
    int width;
  } columns[] = {{"", 1}, {"Filename", 350}, {"Type", 100}, {"Size", 70}};
  for (int i = 0; i < 4; ++i) {
    GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(
        toUtf8(columns[i].title).c_str(), gtk_cell_renderer_text_new(), "text", i, nullptr);
    gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(c, columns[i].width);
    gtk_tree_view_column_set_resizable(c, TRUE);
    gtk_tree_view_append_column(fileList_, c);
  }
  // Every column has a fixed width: rows need not be measured one by one,
  // which keeps folders of thousands of files quick to show.
  gtk_tree_view_set_fixed_height_mode(fileList_, TRUE);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(fileList_), GTK_SELECTION_MULTIPLE);
  // This handler runs before the tree view's own one, so returning TRUE from it suppresses the
  // built-in selection change for that press.
  g_signal_connect(fileList_, "button-press-event", G_CALLBACK(&MainWindow::buttonThunk), this);
  gtk_container_add(GTK_CONTAINER(listScroll), GTK_WIDGET(fileList_));
  return browser;
}

GtkWidget* MainWindow::buildQueuePage() {
  // The queue text and "Cancel all" above, the problems below.
  GtkWidget* queue = insetFrame(nullptr);
  GtkWidget* paned = gtk_vpaned_new();
  gtk_container_add(GTK_CONTAINER(queue), paned);
  GtkWidget* top = gtk_vbox_new(FALSE, 1);
  // The upper part takes the extra height when the window grows, while the problem list below
  // keeps its requested 150 pixels until the divider is moved.
  gtk_paned_pack1(GTK_PANED(paned), top, TRUE, FALSE);
  GtkWidget* textScroll = scrolled();
  gtk_box_pack_start(GTK_BOX(top), textScroll, TRUE, TRUE, 0);
  queueLabel_ = GTK_LABEL(gtk_label_new(kQueueStartText));
  // A label cannot scroll by itself, unlike a tree view, so it needs the viewport that this call
  // puts around it.
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(textScroll), GTK_WIDGET(queueLabel_));
  GtkWidget* buttons = gtk_hbutton_box_new();
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_pack_start(GTK_BOX(top), buttons, FALSE, FALSE, 0);
  cancelButton_ = GTK_BUTTON(gtk_button_new_with_label(kCancelAllLabel));
  // The swapped form passes this as the first argument, which is why the lambda takes a
  // MainWindow*. The plus sign turns the captureless lambda into the plain function pointer that
  // G_CALLBACK can cast.
  g_signal_connect_swapped(cancelButton_, "clicked", G_CALLBACK(+[](MainWindow* self) { self->cancelAll(); }), this);
  gtk_container_add(GTK_CONTAINER(buttons), GTK_WIDGET(cancelButton_));

  GtkWidget* problems = insetFrame(kProblemsTitle);
  gtk_widget_set_size_request(problems, -1, 150);
  gtk_paned_pack2(GTK_PANED(paned), problems, FALSE, FALSE);
  GtkWidget* problemScroll = scrolled();
  gtk_container_add(GTK_CONTAINER(problems), problemScroll);
  problemStore_ = gtk_list_store_new(kProblemColumns, G_TYPE_STRING, G_TYPE_STRING);
  problemList_ = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(problemStore_)));
  g_object_unref(problemStore_);
  // Plain text cells: the messages carry remote names, never markup.
  gtk_tree_view_insert_column_with_attributes(problemList_, -1, "Time", gtk_cell_renderer_text_new(), "text",
                                              kProblemTime, nullptr);
  gtk_tree_view_insert_column_with_attributes(problemList_, -1, "Problem", gtk_cell_renderer_text_new(), "text",
                                              kProblemText, nullptr);
  gtk_container_add(GTK_CONTAINER(problemScroll), GTK_WIDGET(problemList_));
  return queue;
}

GtkWidget* MainWindow::buildTargetPage() {
  // orv_dl below the start folder, made first.
  GtkWidget* target = insetFrame(nullptr);
  // mkdir creates a single level, so the base folder itself must exist already. A target folder
  // left from an earlier run makes the call fail with EEXIST, which is harmless: the folder is
  // simply used again.
  const std::string base = options_.baseFolder.empty() ? currentDirectory() : options_.baseFolder;
  initialTarget_ = base + "/" + kTargetFolderName;
  // When this fails the chooser shows what it can; downloads create the folder again.
  (void)::mkdir(initialTarget_.c_str(), 0755);
  GtkWidget* chooser = gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  targetChooser_ = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_current_folder(targetChooser_, initialTarget_.c_str());
  gtk_container_add(GTK_CONTAINER(target), chooser);
  return target;
}

GtkWidget* MainWindow::buildSidePanel() {
  // The empty user list and the two bars.
  GtkWidget* side = gtk_vbox_new(FALSE, 0);
  GtkWidget* users = insetFrame("User List");
  gtk_widget_set_size_request(users, 180, 100);
  gtk_box_pack_start(GTK_BOX(side), users, TRUE, TRUE, 0);
  GtkWidget* leet = gtk_expander_new("-[Leetness]-");
  gtk_box_pack_start(GTK_BOX(side), leet, FALSE, FALSE, 0);
  // Seven rows by five columns of equal size. The labels take row 0 and the bars rows 2 to 6, in
  // columns 1 and 3; the unused cells are the spacing, about 36 pixels per column at a width of
  // 180.
  GtkWidget* table = gtk_table_new(7, 5, TRUE);
  gtk_widget_set_size_request(table, 180, 300);
  gtk_container_add(GTK_CONTAINER(leet), table);
  cpuBar_ = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  netBar_ = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_progress_bar_set_orientation(cpuBar_, GTK_PROGRESS_BOTTOM_TO_TOP);
  gtk_progress_bar_set_orientation(netBar_, GTK_PROGRESS_BOTTOM_TO_TOP);
  gtk_table_attach_defaults(GTK_TABLE(table), gtk_label_new("CPU"), 1, 2, 0, 1);
  gtk_table_attach_defaults(GTK_TABLE(table), GTK_WIDGET(cpuBar_), 1, 2, 2, 7);
  gtk_table_attach_defaults(GTK_TABLE(table), gtk_label_new("NET"), 3, 4, 0, 1);
  gtk_table_attach_defaults(GTK_TABLE(table), GTK_WIDGET(netBar_), 3, 4, 2, 7);
  return side;
}

GtkWidget* MainWindow::buildScanArea() {
  GtkWidget* bottom = insetFrame(nullptr);
  gtk_widget_set_size_request(bottom, 1000, 200);
  GtkWidget* bottomBox = gtk_vbox_new(FALSE, 1);
  gtk_container_add(GTK_CONTAINER(bottom), bottomBox);
  GtkWidget* scan = gtk_expander_new("NetScan");
  gtk_box_pack_start(GTK_BOX(bottomBox), scan, FALSE, FALSE, 0);
  statusLabel_ = GTK_LABEL(gtk_label_new("NetScan Status"));
  gtk_container_add(GTK_CONTAINER(scan), GTK_WIDGET(statusLabel_));
  return bottom;
}

gboolean MainWindow::timerThunk(gpointer self) {
  static_cast<MainWindow*>(self)->onIdle();
  // TRUE keeps the timeout installed; FALSE would remove it after one call and leave a stale id in
  // timer_.
  return TRUE;
}

// Runs when the window is destroyed while this object still lives. window_ is cleared first
// because onIdle and the folder answer test it before touching widgets. The callback comes last,
// when no member refers to a destroyed widget that a handler would use.
void MainWindow::destroyThunk(GtkWidget*, gpointer p) {
  auto* self = static_cast<MainWindow*>(p);
  self->window_ = nullptr;
  self->menu_ = nullptr;  // attached to the list, gone with it
  // An open folder dialog must not answer into a window that is gone.
  if (GtkWidget* d = std::exchange(self->dialog_, nullptr)) gtk_widget_destroy(d);
  if (self->timer_) g_source_remove(self->timer_);
  // Zero tells the destructor that the source is gone; removing the same id twice makes GLib
  // complain.
  self->timer_ = 0;
  if (self->options_.closed) self->options_.closed();
}

void MainWindow::selectionThunk(GtkTreeSelection*, gpointer self) {
  static_cast<MainWindow*>(self)->onTreeSelectionChanged();
}

gboolean MainWindow::buttonThunk(GtkWidget*, GdkEventButton* event, gpointer self) {
  return static_cast<MainWindow*>(self)->onListButtonPress(event);
}

// One timer call. The meter decides which periods are due, and several can fall into the same
// call; most of the work is skipped when none is. The path comparison at the end is made on each
// call, so a click shows its folder at once instead of waiting for the next tick.
void MainWindow::onIdle() {
  if (!window_) return;
  const IdleStep s = idle_.step(options_.clock());
  if (s.second) {
    std::string text;
    // When the engine returns false the label keeps its previous text, and the next second brings
    // another attempt.
    if (engine_.tryScanStatus(&text)) gtk_label_set_text(statusLabel_, toUtf8(text).c_str());
    if (engine_.tryQueueViewText(&text)) gtk_label_set_text(queueLabel_, toUtf8(text).c_str());
    refreshScanningRows();
  }
  if (s.tick) {
    // A progress bar accepts only fractions from 0 to 1. A rate above the full mark is shown as a
    // full bar: 1.4 becomes 1.0.
    gtk_progress_bar_set_fraction(cpuBar_, std::clamp(s.cpuBar, 0.0, 1.0));
    gtk_progress_bar_set_fraction(netBar_, std::clamp(s.netBar, 0.0, 1.0));
    engine_.schedulerTick();
    collectProblems();
  }
  if (s.rebuildTree) rebuildShareTree();
  if (currentPath_ != lastShownPath_) refreshFileList();
}

void MainWindow::rebuildShareTree() {
  // Clearing the tree drops its selection; the path shown stays.
  GtkTreeSelection* sel = gtk_tree_view_get_selection(shareTree_);
  // Clearing would emit "changed" through the selection. Blocking the handler keeps currentPath_
  // as it is, and with it the file list. Each block needs its matching unblock, since GLib counts
  // them.
  g_signal_handlers_block_by_func(sel, reinterpret_cast<gpointer>(&MainWindow::selectionThunk), this);
  gtk_tree_store_clear(treeStore_);
  shownShares_.clear();
  for (const auto& rec : engine_.shareList()) {
    // A record without a tree has nothing to browse yet; if a scan thread has taken it,
    // refreshScanningRows gives it a row instead.
    if (!rec->tree) continue;
    const std::string raw = rec->host + "/" + rec->shareName;
    GtkTreeIter it;
    gtk_tree_store_append(treeStore_, &it, nullptr);
    gtk_tree_store_set(treeStore_, &it, kTreeLabel, toUtf8(markedName(raw, rec->tree.get())).c_str(), kTreeRaw,
                       raw.c_str(), kTreeScanning, FALSE, -1);
    // The set holds addresses. Records sit behind unique_ptr, so growth of the list does not move
    // them.
    shownShares_.insert(rec.get());
  }
  // The scanning rows went with the cleared store. Forgetting them here makes the comparison in
  // refreshScanningRows fail whenever there are some to show, so that they are added again; with
  // the old list kept, an unchanged set of scans would stay invisible.
  scanningShown_.clear();
  g_signal_handlers_unblock_by_func(sel, reinterpret_cast<gpointer>(&MainWindow::selectionThunk), this);
  refreshScanningRows();
}

void MainWindow::refreshScanningRows() {
  // Shares given to a scan thread whose tree is not shown yet: the tree
  // shows them at the next 10-second check, this row says what goes on.
  std::vector<const ShareRecord*> scanning;
  for (const auto& rec : engine_.shareList()) {
    if (rec->taken && !shownShares_.count(rec.get())) scanning.push_back(rec.get());
  }
  // Called once a second, so an unchanged list returns before any row is touched. The comparison
  // includes the order, and this return comes before the handler is blocked, which keeps block and
  // unblock paired.
  if (scanning == scanningShown_) return;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(shareTree_);
  g_signal_handlers_block_by_func(sel, reinterpret_cast<gpointer>(&MainWindow::selectionThunk), this);
  GtkTreeModel* model = GTK_TREE_MODEL(treeStore_);
  GtkTreeIter it;
  gboolean ok = gtk_tree_model_get_iter_first(model, &it);
  while (ok) {
    gboolean isScanning = FALSE;
    gtk_tree_model_get(model, &it, kTreeScanning, &isScanning, -1);
    // Both calls leave the iterator on the following row and return false at the end.
    // gtk_tree_store_remove already moves it, so advancing again after a removal would skip a row:
    // with scanning rows at 2 and 3, row 3 would survive.
    ok = isScanning ? gtk_tree_store_remove(treeStore_, &it) : gtk_tree_model_iter_next(model, &it);
  }
  for (const ShareRecord* rec : scanning) {
    const std::string label = "Scanning " + rec->host + "/" + rec->shareName + "...";
    gtk_tree_store_append(treeStore_, &it, nullptr);
    gtk_tree_store_set(treeStore_, &it, kTreeLabel, toUtf8(label).c_str(), kTreeRaw,
                       (rec->host + "/" + rec->shareName).c_str(), kTreeScanning, TRUE, -1);
  }
  scanningShown_ = std::move(scanning);
  g_signal_handlers_unblock_by_func(sel, reinterpret_cast<gpointer>(&MainWindow::selectionThunk), this);
}

void MainWindow::collectProblems() {
  std::vector<std::string> problems, notices;
  // Nothing is lost to the view when this returns false; the next tick, about 100 ms later, asks
  // again.
  if (!engine_.tryTakeProblems(&problems, &notices)) return;
  if (problems.empty() && notices.empty()) return;
  // Problems and notices came on their own lists; the order between the
  // two is lost, so the problems go first.
  for (auto* list : {&problems, &notices}) {
    for (const std::string& text : *list) addProblem(text);
  }
}

void MainWindow::addProblem(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The time needs 8 characters and the terminating zero, 9 of the 16 bytes. If localtime_r fails
  // the cell stays empty and the problem is still listed.
  char when[16] = "";
  if (::localtime_r(&now, &local)) std::strftime(when, sizeof when, "%H:%M:%S", &local);
  GtkTreeIter it;
  gtk_list_store_append(problemStore_, &it);
  gtk_list_store_set(problemStore_, &it, kProblemTime, when, kProblemText, toUtf8(text).c_str(), -1);
  GtkTreeModel* model = GTK_TREE_MODEL(problemStore_);
  // The second condition also does work: it sets the iterator to the first row, the oldest one,
  // which is then removed. With row 1001 added one row goes, and the newest ends up at index 999.
  while (gtk_tree_model_iter_n_children(model, nullptr) > kMaxProblemRows &&
         gtk_tree_model_get_iter_first(model, &it)) {
    gtk_list_store_remove(problemStore_, &it);
  }
  // The newest in view.
  GtkTreePath* last = gtk_tree_path_new_from_indices(gtk_tree_model_iter_n_children(model, nullptr) - 1, -1);
  gtk_tree_view_scroll_to_cell(problemList_, last, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(last);
}

void MainWindow::cancelAll() {
  engine_.cancelAll();
  // Shown at once, not at the next second.
  std::string text;
  // If the text is not available now, the one-second refresh in onIdle supplies it.
  if (engine_.tryQueueViewText(&text)) gtk_label_set_text(queueLabel_, toUtf8(text).c_str());
}

// Records the path of the selected row and leaves loading to onIdle. An empty selection returns
// early, so losing the selection does not blank the file list.
void MainWindow::onTreeSelectionChanged() {
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(shareTree_), &model, &it)) return;
  GtkTreePath* path = gtk_tree_model_get_path(model, &it);
  gtk_tree_view_expand_row(shareTree_, path, FALSE);
  gtk_tree_path_free(path);
  // The item's name and those above it, outermost first.
  std::string joined;
  GtkTreeIter cur = it;
  for (;;) {
    gchar* raw = nullptr;
    gtk_tree_model_get(model, &cur, kTreeRaw, &raw, -1);
    const std::string part = takeString(raw);
    // The walk goes from the selected row upwards, so each part is put in front. The rows made
    // here are all top-level and hold host/share as one string, so nas/music is complete after the
    // first pass.
    joined = joined.empty() ? part : part + "/" + joined;
    GtkTreeIter parent;
    if (!gtk_tree_model_iter_parent(model, &parent, &cur)) break;
    cur = parent;
  }
  currentPath_ = joined;
}

void MainWindow::refreshFileList() {
  // Collapsing has to come before the path is remembered. Opening ".." in nas/music/a sets
  // nas/music/a/.., which becomes nas/music here; storing that in both members makes them equal,
  // and onIdle does not refill the list again a millisecond later.
  currentPath_ = collapseParent(currentPath_);
  lastShownPath_ = currentPath_;
  GtkTreeModel* model = GTK_TREE_MODEL(listStore_);
  // Detached while filling, so that a folder of thousands is not redrawn per row.
  g_object_ref(model);
  gtk_tree_view_set_model(fileList_, nullptr);
  gtk_list_store_clear(listStore_);
  // An unknown or unscanned share gives null: the frame then shows the bare path and the list
  // stays empty, without even the ".." row.
  const DirectoryEntry* dir = resolveDirectory(engine_.shareList(), currentPath_);
  gtk_frame_set_label(listFrame_, toUtf8(markedName(currentPath_, dir)).c_str());
  for (const FileRow& row : fileRows(dir)) {
    GtkTreeIter it;
    gtk_list_store_append(listStore_, &it);
    gtk_list_store_set(listStore_, &it, kColMark, row.mark.c_str(), kColName, toUtf8(row.name).c_str(), kColType,
                       row.type.c_str(), kColSize, row.size.c_str(), kColRawName, row.name.c_str(), -1);
  }
  gtk_tree_view_set_model(fileList_, model);
  g_object_unref(model);
}

gboolean MainWindow::onListButtonPress(GdkEventButton* event) {
  // The coordinates passed to gtk_tree_view_get_path_at_pos must be relative to the bin window,
  // where the rows are drawn. Presses on the view's other windows, such as the column headers, are
  // left to GTK.
  if (event->window != gtk_tree_view_get_bin_window(fileList_)) return FALSE;
  if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
    GtkTreePath* path = nullptr;
    if (gtk_tree_view_get_path_at_pos(fileList_, static_cast<gint>(event->x), static_cast<gint>(event->y), &path,
                                      nullptr, nullptr, nullptr)) {
      GtkTreeSelection* sel = gtk_tree_view_get_selection(fileList_);
      // A right click inside an existing selection keeps it, so the menu acts on all selected
      // rows; on an unselected row it selects just that one. Below the last row there is no path
      // and the selection stays as it was.
      if (!gtk_tree_selection_path_is_selected(sel, path)) {
        gtk_tree_selection_unselect_all(sel);
        gtk_tree_selection_select_path(sel, path);
      }
      gtk_tree_path_free(path);
    }
    popUpMenu(event);
    // Letting the default handler see this press would reduce a multiple selection to the clicked
    // row.
    return TRUE;
  }
  if (event->button == 1 && event->type == GDK_2BUTTON_PRESS) {
    GtkTreePath* path = nullptr;
    // The first press of the double click went to the default handler, which moved the cursor to
    // the clicked row. The returned path is a copy to be freed, or null when no row has the
    // cursor.
    gtk_tree_view_get_cursor(fileList_, &path, nullptr);
    if (!path) return TRUE;
    GtkTreeIter it;
    const bool have = gtk_tree_model_get_iter(GTK_TREE_MODEL(listStore_), &it, path);
    gtk_tree_path_free(path);
    if (!have) return TRUE;
    gchar* raw = nullptr;
    gchar* type = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(listStore_), &it, kColRawName, &raw, kColType, &type, -1);
    const std::string name = takeString(raw);
    if (takeString(type) == kTypeDirectory) {
      // The ".." row is of type Directory too and takes this branch; refreshFileList resolves it.
      currentPath_ = currentPath_ + "/" + name;
    } else {
      queueFileDownload(currentPath_, name);
    }
    return TRUE;
  }
  return FALSE;
}

void MainWindow::popUpMenu(GdkEventButton* event) {
  // Each right click builds a new menu. The old one is destroyed here rather than when it closes,
  // so at most one is attached to the list at a time.
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_));
  menu_ = GTK_MENU(gtk_menu_new());
  gtk_menu_attach_to_widget(menu_, GTK_WIDGET(fileList_), nullptr);

  GtkWidget* yes = gtk_image_menu_item_new_with_label(toUtf8(" ").c_str());
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(yes), gtk_image_new_from_stock("gtk-yes", GTK_ICON_SIZE_MENU));
  gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(yes), TRUE);
  GtkWidget* download = gtk_menu_item_new_with_label(toUtf8("Download").c_str());
  GtkWidget* toFolder = gtk_menu_item_new_with_label(toUtf8("Download To Folder").c_str());
  g_signal_connect_swapped(download, "activate", G_CALLBACK(+[](MainWindow* self) {
                             // The folder is read when the item is chosen, so a change on the
                             // Target Folder page counts for the next download.
                             self->queueSelection(self->targetFolder());
                           }),
                           this);
  g_signal_connect_swapped(toFolder, "activate", G_CALLBACK(+[](MainWindow* self) { self->askFolderThenQueue(); }),
                           this);
  for (GtkWidget* item : {yes, download, toFolder}) gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  gtk_widget_show_all(GTK_WIDGET(menu_));
  gtk_menu_popup(menu_, nullptr, nullptr, nullptr, nullptr, event->button, event->time);
}

void MainWindow::askFolderThenQueue() {
  if (dialogOpen_) return;
  // Set before the folder is asked for, because options_.askFolder may call the answer before it
  // returns. The hook must answer with an empty optional on cancel as well: until then dialogOpen_
  // stays true and further requests are ignored.
  dialogOpen_ = true;
  auto answer = [this](std::optional<std::string> folder) {
    dialogOpen_ = false;
    if (folder && window_) queueSelection(*folder);
  };
  if (options_.askFolder) {
    options_.askFolder(window(), answer);
    return;
  }
  dialog_ = gtk_file_chooser_dialog_new(kFolderDialogTitle, window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                        "gtk-cancel", GTK_RESPONSE_CANCEL, "gtk-ok", GTK_RESPONSE_OK, nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog_), targetFolder().c_str());
  // The dialog does not block; the function returns and the choice arrives here later. Any
  // response other than OK, including closing the dialog by its frame, leaves folder empty and
  // queues nothing. The path is copied out before the dialog is destroyed, and queueSelection uses
  // the rows selected at that moment.
  g_signal_connect(dialog_, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* self = static_cast<MainWindow*>(p);
                     std::optional<std::string> folder;
                     if (response == GTK_RESPONSE_OK) {
                       // The folder picked in the list, else the one shown.
                       gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                       if (!f) f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d));
                       if (f) folder = takeString(f);
                     }
                     self->dialog_ = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     self->dialogOpen_ = false;
                     if (folder) self->queueSelection(*folder);
                   }),
                   this);
  gtk_widget_show_all(dialog_);
}

std::string MainWindow::targetFolder() const {
  gchar* f = gtk_file_chooser_get_current_folder(targetChooser_);
  // The chooser has no current folder in some of its views and then returns null; the folder set
  // up at the start is used instead.
  return f ? takeString(f) : initialTarget_;
}

// Queues one file of the folder at path. With nas/music/a and b.ogg, findShare matches nas/music,
// the remote path within the share is a/b.ogg, and the local path is the target folder followed by
// /b.ogg. An unknown share queues nothing.
void MainWindow::queueFileDownload(const std::string& path, const std::string& name) {
  const std::string remote = path + "/" + name;
  ShareRecord* share = findShare(engine_.shareList(), remote);
  if (!share) return;
  DownloadJob job;
  job.remotePath = pathInShare(remote);
  job.targetDir = targetFolder();
  job.localPath = job.targetDir + "/" + name;
  // The listing's times: reading the file would move its access time.
  if (const DirectoryEntry* dir = resolveDirectory(engine_.shareList(), path)) {
    // Times are copied only from a file entry that is still found in the tree; otherwise the job
    // keeps its default times and is queued all the same.
    if (const Entry* e = findChild(*dir, name); e && !e->isDirectory()) job.times = e->times;
  }
  pushJob(*share, std::move(job), false);
}

// Queues each selected row of the shown folder below target. The whole selection belongs to
// currentPath_, so one share lookup serves all rows.
void MainWindow::queueSelection(const std::string& target) {
  ShareRecord* share = findShare(engine_.shareList(), currentPath_);
  if (!share) return;
  GtkTreeModel* model = nullptr;
  GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(fileList_), &model);
  // Selected rows come in list order, top down.
  for (GList* l = rows; l; l = l->next) {
    GtkTreeIter it;
    if (!gtk_tree_model_get_iter(model, &it, static_cast<GtkTreePath*>(l->data))) continue;
    gchar* raw = nullptr;
    gchar* type = nullptr;
    gtk_tree_model_get(model, &it, kColRawName, &raw, kColType, &type, -1);
    const std::string rawName = takeString(raw);
    const bool folder = takeString(type) == kTypeDirectory;
    // The parent row is no entry of this folder: queueing it would fetch
    // the folder above, or be refused as a path with "..".
    if (rawName == "..") continue;
    // The leading slash joins the name to both paths, and a trailing one marks a folder. In
    // nas/music/a the folder sub gives the remote path a/sub/ and the local path target/sub/,
    // while the file b.ogg gives a/b.ogg.
    const std::string name = "/" + rawName + (folder ? "/" : "");
    DownloadJob job;
    job.remotePath = pathInShare(currentPath_ + name);
    job.localPath = target + name;
    // Links in the chosen folder are the user's; none below it is followed.
    job.targetDir = target;
    pushJob(*share, std::move(job), false);
  }
  // The list and the paths in it belong to the caller. The loop leaves early only with continue,
  // so this line is reached for each list obtained.
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

// Reads the rows back from the store, with names as shown in UTF-8 and not in the file-name
// encoding. Like the two readers below, it needs the window to exist, since the stores are freed
// with their views.
std::vector<FileRow> MainWindow::fileListRows() const {
  std::vector<FileRow> out;
  GtkTreeModel* model = GTK_TREE_MODEL(listStore_);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* c[4] = {};
    gtk_tree_model_get(model, &it, kColMark, &c[0], kColName, &c[1], kColType, &c[2], kColSize, &c[3], -1);
    out.push_back({takeString(c[0]), takeString(c[1]), takeString(c[2]), takeString(c[3])});
  }
  return out;
}

std::vector<std::string> MainWindow::shareTreeLabels(bool scanning) const {
  std::vector<std::string> out;
  GtkTreeModel* model = GTK_TREE_MODEL(treeStore_);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* label = nullptr;
    gboolean isScanning = FALSE;
    gtk_tree_model_get(model, &it, kTreeLabel, &label, kTreeScanning, &isScanning, -1);
    // The negations reduce both sides to bool, because a gboolean is an int and may hold a true
    // value other than 1. The label is an allocated copy, so the branch that does not keep it has
    // to free it.
    if (!isScanning == !scanning) out.push_back(takeString(label));
    else g_free(label);
  }
  return out;
}

std::vector<std::string> MainWindow::problemTexts() const {
  std::vector<std::string> out;
  GtkTreeModel* model = GTK_TREE_MODEL(problemStore_);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* when = nullptr;
    gchar* text = nullptr;
    gtk_tree_model_get(model, &it, kProblemTime, &when, kProblemText, &text, -1);
    // Gives lines such as "12:34:56 text", oldest first, in the order of the list.
    out.push_back(takeString(when) + " " + takeString(text));
  }
  return out;
}

}  // namespace lanhaul::window
