/*
 * Checks that closures posted from a worker run on the GTK main thread in posting order, that they
 * are dropped once their widget is destroyed, and that GLib warnings reach the log sink. The test
 * body is itself the main thread, so it has to pump the loop for posted work to run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "main_thread.h"
#include "message_sink.h"
#include "ui_testing.h"

using platform::ui::MainThreadPoster;
namespace uit = platform::ui::testing;

namespace {
void needDisplay() {
  std::string why;
  ASSERT_TRUE(uit::openDisplay(&why)) << why;
}
}  // namespace

TEST(MainThreadPoster, RunsPostsFromWorkersOnTheMainThreadInOrder) {
  needDisplay();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  MainThreadPoster poster(window);
  const std::thread::id mainId = std::this_thread::get_id();
  std::vector<int> order;  // touched on the main thread only
  bool allOnMain = true;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      poster.post([&, i] {
        order.push_back(i);
        allOnMain = allOnMain && std::this_thread::get_id() == mainId;
      });
  });
  // Joined before pumping, so all 100 closures have been posted when the loop first runs.
  worker.join();
  EXPECT_TRUE(uit::pumpUntil([&] { return order.size() == 100; }));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  gtk_widget_destroy(window);
}

TEST(MainThreadPoster, DropsWorkPostedForADestroyedWidget) {
  needDisplay();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  MainThreadPoster poster(window);
  std::atomic<int> ran{0};
  poster.post([&] { ++ran; });  // queued before the destroy: must not run
  gtk_widget_destroy(window);
  EXPECT_FALSE(poster.alive());
  // This post comes after the destroy and from another thread, so it meets a widget that is
  // already gone.
  std::thread late([&] { poster.post([&] { ++ran; }); });
  late.join();
  // Gives a closure that was wrongly kept the time to run and be counted.
  uit::pumpFor(50);
  EXPECT_EQ(ran.load(), 0);
}

TEST(MainThreadPoster, GLibWarningsGoToTheSink) {
  needDisplay();
  // Must exist before the warning is raised, or the message would not be captured.
  platform::log::Capture capture;
  platform::ui::routeGLibMessages();
  g_warning("a test warning %d", 7);
  bool found = false;
  for (const auto& m : capture.messages())
    found = found || (m.source == "glib" && m.text == "a test warning 7" &&
                      m.level == platform::log::Level::warning);
  EXPECT_TRUE(found);
}
