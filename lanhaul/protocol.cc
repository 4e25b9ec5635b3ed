/*
 * Turns messages into bytes and back, and rebuilds a folder tree from node records. Encoder
 * appends fields behind a reserved header, FrameReader cuts the received stream into frames again,
 * and Decoder reads the fields of one payload in the order they were written. TreeBuilder keeps a
 * stack of open folders across payloads, with new records going into the innermost one. Errors
 * stick: once a decoder, reader or builder has failed, it stays failed.
 */
#include "protocol.h"

#include <cstring>

namespace lanhaul::proto {

// Deeper trees than this are refused: a hostile helper stream must not
// exhaust the stack of whoever walks the tree recursively.
constexpr std::size_t kMaxDepth = 4096;
constexpr int64_t kNsPerSec = 1000000000;

// Reserves the five header bytes; the length in the first four stays zero until frame() fills it
// in.
Encoder::Encoder(uint8_t type) : buf_(kHeaderSize, '\0') {
  buf_[4] = static_cast<char>(type);
}

Encoder& Encoder::u8(uint8_t v) {
  buf_.push_back(static_cast<char>(v));
  return *this;
}

Encoder& Encoder::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return *this;
}

Encoder& Encoder::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i) buf_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return *this;
}

Encoder& Encoder::str(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  buf_.append(s);
  return *this;
}

Encoder& Encoder::time(int64_t ns) {
  int64_t sec = ns / kNsPerSec, rem = ns % kNsPerSec;
  // Division rounds toward zero, but the nanosecond field is unsigned, so times before 1970 borrow
  // a second: -1 ns becomes -1 s and 999999999 ns.
  if (rem < 0) {
    rem += kNsPerSec;
    --sec;
  }
  i64(sec);
  return u32(static_cast<uint32_t>(rem));
}

// The length is computed anew on each call, so fields may still be added afterwards. The result
// refers to the encoder's own buffer and lives no longer than it.
const std::string& Encoder::frame() {
  const auto n = static_cast<uint32_t>(payloadSize());
  for (int i = 0; i < 4; ++i) buf_[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return buf_;
}

// On success the view points into the payload, not at a copy. A failure consumes nothing but makes
// every later call fail too.
bool Decoder::take(std::size_t n, std::string_view* out) {
  if (!ok_ || rest_.size() < n) {
    ok_ = false;
    return false;
  }
  *out = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

uint8_t Decoder::u8() {
  std::string_view b;
  return take(1, &b) ? static_cast<uint8_t>(b[0]) : 0;
}

uint32_t Decoder::u32() {
  std::string_view b;
  if (!take(4, &b)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(b[i])} << (8 * i);
  return v;
}

uint64_t Decoder::u64() {
  std::string_view b;
  if (!take(8, &b)) return 0;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(b[i])} << (8 * i);
  return v;
}

std::string Decoder::str() {
  const uint32_t n = u32();
  std::string_view b;
  return take(n, &b) ? std::string(b) : std::string();
}

int64_t Decoder::time() {
  const int64_t sec = i64();
  const uint32_t nsec = u32();
  // Beyond about 292 years either side the nanosecond count would overflow.
  constexpr int64_t kLimit = INT64_MAX / kNsPerSec - 1;
  // The limit is 9223372035 seconds, one below the quotient, which leaves room for adding the
  // nanoseconds. It must be checked before the multiplication, as signed overflow is undefined.
  if (nsec >= kNsPerSec || sec > kLimit || sec < -kLimit) {
    ok_ = false;
    return 0;
  }
  return ok_ ? sec * kNsPerSec + nsec : 0;
}

// Needs kHeaderSize readable bytes, and sets both outputs even when it returns false.
bool parseHeader(const unsigned char* header, uint8_t* type, uint32_t* length) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t{header[i]} << (8 * i);
  *type = header[4];
  *length = n;
  return n <= kMaxPayload;
}

