// lanhaul/engine: the machinery behind the window: one enumeration thread
// that walks the machines again and again and reports their disk shares,
// five scan threads that list one share each into a tree, five download
// threads that work through the shares' job queues (idle ones read pieces
// of a large file that another one copies), and the scheduler tick
// that hands out work and collects results ten times a second. The list of
// known shares survives between runs in the share cache.
//
// Every thread that talks to the network does so through its own helper
// process (helper_client.h). The enumeration walks its sources as container
// levels: the named hosts first, then the sources given in the options
// (network discovery), each machine inside its source; the status text names
// the level being walked, one line per level.
//
// Thread safety: schedulerTick(), shareList(), takeTreeChanged(),
// addShare(), cancelAll(), the try...() readers, downloadsIdle() and
// shutdown() belong to one thread, the window thread. The tick and the try...() readers only ever
// try a lock and never wait for it (what they miss they get on a later
// tick), so the window thread never waits for a scan or a transfer; the
// status, traffic and problem texts and the queues are behind mutexes held
// only for one read or update. No code holds two of these locks at once.
// getScanStatus(), the set...Status() and setDownloadProgress() calls,
// downloadStatusText(), queueViewText(), addTraffic(),
// takeTraffic(), takeProblems(), takeNotices(), hostFailure() and the
// counters may be called from any thread (they wait for the brief locks).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "credentials.h"
#include "download.h"
#include "error.h"
#include "model.h"
#include "mutex.h"
#include "share_reader.h"
#include "worker.h"

namespace lanhaul {

struct RemoteShare;
class HelperClient;

using StopTest = std::function<bool()>;

// One container level of the enumeration: finds machines ("HOST" or
// "HOST:PORT"), giving up when `stop` says so.
struct HostSource {
  std::string label;  // its line in the status text
  std::function<std::vector<std::string>(const StopTest& stop)> find;
};

struct EngineOptions {
  std::string helperPath;  // the lanhaul-helper program
  Credentials credentials;
  int timeoutMs = 20000;  // per network operation, in the helpers
  // Machines named on the command line or in the environment.
  std::vector<std::string> namedHosts;
  // Further levels of the walk (network discovery), after the named hosts.
  std::vector<HostSource> sources;
  // Off: no enumeration thread and no scan threads (batch downloads).
  bool scan = true;
  // Empty: no cache is read or written.
  std::string cachePath = ".orv_pc_cache";
  // The walk's rests, injectable so that tests do not sleep.
  std::chrono::milliseconds cacheWait{60000};  // before the first walk after a loaded cache
  std::chrono::milliseconds walkRest{3000};    // between walks
  std::chrono::milliseconds scanIdle{1000};
  std::chrono::milliseconds downloadIdle{500};
  // Entries per share's tree (the rest is cut, with a mark); lowered by tests.
  uint32_t maxTreeEntries = kMaxTreeEntries;
  // Machines that discovery found are listed this many at a time, and one
  // walk's listing of a discovery level ends after this bound (a machine not
  // done by then is tried again by the next walk).
  int listingWorkers = 8;
  std::chrono::milliseconds discoveredListingBound{15000};
  int scanWorkers = 5;
  int downloadWorkers = 5;
  // A copy that fails this often in a row is given up (with a problem
  // message) instead of being retried for ever.
  int maxCopyFailures = 20;
  // A server that does not answer costs a whole timeout per try: it is
  // given up sooner (5 tries of 20 s: under two minutes).
  int maxTimeoutFailures = 5;
  std::chrono::milliseconds retryPause{200};  // grows with each failure, up to 2 s
  // Test seam: the share reader of each scan and download thread (`stop`
  // is that thread's stop test); empty: a helper process each.
  std::function<std::unique_ptr<ShareReader>(const StopTest& stop)> makeReader;
  // Test seam: called on a download thread after each chunk is written.
  std::function<void(const std::string& remotePath, uint64_t localBytes)> afterChunk;
  // A file with more than this left to copy is read in pieces by its
  // download thread and idle ones, readersPerFile at most (download.h);
  // lowered by tests.
  uint64_t parallelAbove = uint64_t{64} << 20;
  uint64_t pieceBytes = uint64_t{16} << 20;
  int readersPerFile = 3;
};

class Engine final : public DownloadReport {
 public:
  explicit Engine(EngineOptions options);
  // Shuts down when that was not done yet.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Window thread, ten times a second. The first call loads the cache and
  // starts the threads; every call collects finished scans, gives idle scan
  // threads the first untaken share, merges found shares (exact duplicates
  // of host and share name are dropped) and gives idle download threads the
  // first share with queued jobs.
  void schedulerTick();

  // Stops every thread and helper (a stop flag, then a join), then writes
  // the cache. Partial downloads stay. Idempotent.
  void shutdown();

  // In the order the shares became known.
  const std::vector<std::unique_ptr<ShareRecord>>& shareList() const { return shareList_; }
  // True once after a tick attached a tree.
  bool takeTreeChanged();
  // The record for host/share, appended when new (window thread).
  ShareRecord& addShare(const std::string& host, const std::string& shareName);
  // Nothing queued and nothing in flight on any share.
  bool downloadsIdle() const;

  // Why the latest walk could not list the shares of `host` (success when
  // it could, or has not tried yet).
  Error hostFailure(const std::string& host) const;

