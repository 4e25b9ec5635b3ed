#include "script_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ass_primitives.h"

namespace scriptstore {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

int saturate(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// One "%d" conversion at *pos. Returns false (leaving *pos) when no digits follow.
bool scanInt(std::string_view s, size_t* pos, int64_t* value) {
  size_t end;
  const int v = ass::leadingInt(s.substr(*pos), &end);
  if (end == 0) return false;
  *value = v;
  *pos += end;
  return true;
}

// Splits `s` at its commas, at most `maxFields` fields; the last field runs to
// the end of `s` only when `lastTakesRest` (the event text), otherwise up to
// the next comma.
std::vector<std::string_view> splitFields(std::string_view s, size_t maxFields, bool lastTakesRest) {
  std::vector<std::string_view> fields;
  size_t begin = 0;
  while (fields.size() + 1 < maxFields) {
    size_t comma = s.find(',', begin);
    if (comma == std::string_view::npos) break;
    fields.push_back(s.substr(begin, comma - begin));
    begin = comma + 1;
  }
  std::string_view rest = s.substr(begin);
  if (!lastTakesRest) rest = rest.substr(0, rest.find(','));
  fields.push_back(rest);
  return fields;
}

// A time can be read when its hours field holds a number; the rest is read
// as leniently as ever ("0:00:02" is 2 s).
bool isReadableTime(std::string_view text) {
  size_t pos = 0;
  int64_t v = 0;
  return scanInt(text, &pos, &v);
}

// The layer follows "Dialogue:" and its blank(s); the text is everything
// after the ninth comma from there. Missing fields are empty. False when a
// time cannot be read ("nan", "inf", a bare "Dialogue:").
bool parseDialogueLine(std::string_view line, EventLine* e, std::string_view* styleName) {
  size_t i = 9;
  while (i < line.size() && line[i] == ' ') ++i;
  std::vector<std::string_view> f = splitFields(line.substr(i), 10, true);
  auto field = [&](size_t n) { return n < f.size() ? f[n] : std::string_view(); };
  if (!isReadableTime(field(1)) || !isReadableTime(field(2))) return false;
  e->layer = ass::leadingInt(field(0));
  e->start = parseScriptTime(field(1));
  e->end = parseScriptTime(field(2));
  *styleName = field(3);
  if (f.size() == 10) e->text = std::string(f[9]);
  return true;
}

void appendLine(std::string_view line, int lineNumber, const ReadOptions& options, const LoadHooks& hooks,
                ScriptStore& s) {
  if (options.playRes) {
    if (startsWith(line, "PlayResX:")) s.playResX = ass::leadingInt(line.substr(9));
    if (startsWith(line, "PlayResY:")) s.playResY = ass::leadingInt(line.substr(9));
  }
  if (startsWith(line, "Style:")) {
    s.styles.push_back(parseStyleLine(line));
    if (hooks.styleAdded) hooks.styleAdded(s.styles.back());
  }
  std::string_view styleName;
  EventLine e;
  bool event = startsWith(line, "Dialogue:");
  if (event && !parseDialogueLine(line, &e, &styleName)) {
    // Nothing can be timed from it; it stays in the script verbatim, where it stood.
    event = false;
    if (hooks.unreadableEvent) hooks.unreadableEvent(lineNumber);
  }
  if (!event) {
    s.headerText.append(line);
    s.headerText.push_back('\n');
    return;
  }
  bool found = false;
  for (size_t k = 0; k < s.styles.size(); ++k) {
    if (s.styles[k].name == styleName) {
      e.styleIndex = static_cast<int>(k);
      found = true;
      break;
    }
  }
  int index = static_cast<int>(s.events.size());
  if (!found && hooks.styleNotFound) hooks.styleNotFound(index, lineNumber);
  s.events.push_back(std::move(e));
  if (hooks.eventAdded) hooks.eventAdded(s, index, lineNumber);
}

}  // namespace

int parseScriptTime(std::string_view text) {
  int64_t parts[4] = {0, 0, 0, 0};
  const char separators[3] = {':', ':', '.'};
  size_t pos = 0;
  for (int n = 0; n < 4; ++n) {
    if (!scanInt(text, &pos, &parts[n])) break;
    if (n < 3) {
      if (pos >= text.size() || text[pos] != separators[n]) break;
      ++pos;
    }
  }
  // Parts are ints, so the sum cannot overflow 64 bits.
  int64_t ms = (((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 100 + parts[3]) * 10;
  return saturate(ms);
}

namespace {

// Whole centiseconds, then fields by floor division: only the hours carry a
// sign, so a negative time reads back as the same time (-1.5 s is
// -1:59:58.50, which is (-1 x 60 + 59) x 60 + 58.50 seconds). For times from 0
// up this is the truncating division it always was.
void appendScriptTime(std::string& out, int ms) {
  auto floorDiv = [](int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); };
  const int64_t cs = floorDiv(ms, 10);
  const int64_t hours = floorDiv(cs, 360000);
  const int64_t rest = cs - hours * 360000;  // 0 .. 359999
  ass::appendInt(out, hours, 1);
  out.push_back(':');
  ass::appendInt(out, rest / 6000, 2);
  out.push_back(':');
  ass::appendInt(out, rest % 6000 / 100, 2);
  out.push_back('.');
  ass::appendInt(out, rest % 100, 2);
}

}  // namespace

std::string formatScriptTime(int milliseconds) {
  std::string out;
  appendScriptTime(out, milliseconds);
  return out;
}

std::string formatEventLine(const ScriptStore& store, int eventIndex, int start, int end,
                            std::string_view tags, int layerOffset) {
  const EventLine& e = store.events.at(static_cast<size_t>(eventIndex));
  std::string_view style;
  if (e.styleIndex >= 0 && static_cast<size_t>(e.styleIndex) < store.styles.size()) {
    style = store.styles[static_cast<size_t>(e.styleIndex)].name;
  }
  std::string out;
  out.reserve(64 + style.size() + tags.size() + e.text.size());
  out += "Dialogue: ";
  ass::appendInt(out, int64_t{e.layer} + layerOffset, 1);
  out += ',';
  appendScriptTime(out, start);
  out += ',';
  appendScriptTime(out, end);
  out += ',';
  out += style;
  out += ",,0000,0000,0000,,";
  out += tags;
  out += e.text;
  out += '\n';
  return out;
}

StyleEntry parseStyleLine(std::string_view line) {
  ass::StyleFields f = ass::parseStyleLine(line);
  StyleEntry st;
  st.name = std::move(f.name);
  st.fontName = std::move(f.fontName);
  st.fontSize = f.fontSize;
  st.bold = f.bold;
  st.italic = f.italic;
  st.scaleX = f.scaleX;
  st.scaleY = f.scaleY;
  st.encoding = f.encoding;
  std::vector<std::string_view> fields =
      splitFields(line.substr(std::min<size_t>(line.size(), 7)), 23, false);
  if (fields.size() > 18) st.alignment = ass::leadingInt(fields[18]);
  return st;
}

ScriptStore readScript(std::string_view bytes, const ReadOptions& options, const LoadHooks& hooks) {
  ScriptStore s;
  size_t begin = 0;
  int lineNumber = 0;
  while (begin < bytes.size()) {
    if (lineNumber < INT_MAX) ++lineNumber;
    size_t lf = bytes.find('\n', begin);
    size_t stop = lf == std::string_view::npos ? bytes.size() : lf;
    std::string_view line = bytes.substr(begin, stop - begin);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    appendLine(line, lineNumber, options, hooks, s);
    begin = lf == std::string_view::npos ? bytes.size() : lf + 1;
  }
  return s;
}

namespace {

// Writes a file so that the old one is never lost: the bytes go to a new
// file beside the target, are flushed to the disk, and only a complete copy
// is renamed over the target. A full disk or any other failure leaves the old
// file as it was and no temporary file behind. The reader holds its script in
// memory, so saving over the file just loaded is safe too.
//
// A link is followed: its target is replaced and the link stays. A target
// that exists but is not a regular file (a device, a pipe) is written in
// place, since renaming over it would replace the device node itself.
class SafeFileWriter {
 public:
  explicit SafeFileWriter(const std::string& path) {
    target_ = resolveLinks(path);
    struct stat st;
    bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      error_ = EISDIR;
      return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) error_ = errno;
      return;
    }
    openTemporary();
    if (fd_ >= 0 && exists) {
      // The new file takes the old one's access rights (and owner, where allowed).
      if (::fchmod(fd_, st.st_mode & 07777) != 0) {
      }
      if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
      }
    }
  }
  ~SafeFileWriter() { abandon(); }
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  bool write(std::string_view bytes) {
    size_t done = 0;
    while (error_ == 0 && done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno != EINTR) error_ = errno;
      if (n > 0) done += static_cast<size_t>(n);
    }
    return error_ == 0;
  }

  // Syncs, closes and puts the new file in place; on failure the target is untouched.
  FileResult commit() {
    if (error_ == 0 && !temporary_.empty() && ::fsync(fd_) != 0) error_ = errno;
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    if (error_ == 0 && !temporary_.empty()) {
      if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error_ = errno;
      } else {
        temporary_.clear();
        syncFolder();
      }
    }
    abandon();
    return {error_ == 0, error_};
  }

 private:
  static std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
  }

  static std::string resolveLinks(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
      std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
      if (n < 0 || static_cast<size_t>(n) >= link.size()) return p;
      link.resize(static_cast<size_t>(n));
      p = link.front() == '/' ? link : folderOf(p) + "/" + link;
    }
    return p;
  }

  void openTemporary() {
    const std::string folder = folderOf(target_);
    const std::string base =
        target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
    // O_EXCL with a fresh name, so the usual umask applies to a new file.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[48];
      std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                    counter.fetch_add(1));
      std::string name = folder + "/." + base + suffix;
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temporary_ = name;
        return;
      }
      if (errno != EEXIST) break;
    }
    error_ = errno;
  }

  void syncFolder() {
    int dir = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    if (::fsync(dir) != 0) {
    }  // the rename already happened; a folder that cannot sync is no write failure
    ::close(dir);
  }

  void abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
  }

  std::string target_;
  std::string temporary_;  // empty when writing in place
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

