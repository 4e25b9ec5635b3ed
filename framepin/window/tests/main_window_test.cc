// The main window as a real GTK window on the test's own Xvfb display, with
// real video (clips made by ffmpeg), real subtitle rendering and the real
// render thread.
#include "main_window.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "file_dialog.h"
#include "preview.h"
#include "scratch_dir.h"
#include "tests/test_clip.h"
#include "ui_testing.h"

// X11 last: its macros (None, Bool, Status) would break the headers above.
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace framepin {
namespace {

namespace uit = platform::ui::testing;

// Two lines in a 640 x 480 script, twice the size of the 320 x 240 clip. Alignment 5 centres the
// text, so its default position is (320,240). At the clip's 25 frames a second the second line
// starts at 2.00 s, which is frame 50. The line ends are CRLF, and the save test compares them
// byte for byte.
constexpr const char* kScript =
    "[Script Info]\r\n"
    "PlayResX: 640\r\n"
    "PlayResY: 480\r\n"
    "\r\n"
    "[V4+ Styles]\r\n"
    "Style: Default,DejaVu "
    "Sans,60,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,0,0,5,0,0,0,1\r\n"
    "\r\n"
    "[Events]\r\n"
    "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0000,0000,0000,,MMMMM\r\n"
    "Dialogue: 0,0:00:02.00,0:00:04.00,Default,,0000,0000,0000,,second\r\n";

// Reads the bytes unchanged, so CRLF line ends can be compared. A file that cannot be opened gives
// an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

GtkWindow* messageBox() {
  return uit::visibleMessageBox();
}
using uit::messageText;

// The menu item reached by the labels, e.g. {"_File", "Open Video"}.
GtkMenuItem* menuItem(GtkWidget* shell, std::initializer_list<const char*> labels) {
  // Walks down one menu level per label: {"_File", "E_xit"} finds "_File" in the bar, takes its
  // submenu as the next shell and looks for "E_xit" there. Labels are compared with their mnemonic
  // underscore. A label that is not found ends the walk with null.
  GtkMenuItem* found = nullptr;
  for (const char* label : labels) {
    found = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* k = kids; k; k = k->next) {
      if (GTK_IS_MENU_ITEM(k->data) && !GTK_IS_SEPARATOR_MENU_ITEM(k->data) &&
          g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(k->data)), label) == 0)
        found = GTK_MENU_ITEM(k->data);
    }
    g_list_free(kids);
    if (!found) return nullptr;
    shell = gtk_menu_item_get_submenu(found);
  }
  return found;
}

// Separators appear as empty strings, so a comparison also checks where they sit between the
// entries.
std::vector<std::string> menuLabels(GtkWidget* shell) {
  std::vector<std::string> out;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* k = kids; k; k = k->next) {
    const char* l =
        GTK_IS_SEPARATOR_MENU_ITEM(k->data) ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(k->data));
    out.emplace_back(l ? l : "");
  }
  g_list_free(kids);
  return out;
}

// Each test gets a fresh window, script file and set of queues. The file dialog and the question
// about unsaved work are replaced by callbacks that record the request and take the next queued
// answer, so commands run without a user. The clip is made once for the suite, since the tests
// only read it.
class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GtkRecentManager wants a data folder; keep it in the scratch folder.
    setenv("XDG_DATA_HOME", scratchDir().c_str(), 1);
    // 100 frames of 320 x 240 at 25 frames a second, or 4 seconds; the frame numbers and times
    // expected below follow from this.
    clip_ = makeTestClip("clip.avi", 100, 320, 240, 25, true);
  }
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(uit::openDisplay(&why)) << why;
    script_ = (scratch_ / "lines.ass").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(script_, std::ios::binary) << kScript;
    MainWindow::Options o;
    o.fileDialog = [this](const platform::ui::FileDialogRequest& req) -> std::optional<std::string> {
      requests_.push_back(req);
      // An empty queue acts as a cancelled dialog. Tests rely on this by calling a command without
      // queueing an answer.
      if (answers_.empty()) return std::nullopt;
      std::optional<std::string> a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
    o.closed = [this] { closed_ = true; };
    // Unanswered questions close without saving, as the tests before the
    // question did.
    o.askSaveChanges = [this](GtkWindow*, const std::string& question) {
      questions_.push_back(question);
      if (saveAnswers_.empty()) return SaveChanges::discard;
      const SaveChanges a = saveAnswers_.front();
      saveAnswers_.erase(saveAnswers_.begin());
      return a;
    };
    w_ = std::make_unique<MainWindow>(std::move(o));
    // Tests start only when the view is mapped, because they send it input and read its allocation
    // and its pixels.
    ASSERT_TRUE(uit::pumpUntil([this] { return gtk_widget_get_mapped(w_->view()); }));
  }
  void TearDown() override {
    // A message box left open by a failed test is destroyed before its owner window goes.
    if (GtkWindow* box = messageBox()) gtk_widget_destroy(GTK_WIDGET(box));
    w_.reset();
  }

  // Returns when opening has ended, whether or not it succeeded, so callers check hasVideo() or
  // look for a message box themselves.
  void openVideo(const std::string& path) {
    answers_.push_back(path);
    w_->openVideo();
    ASSERT_TRUE(uit::pumpUntil([this] { return !w_->opening(); }, 20000));
  }
  void openScript() {
    answers_.push_back(script_);
    w_->openScript();
  }
  void openBoth() {
    // A fatal assertion inside a helper only leaves that helper; the macro makes it end the caller
    // too.
    ASSERT_NO_FATAL_FAILURE(openVideo(clip_));
    ASSERT_TRUE(w_->document().hasVideo());
    openScript();
    ASSERT_EQ(w_->document().eventCount(), 2);
  }
  // The index follows the bar from left to right: 0 plays, 1 stops, 2 does nothing, and 3, 4 and 5
  // choose move, rotate and scale.
  GtkButton* button(int i) { return w_->barButtons()[static_cast<size_t>(i)]; }
  // Waits until the view painted a picture of the render thread's current state.
  void waitForPaint() {
    // Two more pictures are awaited, matching the two asked for. A single one could have been on
    // its way already, showing the state before this call.
    const long long before = w_->picturesShown();
    w_->renderThread().requestRedraw(2);
    ASSERT_TRUE(uit::pumpUntil([&] { return w_->picturesShown() >= before + 2; }, 10000));
  }

  static std::string clip_;
  platform::testing::ScratchDir scratch_{"framepin-window"};
  std::string script_;
  std::vector<std::optional<std::string>> answers_;
  std::vector<platform::ui::FileDialogRequest> requests_;
  std::vector<SaveChanges> saveAnswers_;
  std::vector<std::string> questions_;
  bool closed_ = false;
  // Declared last and so destroyed first: the window's callbacks write to the members above, which
  // have to outlive it.
  std::unique_ptr<MainWindow> w_;
};
std::string Window::clip_;

