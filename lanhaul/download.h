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
// A large file (more than parallelAbove bytes left to copy) is read over
// several server connections at once: its pieces go to its own thread and
// to idle download threads, readersPerFile in all (a HelpBoard hands them
// out), each reading through its own share reader, and the pieces are
// written strictly in file order, each by the thread that read it,
// straight from what its reader hands over. The local file is thus always the beginning of the remote file,
// without a hole, and a resume by the local size stays sound. A helping
// thread takes one piece at a time and stops between pieces once it is
// given work of its own. A helping thread's reader that fails (a server
// may refuse more connections) ends the copy like any failed piece, but the
// file is then queued again to continue over the copying thread's own
// connection alone, so that it fares as it would without help.
//
// Thread safety: a Downloader belongs to one download thread; it reaches
// shared state only through its DownloadReport, whose calls must be safe
// from any thread, the TargetLedger (locked inside) and the PieceCopy of a
// large file (locked inside), whose write sink only the thread holding the
// turn calls, so the copy's own state sees one thread at a time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "error.h"
#include "share_reader.h"
#include "local_files.h"
#include "model.h"
#include "mutex.h"
#include "worker.h"

namespace lanhaul {

class HelpBoard;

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
  // Where large files are offered to idle download threads; null: every
  // file is read through this thread's reader alone.
  HelpBoard* board = nullptr;
  // A file with more than this left to copy is read in pieces of
  // pieceBytes over several readers (lowered by tests).
  uint64_t parallelAbove = uint64_t{64} << 20;
  uint64_t pieceBytes = uint64_t{16} << 20;
  // This thread and the helping ones. The local disk takes one file's
  // bytes from one writer at a time; on loopback three readers keep it
  // busy, and five (every worker) only add load (bench/RESULTS.md).
  int readersPerFile = 3;
};

// One large file read in pieces by several threads, each with its own
// share reader, and written in file order. Piece i covers pieceBytes from
// `from` + i * pieceBytes; the last one reads on to the end of the file, so
// that a file that grew shows. A piece that comes back short (the end of
// the file) ends the copy: the pieces after it are not written.
class PieceCopy {
 public:
  using Test = std::function<bool()>;
  // `write` gets the bytes in file order, from one thread at a time; false
  // ends the copy (the caller knows why). `cancelled` is polled by every
  // reader while it waits for its turn.
  PieceCopy(std::string url, std::string path, uint64_t from, uint64_t size, uint64_t pieceBytes,
            int maxHelpers, ShareReader::DataSink write, Test cancelled);

  // The file's remote path, as its job names it (for a helping thread's status).
  const std::string& path() const { return path_; }

  // A helping thread: joined, it takes pieces (and must leave()); full:
  // maxHelpers have joined; done: no piece is left to take.
  enum class Join { joined, full, done };
  Join join();
  void leave();
  // Reads, and writes in turn, the next untaken pieces until none is left,
  // the copy ended, or `giveBack` (a helping thread's, asked between
  // pieces; empty for the owner) says to stop. `stop` is the thread's own
  // stop test.
  void work(ShareReader& reader, const Test& giveBack, const Test& stop);
  // The owner, after its own work(): no one joins any more; waits until
  // every helping thread has left.
  void close();
  // The first reader's failure (a stop included); success when the copy
  // ran to the end of the file or the write sink ended it.
  Error failure() const;
  // That failure came from a helping thread's reader.
  bool failedInHelper() const;

 private:
  bool awaitTurn(uint64_t piece, const Test& stop);
  void finishPiece(uint64_t piece, bool turn, const Error& rc, bool refused, bool shortPiece, bool helping);

  const std::string url_;
  const std::string path_;
  const uint64_t from_, pieceBytes_, pieces_;
  const int maxHelpers_;
  const ShareReader::DataSink write_;
  const Test cancelled_;
  mutable platform::threads::Mutex lock_;
  platform::threads::CondVar changed_;
  uint64_t next_ GUARDED_BY(lock_) = 0;  // the next piece to take
  uint64_t turn_ GUARDED_BY(lock_) = 0;  // the piece whose bytes are written now
  bool ended_ GUARDED_BY(lock_) = false;
  Error failure_ GUARDED_BY(lock_);
  bool failedInHelper_ GUARDED_BY(lock_) = false;
  int helpers_ GUARDED_BY(lock_) = 0;
  bool open_ GUARDED_BY(lock_) = true;
};

// Where downloads offer their large files and idle download threads find
// them. Thread-safe.
class HelpBoard {
 public:
  void offer(std::shared_ptr<PieceCopy> copy);
  void withdraw(const PieceCopy* copy);
  // The offered copies, oldest first, as soon as there are any; none after
  // `wait` or once `stop` holds (wakeAll() makes a waiter look at it again).
  std::vector<std::shared_ptr<PieceCopy>> await(std::chrono::milliseconds wait, const PieceCopy::Test& stop);
  void wakeAll();

 private:
  platform::threads::Mutex lock_;
  platform::threads::CondVar changed_;
  std::vector<std::shared_ptr<PieceCopy>> offered_ GUARDED_BY(lock_);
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
