// platform/console: the console of the scripter programs. Formatted output,
// line input and a key wait, behind one small interface so that the engine
// can write to a real terminal or to a buffer a test reads back.
//
// The terminal console reads one key without echo when its input is a
// terminal and returns from the key wait at once when it is not (pipes,
// batch runs, CI), so that no run ever hangs on a missing key press.
//
// Thread safety: a Console is not thread-safe; one console per run.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::console {

class Console {
 public:
  virtual ~Console() = default;

  // Writes `text` byte for byte (no line-end conversion) and makes it visible.
  virtual void write(std::string_view text) = 0;

  // One line of input without its line end; none at end of input.
  virtual std::optional<std::string> readLine() = 0;

  // Waits for one key press and discards the key.
  virtual void waitKey() = 0;

  // printf-style output.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// printf into a std::string of any length.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, va_list args);

// What the terminal console's key wait shows while it waits.
inline constexpr char kKeyPrompt[] = "Press a key...";

// The process's console: output to `out`, input from the file descriptor
// `inFd`. The key wait puts a terminal into non-canonical mode without echo
// for the one byte it reads (after showing kKeyPrompt, then a line end) and
// restores the previous settings.
std::unique_ptr<Console> makeTerminalConsole(int inFd = 0, std::FILE* out = stdout);

// A console in memory: output collects in text(), readLine() hands out the
// lines given to it, and key waits are counted. For tests and batch use.
class BufferConsole final : public Console {
 public:
  explicit BufferConsole(std::string input = {}) : input_(std::move(input)) {}

  void write(std::string_view text) override { text_.append(text); }
  std::optional<std::string> readLine() override;
  void waitKey() override { ++keyWaits_; }

  const std::string& text() const { return text_; }
  int keyWaits() const { return keyWaits_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
  std::string input_;
  size_t inputPos_ = 0;
  int keyWaits_ = 0;
};

}  // namespace platform::console