TEST_F(Window, ShowsItsWidgetsTextsAndMenus) {
  EXPECT_STREQ(gtk_window_get_title(w_->window()), "framepin");
  EXPECT_TRUE(gtk_window_get_resizable(w_->window()));
  GtkWidget* bar = w_->menuBar();
  EXPECT_EQ(menuLabels(bar), (std::vector<std::string>{"_File", "_Edit", "_View", "_Help"}));
  EXPECT_EQ(menuLabels(gtk_menu_item_get_submenu(menuItem(bar, {"_File"}))),
            (std::vector<std::string>{"Open Video", "Open Script", "Save Script", "Import _Tracking Data", "",
                                      "E_xit"}));
  EXPECT_EQ(menuLabels(gtk_menu_item_get_submenu(menuItem(bar, {"_Edit"}))),
            (std::vector<std::string>{"_Undo", "", "_Track", "Track _Backward", "Track _Scale",
                                      "Track _Rotation"}));
  EXPECT_EQ(menuLabels(gtk_menu_item_get_submenu(menuItem(bar, {"_View"}))),
            (std::vector<std::string>{"_Status Bar"}));
  EXPECT_EQ(menuLabels(gtk_menu_item_get_submenu(menuItem(bar, {"_Help"}))),
            (std::vector<std::string>{"_About framepin..."}));
  EXPECT_TRUE(gtk_menu_item_get_use_underline(menuItem(bar, {"_File", "E_xit"})));

  std::vector<std::string> labels;
  for (GtkButton* b : w_->barButtons()) labels.emplace_back(gtk_button_get_label(b));
  // The label "S" occurs twice, for stop and for scale, so the tests address the buttons by index
  // rather than by label.
  EXPECT_EQ(labels, (std::vector<std::string>{"P", "S", "T", "M", "R", "S"}));
  EXPECT_NE(uit::labelTexts(w_->bar()).find("Line:"), std::string::npos);
  EXPECT_EQ(w_->statusText(), "Ready");

  // The bar's layout in dialog units of 1.5 x 1.625 px.
  GtkAllocation a;
  gtk_widget_get_allocation(w_->jogStrip(), &a);
  // Allocations are whole pixels: a height of 26 px is 16 units of 1.625 px, and a button width of
  // 21 px is 14 units of 1.5 px.
  EXPECT_EQ(a.x, 113);
  EXPECT_EQ(a.width, 83);
  EXPECT_EQ(a.height, 26);
  gtk_widget_get_allocation(GTK_WIDGET(button(0)), &a);
  EXPECT_EQ(a.x, 206);
  EXPECT_EQ(a.width, 21);
  gtk_widget_get_allocation(GTK_WIDGET(w_->lineList()), &a);
  EXPECT_EQ(a.x, 41);
  EXPECT_EQ(a.y, 26);
  EXPECT_EQ(a.width, 455);

  // View > Status Bar hides and shows the status bar.
  GtkWidget* statusRow = gtk_widget_get_parent(w_->statusBar());
  gtk_menu_item_activate(menuItem(bar, {"_View", "_Status Bar"}));
  EXPECT_FALSE(gtk_widget_get_visible(statusRow));
  gtk_menu_item_activate(menuItem(bar, {"_View", "_Status Bar"}));
  EXPECT_TRUE(gtk_widget_get_visible(statusRow));
}

TEST_F(Window, MnemonicsOpenTheMenusAndChooseTheirEntries) {
  GtkWidget* file = gtk_menu_item_get_submenu(menuItem(w_->menuBar(), {"_File"}));
  // Alt+F is sent to the view, not to the menu bar, so this also checks that the mnemonic works
  // while the view has the focus.
  uit::pressKey(w_->view(), GDK_f, GDK_MOD1_MASK);
  ASSERT_TRUE(uit::pumpUntil([&] { return gtk_widget_get_mapped(file); }));
  uit::pressKey(file, GDK_x);  // E_xit
  // Nothing is unsaved here, so leaving goes straight through close(), which calls the closed
  // callback.
  EXPECT_TRUE(uit::pumpUntil([&] { return closed_; }));
}

TEST_F(Window, LockIndicatorsFollowTheKeyboard) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w_->lockIndicator(0))), "");
  // Locks Caps Lock at the X server without a key press. The flush is needed because Xlib buffers
  // requests, and the label can only change after the server has seen this one.
  XkbLockModifiers(x, XkbUseCoreKbd, LockMask, LockMask);
  XFlush(x);
  EXPECT_TRUE(uit::pumpUntil(
      [&] { return g_strcmp0(gtk_label_get_text(GTK_LABEL(w_->lockIndicator(0))), "CAP") == 0; }));
  // Unlocking checks the way back to an empty label and also leaves the display without Caps Lock
  // for the tests that follow.
  XkbLockModifiers(x, XkbUseCoreKbd, LockMask, 0);
  XFlush(x);
  EXPECT_TRUE(uit::pumpUntil(
      [&] { return g_strcmp0(gtk_label_get_text(GTK_LABEL(w_->lockIndicator(0))), "") == 0; }));
}

