/*
 * Runs one child process at the far end of a stream socket and turns each public call into a
 * request frame followed by its answer frames. A request passes through ensureRunning(),
 * sendFrame() and nextFrame(), and the last frame of the answer carries the server's result. File
 * bytes arrive either in socket frames or in slots of a shared memory ring that this side only
 * reads. A broken conversation goes through fail(), which kills the child so that the next call
 * starts a new one, while a server error leaves it running.
 */
#include "helper_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "message_sink.h"
#include "protocol.h"

extern char** environ;

namespace lanhaul {

namespace {

// The longest wait before readExact() looks at the stop test again: on a silent socket a stop is
// seen after about 100 ms.
constexpr int kPollMs = 100;
constexpr int kSocketBuffer = 4 << 20;

// A level byte above 2 counts as an error, so an unknown level is shown rather than hidden.
platform::log::Level levelOf(uint8_t v) {
  switch (v) {
    case 0:
      return platform::log::Level::debug;
    case 1:
      return platform::log::Level::info;
    case 2:
      return platform::log::Level::warning;
    default:
      return platform::log::Level::error;
  }
}

}  // namespace

HelperClient::HelperClient(Options options) : options_(std::move(options)) {}

// close() leaves the ring mapped, so the mapping is released here, once the helper is gone.
HelperClient::~HelperClient() {
  close();
  if (ring_) ::munmap(const_cast<char*>(ring_), std::size_t{proto::kRingSlots} * proto::kSlotBytes);
}

namespace {

constexpr std::size_t kRingBytes = std::size_t{proto::kRingSlots} * proto::kSlotBytes;

// A fresh shared memory file for the ring, at a descriptor above 10 (see
// the channel below), or -1. Pages are only used once a read fills them.
int makeRing() {
  const int fd = ::memfd_create("lanhaul-ring", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // A number of 10 or more keeps clear of the child's descriptors 0 to 3, which the spawn actions
  // overwrite before the ring is duplicated.
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  if (high >= 0 && ::ftruncate(high, static_cast<off_t>(kRingBytes)) == 0) return high;
  if (high >= 0) ::close(high);
  return -1;
}

}  // namespace

// Can be called repeatedly: the fields are reset, so a second call does nothing. The test for a
// positive pid_ matters, since kill() with 0 would signal the whole process group.
void HelperClient::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (pid_ > 0) {
    // The helper may be deep in a libsmbclient call that would not see the
    // closed socket for a while.
    ::kill(pid_, SIGKILL);
    // Waiting for the killed process keeps it from staying behind as a zombie; a signal that
    // interrupts the wait only repeats it.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
  }
}

// Used once the stream may hold the unread rest of an answer, which the next request would take
// for its own. Hands the error back so that callers can return it directly.
Error HelperClient::fail(Error e) {
  close();
  return e;
}

// An open fd_ counts as running; a helper that died meanwhile is noticed only when the next send
// or receive fails. True means that the helper has also accepted the hello frame.
bool HelperClient::ensureRunning() {
  if (fd_ >= 0) return true;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  for (int s : sv) {
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  }
  // The child end must not be 3 already: dup2 onto itself would keep close-on-exec.
  const int child = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
  ::close(sv[1]);
  if (child < 0) {
    ::close(sv[0]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, child, 3);
  // A new ring for every helper: a helper killed in the middle of a read
  // leaves nothing behind that the next one could mistake.
  if (ring_) {
    ::munmap(const_cast<char*>(ring_), kRingBytes);
    ring_ = nullptr;
  }
  const int ring = makeRing();
  // Failing to make or map the ring does not stop the start: ring_ stays null, the child gets no
  // ring descriptor, and read() then accepts only data frames.
  if (ring >= 0) {
    void* map = ::mmap(nullptr, kRingBytes, PROT_READ, MAP_SHARED, ring, 0);
    if (map != MAP_FAILED) {
      ring_ = static_cast<const char*>(map);
      posix_spawn_file_actions_adddup2(&actions, ring, proto::kRingFd);
    }
  }
  char name[] = "lanhaul-helper";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, options_.helperPath.c_str(), &actions, nullptr, argv, environ);
  // The parent must drop its copy of the child end, or recv() would not report the end of the
  // stream when the helper dies. The ring's descriptor can go too, because the mapping stays valid
  // without it.
  posix_spawn_file_actions_destroy(&actions);
  ::close(child);
  if (ring >= 0) ::close(ring);
  if (rc != 0) {
    ::close(sv[0]);
    platform::log::post("lanhaul", platform::log::Level::error,
                        "cannot start " + options_.helperPath + ": " + std::strerror(rc));
    return false;
  }
  // Set before the greeting, because sendFrame() and nextFrame() use fd_ and close() needs both to
  // end a helper that fails it. starts_ therefore also counts helpers whose greeting failed.
  fd_ = sv[0];
  pid_ = pid;
  ++starts_;
  proto::Encoder hello(proto::kHello);
  hello.str(options_.credentials.user)
      .str(options_.credentials.password)
      .str(options_.credentials.domain)
      .u32(static_cast<uint32_t>(options_.timeoutMs));
  uint8_t type = 0;
  std::string payload;
  std::size_t dataLength = 0;
  if (!sendFrame(hello.frame()) || nextFrame(&type, &payload, &dataLength) || type != proto::kDone) {
    close();
    return false;
  }
  proto::Decoder d(payload);
  if (d.i32() != 0) {
    close();
    return false;
  }
  return true;
}

// send() may take only part of a frame, so the loop goes on from done. MSG_NOSIGNAL turns a dead
// helper into an error return instead of a SIGPIPE that would end this process.
bool HelperClient::sendFrame(const std::string& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Fills exactly n bytes or returns false; n of 0 succeeds at once, as for an empty payload. The
// stop test runs only when no bytes are waiting, and stopped_ lets lostOrStopped() tell a stop
// from a lost helper.
bool HelperClient::readExact(char* data, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd_, data, n, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (options_.stopRequested && options_.stopRequested()) {
        stopped_ = true;
        return false;
      }
      struct pollfd p = {fd_, POLLIN, 0};
      ::poll(&p, 1, kPollMs);
      continue;
    }
    // Zero means that the helper closed its end, so a frame cut short is a loss as well.
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Log frames are posted and skipped here, so callers never see them, though they do overwrite
// *payload. *dataLength is set only for a data frame, which in turn leaves *payload alone.
Error HelperClient::nextFrame(uint8_t* type, std::string* payload, std::size_t* dataLength) {
  for (;;) {
    unsigned char header[proto::kHeaderSize];
    uint32_t length = 0;
    if (!readExact(reinterpret_cast<char*>(header), sizeof header)) return lostOrStopped();
    if (!proto::parseHeader(header, type, &length)) return Error::helper(Error::kLost);
    if (*type == proto::kData) {
      // The length is checked before the read because buffer_ holds kMaxChunk bytes.
      if (length > proto::kMaxChunk) return Error::helper(Error::kLost);
      buffer_.resize(proto::kMaxChunk);
      if (!readExact(buffer_.data(), length)) return lostOrStopped();
      *dataLength = length;
      return {};
    }
    payload->resize(length);
    if (!readExact(payload->data(), length)) return lostOrStopped();
    if (*type != proto::kLog) return {};
    proto::Decoder d(*payload);
    const uint8_t level = d.u8();
    const std::string text = d.str();
    if (d.ok()) platform::log::post("smb", levelOf(level), text);
  }
}

namespace {

// The server's answer in a 'Z' frame; a lost helper for anything else.
Error doneCode(uint8_t type, const std::string& payload) {
  if (type != proto::kDone) return Error::helper(Error::kLost);
  proto::Decoder d(payload);
  const int err = d.i32();
  // Zero is success and a positive number is the server's errno: 13 becomes Error::remote(13). A
  // negative or missing number cannot be an errno, so it counts as a broken conversation.
  if (!d.ok() || err < 0) return Error::helper(Error::kLost);
  return err == 0 ? Error() : Error::remote(err);
}

}  // namespace

Error HelperClient::listShares(const std::string& url, std::vector<RemoteShare>* out) {
  // Cleared for each request, or a stop from an earlier call would make a later loss look like a
  // stop.
  stopped_ = false;
  if (!ensureRunning()) return Error::helper(Error::kNotStarted);
  proto::Encoder req(proto::kShares);
  req.str(url);
  if (!sendFrame(req.frame())) return fail(Error::helper(Error::kLost));
  out->clear();
  uint8_t type = 0;
  std::string payload;
  std::size_t n = 0;
  for (;;) {
    if (const Error e = nextFrame(&type, &payload, &n)) return fail(e);
    if (type != proto::kShareList) break;
    proto::Decoder d(payload);
    const uint32_t count = d.u32();
    // Testing d.ok() ends the loop when the payload runs out: a count of 5 with bytes for two
    // entries adds two, fails on the third and returns a loss.
    for (uint32_t i = 0; i < count && d.ok(); ++i) {
      RemoteShare s;
      s.type = d.u32();
      s.name = d.str();
      if (d.ok()) out->push_back(std::move(s));
    }
    if (!d.ok()) return fail(Error::helper(Error::kLost));
  }
  const Error e = doneCode(type, payload);
  // Only a helper error ends the process; after a server error the answer is complete and the
  // helper can take the next request.
  return e.domain() == Error::Domain::helper ? fail(e) : e;
}

Error HelperClient::list(const std::string& url, uint32_t depth, std::unique_ptr<DirectoryEntry>* out) {
  stopped_ = false;
  if (!ensureRunning()) return Error::helper(Error::kNotStarted);
  proto::Encoder req(proto::kList);
  req.str(url).u32(depth).u32(options_.maxListEntries);
  if (!sendFrame(req.frame())) return fail(Error::helper(Error::kLost));
  proto::TreeBuilder builder;
  uint8_t type = 0;
  std::string payload;
  std::size_t n = 0;
  for (;;) {
    if (const Error e = nextFrame(&type, &payload, &n)) return fail(e);
    if (type != proto::kNodes) break;
    // Frames that arrive without a pause never make readExact() wait, so the stop test is repeated
    // for each batch of nodes.
    if (options_.stopRequested && options_.stopRequested()) return fail(Error::stopped());
    if (!builder.addNodes(payload)) return fail(Error::helper(Error::kLost));
  }
  const Error e = doneCode(type, payload);
  if (e.domain() == Error::Domain::helper) return fail(e);
  // *out is assigned only after a successful answer, so a server error leaves the caller's tree as
  // it was.
  if (e) return e;
  *out = builder.finish();
  return *out ? Error() : fail(Error::helper(Error::kLost));
}

Error HelperClient::stat(const std::string& url, RemoteInfo* out) {
  stopped_ = false;
  if (!ensureRunning()) return Error::helper(Error::kNotStarted);
  proto::Encoder req(proto::kStat);
  req.str(url);
  if (!sendFrame(req.frame())) return fail(Error::helper(Error::kLost));
  uint8_t type = 0;
  std::string payload;
  std::size_t n = 0;
  if (const Error e = nextFrame(&type, &payload, &n)) return fail(e);
  if (type != proto::kInfo) return fail(Error::helper(Error::kLost));
  proto::Decoder d(payload);
  const int err = d.i32();
  // The fields are decoded before the result is judged, so *out means something only when the call
  // succeeds.
  out->isFolder = d.u8() != 0;
  out->size = d.u64();
  out->times.atimeNs = d.time();
  out->times.mtimeNs = d.time();
  if (!d.ok() || err < 0) return fail(Error::helper(Error::kLost));
  return err == 0 ? Error() : Error::remote(err);
}

Error HelperClient::read(const std::string& url, uint64_t offset, uint64_t length, const DataSink& sink) {
  stopped_ = false;
  if (!ensureRunning()) return Error::helper(Error::kNotStarted);
  proto::Encoder req(proto::kRead);
  req.str(url).u64(offset).u64(length);
  if (!sendFrame(req.frame())) return fail(Error::helper(Error::kLost));
  uint8_t type = 0;
  std::string payload;
  std::size_t n = 0;
  static const std::string ack = proto::Encoder(proto::kAck).frame();
  for (;;) {
    if (const Error e = nextFrame(&type, &payload, &n)) return fail(e);
    const char* data = buffer_.data();
    if (type == proto::kSlot) {
      proto::Decoder d(payload);
      const uint32_t slot = d.u32();
      n = d.u32();
      // Both numbers are checked before they become an address. The highest slot with a full
      // length ends exactly at the end of the mapping.
      if (!d.ok() || !ring_ || slot >= proto::kRingSlots || n > proto::kSlotBytes) {
        return fail(Error::helper(Error::kLost));
      }
      data = ring_ + std::size_t{slot} * proto::kSlotBytes;
    } else if (type != proto::kData) {
      break;
    }
    // The helper goes on reading; the only way to stop it is to end it. A
    // stop is looked at on every chunk: a fast helper keeps the socket full,
    // so the wait in readExact() would never see it.
    std::size_t done = 0;
    // A slot of two and a half times kMaxChunk reaches the sink as two full pieces and a half one.
    // An empty chunk still passes once, with a length of 0, so the stop test runs for it too.
    do {
      const std::size_t piece = std::min<std::size_t>(n - done, proto::kMaxChunk);
      const bool stop = options_.stopRequested && options_.stopRequested();
      if (stop || !sink(data + done, piece)) return fail(Error::stopped());
      done += piece;
    } while (done < n);
    // Sent only after the sink has taken the whole slot, as the bytes are handed over straight
    // from shared memory. Data frames were copied into buffer_ and get no acknowledgement.
    if (type == proto::kSlot && !sendFrame(ack)) return fail(Error::helper(Error::kLost));
  }
  const Error e = doneCode(type, payload);
  return e.domain() == Error::Domain::helper ? fail(e) : e;
}

}  // namespace lanhaul
