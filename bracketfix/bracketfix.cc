#include "bracketfix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace bracketfix {
namespace {

// Reads until `n` bytes arrived or the file ended; returns the count or -1.
ssize_t readFully(int fd, uint8_t* buf, size_t n, off_t pos) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, n - got, pos + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool writeFully(int fd, const uint8_t* buf, size_t n, off_t pos) {
  size_t put = 0;
  while (put < n) {
    ssize_t r = pwrite(fd, buf + put, n - put, pos + static_cast<off_t>(put));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    put += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

size_t repairBlock(uint8_t* data, size_t n, bool atEnd, size_t* dirtyBegin, size_t* dirtyEnd,
                   uint64_t* repaired) {
  size_t lo = n, hi = 0;
  size_t j = 0;
  while (j + 2 <= n) {
    // Every unit between here and the next 0x81 byte is ordinary: jump to it.
    const void* hit = std::memchr(data + j, 0x81, n - j);
    if (hit == nullptr) {
      j = n & ~size_t{1};
      break;
    }
    size_t k = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if ((k & 1) != 0 || k + 2 > n || data[k + 1] != 0x00) {
      j = k + 1 + ((k + 1) & 1);  // the unit holding the hit, if any, is ordinary
      continue;
    }
    j = k;
    if (j + 4 > n) {
      // U+0081 in the last unit: its partner lies in the next block, or nowhere.
      if (atEnd) j = n;
      break;
    }
    uint8_t* p = data + j;
    if (p[3] == 0x00 && p[2] == 0x75) {
      p[0] = 0x20, p[1] = 0x00, p[2] = 0x0C, p[3] = 0x30;
    } else if (p[3] == 0x00 && p[2] == 0x76) {
      p[0] = 0x0D, p[1] = 0x30, p[2] = 0x20, p[3] = 0x00;
    } else {
      j += 4;  // the partner is consumed even when it does not match
      continue;
    }
    if (j < lo) lo = j;
    hi = j + 4;
    ++*repaired;
    j += 4;
  }
  *dirtyBegin = lo < hi ? lo : 0;
  *dirtyEnd = lo < hi ? hi : 0;
  return j < n ? j : n;
}

Outcome repairFile(const char* path, size_t blockSize) {
  Outcome out;
  if (blockSize < 4) blockSize = 4;
  blockSize += blockSize & 1;

  // Non-blocking so that opening a FIFO or a device cannot hang before the
  // check below; regular files ignore the flag.
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    out.status = Status::openFailed;
    out.errorNumber = errno;
    return out;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = Status::notAFile;
    close(fd);
    return out;
  }
  std::vector<uint8_t> buf(blockSize);
  off_t pos = 0;
  for (;;) {
    ssize_t n = readFully(fd, buf.data(), blockSize, pos);
    if (n < 0) {
      out.status = Status::ioError;
      out.errorNumber = errno;
      break;
    }
    bool atEnd = static_cast<size_t>(n) < blockSize;
    size_t lo, hi;
    size_t scanned = repairBlock(buf.data(), static_cast<size_t>(n), atEnd, &lo, &hi, &out.repaired);
    // Only the span that changed goes back, so the rest of the file is never rewritten.
    if (lo < hi && !writeFully(fd, buf.data() + lo, hi - lo, pos + static_cast<off_t>(lo))) {
      out.status = Status::ioError;
      out.errorNumber = errno;
      break;
    }
    if (atEnd) break;
    pos += static_cast<off_t>(scanned);
  }
  if (close(fd) != 0 && out.status == Status::ok) {
    out.status = Status::ioError;
    out.errorNumber = errno;
  }
  return out;
}

}  // namespace bracketfix