TEST_F(Window, OpensVideoAndScriptThroughTheMenu) {
  // The answers are queued in the order the dialogs will open: the video first, then the script.
  answers_ = {clip_, script_};
  gtk_menu_item_activate(menuItem(w_->menuBar(), {"_File", "Open Video"}));
  // The video is indexed on a worker and finished on the main loop, so the loop has to be pumped
  // before its outcome can be checked.
  ASSERT_TRUE(uit::pumpUntil([this] { return !w_->opening(); }, 20000));
  gtk_menu_item_activate(menuItem(w_->menuBar(), {"_File", "Open Script"}));
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].kind, platform::ui::FileDialogKind::open);
  // The filter string is parsed with the same functions a dialog would need, so the test checks
  // which files match rather than how the string is written.
  const std::vector<platform::ui::FileFilter> filters = platform::ui::parseFilterString(requests_[0].filters);
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(filters[0].name, "Video File");
  for (const char* name : {"a.avi", "a.avs", "a.mkv", "a.mp4", "a.mov", "a.webm"})
    EXPECT_TRUE(platform::ui::filterMatches(filters[0], name)) << name;
  EXPECT_EQ(filters[1], (platform::ui::FileFilter{"Avs File", {"*.avs"}}));
  EXPECT_EQ(filters[2], (platform::ui::FileFilter{"Avi File", {"*.avi"}}));
  EXPECT_EQ(requests_[1].filters, "Ass File#*.ass#");

  EXPECT_TRUE(w_->document().hasVideo());
  EXPECT_EQ(w_->document().frameCount(), 100);
  // An entry is the style name, the start time and the text, joined by " | ".
  EXPECT_EQ(w_->lineListTexts(),
            (std::vector<std::string>{"Default | 0:00:00.00 | MMMMM", "Default | 0:00:02.00 | second"}));
  EXPECT_EQ(w_->statusText(), "Ready");
  EXPECT_EQ(messageBox(), nullptr);
}

TEST_F(Window, AFrameThatCannotBeDecodedKeepsThePictureAndSaysWhy) {
  // An MP4 with its index in front, cut short: 60 frames listed, the last
  // ones without data.
  const std::string whole = (scratch_ / "faststart.mp4").string();
  const std::string cut = (scratch_ / "cut.mp4").string();
  // 2.4 seconds at 25 frames a second make the 60 frames expected below. With +faststart the index
  // stands before the frame data, so cutting the end of the file leaves the frame count intact.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2.4 "
                         "-c:v libx264 -preset ultrafast -g 25 -movflags +faststart '" +
                         whole + "'")
                            .c_str()),
            0);
  std::filesystem::copy_file(whole, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(whole) * 6 / 10);
  ASSERT_NO_FATAL_FAILURE(openVideo(cut));
  ASSERT_EQ(w_->document().frameCount(), 60);
  ASSERT_NO_FATAL_FAILURE(waitForPaint());
  // A copy, not a reference, since the window goes on painting while the test compares sizes
  // later.
  const Picture first = w_->paintedPicture();
  // Stepping back from frame 0 wraps to the last frame, which is the quickest way to one that lies
  // past the cut.
  uit::pressKey(w_->view(), GDK_Left);  // to frame 59, whose data are gone
  EXPECT_EQ(w_->currentFrame(), 59);
  ASSERT_TRUE(uit::pumpUntil(
      [&] { return w_->statusText().find("frame 59 of " + cut + " cannot be decoded: ") == 0; }, 10000))
      << w_->statusText();
  // The counter stays where it was put (no wrap to 0), the view keeps a
  // picture of the video's size.
  EXPECT_EQ(w_->currentFrame(), 59);
  EXPECT_EQ(w_->paintedPicture().bytes.size(), first.bytes.size());
}

TEST_F(Window, IndexingShowsItsProgressInTheStatusBar) {
  std::vector<std::string> shown;
  // Records each text pushed to the status bar, since statusText() alone would show only the
  // latest. The lambda captures nothing, so it can become a plain function pointer, and the vector
  // travels as user data.
  g_signal_connect(w_->statusBar(), "text-pushed",
                   G_CALLBACK(+[](GtkStatusbar*, guint, gchar* text, gpointer out) {
                     static_cast<std::vector<std::string>*>(out)->emplace_back(text ? text : "");
                   }),
                   &shown);
  ASSERT_NO_FATAL_FAILURE(openVideo(clip_));
  // At least three texts: the start, one percentage and the closing "Ready".
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.front(), "Indexing clip.avi...");
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Indexing clip.avi: 100 %"), shown.end());
  EXPECT_EQ(shown.back(), "Ready");
  EXPECT_EQ(w_->statusText(), "Ready");
}

TEST_F(Window, CancelledOpensKeepWhatIsLoaded) {
  ASSERT_NO_FATAL_FAILURE(openBoth());
  w_->selectLine(1);
  w_->openVideo();  // cancelled: no answer queued
  // A cancelled dialog returns before an opener is made, so opening never began.
  EXPECT_FALSE(w_->opening());
  EXPECT_EQ(w_->document().frameCount(), 100);
  w_->openScript();  // cancelled: selection cleared, list refilled from the same events
  // Unlike a cancelled video dialog, a cancelled script dialog does change something: openScript()
  // clears the selection before it asks for the file.
  EXPECT_EQ(w_->document().selectedLine(), -1);
  EXPECT_EQ(gtk_combo_box_get_active(w_->lineList()), -1);
  EXPECT_EQ(w_->lineListTexts().size(), 2u);
  EXPECT_NE(w_->document().script().headerText.find("PlayResX: 640"), std::string::npos);
  EXPECT_EQ(messageBox(), nullptr);
}

