// The window on the test's own Xvfb display against the loopback smbd:
// layout and texts, the share tree after a scan, the file list, double
// clicks, the right-button menu, the queue page, closing mid-download, and
// the program itself ending on SIGTERM and SIGINT.
#include "main_window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "cache.h"
#include "program_info.h"
#include "test_server.h"
#include "ui_testing.h"
#include "window_main.h"

extern char** environ;

namespace lanhaul::window {
namespace {

namespace uit = platform::ui::testing;
using namespace std::chrono_literals;
using namespace std::string_literals;
using lanhaul::testing::server;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Clicks land in the middle of the "Filename" cell of a row (the first
// column is one pixel wide), as the X server would deliver them.
void sendButton(GtkTreeView* view, GdkEventType type, int button, GdkPoint at, guint state) {
  static guint32 time = 1;
  GdkWindow* bin = gtk_tree_view_get_bin_window(view);
  GdkEvent* ev = gdk_event_new(type);
  ev->button.window = GDK_WINDOW(g_object_ref(bin));
  ev->button.send_event = TRUE;
  ev->button.time = time += 10;
  ev->button.x = at.x;
  ev->button.y = at.y;
  ev->button.state = state;
  ev->button.button = static_cast<guint>(button);
  ev->button.device = gdk_device_get_core_pointer();
  gint ox = 0, oy = 0;
  gdk_window_get_origin(bin, &ox, &oy);
  ev->button.x_root = ox + at.x;
  ev->button.y_root = oy + at.y;
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

GdkPoint rowPoint(GtkTreeView* view, int row) {
  GtkTreePath* p = gtk_tree_path_new_from_indices(row, -1);
  GdkRectangle cell;
  // Rows are laid out in an idle step after the list was filled: wait
  // until the point found lies on the row.
  uit::pumpUntil([&] {
    gtk_tree_view_get_cell_area(view, p, gtk_tree_view_get_column(view, 1), &cell);
    GtkTreePath* at = nullptr;
    if (!gtk_tree_view_get_path_at_pos(view, cell.x + cell.width / 2, cell.y + cell.height / 2, &at, nullptr,
                                       nullptr, nullptr)) {
      return false;
    }
    const bool same = gtk_tree_path_compare(at, p) == 0;
    gtk_tree_path_free(at);
    return same;
  });
  gtk_tree_path_free(p);
  return {cell.x + cell.width / 2, cell.y + cell.height / 2};
}

void doubleClick(GtkTreeView* view, int row) {
  const GdkPoint at = rowPoint(view, row);
  sendButton(view, GDK_BUTTON_PRESS, 1, at, 0);
  sendButton(view, GDK_BUTTON_RELEASE, 1, at, GDK_BUTTON1_MASK);
  sendButton(view, GDK_BUTTON_PRESS, 1, at, 0);
  sendButton(view, GDK_2BUTTON_PRESS, 1, at, 0);
  sendButton(view, GDK_BUTTON_RELEASE, 1, at, GDK_BUTTON1_MASK);
}

void rightClick(GtkTreeView* view, int row) {
  const GdkPoint at = rowPoint(view, row);
  sendButton(view, GDK_BUTTON_PRESS, 3, at, 0);
  sendButton(view, GDK_BUTTON_RELEASE, 3, at, GDK_BUTTON3_MASK);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(uit::openDisplay(&why)) << why;
    dir_ = lanhaul::testing::scratchDir();
    ASSERT_FALSE(dir_.empty());
    host_ = server().host();
  }
  void TearDown() override {
    window_.reset();
    if (engine_) engine_->shutdown();
    engine_.reset();
  }

  EngineOptions engineOptions() {
    EngineOptions o;
    o.helperPath = lanhaul::testing::helperPath();
    o.namedHosts = {host_};
    o.cachePath = dir_ + "/.orv_pc_cache";
    o.scanIdle = 10ms;
    o.downloadIdle = 10ms;
    o.retryPause = 10ms;
    return o;
  }

  void open(EngineOptions o) {
    engine_ = std::make_unique<Engine>(std::move(o));
    MainWindow::Options w;
    w.engine = engine_.get();
    w.baseFolder = dir_;
    w.clock = [this] { return monotonicMs() + offset_; };
    w.cpuUsage = [] { return 25; };
    if (seam_) {
      w.askFolder = [this](GtkWindow*, std::function<void(std::optional<std::string>)> answer) {
        ++asked_;
        answer_ = std::move(answer);
      };
    }
    w.closed = [this] { closed_ = true; };
    window_ = std::make_unique<MainWindow>(std::move(w));
    ASSERT_TRUE(uit::pumpUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(window_->window())); }));
  }
  void open() { open(engineOptions()); }

