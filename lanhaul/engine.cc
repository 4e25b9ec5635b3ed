#include "engine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "cache.h"
#include "helper_client.h"
#include "message_sink.h"
#include "smb_url.h"

namespace lanhaul {

using platform::threads::Mutex;
using platform::threads::MutexLock;
using platform::threads::Worker;

namespace {

constexpr uint32_t kDiskShare = 3;  // SMBC_FILE_SHARE
constexpr int kScanAttempts = 3;    // a helper that dies mid-scan is restarted this often

// Linux keeps a nice value per thread: the walk runs at the lowest priority,
// scans and transfers below normal.
void lowerPriority(int nice) {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
}

HelperClient::Options helperOptions(const EngineOptions& o, Worker& self) {
  HelperClient::Options h;
  h.helperPath = o.helperPath;
  h.credentials = o.credentials;
  h.timeoutMs = o.timeoutMs;
  h.maxListEntries = o.maxTreeEntries;
  h.stopRequested = [&self] { return self.stopRequested(); };
  return h;
}

std::unique_ptr<ShareReader> makeReader(const EngineOptions& o, Worker& self) {
  if (o.makeReader) return o.makeReader([&self] { return self.stopRequested(); });
  return std::make_unique<HelperClient>(helperOptions(o, self));
}

}  // namespace

ListState listStateOf(const Error& e) {
  if (e.isRemote(EACCES) || e.isRemote(EPERM)) return ListState::accessDenied;
  if (e.isRemote(ENOKEY)) return ListState::loginNeeded;
  if (e.isRemote(EKEYREJECTED)) return ListState::loginRefused;
  return ListState::unreadable;
}

bool isReportedShare(uint32_t type, const std::string& name) {
  return type == kDiskShare && !name.empty() && name.back() != '$';
}

struct Engine::ScanWorker {
  Worker thread;
  Mutex lock;
  ShareRecord* share GUARDED_BY(lock) = nullptr;
  std::unique_ptr<DirectoryEntry> result GUARDED_BY(lock);
};

struct Engine::DownloadWorker {
  Worker thread;
  Mutex lock;
  ShareRecord* share GUARDED_BY(lock) = nullptr;
  std::string key;  // eight upper-case hexadecimal digits, fixed per worker
};

Engine::Engine(EngineOptions options) : options_(std::move(options)) {}

Engine::~Engine() {
  shutdown();
}

void Engine::start() {
  started_ = true;
  bool loadedAny = false;
  if (!options_.cachePath.empty()) {
    MutexLock lock(foundLock_);
    for (auto& s : loadCache(options_.cachePath)) {
      foundQueue_.push_back(std::make_unique<ShareRecord>(s.host, s.shareName));
      loadedAny = true;
    }
  }
  if (options_.scan) {
    enumeration_.start([this, loadedAny](Worker& self) { enumerationLoop(self, loadedAny); });
    for (int i = 0; i < options_.scanWorkers; ++i) {
      auto w = std::make_unique<ScanWorker>();
      ScanWorker* raw = w.get();
      scanWorkers_.push_back(std::move(w));
      raw->thread.start([this, raw](Worker& self) { scanLoop(self, *raw); });
    }
  }
  for (int i = 0; i < options_.downloadWorkers; ++i) {
    auto w = std::make_unique<DownloadWorker>();
    char key[16];
    std::snprintf(key, sizeof key, "%08X", 0x1A000001u + static_cast<unsigned>(i));
    w->key = key;
    DownloadWorker* raw = w.get();
    downloadWorkers_.push_back(std::move(w));
    raw->thread.start([this, raw](Worker& self) { downloadLoop(self, *raw); });
  }
}

void Engine::schedulerTick() {
  if (shutDown_) return;
  if (!started_) start();

  // Scan part: only tries the locks, so a scanning thread never stalls the window.
  for (auto& w : scanWorkers_) {
    if (!w->lock.tryLock()) continue;
    if (w->result) {
      w->share->tree = std::move(w->result);
      treeChanged_ = true;
      w->result.reset();
      w->share = nullptr;
    }
    if (!w->share) {
      for (auto& rec : shareList_) {
        if (!rec->tree && !rec->taken) {
          rec->taken = true;
          w->share = rec.get();
          break;
        }
      }
    }
    w->lock.unlock();
  }

  mergeFound();

  // Download part: several workers may serve one share; they take its jobs in turn.
  for (auto& w : downloadWorkers_) {
    if (!w->lock.tryLock()) continue;
    if (!w->share) {
      for (auto& rec : shareList_) {
        std::size_t count = 0;
        if (tryQueuedJobs(*rec, &count) && count > 0) {
          w->share = rec.get();
          break;
        }
      }
    }
    w->lock.unlock();
  }
  if (ledger_.anyExhausted()) forgetExhaustedWhenIdle();
}

void Engine::forgetExhaustedWhenIdle() {
  for (auto& w : downloadWorkers_) {
    if (!w->lock.tryLock()) return;
    const bool busy = w->share != nullptr;
    w->lock.unlock();
    if (busy) return;
  }
  for (auto& rec : shareList_) {
    std::size_t count = 0;
    if (!tryQueuedJobs(*rec, &count) || count > 0) return;
  }
  ledger_.forgetExhausted();
}

void Engine::mergeFound() {
  for (;;) {
    std::unique_ptr<ShareRecord> rec;
    {
      MutexLock lock(foundLock_);
      if (foundQueue_.empty()) return;
      rec = std::move(foundQueue_.front());
      foundQueue_.erase(foundQueue_.begin());
    }
    bool known = false;
    for (const auto& have : shareList_) {
      if (have->host == rec->host && have->shareName == rec->shareName) {
        known = true;
        break;
      }
    }
    if (!known) shareList_.push_back(std::move(rec));
  }
}

ShareRecord& Engine::addShare(const std::string& host, const std::string& shareName) {
  for (auto& have : shareList_) {
    if (have->host == host && have->shareName == shareName) return *have;
  }
  shareList_.push_back(std::make_unique<ShareRecord>(host, shareName));
  return *shareList_.back();
}

bool Engine::takeTreeChanged() {
  const bool was = treeChanged_;
  treeChanged_ = false;
  return was;
}

bool Engine::downloadsIdle() const {
  for (const auto& rec : shareList_) {
    if (!shareIdle(*rec)) return false;
  }
  return true;
}

void Engine::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // Ask everyone first, so that the joins overlap.
  enumeration_.requestStop();
  for (auto& w : scanWorkers_) w->thread.requestStop();
  for (auto& w : downloadWorkers_) w->thread.requestStop();
  board_.wakeAll();  // the idle download threads wait there
  enumeration_.join();
  for (auto& w : scanWorkers_) w->thread.join();
  for (auto& w : downloadWorkers_) w->thread.join();
  if (!started_ || options_.cachePath.empty()) return;
  std::vector<CachedShare> shares;
  for (const auto& rec : shareList_) shares.push_back({rec->shareName, rec->host});
  if (const int err = saveCache(options_.cachePath, shares)) {
    cacheWriteError_ = err;
    platform::log::post("lanhaul", platform::log::Level::error,
                        "cannot write the share cache " + options_.cachePath + ": " + std::strerror(err));
  }
}

