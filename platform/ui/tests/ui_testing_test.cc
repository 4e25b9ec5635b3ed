// The GUI test drivers against real widgets on the test's own display: each
// driver must reach the handlers a user's input reaches.
#include "ui_testing.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace uit = platform::ui::testing;

// Gives each test an open display and a toplevel that is not yet shown, so that children and
// handlers can be added first; the test then calls show() before it drives any input. Destroying
// the window in TearDown takes its children with it.
class Drivers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(uit::openDisplay(&why)) << why;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 300, 200);
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
  }
  // Waits until the window is really mapped, since widgets have no on-screen windows or final
  // places to aim events at before that.
  void show() {
    gtk_widget_show_all(window_);
    ASSERT_TRUE(uit::pumpUntil([this] { return gtk_widget_get_mapped(window_); }));
  }

  GtkWidget* window_ = nullptr;
};

// One event as a handler saw it; the tests compare the recorded sequence with the input they
// drove. `state` holds the modifier and button bits that the event carried.
struct Seen {
  std::string what;  // "press 1", "motion", "release 3", "key Left"
  double x = 0, y = 0;
  guint state = 0;
};

TEST_F(Drivers, KeysReachTheWindowHandlerFirstThenTheFocusedEntry) {
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window_), entry);
  std::vector<Seen> seen;
  // A connected handler runs before GtkWindow's own key handling, which passes keys on to the
  // focused child. Returning TRUE for Left therefore ends the emission and the entry never sees
  // it; FALSE lets the letters through.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* ev, gpointer data) {
                     auto* s = static_cast<std::vector<Seen>*>(data);
                     s->push_back({std::string("key ") + gdk_keyval_name(ev->keyval), 0, 0, ev->state});
                     return ev->keyval == GDK_KEY_Left ? TRUE : FALSE;  // arrows are the window's
                   }),
                   &seen);
  show();
  // Focus decides which child the window forwards its keys to.
  gtk_widget_grab_focus(entry);

  uit::pressKey(entry, GDK_KEY_Left);
  uit::pressKey(entry, GDK_KEY_a);
  uit::pressKey(entry, GDK_KEY_b);
  uit::pressKey(entry, GDK_KEY_z, GDK_CONTROL_MASK);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].what, "key Left");
  EXPECT_EQ(seen[1].what, "key a");
  EXPECT_EQ(seen[3].what, "key z");
  // Masked, so that other modifier bits in the state do not matter.
  EXPECT_EQ(seen[3].state & GDK_CONTROL_MASK, static_cast<guint>(GDK_CONTROL_MASK));
  // The window kept Left; the letters went on to the entry, Ctrl+Z typed nothing.
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "ab");
}

