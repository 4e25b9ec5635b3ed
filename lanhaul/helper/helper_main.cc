// lanhaul-helper: one single-threaded libsmbclient user, started by lanhaul
// for each of its threads, because libsmbclient 4.17 crashes when two
// threads of one process use it. It serves the requests of lanhaul/protocol
// on file descriptor 3 until the parent closes it, and dies with its parent.
#include <fcntl.h>
#include <libsmbclient.h>
#include <netdb.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "path_rules.h"
#include "protocol.h"
#include "smb_url.h"

namespace lanhaul::helper {
namespace {

namespace proto = lanhaul::proto;

constexpr int kChannel = 3;
constexpr std::size_t kBatchBytes = 60 * 1024;
constexpr uint16_t kDirectoryAttribute = 0x10;

bool writeAll(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(kChannel, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool readAll(void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(kChannel, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The parent is gone when a write fails: end quietly.
void send(proto::Encoder& e) {
  const std::string& f = e.frame();
  if (!writeAll(f.data(), f.size())) ::_exit(0);
}

void sendDone(int err) {
  proto::Encoder e(proto::kDone);
  e.i32(err);
  send(e);
}

// Nanoseconds since 1970, or 0 for a time the server never set: a FILETIME
// whose upper 32 bits are 0 lies in the first minutes after 1601, and
// anything that far out does not fit a 64-bit nanosecond count anyway.
int64_t nanoseconds(const struct timespec& t) {
  constexpr int64_t kLimit = INT64_MAX / 1000000000 - 1;
  if (t.tv_sec <= -kLimit || t.tv_sec >= kLimit) return 0;
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

FileTimes timesOf(const struct timespec& a, const struct timespec& m) {
  return {nanoseconds(a), nanoseconds(m)};
}

class Helper {
 public:
  // The ring the parent made (protocol.h), when it is there.
  void mapRing();

  int run() {
    for (;;) {
      unsigned char header[proto::kHeaderSize];
      if (!readAll(header, sizeof header)) return 0;
      uint8_t type;
      uint32_t length;
      if (!proto::parseHeader(header, &type, &length)) return 1;
      std::string payload(length, '\0');
      if (!readAll(payload.data(), length)) return 0;
      proto::Decoder d(payload);
      if (type == proto::kHello) {
        user_ = d.str();
        password_ = d.str();
        domain_ = d.str();
        timeoutMs_ = static_cast<int>(std::min<uint32_t>(d.u32(), 3600 * 1000));
        sendDone(d.ok() && openContext() ? 0 : EINVAL);
        continue;
      }
      if (!ctx_) return 1;  // hello first
      const std::string url = d.str();
      if (type == proto::kShares) {
        shares(url);
      } else if (type == proto::kList) {
        const uint32_t depth = d.u32();
        const uint32_t entryLimit = d.u32();
        list(url, depth, entryLimit);
      } else if (type == proto::kStat) {
        stat(url);
      } else if (type == proto::kRead) {
        const uint64_t offset = d.u64();
        const uint64_t length = d.u64();
        read(url, offset, length);
      } else {
        return 1;
      }
    }
  }

  ~Helper() {
    if (ctx_) smbc_free_context(ctx_, 1);
  }

 private:
  static void onLog(void* /*self*/, int level, const char* msg) {
    proto::Encoder e(proto::kLog);
    e.u8(static_cast<uint8_t>(level <= 0 ? 3 : level == 1 ? 2 : level <= 3 ? 1 : 0));
    std::string text(msg ? msg : "");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;
    e.str(text.substr(0, 4096));
    send(e);
  }

  static void copyField(char* dst, int len, const std::string& value) {
    if (len <= 0) return;
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(len - 1));
    std::memcpy(dst, value.data(), n);
    dst[n] = '\0';
  }

  static void onAuth(SMBCCTX* c, const char* /*srv*/, const char* /*shr*/, char* wg, int wglen, char* un,
                     int unlen, char* pw, int pwlen) {
    auto* self = static_cast<Helper*>(smbc_getOptionUserData(c));
    if (!self->domain_.empty()) copyField(wg, wglen, self->domain_);
    copyField(un, unlen, self->user_);
    copyField(pw, pwlen, self->password_);
  }

  // The client settings of /etc/samba/smb.conf may resolve a machine name by
  // NetBIOS broadcasts; lanhaul never sends those. A configuration of our
  // own, in memory, resolves names through the system resolver only.
  void useOwnConfiguration() {
    static const char kConfig[] =
        "[global]\n"
        "  name resolve order = host\n"
        "  disable netbios = yes\n"
        "  client min protocol = SMB2_02\n";
    const int fd = ::memfd_create("lanhaul-smb.conf", MFD_CLOEXEC);
    if (fd < 0) return;
    if (::write(fd, kConfig, sizeof kConfig - 1) == static_cast<ssize_t>(sizeof kConfig - 1)) {
      smbc_setConfiguration(ctx_, ("/proc/self/fd/" + std::to_string(fd)).c_str());
    }
    ::close(fd);
  }

  bool openContext() {
    if (ctx_) smbc_free_context(ctx_, 1);
    ctx_ = smbc_new_context();
    if (!ctx_) return false;
    useOwnConfiguration();
    // Everything libsmbclient says goes to the parent's message sink; asked
    // for debug messages there (SUITE_LOG=debug), it says more.
    const char* wanted = std::getenv("SUITE_LOG");
    smbc_setDebug(ctx_, wanted && std::strcmp(wanted, "debug") == 0 ? 3 : 0);
    smbc_setLogCallback(ctx_, this, &Helper::onLog);
    smbc_setOptionUserData(ctx_, this);
    smbc_setFunctionAuthDataWithContext(ctx_, &Helper::onAuth);
    smbc_setOptionUseKerberos(ctx_, 0);
    smbc_setOptionFallbackAfterKerberos(ctx_, 1);
    // A named user whose login is refused must see the refusal, not a guest session.
    smbc_setOptionNoAutoAnonymousLogin(ctx_, user_.empty() ? 0 : 1);
    smbc_setTimeout(ctx_, timeoutMs_ > 0 ? timeoutMs_ : 20000);
    if (!smbc_init_context(ctx_)) {
      smbc_free_context(ctx_, 1);
      ctx_ = nullptr;
      return false;
    }
    return true;
  }

  // After a failure the cached connection may be dead: the next request
  // connects afresh.
  void afterFailure(int err) {
    if (err == ENOENT || err == EACCES || err == EPERM || err == ENOTDIR || err == EISDIR) return;
    smbc_getFunctionPurgeCachedServers(ctx_)(ctx_);
  }

  void shares(const std::string& url) {
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx_)(ctx_, url.c_str());
    if (!dir) {
      const int err = errno ? errno : EIO;
      afterFailure(err);
      sendDone(refineRefusal(url, err));
      return;
    }
    std::vector<std::pair<uint32_t, std::string>> found;
    while (const struct smbc_dirent* ent = smbc_getFunctionReaddir(ctx_)(ctx_, dir)) {
      found.emplace_back(ent->smbc_type, std::string(ent->name));
    }
    smbc_getFunctionClosedir(ctx_)(ctx_, dir);
    proto::Encoder e(proto::kShareList);
    e.u32(static_cast<uint32_t>(found.size()));
    for (const auto& [type, name] : found) e.u32(type).str(name.substr(0, 1024));
    send(e);
    sendDone(0);
  }

  struct Listed {
    std::string name;
    bool folder;
    uint64_t size;
    FileTimes times;
    uint64_t id;
  };

  // One listing request's walk: the limits and what has been used of them.
  struct Walk {
    uint32_t depth = 0;               // 0: no limit but kMaxTreeDepth
    uint32_t entryLimit = 0;          // at most kMaxTreeEntries
    uint32_t entries = 0;             // listed so far
    bool full = false;                // entryLimit reached: every level stops
    std::vector<uint64_t> ancestors;  // ids of the open folders, outermost first
    proto::Encoder batch{proto::kNodes};
  };

  void flushIfFull(Walk& w) {
    if (w.batch.payloadSize() >= kBatchBytes) {
      send(w.batch);
      w.batch = proto::Encoder(proto::kNodes);
    }
  }

  static ListState stateOf(int err) {
    return err == EACCES || err == EPERM ? ListState::accessDenied : ListState::unreadable;
  }

  // One folder's entries, without "." and ".."; its own times and id from
  // its "." entry. readdirplus2, which gives the ids, costs more per entry
  // than readdirplus (2.7 against 1.7 s for 50,000 entries on loopback), so
  // only "." is read with it unless the children's ids are wanted too; the
  // two calls step through the same listing.
  struct Folder {
    std::vector<Listed> entries;
    FileTimes times;
    uint64_t id = 0;
  };
  int readFolder(const std::string& url, bool childIds, Folder* out) {
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx_)(ctx_, url.c_str());
    if (!dir) return errno ? errno : EIO;
    bool seenSelf = false;
    struct stat st {};
    for (;;) {
      const bool withId = childIds || !seenSelf;
      st.st_ino = 0;
      const struct libsmb_file_info* info = withId ? smbc_getFunctionReaddirPlus2(ctx_)(ctx_, dir, &st)
                                                   : smbc_getFunctionReaddirPlus(ctx_)(ctx_, dir);
      if (!info) break;
      const std::string name = info->name ? info->name : "";
      const FileTimes t = timesOf(info->atime_ts, info->mtime_ts);
      const uint64_t id = withId ? static_cast<uint64_t>(st.st_ino) : 0;
      if (name == ".") {
        seenSelf = true;
        out->times = t;
        out->id = id;
        continue;
      }
      if (name == "..") continue;
      out->entries.push_back({name, (info->attrs & kDirectoryAttribute) != 0, info->size, t, id});
    }
    smbc_getFunctionClosedir(ctx_)(ctx_, dir);
    return 0;
  }

  // Sends the entries of `folder` (at `url`, `level` below the one asked
  // for), each subfolder's 'D' record followed by its contents up to its 'U'.
  void sendContents(const std::string& url, int level, const Folder& folder, Walk& w) {
    for (const Listed& e : folder.entries) {
      if (w.entries >= w.entryLimit) {
        w.full = true;
        proto::addStateNode(w.batch, ListState::tooMany);
        return;
      }
      ++w.entries;
      if (e.folder) {
        sendFolder(url, level, e, w);
      } else {
        proto::addFileNode(w.batch, e.name, e.size, e.times);
      }
      flushIfFull(w);
      if (w.full) {
        // Every folder on the way up is incomplete too.
        proto::addStateNode(w.batch, ListState::tooMany);
        return;
      }
    }
  }

  // One subfolder of the folder at `url`: listed when the request's depth
  // wants it, unless it is too deep, cannot be listed or is a folder above
  // it again (the server's id); those stay empty with a mark.
  void sendFolder(const std::string& url, int level, const Listed& e, Walk& w) {
    const bool wanted = w.depth == 0 || static_cast<uint32_t>(level) + 1 < w.depth;
    // A name that is not one plain name would address another folder.
    if (!wanted || !isSafeName(e.name) || level + 1 >= kMaxTreeDepth) {
      proto::addFolderNode(w.batch, e.name, e.times, e.id);
      if (wanted && isSafeName(e.name)) proto::addStateNode(w.batch, ListState::tooDeep);
      proto::addUpNode(w.batch);
      return;
    }
    const std::string sub = url + "/" + encodeComponent(e.name);
    Folder child;
    const int err = readFolder(sub, false, &child);
    const uint64_t id = !err && child.id != 0 ? child.id : e.id;
    proto::addFolderNode(w.batch, e.name, e.times, id);
    if (err) {
      proto::addStateNode(w.batch, stateOf(err));
      afterFailure(err);
    } else if (id != 0 && std::find(w.ancestors.begin(), w.ancestors.end(), id) != w.ancestors.end()) {
      proto::addStateNode(w.batch, ListState::loop);
    } else {
      w.ancestors.push_back(id);
      sendContents(sub, level + 1, child, w);
      w.ancestors.pop_back();
    }
    proto::addUpNode(w.batch);
  }

  void list(const std::string& url, uint32_t depth, uint32_t entryLimit) {
    Walk w;
    w.depth = depth;
    w.entryLimit = std::min(entryLimit, kMaxTreeEntries);
    Folder root;
    // A one-level listing (a download's) gives its folders' ids for the
    // downloader's own loop test.
    int err = readFolder(url, depth == 1, &root);
    if (!err) {
      proto::addSelfNode(w.batch, root.times, root.id);
      w.ancestors.push_back(root.id);
      sendContents(url, 0, root, w);
    }
    if (w.batch.payloadSize() > 0) send(w.batch);
    if (err) {
      afterFailure(err);
      err = refineRefusal(url, err);
    }
    sendDone(err);
  }

  // libsmbclient says EACCES alike for a wrong password, a share closed to
  // guests and a folder closed to this user. Probes tell them apart:
  // ENOKEY when a login is needed, EKEYREJECTED when it was refused, EACCES
  // when the login is fine but this item is closed to it.
  int refineRefusal(const std::string& url, int err) {
    if (err == EINVAL) return resolves(url) ? EINVAL : ENXIO;
    if (err != EACCES && err != EPERM) return err;
    const std::string machine = machineRootOf(url);
    const std::string share = shareRootOf(url);
    struct stat st {};
    if (!share.empty() && share != url && smbc_getFunctionStat(ctx_)(ctx_, share.c_str(), &st) == 0) {
      return EACCES;
    }
    bool sessionRefused = true;
    if (!machine.empty()) {
      if (SMBCFILE* d = smbc_getFunctionOpendir(ctx_)(ctx_, machine.c_str())) {
        smbc_getFunctionClosedir(ctx_)(ctx_, d);
        sessionRefused = false;
      }
    }
    if (user_.empty()) return ENOKEY;
    return sessionRefused ? EKEYREJECTED : EACCES;
  }

  // libsmbclient says EINVAL for a machine name that does not resolve, and
  // for requests the server finds invalid; ENXIO tells the first apart.
  static bool resolves(const std::string& url) {
    const std::string machine = machineRootOf(url);
    if (machine.empty()) return true;
    std::string host = machine.substr(6, machine.size() - 7);
    if (!host.empty() && host.front() == '[') {
      host = host.substr(1, host.find(']') - 1);
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
      host.resize(colon);
    }
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, nullptr, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
  }

  // "smb://HOST/" and "smb://HOST/SHARE" of an address; empty when it has none.
  static std::string machineRootOf(const std::string& url) {
    const std::size_t slash = url.find('/', 6);
    return url.compare(0, 6, "smb://") == 0 && slash != std::string::npos ? url.substr(0, slash + 1) : "";
  }
  static std::string shareRootOf(const std::string& url) {
    const std::string machine = machineRootOf(url);
    if (machine.empty() || machine.size() >= url.size()) return "";
    return url.substr(0, url.find('/', machine.size()));
  }

  void stat(const std::string& url) {
    struct stat st {};
    proto::Encoder e(proto::kInfo);
    if (smbc_getFunctionStat(ctx_)(ctx_, url.c_str(), &st) != 0) {
      const int err = errno ? errno : EIO;
      afterFailure(err);
      e.i32(refineRefusal(url, err)).u8(0).u64(0).time(0).time(0);
    } else {
      const FileTimes t = timesOf(st.st_atim, st.st_mtim);
      e.i32(0)
          .u8(S_ISDIR(st.st_mode) ? 1 : 0)
          .u64(static_cast<uint64_t>(st.st_size))
          .time(t.atimeNs)
          .time(t.mtimeNs);
    }
    send(e);
  }

  // One 'B' frame, header and bytes in one call.
  static void sendData(const char* data, std::size_t n) {
    unsigned char header[proto::kHeaderSize];
    for (int i = 0; i < 4; ++i)
      header[i] = static_cast<unsigned char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xFF);
    header[4] = proto::kData;
    struct iovec iov[2] = {{header, sizeof header}, {const_cast<char*>(data), n}};
    std::size_t total = sizeof header + n;
    while (total > 0) {
      const ssize_t w = ::writev(kChannel, iov, 2);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ::_exit(0);
      total -= static_cast<std::size_t>(w);
      std::size_t adv = static_cast<std::size_t>(w);
      for (auto& v : iov) {
        const std::size_t step = std::min(adv, v.iov_len);
        v.iov_base = static_cast<char*>(v.iov_base) + step;
        v.iov_len -= step;
        adv -= step;
      }
    }
  }

  // The parent's 'A' for the oldest filled slot; anything else ends the helper.
  static void awaitAck() {
    unsigned char header[proto::kHeaderSize];
    if (!readAll(header, sizeof header)) ::_exit(0);
    uint8_t type;
    uint32_t length;
    if (!proto::parseHeader(header, &type, &length) || type != proto::kAck || length != 0) ::_exit(1);
  }

  void read(const std::string& url, uint64_t offset, uint64_t length) {
    SMBCFILE* f = smbc_getFunctionOpen(ctx_)(ctx_, url.c_str(), O_RDONLY, 0);
    if (!f) {
      const int err = errno ? errno : EIO;
      afterFailure(err);
      sendDone(refineRefusal(url, err));
      return;
    }
    int err = 0;
    if (offset > 0 && smbc_getFunctionLseek(ctx_)(ctx_, f, static_cast<off_t>(offset), SEEK_SET) < 0) {
      err = errno ? errno : EIO;
    }
    if (!ring_) buffer_.resize(proto::kMaxChunk);
    // Larger reads than 1 MiB: fewer round trips to the server.
    const std::size_t chunk = ring_ ? proto::kSlotBytes : proto::kMaxChunk;
    uint32_t slot = 0, filled = 0;
    while (!err && length > 0) {
      if (ring_ && filled == proto::kRingSlots) {
        awaitAck();
        --filled;
      }
      char* into = ring_ ? ring_ + std::size_t{slot} * proto::kSlotBytes : buffer_.data();
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(length, chunk));
      const ssize_t n = smbc_getFunctionRead(ctx_)(ctx_, f, into, want);
      if (n < 0) {
        err = errno ? errno : EIO;
        break;
      }
      if (n == 0) break;
      length -= static_cast<uint64_t>(n);
      if (!ring_) {
        sendData(into, static_cast<std::size_t>(n));
        continue;
      }
      proto::Encoder e(proto::kSlot);
      e.u32(slot).u32(static_cast<uint32_t>(n));
      send(e);
      slot = (slot + 1) % proto::kRingSlots;
      ++filled;
    }
    smbc_getFunctionClose(ctx_)(ctx_, f);
    for (; filled > 0; --filled) awaitAck();
    if (err) afterFailure(err);
    sendDone(err);
  }

  char* ring_ = nullptr;
  SMBCCTX* ctx_ = nullptr;
  std::string user_, password_, domain_;
  int timeoutMs_ = 20000;
  std::vector<char> buffer_;
};

void Helper::mapRing() {
  constexpr std::size_t kRingBytes = std::size_t{proto::kRingSlots} * proto::kSlotBytes;
  struct stat st {};
  if (::fstat(proto::kRingFd, &st) != 0) return;
  if (static_cast<std::size_t>(st.st_size) == kRingBytes) {
    void* map = ::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, proto::kRingFd, 0);
    if (map != MAP_FAILED) ring_ = static_cast<char*>(map);
  }
  ::close(proto::kRingFd);
}

}  // namespace
}  // namespace lanhaul::helper

int main() {
  // Never outlive the parent, and never read a descriptor that is not ours.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1 || ::fcntl(3, F_GETFD) < 0) return 2;
  // A server that drops its connection must give EPIPE inside libsmbclient,
  // not kill the helper; a failed write to the parent ends the helper anyway.
  ::signal(SIGPIPE, SIG_IGN);
  lanhaul::helper::Helper helper;
  helper.mapRing();
  return helper.run();
}