TEST_F(Window, FailuresComeUpInAMessageBoxAndChangeNothing) {
  const std::string notVideo = (scratch_ / "not a video.avi").string();
  std::ofstream(notVideo) << "this is text\n";
  const std::string missing = (scratch_ / "missing.ass").string();
  const std::string badSave = (scratch_ / "no such folder" / "out.ass").string();

  // Keyframes without a video cannot be saved: said before any dialog opens.
  openScript();
  w_->selectLine(0);
  // Without a video the current frame is 0, and the drag still writes a keyframe there. That
  // keyframe is what makes the save below refuse.
  uit::drag(w_->view(), {1}, {50, 50}, {60, 50});
  // Counted after the script was opened, so an increase could only come from the save.
  const size_t dialogs = requests_.size();
  w_->saveScript();
  EXPECT_EQ(requests_.size(), dialogs) << "no save dialog for a save that cannot be done";
  GtkWindow* box = messageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_NE(messageText(box).find("Open a video"), std::string::npos) << messageText(box);
  gtk_widget_destroy(GTK_WIDGET(box));

  ASSERT_NO_FATAL_FAILURE(openVideo(clip_));
  // Each row holds a command, the path its dialog returns and a part of the message expected. The
  // video stays loaded from here on, so the save in the last row fails at writing the file and not
  // for want of a video.
  const struct {
    std::function<void()> command;
    std::string answer;
    std::string shows;
  } cases[] = {
      {[this] { w_->openVideo(); }, notVideo, notVideo},
      {[this] { w_->openScript(); }, missing, "Cannot read " + missing},
      {[this] { w_->openScript(); }, notVideo, notVideo + " holds no script events"},
      {[this] { w_->openScript(); }, "/dev/zero", "/dev/zero is not a regular file"},
      {[this] { w_->saveScript(); }, badSave, "Cannot write " + badSave},
  };
  for (const auto& c : cases) {
    answers_.push_back(c.answer);
    c.command();
    // A failed video open reports only after its worker has finished, so the box is awaited. For
    // the script commands it is already there, and the wait ends at once.
    ASSERT_TRUE(uit::pumpUntil([] { return messageBox() != nullptr; }, 20000)) << c.answer;
    box = messageBox();
    EXPECT_NE(messageText(box).find(c.shows), std::string::npos) << messageText(box);
    gtk_widget_destroy(GTK_WIDGET(box));
    // The clip's 100 frames and the script's two lines must survive each failure.
    EXPECT_EQ(w_->document().frameCount(), 100) << c.answer;
    EXPECT_EQ(w_->document().eventCount(), 2) << c.answer;
  }
}

TEST_F(Window, SelectingALineJumpsToItsStartOnlyFromOutside) {
  ASSERT_NO_FATAL_FAILURE(openBoth());
  w_->setCurrentFrame(10);
  // Setting the combo box from here emits "changed" just as a user's choice does, so the window's
  // own handler runs.
  gtk_combo_box_set_active(w_->lineList(), 1);  // the user's choice in the list
  EXPECT_EQ(w_->document().selectedLine(), 1);
  // The second line starts at 2.00 s, and 2.00 x 25 is frame 50. Frame 10 lies before it, so the
  // selection jumps.
  EXPECT_EQ(w_->frameCounter(), 50);
  EXPECT_TRUE(gtk_widget_has_focus(w_->view()));
  // Frame 60 is 2.40 s, inside the line's 2.00 to 4.00 s, so selecting it again leaves the frame
  // alone.
  w_->setCurrentFrame(60);
  w_->selectLine(1);
  EXPECT_EQ(w_->frameCounter(), 60);
}

TEST_F(Window, DragsWriteTheToolsKeyframes) {
  ASSERT_NO_FATAL_FAILURE(openBoth());
  // The expected keyframes are written as differences from the default one, which sits at the
  // centre (320,240) with no rotation and a scale of 100.
  const Keyframe none = defaultKeyframe(640, 480);
  // Drags start at (100,100), and each pixel counts as one unit. Moving to (110,100) adds 10 to
  // posX. With both buttons the rotate tool turns 10 pixels across into rotZ 10. With the right
  // button alone, 5 pixels down give rotX 5 and 10 across give rotY 10. For scale, (110,90) gives
  // 110 and 90.
  const struct {
    int tool;  // bar button 3, 4 or 5
    std::initializer_list<int> buttons;
    GdkPoint to;
    Keyframe want;
  } cases[] = {
      {3,
       {1},
       {110, 100},
       [&] {
         Keyframe k = none;
         k.posX += 10;
         return k;
       }()},
      {3,
       {1},
       {95, 108},
       [&] {
         Keyframe k = none;
         k.posX -= 5;
         k.posY += 8;
         return k;
       }()},
      {4,
       {1, 3},
       {110, 105},
       [&] {
         Keyframe k = none;
         k.rotZ = 10;
         return k;
       }()},
      {4,
       {3},
       {110, 105},
       [&] {
         Keyframe k = none;
         k.rotX = 5;
         k.rotY = 10;
         return k;
       }()},
      {5,
       {1},
       {110, 90},
       [&] {
         Keyframe k = none;
         k.scaleX = 110;
         k.scaleY = 90;
         return k;
       }()},
      {5, {2}, {110, 90}, none},  // the middle button moves nothing
  };
  int frame = 30;
  for (const auto& c : cases) {
    openScript();  // a fresh line without keyframes
    // The frames used here, from 30 up, lie before the second line, so selecting it jumps to 50 in
    // each round.
    w_->setCurrentFrame(frame);
    w_->selectLine(1);  // jumps to frame 50
    const int at = w_->currentFrame();
    gtk_button_clicked(button(c.tool));
    EXPECT_TRUE(gtk_widget_has_focus(w_->view()));
    uit::drag(w_->view(), c.buttons, {100, 100}, c.to, 5);
    const KeyframeList& list = w_->document().keyframes(1);
    // For the middle button the keyframe list has to stay empty, not hold a keyframe equal to the
    // default.
    if (c.want == none) {
      EXPECT_TRUE(list.empty());
      continue;
    }
    // Exactly one keyframe: the moves of one drag share a frame and must add up in a single entry.
    ASSERT_EQ(list.size(), 1u) << c.tool;
    Keyframe want = c.want;
    // The expected values above carry no frame number of their own, so the frame where the drag
    // took place is filled in before comparing.
    want.frame = at;
    EXPECT_EQ(list[0], want) << "tool button " << c.tool << " to " << c.to.x << "," << c.to.y;
    ++frame;
  }
  // The last case used the scale button, and a drag that edits nothing must not change the tool.
  EXPECT_EQ(w_->tool(), Tool::scale);

  // Without a selected line a drag writes nothing.
  openScript();
  gtk_button_clicked(button(3));
  uit::drag(w_->view(), {1}, {100, 100}, {120, 100});
  EXPECT_TRUE(w_->document().keyframes(0).empty());
  EXPECT_TRUE(w_->document().keyframes(1).empty());
}

