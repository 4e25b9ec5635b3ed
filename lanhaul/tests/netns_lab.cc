/*
 * Makes a private set of network namespaces by calling tools/netns-lab.sh, then runs test code or
 * shell commands inside a chosen one. make() picks a fresh run id and a folder derived from it and
 * passes both to the script's up command. runIn() and shellIn() build a namespace name as run id,
 * dash, node, and the destructor gives the same id and folder to the down command.
 */
#include "netns_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace lanhaul::testing {
namespace {

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and reopens. a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

int runCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = ::pclose(p);
  // A command ended by a signal gives -1, as a failed popen does; exit statuses are 0 to 255, so
  // the two cannot be confused.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool labRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::unique_ptr<NetnsLab> NetnsLab::make(int hosts, std::string& why) {
  if (::geteuid() != 0) {
    why = "the namespace lab needs root";
    return nullptr;
  }
  std::unique_ptr<NetnsLab> lab(new NetnsLab);
  lab->script_ = std::filesystem::path(SUITE_SOURCE_DIR).parent_path() / "tools" / "netns-lab.sh";
  uint32_t r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint32_t>(::getpid());
  char id[16];
  // Two letters and eight zero-padded hex digits: 0x2a gives lh0000002a, ten characters and a
  // terminator in the 16 bytes.
  std::snprintf(id, sizeof id, "lh%08x", r);
  lab->run_ = id;
  std::error_code ec;
  lab->dir_ = (std::filesystem::temp_directory_path(ec) / ("lanhaul-lab-" + lab->run_)).string();
  lab->hosts_ = hosts;
  const auto t0 = std::chrono::steady_clock::now();
  std::string out;
  const int status = runCommand(quote(lab->script_) + " up " + lab->run_ + " " + quote(lab->dir_) + " " +
                                    std::to_string(hosts) + " " + std::to_string(::getpid()),
                                out);
  lab->setupSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (status != 0) {
    why = "could not make the namespace lab (" + lab->script_ + " up, status " + std::to_string(status) +
          "): " + out;
    // An empty id makes the destructor, which runs on this return, skip the down command.
    lab->run_.clear();  // the script cleaned up after itself
    return nullptr;
  }
  return lab;
}

NetnsLab::~NetnsLab() {
  if (run_.empty()) return;
  std::string out;
  runCommand(quote(script_) + " down " + run_ + " " + quote(dir_), out);
}

// The lambda writes entered by reference and it is read only after join(), so it needs no lock. An
// exception must not leave fn: escaping a std::thread ends the process.
bool NetnsLab::runIn(std::string_view node, const std::function<void()>& fn) const {
  const std::string path = "/run/netns/" + run_ + "-" + std::string(node);
  bool entered = false;
  std::thread t([&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Only this thread moves: its sockets live in the lab node's network.
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (!ok) return;
    entered = true;
    fn();
  });
  t.join();
  return entered;
}

int NetnsLab::shellIn(std::string_view node, const std::string& command, std::string& output) const {
  return runCommand("ip netns exec " + quote(run_ + "-" + std::string(node)) + " sh -c " + quote(command),
                    output);
}

}  // namespace lanhaul::testing
