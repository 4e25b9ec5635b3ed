#include "download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "path_rules.h"
#include "smb_url.h"

namespace lanhaul {

using platform::threads::MutexLock;

namespace {

// The resume check compares this much of the local file's end with the remote.
constexpr uint64_t kVerifyBlock = 64 * 1024;
// Traffic is reported in batches: a countdown from 10 per report.
constexpr int kTrafficBatch = 10;
constexpr std::chrono::milliseconds kMaxRetryPause{2000};

bool preadAll(int fd, char* data, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, data, n, offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
    offset += r;
  }
  return true;
}

// errno on failure; a write that stores nothing is a full disk.
int pwriteAll(int fd, const char* data, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    data += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
  return 0;
}

std::string withoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder that holds `path` ("." for a bare name).
std::string folderOf(const std::string& path) {
  const std::string p = withoutSlash(path);
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// `path` below `dir`, or false when it does not lie inside.
bool below(const std::string& dir, const std::string& path, std::string* rest) {
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  *rest = path.substr(prefix.size());
  return true;
}

}  // namespace

bool TargetLedger::claim(dev_t device, ino_t folder, const std::string& name, const std::string& source,
                         std::string* holder) {
  MutexLock lock(lock_);
  const auto [it, added] = owners_.try_emplace({device, folder, name}, source);
  if (added || it->second == source) return true;
  *holder = it->second;
  return false;
}

bool TargetLedger::markExhausted(dev_t device) {
  MutexLock lock(lock_);
  if (!exhausted_.insert(device).second) return false;
  marks_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool TargetLedger::exhausted(dev_t device) const {
  MutexLock lock(lock_);
  return exhausted_.count(device) > 0;
}

void TargetLedger::forgetExhausted() {
  MutexLock lock(lock_);
  exhausted_.clear();
  forgottenAt_.store(marks_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

PieceCopy::PieceCopy(std::string url, std::string path, uint64_t from, uint64_t size, uint64_t pieceBytes,
                     int maxHelpers, ShareReader::DataSink write, Test cancelled)
    : url_(std::move(url)),
      path_(std::move(path)),
      from_(from),
      pieceBytes_(std::max<uint64_t>(pieceBytes, 1)),
      pieces_(size > from ? (size - from + pieceBytes_ - 1) / pieceBytes_ : 1),
      maxHelpers_(maxHelpers),
      write_(std::move(write)),
      cancelled_(std::move(cancelled)) {}

PieceCopy::Join PieceCopy::join() {
  MutexLock lock(lock_);
  if (!open_ || ended_ || next_ >= pieces_) return Join::done;
  if (helpers_ >= maxHelpers_) return Join::full;
  ++helpers_;
  return Join::joined;
}

void PieceCopy::leave() {
  MutexLock lock(lock_);
  --helpers_;
  changed_.broadcast();
}

void PieceCopy::close() {
  MutexLock lock(lock_);
  open_ = false;
  while (helpers_ > 0) changed_.waitFor(lock_, std::chrono::milliseconds(100));
}

Error PieceCopy::failure() const {
  MutexLock lock(lock_);
  return failure_;
}

bool PieceCopy::failedInHelper() const {
  MutexLock lock(lock_);
  return failedInHelper_;
}

// Polls the stop tests: a reader waiting for its turn has no read running
// that would see them.
bool PieceCopy::awaitTurn(uint64_t piece, const Test& stop) {
  MutexLock lock(lock_);
  while (!ended_ && turn_ != piece) {
    if ((stop && stop()) || (cancelled_ && cancelled_())) return false;
    changed_.waitFor(lock_, std::chrono::milliseconds(50));
  }
  return !ended_;
}

void PieceCopy::finishPiece(uint64_t piece, bool turn, const Error& rc, bool refused, bool shortPiece,
                            bool helping) {
  MutexLock lock(lock_);
  if (refused) {
    ended_ = true;
  } else if (rc) {
    // A stop that follows the end of the copy is its consequence, not a failure.
    if (!ended_) {
      failure_ = rc;
      failedInHelper_ = helping;
    }
    ended_ = true;
  } else if (turn && turn_ == piece) {
    if (shortPiece) {
      ended_ = true;  // the end of the file: nothing after it is written
    } else {
      ++turn_;
    }
  }
  changed_.broadcast();
}

void PieceCopy::work(ShareReader& reader, const Test& giveBack, const Test& stop) {
  for (;;) {
    if (giveBack && giveBack()) return;
    uint64_t piece = 0;
    {
      MutexLock lock(lock_);
      if (ended_ || next_ >= pieces_) return;
      piece = next_++;
    }
    const bool last = piece + 1 == pieces_;
    const uint64_t length = last ? UINT64_MAX : pieceBytes_;
    uint64_t got = 0;
    bool turn = false, refused = false;
    Error rc = reader.read(url_, from_ + piece * pieceBytes_, length, [&](const char* data, std::size_t n) {
      if (!turn && !(turn = awaitTurn(piece, stop))) return false;
      if (!write_(data, n)) {
        refused = true;
        return false;
      }
      got += n;
      return true;
    });
    // A piece that brought nothing (the file ended before it) still takes
    // its turn, to end the copy there.
    if (!rc && !turn) {
      turn = awaitTurn(piece, stop);
      if (!turn) rc = Error::stopped();
    }
    finishPiece(piece, turn, rc, refused, got < length, static_cast<bool>(giveBack));
    if (rc || refused) return;
  }
}

void HelpBoard::offer(std::shared_ptr<PieceCopy> copy) {
  MutexLock lock(lock_);
  offered_.push_back(std::move(copy));
  changed_.broadcast();
}

void HelpBoard::withdraw(const PieceCopy* copy) {
  MutexLock lock(lock_);
  offered_.erase(std::remove_if(offered_.begin(), offered_.end(),
                                [copy](const std::shared_ptr<PieceCopy>& c) { return c.get() == copy; }),
                 offered_.end());
}

std::vector<std::shared_ptr<PieceCopy>> HelpBoard::await(std::chrono::milliseconds wait,
                                                         const PieceCopy::Test& stop) {
  const auto until = std::chrono::steady_clock::now() + wait;
  MutexLock lock(lock_);
  while (offered_.empty() && !(stop && stop())) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    changed_.waitFor(lock_, until - now);
  }
  if (stop && stop()) return {};
  return offered_;
}

void HelpBoard::wakeAll() {
  MutexLock lock(lock_);
  changed_.broadcast();
}

struct Downloader::Copy {
  std::string url;
  std::string where;  // host/share/path for messages
  RemoteInfo info;    // stat'ed before reading
  FileTimes times;
  UniqueFd fd;
  dev_t device = 0;
  bool created = false;
  uint64_t have = 0;    // local bytes before the copy
  uint64_t offset = 0;  // local bytes now
  int writeError = 0;
  bool abandoned = false;  // its file system was marked exhausted meanwhile, or the job was cancelled
  bool helperFailed = false;  // read in pieces, and a helping thread's reader failed first
};

void Downloader::run(ShareRecord& share, DownloadJob job) {
  // A target folder the user named may be "." or "../out"; the rest of the
  // path, or all of it when no target folder was named, must be plain.
  const bool named = !job.targetDir.empty();
  if (!named) job.targetDir = folderOf(job.localPath);
  std::string relative;
  const bool inside = below(job.targetDir, job.localPath, &relative);
  const bool plain = named ? relative.empty() || isSafeLocalPath(relative) : isSafeLocalPath(job.localPath);
  if (!isSafeRemotePath(job.remotePath) || !inside || !plain) {
    report_.reportProblem("refused the download of \"" + job.remotePath + "\" to \"" + job.localPath +
                          "\": not a plain path inside the target folder");
    return;
  }
  Place at;
  if (!place(share, job, relative, &at)) return;
  if (job.kind == DownloadJob::Kind::finishFolder) {
    finishFolder(job, at);
  } else if (job.remotePath.empty() || job.remotePath.back() == '/') {
    folderJob(share, std::move(job), at);
  } else {
    copyFile(share, std::move(job), at);
  }
}

bool Downloader::place(const ShareRecord& share, const DownloadJob& job, std::string relative, Place* out) {
  relative = withoutSlash(relative);
  if (relative == "/") relative.clear();
  const auto slash = relative.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
  out->name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  out->shown = withoutSlash(job.localPath);
  LocalFolder root;
  LocalFailure why;
  if (!openTargetFolder(job.targetDir, &root, &why)) {
    localFailure(why, 0);
    return false;
  }
  if (!openFolders(root, job.targetDir, parent, true, &out->folder, &why)) {
    localFailure(why, root.device);
    return false;
  }
  out->folderShown = parent.empty() ? job.targetDir : job.targetDir + "/" + parent;
  // Reported once already, when the file system was found full.
  if (ledger_.exhausted(out->folder.device)) return false;
  const std::string source = share.host + "/" + share.shareName + "/" + withoutSlash(job.remotePath);
  std::string holder;
  if (!ledger_.claim(out->folder.device, out->folder.inode, out->name, source, &holder)) {
    report_.reportProblem("refused the download of " + source + " to " + out->shown +
                          ": that path already gets " + holder + " in this run");
    return false;
  }
  return true;
}

void Downloader::finishFolder(const DownloadJob& job, const Place& at) {
  // Set only now, so that writing the contents does not change them again.
  LocalFolder folder;
  LocalFailure why;
  if (job.times && openFolders(at.folder, at.folderShown, at.name, false, &folder, &why)) {
    setTimes(folder.fd.get(), *job.times);
  }
}

void Downloader::folderJob(ShareRecord& share, DownloadJob job, const Place& at) {
  LocalFolder folder;
  LocalFailure why;
  if (!openFolders(at.folder, at.folderShown, at.name, true, &folder, &why)) {
    localFailure(why, at.folder.device);
    return;
  }
  expandFolder(share, std::move(job), folder);
}

void Downloader::localFailure(const LocalFailure& f, dev_t device) {
  if (!f.link && !f.hardLink && isStorageExhausted(f.err)) {
    if (ledger_.markExhausted(device)) {
      report_.reportProblem(describe(f) +
                            "; every download into that file system ends (partial files stay, a later "
                            "download continues them)");
    }
    return;
  }
  report_.reportProblem(describe(f));
}

void Downloader::retry(ShareRecord& share, DownloadJob job, const Error& error) {
  if (error.isStopped() || cancelled()) return;  // partial files stay
  ++job.failures;
  const std::string where = share.host + "/" + share.shareName + "/" + job.remotePath;
  if (error.timedOut()) ++job.timeouts;
  if (job.failures >= options_.maxCopyFailures || job.timeouts >= options_.maxTimeoutFailures) {
    report_.reportProblem("gave up on " + where + " after " + std::to_string(job.failures) +
                          " failures: " + error.text());
    return;
  }
  if (error.timedOut()) {
    report_.reportNotice(where + ": the server did not answer in time; trying again (" +
                         std::to_string(job.timeouts) + " of " +
                         std::to_string(options_.maxTimeoutFailures - 1) + " retries)");
  }
  // A server that is down must not be hammered by a tight loop.
  thread_.sleepFor(std::min<std::chrono::milliseconds>(options_.retryPause * job.failures, kMaxRetryPause));
  if (cancelled()) return;  // while it waited
  pushJob(share, std::move(job), false);
}

void Downloader::expandFolder(ShareRecord& share, DownloadJob job, const LocalFolder& folder) {
  const std::string url = shareUrl(share.host, share.shareName, job.remotePath);
  std::unique_ptr<DirectoryEntry> listing;
  const Error rc = reader_.list(url, 1, &listing);
  if (cancelled()) return;
  if (rc.transient() || rc.isStopped()) {
    retry(share, std::move(job), rc);
    return;
  }
  if (rc) {
    // An unlistable folder yields no jobs; the local folder exists already.
    report_.reportProblem("cannot list " + share.host + "/" + share.shareName + "/" + job.remotePath + ": " +
                          rc.text());
    if (job.times) setTimes(folder.fd.get(), *job.times);
    return;
  }
  DownloadJob finish;
  finish.kind = DownloadJob::Kind::finishFolder;
  finish.remotePath = job.remotePath;
  finish.localPath = job.localPath;
  finish.targetDir = job.targetDir;
  finish.times = job.times ? job.times : std::optional<FileTimes>(listing->times);
  pushJob(share, std::move(finish), true);
  // Only the entry bound marks a listing that returned: its rest is missing.
  if (listing->state != ListState::complete) {
    report_.reportProblem("not all of " + share.host + "/" + share.shareName + "/" + job.remotePath +
                          " was downloaded: " + listStateText(listing->state));
  }
  // Pushed to the front one by one: the contents come before anything else
  // in the queue, in reverse listing order.
  // The folders above the children, for the loop test: a link back to one
  // of them would make the download endless (Samba follows links).
  std::vector<uint64_t> above = job.ancestorIds;
  above.push_back(listing->fileId);
  const std::string where = share.host + "/" + share.shareName + "/" + job.remotePath;
  for (const auto& child : listing->children) {
    if (!isSafeName(child->name)) {
      report_.reportProblem("refused the remote name \"" + child->name + "\" in " + where);
      continue;
    }
    DownloadJob sub;
    const char* slash = child->isDirectory() ? "/" : "";
    sub.remotePath = job.remotePath + child->name + slash;
    sub.localPath = job.localPath + child->name + slash;
    sub.targetDir = job.targetDir;
    sub.times = child->times;
    if (child->isDirectory()) {
      const auto& subFolder = static_cast<const DirectoryEntry&>(*child);
      if (subFolder.fileId != 0 && std::find(above.begin(), above.end(), subFolder.fileId) != above.end()) {
        report_.reportNotice("not downloaded: " + where + child->name +
                             "/: " + listStateText(ListState::loop));
        continue;
      }
      if (above.size() > static_cast<std::size_t>(kMaxTreeDepth)) {
        report_.reportNotice("not downloaded: " + where + child->name +
                             "/: " + listStateText(ListState::tooDeep));
        continue;
      }
      sub.ancestorIds = above;
    }
    pushJob(share, std::move(sub), true);
  }
}

void Downloader::copyFile(ShareRecord& share, DownloadJob job, const Place& at) {
  Copy c;
  c.url = shareUrl(share.host, share.shareName, job.remotePath);
  c.where = share.host + "/" + share.shareName + "/" + job.remotePath;
  if (!statRemote(share, job, c)) return;
  if (c.info.isFolder) {
    job.remotePath += '/';
    job.localPath += '/';
    folderJob(share, std::move(job), at);
    return;
  }
  if (!openLocal(c, at) || !checkResumable(share, job, c)) return;
  const Error rc = transfer(job, c);
  finishCopy(share, std::move(job), c, at, rc);
}

bool Downloader::statRemote(ShareRecord& share, DownloadJob& job, Copy& c) {
  // Stat before reading: the read itself moves the remote access time.
  const Error rc = reader_.stat(c.url, &c.info);
  if (rc.transient() || rc.isStopped()) {
    retry(share, std::move(job), rc);
    return false;
  }
  if (rc) {
    report_.reportProblem("skipped " + c.where + ": " + rc.text());
    return false;
  }
  c.times = job.times ? *job.times : c.info.times;
  return true;
}

bool Downloader::openLocal(Copy& c, const Place& at) {
  LocalFailure why;
  if (!openTargetFile(at.folder, at.folderShown, at.name, &c.fd, &c.created, &why)) {
    localFailure(why, at.folder.device);
    return false;
  }
  struct stat st {};
  if (::fstat(c.fd.get(), &st) != 0) {
    localFailure({errno, false, at.shown}, at.folder.device);
    return false;
  }
  c.device = st.st_dev;
  c.have = c.offset = static_cast<uint64_t>(st.st_size);
  return true;
}

bool Downloader::checkResumable(ShareRecord& share, DownloadJob& job, Copy& c) {
  if (c.have == 0) return true;
  // Continue only a local file that really is the beginning of this remote file.
  const uint64_t k = std::min(c.have, kVerifyBlock);
  std::string mine(k, '\0'), theirs;
  if (!preadAll(c.fd.get(), mine.data(), k, static_cast<off_t>(c.have - k))) {
    report_.reportProblem("cannot read " + job.localPath + ": " + std::strerror(errno));
    return false;
  }
  const Error rc = reader_.read(c.url, c.have - k, k, [&theirs](const char* data, std::size_t n) {
    theirs.append(data, n);
    return true;
  });
  if (rc.transient() || rc.isStopped()) {
    retry(share, std::move(job), rc);
    return false;
  }
  if (rc || theirs != mine) {
    report_.reportProblem("failed: the local file " + job.localPath + " is not the beginning of " + c.where +
                          "; it was left untouched");
    return false;
  }
  return true;
}

Error Downloader::transfer(const DownloadJob& job, Copy& c) {
  uint64_t counted = 0;
  int countdown = kTrafficBatch;
  const uint64_t marksSeen = ledger_.exhaustedMarks();
  if (options_.progress) options_.progress(c.offset, c.info.size);
  const ShareReader::DataSink write = [&](const char* data, std::size_t n) {
    if (countdown < 0) {
      report_.addTraffic(static_cast<double>(counted));
      counted = 0;
      countdown = kTrafficBatch;
    }
    --countdown;
    // Another download found this file system full: this one ends too.
    if (ledger_.exhaustedMarks() != marksSeen && ledger_.exhausted(c.device)) {
      c.abandoned = true;
      return false;
    }
    if (cancelled()) {
      c.abandoned = true;
      return false;
    }
    if ((c.writeError = pwriteAll(c.fd.get(), data, n, static_cast<off_t>(c.offset))) != 0) return false;
    c.offset += n;
    counted += n;
    if (options_.afterChunk) options_.afterChunk(job.remotePath, c.offset);
    if (options_.progress) options_.progress(c.offset, c.info.size);
    return true;
  };
  Error rc;
  if (options_.board && !job.alone && c.info.size > c.have && c.info.size - c.have > options_.parallelAbove) {
    auto pieces = std::make_shared<PieceCopy>(c.url, job.remotePath, c.have, c.info.size, options_.pieceBytes,
                                              options_.readersPerFile - 1, write, options_.cancelled);
    options_.board->offer(pieces);
    pieces->work(reader_, nullptr, [this] { return thread_.stopRequested(); });
    options_.board->withdraw(pieces.get());
    pieces->close();
    rc = pieces->failure();
    c.helperFailed = rc && pieces->failedInHelper();
  } else {
    rc = reader_.read(c.url, c.have, UINT64_MAX, write);
  }
  report_.addTraffic(static_cast<double>(counted));
  return c.writeError ? Error::local(c.writeError) : rc;
}

void Downloader::finishCopy(ShareRecord& share, DownloadJob job, Copy& c, const Place& at, const Error& rc) {
  if (c.abandoned) return;
  if (c.helperFailed && !rc.isStopped()) {
    if (cancelled()) return;  // the partial file stays
    // Not this file's failure yet: its own connection continues it.
    job.alone = true;
    pushJob(share, std::move(job), false);
    return;
  }
  if (rc.domain() == Error::Domain::local) {
    if (isStorageExhausted(rc.code())) {
      localFailure({rc.code(), false, at.shown}, c.device);
    } else {
      retry(share, std::move(job), rc);
    }
    return;
  }
  if (rc && !rc.transient() && !rc.isStopped()) {
    // The remote file cannot be read (access denied, gone): retrying would
    // not help. An empty file this job made does not stay behind.
    if (c.created && c.offset == 0) ::unlinkat(at.folder.fd.get(), at.name.c_str(), 0);
    report_.reportProblem("cannot read " + c.where + ": " + rc.text());
    return;
  }
  if (rc) {
    // Includes a stop: the partial file stays and a later run continues it.
    retry(share, std::move(job), rc);
    return;
  }
  if (c.offset != c.info.size) {
    // Changed while it was read: what was copied may mix old and new bytes.
    report_.reportProblem("the size of " + c.where + " changed during the copy (" +
                          std::to_string(c.info.size) + " bytes before, " + std::to_string(c.offset) +
                          " now); " + at.shown + " stays as it is, without the remote times");
    return;
  }
  setTimes(c.fd.get(), c.times);
  report_.countCopiedFile();
}

}  // namespace lanhaul