  // Pumps until `done` holds; gives up early once `hopeless` held on two
  // checks 300 ms apart (nothing left that could make `done` hold), so
  // that a failing test ends in a moment rather than at its deadline.
  bool pumpUntilOrHopeless(const std::function<bool()>& done, const std::function<bool()>& hopeless,
                           int timeoutMs) {
    auto hopelessSince = std::chrono::steady_clock::time_point::max();
    uit::pumpUntil(
        [&] {
          if (done()) return true;
          if (!hopeless()) {
            hopelessSince = std::chrono::steady_clock::time_point::max();
            return false;
          }
          const auto now = std::chrono::steady_clock::now();
          if (hopelessSince == std::chrono::steady_clock::time_point::max()) hopelessSince = now;
          return now - hopelessSince > 300ms;
        },
        timeoutMs);
    return done();
  }

  // Every known share scanned and shown: more will not come soon.
  bool scansShown() {
    const auto& list = engine_->shareList();
    return !list.empty() &&
           std::all_of(list.begin(), list.end(), [](const auto& r) { return r->tree != nullptr; }) &&
           window_->shareTreeLabels().size() == list.size();
  }

  // Jumps the clock past a 10-second check on every turn, so that finished
  // scans show at once.
  bool waitForShares(std::size_t n) {
    return pumpUntilOrHopeless(
        [&] {
          offset_ += 10001;
          return window_->shareTreeLabels().size() >= n;
        },
        [&] { return scansShown(); }, 30000);
  }

  bool show(const std::string& path) {
    window_->setCurrentPath(path);
    return uit::pumpUntil([&] { return gtk_frame_get_label(window_->listFrame()) == toUtf8(path); });
  }

