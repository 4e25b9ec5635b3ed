// scriptstore: an ASS script held in memory the way stackwise and framepin
// use it. Every line that is not a "Dialogue:" line (or is one whose times
// cannot be read) is kept verbatim as header text; "Style:" lines are also
// parsed into a style table, "Dialogue:" lines into an event table with times
// in whole milliseconds. Writing emits the header and then finished event
// lines, every line end as CR LF.
//
// One reader serves every program; ReadOptions say what else a reader wants
// (framepin: the script resolution), LoadHooks report styles and events as
// they are read (stackwise measures each event there and keeps its own
// per-style and per-event state beside the store).
//
// Text stays as bytes in the script's own code page; nothing is converted.
// Tables grow with the file: there is no line, style or event limit.
//
// Thread safety: plain values; a ScriptStore is safe to use from one thread
// at a time, the free functions are reentrant.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scriptstore {

struct StyleEntry {
  std::string name;      // field 1, compared exactly when events are resolved
  std::string fontName;  // field 2
  int encoding = 0;      // field 23, character set
  int fontSize = 0;      // field 3, cell height in pixels
  int scaleX = 0;        // field 12, percent
  int scaleY = 0;        // field 13, percent
  int italic = 0;        // field 9, non-zero low byte = italic
  int bold = 0;          // field 8
  int alignment = 0;     // field 19, numpad layout: 1-3 bottom, 4-6 middle, 7-9 top
};

struct EventLine {
  std::string text;  // everything after the ninth comma, verbatim
  int layer = 0;
  int styleIndex = 0;  // 0 also when no style of that name exists
  int start = 0;       // milliseconds
  int end = 0;         // milliseconds
};

struct ScriptStore {
  std::string headerText;  // every non-Dialogue line, each followed by "\n"
  std::vector<StyleEntry> styles;
  std::vector<EventLine> events;
  int playResX = 0;  // with ReadOptions::playRes: 0 until a script sets it
  int playResY = 0;
};

struct ReadOptions {
  // "PlayResX:" and "PlayResY:" lines set ScriptStore::playResX/playResY.
  bool playRes = false;
};

// What the reader reports while it reads; every member may be empty.
struct LoadHooks {
  // Called after event `eventIndex`, read from line `lineNumber`, was
  // appended to store.events (its style resolved or not, styleNotFound
  // already called).
  std::function<void(const ScriptStore& store, int eventIndex, int lineNumber)> eventAdded;
  // Called after a style was appended to the table.
  std::function<void(const StyleEntry& style)> styleAdded;
  // Called for an event whose style name matched no style (its style index
  // is 0); `lineNumber` counts the script's lines from 1.
  std::function<void(int eventIndex, int lineNumber)> styleNotFound;
  // Called for a "Dialogue:" line whose start or end time holds no number
  // ("nan", "inf", a bare "Dialogue:"). No event is made of it: the line is
  // kept verbatim in the header text, where it stood.
  std::function<void(int lineNumber)> unreadableEvent;
};

// "%d:%d:%d.%d" as hours, minutes, seconds and hundredths (whatever the
// number of digits of the fraction): 0:00:01.5 is 1050. Parts that do not
// hold a number count as 0; the result saturates at the int range.
int parseScriptTime(std::string_view text);

// "%d:%2.2d:%2.2d.%2.2d" with truncating divisions: 3723456 gives 1:02:03.45.
// A negative time carries its sign in the hours alone, with the other fields
// counted up from there, so that it reads back as the same time: -1500 gives
// -1:59:58.50 (field-wise signs such as 0:00:-01.-50 are read by no renderer).
std::string formatScriptTime(int milliseconds);

// One complete "Dialogue:" line ending in "\n": the event's layer plus
// `layerOffset`, the given times, the event's style name (empty when the
// index designates no style), empty Name and Effect, margins "0000", then
// `tags` and the event's text. `eventIndex` must be a valid event index.
std::string formatEventLine(const ScriptStore& store, int eventIndex, int start, int end,
                            std::string_view tags, int layerOffset);

// Parses a Style: line (which must start with "Style:") with
// ass::parseStyleLine; numbers read as ass::leadingInt reads them.
StyleEntry parseStyleLine(std::string_view line);

// Reads script bytes into a new store: lines end at LF, a CR before the LF
// is dropped. Any bytes are accepted.
ScriptStore readScript(std::string_view bytes, const ReadOptions& options = {}, const LoadHooks& hooks = {});

// The bytes of a saved script: the header, then every line of `lines`, with
// every "\n" written as CR LF.
std::string scriptBytes(const ScriptStore& store, const std::vector<std::string>& lines);

struct FileResult {
  bool ok = false;
  int errorNumber = 0;  // errno of the failure
};

// Reads a whole file. On failure `out` is left untouched.
FileResult readFile(const std::string& path, std::string* out);

// The most a script file may hold: far above any real script, and a bound on
// what a wrong pick (a video, a disk image) costs before it is refused.
inline constexpr size_t kMaxScriptBytes = size_t{256} << 20;

// Why a script file was not loaded. `message` is ready to show and names the
// file as given; it starts in lower case so that a program can put its own
// name before it ("stackwise: NAME holds no script events").
struct ScriptFileError {
  enum class Kind {
    cannotRead,      // "cannot read NAME: REASON" (open or read failed)
    notRegularFile,  // "NAME is not a regular file" (a pipe, device or folder)
    tooLarge,        // "NAME is larger than 256 MiB, more than any script holds"
    notAScript,      // "NAME holds no script events"
  };
  Kind kind = Kind::cannotRead;
  int errorNumber = 0;  // errno for cannotRead, else 0
  std::string message;
};

// True when `bytes` can be a script: no NUL byte (a binary file), and an
// "[Events]" section header (any case, leading blanks allowed) or at least
// one "Dialogue:" line.
bool holdsScriptEvents(std::string_view bytes);

// Reads the script file at `path` into *bytes. Only a regular file is read
// (a pipe or device is refused without waiting for it), at most
// kMaxScriptBytes, and what it holds must pass holdsScriptEvents. Returns the
// error, or nothing when *bytes holds the script; on an error *bytes is
// left untouched.
std::optional<ScriptFileError> readScriptFile(const std::string& path, std::string* bytes);

// Replaces `path` with `bytes`. The bytes go to a temporary file in the same
// folder, synced to the disk, which is renamed over `path` only once complete:
// on any failure (a full disk, a short write) the old file stays as it was.
// A link is followed and its target replaced; a device is written in place.
FileResult writeFile(const std::string& path, std::string_view bytes);

// Writes scriptBytes(store, lines) to `path` as writeFile does, in blocks,
// without holding the whole file in memory.
FileResult writeScriptFile(const std::string& path, const ScriptStore& store,
                           const std::vector<std::string>& lines);

}  // namespace scriptstore