TEST_F(Window, EveryMouseMoveAsksForARedrawAndNothingElseDoes) {
  ASSERT_NO_FATAL_FAILURE(openBoth());
  ASSERT_NO_FATAL_FAILURE(waitForPaint());
  // Lets pictures that are still under way finish, so that the count taken next is a resting one.
  uit::pumpFor(100);
  RenderThread& render = w_->renderThread();
  // With nothing happening the count must stand still. If painting a picture asked for another, it
  // would keep rising during the wait that follows.
  const long long idle = render.picturesDrawn();
  uit::pumpFor(300);
  EXPECT_EQ(render.picturesDrawn(), idle) << "a paint must not ask for the next picture";
  // No line selected: the move writes nothing but is drawn.
  uit::movePointer(w_->view(), 40, 40);
  // One mouse move asks for two redraws, hence idle + 2.
  EXPECT_TRUE(uit::pumpUntil([&] { return render.picturesDrawn() >= idle + 2; }));
  EXPECT_TRUE(w_->document().keyframes(0).empty());
}

TEST_F(Window, ArrowKeysStepAndWrapWhereverTheFocusIs) {
  ASSERT_NO_FATAL_FAILURE(openVideo(clip_));
  // From frame 0 one step back wraps to 99; the two steps forward then pass 0 and end at 1.
  uit::pressKey(w_->view(), GDK_Left);
  EXPECT_EQ(w_->currentFrame(), 99);
  uit::pressKey(w_->view(), GDK_Right);
  uit::pressKey(w_->view(), GDK_Right);
  EXPECT_EQ(w_->currentFrame(), 1);
  gtk_widget_grab_focus(GTK_WIDGET(w_->lineList()));
  // A focused combo box might use the arrow key itself. The frame must step to 2 instead, and the
  // list must still have no active entry.
  uit::pressKey(GTK_WIDGET(w_->lineList()), GDK_Right);
  EXPECT_EQ(w_->currentFrame(), 2);
  EXPECT_EQ(gtk_combo_box_get_active(w_->lineList()), -1);
}

TEST_F(Window, TheJogStripStepsOneFramePerPixelAndRecentresThePointer) {
  ASSERT_NO_FATAL_FAILURE(openVideo(clip_));
  GtkAllocation a;
  gtk_widget_get_allocation(w_->jogStrip(), &a);
  // The strip is driven through the bar's coordinates, so its own offset within the bar is added
  // to its middle.
  const int cx = a.x + a.width / 2, cy = a.y + a.height / 2;
  GtkWidget* bar = w_->bar();
  uit::pressButton(bar, 1, cx - 20, cy);
  uit::movePointer(bar, cx - 20, cy, GDK_BUTTON1_MASK);  // the first move only marks the place
  EXPECT_EQ(w_->frameCounter(), 0);
  // The mark was set at cx - 20, so moving to cx - 13 is 7 pixels and steps 7 frames.
  uit::movePointer(bar, cx - 13, cy, GDK_BUTTON1_MASK);
  EXPECT_EQ(w_->frameCounter(), 7);
  // The pointer went back to the strip's centre.
  int ox = 0, oy = 0, px = 0, py = 0;
  // The pointer query gives screen coordinates, so the window's origin is added to the strip's
  // centre before comparing.
  gdk_window_get_origin(gtk_widget_get_window(bar), &ox, &oy);
  gdk_display_get_pointer(gdk_display_get_default(), nullptr, &px, &py, nullptr);
  const int centreX = a.x + a.width / 2;
  EXPECT_EQ(px, ox + centreX);
  EXPECT_EQ(py, oy + a.y + a.height / 2);
  // From the centre on, further moves count from there; outside the strip nothing.
  uit::movePointer(bar, centreX - 3, cy, GDK_BUTTON1_MASK);
  EXPECT_EQ(w_->frameCounter(), 4);
  uit::movePointer(bar, a.x + a.width + 30, cy, GDK_BUTTON1_MASK);
  EXPECT_EQ(w_->frameCounter(), 4);
  // With the button released, the same kind of move inside the strip must no longer step.
  uit::releaseButton(bar, 1, cx, cy, GDK_BUTTON1_MASK);
  uit::movePointer(bar, centreX + 10, cy);
  EXPECT_EQ(w_->frameCounter(), 4);
}

