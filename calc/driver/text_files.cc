/*
 * Reads scripts line by line and writes output through a buffer, turning CR LF into "\n" on the
 * way in and back on the way out. A FileId, made of device and inode, lets callers tell whether
 * two paths or open files are the same file. OutputWriter remembers its first write error, and
 * close() reports it.
 */
#include "text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "ass_primitives.h"
#include "console.h"

namespace calc {

namespace {
FileId idOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}
}  // namespace

// stat() follows links, so a link has the identity of its target. A missing file has none.
std::optional<FileId> fileIdOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return idOf(st);
}

bool TextReader::open(const std::string& path, int* error) {
  file_.reset(std::fopen(path.c_str(), "rb"));
  error_ = 0;
  // A folder opens here but holds no lines: it cannot be opened as a text
  // file, as on the scripters' first platform.
  struct stat st;
  if (file_ && ::fstat(::fileno(file_.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    file_.reset();
    // Set after the reset, since closing the file may change errno.
    errno = EISDIR;
  }
  if (!file_ && error) *error = errno;
  return file_ != nullptr;
}

std::optional<FileId> TextReader::fileId() const {
  struct stat st;
  if (!file_ || ::fstat(::fileno(file_.get()), &st) != 0) return std::nullopt;
  return idOf(st);
}

bool TextReader::readLine(std::string& line) {
  line.clear();
  if (!file_) return false;
  char* data = nullptr;
  size_t capacity = 0;
  // Cleared so that an old value is not taken for this read's error; if the read sets none, EIO
  // stands in.
  errno = 0;
  ssize_t n = ::getline(&data, &capacity, file_.get());
  if (n < 0) {
    // The end of the file is no error; a directory or a failing disk is.
    if (std::ferror(file_.get())) error_ = errno != 0 ? errno : EIO;
    std::free(data);
    return false;
  }
  line.assign(data, static_cast<size_t>(n));
  std::free(data);
  // "a\r\n" becomes "a\n". A CR elsewhere stays, and a last line without "\n" is returned without
  // one.
  if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n')
    line.erase(line.size() - 2, 1);
  return true;
}

std::optional<FileId> OutputWriter::fileId() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return idOf(st);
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
  // Counting starts at 0 in append mode too, so the position is what this writer added, not the
  // file's size.
  position_ = 0;
  firstError_ = 0;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kCapacity);
  used_ = 0;
  return true;
}

void OutputWriter::write(std::string_view text) {
  if (fd_ < 0) return;
  // Each "\n" becomes CR LF.
  for (;;) {
    // "b\nc" goes out as "b", a line end, then "c".
    const void* lf = std::memchr(text.data(), '\n', text.size());
    if (!lf) {
      writeWithoutLineEnds(text);
      return;
    }
    const size_t n = static_cast<size_t>(static_cast<const char*>(lf) - text.data());
    writeWithoutLineEnds(text.substr(0, n));
    writeLineEnd();
    text.remove_prefix(n + 1);
  }
}

void OutputWriter::appendLarge(std::string_view text) {
  // What is already buffered goes out first, to keep the order. A text below kFlushAt then fits
  // the emptied buffer; a longer one skips it.
  flush();
  if (text.size() >= kFlushAt) {
    writeAll(text.data(), text.size());
  } else {
    std::memcpy(buffer_.get(), text.data(), text.size());
    used_ = text.size();
  }
}

void OutputWriter::print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = platform::console::vformat(fmt, args);
  va_end(args);
  write(text);
}

void OutputWriter::writeAll(const char* data, size_t size) {
  size_t done = 0;
  // A write may take only part of the data, so the loop goes on from there. After the first error
  // nothing more is written.
  while (done < size && firstError_ == 0) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      firstError_ = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
}

void OutputWriter::flush() {
  writeAll(buffer_.get(), used_);
  used_ = 0;
}

bool OutputWriter::close(int* error) {
  if (fd_ < 0) return true;
  flush();
  if (::close(fd_) != 0 && firstError_ == 0) firstError_ = errno;
  // Later writes are now dropped, and a second close() returns true.
  fd_ = -1;
  if (firstError_ != 0 && error) *error = firstError_;
  return firstError_ == 0;
}

}  // namespace calc
