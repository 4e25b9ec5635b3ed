#include "cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace lanhaul {

void appendCacheString(std::string& out, std::string_view s) {
  const uint64_t n = s.size();
  auto le = [&out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  if (n < 255) {
    le(n, 1);
  } else if (n <= 65533) {
    le(0xFF, 1);
    le(n, 2);
  } else {
    le(0xFF, 1);
    le(0xFFFF, 2);
    le(n, 4);
  }
  out.append(s);
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  // False at the end of the data or on a length that runs past it.
  bool next(std::string_view* s) {
    uint64_t n = 0;
    if (!le(1, &n)) return false;
    if (n == 0xFF) {
      if (!le(2, &n)) return false;
      if (n == 0xFFFF && !le(4, &n)) return false;
    }
    if (n > rest_.size()) return false;
    *s = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }

 private:
  bool le(int bytes, uint64_t* v) {
    if (rest_.size() < static_cast<std::size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) *v |= uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    rest_.remove_prefix(bytes);
    return true;
  }

  std::string_view rest_;
};

}  // namespace

std::vector<CachedShare> parseCache(std::string_view bytes, bool* complete) {
  std::vector<CachedShare> shares;
  Reader reader(bytes);
  if (complete) *complete = false;
  std::string_view name, host;
  while (reader.next(&name)) {
    if (name == kCacheTerminator) {
      if (complete) *complete = true;
      break;
    }
    if (!reader.next(&host)) break;
    shares.push_back({std::string(name), std::string(host)});
  }
  return shares;
}

std::string formatCache(const std::vector<CachedShare>& shares) {
  std::string out;
  for (const auto& s : shares) {
    // A share of that name would end the list for every share after it.
    if (s.shareName == kCacheTerminator) continue;
    appendCacheString(out, s.shareName);
    appendCacheString(out, s.host);
  }
  appendCacheString(out, kCacheTerminator);
  return out;
}

std::vector<CachedShare> loadCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parseCache(bytes);
}

int saveCache(const std::string& path, const std::vector<CachedShare>& shares) {
  const std::string bytes = formatCache(shares);
  // A fresh name made with O_EXCL: a link planted under a guessable name
  // would make the save overwrite whatever it points to.
  std::string temp = path + ".tmp.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  if (::fchmod(fd, 0644) != 0) err = errno;
  std::size_t done = 0;
  while (!err && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename makes it the cache.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) ::unlink(temp.c_str());
  return err;
}

}  // namespace lanhaul
