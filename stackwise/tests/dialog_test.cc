// The stacker dialog as a real GTK window on the test's own Xvfb display.
#include "dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "artwork.h"
#include "scratch_dir.h"
#include "text_engine.h"
#include "ui_testing.h"

namespace {

namespace fs = std::filesystem;
namespace uit = platform::ui::testing;

constexpr const char* kScript =
    "[Script Info]\r\n"
    "[V4+ Styles]\r\n"
    "Style: A,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n"
    "Style: B,Arial,30,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n"
    "[Events]\r\n"
    "Dialogue: 0,0:00:00.00,0:00:04.00,A,,0000,0000,0000,,first\r\n"
    "Dialogue: 0,0:00:01.00,0:00:06.00,A,,0000,0000,0000,,second\r\n"
    "Dialogue: 2,0:00:02.00,0:00:03.00,B,,0000,0000,0000,,sign\r\n"
    "Dialogue: 0,0:00:02.00,0:00:03.00,C,,0000,0000,0000,,undefined style\r\n";

class Dialog : public ::testing::Test {
 protected:
  // The display comes first, since the window needs it. The ASSERTs stop the set-up at the first
  // failure, with the reason in `why`, before a missing engine is used.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(uit::openDisplay(&why)) << why;
    engine_ = platform::text::TextEngine::create({}, &why);
    ASSERT_NE(engine_, nullptr) << why;
    std::ofstream(dir_ / "in.ass", std::ios::binary) << kScript;

    stackwise::StackerDialog::Options o;
    o.engine = engine_.get();
    // The seam: every file dialog is answered with the next queued path.
    o.fileDialog = [this](const platform::ui::FileDialogRequest& req) -> std::optional<std::string> {
      // Requests are recorded before the answer is chosen, so cancelled dialogs count too. An
      // empty queue and a queued nullopt both act as Cancel.
      requests_.push_back(req);
      if (answers_.empty()) return std::nullopt;
      std::optional<std::string> a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
    o.closed = [this] { closed_ = true; };
    dialog_ = std::make_unique<stackwise::StackerDialog>(std::move(o));
    // Clicks and allocations need a window that is really on screen, so no test body starts before
    // it is mapped.
    ASSERT_TRUE(uit::pumpUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(dialog_->window())); }));
  }
  // The dialog goes first, while the engine it points to and the members its callbacks reach
  // through `this` still exist.
  void TearDown() override { dialog_.reset(); }
  static GtkWindow* visibleMessageBox() { return uit::visibleMessageBox(); }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<platform::text::TextEngine> engine_;
  // Declared ahead of dir_, which is bound to this object's path.
  platform::testing::ScratchDir scratch_{"stackwise-dialog"};
  const fs::path& dir_ = scratch_.path();
  std::vector<std::optional<std::string>> answers_;
  std::vector<platform::ui::FileDialogRequest> requests_;
  bool closed_ = false;
  std::unique_ptr<stackwise::StackerDialog> dialog_;
};