TEST_F(Drivers, DragsHoldTheirButtonsThroughEveryMotion) {
  GtkWidget* area = gtk_drawing_area_new();
  // A drawing area does not ask for button or motion events by itself; without these masks the
  // handlers below would stay silent.
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  gtk_container_add(GTK_CONTAINER(window_), area);
  std::vector<Seen> seen;
  auto onButton = +[](GtkWidget*, GdkEventButton* ev, gpointer data) -> gboolean {
    auto* s = static_cast<std::vector<Seen>*>(data);
    const char* kind = ev->type == GDK_BUTTON_PRESS ? "press " : "release ";
    s->push_back({kind + std::to_string(ev->button), ev->x, ev->y, ev->state});
    return TRUE;
  };
  g_signal_connect(area, "button-press-event", G_CALLBACK(onButton), &seen);
  g_signal_connect(area, "button-release-event", G_CALLBACK(onButton), &seen);
  g_signal_connect(area, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* ev, gpointer data) {
                     static_cast<std::vector<Seen>*>(data)->push_back({"motion", ev->x, ev->y, ev->state});
                     return TRUE;
                   }),
                   &seen);
  show();

  // A plain move first, to show that motion outside a drag carries no button bits.
  uit::movePointer(area, 5, 6);
  // Left then right go down at (10, 10), two motion steps lead to (30, 20), and the buttons come
  // up in reverse order. With the move above that makes 1 + 2 + 2 + 2 = 7 events. The first step
  // lands halfway: 10 + 20 / 2 = 20 and 10 + 10 / 2 = 15.
  uit::drag(area, {1, 3}, {10, 10}, {30, 20}, 2);
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].what, "motion");
  EXPECT_EQ(seen[0].state & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK), 0u);
  EXPECT_EQ(seen[1].what, "press 1");
  // Nothing was down before the first press, and the event does not count its own button.
  EXPECT_EQ(seen[1].state, 0u);
  EXPECT_EQ(seen[2].what, "press 3");
  EXPECT_EQ(seen[2].state, static_cast<guint>(GDK_BUTTON1_MASK));  // left already down
  const guint both = GDK_BUTTON1_MASK | GDK_BUTTON3_MASK;
  EXPECT_EQ(seen[3].what, "motion");
  EXPECT_DOUBLE_EQ(seen[3].x, 20);
  EXPECT_DOUBLE_EQ(seen[3].y, 15);
  EXPECT_EQ(seen[3].state & both, both);
  EXPECT_EQ(seen[4].what, "motion");
  EXPECT_DOUBLE_EQ(seen[4].x, 30);
  EXPECT_DOUBLE_EQ(seen[4].y, 20);
  EXPECT_EQ(seen[4].state & both, both);
  EXPECT_EQ(seen[5].what, "release 3");
  EXPECT_EQ(seen[5].state & both, both);  // the state says what was down before
  EXPECT_EQ(seen[6].what, "release 1");
  // Right has already been released, so only left is still held.
  EXPECT_EQ(seen[6].state & both, static_cast<guint>(GDK_BUTTON1_MASK));
  EXPECT_DOUBLE_EQ(seen[6].x, 30);
}

TEST_F(Drivers, RightClickPopsUpAContextMenu) {
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window_), box);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Download"));
  // For a GtkMenu this shows the items only; the menu itself stays hidden until it is popped up.
  gtk_widget_show_all(menu);
  g_signal_connect(box, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer m) -> gboolean {
                     if (ev->button != 3) return FALSE;
                     gtk_menu_popup(GTK_MENU(m), nullptr, nullptr, nullptr, nullptr, ev->button, ev->time);
                     return TRUE;
                   }),
                   menu);
  show();
  // A left click must leave the menu closed; the short pump gives a wrongly opened one time to map
  // before the check.
  uit::clickAt(box, 1, 40, 40);
  uit::pumpFor(20);
  EXPECT_FALSE(gtk_widget_get_mapped(menu));
  uit::rightClickAt(box, 40, 40);
  EXPECT_TRUE(uit::pumpUntil([&] { return gtk_widget_get_mapped(menu); }));
  gtk_menu_popdown(GTK_MENU(menu));
  // The menu is not a child of the window, so TearDown would not destroy it.
  gtk_widget_destroy(menu);
}

