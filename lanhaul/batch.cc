#include "batch.h"

#include <signal.h>

#include <atomic>
#include <cstdio>

namespace lanhaul::batch {
namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int) {
  interrupted.store(true);
}

void walkTree(const DirectoryEntry& dir, const std::string& prefix, TreeCounts* counts, bool print) {
  for (const auto& child : dir.children) {
    const std::string path = prefix + printable(child->name) + (child->isDirectory() ? "/" : "");
    if (!child->isDirectory()) {
      if (print) std::printf("%15llu  %s\n", static_cast<unsigned long long>(child->size()), path.c_str());
      ++counts->files;
      continue;
    }
    const auto& sub = static_cast<const DirectoryEntry&>(*child);
    ++counts->folders;
    const std::string mark = listStateText(sub.state);
    if (print) {
      std::printf("%15llu  %s%s\n", static_cast<unsigned long long>(sub.size()), path.c_str(),
                  mark.empty() ? "" : ("  (" + mark + ")").c_str());
    }
    if (!mark.empty())
      (isUnreadable(sub.state) ? counts->unreadable : counts->cut).push_back(path + ": " + mark);
    walkTree(sub, path, counts, print);
  }
}

}  // namespace

void installStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A file over the size limit (ulimit -f) must fail its write with EFBIG,
  // which is reported, instead of killing the program.
  ::signal(SIGXFSZ, SIG_IGN);
}

bool stopRequested() {
  return interrupted.load();
}

void say(const std::string& text) {
  // Messages quote remote names (a problem's path, an error); escaping the
  // whole line catches every one of them. printable() of printable() text is
  // the same text.
  std::fprintf(stderr, "lanhaul: %s\n", printable(text).c_str());
}

std::string printable(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

HelperClient::Options helperOptions(const Context& c) {
  HelperClient::Options o;
  o.helperPath = c.helperPath;
  o.credentials = c.credentials;
  o.stopRequested = [] { return interrupted.load(); };
  return o;
}

EngineOptions engineOptions(const Context& c) {
  EngineOptions o;
  o.helperPath = c.helperPath;
  o.credentials = c.credentials;
  // A batch run has nothing else to do: idle workers look for work at once.
  o.scanIdle = std::chrono::milliseconds(10);
  o.downloadIdle = std::chrono::milliseconds(10);
  return o;
}

void printTree(const DirectoryEntry& dir, const std::string& prefix, TreeCounts* counts) {
  walkTree(dir, prefix, counts, true);
}

void countTree(const DirectoryEntry& dir, const std::string& prefix, TreeCounts* counts) {
  walkTree(dir, prefix, counts, false);
}

}  // namespace lanhaul::batch
