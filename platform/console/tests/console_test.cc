#include "console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace platform::console {
namespace {

// What a console wrote into its output file.
std::string written(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

// RAII pair of file descriptors.
struct Fds {
  int a = -1, b = -1;
  ~Fds() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

TEST(TerminalConsole, KeyWaitReturnsAtOnceWhenInputIsNotATerminal) {
  Fds p;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  p.a = fds[0];
  p.b = fds[1];
  // Nothing is ever written to the pipe: a wait that read from it would hang.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  auto console = makeTerminalConsole(p.a, out);
  console->waitKey();
  // Nobody is asked to press a key.
  EXPECT_EQ(written(out), "");
  std::fclose(out);
}

TEST(TerminalConsole, KeyWaitReadsOneKeyWithoutEchoFromATerminal) {
  Fds t;
  ASSERT_EQ(::openpty(&t.a, &t.b, nullptr, nullptr, nullptr), 0);  // a: master, b: terminal side
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  auto console = makeTerminalConsole(t.b, out);
  std::thread waiter([&] { console->waitKey(); });

  // Type the keys only once the wait has switched echo off, as a user would.
  termios now;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(::tcgetattr(t.b, &now), 0);
    if (!(now.c_lflag & ECHO)) break;
    ::usleep(1000);
  }
  ASSERT_FALSE(now.c_lflag & ECHO);
  EXPECT_FALSE(now.c_lflag & ICANON);
  ASSERT_EQ(::write(t.a, "xy\n", 3), 3);
  waiter.join();  // returns after one key

  // Nothing was echoed back to the master side.
  char buf[64];
  pollfd pfd{t.a, POLLIN, 0};
  std::string echoed;
  while (::poll(&pfd, 1, 50) > 0) {
    ssize_t n = ::read(t.a, buf, sizeof buf);
    if (n <= 0) break;
    echoed.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(echoed, "");

  // The settings are restored and only the one key was taken.
  ASSERT_EQ(::tcgetattr(t.b, &now), 0);
  EXPECT_TRUE(now.c_lflag & ICANON);
  EXPECT_TRUE(now.c_lflag & ECHO);
  EXPECT_EQ(console->readLine(), std::optional<std::string>("y"));
  // The wait said what it waited for.
  EXPECT_EQ(written(out), std::string(kKeyPrompt) + "\n");
  std::fclose(out);
}

TEST(TerminalConsole, ReadLineStripsLineEndsAndEndsAtEndOfInput) {
  Fds p;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  p.a = fds[0];
  p.b = fds[1];
  ASSERT_EQ(::write(p.b, "3\r\nlast", 7), 7);
  ::close(p.b);
  p.b = -1;
  auto console = makeTerminalConsole(p.a, stdout);
  EXPECT_EQ(console->readLine(), std::optional<std::string>("3"));
  EXPECT_EQ(console->readLine(), std::optional<std::string>("last"));
  EXPECT_EQ(console->readLine(), std::nullopt);
}

TEST(Console, FormatsTextOfAnyLength) {
  std::string big(1000, 'z');
  EXPECT_EQ(format("<%s|%d>", big.c_str(), 7), "<" + big + "|7>");
  BufferConsole c("a\nb");
  c.print("%s=%03d", "n", 5);
  EXPECT_EQ(c.text(), "n=005");
  EXPECT_EQ(c.readLine(), std::optional<std::string>("a"));
  EXPECT_EQ(c.readLine(), std::optional<std::string>("b"));
  EXPECT_EQ(c.readLine(), std::nullopt);
}

}  // namespace
}  // namespace platform::console
