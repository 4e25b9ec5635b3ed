/*
 * Routes each posted message through one process-wide sink guarded by a mutex: to the installed
 * handler if there is one, otherwise to a bounded queue and, from a level set in the environment,
 * to standard error. vpostf formats its text and passes it to post. Capture installs its own
 * handler and puts the previous one back on destruction, so nested captures must end in reverse
 * order of creation.
 */
#include "message_sink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "mutex.h"

namespace platform::log {
namespace {

using platform::threads::Mutex;
using platform::threads::MutexLock;

constexpr std::size_t kKept = 256;

// The level from which SUITE_LOG prints; above error means never.
int printThreshold() {
  const char* v = std::getenv("SUITE_LOG");
  // 4 is one above Level::error (3), so no level passes the comparison in post.
  if (!v || !*v || std::strcmp(v, "0") == 0) return 4;
  if (std::strcmp(v, "debug") == 0) return 0;
  if (std::strcmp(v, "info") == 0 || std::strcmp(v, "1") == 0) return 1;
  if (std::strcmp(v, "warning") == 0) return 2;
  // Any other value, "error" included, prints errors only.
  return 3;
}

struct Sink {
  Mutex mu;
  Handler handler GUARDED_BY(mu);
  std::deque<Message> kept GUARDED_BY(mu);
  // Read once, when the sink is first used; later changes to SUITE_LOG have no effect.
  const int threshold = printThreshold();
};

Sink& sink() {
  static Sink* s = new Sink;  // never destroyed: threads may post during exit
  return *s;
}

}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
  }
  return "?";
}

void post(std::string_view source, Level level, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  Message m{std::string(source), level, std::string(text)};
  Sink& s = sink();
  MutexLock lock(s.mu);
  // A handler takes the message over: it is then neither printed nor kept for recent().
  if (s.handler) {
    s.handler(m);
    return;
  }
  if (static_cast<int>(level) >= s.threshold)
    std::fprintf(stderr, "[%s %s] %s\n", m.source.c_str(), levelName(level), m.text.c_str());
  // This moves m away, so the printing above has to come first.
  s.kept.push_back(std::move(m));
  if (s.kept.size() > kKept) s.kept.pop_front();
}

void vpostf(std::string_view source, Level level, const char* format, va_list args) {
  char buf[1024];
  va_list copy;
  // Long text is formatted twice and each pass consumes its va_list, so the first works on a copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(buf, sizeof buf, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    post(source, level, std::string_view(buf, static_cast<std::size_t>(n)));
    return;
  }
  // The extra byte takes the terminator and is cut off again below.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<std::size_t>(n));
  post(source, level, big);
}

Handler setHandler(Handler handler) {
  Sink& s = sink();
  MutexLock lock(s.mu);
  Handler old = std::move(s.handler);
  s.handler = std::move(handler);
  return old;
}

std::vector<Message> recent() {
  Sink& s = sink();
  MutexLock lock(s.mu);
  return {s.kept.begin(), s.kept.end()};
}

struct Capture::State {
  Mutex mu;
  std::vector<Message> got GUARDED_BY(mu);
};

Capture::Capture() : state_(new State) {
  State* st = state_;
  previous_ = setHandler([st](const Message& m) {
    MutexLock lock(st->mu);
    st->got.push_back(m);
  });
}

Capture::~Capture() {
  // The handler must be replaced before the state is freed. Handlers run under the sink's lock,
  // which setHandler also takes, so once it returns no thread is still using the state.
  setHandler(std::move(previous_));
  delete state_;
}

std::vector<Message> Capture::messages() const {
  MutexLock lock(state_->mu);
  return state_->got;
}

bool Capture::saw(std::string_view source, std::string_view part) const {
  MutexLock lock(state_->mu);
  for (const Message& m : state_->got)
    if (m.source == source && m.text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace platform::log