Error Engine::hostFailure(const std::string& host) const {
  MutexLock lock(foundLock_);
  const auto it = hostFailures_.find(host);
  return it == hostFailures_.end() ? Error() : it->second;
}

std::string Engine::getScanStatus() const {
  MutexLock lock(statusLock_);
  return scanStatus_;
}

void Engine::setScanStatus(std::string text) {
  MutexLock lock(statusLock_);
  scanStatus_ = std::move(text);
}

namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Engine::setDownloadStatus(const std::string& key, std::string text) {
  MutexLock lock(downloadStatusLock_);
  WorkerStatus& s = downloadStatus_[key];
  s = WorkerStatus{};
  s.path = std::move(text);
}

void Engine::setDownloadProgress(const std::string& key, uint64_t done, uint64_t size) {
  const int64_t now = steadyMs();
  MutexLock lock(downloadStatusLock_);
  WorkerStatus& s = downloadStatus_[key];
  if (!s.copying) {
    s.copying = true;
    s.sampleMs = now;
    s.sampleDone = done;
  } else if (now - s.sampleMs >= 1000 || (!s.sampled && now > s.sampleMs)) {
    // Over about the last second, so that a stall shows soon; in the first
    // second, since the copy started.
    s.rate = static_cast<double>(done - std::min(done, s.sampleDone)) * 1000.0 / static_cast<double>(now - s.sampleMs);
    if (now - s.sampleMs >= 1000) {
      s.sampleMs = now;
      s.sampleDone = done;
      s.sampled = true;
    }
  }
  s.done = done;
  s.size = size;
}

