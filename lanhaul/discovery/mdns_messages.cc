/*
 * Encodes multicast DNS questions and turns the responses into a list of SMB hosts. readAnswer
 * checks one datagram and files its PTR, SRV and A records in a Records value that the caller
 * keeps across packets. missingRecords reads that value to say what still has to be asked, in the
 * form buildQueryWire takes, and hostsFrom joins the three kinds into machines. Names are compared
 * as lowered wire bytes, so one that has not come through wireName or the packet reader will not
 * match. The sender's address ties SRV and A records together, so it must be passed in host order.
 */
#include "mdns_messages.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <map>

#include "wsd_messages.h"

namespace lanhaul::discovery::mdns {
namespace {

// Limit on the four section counts of the header added together, checked before the record loop,
// so a short packet cannot announce a quarter of a million records.
constexpr size_t kMaxRecords = 512;
// Applies to each of the three vectors in Records separately, since readAnswer fills them one by
// one.
constexpr size_t kMaxKept = 1024;
constexpr size_t kMaxPerAnswer = 32;
constexpr size_t kMaxPerSender = 16;  // of each kind: a machine has a few SMB services
// Compression pointers followed in one packet, all names together: a packet
// of names that each hop a hundred times costs no more than a plain one.
constexpr size_t kMaxHopsPerPacket = 2048;

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 labels pass through as
// they are.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bounds-checked, big-endian access to one packet by offset. It holds a view, so the packet must
// outlive it, and the hop count lives across name() calls, so a packet needs a single Reader for
// the limit to cover all its names.
class Reader {
 public:
  explicit Reader(std::string_view p) : p_(p) {}
  bool u8(size_t at, uint8_t& v) const {
    if (at >= p_.size()) return false;
    v = static_cast<uint8_t>(p_[at]);
    return true;
  }
  bool u16(size_t at, uint16_t& v) const {
    if (at + 2 > p_.size()) return false;
    // The bytes go through uint8_t first: where char is signed, 0x80 would otherwise widen to a
    // negative number and spoil the high byte.
    v = static_cast<uint16_t>((static_cast<uint8_t>(p_[at]) << 8) | static_cast<uint8_t>(p_[at + 1]));
    return true;
  }
  bool u32(size_t at, uint32_t& v) const {
    uint16_t hi, lo;
    if (!u16(at, hi) || !u16(at + 2, lo)) return false;
    v = (static_cast<uint32_t>(hi) << 16) | lo;
    return true;
  }
  // Reads a possibly compressed name at `at` into lowered wire form; `next`
  // is the offset after the name where it starts.
  bool name(size_t at, std::string& out, size_t& next, std::string* firstLabel = nullptr) const {
    out.clear();
    bool jumped = false;
    size_t pos = at;
    // A name at 40 that points to 12 lowers this to 12. Labels read from there may run forward
    // again, but the next pointer must aim below 12.
    size_t lowest = at;  // pointers must go strictly backwards, so no loop is possible
    for (int hops = 0; hops < 128; ++hops) {
      uint8_t len;
      if (!u8(pos, len)) return false;
      if ((len & 0xC0) == 0xC0) {
        uint8_t low;
        if (!u8(pos + 1, low)) return false;
        // The offset is the low 14 bits of the two bytes: C0 0C gives 12, the first byte after the
        // header.
        const size_t target = (static_cast<size_t>(len & 0x3F) << 8) | low;
        // Only the first pointer fixes `next`: in the record the name ends right after those two
        // bytes, wherever the rest of it is read.
        if (!jumped) next = pos + 2;
        jumped = true;
        if (++hops_ > kMaxHopsPerPacket) return false;
        if (target >= lowest) return false;
        lowest = target;
        pos = target;
        continue;
      }
      if ((len & 0xC0) != 0) return false;  // reserved label types
      if (len == 0) {
        if (!jumped) next = pos + 1;
        return true;
      }
      // 254 bytes without the terminating zero make 255 with it, the longest name DNS allows.
      if (pos + 1 + len > p_.size() || out.size() + 1 + len > 254) return false;
      out += static_cast<char>(len);
      // The size is 1 only when the first length byte has just gone in, so this catches the first
      // label once, before its letters are lowered.
      if (firstLabel && out.size() == 1) *firstLabel = std::string(p_.substr(pos + 1, len));
      for (size_t i = 0; i < len; ++i) out += lower(p_[pos + 1 + i]);
      pos += 1 + len;
    }
    return false;
  }
  size_t size() const { return p_.size(); }

