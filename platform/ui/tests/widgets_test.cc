// Message boxes, dialog units and the GObject handle, on real GTK widgets.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "dialog_units.h"
#include "gobject_ref.h"
#include "message_box.h"
#include "ui_testing.h"

namespace {

namespace uit = platform::ui::testing;
using platform::ui::GObjectRef;

// Opens the display before each test; a failure here keeps the test body from running.
class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(uit::openDisplay(&why)) << why;
  }
};

// Pure arithmetic, so it needs no display and no fixture.
TEST(DialogUnits, MapOneAndAHalfByOneAndFiveEighthsPixelsRounded) {
  struct Case {
    double units;
    int x, y;
  } cases[] = {{0, 0, 0},    {1, 2, 2},       {9, 14, 15},     {16, 24, 26},
               {55, 83, 89}, {200, 300, 325}, {320, 480, 520}, {-3, -5, -5}};
  // 9 units give 13.5 and 14.625, rounded to 14 and 15. Halves round away from zero on both sides:
  // 55 x 1.5 = 82.5 becomes 83, and -3 x 1.5 = -4.5 becomes -5.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ui::dialogUnitsToPixelsX(c.units), c.x) << c.units;
    EXPECT_EQ(platform::ui::dialogUnitsToPixelsY(c.units), c.y) << c.units;
  }
}

TEST_F(Widgets, PlaceInDialogPutsAWidgetAtItsPixels) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  GtkWidget* button = gtk_button_new_with_label("P");
  platform::ui::placeInDialog(GTK_FIXED(fixed), button, {137, 0, 14, 16});
  gtk_widget_show_all(window);
  // The allocation is read only once the button is mapped, when layout has given it its place and
  // size.
  ASSERT_TRUE(uit::pumpUntil([&] { return gtk_widget_get_mapped(button); }));
  GtkAllocation a;
  gtk_widget_get_allocation(button, &a);
  EXPECT_EQ(a.x, 206);  // 137 x 1.5 = 205.5
  EXPECT_EQ(a.y, 0);
  // 14 x 1.5 = 21 and 16 x 1.625 = 26, both exact.
  EXPECT_EQ(a.width, 21);
  EXPECT_EQ(a.height, 26);
  gtk_widget_destroy(window);
}

// A new widget starts with a floating reference, which the handle must take over, while a new
// pixbuf starts with an ordinary one. Either way the count must be 1: a second reference would
// leak the object.
TEST_F(Widgets, AdoptingAFloatingWidgetSinksItAndAPixbufKeepsItsOneReference) {
  bool labelGone = false, pixbufGone = false;
  // A weak reference does not add to the count, so it can report the object's end without delaying
  // it.
  auto gone = +[](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; };
  {
    GObjectRef<GtkWidget> label(gtk_label_new("x"));
    g_object_weak_ref(G_OBJECT(label.get()), gone, &labelGone);
    EXPECT_FALSE(g_object_is_floating(label.get()));
    EXPECT_EQ(G_OBJECT(label.get())->ref_count, 1u);
    // Unlike the constructor, shared() adds a reference of its own, which reset() gives back.
    GObjectRef<GtkWidget> again = GObjectRef<GtkWidget>::shared(label.get());
    EXPECT_EQ(G_OBJECT(label.get())->ref_count, 2u);
    again.reset();

    GObjectRef<GdkPixbuf> pb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4));
    g_object_weak_ref(G_OBJECT(pb.get()), gone, &pixbufGone);
    EXPECT_EQ(G_OBJECT(pb.get())->ref_count, 1u);
    // Moving hands over the reference: the source becomes empty and the object lives on.
    GObjectRef<GdkPixbuf> moved = std::move(pb);
    EXPECT_FALSE(pb);
    EXPECT_FALSE(pixbufGone);
  }
  EXPECT_TRUE(labelGone);
  EXPECT_TRUE(pixbufGone);
}

