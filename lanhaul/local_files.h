// lanhaul/local_files: what a download writes, opened below the target
// folder's own descriptor. A symbolic link below the target folder is never
// followed (a link planted there would send the copy anywhere): folders are
// made with mkdirat and opened with O_NOFOLLOW, a new file is created with
// O_EXCL, an existing one is opened only when it is a regular file, and
// times are set on the open descriptor. The target folder itself is the
// user's choice and may be reached through links.
//
// Thread safety: plain values and functions.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "model.h"

namespace lanhaul {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Why a local step failed: an errno and the path it concerns, as the user
// named it (target folder plus the path below it).
struct LocalFailure {
  int err = 0;
  bool link = false;  // a symbolic link stood where a file or folder belongs
  std::string path;
  bool hardLink = false;  // the file has other names: writing it would change them too
};

// "cannot write PATH: reason", "refused to write through the symbolic link PATH"
// or "refused to write into PATH: it is a hard link (the file has other names)".
std::string describe(const LocalFailure& f);

// Whether an errno says that the file system takes no more data (full, over
// quota, read-only, file too large): retrying will not help, and neither
// will any other download into that file system.
bool isStorageExhausted(int err);

// A folder below the target folder, open.
struct LocalFolder {
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
};

// Opens `targetDir` itself (following links: the user chose it), making
// it first when it does not exist.
bool openTargetFolder(const std::string& targetDir, LocalFolder* out, LocalFailure* why);

// Opens the folder `relative` ("/"-separated, empty: `from` itself again)
// below `from`, making the missing ones when `create`; `shownAs` is how
// `from` is named in messages.
bool openFolders(const LocalFolder& from, const std::string& shownAs, std::string_view relative, bool create,
                 LocalFolder* out, LocalFailure* why);

// Opens the file `name` in `folder` for reading and writing, creating it
// (`*created` true) when it does not exist. Refuses links and anything but
// a regular file.
bool openTargetFile(const LocalFolder& folder, const std::string& shownAs, const std::string& name,
                    UniqueFd* out, bool* created, LocalFailure* why);

// Sets an open file's or folder's times; an access time that was never set
// takes the modification time. False when the listing gave no modification
// time or the call failed.
bool setTimes(int fd, const FileTimes& times);

}  // namespace lanhaul
