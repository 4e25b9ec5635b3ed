// lanhaul/model: the share list's records, the file trees of the shares and
// the download jobs, shared by the scan, the downloads and the window.
//
// A share's tree is built by one scan thread, handed to the window thread
// and never changed after that. Times are kept as the listing gave them,
// because reading a remote file changes its access time.
//
// Thread safety: `Entry` trees are immutable once attached to a record.
// `ShareRecord::host` and `shareName` never change after creation; `tree`
// and `taken` belong to the thread that runs the scheduler tick (the window
// thread); the job queue is guarded by the record's `lock`, which
// pushJob/popJob/jobDone hold only for the list operation.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mutex.h"

namespace lanhaul {

// A point in time, nanoseconds since 1970 (0: unknown).
struct FileTimes {
  int64_t atimeNs = 0;
  int64_t mtimeNs = 0;
};

// Trees are cut at these bounds, with a mark, so that a server whose links
// lead back into their own folders (Samba follows them 40 levels deep)
// still gives a listing that ends.
inline constexpr int kMaxTreeDepth = 64;
inline constexpr uint32_t kMaxTreeEntries = 1000000;

// Why a folder's listing is missing or incomplete. The window shows
// listStateText() beside a folder whose state is not `complete`.
enum class ListState : uint8_t {
  complete,
  accessDenied,  // the server refused this folder after a good login
  loginNeeded,   // refused to a guest: a login (--auth) may open it
  loginRefused,  // the login itself was refused
  unreadable,    // any other failure (the folder vanished, the server broke off)
  loop,          // a link back to a folder above it: not listed again
  tooDeep,       // below kMaxTreeDepth levels: not listed
  tooMany,       // the share's kMaxTreeEntries were reached here: the rest is missing
};
inline constexpr uint8_t kLastListState = static_cast<uint8_t>(ListState::tooMany);
// "access denied", "login needed", ...; empty for `complete`.
const char* listStateText(ListState state);
// Whether the mark means the folder could not be read (the others are bounds
// that this program set itself).
bool isUnreadable(ListState state);

// A size as the window's file list and progress lines write it: 4095 B,
// 4 KB, 4 MB, 4 GB (a unit only from four of it upward).
std::string formatSize(uint64_t bytes);

class Entry {
 public:
  explicit Entry(std::string entryName, FileTimes entryTimes = {})
      : name(std::move(entryName)), times(entryTimes) {}
  virtual ~Entry() = default;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  virtual bool isDirectory() const = 0;
  virtual uint64_t size() const = 0;

  std::string name;  // the root of a share's tree is named "root"
  FileTimes times;
};

class FileEntry final : public Entry {
 public:
  FileEntry(std::string entryName, uint64_t bytes, FileTimes entryTimes = {})
      : Entry(std::move(entryName), entryTimes), bytes_(bytes) {}
  bool isDirectory() const override { return false; }
  uint64_t size() const override { return bytes_; }

 private:
  uint64_t bytes_;  // 64 bits from the listing on: files over 4 GiB are common
};

class DirectoryEntry final : public Entry {
 public:
  using Entry::Entry;
  bool isDirectory() const override { return true; }
  // The sum over all children, computed on every call.
  uint64_t size() const override;

  // In the order the directory listing returned them.
  std::vector<std::unique_ptr<Entry>> children;
  // Not `complete`: the children are missing or cut short (see ListState).
  ListState state = ListState::complete;
  // The server's id for the folder (an inode number from Samba), 0 when the
  // server gave none; two folders with one id are the same folder.
  uint64_t fileId = 0;
};

struct DownloadJob {
  enum class Kind {
    copy,          // a file, or a folder when remotePath ends with "/"
    finishFolder,  // set a finished folder's times once its contents are written
  };
  std::string remotePath;  // inside the share, "/"-separated; ends with "/" for a folder
  std::string localPath;   // destination; ends with "/" for a folder
  // The folder the user chose, which localPath lies in: links in it are
  // followed, none below it. Empty: the folder that holds localPath.
  std::string targetDir;
  Kind kind = Kind::copy;
  std::optional<FileTimes> times;  // from the listing that produced the job
  // For a folder: the server's ids of the folders above it in this download,
  // outermost first, so that a link back to one of them is not followed.
  std::vector<uint64_t> ancestorIds;
  int failures = 0;  // copy failures so far
  int timeouts = 0;  // of which the server did not answer in time
  // Read through the copying thread's own reader only: a helping thread's
  // reader failed on this file before (download.h).
  bool alone = false;
};

struct ShareRecord {
  ShareRecord(std::string hostName, std::string share)
      : host(std::move(hostName)), shareName(std::move(share)) {}
  ShareRecord(const ShareRecord&) = delete;
  ShareRecord& operator=(const ShareRecord&) = delete;

  const std::string host;                      // machine name or address, with ":PORT" when not 445
  const std::string shareName;                 // share name
  std::unique_ptr<const DirectoryEntry> tree;  // set once its scan has finished
  bool taken = false;                          // given to a scan thread; never cleared

  mutable platform::threads::Mutex lock;
  std::deque<DownloadJob> jobQueue GUARDED_BY(lock);
  // remotePaths of the jobs that download threads have popped and not yet
  // finished, so that a folder's times wait for every piece inside it.
  std::vector<std::string> inFlight GUARDED_BY(lock);
};

// Puts `job` at the front or the back of the share's queue.
void pushJob(ShareRecord& share, DownloadJob job, bool atFront);

// Takes the first job, or nothing when the queue is empty. A finishFolder job
// is passed over while a job inside its folder is still queued or in flight.
// The job taken counts as in flight until jobDone().
std::optional<DownloadJob> popJob(ShareRecord& share);

// Ends the in-flight state of a job popJob() returned; call it after any
// jobs that it pushed (a folder's contents, its own retry).
void jobDone(ShareRecord& share, const std::string& remotePath);

// Queued jobs; with `first`, also the first job's remotePath.
std::size_t queuedJobs(const ShareRecord& share, std::string* first = nullptr);
// The same without waiting, for the window thread: false when the lock was busy.
bool tryQueuedJobs(const ShareRecord& share, std::size_t* count, std::string* first = nullptr);

// True when nothing is queued or in flight.
bool shareIdle(const ShareRecord& share);

}  // namespace lanhaul
