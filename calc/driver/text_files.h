// Text files as the scripters read and write them: a line end read as CR LF
// becomes "\n", and every "\n" written becomes CR LF, so that the files match
// those of the Windows programs byte for byte. Lines are read whole, however
// long.
//
// Not thread-safe; each object belongs to one run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace calc {

// Which file a name or an open file is: two names of one file (a link, a
// hard link, "./out.ass") have the same id.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The id of the file `path` names, links followed; none when there is no such file.
std::optional<FileId> fileIdOf(const std::string& path);

class TextReader {
 public:
  // Opens `path` for reading; false and *error (an errno value) when it
  // cannot. A folder cannot (EISDIR).
  bool open(const std::string& path, int* error = nullptr);
  bool isOpen() const { return file_ != nullptr; }
  void close() { file_.reset(); }

  // The next line with its "\n" (a CR LF line end reads as "\n"; the last line
  // of a file may have none). False at the end of the file, or when reading
  // failed: error() then tells which.
  bool readLine(std::string& line);

  // The errno of the read that failed (a directory gives EISDIR), 0 at the
  // end of the file.
  int error() const { return error_; }

  // The open file's id; none when nothing is open.
  std::optional<FileId> fileId() const;

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  int error_ = 0;
};

// The one writer of an output stream. Buffers, converts "\n" to CR LF, and
// counts the bytes that reach the file (the split mode reads the count).
class OutputWriter {
 public:
  OutputWriter() = default;
  ~OutputWriter() { close(); }
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Creates or truncates `path`; false and *error (an errno value) when it cannot.
  bool create(const std::string& path, int* error = nullptr);
  // Opens `path` for appending, creating it when missing; the byte count
  // starts at 0. False and *error (an errno value) when it cannot.
  bool openForAppend(const std::string& path, int* error = nullptr);
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The open file's id; none when nothing is open.
  std::optional<FileId> fileId() const;

  // Text written while no file is open is dropped.
  void write(std::string_view text);
  // write() for a text known to hold no "\n" (a number, a text converted
  // already): nothing to convert.
  void writeWithoutLineEnds(std::string_view text) {
    if (fd_ < 0) return;
    position_ += text.size();
    append(text);
  }
  // A line end, CR LF.
  void writeLineEnd() { writeWithoutLineEnds("\r\n"); }
  // Room for at most `n` bytes (n <= 512) holding no "\n", written in place
  // and handed back with written(end); nullptr while no file is open.
  char* room(size_t n) {
    if (fd_ < 0) return nullptr;
    if (n > kCapacity - used_) flush();
    return buffer_.get() + used_;
  }
  void written(const char* end) {
    const size_t n = static_cast<size_t>(end - (buffer_.get() + used_));
    used_ += n;
    position_ += n;
    if (used_ >= kFlushAt) flush();
  }
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Bytes written to the file so far, line ends counted as two.
  uint64_t position() const { return position_; }

  // Flushes and closes. False when any write failed since create(); *error
  // then holds the first errno. Closing a closed writer succeeds.
  bool close(int* error = nullptr);

 private:
  static constexpr size_t kFlushAt = 1 << 16;

  bool openWith(const std::string& path, int mode, int* error);
  void flush();
  void writeAll(const char* data, size_t size);
  void append(std::string_view text) {
    const size_t n = text.size();
    if (n <= 16 && kCapacity - used_ >= 16) {
      // Most texts are a few bytes: copied without a call, in two overlapping halves.
      char* d = buffer_.get() + used_;
      const char* s = text.data();
      if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
      } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
      } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
      }
      used_ += n;
      if (used_ >= kFlushAt) flush();
    } else if (n <= kCapacity - used_) {
      std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
      if (used_ >= kFlushAt) flush();
    } else {
      appendLarge(text);
    }
  }
  void appendLarge(std::string_view text);

  static constexpr size_t kCapacity = 2 * kFlushAt;
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<char[]> buffer_;  // kCapacity bytes while a file is open
  size_t used_ = 0;
  uint64_t position_ = 0;
  int firstError_ = 0;
};

}  // namespace calc
