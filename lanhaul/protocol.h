// lanhaul/protocol: the messages between lanhaul and its helper processes
// (lanhaul-helper), each a single-threaded libsmbclient user.
//
// A frame is a 32-bit little-endian payload length, a type byte and the
// payload. Payload fields are little-endian integers and strings with a
// 32-bit length. The parent sends one request and reads frames until the
// request's final frame ('Z' done or 'I' info); log frames may come at any
// time. Requests:
//   'H' hello   user, password, domain, timeout ms (u32)  -> 'Z'
//   'S' shares  url                                        -> 'L', 'Z'
//   'T' list    url, depth (u32, 0 = all levels),
//               entry limit (u32)                          -> 'N'..., 'Z'
//   'G' stat    url                                        -> 'I'
//   'R' read    url, offset (u64), length (u64)            -> 'B' or 'P'..., 'Z'
//   'A' ack     (empty) the oldest slot of the ring is free again
// Replies:
//   'M' log     level (u8), text
//   'L' shares  count (u32), then per share type (u32), name
//   'N' nodes   records: 'F' name size atime mtime | 'D' name atime mtime id
//               (a folder; its contents follow up to the matching 'U') |
//               'U' | '.' atime mtime id (the listed folder's own) |
//               'X' state (u8, a ListState: the innermost open folder's
//               listing is missing or cut short);
//               a time is seconds (i64) and nanoseconds (u32), an id the
//               server's file id (u64, 0 = none)
//   'I' info    errno (i32), is-folder (u8), size (u64), atime, mtime
//   'B' data    bytes (at most kMaxChunk)
//   'P' slot    slot (u32), length (u32): bytes in the shared ring
//   'Z' done    errno (i32; 0 = success)
//
// The ring: a shared memory file that the parent makes and the helper finds
// on file descriptor 4, kRingSlots slots of kSlotBytes. The helper reads the
// file into the slots in turn and names each filled one in a 'P' frame; the
// parent writes it to disk and sends 'A'. With every slot filled the helper
// waits for an 'A'; before 'Z' it collects the 'A' of every slot it filled,
// so each read begins with an empty ring. The bytes thus pass the socket
// pair not at all, and the network read of the next slot overlaps the disk
// write of the last one. Without a ring the helper sends 'B' frames.
//
// Thread safety: plain values and functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace lanhaul::proto {

inline constexpr uint32_t kMaxChunk = 1 << 20;
inline constexpr uint32_t kMaxPayload = kMaxChunk + 4096;
inline constexpr std::size_t kHeaderSize = 5;
inline constexpr uint32_t kSlotBytes = 4 << 20;
inline constexpr uint32_t kRingSlots = 4;
inline constexpr int kRingFd = 4;

enum Type : uint8_t {
  kHello = 'H',
  kShares = 'S',
  kList = 'T',
  kStat = 'G',
  kRead = 'R',
  kLog = 'M',
  kShareList = 'L',
  kNodes = 'N',
  kInfo = 'I',
  kData = 'B',
  kSlot = 'P',
  kAck = 'A',
  kDone = 'Z',
};

// Builds one frame.
class Encoder {
 public:
  explicit Encoder(uint8_t type);
  Encoder& u8(uint8_t v);
  Encoder& u32(uint32_t v);
  Encoder& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Encoder& u64(uint64_t v);
  Encoder& i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
  Encoder& str(std::string_view s);
  Encoder& time(int64_t ns);
  std::size_t payloadSize() const { return buf_.size() - kHeaderSize; }
  // The finished frame (header with the payload length filled in).
  const std::string& frame();

 private:
  std::string buf_;
};

// Reads the fields of one payload; any read past the end makes ok() false
// and returns zeros or empty strings from then on.
class Decoder {
 public:
  explicit Decoder(std::string_view payload) : rest_(payload) {}
  uint8_t u8();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64();
  int64_t i64() { return static_cast<int64_t>(u64()); }
  std::string str();
  int64_t time();  // nanoseconds; a bad nanosecond field fails the decoder
  bool ok() const { return ok_; }
  bool atEnd() const { return rest_.empty(); }

 private:
  bool take(std::size_t n, std::string_view* out);
  std::string_view rest_;
  bool ok_ = true;
};

// Splits a byte stream into frames. feed() the bytes as they come; next()
// returns complete frames. A frame longer than kMaxPayload breaks the stream
// for good (broken() turns true).
struct Frame {
  uint8_t type = 0;
  std::string payload;
};
class FrameReader {
 public:
  void feed(std::string_view bytes);
  std::optional<Frame> next();
  bool broken() const { return broken_; }

 private:
  std::string buf_;
  std::size_t start_ = 0;
  bool broken_ = false;
};
// Reads the header of a frame: false when the length is too large.
bool parseHeader(const unsigned char* header, uint8_t* type, uint32_t* length);

// Node records of 'N' frames, for the helper's side.
void addFileNode(Encoder& e, std::string_view name, uint64_t size, FileTimes t);
void addFolderNode(Encoder& e, std::string_view name, FileTimes t, uint64_t id);
void addUpNode(Encoder& e);
void addSelfNode(Encoder& e, FileTimes t, uint64_t id);
void addStateNode(Encoder& e, ListState state);

// Builds a tree from the node records of a listing.
class TreeBuilder {
 public:
  TreeBuilder();
  // False on a malformed payload (the builder is then broken for good).
  bool addNodes(std::string_view payload);
  // The tree, when every folder was closed; nothing after a malformed
  // payload or with folders left open.
  std::unique_ptr<DirectoryEntry> finish();
  // The listed folder's own times ('.' record), when it sent them.
  std::optional<FileTimes> selfTimes() const { return self_; }

 private:
  std::unique_ptr<DirectoryEntry> root_;
  std::vector<DirectoryEntry*> stack_;
  std::optional<FileTimes> self_;
  bool broken_ = false;
};

}  // namespace lanhaul::proto