TEST_F(Dialog, LoadToggleBoomSave) {
  // The first answer serves Load, the second Save; the order must match the order of the clicks.
  answers_ = {(dir_ / "in.ass").string(), (dir_ / "out.ass").string()};
  gtk_button_clicked(dialog_->loadButton());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].kind, platform::ui::FileDialogKind::open);
  EXPECT_EQ(requests_[0].filters, "Ass File#*.ass#");
  EXPECT_EQ(requests_[0].owner, dialog_->window());
  // The third entry appears because the script uses the undefined style C. It is an entry of the
  // list only, with no style behind it.
  EXPECT_EQ(dialog_->listTexts(), (std::vector<std::string>{"On | A", "On | B", "Error no match found."}));

  uit::pumpFor(50);
  // Rows count from 0, so this is style B. The toggle rebuilds the list from the style table,
  // which is why the error entry disappears and two rows remain.
  uit::doubleClickRow(dialog_->styleList(), 1);
  ASSERT_TRUE(uit::pumpUntil([&] { return dialog_->listTexts().size() == 2; }));
  EXPECT_EQ(dialog_->listTexts(), (std::vector<std::string>{"On | A", "Off | B"}));

  gtk_button_clicked(dialog_->boomButton());
  // The event of the undefined style C is counted in a box after Boom.
  GtkWindow* box = visibleMessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(uit::labelTexts(GTK_WIDGET(box))
                  .starts_with("1 line of the script could not be stacked as it stands:\n"
                               "line 9: the style is not defined; stacked with the first style, \"A\"\n"))
      << uit::labelTexts(GTK_WIDGET(box));
  // The box is answered and seen to vanish before Boom is pressed again; otherwise the check after
  // the second press could find the old box.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  ASSERT_TRUE(uit::pumpUntil([this] { return visibleMessageBox() == nullptr; }));
  gtk_button_clicked(dialog_->boomButton());  // once per load
  EXPECT_EQ(visibleMessageBox(), nullptr);

  gtk_button_clicked(dialog_->saveButton());
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].initialPath, "");
  EXPECT_EQ(requests_[1].kind, platform::ui::FileDialogKind::save);
  EXPECT_EQ(requests_[1].initialPath, (dir_ / "in.ass").string());  // opens on the loaded script
  std::string saved = slurp(dir_ / "out.ass");
  std::string header =
      "[Script Info]\r\n[V4+ Styles]\r\n"
      "Style: A,Arial,20,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n"
      "Style: B,Arial,30,0,0,0,0,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,0\r\n"
      "[Events]\r\n";
  // An ASSERT, because substr below would throw if the saved text were shorter than the header.
  ASSERT_TRUE(saved.starts_with(header)) << saved;
  // B passes through first with its own times and layer, then the stacked A lines (height 20 each).
  EXPECT_EQ(saved.substr(header.size()),
            "Dialogue: 2,0:00:02.00,0:00:03.00,B,,0000,0000,0000,,sign\r\n"
            "Dialogue: 100,0:00:00.00,0:00:01.00,A,,0000,0000,0000,,{\\pos(320,470)}first\r\n"
            "Dialogue: 100,0:00:01.00,0:00:02.00,A,,0000,0000,0000,,{\\pos(320,470)}first\r\n"
            "Dialogue: 100,0:00:01.00,0:00:02.00,A,,0000,0000,0000,,{\\pos(320,450)}second\r\n"
            "Dialogue: 100,0:00:02.00,0:00:03.00,A,,0000,0000,0000,,{\\pos(320,470)}first\r\n"
            "Dialogue: 100,0:00:02.00,0:00:03.00,A,,0000,0000,0000,,{\\pos(320,450)}second\r\n"
            "Dialogue: 100,0:00:02.00,0:00:03.00,A,,0000,0000,0000,,{\\pos(320,430)}undefined style\r\n"
            "Dialogue: 100,0:00:03.00,0:00:04.00,A,,0000,0000,0000,,{\\pos(320,470)}first\r\n"
            "Dialogue: 100,0:00:03.00,0:00:04.00,A,,0000,0000,0000,,{\\pos(320,450)}second\r\n"
            "Dialogue: 100,0:00:04.00,0:00:04.30,A,,0000,0000,0000,,{\\move(320,450,320,470)}second\r\n"
            "Dialogue: 100,0:00:04.30,0:00:06.00,A,,0000,0000,0000,,{\\pos(320,470)}second\r\n");
}