  int rowOf(const std::string& name) {
    const auto rows = window_->fileListRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].name == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no row " << name;
    return -1;
  }

  std::vector<std::string> selectedNames() {
    std::vector<std::string> out;
    GtkTreeModel* model = nullptr;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(window_->fileList()), &model);
    for (GList* l = rows; l; l = l->next) {
      out.push_back(window_->fileListRows()[static_cast<std::size_t>(
                                                gtk_tree_path_get_indices(static_cast<GtkTreePath*>(l->data))[0])]
                        .name);
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return out;
  }

  void select(std::initializer_list<const char*> names) {
    GtkTreeSelection* sel = gtk_tree_view_get_selection(window_->fileList());
    gtk_tree_selection_unselect_all(sel);
    for (const char* n : names) {
      GtkTreePath* p = gtk_tree_path_new_from_indices(rowOf(n), -1);
      gtk_tree_selection_select_path(sel, p);
      gtk_tree_path_free(p);
    }
  }

  // The menu's items, in order.
  std::vector<GtkMenuItem*> menuItems() {
    std::vector<GtkMenuItem*> out;
    if (!window_->popupMenu()) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(window_->popupMenu()));
    for (GList* c = children; c; c = c->next) out.push_back(GTK_MENU_ITEM(c->data));
    g_list_free(children);
    return out;
  }

  // Right-clicks `name`'s row and activates the menu item labelled `label`.
  void menu(const char* name, const char* label) {
    rightClick(window_->fileList(), rowOf(name));
    for (GtkMenuItem* item : menuItems()) {
      const gchar* l = gtk_menu_item_get_label(item);
      if (l && std::string(l) == label) {
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(window_->popupMenu()));
        gtk_menu_item_activate(item);
        return;
      }
    }
    ADD_FAILURE() << "no menu item " << label;
  }

  // Ends early when the downloads stopped without it (a problem, a wrong copy).
  bool arrives(const std::string& path, const std::string& content, int timeoutMs = 30000) {
    return pumpUntilOrHopeless([&] { return exists(path) && lanhaul::testing::readFile(path) == content; },
                               [&] { return engine_->downloadsIdle(); }, timeoutMs);
  }

  bool problemShown(const std::string& part) {
    for (const auto& p : window_->problemTexts()) {
      if (p.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::string problemsShown() {
    std::string out;
    for (const auto& p : window_->problemTexts()) out += p + "\n";
    return out;
  }

  std::string dir_, host_;
  std::atomic<int64_t> offset_{0};
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<MainWindow> window_;
  bool seam_ = true;
  int asked_ = 0;
  std::function<void(std::optional<std::string>)> answer_;
  bool closed_ = false;
};

TEST_F(WindowTest, LayoutAndTexts) {
  open();
  GtkWindow* w = window_->window();
  EXPECT_STREQ(gtk_window_get_title(w), "lanhaul");
  gint width = 0, height = 0;
  gtk_window_get_default_size(w, &width, &height);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 700);

  GtkNotebook* book = window_->notebook();
  ASSERT_EQ(gtk_notebook_get_n_pages(book), 3);
  const char* tabs[] = {"Browser", "Queue", "Target Folder"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(gtk_notebook_get_tab_label_text(book, gtk_notebook_get_nth_page(book, i)), tabs[i]);
  }
  EXPECT_EQ(gtk_notebook_get_tab_pos(book), GTK_POS_TOP);
  EXPECT_STREQ(gtk_label_get_text(window_->queueLabel()), "viel spass\n");
  EXPECT_STREQ(gtk_label_get_text(window_->statusLabel()), "NetScan Status");

  // The file list: four columns, extended selection; the share tree: single.
  const struct {
    const char* title;
    int width;
  } columns[] = {{"", 1}, {"Filename", 350}, {"Type", 100}, {"Size", 70}};
  for (int i = 0; i < 4; ++i) {
    GtkTreeViewColumn* c = gtk_tree_view_get_column(window_->fileList(), i);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(gtk_tree_view_column_get_title(c), columns[i].title);
    EXPECT_EQ(gtk_tree_view_column_get_fixed_width(c), columns[i].width);
  }
  EXPECT_EQ(gtk_tree_view_get_column(window_->fileList(), 4), nullptr);
  EXPECT_EQ(gtk_tree_selection_get_mode(gtk_tree_view_get_selection(window_->fileList())), GTK_SELECTION_MULTIPLE);
  EXPECT_EQ(gtk_tree_selection_get_mode(gtk_tree_view_get_selection(window_->shareTree())), GTK_SELECTION_SINGLE);
  gint fw = 0, fh = 0;
  gtk_widget_get_size_request(GTK_WIDGET(window_->listFrame()), &fw, &fh);
  EXPECT_EQ(fw, 650);
  EXPECT_EQ(fh, 500);

  // The target folder was made first.
  EXPECT_TRUE(exists(dir_ + "/orv_dl"));
  EXPECT_EQ(window_->targetFolder(), dir_ + "/orv_dl");
  EXPECT_EQ(gtk_file_chooser_get_action(window_->targetChooser()), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);

  // The side panel: the user list frame, the expander with its 7 x 5 table.
  GtkWidget* side = gtk_paned_get_child2(GTK_PANED(gtk_widget_get_parent(
      gtk_widget_get_parent(GTK_WIDGET(book)))));
  ASSERT_TRUE(GTK_IS_VBOX(side));
  GList* parts = gtk_container_get_children(GTK_CONTAINER(side));
  ASSERT_EQ(g_list_length(parts), 2u);
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(parts->data)), "User List");
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(parts->data)), nullptr);
  GtkExpander* leet = GTK_EXPANDER(parts->next->data);
  g_list_free(parts);
  EXPECT_STREQ(gtk_expander_get_label(leet), "-[Leetness]-");
  GtkTable* table = GTK_TABLE(gtk_bin_get_child(GTK_BIN(leet)));
  guint rows = 0, cols = 0;
  gtk_table_get_size(table, &rows, &cols);
  EXPECT_EQ(rows, 7u);
  EXPECT_EQ(cols, 5u);
  EXPECT_TRUE(gtk_table_get_homogeneous(table));
  EXPECT_EQ(uit::labelTexts(GTK_WIDGET(table)), "NET\nCPU");
  EXPECT_EQ(gtk_progress_bar_get_orientation(window_->cpuBar()), GTK_PROGRESS_BOTTOM_TO_TOP);
  EXPECT_EQ(gtk_progress_bar_get_orientation(window_->netBar()), GTK_PROGRESS_BOTTOM_TO_TOP);
  GtkWidget* scan = gtk_widget_get_parent(GTK_WIDGET(window_->statusLabel()));
  EXPECT_STREQ(gtk_expander_get_label(GTK_EXPANDER(scan)), "NetScan");

  // The bars: the CPU bar shows the idle share (25 % in use), the NET bar
  // is empty without traffic. A second later the texts are refreshed.
  ASSERT_TRUE(uit::pumpUntil([&] { return gtk_progress_bar_get_fraction(window_->cpuBar()) > 0.7; }));
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(window_->cpuBar()), 0.75);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(window_->netBar()), 0.0);
  offset_ += 1001;
  ASSERT_TRUE(uit::pumpUntil([&] { return std::string(gtk_label_get_text(window_->queueLabel())) != "viel spass\n"; }));
  EXPECT_EQ(std::string(gtk_label_get_text(window_->queueLabel())).rfind("Downloads:\n", 0), 0u);
}