std::string Engine::statusLine(const std::string& key, const WorkerStatus& s) {
  std::string line = key + " | " + s.path;
  if (s.copying) {
    const double share = s.size == 0 ? 1.0 : std::min(1.0, static_cast<double>(s.done) / static_cast<double>(s.size));
    const int percent = static_cast<int>(share * 100.0);
    line += " | " + formatSize(s.done) + " of " + formatSize(s.size) + " (" + std::to_string(percent) + " %), " +
            formatSize(static_cast<uint64_t>(s.rate)) + "/s";
  }
  return line + "\n";
}

std::string Engine::downloadStatusText() const {
  MutexLock lock(downloadStatusLock_);
  std::string out;
  for (const auto& [key, status] : downloadStatus_) out += statusLine(key, status);
  return out;
}

namespace {

std::string queueLine(const ShareRecord& rec, std::size_t count, const std::string& first) {
  const std::string name = rec.host + "/" + rec.shareName;
  const int n =
      std::snprintf(nullptr, 0, "%s >> %d >> %s\n", name.c_str(), static_cast<int>(count), first.c_str());
  std::string line(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(line.data(), line.size(), "%s >> %d >> %s\n", name.c_str(), static_cast<int>(count),
                first.c_str());
  line.pop_back();
  return line;
}

}  // namespace

std::string Engine::queueViewText() const {
  std::string out = "Downloads:\n" + downloadStatusText() + "\nQueue:\n";
  for (const auto& rec : shareList_) {
    std::string first;
    const std::size_t count = queuedJobs(*rec, &first);
    if (count > 0) out += queueLine(*rec, count, first);
  }
  return out;
}

bool Engine::tryQueueViewText(std::string* out) const {
  std::string text = "Downloads:\n";
  if (!downloadStatusLock_.tryLock()) return false;
  for (const auto& [key, status] : downloadStatus_) text += statusLine(key, status);
  downloadStatusLock_.unlock();
  text += "\nQueue:\n";
  for (const auto& rec : shareList_) {
    std::string first;
    std::size_t count = 0;
    if (!tryQueuedJobs(*rec, &count, &first)) return false;
    if (count > 0) text += queueLine(*rec, count, first);
  }
  *out = std::move(text);
  return true;
}

bool Engine::tryScanStatus(std::string* out) const {
  if (!statusLock_.tryLock()) return false;
  *out = scanStatus_;
  statusLock_.unlock();
  return true;
}

bool Engine::tryDrainTraffic(double* mib) {
  if (!trafficLock_.tryLock()) return false;
  *mib = trafficMiB_;
  trafficMiB_ = 0;
  trafficLock_.unlock();
  return true;
}

void Engine::addTraffic(double bytes) {
  MutexLock lock(trafficLock_);
  trafficMiB_ += bytes / 1048576.0;
  if (trafficMiB_ < 0) trafficMiB_ = 0;
}

double Engine::takeTraffic() const {
  MutexLock lock(trafficLock_);
  return trafficMiB_;
}

void Engine::reportProblem(std::string text) {
  platform::log::post("lanhaul", platform::log::Level::warning, text);
  MutexLock lock(problemLock_);
  problems_.push_back(std::move(text));
}

void Engine::reportNotice(std::string text) {
  platform::log::post("lanhaul", platform::log::Level::info, text);
  MutexLock lock(problemLock_);
  notices_.push_back(std::move(text));
}

std::vector<std::string> Engine::takeNotices() {
  MutexLock lock(problemLock_);
  std::vector<std::string> out;
  out.swap(notices_);
  return out;
}

bool Engine::tryTakeProblems(std::vector<std::string>* problems, std::vector<std::string>* notices) {
  if (!problemLock_.tryLock()) return false;
  *problems = std::move(problems_);
  *notices = std::move(notices_);
  problems_.clear();
  notices_.clear();
  problemLock_.unlock();
  return true;
}

void Engine::cancelAll() {
  // First the epoch, so that a job popped meanwhile is already cancelled.
  cancelEpoch_.fetch_add(1);
  for (const auto& rec : shareList_) {
    MutexLock lock(rec->lock);
    rec->jobQueue.clear();
  }
}

std::vector<std::string> Engine::takeProblems() {
  MutexLock lock(problemLock_);
  std::vector<std::string> out;
  out.swap(problems_);
  return out;
}

void Engine::enumerationLoop(Worker& self, bool waitFirst) {
  lowerPriority(19);
  if (waitFirst && !self.sleepFor(options_.cacheWait)) return;
  HelperClient helper(helperOptions(options_, self));
  // The helpers of the discovery levels, kept from walk to walk; they stop
  // at a level's bound as at the program's stop.
  auto levelUntil = std::chrono::steady_clock::time_point::max();
  std::vector<std::unique_ptr<HelperClient>> listers;
  for (int i = 0; i < std::max(options_.listingWorkers, 1); ++i) {
    HelperClient::Options o = helperOptions(options_, self);
    o.stopRequested = [&self, &levelUntil] {
      return self.stopRequested() || std::chrono::steady_clock::now() >= levelUntil;
    };
    listers.push_back(std::make_unique<HelperClient>(std::move(o)));
  }
  std::vector<HostSource> levels;
  levels.push_back({"Named hosts", [this](const StopTest&) { return options_.namedHosts; }});
  for (const auto& s : options_.sources) levels.push_back(s);
  while (!self.stopRequested()) {
    // One walk, depth first: source, machine, shares.
    setScanStatus("");
    const StopTest stop = [&self] { return self.stopRequested(); };
    std::set<std::string> listed;  // a machine that several levels (or answers) name is listed once a walk
    for (size_t levelIndex = 0; levelIndex < levels.size(); ++levelIndex) {
      const HostSource& level = levels[levelIndex];
      if (self.stopRequested()) return;
      const std::string levelStatus = level.label + "\n";
      setScanStatus(levelStatus);
      std::vector<std::string> hosts;
      for (std::string& host : level.find(stop)) {
        if (listed.insert(host).second) hosts.push_back(std::move(host));
      }
      if (levelIndex > 0) {
        levelUntil = std::chrono::steady_clock::now() + options_.discoveredListingBound;
        listDiscovered(hosts, levelStatus, listers, levelUntil);
        continue;
      }
      for (const std::string& host : hosts) {
        if (self.stopRequested()) return;
        const std::string url = machineUrl(host);
        setScanStatus(levelStatus + url + "\n");
        listMachine(helper, host);
      }
    }
    ++walksDone_;
    if (!self.sleepFor(options_.walkRest)) return;
  }
}

// A machine that cannot be listed is tried again by the next walk (its
// reason kept for hostFailure()); it is reported once, and again only after
// it answered in between. Called by several listing threads at once.
void Engine::listMachine(HelperClient& helper, const std::string& host) {
  std::vector<RemoteShare> shares;
  const Error e = helper.listShares(machineUrl(host), &shares);
  if (e.isStopped()) return;
  bool report = false;
  {
    MutexLock lock(foundLock_);
    if (e) {
      report = reportedHosts_.insert(host).second;
      hostFailures_[host] = e;
    } else {
      reportedHosts_.erase(host);
      hostFailures_.erase(host);
      for (const auto& s : shares) {
        if (isReportedShare(s.type, s.name)) foundQueue_.push_back(std::make_unique<ShareRecord>(host, s.name));
      }
    }
  }
  // Outside foundLock_: no code holds two of the engine's locks at once.
  if (report) reportProblem("cannot list " + host + ": " + e.text());
}

// Machines that discovery reports (any machine on the network may answer)
// are listed side by side, each through a helper of its own, and each
// machine's shares are queued as soon as it answers: one that accepts and
// never answers holds up only itself, and the level ends within its bound.
void Engine::listDiscovered(const std::vector<std::string>& hosts, const std::string& levelStatus,
                            std::vector<std::unique_ptr<HelperClient>>& helpers,
                            const std::chrono::steady_clock::time_point& until) {
  const size_t workers = std::min(hosts.size(), helpers.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) {
    // Each helper is used by one thread at a time: this one, until the join.
    threads.emplace_back([&, helper = helpers[w].get()] {
      for (size_t i = next++; i < hosts.size(); i = next++) {
        if (enumeration_.stopRequested() || std::chrono::steady_clock::now() >= until) return;
        const std::string url = machineUrl(hosts[i]);
        setScanStatus(levelStatus + url + "\n");
        listMachine(*helper, hosts[i]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

void Engine::scanLoop(Worker& self, ScanWorker& w) {
  lowerPriority(5);
  const std::unique_ptr<ShareReader> reader = makeReader(options_, self);
  while (!self.stopRequested()) {
    // Workers may wait for their own lock; only the window thread must not.
    w.lock.lock();
    if (!w.share || w.result) {
      w.lock.unlock();
      self.sleepFor(options_.scanIdle);
      continue;
    }
    // The lock stays held for the whole scan.
    const std::string url = shareUrl(w.share->host, w.share->shareName);
    std::unique_ptr<DirectoryEntry> tree;
    Error rc = Error::helper(Error::kLost);
    for (int attempt = 0; attempt < kScanAttempts && rc.isHelper(Error::kLost); ++attempt) {
      rc = reader->list(url, 0, &tree);
    }
    if (rc || !tree) {
      if (!rc.isStopped()) reportProblem("cannot list " + w.share->host + "/" + w.share->shareName + ": " + rc.text());
      // An unreachable share gets an empty tree, marked with the reason, and
      // is not scanned again this run.
      tree = std::make_unique<DirectoryEntry>("root");
      tree->state = listStateOf(rc);
    }
    tree->name = "root";
    w.result = std::move(tree);
    w.lock.unlock();
  }
}

void Engine::downloadLoop(Worker& self, DownloadWorker& w) {
  lowerPriority(5);
  const std::unique_ptr<ShareReader> reader = makeReader(options_, self);
  DownloadOptions d;
  d.maxCopyFailures = options_.maxCopyFailures;
  d.maxTimeoutFailures = options_.maxTimeoutFailures;
  d.retryPause = options_.retryPause;
  d.afterChunk = options_.afterChunk;
  d.board = &board_;
  d.parallelAbove = options_.parallelAbove;
  d.pieceBytes = options_.pieceBytes;
  d.readersPerFile = options_.readersPerFile;
  d.progress = [this, &w](uint64_t done, uint64_t size) { setDownloadProgress(w.key, done, size); };
  uint64_t jobEpoch = 0;
  d.cancelled = [this, &jobEpoch] { return cancelEpoch_.load() != jobEpoch; };
  Downloader downloader(*this, ledger_, std::move(d), *reader, self);
  while (!self.stopRequested()) {
    w.lock.lock();
    if (!w.share) {
      w.lock.unlock();
      helpWithPieces(self, w, *reader);
      continue;
    }
    ShareRecord& share = *w.share;
    while (!self.stopRequested()) {
      // Read before the pop: a cancel that comes between cancels this job.
      jobEpoch = cancelEpoch_.load();
      std::optional<DownloadJob> job = popJob(share);
      if (!job) break;
      const std::string path = job->remotePath;
      setDownloadStatus(w.key, path);
      downloader.run(share, std::move(*job));
      jobDone(share, path);
    }
    setDownloadStatus(w.key, "");
    w.share = nullptr;
    w.lock.unlock();
  }
}

void Engine::helpWithPieces(Worker& self, DownloadWorker& w, ShareReader& reader) {
  const PieceCopy::Test stop = [&self] { return self.stopRequested(); };
  const auto offered = board_.await(options_.downloadIdle, stop);
  if (offered.empty()) return;
  for (const auto& copy : offered) {
    const PieceCopy::Join joined = copy->join();
    if (joined == PieceCopy::Join::done) {
      // Every piece is taken (or the copy ended): no one else needs it offered.
      board_.withdraw(copy.get());
      continue;
    }
    if (joined == PieceCopy::Join::full) continue;
    // The Queue page says what this thread does meanwhile.
    setDownloadStatus(w.key, "helping with " + copy->path());
    // Given back between pieces once the tick hands this thread a share:
    // queued work waits for one piece at most.
    copy->work(
        reader,
        [&w] {
          MutexLock lock(w.lock);
          return w.share != nullptr;
        },
        stop);
    copy->leave();
    setDownloadStatus(w.key, "");
    return;
  }
  // Each copy has its readers: looked at again after the usual idle pause.
  self.sleepFor(options_.downloadIdle);
}

}  // namespace lanhaul
