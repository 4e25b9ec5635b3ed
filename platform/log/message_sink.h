// platform/log: the one place where messages of the libraries we use
// (libass, libav*, libsmbclient, GLib and GTK) and of our own background
// work go. A library never prints into the user's console on its own: its
// messages are posted here, kept in a small ring of recent messages, and
// printed to standard error only when the user asked for it with
// SUITE_LOG=1 (or a level: SUITE_LOG=debug|info|warning|error). A program
// or a test may install a handler of its own.
//
// Thread safety: every function may be called from any thread. A handler
// runs on the posting thread, under the sink's lock: it must not post.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Level { debug, info, warning, error };

struct Message {
  std::string source;  // "libass", "libav", "smb", "gtk", or a module name
  Level level = Level::info;
  std::string text;    // one message, without a trailing line end
};

using Handler = std::function<void(const Message&)>;

// Posts one message. A trailing line end of `text` is dropped.
void post(std::string_view source, Level level, std::string_view text);

// printf-style convenience for C callbacks (libav, libass hand a va_list).
void vpostf(std::string_view source, Level level, const char* format, va_list args);

// Replaces the handler (empty: the default, which keeps and maybe prints);
// returns the previous one.
Handler setHandler(Handler handler);

// The most recent messages, oldest first (at most 256 are kept).
std::vector<Message> recent();

const char* levelName(Level level);

// For tests: collects every message posted while it lives (the handler in
// force before is restored afterwards and does not see them).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Message> messages() const;
  // True when some message from `source` contains `part`.
  bool saw(std::string_view source, std::string_view part) const;

 private:
  Handler previous_;
  struct State;
  State* state_;
};

}  // namespace platform::log