TEST_F(Window, PlayThenStopAdvancesAboutOneSecondOfFrames) {
  ASSERT_NO_FATAL_FAILURE(openVideo(clip_));
  const int before = w_->frameCounter();
  gtk_button_clicked(button(0));
  // The elapsed time is measured because pumping and clicking may take longer than the second
  // asked for, and the bounds scale with it.
  const auto start = std::chrono::steady_clock::now();
  uit::pumpFor(1000);
  gtk_button_clicked(button(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uit::pumpFor(50);  // a round that began before the stop may still finish its step
  const int advanced = w_->frameCounter() - before;
  EXPECT_FALSE(w_->renderThread().playing());
  // For exactly one second at 25 frames a second the bounds are 15 and 31 frames. That leaves room
  // for a busy machine while still catching playback that runs far too slow or too fast. The
  // clip's 100 frames are enough that the counter does not reach the end.
  EXPECT_GE(advanced, static_cast<int>(seconds * 25 * 0.6));
  EXPECT_LE(advanced, static_cast<int>(seconds * 25 * 1.2) + 1);
  uit::pumpFor(200);
  EXPECT_EQ(w_->frameCounter() - before, advanced) << "stopped means stopped";
  gtk_button_clicked(button(2));  // "T" does nothing
  EXPECT_FALSE(w_->renderThread().playing());
}

TEST_F(Window, SavesTheKeyframedScript) {
  ASSERT_NO_FATAL_FAILURE(openBoth());
  // Selecting jumps to frame 50, and the next step moves on to 55, inside the line, so that the
  // keyframe does not fall on the line's start.
  w_->selectLine(1);  // frame 50
  w_->setCurrentFrame(55);
  gtk_button_clicked(button(3));
  // Ten pixels right and four up move the default (320,240) to (330,236), the position in the
  // expected file.
  uit::drag(w_->view(), {1}, {100, 100}, {110, 96});
  const std::string out = (scratch_ / "out.ass").string();
  answers_.push_back(out);
  gtk_menu_item_activate(menuItem(w_->menuBar(), {"_File", "Save Script"}));
  EXPECT_EQ(requests_.back().kind, platform::ui::FileDialogKind::save);
  EXPECT_EQ(requests_.back().filters, "Ass File#*.ass#");
  EXPECT_EQ(messageBox(), nullptr);
  // Frame 55 is 2.20 s, so the second line is written in two pieces: 2.00 to 2.20 without tags,
  // and 2.20 to 4.00 with the keyframe's values. The section at the end keeps the undivided line,
  // the frame rate 25/1 and the keyframe itself, from which the reopened script gets its single
  // line back.
  EXPECT_EQ(
      slurp(out),
      "[Script Info]\r\nPlayResX: 640\r\nPlayResY: 480\r\n\r\n[V4+ Styles]\r\n"
      "Style: Default,DejaVu "
      "Sans,60,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,0,0,5,0,0,0,1\r\n"
      "\r\n[Events]\r\n"
      "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0000,0000,0000,,MMMMM\r\n"
      "Dialogue: 0,0:00:02.00,0:00:02.20,Default,,0000,0000,0000,,second\r\n"
      "Dialogue: 0,0:00:02.20,0:00:04.00,Default,,0000,0000,0000,,{\\pos(330,236)\\frx0.000000\\fry0.000000"
      "\\frz0.000000\\fscx100.000000\\fscy100.000000}second\r\n"
      "\r\n[framepin Keyframes]\r\n"
      "Line: 25/1,0,0:00:02.00,0:00:04.00,Default,,0000,0000,0000,,second\r\n"
      "Keyframe: 55:330,236,0,0,0,100,100\r\n");
  // The dialog started from the loaded script; the title names the saved one.
  EXPECT_EQ(requests_.back().initialPath, script_);
  EXPECT_STREQ(gtk_window_get_title(w_->window()), "framepin - out.ass");
  EXPECT_FALSE(w_->document().modified());

  // Reopened, the line is one line again with its keyframe.
  answers_.push_back(out);
  w_->openScript();
  ASSERT_EQ(w_->document().eventCount(), 2);
  ASSERT_EQ(w_->document().keyframes(1).size(), 1u);
  EXPECT_EQ(w_->document().keyframes(1)[0].posX, 330);
  EXPECT_EQ(w_->lineListTexts()[1], "Default | 0:00:02.00 | second");
  EXPECT_TRUE(questions_.empty()) << "nothing was unsaved";
}

TEST_F(Window, UnsavedKeyframesAreAskedAboutBeforeTheyGo) {
  ASSERT_NO_FATAL_FAILURE(openBoth());
  EXPECT_STREQ(gtk_window_get_title(w_->window()), "framepin - lines.ass");
  w_->selectLine(1);
  gtk_button_clicked(button(3));
  uit::drag(w_->view(), {1}, {100, 100}, {110, 96});
  ASSERT_TRUE(w_->document().modified());

  // Cancel keeps everything: the window stays, the script too.
  saveAnswers_ = {SaveChanges::cancel, SaveChanges::cancel};
  // Each refused command uses up one of the two queued answers: first close(), then openScript().
  // The two questions counted below show that each asked once.
  EXPECT_FALSE(w_->close());
  EXPECT_FALSE(closed_);
  const size_t dialogs = requests_.size();
  w_->openScript();
  EXPECT_EQ(requests_.size(), dialogs) << "a cancelled question opens no dialog";
  // The keyframe survives because openScript() returns before it clears the selection or loads a
  // file.
  EXPECT_EQ(w_->document().keyframes(1).size(), 1u);
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0], "Save changes to lines.ass?");

  // Save writes the script's own file at once, without a dialog, then closes.
  saveAnswers_ = {SaveChanges::save};
  // Leaving by the menu takes the same way through close() as a direct call. The unchanged dialog
  // count afterwards shows that the save went to the known path.
  gtk_menu_item_activate(menuItem(w_->menuBar(), {"_File", "E_xit"}));
  EXPECT_TRUE(closed_);
  EXPECT_EQ(requests_.size(), dialogs);
  // Selecting the line jumped to frame 50 and the drag followed there, so the keyframe is written
  // for 50, at (330,236).
  EXPECT_NE(slurp(script_).find("Keyframe: 50:330,236,0,0,0,100,100\r\n"), std::string::npos)
      << slurp(script_);
}