  std::string getScanStatus() const;
  void setScanStatus(std::string text);
  // What a worker does: the job's path, "" when idle.
  void setDownloadStatus(const std::string& key, std::string text);
  // The file being copied: local bytes so far and the remote size.
  void setDownloadProgress(const std::string& key, uint64_t done, uint64_t size);
  // A line "KEY | text" per worker, in key order; for a file being copied
  // "KEY | PATH | DONE of SIZE (P %), RATE/s", the sizes as formatSize()
  // writes them and the rate over about the last second.
  std::string downloadStatusText() const;
  // "Downloads:\n", the status lines, "\n", "Queue:\n" and a line
  // "host/share >> count >> first job\n" per share with queued jobs.
  std::string queueViewText() const;

  // Traffic not yet accounted, in MiB; never below 0.
  void addTraffic(double bytes) override;
  double takeTraffic() const;

  // The window's readers: false when a lock was busy (try again next tick).
  bool tryScanStatus(std::string* out) const;
  bool tryQueueViewText(std::string* out) const;
  // Reads the unaccounted traffic and subtracts what was read, in one step.
  bool tryDrainTraffic(double* mib);
  // takeProblems() and takeNotices() in one step.
  bool tryTakeProblems(std::vector<std::string>* problems, std::vector<std::string>* notices);

  // Empties every queue and stops the running jobs where they are (partial
  // files stay; a later download continues them). Window thread.
  void cancelAll();

  // Jobs refused, given up or failed (a local file that does not match the
  // remote one), oldest first; taken once.
  void reportProblem(std::string text) override;
  std::vector<std::string> takeProblems();
  // Passing news worth telling while the run goes on (a server that does
  // not answer and is tried again), oldest first; taken once.
  void reportNotice(std::string text) override;
  std::vector<std::string> takeNotices();

  // The errno of writing the share cache at shutdown; 0 when it was written
  // or not asked for. Read on the thread that called shutdown().
  int cacheWriteError() const { return cacheWriteError_; }

  uint64_t filesCopied() const { return filesCopied_.load(); }
  // A local file system took no more data, and its downloads were ended;
  // cleared by a tick once nothing is queued or running any more.
  bool localStorageExhausted() const { return ledger_.anyExhausted(); }
  uint64_t walksDone() const { return walksDone_.load(); }
  const EngineOptions& options() const { return options_; }
  void countCopiedFile() override { ++filesCopied_; }

 private:
  struct ScanWorker;
  struct DownloadWorker;

  void start();
  void enumerationLoop(platform::threads::Worker& self, bool waitFirst);
  void listDiscovered(const std::vector<std::string>& hosts, const std::string& levelStatus,
                      std::vector<std::unique_ptr<HelperClient>>& helpers,
                      const std::chrono::steady_clock::time_point& until);
  void listMachine(HelperClient& helper, const std::string& host);
  void scanLoop(platform::threads::Worker& self, ScanWorker& w);
  void downloadLoop(platform::threads::Worker& self, DownloadWorker& w);
  // An idle download thread: reads pieces of a large file that another
  // one copies, until none is left or it is given work of its own.
  void helpWithPieces(platform::threads::Worker& self, DownloadWorker& w, ShareReader& reader);
  void mergeFound();
  // Once nothing is queued or running, a full file system may be tried again.
  void forgetExhaustedWhenIdle();

  const EngineOptions options_;
  bool started_ = false;
  bool shutDown_ = false;
  int cacheWriteError_ = 0;
  bool treeChanged_ = false;
  std::vector<std::unique_ptr<ShareRecord>> shareList_;

  mutable platform::threads::Mutex foundLock_;
  std::vector<std::unique_ptr<ShareRecord>> foundQueue_ GUARDED_BY(foundLock_);
  std::map<std::string, Error> hostFailures_ GUARDED_BY(foundLock_);
  std::set<std::string> reportedHosts_ GUARDED_BY(foundLock_);  // failures told once, until they answer

  mutable platform::threads::Mutex statusLock_;
  std::string scanStatus_ GUARDED_BY(statusLock_);

  struct WorkerStatus {
    std::string path;
    bool copying = false;  // done and size below are known
    uint64_t done = 0, size = 0;
    int64_t sampleMs = 0;  // the rate's last sample
    uint64_t sampleDone = 0;
    bool sampled = false;  // a whole second was measured
    double rate = 0;       // bytes per second
  };
  static std::string statusLine(const std::string& key, const WorkerStatus& s);

  mutable platform::threads::Mutex downloadStatusLock_;
  std::map<std::string, WorkerStatus> downloadStatus_ GUARDED_BY(downloadStatusLock_);
  // Raised by cancelAll(): a job started under an older value is cancelled.
  std::atomic<uint64_t> cancelEpoch_{0};

  mutable platform::threads::Mutex trafficLock_;
  double trafficMiB_ GUARDED_BY(trafficLock_) = 0;

  mutable platform::threads::Mutex problemLock_;
  std::vector<std::string> problems_ GUARDED_BY(problemLock_);
  std::vector<std::string> notices_ GUARDED_BY(problemLock_);

  TargetLedger ledger_;
  std::atomic<uint64_t> filesCopied_{0};
  std::atomic<uint64_t> walksDone_{0};

  std::vector<std::unique_ptr<ScanWorker>> scanWorkers_;
  HelpBoard board_;
  std::vector<std::unique_ptr<DownloadWorker>> downloadWorkers_;
  platform::threads::Worker enumeration_;
};

// The mark of a folder whose listing failed with `e`.
ListState listStateOf(const Error& e);

// Shares a machine listing reports: disk shares, without the hidden
// administrative ones (a name ending in "$") and IPC$.
bool isReportedShare(uint32_t type, const std::string& name);

}  // namespace lanhaul