std::string scriptBytes(const ScriptStore& store, const std::vector<std::string>& lines) {
  size_t size = store.headerText.size();
  for (const std::string& l : lines) size += l.size();
  std::string out;
  out.reserve(size + size / 16);
  ass::appendCrLf(out, store.headerText);
  for (const std::string& l : lines) ass::appendCrLf(out, l);
  return out;
}

FileResult writeScriptFile(const std::string& path, const ScriptStore& store,
                           const std::vector<std::string>& lines) {
  SafeFileWriter file(path);
  constexpr size_t kBlock = size_t{1} << 20;
  std::string block;
  block.reserve(kBlock + 4096);
  bool ok = true;
  auto put = [&](std::string_view text) {
    ass::appendCrLf(block, text);
    if (block.size() >= kBlock) ok = ok && file.write(block), block.clear();
  };
  put(store.headerText);
  for (const std::string& l : lines) put(l);
  ok = ok && file.write(block);
  FileResult r = file.commit();
  return ok ? r : FileResult{false, r.errorNumber};
}

FileResult readFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {false, errno};
  std::string data;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return {false, err};
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *out = std::move(data);
  return {true, 0};
}

namespace {

// An "[Events]" header or a "Dialogue:" line, whatever else the bytes hold.
bool hasEventsMarker(std::string_view bytes) {
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t lf = bytes.find('\n', begin);
    std::string_view line =
        bytes.substr(begin, lf == std::string_view::npos ? std::string_view::npos : lf - begin);
    if (begin == 0 && startsWith(line, "\xEF\xBB\xBF")) line.remove_prefix(3);  // a UTF-8 mark
    if (startsWith(line, "Dialogue:")) return true;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kEvents = "[events]";
    if (line.size() >= kEvents.size() &&
        std::equal(kEvents.begin(), kEvents.end(), line.begin(),
                   [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
      return true;
    if (lf == std::string_view::npos) break;
    begin = lf + 1;
  }
  return false;
}

}  // namespace

bool holdsScriptEvents(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && hasEventsMarker(bytes);
}

std::optional<ScriptFileError> readScriptFile(const std::string& path, std::string* bytes) {
  using Kind = ScriptFileError::Kind;
  auto failure = [&](Kind kind, int errorNumber) {
    ScriptFileError e{kind, errorNumber, {}};
    switch (kind) {
      case Kind::cannotRead:
        e.message = "cannot read " + path + ": " + std::strerror(errorNumber);
        break;
      case Kind::notRegularFile:
        e.message = path + " is not a regular file";
        break;
      case Kind::tooLarge:
        e.message = path + " is larger than 256 MiB, more than any script holds";
        break;
      case Kind::notAScript:
        e.message = path + " holds no script events";
        break;
    }
    return std::optional<ScriptFileError>(std::move(e));
  };
  // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failure(Kind::cannotRead, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return failure(Kind::cannotRead, errno);
  if (!S_ISREG(st.st_mode)) return failure(Kind::notRegularFile, 0);
  if (st.st_size > static_cast<off_t>(kMaxScriptBytes)) return failure(Kind::tooLarge, 0);
  // A file may grow while it is read, or report no size (/proc): the limit
  // holds for what is read, not for what fstat said. The room for one chunk
  // more than the size keeps a whole read in one allocation.
  constexpr size_t kChunk = size_t{1} << 16;
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size) + kChunk);
  for (;;) {
    const size_t old = data.size();
    if (old > kMaxScriptBytes) return failure(Kind::tooLarge, 0);
    data.resize(old + kChunk);
    ssize_t n = ::read(fd, data.data() + old, kChunk);
    if (n < 0) {
      if (errno == EINTR) {
        data.resize(old);
        continue;
      }
      return failure(Kind::cannotRead, errno);
    }
    data.resize(old + static_cast<size_t>(n));
    if (n == 0) break;
  }
  if (data.size() > kMaxScriptBytes) return failure(Kind::tooLarge, 0);
  if (!holdsScriptEvents(data)) {
    std::optional<ScriptFileError> e = failure(Kind::notAScript, 0);
    // A NUL byte beside an events header or a line: the file does hold what
    // looks like events, so say what makes it unreadable instead.
    const size_t nul = data.find('\0');
    if (nul != std::string::npos && hasEventsMarker(data)) {
      const auto line = std::count(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
      e->message = path + " holds a NUL byte on line " + std::to_string(line) + ", so it is no text script";
    }
    return e;
  }
  *bytes = std::move(data);
  return std::nullopt;
}

FileResult writeFile(const std::string& path, std::string_view bytes) {
  SafeFileWriter file(path);
  file.write(bytes);
  return file.commit();
}

}  // namespace scriptstore