TEST_F(Window, AScriptWithoutResolutionIsPlacedAtWhatPlayersAssumeAndSaysSo) {
  const std::string bare = (scratch_ / "bare.ass").string();
  // Neither PlayResX nor PlayResY is given, so the size has to be assumed, and the note about it
  // is the text checked next.
  std::ofstream(bare, std::ios::binary) << "[Events]\r\nDialogue: 0,0:00:00.00,0:00:01.00,X,,0,0,0,,a\r\n";
  answers_.push_back(bare);
  w_->openScript();
  EXPECT_EQ(w_->statusText(),
            bare + " sets no PlayResX or PlayResY: it is placed at 384 x 288, as players assume.");
  EXPECT_EQ(messageBox(), nullptr) << "said in the status bar, not in a box";
  w_->selectLine(0);
  uit::drag(w_->view(), {1}, {50, 50}, {60, 55});
  // The drag starts from the centre of 384 x 288, not from (0,0).
  ASSERT_EQ(w_->document().keyframes(0).size(), 1u);
  // The centre of 384 x 288 is (192,144); the drag adds 10 and 5, which gives (202,149).
  EXPECT_EQ(w_->document().keyframes(0)[0].posX, 202);
  EXPECT_EQ(w_->document().keyframes(0)[0].posY, 149);
}

TEST_F(Window, ShowsWhereTheUserIs) {
  // Before a video: the view says what to do, the frame pane says no video.
  EXPECT_EQ(w_->blankViewText(), "File > Open Video");
  // ... and paints it: white letters at the middle of the blue view.
  auto whiteInMiddle = [&] {
    GtkAllocation a;
    gtk_widget_get_allocation(w_->view(), &a);
    gtk_widget_queue_draw(w_->view());
    // A condition that is never true simply pumps the main loop for the given time, so that the
    // queued redraw is painted before the pixels are read.
    uit::pumpUntil([] { return false; }, 100);
    // Reads a 160 x 30 patch around the middle of the view, large enough to hold part of the hint.
    GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(w_->view()), nullptr,
                                                 a.width / 2 - 80, a.height / 2 - 15, 0, 0, 160, 30);
    int white = 0;
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 160; ++x) {
        const guchar* p = gdk_pixbuf_get_pixels(pb) + y * stride + x * n;
        // The comparison is worth 0 or 1, so the sum counts the nearly white pixels.
        white += p[0] > 200 && p[1] > 200 && p[2] > 200;
      }
    g_object_unref(pb);
    return white;
  };
  EXPECT_GT(whiteInMiddle(), 20);
  EXPECT_EQ(w_->framePaneText(), "No video");
  EXPECT_STREQ(gtk_window_get_title(w_->window()), "framepin");
  ASSERT_NO_FATAL_FAILURE(openBoth());
  EXPECT_EQ(w_->blankViewText(), "");
  ASSERT_NO_FATAL_FAILURE(waitForPaint());
  EXPECT_EQ(whiteInMiddle(), 0) << "the red and green clip, no hint";
  // The pane follows the pictures as they arrive.
  w_->setCurrentFrame(55);
  // Frame 55 at 25 frames a second is 2.20 s. The text arrives with the picture from the render
  // thread, so it is awaited.
  EXPECT_TRUE(uit::pumpUntil([&] { return w_->framePaneText() == "Frame 55 of 100  0:00:02.20"; }))
      << w_->framePaneText();
  // 55 - 56 is -1, which wraps to 99, or 3.96 s. No wait is needed here because stepFrame()
  // updates the pane itself.
  w_->stepFrame(-56);
  EXPECT_EQ(w_->framePaneText(), "Frame 99 of 100  0:00:03.96");

  // The active tool's face carries a red frame; the others do not.
  auto redAt = [&](int i) {
    GtkWidget* b = GTK_WIDGET(button(i));
    GtkAllocation a;
    gtk_widget_get_allocation(b, &a);
    uit::pumpUntil([] { return false; }, 100);
    // A GtkButton draws on its parent's window, so the patch has to start at the button's own
    // offset within that window.
    GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(b), nullptr, a.x, a.y, 0, 0,
                                                 a.width, a.height);
    int red = 0;
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const guchar* p = px + y * stride + x * n;
        // Counts clearly red pixels; over the whole face, more than 20 of them mean that the frame
        // is there.
        red += p[0] > 180 && p[1] < 80 && p[2] < 80;
      }
    g_object_unref(pb);
    return red;
  };
  // The tool is set directly here and by a click further down, and both ways have to move the red
  // frame.
  w_->setTool(Tool::rotate);
  EXPECT_GT(redAt(4), 20);
  EXPECT_EQ(redAt(3), 0);
  gtk_button_clicked(button(5));
  EXPECT_GT(redAt(5), 20);
  EXPECT_EQ(redAt(4), 0);
}

