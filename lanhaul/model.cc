/*
 * Runs the download queue of each share and turns listing marks and sizes into text. popJob()
 * moves a job from the queue to the in-flight list under one hold of the share's lock, and
 * jobDone() takes it off that list, so no other thread finds a running job in neither place. A
 * folder's time job depends on this, since it looks through both lists for work left inside its
 * folder.
 */
#include "model.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace lanhaul {

using platform::threads::MutexLock;

const char* listStateText(ListState state) {
  switch (state) {
    case ListState::complete:
      return "";
    case ListState::accessDenied:
      return "access denied";
    case ListState::loginNeeded:
      return "login needed";
    case ListState::loginRefused:
      return "login refused";
    case ListState::unreadable:
      return "cannot be listed";
    case ListState::loop:
      return "a link back to a folder above";
    case ListState::tooDeep:
      return "more than 64 levels deep";
    case ListState::tooMany:
      return "more than 1000000 entries in the share";
  }
  return "";
}

bool isUnreadable(ListState state) {
  return state == ListState::accessDenied || state == ListState::loginNeeded ||
         state == ListState::loginRefused || state == ListState::unreadable;
}

// Recurses through the child folders, so one call walks the whole subtree; an empty folder gives
// 0.
uint64_t DirectoryEntry::size() const {
  uint64_t sum = 0;
  for (const auto& child : children) sum += child->size();
  return sum;
}

void pushJob(ShareRecord& share, DownloadJob job, bool atFront) {
  MutexLock lock(share.lock);
  if (atFront) {
    share.jobQueue.push_front(std::move(job));
  } else {
    share.jobQueue.push_back(std::move(job));
  }
}

namespace {

// A plain prefix test that relies on the final "/" of folder paths: "a/b/" holds "a/b/c" but not
// "a/bc". The path must be strictly longer, so a time job does not wait for itself.
bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

}  // namespace

std::optional<DownloadJob> popJob(ShareRecord& share) {
  MutexLock lock(share.lock);
  auto& q = share.jobQueue;
  // Searches past a waiting time job: with the time job of "a/" queued ahead of "a/x", "a/x" is
  // taken first. No result can therefore also mean that the jobs left are all waiting; shareIdle()
  // tells the difference.
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (it->kind == DownloadJob::Kind::finishFolder) {
      const std::string& folder = it->remotePath;
      const bool waiting =
          std::any_of(q.begin(), q.end(),
                      [&](const DownloadJob& j) { return inside(j.remotePath, folder); }) ||
          // The folder's own listing job too: until it returns,
          // its contents may still be on their way into the queue.
          std::any_of(share.inFlight.begin(), share.inFlight.end(),
                      [&](const std::string& p) { return p == folder || inside(p, folder); });
      if (waiting) continue;
    }
    DownloadJob job = std::move(*it);
    q.erase(it);
    share.inFlight.push_back(job.remotePath);
    return job;
  }
  return std::nullopt;
}

void jobDone(ShareRecord& share, const std::string& remotePath) {
  MutexLock lock(share.lock);
  // Removes one match only, so a second running job with the same path stays in flight.
  auto it = std::find(share.inFlight.begin(), share.inFlight.end(), remotePath);
  if (it != share.inFlight.end()) share.inFlight.erase(it);
}

std::size_t queuedJobs(const ShareRecord& share, std::string* first) {
  MutexLock lock(share.lock);
  if (first && !share.jobQueue.empty()) *first = share.jobQueue.front().remotePath;
  return share.jobQueue.size();
}

bool tryQueuedJobs(const ShareRecord& share, std::size_t* count, std::string* first) {
  // A busy lock leaves both outputs untouched. The lock is released by hand below, so a return
  // added in between would keep it held.
  if (!share.lock.tryLock()) return false;
  if (first && !share.jobQueue.empty()) *first = share.jobQueue.front().remotePath;
  *count = share.jobQueue.size();
  share.lock.unlock();
  return true;
}

bool shareIdle(const ShareRecord& share) {
  MutexLock lock(share.lock);
  return share.jobQueue.empty() && share.inFlight.empty();
}

std::string formatSize(uint64_t n) {
  const char* unit = "B";
  uint64_t shown = n;
  // Shifting drops the remainder, so sizes round down: 8191 shows as 7 KB, and 4194303 as 4095 KB
  // while one byte more gives 4 MB.
  if (n >> 32 != 0) {
    shown = n >> 30;
    unit = "GB";
  } else if (n >= (uint64_t{4} << 20)) {
    shown = n >> 20;
    unit = "MB";
  } else if (n >= (uint64_t{4} << 10)) {
    shown = n >> 10;
    unit = "KB";
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64 " %s", static_cast<int64_t>(shown), unit);
  return buf;
}

}  // namespace lanhaul