 private:
  std::string_view p_;
  mutable size_t hops_ = 0;
};

// The first label of a wire name, as text.
std::string firstLabel(const std::string& wire) {
  if (wire.empty()) return {};
  const size_t len = static_cast<uint8_t>(wire[0]);
  return wire.substr(1, len);
}

// Refuses control characters but lets bytes from 0x80 up pass, as instance labels may be UTF-8.
// The loop variable is unsigned so that those bytes do not count as below 0x20.
bool plausibleLabel(std::string_view label) {
  if (label.empty()) return false;
  for (unsigned char c : label) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

uint16_t newQueryId() {
  uint16_t id = 0;
  while (id == 0) {
    // A failed or short read sets a fixed nonzero id, which also ends the loop; a random zero is
    // drawn again.
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) id = 0x4c48;
  }
  return id;
}

// "_smb._tcp.local" becomes 4 "_smb" 4 "_tcp" 5 "local", 16 bytes. A trailing dot is accepted,
// while an empty label or one over 63 bytes makes the whole result empty.
std::string wireName(std::string_view dotted) {
  std::string out;
  size_t i = 0;
  while (i < dotted.size()) {
    size_t dot = dotted.find('.', i);
    if (dot == std::string_view::npos) dot = dotted.size();
    const std::string_view label = dotted.substr(i, dot - i);
    if (label.empty() || label.size() > 63) return {};
    out += static_cast<char>(label.size());
    for (char c : label) out += lower(c);
    i = dot + 1;
  }
  return out;
}

std::string buildQuery(uint16_t id, std::string_view name, uint16_t type) {
  std::string q;
  auto put16 = [&](uint16_t v) {
    q += static_cast<char>(v >> 8);
    q += static_cast<char>(v & 0xFF);
  };
  put16(id);
  put16(0);  // a standard query
  put16(1);  // one question
  put16(0);
  put16(0);
  put16(0);
  q += wireName(name);
  // The wire form leaves out the root label, so the zero that ends a name is added here. The
  // default question comes to 12 + 16 + 1 + 4 = 33 bytes.
  q += '\0';
  put16(type);
  put16(1);  // class IN
  return q;
}

std::string buildQueryWire(uint16_t id, const std::vector<std::pair<std::string, uint16_t>>& questions) {
  std::string q;
  auto put16 = [&](uint16_t v) {
    q += static_cast<char>(v >> 8);
    q += static_cast<char>(v & 0xFF);
  };
  // The header count and the loop both use this number, so the packet never announces more
  // questions than it carries.
  const size_t count = std::min<size_t>(questions.size(), 64);
  put16(id);
  put16(0);
  put16(static_cast<uint16_t>(count));
  put16(0);
  put16(0);
  put16(0);
  for (size_t i = 0; i < count; ++i) {
    q += questions[i].first;
    q += '\0';
    put16(questions[i].second);
    put16(1);
  }
  return q;
}

std::vector<std::pair<std::string, uint16_t>> missingRecords(
    const Records& records, const std::vector<std::pair<std::string, uint16_t>>& asked) {
  std::vector<std::pair<std::string, uint16_t>> out;
  auto want = [&](const std::string& name, uint16_t type) {
    const std::pair<std::string, uint16_t> q{name, type};
    // Looking in `out` as well keeps two PTRs with the same target from asking the same question
    // twice in one round.
    if (std::find(asked.begin(), asked.end(), q) == asked.end() &&
        std::find(out.begin(), out.end(), q) == out.end()) {
      out.push_back(q);
    }
  };
  const std::string service = wireName(kSmbService);
  for (const Records::Ptr& p : records.ptr) {
    if (p.owner != service) continue;
    const bool hasSrv = std::any_of(records.srv.begin(), records.srv.end(),
                                    [&](const Records::Srv& s) { return s.owner == p.target; });
    if (!hasSrv) want(p.target, 33);
  }
  for (const Records::Srv& s : records.srv) {
    // An A record counts only if it names the address that sent the SRV, the same condition
    // hostsFrom uses to join them.
    const bool hasA = std::any_of(records.a.begin(), records.a.end(), [&](const Records::A& a) {
      return a.owner == s.target && a.address == s.sender;
    });
    if (!hasA) want(s.target, 1);
  }
  return out;
}

bool readAnswer(std::string_view packet, uint16_t queryId, uint32_t sender, Records& into) {
  const Reader r(packet);
  uint16_t id, flags, qd, an, ns, ar;
  if (!r.u16(0, id) || !r.u16(2, flags) || !r.u16(4, qd) || !r.u16(6, an) || !r.u16(8, ns) || !r.u16(10, ar))
    return false;
  // Requires the response bit, opcode 0 and response code 0. Other flags are ignored, so 0x8400,
  // an authoritative answer, passes.
  if (id != queryId || (flags & 0x8000) == 0 || ((flags >> 11) & 0xF) != 0 || (flags & 0xF) != 0)
    return false;
  if (static_cast<size_t>(qd) + an + ns + ar > kMaxRecords) return false;
  size_t pos = 12;
  std::string name;
  for (unsigned i = 0; i < qd; ++i) {
    size_t next;
    // After its name a question has two bytes of type and two of class, which are skipped unread.
    if (!r.name(pos, name, next) || next + 4 > r.size()) return false;
    pos = next + 4;
  }
  // Records are gathered here first, so a fault in the last record still leaves `into` untouched.
  Records got;
  const unsigned records = static_cast<unsigned>(an) + ns + ar;
  for (unsigned i = 0; i < records; ++i) {
    size_t next;
    uint16_t type, cls, rdlen;
    uint32_t ttl;
    if (!r.name(pos, name, next) || !r.u16(next, type) || !r.u16(next + 2, cls) || !r.u32(next + 4, ttl) ||
        !r.u16(next + 8, rdlen))
      return false;
    const size_t rdata = next + 10;
    if (rdata + rdlen > r.size()) return false;
    // Moved on before the type is looked at, so skipped records advance too; below, `pos` also
    // marks where this record's data ends.
    pos = rdata + rdlen;
    // With an = 2 and ns = 1, index 2 is the authority record; 0, 1 and everything from 3 on are
    // read.
    const bool authority = i >= an && i < static_cast<unsigned>(an) + ns;
    // The top bit of the class is mDNS's cache-flush flag; TTL 0 says goodbye.
    if (authority || (cls & 0x7FFF) != 1 || ttl == 0) continue;
    std::string target;
    size_t end;
    switch (type) {
      case 12: {  // PTR
        std::string instance;
        // The name must fill the record data exactly. Its pointers may still lead to earlier parts
        // of the packet, because the reader sees all of it.
        if (!r.name(rdata, target, end, &instance) || end != pos) return false;
        got.ptr.push_back({name, target, instance, sender});
        break;
      }
      case 33: {  // SRV: priority, weight, port, target
        uint16_t port;
        // Six fixed bytes and at least one for the target name make 7.
        if (rdlen < 7 || !r.u16(rdata + 4, port) || !r.name(rdata + 6, target, end) || end != pos)
          return false;
        got.srv.push_back({name, target, port, sender});
        break;
      }
      case 1: {  // A
        uint32_t address;
        if (rdlen != 4 || !r.u32(rdata, address)) return false;
        // A machine speaks for its own address only: an A record naming
        // another would send our connections (and logins) there.
        if (address == sender) got.a.push_back({name, address});
        break;
      }
      default:
        break;
    }
  }
  // Every responder answers the query and its repeat: keep each record once,
  // so that repeats never crowd out new machines, and no sender more than its
  // share of the places.
  auto append = [sender](auto& to, auto& from, auto same, auto senderOf) {
    std::map<uint32_t, size_t> held;
    for (const auto& y : to) ++held[senderOf(y)];
    size_t taken = 0;
    for (auto& x : from) {
      // Repeats count towards this limit too, which bounds the comparisons one packet can cause.
      if (taken++ >= kMaxPerAnswer) return;
      if (std::any_of(to.begin(), to.end(), [&](const auto& y) { return same(x, y); })) continue;
      size_t& mine = held[sender];
      if (mine >= kMaxPerSender) return;
      if (to.size() >= kMaxKept) {
        const auto most = std::max_element(held.begin(), held.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        // Moves a place only if that narrows the gap: 10 against 8 becomes 9 and 9, while 9
        // against 8 would just swap roles. It also means the sender never evicts a record of its
        // own.
        if (most->second <= mine + 1) return;
        const uint32_t busiest = most->first;
        const auto last =
            std::find_if(to.rbegin(), to.rend(), [&](const auto& y) { return senderOf(y) == busiest; });
        // std::next(last).base() is the forward iterator to the very element `last` refers to,
        // here the newest record of the busiest sender.
        to.erase(std::next(last).base());
        --most->second;
      }
      to.push_back(std::move(x));
      ++mine;
    }
  };
  append(
      into.ptr, got.ptr,
      [](const Records::Ptr& x, const Records::Ptr& y) { return x.owner == y.owner && x.target == y.target; },
      [](const Records::Ptr& y) { return y.sender; });
  append(
      into.srv, got.srv,
      [](const Records::Srv& x, const Records::Srv& y) {
        // The sender is part of the comparison, since hostsFrom needs the SRV from the machine
        // whose A record it will match. PTRs above are equal whoever sent them.
        return x.owner == y.owner && x.target == y.target && x.port == y.port && x.sender == y.sender;
      },
      [](const Records::Srv& y) { return y.sender; });
  append(
      into.a, got.a,
      [](const Records::A& x, const Records::A& y) { return x.owner == y.owner && x.address == y.address; },
      [](const Records::A& y) { return y.address; });  // an A record names its sender
  return true;
}

bool usableAddress(uint32_t address) {
  const uint32_t first = address >> 24;
  // Not "this network", loopback, multicast or reserved: a network answer
  // naming one of those is a fault or a trick.
  return first != 0 && first != 127 && first < 224;
}

std::vector<FoundHost> hostsFrom(const Records& records, std::string_view source) {
  std::vector<FoundHost> hosts;
  const std::string service = wireName(kSmbService);
  std::vector<const std::string*> done;  // each instance once, however many PTRs name it
  for (const Records::Ptr& p : records.ptr) {
    if (p.owner != service) continue;
    if (std::any_of(done.begin(), done.end(), [&](const std::string* t) { return *t == p.target; })) continue;
    // Marked before the checks below, so the first PTR for a target decides the spelling of its
    // instance label.
    done.push_back(&p.target);
    // The instance must sit under the service: "<label>._smb._tcp.local".
    if (p.target.size() <= service.size() ||
        p.target.compare(p.target.size() - service.size(), service.size(), service) != 0 ||
        static_cast<size_t>(static_cast<uint8_t>(p.target[0])) + 1 + service.size() != p.target.size())
      continue;
    const std::string instance = p.instance.empty() ? firstLabel(p.target) : p.instance;
    if (!plausibleLabel(instance)) continue;
    bool found = false;
    for (const Records::Srv& s : records.srv) {
      if (found) break;  // one host per instance
      // If an SRV leads to no address, the loop tries the next one of the same instance.
      if (s.owner != p.target || s.port == 0) continue;
      const std::string hostName = firstLabel(s.target);
      if (!wsd::plausibleHostName(hostName)) continue;
      for (const Records::A& a : records.a) {
        if (a.owner != s.target || a.address != s.sender || !usableAddress(a.address)) continue;
        in_addr in{htonl(a.address)};
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &in, text, sizeof text);
        FoundHost h{hostName, text, s.port, std::string(source), {}, instance};
        // Two instances on one machine and port give one host, which keeps the label of the first.
        const bool seen = std::any_of(hosts.begin(), hosts.end(), [&](const FoundHost& o) {
          return o.name == h.name && o.address == h.address && o.port == h.port;
        });
        if (!seen) hosts.push_back(std::move(h));
        found = true;
        break;  // one address per instance
      }
    }
  }
  return hosts;
}

}  // namespace lanhaul::discovery::mdns