TEST_F(WindowTest, BrowsesTheScannedShares) {
  open();
  // Scanned trees wait for the next 10-second check before they show.
  const auto allScanned = [&] {
    const auto& list = engine_->shareList();
    return std::all_of(list.begin(), list.end(), [](const auto& r) { return r->tree != nullptr; });
  };
  ASSERT_TRUE(pumpUntilOrHopeless([&] { return engine_->shareList().size() >= 3 && allScanned(); },
                                  [&] { return engine_->walksDone() > 0 && allScanned(); }, 20000))
      << problemsShown();
  EXPECT_TRUE(window_->shareTreeLabels().empty());
  // Meanwhile the tree is not blank: the shares taken for a scan say so
  // (refreshed every second).
  offset_ += 1001;
  const std::vector<std::string> scanning = {"Scanning " + host_ + "/dl...", "Scanning " + host_ + "/pub...",
                                             "Scanning " + host_ + "/sec..."};
  // The 10-second check runs on the real clock: on a slow machine it can
  // come before the rows are looked at, and then the trees have taken their
  // place (checked below).
  bool rowsSeen = false;
  EXPECT_TRUE(uit::pumpUntil([&] {
    std::vector<std::string> rows = window_->shareTreeLabels(true);
    std::sort(rows.begin(), rows.end());
    rowsSeen = rows == scanning;
    return rowsSeen || !window_->shareTreeLabels().empty();
  })) << ::testing::PrintToString(window_->shareTreeLabels(true));
  if (!rowsSeen) std::printf("the 10-second check came before the scanning rows were looked at\n");
  ASSERT_TRUE(waitForShares(3));
  EXPECT_TRUE(window_->shareTreeLabels(true).empty());
  std::vector<std::string> labels = window_->shareTreeLabels();
  std::sort(labels.begin(), labels.end());
  // A share that needs a login says so instead of looking empty.
  EXPECT_EQ(labels, std::vector<std::string>({host_ + "/dl", host_ + "/pub", host_ + "/sec (login needed)"}));

  // Selecting a share shows its top folder.
  GtkTreeModel* model = gtk_tree_view_get_model(window_->shareTree());
  const std::vector<std::string> shown = window_->shareTreeLabels();
  const auto pub = std::find(shown.begin(), shown.end(), host_ + "/pub");
  ASSERT_NE(pub, shown.end());
  GtkTreeIter it;
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &it, nullptr, static_cast<gint>(pub - shown.begin())));
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(window_->shareTree()), &it);
  EXPECT_EQ(window_->currentPath(), host_ + "/pub");
  ASSERT_TRUE(uit::pumpUntil([&] { return gtk_frame_get_label(window_->listFrame()) == host_ + "/pub"; }));
  const auto rows = window_->fileListRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (FileRow{"", "..", "Directory", " "}));
  auto row = [&](const std::string& name) {
    for (const auto& r : rows) {
      if (r.name == name) return r;
    }
    return FileRow{"?", name, "", ""};
  };
  EXPECT_EQ(row("hello.txt"), (FileRow{"", "hello.txt", "File", "6 B"}));
  EXPECT_EQ(row("big.bin"), (FileRow{"", "big.bin", "File", "5 GB"}));
  EXPECT_EQ(row("tree"), (FileRow{"", "tree", "Directory", "12 B"}));  // 4 + 8 bytes below it
  EXPECT_EQ(row("many"), (FileRow{"", "many", "Directory", "43 KB"}));  // 0 + 1 + ... + 299 bytes
  EXPECT_EQ(row("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt").type, "File");
  EXPECT_EQ(row("noread"), (FileRow{"", "noread", "Directory", "access denied"}));
  EXPECT_EQ(rows.size(), 8u);

  // Into a folder and back by double clicks.
  doubleClick(window_->fileList(), rowOf("tree"));
  ASSERT_TRUE(uit::pumpUntil([&] { return window_->currentPath() == host_ + "/pub/tree"; }));
  ASSERT_TRUE(uit::pumpUntil([&] { return window_->fileListRows().size() == 3; }));
  EXPECT_EQ(window_->fileListRows()[1], (FileRow{"", "one.txt", "File", "4 B"}));
  EXPECT_EQ(window_->fileListRows()[2], (FileRow{"", "sub", "Directory", "8 B"}));
  doubleClick(window_->fileList(), 0);
  ASSERT_TRUE(uit::pumpUntil([&] { return gtk_frame_get_label(window_->listFrame()) == host_ + "/pub"; }));
  EXPECT_EQ(window_->fileListRows().size(), 8u);
  // ".." at the top gives the machine alone: nothing.
  doubleClick(window_->fileList(), 0);
  ASSERT_TRUE(uit::pumpUntil([&] { return gtk_frame_get_label(window_->listFrame()) == host_; }));
  EXPECT_TRUE(window_->fileListRows().empty());

  // A missing component leaves the walk where it is.
  ASSERT_TRUE(show(host_ + "/pub/missing/tree"));
  EXPECT_EQ(window_->fileListRows().size(), 3u);
  // An unknown share: an empty list, no ".." row.
  ASSERT_TRUE(show(host_ + "/nosuchshare"));
  EXPECT_TRUE(window_->fileListRows().empty());
  ASSERT_TRUE(show(host_ + "/pub/deep/a"));
  EXPECT_EQ(window_->fileListRows()[1], (FileRow{"", "b", "Directory", "4 B"}));
}