TEST_F(Dialog, CancelAndUnreadableFilesKeepTheScript) {
  // In click order: a good load, a cancelled load, a load of a missing file and a cancelled save.
  answers_ = {(dir_ / "in.ass").string(), std::nullopt, (dir_ / "missing.ass").string(), std::nullopt};
  gtk_button_clicked(dialog_->loadButton());
  std::vector<std::string> list = dialog_->listTexts();
  std::string header = dialog_->session().store.headerText;
  // With an empty header the later comparisons would hold even if the script had been lost.
  ASSERT_FALSE(header.empty());

  gtk_button_clicked(dialog_->loadButton());  // cancelled
  EXPECT_EQ(dialog_->listTexts(), list);
  EXPECT_EQ(dialog_->session().store.headerText, header);

  gtk_button_clicked(dialog_->loadButton());  // unreadable: a message, nothing lost
  EXPECT_EQ(dialog_->session().store.headerText, header);
  // All four Dialogue lines count, including the one whose style is undefined.
  EXPECT_EQ(dialog_->session().store.events.size(), 4u);
  ASSERT_TRUE(uit::pumpUntil([] { return uit::findWindowByTitle("stackwise") != nullptr; }));
  GtkWindow* box = visibleMessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_NE(uit::labelTexts(GTK_WIDGET(box)).find("missing.ass: No such file or directory"),
            std::string::npos);
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

  gtk_button_clicked(dialog_->saveButton());  // cancelled save leaves the events
  // A completed save empties the event table, so four remaining events show that cancelling
  // stopped before that step.
  EXPECT_EQ(dialog_->session().store.events.size(), 4u);
}

TEST_F(Dialog, AFileThatIsNoScriptIsReportedAndKeepsTheScript) {
  const std::string notes = (dir_ / "notes.ass").string();
  // Unlike the missing file, this one can be opened and read; it is refused for its content, as it
  // holds no events.
  std::ofstream(notes) << "shopping list\nmilk\n";
  answers_ = {(dir_ / "in.ass").string(), notes};
  gtk_button_clicked(dialog_->loadButton());
  const std::vector<std::string> list = dialog_->listTexts();
  gtk_button_clicked(dialog_->loadButton());
  GtkWindow* box = nullptr;
  // The lambda assigns box while it polls, so the pointer is set once the wait succeeds.
  ASSERT_TRUE(uit::pumpUntil([&] { return (box = visibleMessageBox()) != nullptr; }));
  EXPECT_TRUE(uit::labelTexts(GTK_WIDGET(box)).starts_with(notes + " holds no script events\n"))
      << uit::labelTexts(GTK_WIDGET(box));
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_->listTexts(), list);
  EXPECT_EQ(dialog_->session().store.events.size(), 4u);
}

TEST_F(Dialog, RightClickOffersTheAboutBoxAndExitCloses) {
  GtkWidget* bg = dialog_->background();
  // Button 3 is the right mouse button; the position is in pixels of the background widget.
  uit::clickAt(bg, 3, 470, 300);  // on the background, below the buttons
  ASSERT_TRUE(uit::pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog_->contextMenu())); }));
  GList* items = gtk_container_get_children(GTK_CONTAINER(dialog_->contextMenu()));
  ASSERT_EQ(g_list_length(items), 1u);
  GtkMenuItem* about = GTK_MENU_ITEM(items->data);
  // Frees only the list cells. The menu still owns the item, so `about` stays valid.
  g_list_free(items);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(about)))), "Info über stackwise...");
  // The menu is closed first and the item then activated directly, so no pointer position or menu
  // grab is involved.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(dialog_->contextMenu()));
  gtk_menu_item_activate(about);

  GtkWindow* box = nullptr;
  ASSERT_TRUE(
      uit::pumpUntil([&] { return (box = uit::findWindowByTitle(stackwise::kAboutTitle)) != nullptr; }));
  std::string texts = uit::labelTexts(GTK_WIDGET(box));
  EXPECT_NE(texts.find("stackwise Version 1.0"), std::string::npos) << texts;
  EXPECT_TRUE(gtk_window_get_modal(box));
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  ASSERT_TRUE(uit::pumpUntil([] { return uit::findWindowByTitle(stackwise::kAboutTitle) == nullptr; }));

  // Closing the About box must not have closed the dialog itself.
  EXPECT_FALSE(closed_);
  gtk_button_clicked(dialog_->exitButton());
  // Checked without pumping: the callback has to run, and the window to hide, within the click
  // itself.
  EXPECT_TRUE(closed_);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog_->window())));
}