// A share tree in miniature: a machine row whose shares are filled in when
// it is expanded, as a browser fills rows on demand.
class TreeRows : public Drivers {
 protected:
  // The base SetUp comes first because it creates the window that the view goes into. The handlers
  // are connected before show(), and each appends a line to events_, so a test can check both what
  // happened and in which order.
  void SetUp() override {
    Drivers::SetUp();
    store_ = gtk_tree_store_new(1, G_TYPE_STRING);
    GtkTreeIter machine, placeholder;
    gtk_tree_store_append(store_, &machine, nullptr);
    gtk_tree_store_set(store_, &machine, 0, "MACHINE", -1);
    gtk_tree_store_append(store_, &placeholder, &machine);  // gives the row its expander
    gtk_tree_store_set(store_, &placeholder, 0, "...", -1);
    view_ = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_)));
    g_object_unref(store_);  // the view holds it
    gtk_tree_view_insert_column_with_attributes(view_, -1, "Name", gtk_cell_renderer_text_new(), "text", 0,
                                                nullptr);
    // Turns the placeholder into the first share and appends the second, so the row is never
    // without children while it is being expanded. A row that has no child is left alone.
    g_signal_connect(view_, "row-expanded",
                     G_CALLBACK(+[](GtkTreeView* v, GtkTreeIter* it, GtkTreePath*, gpointer self) {
                       auto* t = static_cast<TreeRows*>(self);
                       t->events_.push_back("expanded");
                       GtkTreeStore* s = GTK_TREE_STORE(gtk_tree_view_get_model(v));
                       GtkTreeIter child;
                       if (!gtk_tree_model_iter_children(GTK_TREE_MODEL(s), &child, it)) return;
                       gtk_tree_store_set(s, &child, 0, "music", -1);
                       gtk_tree_store_append(s, &child, it);
                       gtk_tree_store_set(s, &child, 0, "video", -1);
                     }),
                     this);
    // The path string counts from 0 at each level: "0:1" is the second child of the first row.
    g_signal_connect(view_, "row-activated",
                     G_CALLBACK(+[](GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer self) {
                       gchar* p = gtk_tree_path_to_string(path);
                       static_cast<TreeRows*>(self)->events_.push_back(std::string("activated ") + p);
                       g_free(p);
                     }),
                     this);
    g_signal_connect(
        view_, "button-press-event",
        G_CALLBACK(+[](GtkWidget* w, GdkEventButton* ev, gpointer self) -> gboolean {
          // Other buttons go on to the tree view's own handling, which is what turns a double
          // click into row-activated.
          if (ev->button != 3) return FALSE;
          GtkTreePath* path = nullptr;
          std::string at = "none";
          // Finds the row from the event's position alone, so the test fails if the driver clicks
          // in the wrong place. The path is allocated only when a row was hit, and is then freed
          // here; otherwise the event is logged as "none".
          if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(w), static_cast<gint>(ev->x),
                                            static_cast<gint>(ev->y), &path, nullptr, nullptr, nullptr)) {
            gchar* p = gtk_tree_path_to_string(path);
            at = p;
            g_free(p);
            gtk_tree_path_free(path);
          }
          static_cast<TreeRows*>(self)->events_.push_back("right click " + at);
          return TRUE;
        }),
        this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    show();
  }
  // Text of the row at `path`, or "(none)" if there is no such row; an unset text gives an empty
  // string. The model hands out a copy, which has to be freed.
  std::string rowText(const char* path) {
    GtkTreeIter it;
    if (!gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(store_), &it, path)) return "(none)";
    gchar* text = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &it, 0, &text, -1);
    std::string s = text ? text : "";
    g_free(text);
    return s;
  }

  // Borrowed: valid only as long as the view, and so the window, lives.
  GtkTreeStore* store_ = nullptr;
  GtkTreeView* view_ = nullptr;
  std::vector<std::string> events_;
};

// Runs the drivers in the order a user would work: the child rows exist only after the expansion,
// so activating or clicking them has to come later.
TEST_F(TreeRows, ExpandFillsOnDemandAndActivateAndClicksFindTheirRow) {
  uit::expandRow(view_, "0");
  ASSERT_EQ(events_, std::vector<std::string>{"expanded"});
  GtkTreePath* first = gtk_tree_path_new_from_string("0");
  EXPECT_TRUE(gtk_tree_view_row_expanded(view_, first));
  gtk_tree_path_free(first);
  // The placeholder "..." must be gone, replaced rather than pushed down.
  EXPECT_EQ(rowText("0:0"), "music");
  EXPECT_EQ(rowText("0:1"), "video");

  uit::activateRow(view_, "0:1");
  uit::pumpFor(20);  // let the new rows get their places before clicking them
  uit::doubleClickRow(view_, "0:0");
  uit::rightClickRow(view_, "0:1");
  // Comparing the whole list also rules out extra events, such as a double click that activates
  // its row twice.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"expanded", "activated 0:1", "activated 0:0", "right click 0:1"}));
}

}  // namespace