TEST_F(Window, TheViewShowsTheVideoWithTheLineOverIt) {
  ASSERT_NO_FATAL_FAILURE(openBoth());
  w_->selectLine(0);  // 0:00:00.00 to 0:00:01.00, at frame 0
  ASSERT_NO_FATAL_FAILURE(waitForPaint());
  uit::pumpFor(100);
  auto shot = uit::screenshot(w_->view());
  ASSERT_TRUE(shot);
  const int width = gdk_pixbuf_get_width(shot.get()), height = gdk_pixbuf_get_height(shot.get());
  const int stride = gdk_pixbuf_get_rowstride(shot.get()), channels = gdk_pixbuf_get_n_channels(shot.get());
  const guchar* px = gdk_pixbuf_get_pixels(shot.get());
  // The address of a pixel is the row times the stride plus the column times the channel count;
  // the stride may be longer than the row's pixels.
  auto at = [&](int x, int y) { return px + y * stride + x * channels; };
  // The clip is red above and green below; the white line sits in the middle.
  const guchar* top = at(width / 10, height / 10);
  EXPECT_GT(top[0], 200);
  EXPECT_LT(top[1], 60);
  const guchar* bottom = at(width / 10, height * 9 / 10);
  EXPECT_LT(bottom[0], 60);
  EXPECT_GT(bottom[1], 100);
  int white = 0;
  // The search covers the middle fifth of the height and the middle half of the width, where the
  // centred text falls. The clip has only red and green there, so white can come only from the
  // line.
  for (int y = height * 2 / 5; y < height * 3 / 5; ++y)
    for (int x = width / 4; x < width * 3 / 4; ++x) {
      const guchar* p = at(x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
    }
  EXPECT_GT(white, 200) << "the line is drawn over the video";
}

TEST_F(Window, PicturesFollowTheViewsSize) {
  ASSERT_NO_FATAL_FAILURE(openVideo(clip_));
  ASSERT_NO_FATAL_FAILURE(waitForPaint());
  gtk_window_resize(w_->window(), 700, 500);
  GtkAllocation a;
  ASSERT_TRUE(uit::pumpUntil([&] {
    gtk_widget_get_allocation(w_->view(), &a);
    const Picture& p = w_->paintedPicture();
    return a.width < 700 && p.width == a.width && p.height == a.height;
  }));
}

TEST_F(Window, ALargeVideoOpensStepsDragsAndResizes) {
  // Every picture takes the path of those beyond 5K here: let go once in
  // the texture, and scaled to the view when that is smaller.
  Preview::setLargeFrameBytesForTests(0);
  // The limit is static and would carry over into later tests. The destructor puts it back even
  // when a failed assertion leaves the test early.
  struct Restore {
    ~Restore() { Preview::setLargeFrameBytesForTests(size_t{64} << 20); }
  } restore;
  ASSERT_NO_FATAL_FAILURE(openBoth());
  w_->selectLine(1);  // jumps to frame 50
  // Two steps back and two forward end where they began, so frame 50 shows that no step was lost.
  for (guint key : {GDK_Left, GDK_Left, GDK_Right, GDK_Right}) uit::pressKey(w_->view(), key);
  ASSERT_EQ(w_->currentFrame(), 50);
  gtk_button_clicked(button(3));
  uit::drag(w_->view(), {1}, {100, 100}, {110, 100}, 5);
  EXPECT_EQ(w_->document().keyframes(1).size(), 1u);
  // A view larger than the 320 x 240 clip, then one smaller (the window
  // shrinks as far as its widgets let it).
  const struct {
    int width, height;
    bool smaller;
  } sizes[] = {{700, 500, false}, {200, 150, true}};
  GtkAllocation before;
  gtk_widget_get_allocation(w_->view(), &before);
  // The first size makes the view larger than the clip and the second makes it smaller, so both
  // directions of scaling are painted.
  for (const auto& size : sizes) {
    gtk_window_resize(w_->window(), size.width, size.height);
    GtkAllocation a;
    // Until the resize has come through and its picture is painted.
    ASSERT_TRUE(uit::pumpUntil([&] {
      // The allocation has to differ from the previous one, because the old picture already fits
      // the old size and the wait would otherwise end before the resize came through. The view
      // must also be on the expected side of 320 x 240, and the painted picture must match it
      // exactly.
      gtk_widget_get_allocation(w_->view(), &a);
      const Picture& p = w_->paintedPicture();
      return (a.width != before.width || a.height != before.height) &&
             (a.width < 320 || a.height < 240) == size.smaller && p.width == a.width && p.height == a.height;
    })) << a.width
        << "x" << a.height;
    before = a;
    ASSERT_NO_FATAL_FAILURE(waitForPaint());
    const Picture& p = w_->paintedPicture();
    // The clip is red above and green below (BGRA).
    const uint8_t* top = p.pixel(p.width / 10, p.height / 10);
    const uint8_t* bottom = p.pixel(p.width / 10, p.height * 9 / 10);
    // In BGRA order byte 2 is red and byte 1 is green: above, red is high and green low; below,
    // the other way round.
    EXPECT_TRUE(top[2] > 200 && top[1] < 60) << a.width << "x" << a.height;
    EXPECT_TRUE(bottom[1] > 100 && bottom[2] < 60) << a.width << "x" << a.height;
  }
}

TEST_F(Window, ClosingWhileIndexingStopsTheWorkerFirst) {
  answers_.push_back(clip_);
  w_->openVideo();
  // Still opening for certain: finishOpening() runs on the main loop, which has not been pumped
  // since the command.
  EXPECT_TRUE(w_->opening());
  // Nothing is modified, so close() asks no question and goes straight to stopping the worker.
  w_->close();
  EXPECT_FALSE(w_->opening());
  EXPECT_TRUE(closed_);
  uit::pumpFor(100);  // whatever the worker had posted is dropped
  EXPECT_FALSE(w_->document().hasVideo());
  EXPECT_EQ(messageBox(), nullptr);
}

TEST_F(Window, AboutBoxAndExit) {
  gtk_menu_item_activate(menuItem(w_->menuBar(), {"_Help", "_About framepin..."}));
  GtkWindow* about = uit::findWindowByTitle("About framepin");
  ASSERT_NE(about, nullptr);
  const std::string texts = uit::labelTexts(GTK_WIDGET(about));
  EXPECT_NE(texts.find("Beta 1.0"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Gewähr"), std::string::npos) << texts;
  EXPECT_NE(texts.find("warranty"), std::string::npos) << texts;
  EXPECT_NE(texts.find("OK"), std::string::npos) << texts;
  // Closing it with "OK".
  GtkWidget* ok = nullptr;
  // The lambda calls itself, so it needs a named std::function. gtk_container_foreach takes a
  // plain function pointer, which is why the inner lambda captures nothing and gets the address of
  // find as its data.
  std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
    if (GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "OK") == 0) ok = w;
    if (GTK_IS_CONTAINER(w))
      gtk_container_foreach(
          GTK_CONTAINER(w), [](GtkWidget* c, gpointer f) { (*static_cast<decltype(find)*>(f))(c); }, &find);
  };
  find(GTK_WIDGET(about));
  ASSERT_NE(ok, nullptr);
  // The box runs without a loop of its own, so the test can click OK directly and then see that
  // the window is gone.
  gtk_button_clicked(GTK_BUTTON(ok));
  uit::pumpFor(50);
  EXPECT_EQ(uit::findWindowByTitle("About framepin"), nullptr);

  gtk_menu_item_activate(menuItem(w_->menuBar(), {"_File", "E_xit"}));
  EXPECT_TRUE(closed_);
  // Leaving only hides the window; the object still exists here, and TearDown() destroys it.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w_->window())));
}

}  // namespace
}  // namespace framepin