TEST_F(Dialog, EscapeClosesLikeExit) {
  GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference to the event's window, so the event needs one of its own;
  // without g_object_ref the dialog would lose a reference it still counts on.
  ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(dialog_->window()))));
  ev->key.send_event = TRUE;
  ev->key.time = GDK_CURRENT_TIME;
  ev->key.keyval = GDK_KEY_Escape;
  // Hands the event straight to GTK, so the key needs no keyboard focus from a window manager and
  // takes effect before the call returns.
  gtk_main_do_event(ev);
  gdk_event_free(ev);
  EXPECT_TRUE(closed_);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog_->window())));
}

TEST_F(Dialog, DrawsItsArtworkAtTheDialogUnitSizes) {
  GtkWidget* win = GTK_WIDGET(dialog_->window());
  EXPECT_FALSE(gtk_window_get_decorated(dialog_->window()));
  GtkAllocation a;
  gtk_widget_get_allocation(win, &a);
  EXPECT_EQ(a.width, 480);   // 320 units x 1.5
  EXPECT_EQ(a.height, 325);  // 200 units x 1.625
  GtkAllocation list;
  // The parent of the list widget is measured, as it is what occupies the list's place in the
  // window. Its bottom edge, 10 + 218 = 228, is where the banner begins further down.
  gtk_widget_get_allocation(gtk_widget_get_parent(GTK_WIDGET(dialog_->styleList())), &list);
  EXPECT_EQ(list.x, 14);
  EXPECT_EQ(list.y, 10);
  EXPECT_EQ(list.width, 381);
  EXPECT_EQ(list.height, 218);
  // Buttons and their fixed hints, top to bottom.
  EXPECT_EQ(uit::labelTexts(win), "Load\nselect styles\nBoom\nwait\nSave\ndone\nExit");

  // Gives the window time to draw, then forces pending redraws through, so that the screenshot
  // does not catch a half-painted state.
  uit::pumpFor(200);
  gdk_window_process_all_updates();
  platform::ui::GObjectRef<GdkPixbuf> shot = uit::screenshot(win);
  ASSERT_TRUE(shot);
  auto bg = stackwise::art::background();
  auto banner = stackwise::art::banner();
  // Rows may be padded, so the address is built from the rowstride and not from the width. Only
  // the three colour bytes are read; an alpha channel is skipped.
  auto pixel = [](GdkPixbuf* pb, int x, int y) {
    const guchar* p =
        gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i) {
      // Each channel may differ by up to 3: 100 against 103 passes, 100 against 104 does not.
      if (std::abs(a[i] - b[i]) > 3) return false;
    }
    return true;
  };
  // Background beside the buttons and below the banner, and the banner's
  // motif and lettering, as drawn into the window.
  for (auto [x, y] : {std::pair{470, 200}, {360, 300}, {5, 5}}) {
    EXPECT_TRUE(near(pixel(shot.get(), x, y), pixel(bg.get(), x, y))) << x << "," << y;
  }
  const int bannerX = 14, bannerY = 228;
  // The banner is sampled every 7 px, leaving out a 5 px rim. `matched` counts samples where the
  // window shows the banner; `distinct` counts those where the banner can be told from the
  // background. Without the second count, a banner that was never drawn could pass if it resembled
  // the background. Of 400 samples, 380 must match.
  int matched = 0, distinct = 0, samples = 0;
  for (int y = 5; y < stackwise::art::kBannerHeight - 5; y += 7) {
    for (int x = 5; x < stackwise::art::kBannerWidth - 5; x += 7) {
      auto want = pixel(banner.get(), x, y);
      matched += near(pixel(shot.get(), bannerX + x, bannerY + y), want);
      distinct += !near(want, pixel(bg.get(), bannerX + x, bannerY + y));
      ++samples;
    }
  }
  EXPECT_GT(distinct, 100);                // the banner differs from the background under it
  EXPECT_GE(matched, samples * 95 / 100);  // and the window shows it
  // Set to a file path, this variable keeps the screenshot as a PNG; the outcome of the save does
  // not affect the test.
  if (const char* keep = std::getenv("STACKWISE_SCREENSHOT"))
    gdk_pixbuf_save(shot.get(), keep, "png", nullptr, nullptr);
}

}  // namespace