TEST_F(WindowTest, DoubleClickOnAFileDownloadsItWithItsTimes) {
  open();
  ASSERT_TRUE(waitForShares(3));
  ASSERT_TRUE(show(host_ + "/dl"));
  doubleClick(window_->fileList(), rowOf("plain.txt"));
  const std::string local = dir_ + "/orv_dl/plain.txt";
  // The times first: reading the copy moves its access time (relatime does,
  // for a time older than a day), so it is read only after they are checked.
  ASSERT_TRUE(pumpUntilOrHopeless([&] { return exists(local) && engine_->downloadsIdle(); },
                                  [&] { return engine_->downloadsIdle(); }, 30000))
      << problemsShown();
  EXPECT_EQ(lanhaul::testing::mtimeNs(local), lanhaul::testing::kTreeMtime);
  EXPECT_EQ(lanhaul::testing::atimeNs(local), lanhaul::testing::kTreeAtime);
  EXPECT_EQ(lanhaul::testing::readFile(local), "plain\n");
}

TEST_F(WindowTest, RightButtonMenuSelectsAndDownloads) {
  open();
  ASSERT_TRUE(waitForShares(3));
  ASSERT_TRUE(show(host_ + "/dl"));
  // On a row of a multiple selection the selection stays.
  select({"folder", "plain.txt"});
  rightClick(window_->fileList(), rowOf("plain.txt"));
  std::vector<std::string> sel = selectedNames();
  std::sort(sel.begin(), sel.end());
  EXPECT_EQ(sel, std::vector<std::string>({"folder", "plain.txt"}));
  const auto items = menuItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(GTK_IS_IMAGE_MENU_ITEM(items[0]));
  EXPECT_STREQ(gtk_menu_item_get_label(items[0]), " ");
  gchar* stock = nullptr;
  gtk_image_get_stock(GTK_IMAGE(gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(items[0]))), &stock, nullptr);
  EXPECT_STREQ(stock, "gtk-yes");
  EXPECT_STREQ(gtk_menu_item_get_label(items[1]), "Download");
  EXPECT_STREQ(gtk_menu_item_get_label(items[2]), "Download To Folder");
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(window_->popupMenu()));
  // On an unselected row it alone is selected.
  rightClick(window_->fileList(), rowOf("r8.bin"));
  EXPECT_EQ(selectedNames(), std::vector<std::string>({"r8.bin"}));
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(window_->popupMenu()));

  // "Download" fetches the selection, the ".." row included in it or not.
  select({"..", "folder", "plain.txt"});
  menu("plain.txt", "Download");
  const std::string target = dir_ + "/orv_dl";
  EXPECT_TRUE(arrives(target + "/plain.txt", "plain\n"));
  EXPECT_TRUE(arrives(target + "/folder/inner/c.txt", "inner file\n"));
  ASSERT_TRUE(uit::pumpUntil([&] { return engine_->downloadsIdle(); }));
  EXPECT_EQ(lanhaul::testing::mtimeNs(target + "/folder/inner"), lanhaul::testing::kTreeMtime);
  EXPECT_TRUE(engine_->takeProblems().empty());
  EXPECT_FALSE(exists(dir_ + "/dl"));  // nothing of the folder above

  // "Download To Folder": one dialog at a time, answered through the seam.
  const std::string other = lanhaul::testing::scratchDir();
  select({"r8.bin"});
  menu("r8.bin", "Download To Folder");
  menu("r8.bin", "Download To Folder");
  EXPECT_EQ(asked_, 1);
  ASSERT_TRUE(answer_);
  std::exchange(answer_, nullptr)(other);
  EXPECT_TRUE(arrives(other + "/r8.bin", lanhaul::testing::readFile(server().sharePath("dl") + "/r8.bin")));
  // Cancelled: nothing is queued, and the next request asks again.
  menu("r8.bin", "Download To Folder");
  EXPECT_EQ(asked_, 2);
  std::exchange(answer_, nullptr)(std::nullopt);
  EXPECT_EQ(queuedJobs(*findShare(engine_->shareList(), host_ + "/dl")), 0u);
}

