#include "file_dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "scratch_dir.h"
#include "ui_testing.h"

// GTK 2's file chooser leaks one file name (built with g_build_filename) each
// time it is hidden. Full stacks make that leak recognisable, so only it is
// suppressed; LeakSanitizer reads these hooks from the test binary.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:g_build_filename\n";
}

namespace {

namespace fs = std::filesystem;
using platform::ui::FileFilter;

TEST(FilterString, SplitsNamePatternPairs) {
  struct Case {
    const char* in;
    std::vector<FileFilter> out;
  } cases[] = {
      {"Ass File#*.ass#", {{"Ass File", {"*.ass"}}}},
      {"Ass File#*.ass#Video#*.avi;*.avs#", {{"Ass File", {"*.ass"}}, {"Video", {"*.avi", "*.avs"}}}},
      {"Ass File#*.ass", {{"Ass File", {"*.ass"}}}},  // no closing '#'
      {"Ass File#", {}},                              // a name without pattern
      {"##Video#*.avi#", {}},                         // an empty name ends the list
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ui::parseFilterString(c.in), c.out) << c.in;
}

TEST(FilterString, MatchesBaseNamesOnly) {
  FileFilter ass{"Ass File", {"*.ass"}};
  EXPECT_TRUE(platform::ui::filterMatches(ass, "/x/y/song.ass"));
  EXPECT_FALSE(platform::ui::filterMatches(ass, "/x.ass/song.txt"));
  EXPECT_FALSE(platform::ui::filterMatches(ass, "song.ASS"));  // globs are case-sensitive here
}

class RealDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(platform::ui::testing::openDisplay(&why)) << why;
  }

  // Answers the next file chooser from inside its modal loop: `act` runs
  // once the dialog has shown its folder.
  static void answerWith(std::function<void(GtkFileChooser*)> act) {
    struct Pending {
      std::function<void(GtkFileChooser*)> act;
      int ticks = 0;
    };
    auto* p = new Pending{std::move(act)};
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          GtkWindow* w = nullptr;
          GList* all = gtk_window_list_toplevels();
          for (GList* l = all; l; l = l->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
              w = GTK_WINDOW(l->data);
          }
          g_list_free(all);
          if (!w || ++p->ticks < 6) return TRUE;  // let it load the folder first
          p->act(GTK_FILE_CHOOSER(w));
          delete p;
          return FALSE;
        },
        p);
  }

  platform::testing::ScratchDir scratch_{"ui-dialog-test"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(RealDialog, SaveReturnsTheTypedNameAndCancelReturnsNothing) {
  answerWith([this](GtkFileChooser* c) {
    gtk_file_chooser_set_current_folder(c, dir_.c_str());
    gtk_file_chooser_set_current_name(c, "out.ass");
    g_timeout_add(
        300,
        [](gpointer d) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
          return FALSE;
        },
        c);
  });
  platform::ui::FileDialogRequest save;
  save.kind = platform::ui::FileDialogKind::save;
  save.filters = "Ass File#*.ass#";
  std::optional<std::string> got = platform::ui::runFileDialog(save);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(fs::path(*got), dir_ / "out.ass");

  answerWith([](GtkFileChooser* c) { gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_CANCEL); });
  platform::ui::FileDialogRequest open;
  open.filters = "Ass File#*.ass#";
  EXPECT_FALSE(platform::ui::runFileDialog(open).has_value());
}

TEST_F(RealDialog, OpenReturnsAnExistingFile) {
  std::ofstream(dir_ / "in.ass") << "[Script Info]\n";
  answerWith([this](GtkFileChooser* c) {
    gtk_file_chooser_set_filename(c, (dir_ / "in.ass").c_str());
    g_timeout_add(
        300,
        [](gpointer d) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
          return FALSE;
        },
        c);
  });
  platform::ui::FileDialogRequest open;
  open.filters = "Ass File#*.ass#";
  std::optional<std::string> got = platform::ui::runFileDialog(open);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(fs::path(*got), dir_ / "in.ass");
}

// Steps run one after the other from a timer inside the dialogs' own loops:
// a chooser step once the chooser has shown its folder and no question is
// up, a question step once a message box is shown.
class Script {
 public:
  enum class On { chooser, question };
  void then(On on, std::function<void(GtkWindow*)> act) { steps_.push_back({on, std::move(act)}); }
  void start() {
    g_timeout_add(
        50, [](gpointer self) -> gboolean { return static_cast<Script*>(self)->tick(); }, this);
  }
  bool finished() const { return next_ == steps_.size(); }

 private:
  gboolean tick() {
    if (finished()) return FALSE;
    GtkWindow *chooser = nullptr, *question = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (!gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) chooser = GTK_WINDOW(l->data);
      if (GTK_IS_MESSAGE_DIALOG(l->data)) question = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    const Step& step = steps_[next_];
    GtkWindow* target = step.on == On::question ? question : question ? nullptr : chooser;
    if (!target || ++ticks_ < 6) return TRUE;
    ticks_ = 0;
    ++next_;
    step.act(target);
    return !finished();
  }
  struct Step {
    On on;
    std::function<void(GtkWindow*)> act;
  };
  std::vector<Step> steps_;
  size_t next_ = 0;
  int ticks_ = 0;
};

std::string chosenName(GtkWindow* w) {
  gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
  std::string s = f ? f : "";
  g_free(f);
  return s;
}

TEST_F(RealDialog, SaveStartsFromTheScriptAndAsksOnlyBeforeReplacing) {
  namespace uit = platform::ui::testing;
  const fs::path existing = dir_ / "song.ass";
  std::ofstream(existing) << "[Events]\n";
  platform::ui::FileDialogRequest save;
  save.kind = platform::ui::FileDialogKind::save;
  save.filters = "Ass File#*.ass#";
  save.initialPath = existing.string();
  auto accept = [](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT); };

  // The loaded script's folder and name are filled in; saving over it asks,
  // and the default answer (Enter) keeps it and the dialog; a new name then
  // saves at once.
  std::string shownName, question, typed;
  Script first;
  first.then(Script::On::chooser, [&](GtkWindow* w) {
    shownName = chosenName(w);
    accept(w);
  });
  first.then(Script::On::question, [&](GtkWindow* w) {
    question = uit::messageText(w);
    uit::pressKey(GTK_WIDGET(w), GDK_KEY_Return);
  });
  first.then(Script::On::chooser, [&](GtkWindow* w) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(w), "new.ass");
    g_timeout_add(
        300,
        [](gpointer d) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
          return FALSE;
        },
        w);
  });
  first.start();
  std::optional<std::string> got = platform::ui::runFileDialog(save);
  EXPECT_TRUE(first.finished());
  EXPECT_EQ(fs::path(shownName), existing);
  EXPECT_EQ(question, "song.ass already exists. Replace it?");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(fs::path(*got), dir_ / "new.ass");
  EXPECT_FALSE(uit::visibleMessageBox());

  // Replace, chosen, gives the existing file's path.
  Script second;
  second.then(Script::On::chooser, accept);
  second.then(Script::On::question, [](GtkWindow* w) {
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT)));
  });
  second.start();
  got = platform::ui::runFileDialog(save);
  EXPECT_TRUE(second.finished());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(fs::path(*got), existing);
}

}  // namespace