void FrameReader::feed(std::string_view bytes) {
  if (broken_) return;
  // With everything consumed, the buffer can start over without moving any bytes.
  if (start_ > 0 && start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  buf_.append(bytes);
}

std::optional<Frame> FrameReader::next() {
  if (broken_ || buf_.size() - start_ < kHeaderSize) return std::nullopt;
  uint8_t type;
  uint32_t n;
  if (!parseHeader(reinterpret_cast<const unsigned char*>(buf_.data() + start_), &type, &n)) {
    broken_ = true;
    return std::nullopt;
  }
  // start_ has not moved yet, so the next call parses the same header again once more bytes are
  // there.
  if (buf_.size() - start_ - kHeaderSize < n) return std::nullopt;
  Frame f{type, buf_.substr(start_ + kHeaderSize, n)};
  start_ += kHeaderSize + n;
  // Consumed bytes are dropped only past 64 KiB and when they fill more than half of the buffer,
  // so the bytes moved are always fewer than those dropped. The frame holds its own copy of the
  // payload.
  if (start_ > (1u << 16) && start_ * 2 > buf_.size()) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  return f;
}

void addFileNode(Encoder& e, std::string_view name, uint64_t size, FileTimes t) {
  e.u8('F').str(name).u64(size).time(t.atimeNs).time(t.mtimeNs);
}

void addFolderNode(Encoder& e, std::string_view name, FileTimes t, uint64_t id) {
  e.u8('D').str(name).time(t.atimeNs).time(t.mtimeNs).u64(id);
}

void addUpNode(Encoder& e) {
  e.u8('U');
}

void addSelfNode(Encoder& e, FileTimes t, uint64_t id) {
  e.u8('.').time(t.atimeNs).time(t.mtimeNs).u64(id);
}

void addStateNode(Encoder& e, ListState state) {
  e.u8('X').u8(static_cast<uint8_t>(state));
}

TreeBuilder::TreeBuilder() : root_(std::make_unique<DirectoryEntry>("root")) {
  stack_.push_back(root_.get());
}

// A folder may stay open from one payload to the next, but a record may not be split between two.
// Records ahead of a bad one are already in the tree; broken_ keeps finish() from handing it out.
bool TreeBuilder::addNodes(std::string_view payload) {
  if (broken_) return false;
  Decoder d(payload);
  bool bad = false;
  while (!bad && !d.atEnd()) {
    const uint8_t kind = d.u8();
    if (kind == 'F') {
      std::string name = d.str();
      const uint64_t size = d.u64();
      FileTimes t;
      t.atimeNs = d.time();
      t.mtimeNs = d.time();
      if (!d.ok()) {
        bad = true;
        break;
      }
      stack_.back()->children.push_back(std::make_unique<FileEntry>(std::move(name), size, t));
    } else if (kind == 'D') {
      std::string name = d.str();
      FileTimes t;
      t.atimeNs = d.time();
      t.mtimeNs = d.time();
      const uint64_t id = d.u64();
      // The root counts as one level on the stack, so 4095 nested folders fit below it.
      if (!d.ok() || stack_.size() >= kMaxDepth) {
        bad = true;
        break;
      }
      auto dir = std::make_unique<DirectoryEntry>(std::move(name), t);
      dir->fileId = id;
      // The stack keeps plain pointers while the parent's children own the folders; these stay
      // valid when that vector grows, because the folder objects themselves do not move.
      DirectoryEntry* raw = dir.get();
      stack_.back()->children.push_back(std::move(dir));
      stack_.push_back(raw);
    } else if (kind == 'U') {
      // The root is never popped, so stack_.back() exists for every record.
      if (stack_.size() <= 1) {
        bad = true;
        break;
      }
      stack_.pop_back();
    } else if (kind == '.') {
      FileTimes t;
      t.atimeNs = d.time();
      t.mtimeNs = d.time();
      const uint64_t id = d.u64();
      if (!d.ok()) {
        bad = true;
        break;
      }
      self_ = t;
      root_->times = t;
      root_->fileId = id;
    } else if (kind == 'X') {
      const uint8_t state = d.u8();
      // Checked before the cast, so that no value outside ListState gets into the tree.
      if (!d.ok() || state > kLastListState) {
        bad = true;
        break;
      }
      stack_.back()->state = static_cast<ListState>(state);
    } else {
      bad = true;
    }
  }
  if (bad || !d.ok()) broken_ = true;
  return !broken_;
}

std::unique_ptr<DirectoryEntry> TreeBuilder::finish() {
  if (broken_ || stack_.size() != 1) return nullptr;
  // Emptying the stack makes a second call return nullptr. No records may be added after this, as
  // there is no open folder left to take them.
  stack_.clear();
  return std::move(root_);
}

}  // namespace lanhaul::proto