TEST_F(WindowTest, TheRealFolderDialogOpensOnce) {
  seam_ = false;
  open();
  ASSERT_TRUE(waitForShares(3));
  ASSERT_TRUE(show(host_ + "/dl"));
  select({"plain.txt"});
  menu("plain.txt", "Download To Folder");
  menu("plain.txt", "Download To Folder");
  ASSERT_TRUE(uit::pumpUntil([] { return uit::findWindowByTitle("Select Folder") != nullptr; }));
  int shown = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(l->data));
    shown += t && std::string(t) == "Select Folder" && gtk_widget_get_visible(GTK_WIDGET(l->data));
  }
  g_list_free(all);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(window_->folderDialog())),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_dialog_response(GTK_DIALOG(window_->folderDialog()), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(window_->folderDialog(), nullptr);
  EXPECT_EQ(queuedJobs(*findShare(engine_->shareList(), host_ + "/dl")), 0u);
}

TEST_F(WindowTest, QueuePageShowsTheWaitingJobs) {
  EngineOptions o = engineOptions();
  o.downloadWorkers = 0;  // the jobs wait
  o.scan = false;
  open(std::move(o));
  engine_->addShare(host_, "dl");
  for (const char* name : {"plain.txt", "r8.bin", "r40.bin"}) window_->queueFileDownload(host_ + "/dl", name);
  window_->queueFileDownload(host_ + "/unknown", "x");  // no such share: nothing
  offset_ += 1001;
  const std::string want = "Downloads:\n\nQueue:\n" + host_ + "/dl >> 3 >> plain.txt\n";
  EXPECT_TRUE(uit::pumpUntil([&] { return gtk_label_get_text(window_->queueLabel()) == want; }))
      << gtk_label_get_text(window_->queueLabel());
}

// What failed shows in the problem list with its time: an unreachable
// machine, a share that needs a login, a local file that is not the start of
// the remote one, a vanished file, a second source for one local path, and
// links planted in the target folder (refused, nothing written through them).
TEST_F(WindowTest, FailuresShowInTheProblemList) {
  EngineOptions o = engineOptions();
  o.namedHosts.push_back("127.0.0.1:1");  // nothing listens there
  open(std::move(o));
  ASSERT_TRUE(pumpUntilOrHopeless(
      [&] {
        offset_ += 10001;
        const auto labels = window_->shareTreeLabels();
        return std::count(labels.begin(), labels.end(), host_ + "/dl") + std::count(labels.begin(), labels.end(), host_ + "/pub") == 2;
      },
      [&] { return scansShown(); }, 30000));
  const std::string target = dir_ + "/orv_dl";
  lanhaul::testing::writeFile(target + "/plain.txt", "PLAIN\n");
  const std::string outside = lanhaul::testing::scratchDir();
  lanhaul::testing::writeFile(outside + "/kept.bin", "keep");
  ASSERT_EQ(::symlink((outside + "/kept.bin").c_str(), (target + "/r8.bin").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (target + "/folder").c_str()), 0);

  window_->queueFileDownload(host_ + "/dl", "plain.txt");
  window_->queueFileDownload(host_ + "/dl", "r8.bin");
  window_->queueFileDownload(host_ + "/dl", "gone.txt");  // listed once, not there now
  ASSERT_TRUE(show(host_ + "/dl"));
  select({"folder"});
  menu("folder", "Download");
  const std::string wanted[] = {
      "cannot list 127.0.0.1:1",
      "cannot list " + host_ + "/sec: ",
      "failed: the local file " + target + "/plain.txt is not the beginning of " + host_ + "/dl/plain.txt",
      "skipped " + host_ + "/dl/gone.txt: ",
      "that path already gets ",
      "refused to write through the symbolic link " + target + "/r8.bin",
      "refused to write through the symbolic link " + target + "/folder",
  };
  for (const std::string& w : wanted) {
    if (w == "that path already gets ") {
      // Once the first source has the path: another share's file for it.
      DownloadJob second;
      second.remotePath = "hello.txt";
      second.localPath = target + "/plain.txt";
      pushJob(*findShare(engine_->shareList(), host_ + "/pub"), second, false);
    }
    EXPECT_TRUE(pumpUntilOrHopeless([&] { return problemShown(w); },
                                    [&] { return engine_->downloadsIdle() && engine_->walksDone() > 0; }, 20000))
        << w << "\nshown:\n" << problemsShown();
  }
  // Each row starts with its time.
  for (const std::string& row : window_->problemTexts()) {
    EXPECT_TRUE(row.size() > 9 && row[2] == ':' && row[5] == ':' && row[8] == ' ') << row;
  }
  EXPECT_EQ(lanhaul::testing::readFile(outside + "/kept.bin"), "keep");
  std::string listing;
  lanhaul::testing::run("ls -A '" + outside + "'", &listing);
  EXPECT_EQ(listing, "kept.bin\n");
  EXPECT_EQ(lanhaul::testing::readFile(target + "/plain.txt"), "PLAIN\n");
  // The window took them: the engine keeps none for anyone else.
  EXPECT_TRUE(engine_->takeProblems().empty());
}

