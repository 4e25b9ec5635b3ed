// --get: every address checked first, then downloaded by the engine's
// download workers into the local folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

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

// The lines of the running jobs ("KEY | PATH | DONE of SIZE (P %), RATE/s")
// and of the workers helping with one ("KEY | helping with PATH"),
// escaped; idle workers have none.
std::vector<std::string> runningLines(const Engine& engine) {
  std::vector<std::string> out;
  const std::string text = engine.downloadStatusText();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.size() > 3 && line.compare(line.size() - 3, 3, " | ") != 0) out.push_back(printable(line));
  }
  return out;
}

// The progress block on a terminal: a line per running job, then the
// totals; redrawn in place.
class ProgressBlock {
 public:
  void draw(const std::vector<std::string>& lines) {
    erase();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::fprintf(stderr, "%s%s", i ? "\n" : "", lines[i].c_str());
    }
    drawn_ = lines.size();
    std::fflush(stderr);
  }
  // Back to the start of the block, cleared (before a message or the end).
  void erase() {
    if (drawn_ == 0) return;
    std::fputc('\r', stderr);
    if (drawn_ > 1) std::fprintf(stderr, "\x1b[%zuA", drawn_ - 1);
    std::fputs("\x1b[J", stderr);
    drawn_ = 0;
  }

 private:
  std::size_t drawn_ = 0;
};

std::string totals(uint64_t files, double mib, double s, bool end) {
  char buf[128];
  if (end) {
    std::snprintf(buf, sizeof buf, "%llu files, %.1f MiB in %.1f s, %.1f MiB/s",
                  static_cast<unsigned long long>(files), mib, s, s > 0 ? mib / s : 0.0);
  } else {
    std::snprintf(buf, sizeof buf, "%llu files, %.1f MiB, %.1f MiB/s", static_cast<unsigned long long>(files), mib,
                  s > 0 ? mib / s : 0.0);
  }
  return buf;
}

// Ticks the engine until the queues are empty or a stop is asked for; the
// engine's notices (a server that does not answer) go to standard error as
// they come, and, when standard error is a terminal, a progress line per
// running job and one for the totals, redrawn when a job starts or ends and
// twice a second.
void runUntilIdle(Engine& engine) {
  const bool progress = ::isatty(STDERR_FILENO);
  const auto t0 = std::chrono::steady_clock::now();
  double mib = 0;
  auto lastShown = t0;
  ProgressBlock block;
  std::vector<std::string> shownJobs;
  while (!stopRequested()) {
    engine.schedulerTick();
    double d = 0;
    if (engine.tryDrainTraffic(&d)) mib += d;
    const std::vector<std::string> notices = engine.takeNotices();
    if (!notices.empty()) block.erase();
    for (const auto& n : notices) say(n);
    if (progress) {
      const auto now = std::chrono::steady_clock::now();
      std::vector<std::string> lines = runningLines(engine);
      // Which jobs run, without their changing numbers.
      std::vector<std::string> jobs;
      for (const auto& l : lines) jobs.push_back(l.substr(0, l.find(" | ", l.find(" | ") + 3)));
      if (now - lastShown > kProgressEvery || jobs != shownJobs || !notices.empty()) {
        lines.push_back(totals(engine.filesCopied(), mib, std::chrono::duration<double>(now - t0).count(), false));
        block.draw(lines);
        shownJobs = std::move(jobs);
        lastShown = now;
      }
    }
    if (engine.downloadsIdle()) break;
    std::this_thread::sleep_for(kTick);
  }
  engine.shutdown();
  mib += engine.takeTraffic();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (progress) {
    block.erase();
    std::fprintf(stderr, "%s\n", totals(engine.filesCopied(), mib, s, true).c_str());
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
