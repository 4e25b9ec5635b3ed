/*
 * Formats printf-style text and implements two consoles: one over a file descriptor and a stdio
 * stream, and the line reader of the in-memory one. print() expands its arguments through vformat
 * and hands the result to the virtual write(), so it works on either console. Terminal input is
 * read unbuffered, while output goes through the stream, which is flushed after each write and
 * before input is awaited.
 */
#include "console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace platform::console {

std::string vformat(const char* fmt, va_list args) {
  va_list again;
  // The first vsnprintf uses up args, so a second pass over long text needs its own copy.
  va_copy(again, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  // n leaves out the terminator: 255 characters still fit the buffer, while 256 take the second
  // pass into 257 bytes, cut back to 256.
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

namespace {

class TerminalConsole final : public Console {
 public:
  TerminalConsole(int inFd, std::FILE* out) : inFd_(inFd), out_(out) {}

  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), out_);
    // The console shows progress dots and prompts without a line end.
    std::fflush(out_);
  }

  std::optional<std::string> readLine() override {
    std::fflush(out_);
    std::string line;
    char c;
    for (;;) {
      // Taking single bytes leaves whatever follows the newline in the descriptor for the next
      // readLine or waitKey.
      ssize_t n = ::read(inFd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // End of input and a read error both hand out a partial last line; none is returned only
      // when nothing was gathered.
      if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  void waitKey() override {
    std::fflush(out_);
    termios saved;
    // Not a terminal: nobody can press a key, so there is nothing to wait for.
    if (!::isatty(inFd_) || ::tcgetattr(inFd_, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With VMIN 1 and VTIME 0 read blocks until one byte arrives, without a timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(inFd_, TCSANOW, &raw) != 0) return;
    // A silent wait looks like a hang.
    write(kKeyPrompt);
    char c;
    while (::read(inFd_, &c, 1) < 0 && errno == EINTR) {
    }
    ::tcsetattr(inFd_, TCSANOW, &saved);
    write("\n");
  }

 private:
  int inFd_;
  std::FILE* out_;
};

}  // namespace

void Console::print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  write(text);
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  return text;
}

std::unique_ptr<Console> makeTerminalConsole(int inFd, std::FILE* out) {
  return std::make_unique<TerminalConsole>(inFd, out);
}

std::optional<std::string> BufferConsole::readLine() {
  if (inputPos_ >= input_.size()) return std::nullopt;
  size_t end = input_.find('\n', inputPos_);
  std::string line = input_.substr(inputPos_, end == std::string::npos ? std::string::npos : end - inputPos_);
  // For "a\nb" the position goes from 0 to 2 and then to 3, the size, where the next call returns
  // none.
  inputPos_ = end == std::string::npos ? input_.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace platform::console