// The queue page shows a running copy's progress; "Cancel all" empties the
// queue and stops the copy where it is, and a later download continues it.
TEST_F(WindowTest, QueuePageShowsProgressAndCancelAllStopsTheCopies) {
  EngineOptions o = engineOptions();
  auto slow = std::make_shared<std::atomic<bool>>(true);
  o.afterChunk = [slow](const std::string&, uint64_t) {
    if (*slow) std::this_thread::sleep_for(100ms);
  };
  o.downloadWorkers = 1;  // r8.bin waits behind r40.bin
  open(std::move(o));
  ASSERT_TRUE(waitForShares(3));
  const std::string local = dir_ + "/orv_dl/r40.bin";
  window_->queueFileDownload(host_ + "/dl", "r40.bin");
  window_->queueFileDownload(host_ + "/dl", "r8.bin");
  // "KEY | PATH | DONE of SIZE (P %), RATE/s"
  const std::regex line("(^|\n)[0-9A-F]{8} \\| r40\\.bin \\| ([0-9]+) (B|KB|MB) of 40 MB \\(([0-9]+) %\\), [0-9]+ (B|KB|MB)/s\n");
  std::smatch m;
  std::string text;
  ASSERT_TRUE(pumpUntilOrHopeless(
      [&] {
        offset_ += 1001;
        text = gtk_label_get_text(window_->queueLabel());
        return std::regex_search(text, m, line) && m[3] == "MB" && std::stoi(m[2]) >= 4;
      },
      [&] { return engine_->downloadsIdle(); }, 30000))
      << text;
  EXPECT_EQ(std::stoi(m[4]), std::stoi(m[2]) * 100 / 40) << text;
  EXPECT_NE(text.find(host_ + "/dl >> 1 >> r8.bin\n"), std::string::npos) << text;

  gtk_button_clicked(window_->cancelButton());
  ASSERT_TRUE(pumpUntilOrHopeless([&] { return engine_->downloadsIdle(); }, [] { return false; }, 5000));
  const int64_t partial = fileSize(local);
  EXPECT_GT(partial, 0);
  EXPECT_LT(partial, int64_t{40} << 20);
  EXPECT_FALSE(exists(dir_ + "/orv_dl/r8.bin"));
  offset_ += 1001;
  EXPECT_TRUE(uit::pumpUntil([&] { return gtk_label_get_text(window_->queueLabel()) == "Downloads:\n1A000001 | \n\nQueue:\n"s; }))
      << gtk_label_get_text(window_->queueLabel());
  EXPECT_EQ(fileSize(local), partial);
  EXPECT_FALSE(problemShown("/dl/")) << problemsShown();  // a cancel is no failure

  // Queued again, the copy continues from the partial file.
  *slow = false;
  window_->queueFileDownload(host_ + "/dl", "r40.bin");
  EXPECT_TRUE(arrives(local, lanhaul::testing::readFile(server().sharePath("dl") + "/r40.bin")));
}

