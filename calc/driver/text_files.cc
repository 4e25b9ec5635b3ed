#include "text_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace calc {

namespace {
constexpr size_t kBufferSize = 1 << 16;
}

bool TextReader::open(const std::string& path, int* error) {
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_ && error) *error = errno;
  return file_ != nullptr;
}

bool TextReader::readLine(std::string& line) {
  line.clear();
  if (!file_) return false;
  char* data = nullptr;
  size_t capacity = 0;
  ssize_t n = ::getline(&data, &capacity, file_.get());
  if (n < 0) {
    std::free(data);
    return false;
  }
  line.assign(data, static_cast<size_t>(n));
  std::free(data);
  if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n')
    line.erase(line.size() - 2, 1);
  return true;
}

bool OutputWriter::create(const std::string& path, int* error) {
  return openWith(path, O_TRUNC, error);
}

bool OutputWriter::openForAppend(const std::string& path, int* error) {
  return openWith(path, O_APPEND, error);
}

bool OutputWriter::openWith(const std::string& path, int mode, int* error) {
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | mode | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    if (error) *error = errno;
    return false;
  }
  path_ = path;
  position_ = 0;
  firstError_ = 0;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
  return true;
}

void OutputWriter::write(std::string_view text) {
  if (fd_ < 0) return;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr) {
      append(p, static_cast<size_t>(end - p));
      return;
    }
    append(p, static_cast<size_t>(nl - p));
    append("\r\n", 2);
    p = nl + 1;
  }
}

void OutputWriter::append(const char* bytes, size_t n) {
  position_ += n;
  while (n > 0) {
    if (used_ == kBufferSize) flush();
    const size_t k = std::min(n, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes, k);
    used_ += k;
    bytes += k;
    n -= k;
  }
}

void OutputWriter::print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char small[512];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    write(std::string_view(small, static_cast<size_t>(n)));
  } else if (n >= 0) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, again);
    big.resize(static_cast<size_t>(n));
    write(big);
  }
  va_end(again);
  va_end(args);
}

void OutputWriter::flush() {
  size_t done = 0;
  while (done < used_ && firstError_ == 0) {
    ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      firstError_ = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  used_ = 0;
}

bool OutputWriter::close(int* error) {
  if (fd_ < 0) return true;
  flush();
  if (::close(fd_) != 0 && firstError_ == 0) firstError_ = errno;
  fd_ = -1;
  if (firstError_ != 0 && error) *error = firstError_;
  return firstError_ == 0;
}

}  // namespace calc
