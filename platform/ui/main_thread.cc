#include "main_thread.h"

#include <atomic>
#include <mutex>

#include "message_sink.h"

namespace platform::ui {

struct MainThreadPoster::State {
  // Written on the main thread by the destroy handler, read there by the
  // idle callbacks; atomic because post() reads nothing else of it and a
  // poster may be destroyed while idles are pending.
  std::atomic<bool> alive{true};
  GtkWidget* owner = nullptr;
  gulong handler = 0;
};

namespace {

// GLib hands a posted function over through its own locks, which
// ThreadSanitizer cannot see in the uninstrumented library; taking this one
// around the hand-over on both sides makes it visible. It is held only for
// an allocation or not at all.
std::mutex& handoverLock() {
  static std::mutex lock;
  return lock;
}

struct Posted {
  std::shared_ptr<MainThreadPoster::State> state;
  std::function<void()> fn;
};

gboolean runPosted(gpointer data) {
  { std::lock_guard<std::mutex> lock(handoverLock()); }
  auto* p = static_cast<Posted*>(data);
  if (p->state->alive.load()) p->fn();
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) { delete static_cast<Posted*>(data); }

void onOwnerDestroyed(GtkWidget*, gpointer data) {
  static_cast<MainThreadPoster::State*>(data)->alive.store(false);
}

}  // namespace

MainThreadPoster::MainThreadPoster(GtkWidget* owner) : state_(std::make_shared<State>()) {
  state_->owner = owner;
  state_->handler = g_signal_connect(owner, "destroy", G_CALLBACK(onOwnerDestroyed), state_.get());
}

MainThreadPoster::~MainThreadPoster() {
  if (state_->alive.load()) g_signal_handler_disconnect(state_->owner, state_->handler);
  // Functions still queued must not run for an owner nobody tracks any more.
  state_->alive.store(false);
}

void MainThreadPoster::post(std::function<void()> fn) const {
  if (!state_->alive.load()) return;
  // g_idle_add_full is safe from any thread; the destroy notify frees the
  // function also when the loop never runs it.
  Posted* posted = nullptr;
  {
    std::lock_guard<std::mutex> lock(handoverLock());
    posted = new Posted{state_, std::move(fn)};
  }
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runPosted, posted, freePosted);
}

bool MainThreadPoster::alive() const { return state_->alive.load(); }

namespace {

void toSink(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
  using platform::log::Level;
  Level level = Level::debug;
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    level = Level::error;
  else if (flags & G_LOG_LEVEL_WARNING)
    level = Level::warning;
  else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
    level = Level::info;
  platform::log::post(domain ? domain : "glib", level, message ? message : "");
}

}  // namespace

void routeGLibMessages() { g_log_set_default_handler(toSink, nullptr); }

}  // namespace platform::ui
