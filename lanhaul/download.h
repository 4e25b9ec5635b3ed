// lanhaul/download: one download thread's work on one job: a folder becomes
// jobs for its contents (pushed to the front of its share's queue), a file
// is copied in 1 MiB chunks, a partial local copy is continued, and every
// copy gets the remote times from the listing.
//
// Remote names are never trusted as local paths: a job whose paths break
// the rules of path_rules.h is refused, and so is a listed name with "/".
// Everything is written below the job's target folder without following a
// link (local_files.h). A local path belongs to one remote source for the
// whole run (TargetLedger): a second source for it is refused, so that two
// files can never be mixed into one. A local file is continued only when its
// last block equals the remote file's bytes at the same place; otherwise it
// is left untouched and the job is reported as failed. A remote file whose
// size changes while it is copied is reported and keeps no remote times.
// Connection failures put the job back at the end of its queue (after a
// pause that grows with each failure), until the failure limit gives it up
// (sooner for a server that does not answer at all). A folder that is one
// of the folders above it (the server's ids: a link back) is not followed,
// nor is one more than 64 levels below the download's start.
// A full, read-only or over-quota file system (or a file too large for it)
// ends every download into it at once, with one message; partial files stay.
//
// Thread safety: a Downloader belongs to one download thread; it reaches
// shared state only through its DownloadReport, whose calls must be safe
// from any thread, and the TargetLedger (locked inside).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "error.h"
#include "share_reader.h"
#include "local_files.h"
#include "model.h"
#include "mutex.h"
#include "worker.h"

namespace lanhaul {

struct DownloadOptions {
  // A copy that fails this often in a row is given up (with a problem
  // message) instead of being retried for ever.
  int maxCopyFailures = 20;
  // A server that does not answer costs a whole timeout per try: it is
  // given up sooner (5 tries of 20 s: under two minutes).
  int maxTimeoutFailures = 5;
  std::chrono::milliseconds retryPause{200};  // grows with each failure, up to 2 s
  // Test seam: called on a download thread after each chunk is written.
  std::function<void(const std::string& remotePath, uint64_t localBytes)> afterChunk;
  // A file's bytes as they arrive: local bytes so far and the remote size.
  std::function<void(uint64_t done, uint64_t size)> progress;
  // True once the job being run was cancelled (the window's "Cancel all"):
  // its copy ends where it is (the partial file stays) and nothing of it is
  // queued again.
  std::function<bool()> cancelled;
};

// What a download tells the rest of the program.
class DownloadReport {
 public:
  // A job refused, given up or failed, as one line for the user.
  virtual void reportProblem(std::string text) = 0;
  // Passing news while the run goes on (a server that does not answer and
  // is tried again, a link back to a folder above that is not followed).
  virtual void reportNotice(std::string text) = 0;
  // Bytes written (batched by the caller).
  virtual void addTraffic(double bytes) = 0;
  virtual void countCopiedFile() = 0;

 protected:
  ~DownloadReport() = default;
};

// Who writes where during one run, shared by the download threads.
class TargetLedger {
 public:
  // Claims a local path (its folder's device and inode, and its name) for
  // `source`. False, with the holder in *holder, when another source has it.
  bool claim(dev_t device, ino_t folder, const std::string& name, const std::string& source,
             std::string* holder);

  // Marks a file system that takes no more data. True for the first mark,
  // the one to report.
  bool markExhausted(dev_t device);
  bool exhausted(dev_t device) const;
  // Changes with every new mark: a copy loop looks at it per chunk.
  uint64_t exhaustedMarks() const { return marks_.load(std::memory_order_relaxed); }
  bool anyExhausted() const { return exhaustedMarks() != forgottenAt_.load(std::memory_order_relaxed); }
  // When nothing is queued any more: a later download may try again.
  void forgetExhausted();

 private:
  mutable platform::threads::Mutex lock_;
  std::map<std::tuple<dev_t, ino_t, std::string>, std::string> owners_ GUARDED_BY(lock_);
  std::set<dev_t> exhausted_ GUARDED_BY(lock_);
  std::atomic<uint64_t> marks_{0};
  std::atomic<uint64_t> forgottenAt_{0};
};

class Downloader {
 public:
  Downloader(DownloadReport& report, TargetLedger& ledger, DownloadOptions options, ShareReader& reader,
             platform::threads::Worker& thread)
      : report_(report), ledger_(ledger), options_(std::move(options)), reader_(reader), thread_(thread) {}

  void run(ShareRecord& share, DownloadJob job);

 private:
  // Where a job writes: the open folder that holds it and its name there.
  struct Place {
    LocalFolder folder;
    std::string folderShown;  // the folder as messages name it
    std::string name;         // empty: the target folder itself
    std::string shown;        // the whole local path for messages
  };
  struct Copy;

  // Opens the folders down to the job's place (`relative`: its path below
  // the target folder) and claims it for the job's source.
  bool place(const ShareRecord& share, const DownloadJob& job, std::string relative, Place* out);
  void finishFolder(const DownloadJob& job, const Place& at);
  void folderJob(ShareRecord& share, DownloadJob job, const Place& at);
  void expandFolder(ShareRecord& share, DownloadJob job, const LocalFolder& folder);
  void copyFile(ShareRecord& share, DownloadJob job, const Place& at);
  // The steps of copyFile; false ends the job (reported or requeued).
  bool statRemote(ShareRecord& share, DownloadJob& job, Copy& c);
  bool openLocal(Copy& c, const Place& at);
  bool checkResumable(ShareRecord& share, DownloadJob& job, Copy& c);
  Error transfer(const DownloadJob& job, Copy& c);
  void finishCopy(ShareRecord& share, DownloadJob job, Copy& c, const Place& at, const Error& rc);
  // Reports a local failure; a file system that takes no more data is
  // marked so that no other download writes into it.
  void localFailure(const LocalFailure& f, dev_t device);
  bool cancelled() const { return options_.cancelled && options_.cancelled(); }
  // Requeues at the back, or gives up after too many failures.
  void retry(ShareRecord& share, DownloadJob job, const Error& error);

  DownloadReport& report_;
  TargetLedger& ledger_;
  const DownloadOptions options_;
  ShareReader& reader_;
  platform::threads::Worker& thread_;
};

}  // namespace lanhaul