TEST_F(WindowTest, ClosingDuringADownloadWritesTheCacheAndARestartContinues) {
  EngineOptions o = engineOptions();
  // Slow chunks, so that the close comes in mid-file.
  o.afterChunk = [](const std::string&, uint64_t) { std::this_thread::sleep_for(40ms); };
  open(o);
  ASSERT_TRUE(waitForShares(3));
  const std::string local = dir_ + "/orv_dl/r40.bin";
  window_->queueFileDownload(host_ + "/dl", "r40.bin");
  ASSERT_TRUE(pumpUntilOrHopeless([&] { return fileSize(local) >= (2 << 20); },
                                  [&] { return engine_->downloadsIdle(); }, 30000))
      << problemsShown();
  GdkEvent* del = gdk_event_new(GDK_DELETE);
  del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_->window()))));
  gtk_main_do_event(del);
  gdk_event_free(del);
  ASSERT_TRUE(closed_);
  engine_->shutdown();  // what the program does after its loop
  const int64_t partial = fileSize(local);
  EXPECT_GT(partial, 0);
  EXPECT_LT(partial, int64_t{40} << 20);
  std::vector<CachedShare> cached = loadCache(dir_ + "/.orv_pc_cache");
  std::sort(cached.begin(), cached.end(), [](auto& a, auto& b) { return a.shareName < b.shareName; });
  EXPECT_EQ(cached, std::vector<CachedShare>({{"dl", host_}, {"pub", host_}, {"sec", host_}}));

  // The restart knows the shares from the cache and continues the file.
  window_.reset();
  engine_.reset();
  closed_ = false;
  auto firstLocal = std::make_shared<std::atomic<int64_t>>(-1);
  EngineOptions again = engineOptions();
  again.afterChunk = [firstLocal](const std::string&, uint64_t bytes) {
    int64_t none = -1;
    firstLocal->compare_exchange_strong(none, static_cast<int64_t>(bytes));
  };
  open(again);
  ASSERT_TRUE(uit::pumpUntil([&] {
    offset_ += 101;
    return findShare(engine_->shareList(), host_ + "/dl") != nullptr;
  }));
  window_->queueFileDownload(host_ + "/dl", "r40.bin");
  ASSERT_TRUE(arrives(local, lanhaul::testing::readFile(server().sharePath("dl") + "/r40.bin"), 60000));
  EXPECT_GT(firstLocal->load(), partial);  // the first chunk landed behind the partial part
}

// Whether the process has started the engine's helpers (at its first
// scheduler tick).
bool hasHelpers(pid_t pid) {
  std::string out;
  lanhaul::testing::run("for c in $(cat /proc/" + std::to_string(pid) +
                            "/task/*/children 2>/dev/null); do cat /proc/$c/comm; done",
                        &out);
  return out.find("lanhaul-helper") != std::string::npos;
}

// The program: a window on this display that ends with status 0 and writes
// its cache on SIGTERM and on SIGINT. It starts from a cache without its
// terminator, so a complete file proves the cache was written again.
TEST_F(WindowTest, TheProgramEndsInOrderOnSignals) {
  for (int sig : {SIGINT, SIGTERM}) {
    const std::string cwd = lanhaul::testing::scratchDir();
    std::string seeded;
    appendCacheString(seeded, "pub");
    appendCacheString(seeded, host_);
    lanhaul::testing::writeFile(cwd + "/.orv_pc_cache", seeded);
    const std::string exe = lanhaul::testing::lanhaulPath();
    std::vector<std::string> args = {exe, "--no-discovery", host_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // Whatever this process blocks or ignores, the program gets the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, both;
    sigemptyset(&none);
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &both);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The window made its target folder and the engine its helpers.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!(exists(cwd + "/orv_dl") && hasHelpers(pid)) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(exists(cwd + "/orv_dl"));
    ::kill(pid, sig);
    int status = -1;
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {
      done = ::waitpid(pid, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(10ms);
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end on signal " << sig;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig << " " << status;
    bool complete = false;
    const std::vector<CachedShare> cached =
        parseCache(lanhaul::testing::readFile(cwd + "/.orv_pc_cache"), &complete);
    EXPECT_TRUE(complete) << sig;
    EXPECT_EQ(cached, std::vector<CachedShare>({{"pub", host_}})) << sig;
  }
}

TEST(WindowStartTest, GtkPathKeepsTheOldValueAndFilesAreFoundBesideTheProgram) {
  EXPECT_EQ(gtkPathValue(nullptr, "/opt/lh"), "gtk:/opt/lh/gtk");
  EXPECT_EQ(gtkPathValue("", "/opt/lh"), "gtk:/opt/lh/gtk");
  EXPECT_EQ(gtkPathValue("/usr/lib/gtk-2.0:/x", "/opt/lh"), "gtk:/opt/lh/gtk:/usr/lib/gtk-2.0:/x");
  // The current folder, beside the program, then the installed data folder.
  for (const auto& [files, name] : {std::pair(resourceFiles("/opt/lh/bin"), "gtk/gtkrc"),
                                    std::pair(iconFiles("/opt/lh/bin"), "img/Icon.png")}) {
    ASSERT_EQ(files.size(), 3u) << name;
    EXPECT_EQ(files[0], name);
    EXPECT_EQ(files[1], std::string("/opt/lh/bin/") + name);
    EXPECT_EQ(files[2], platform::program::dataFileCandidates("/opt/lh/bin", name)[1]);
    EXPECT_EQ(files[2].rfind(std::string("/opt/lh/bin/../"), 0), 0u) << files[2];
  }
  // The shipped icon loads.
  GdkPixbuf* icon = gdk_pixbuf_new_from_file((std::string(SUITE_BIN_DIR) + "/img/Icon.png").c_str(), nullptr);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 64);
  g_object_unref(icon);
}

}  // namespace
}  // namespace lanhaul::window