// askYesNo blocks in its own loop, so the answer has to come from a timer set beforehand. The
// timer looks for a visible message dialog every 10 ms, answers it and then removes itself.
// Closing the box by the window manager counts as no.
TEST_F(Widgets, AYesNoQuestionAnswersWhatWasClicked) {
  for (gint response : {GTK_RESPONSE_YES, GTK_RESPONSE_NO, GTK_RESPONSE_DELETE_EVENT}) {
    g_timeout_add(
        10,
        [](gpointer r) -> gboolean {
          GList* all = gtk_window_list_toplevels();
          for (GList* l = all; l; l = l->next) {
            if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
              gtk_dialog_response(GTK_DIALOG(l->data), GPOINTER_TO_INT(r));
              // The list must be freed on both ways out; the windows in it are not owned.
              g_list_free(all);
              return FALSE;
            }
          }
          g_list_free(all);
          return TRUE;  // not shown yet
        },
        GINT_TO_POINTER(response));
    EXPECT_EQ(platform::ui::askYesNo(nullptr, "Create it?"), response == GTK_RESPONSE_YES) << response;
  }
}

TEST_F(Widgets, TheReplaceQuestionKeepsTheFileUnlessReplaceIsPressed) {
  // Keys reach the box as a user's would: Enter takes the default, Escape closes.
  enum Answer { enter, escape, replaceButton };
  for (Answer a : {enter, escape, replaceButton}) {
    g_timeout_add(
        10,
        [](gpointer answer) -> gboolean {
          GtkWindow* box = uit::visibleMessageBox();
          // Keys are sent only to a mapped box; until then the timer keeps trying.
          if (!box || !gtk_widget_get_mapped(GTK_WIDGET(box))) return TRUE;  // not shown yet
          switch (GPOINTER_TO_INT(answer)) {
            case enter:
              uit::pressKey(GTK_WIDGET(box), GDK_KEY_Return);
              break;
            case escape:
              uit::pressKey(GTK_WIDGET(box), GDK_KEY_Escape);
              break;
            default:
              // Clicks the real button, found by its response id, instead of sending the response
              // directly, so the button's own wiring is tested too.
              gtk_button_clicked(
                  GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT)));
          }
          return FALSE;
        },
        GINT_TO_POINTER(a));
    EXPECT_EQ(platform::ui::askReplace(nullptr, "/x/song.ass"), a == replaceButton) << a;
  }
}

TEST_F(Widgets, TheFileErrorBoxNamesTheFileAndTheReasonAndClosesOnOK) {
  EXPECT_EQ(platform::ui::describeFileError("/x/song.ass", ENOENT), "/x/song.ass: No such file or directory");
  // A name that is not UTF-8 is still shown (with a replacement character).
  EXPECT_NE(platform::ui::describeFileError("/x/\xff.ass", EACCES).find(".ass: Permission denied"),
            std::string::npos);

  // Returns while the box is still open, so the test pumps the loop itself until the box is
  // mapped.
  GtkWidget* box = platform::ui::showFileError(nullptr, "stackwise", "Cannot write", "/x/out.ass", EACCES);
  bool destroyed = false;
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) { *static_cast<bool*>(d) = true; }),
                   &destroyed);
  ASSERT_TRUE(uit::pumpUntil([&] { return gtk_widget_get_mapped(box); }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "stackwise");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
  EXPECT_NE(uit::labelTexts(box).find("Cannot write /x/out.ass: Permission denied"), std::string::npos);
  // The response is handled inside this call, so the flag is set without pumping; `box` must not
  // be used afterwards.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(destroyed);
}

TEST_F(Widgets, TheAboutBoxFrameHasItsSizeIconLinesAndOK) {
  // AboutBox only borrows the icon, so this handle keeps it alive while the box is built.
  GObjectRef<GdkPixbuf> icon(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32));
  platform::ui::AboutBox about;
  about.title = "Info";
  about.icon = icon.get();
  about.lines = {"tool Version 1.0", "credits"};
  about.widthUnits = 235;
  about.heightUnits = 55;
  GtkWidget* box = platform::ui::showAboutBox(nullptr, about);
  ASSERT_TRUE(uit::pumpUntil([&] { return gtk_widget_get_mapped(box); }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Info");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
  GtkAllocation a;
  gtk_widget_get_allocation(box, &a);
  // 235 x 1.5 = 352.5 rounds to 353, and 55 x 1.625 = 89.375 to 89. The text may need more room,
  // hence the lower bounds.
  EXPECT_GE(a.width, 353);  // at least 235 x 1.5 and 55 x 1.625 px
  EXPECT_GE(a.height, 89);
  // The button's own label is collected as well, after the text lines.
  EXPECT_EQ(uit::labelTexts(box), "tool Version 1.0\ncredits\nOK");
  bool destroyed = false;
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) { *static_cast<bool*>(d) = true; }),
                   &destroyed);
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(destroyed);
}

}  // namespace
