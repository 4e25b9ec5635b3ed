// --get: every address checked first, then downloaded by the engine's
// download workers into the local folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "batch.h"
#include "smb_url.h"

namespace lanhaul::batch {
namespace {

constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kProgressEvery = std::chrono::milliseconds(500);

struct Source {
  SmbUrl url;
  bool isFolder = false;
};

std::string describe(const SmbUrl& u) {
  return "smb://" + printable(u.host) + "/" + printable(u.share) +
         (u.path.empty() ? "" : "/" + printable(u.path));
}

// The sources and the target folder from the operands; a status when they are wrong.
int parseOperands(const Context& c, std::vector<Source>* sources, std::string* dir) {
  if (c.operands.size() < 2) {
    std::fputs(c.usage.c_str(), stderr);
    return kUsage;
  }
  *dir = c.operands.back();
  while (dir->size() > 1 && dir->back() == '/') dir->pop_back();
  for (std::size_t i = 0; i + 1 < c.operands.size(); ++i) {
    Source s;
    std::string error;
    if (!parseSmbUrl(c.operands[i], &s.url, &error)) {
      say(error);
      return kUsage;
    }
    if (s.url.share.empty()) {
      say("the address names no share: " + printable(c.operands[i]));
      return kUsage;
    }
    sources->push_back(std::move(s));
  }
  return 0;
}

// Every address is checked first, so that a refused login or an
// unreachable host is told plainly before anything is written.
int checkSources(const Context& c, std::vector<Source>* sources) {
  HelperClient helper(helperOptions(c));
  for (Source& s : *sources) {
    RemoteInfo info;
    const Error rc = helper.stat(shareUrl(s.url.host, s.url.share, s.url.path), &info);
    if (rc) {
      say("cannot reach " + describe(s.url) + ": " + rc.text());
      return kFailed;
    }
    s.isFolder = info.isFolder;
  }
  return 0;
}

void queueSources(Engine& engine, const std::vector<Source>& sources, const std::string& dir) {
  for (const Source& s : sources) {
    ShareRecord& share = engine.addShare(s.url.host, s.url.share);
    DownloadJob job;
    const std::string slash = s.isFolder ? "/" : "";
    // A whole share (an empty path) goes into DIR/SHARE.
    job.remotePath = s.url.path.empty() ? "" : s.url.path + slash;
    job.localPath = dir + "/" + (s.url.path.empty() ? s.url.share : lastComponent(s.url.path)) + slash;
    job.targetDir = dir;
    pushJob(share, std::move(job), false);
  }
}

// Ticks the engine until the queues are empty or a stop is asked for; the
// engine's notices (a server that does not answer) go to standard error as
// they come, and a progress line when standard error is a terminal.
void runUntilIdle(Engine& engine) {
  const bool progress = ::isatty(STDERR_FILENO);
  const auto t0 = std::chrono::steady_clock::now();
  double mib = 0;
  auto lastShown = t0;
  bool lineOpen = false;
  while (!stopRequested()) {
    engine.schedulerTick();
    double d = 0;
    if (engine.tryDrainTraffic(&d)) mib += d;
    for (const auto& n : engine.takeNotices()) {
      if (lineOpen) std::fputc('\n', stderr);
      lineOpen = false;
      say(n);
    }
    const auto now = std::chrono::steady_clock::now();
    if (progress && now - lastShown > kProgressEvery) {
      const double s = std::chrono::duration<double>(now - t0).count();
      std::fprintf(stderr, "\r%llu files, %.1f MiB, %.1f MiB/s   ",
                   static_cast<unsigned long long>(engine.filesCopied()), mib, s > 0 ? mib / s : 0.0);
      lineOpen = true;
      lastShown = now;
    }
    if (engine.downloadsIdle()) break;
    std::this_thread::sleep_for(kTick);
  }
  engine.shutdown();
  mib += engine.takeTraffic();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (progress) {
    std::fprintf(stderr, "\r%llu files, %.1f MiB in %.1f s, %.1f MiB/s   \n",
                 static_cast<unsigned long long>(engine.filesCopied()), mib, s, s > 0 ? mib / s : 0.0);
  }
}

int reportOutcome(Engine& engine) {
  int status = 0;
  for (const auto& n : engine.takeNotices()) say(n);
  for (const auto& p : engine.takeProblems()) {
    say(p);
    status = kFailed;
  }
  if (stopRequested()) {
    say("interrupted; partial files stay and are continued by the next --get");
    return kInterrupted;
  }
  return status;
}

}  // namespace

int runGet(const Context& c) {
  std::vector<Source> sources;
  std::string dir;
  if (const int status = parseOperands(c, &sources, &dir)) return status;
  if (const int status = checkSources(c, &sources)) return status;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    say("cannot create " + printable(dir) + ": " + std::strerror(errno));
    return kFailed;
  }
  EngineOptions options = engineOptions(c);
  options.scan = false;
  options.cachePath.clear();
  Engine engine(options);
  queueSources(engine, sources, dir);
  runUntilIdle(engine);
  return reportOutcome(engine);
}

}  // namespace lanhaul::batch
