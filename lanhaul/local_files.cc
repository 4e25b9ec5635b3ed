/*
 * Opens the folders and files that downloads are written to, without following symbolic links
 * below the target folder. openTargetFolder() opens the starting point, openFolders() walks down
 * from it one name at a time, and openTargetFile() creates or reopens a file in the folder
 * reached. Each step works relative to an open descriptor, so renaming a parent folder cannot
 * redirect it. Failures are returned as false with the details in a LocalFailure, which describe()
 * turns into text.
 */
#include "local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lanhaul {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Returns false so that a caller can record the failure and return in one statement.
bool fail(LocalFailure* why, int err, std::string path, bool link = false) {
  why->err = err;
  why->link = link;
  why->path = std::move(path);
  return false;
}

bool isLink(int dirFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool fill(UniqueFd fd, LocalFolder* out, LocalFailure* why, const std::string& path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(why, errno, path);
  out->fd = std::move(fd);
  out->device = st.st_dev;
  out->inode = st.st_ino;
  return true;
}

// Adds a slash only where one is needed: "/srv" and "a" give "/srv/a", "/" and "a" give "/a", and
// an empty first part gives just "a".
std::string join(const std::string& a, std::string_view b) {
  if (a.empty() || a.back() == '/') return a + std::string(b);
  return a + "/" + std::string(b);
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The link flags come before err, since their messages say more than the errno stored with them.
std::string describe(const LocalFailure& f) {
  if (f.link) return "refused to write through the symbolic link " + f.path;
  if (f.hardLink) return "refused to write into " + f.path + ": it is a hard link (the file has other names)";
  return "cannot write " + f.path + ": " + std::strerror(f.err);
}

bool isStorageExhausted(int err) {
  return err == ENOSPC || err == EDQUOT || err == EROFS || err == EFBIG;
}

// Links are followed here, unlike in openFolders(): the target path itself may lead through one.
bool openTargetFolder(const std::string& targetDir, LocalFolder* out, LocalFailure* why) {
  UniqueFd fd(::open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    // Every folder on the way to a target that does not exist yet.
    for (std::size_t i = 1; i <= targetDir.size(); ++i) {
      // For "/a/b" this makes "/a" and then "/a/b". Results are ignored because existing folders
      // fail with EEXIST; a real problem shows up in the open that follows.
      if (i == targetDir.size() || targetDir[i] == '/') ::mkdir(targetDir.substr(0, i).c_str(), 0755);
    }
    fd = UniqueFd(::open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!fd) return fail(why, errno, targetDir);
  return fill(std::move(fd), out, why, targetDir);
}

bool openFolders(const LocalFolder& from, const std::string& shownAs, std::string_view relative, bool create,
                 LocalFolder* out, LocalFailure* why) {
  // Works on a duplicate, so from stays open for the caller. An empty relative path returns that
  // same folder.
  UniqueFd cur(::fcntl(from.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!cur) return fail(why, errno, shownAs);
  std::string path = shownAs;
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    // Doubled and trailing slashes give empty names: "a//b/" opens a and then b.
    if (name.empty()) continue;
    path = join(path, name);
    // mkdirat never follows a link: one in the way gives EEXIST, and the
    // open below refuses it.
    if (create && ::mkdirat(cur.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      return fail(why, errno, path);
    }
    UniqueFd next(::openat(cur.get(), name.c_str(), kFolderFlags));
    if (!next) {
      // Saved first, because isLink() makes a system call that may change errno.
      const int err = errno;
      // ENOTDIR also comes from a plain file in the way, so only isLink() decides whether a link
      // is reported.
      if ((err == ELOOP || err == ENOTDIR) && isLink(cur.get(), name)) return fail(why, ELOOP, path, true);
      return fail(why, err, path);
    }
    cur = std::move(next);
  }
  return fill(std::move(cur), out, why, path);
}

bool openTargetFile(const LocalFolder& folder, const std::string& shownAs, const std::string& name,
                    UniqueFd* out, bool* created, LocalFailure* why) {
  const std::string path = join(shownAs, name);
  const int dir = folder.fd.get();
  // O_EXCL makes the creation fail if the name exists in any form, even as a dangling link, so
  // *created is true only for a file made by this call.
  UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  *created = static_cast<bool>(fd);
  if (!fd) {
    if (errno != EEXIST) return fail(why, errno, path);
    // Looked at before opening, so that a device or a pipe is never opened.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(why, errno, path);
    if (S_ISLNK(st.st_mode)) return fail(why, ELOOP, path, true);
    if (!S_ISREG(st.st_mode)) return fail(why, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    // There is no O_TRUNC, so the existing content is kept. O_NONBLOCK keeps the open from hanging
    // if a pipe has taken the name since the check.
    fd = UniqueFd(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail(why, errno, path, errno == ELOOP);
    struct stat now {};
    // Swapped for something else between the look and the open.
    if (::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode)) return fail(why, EINVAL, path);
    // Continuing a file that has other names would write into those too,
    // wherever they are.
    if (now.st_nlink > 1) {
      fail(why, EMLINK, path);
      why->hardLink = true;
      return false;
    }
  }
  *out = std::move(fd);
  return true;
}

namespace {

struct timespec toTimespec(int64_t ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  // Division rounds towards zero, but futimens() needs nanoseconds from 0 to 999999999. For -1 ns
  // the parts 0 and -1 become -1 s and 999999999 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    --ts.tv_sec;
  }
  return ts;
}

}  // namespace

bool setTimes(int fd, const FileTimes& times) {
  // The helper turns times the server never set into 0. Linux has no
  // settable birth time.
  if (times.mtimeNs == 0) return false;
  struct timespec ts[2];
  // An unset access time takes the modification time, so that the file is not given a date in
  // 1970.
  ts[0] = toTimespec(times.atimeNs == 0 ? times.mtimeNs : times.atimeNs);
  ts[1] = toTimespec(times.mtimeNs);
  return ::futimens(fd, ts) == 0;
}

}  // namespace lanhaul
