#include "download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "smb_url.h"

namespace lanhaul {
namespace {

// The resume check compares this much of the local file's end with the remote.
constexpr uint64_t kVerifyBlock = 64 * 1024;
// Traffic is reported in batches: a countdown from 10 per report.
constexpr int kTrafficBatch = 10;
constexpr std::chrono::milliseconds kMaxRetryPause{2000};

// The helper turns times the server never set (a FILETIME with its upper
// 32 bits 0, the minutes after 1601) into 0.
bool unsetTime(int64_t ns) {
  return ns == 0;
}

struct timespec toTimespec(int64_t ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    --ts.tv_sec;
  }
  return ts;
}

// The folders on the way to `local`, the last one too when it ends with "/".
void makeFolders(const std::string& local) {
  for (std::size_t i = 1; i < local.size(); ++i) {
    if (local[i] == '/') ::mkdir(local.substr(0, i).c_str(), 0755);
  }
}

// No ".." or "." component and no NUL: the job stays inside its target folder.
bool isSafeLocalPath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Empty is the share itself.
bool isSafeRemotePath(const std::string& path) {
  if (path.empty()) return true;
  if (path.front() == '/') return false;
  return isSafeRelativePath(path) && path.find("//") == std::string::npos;
}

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

bool pwriteAll(int fd, const char* data, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
  return true;
}

class LocalFile {
 public:
  explicit LocalFile(int fd) : fd_(fd) {}
  ~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

namespace {

// Access and modification time for utimensat/futimens; false when the
// listing gave no modification time. Linux has no settable birth time.
bool toTimespecs(const FileTimes& times, struct timespec ts[2]) {
  if (unsetTime(times.mtimeNs)) return false;
  ts[0] = toTimespec(unsetTime(times.atimeNs) ? times.mtimeNs : times.atimeNs);
  ts[1] = toTimespec(times.mtimeNs);
  return true;
}

}  // namespace

bool setLocalTimes(const std::string& path, const FileTimes& times) {
  struct timespec ts[2];
  return toTimespecs(times, ts) && ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

void Downloader::run(ShareRecord& share, DownloadJob job) {
  if (!isSafeRemotePath(job.remotePath) || !isSafeLocalPath(job.localPath)) {
    engine_.reportProblem("refused the download of \"" + job.remotePath + "\" to \"" + job.localPath +
                          "\": not a plain path inside the target folder");
    return;
  }
  if (job.kind == DownloadJob::Kind::finishFolder) {
    // Set only now, so that writing the contents does not change them again.
    if (job.times) setLocalTimes(job.localPath, *job.times);
    return;
  }
  makeFolders(job.localPath);
  if (job.remotePath.empty() || job.remotePath.back() == '/') {
    expandFolder(share, std::move(job));
  } else {
    copyFile(share, std::move(job));
  }
}

void Downloader::retry(ShareRecord& share, DownloadJob job, const Error& error) {
  if (error.isStopped()) return;  // the program is ending; partial files stay
  ++job.failures;
  const std::string where = share.host + "/" + share.shareName + "/" + job.remotePath;
  const int maxTimeouts = engine_.options().maxTimeoutFailures;
  if (error.timedOut()) ++job.timeouts;
  if (job.failures >= engine_.options().maxCopyFailures || job.timeouts >= maxTimeouts) {
    engine_.reportProblem("gave up on " + where + " after " + std::to_string(job.failures) +
                          " failures: " + error.text());
    return;
  }
  if (error.timedOut()) {
    engine_.reportNotice(where + ": the server did not answer in time; trying again (" +
                         std::to_string(job.timeouts) + " of " + std::to_string(maxTimeouts - 1) +
                         " retries)");
  }
  // A server that is down must not be hammered by a tight loop.
  thread_.sleepFor(
      std::min<std::chrono::milliseconds>(engine_.options().retryPause * job.failures, kMaxRetryPause));
  pushJob(share, std::move(job), false);
}

void Downloader::expandFolder(ShareRecord& share, DownloadJob job) {
  const std::string url = shareUrl(share.host, share.shareName, job.remotePath);
  std::unique_ptr<DirectoryEntry> listing;
  const Error rc = reader_.list(url, 1, &listing);
  if (rc.transient() || rc.isStopped()) {
    retry(share, std::move(job), rc);
    return;
  }
  if (rc) {
    // An unlistable folder yields no jobs; the local folder exists already.
    engine_.reportProblem("cannot list " + share.host + "/" + share.shareName + "/" + job.remotePath + ": " +
                          rc.text());
    if (job.times) setLocalTimes(job.localPath, *job.times);
    return;
  }
  DownloadJob finish;
  finish.kind = DownloadJob::Kind::finishFolder;
  finish.remotePath = job.remotePath;
  finish.localPath = job.localPath;
  finish.times = job.times ? job.times : std::optional<FileTimes>(listing->times);
  pushJob(share, std::move(finish), true);
  // Pushed to the front one by one: the contents come before anything else
  // in the queue, in reverse listing order.
  // The folders above the children, for the loop test: a link back to one
  // of them would make the download endless (Samba follows links).
  std::vector<uint64_t> above = job.ancestorIds;
  above.push_back(listing->fileId);
  const std::string where = share.host + "/" + share.shareName + "/" + job.remotePath;
  for (const auto& child : listing->children) {
    if (!isSafeName(child->name)) {
      engine_.reportProblem("refused the remote name \"" + child->name + "\" in " + where);
      continue;
    }
    DownloadJob sub;
    const char* slash = child->isDirectory() ? "/" : "";
    sub.remotePath = job.remotePath + child->name + slash;
    sub.localPath = job.localPath + child->name + slash;
    sub.times = child->times;
    if (child->isDirectory()) {
      const auto& folder = static_cast<const DirectoryEntry&>(*child);
      if (folder.fileId != 0 && std::find(above.begin(), above.end(), folder.fileId) != above.end()) {
        engine_.reportNotice("not downloaded: " + where + child->name +
                             "/: " + listStateText(ListState::loop));
        continue;
      }
      if (above.size() > static_cast<std::size_t>(kMaxTreeDepth)) {
        engine_.reportNotice("not downloaded: " + where + child->name +
                             "/: " + listStateText(ListState::tooDeep));
        continue;
      }
      sub.ancestorIds = above;
    }
    pushJob(share, std::move(sub), true);
  }
}

void Downloader::copyFile(ShareRecord& share, DownloadJob job) {
  const std::string url = shareUrl(share.host, share.shareName, job.remotePath);
  const std::string where = share.host + "/" + share.shareName + "/" + job.remotePath;
  // Stat before reading: the read itself moves the remote access time.
  RemoteInfo info;
  Error rc = reader_.stat(url, &info);
  if (rc.transient() || rc.isStopped()) {
    retry(share, std::move(job), rc);
    return;
  }
  if (rc) {
    engine_.reportProblem("skipped " + where + ": " + rc.text());
    return;
  }
  if (info.isFolder) {
    job.remotePath += '/';
    job.localPath += '/';
    makeFolders(job.localPath);
    expandFolder(share, std::move(job));
    return;
  }
  const FileTimes times = job.times ? *job.times : info.times;

  struct stat before {};
  const bool existed = ::lstat(job.localPath.c_str(), &before) == 0;
  LocalFile local(::open(job.localPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  struct stat st {};
  if (local.fd() < 0 || ::fstat(local.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    engine_.reportProblem("cannot write " + job.localPath + ": " +
                          std::strerror(local.fd() < 0 ? errno : EISDIR));
    return;
  }
  const uint64_t have = static_cast<uint64_t>(st.st_size);
  if (have > 0) {
    // Continue only a local file that really is the beginning of this remote file.
    const uint64_t k = std::min(have, kVerifyBlock);
    std::string mine(k, '\0'), theirs;
    if (!preadAll(local.fd(), mine.data(), k, static_cast<off_t>(have - k))) {
      engine_.reportProblem("cannot read " + job.localPath + ": " + std::strerror(errno));
      return;
    }
    rc = reader_.read(url, have - k, k, [&theirs](const char* data, std::size_t n) {
      theirs.append(data, n);
      return true;
    });
    if (rc.transient() || rc.isStopped()) {
      retry(share, std::move(job), rc);
      return;
    }
    if (rc || theirs != mine) {
      engine_.reportProblem("failed: the local file " + job.localPath + " is not the beginning of " + where +
                            "; it was left untouched");
      return;
    }
  }

  uint64_t offset = have, counted = 0;
  int countdown = kTrafficBatch;
  Error writeError;
  rc = reader_.read(url, have, UINT64_MAX, [&](const char* data, std::size_t n) {
    if (countdown < 0) {
      engine_.addTraffic(static_cast<double>(counted));
      counted = 0;
      countdown = kTrafficBatch;
    }
    --countdown;
    if (!pwriteAll(local.fd(), data, n, static_cast<off_t>(offset))) {
      writeError = Error::local(errno ? errno : ENOSPC);
      return false;
    }
    offset += n;
    counted += n;
    if (engine_.options().afterChunk) engine_.options().afterChunk(job.remotePath, offset);
    return true;
  });
  engine_.addTraffic(static_cast<double>(counted));
  if (writeError) {
    retry(share, std::move(job), writeError);
    return;
  }
  if (rc && !rc.transient() && !rc.isStopped()) {
    // The remote file cannot be read (access denied, gone): retrying would
    // not help. An empty file this job made does not stay behind.
    if (!existed && offset == 0) ::unlink(job.localPath.c_str());
    engine_.reportProblem("cannot read " + where + ": " + rc.text());
    return;
  }
  if (rc) {
    // Includes a stop: the partial file stays and a later run continues it.
    retry(share, std::move(job), rc);
    return;
  }
  struct timespec ts[2];
  if (toTimespecs(times, ts)) ::futimens(local.fd(), ts);
  engine_.countCopiedFile();
}

}  // namespace lanhaul
