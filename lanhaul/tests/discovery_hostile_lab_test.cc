// Discovery against a hostile machine that tries to hide the honest hosts or
// to hold up the scan, played by the test on node x (10.213.7.66) of a
// namespace lab beside the real wsdd, avahi and smbd hosts. Every round runs
// through NetnsLab::runIn on a thread inside a lab node.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include "discovery_lab_fixture.h"
#include "discovery_lab_responder.h"
#include "engine.h"
#include "sources.h"

namespace lanhaul::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExtraAddresses = 40;

std::string extraAddress(int k) {
  return std::string(NetnsLab::kNet) + "." + std::to_string(150 + k);
}

// ProbeMatches for `endpoints`, each with `xaddr(i)` as its transport address (none when empty).
std::string probeMatches(const std::string& relatesTo, int count,
                         const std::function<std::string(int)>& endpoint,
                         const std::function<std::string(int)>& xaddr) {
  std::string matches;
  for (int i = 0; i < count; ++i) matches += match("ProbeMatch", endpoint(i), xaddr(i));
  return envelope(kWsdNs + "/ProbeMatches", relatesTo,
                  "<wsd:ProbeMatches>" + matches + "</wsd:ProbeMatches>");
}

// A datagram that is slow to read for a reader whose prefix lookups walk
// every enclosing declaration: 28 levels of 40 declarations each, then
// thousands of elements whose prefix is bound at the top.
std::string nestedDatagram(const std::string& relatesTo) {
  std::string body;
  for (int level = 0; level < 28; ++level) {
    body += "<e";
    for (int k = 0; k < 40; ++k)
      body += " xmlns:n" + std::to_string(k) + "='urn:" + std::to_string(level) + "'";
    body += ">";
  }
  for (int i = 0; i < 3900; ++i) body += "<wsa:x/>";
  for (int level = 0; level < 28; ++level) body += "</e>";
  return envelope(kWsdNs + "/ProbeMatches", relatesTo, body);
}

// An answer to our query of 500 PTR records whose names (owner and target)
// each hop back through a chain of 100 labels, a compression pointer each;
// the last record is broken, so that the answer is refused only once it has
// been read to its end.
std::string pointerHeavyAnswer(uint16_t id) {
  std::string p = mdnsHeader(id, 0x8400, 500);
  p += "\x01x";
  p += '\0';
  size_t previous = 12;
  for (int i = 0; i < 100; ++i) {
    const size_t here = p.size();
    p += "\x01y";
    p += static_cast<char>(0xC0 | (previous >> 8));
    p += static_cast<char>(previous & 0xFF);
    previous = here;
  }
  auto pointer = [&](size_t target) {
    p += static_cast<char>(0xC0 | (target >> 8));
    p += static_cast<char>(target & 0xFF);
  };
  for (int i = 0; i < 500; ++i) {
    pointer(previous);
    p += std::string("\x00\x0C\x00\x01\x00\x00\x00\x78\x00\x02", 10);  // PTR, two bytes
    pointer(i == 499 ? p.size() + 100 : previous);                     // the last points forwards: broken
  }
  return p;
}

// The hostile machine. Each behaviour is one way to hide the honest hosts
// or to hold up a round or the scan.
enum class Trick {
  computers,      // 16 computers at its own address; its SMB port accepts and never answers
  stallGets,      // 16 endpoints whose metadata server accepts and never answers
  claim,          // claims the honest hosts' endpoints first, without transport addresses
  wsdFlood,       // 500 large, deeply nested datagrams a second, ours and others' ids alternating
  manyAddresses,  // 40 addresses, 16 endpoints each, all answering at once
  aim,            // mDNS: an A record pointing at another machine, and one of its own
  mdnsFlood,      // mDNS: pointer-heavy answers with our id, 5,000 a second
};

class Hostile : public LabResponder {
 public:
  Hostile(const NetnsLab& lab, Trick trick, std::chrono::milliseconds floodFor = std::chrono::seconds(6))
      : trick_(trick), floodFor_(floodFor) {
    start(lab, [this] { serve(); });
  }
  ~Hostile() { stop(); }
  int smbConnections() const { return smbConnections_; }
  int getsAnswered() const { return gets_; }
  int floodSent() const { return floodSent_; }
  int probesAnswered() const { return probes_; }
  int queriesAnswered() const { return queries_; }

 private:
  void answerProbe(int fd, const sockaddr_in& to, const std::string& id) {
    auto send = [&](int from, const std::string& d) {
      ::sendto(from, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    auto own = [](const std::string& what) {
      return [what](int i) { return "http://" + std::string(kNodeX) + ":5357/" + what + std::to_string(i); };
    };
    auto evil = [](const std::string& what) {
      return [what](int i) { return "urn:uuid:evil-" + what + std::to_string(i); };
    };
    switch (trick_) {
      case Trick::computers:
        send(fd, probeMatches(id, 16, evil("pc"), own("pc")));
        break;
      case Trick::stallGets:
        send(fd, probeMatches(id, 16, evil("stall"), own("stall")));
        break;
      case Trick::claim:
        send(fd, probeMatches(
                     id, kHosts,
                     [](int i) {
                       char e[64];
                       std::snprintf(e, sizeof e, "urn:uuid:5a1e7e57-0000-4000-8000-%012d", i + 1);
                       return std::string(e);
                     },
                     [](int) { return std::string(); }));
        break;
      case Trick::wsdFlood:
        if (!flooding_) {
          floodTo_ = to;
          floodData_ = {nestedDatagram(id), nestedDatagram("urn:uuid:11111111-2222-4333-8444-555555555555")};
          startFlood(fd, 500);
        }
        break;
      case Trick::manyAddresses:
        for (size_t k = 0; k < extra_.size(); ++k) {
          const std::string address = extraAddress(static_cast<int>(k));
          send(extra_[k],
               probeMatches(
                   id, 16,
                   [k](int i) { return "urn:uuid:evil-a" + std::to_string(k) + "-" + std::to_string(i); },
                   [address](int i) { return "http://" + address + ":5358/x" + std::to_string(i); }));
        }
        break;
      default:
        break;
    }
    ++probes_;  // counted once the answer is out
  }

  void answerQuery(int fd, const sockaddr_in& to, uint16_t id) {
    if (trick_ == Trick::aim) {
      // "decoy" sends us to host 2; "own" is where it says it is; and it
      // claims host 1's name for its own address.
      std::string a;
      put16(a, static_cast<uint16_t>(kNodeXBits >> 16));
      put16(a, static_cast<uint16_t>(kNodeXBits & 0xFFFF));
      const std::string answer = mdnsHeader(id, 0x8400, 7) +
                                 service("decoy", "decoy", (10u << 24) | (213u << 16) | (7u << 8) | 12u) +
                                 service("own", "own", kNodeXBits) + record("host1.local", 1, a);
      ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ++queries_;
    } else if (trick_ == Trick::mdnsFlood && !flooding_) {
      floodTo_ = to;
      floodData_ = {pointerHeavyAnswer(id)};
      startFlood(fd, 5000);
    }
  }

  void startFlood(int fd, int perSecond) {
    flooding_ = true;
    floodFd_ = fd;
    floodRate_ = perSecond;
    floodStart_ = Clock::now();
  }

  // Sends what the flood's rate owes by now.
  void flood() {
    const auto elapsed = Clock::now() - floodStart_;
    if (elapsed > floodFor_) {
      flooding_ = false;
      return;
    }
    const auto due = static_cast<int>(std::chrono::duration<double>(elapsed).count() * floodRate_);
    while (floodSent_ < due) {
      const std::string& d = floodData_[static_cast<size_t>(floodSent_) % floodData_.size()];
      ::sendto(floodFd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&floodTo_),
               sizeof floodTo_);
      ++floodSent_;
    }
  }

  void answerHttp(int c) {
    const std::string request = readSoapRequest(c, std::chrono::seconds(1));
    const std::string path = between(request, "POST /", " HTTP/");
    if (path.rfind("stall", 0) == 0) {
      held_.push_back(c);  // accepted, never answered
      return;
    }
    const std::string id = between(request, "<wsa:MessageID>", "</wsa:MessageID>");
    const std::string body = envelope(kGetResponse, id, metadata("EVIL" + path + "/Workgroup:X"));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
    ++gets_;
  }

  void serve() {
    const int wsd = udpSocket(nullptr, 3702, "239.255.255.250");
    const int mdns = udpSocket(nullptr, 5353, "224.0.0.251");
    const int http = tcpListener(5357);
    const int smb = trick_ == Trick::computers ? tcpListener(445) : -2;
    bool ok = wsd >= 0 && mdns >= 0 && http >= 0 && smb != -1;
    if (trick_ == Trick::manyAddresses) {
      for (int k = 0; k < kExtraAddresses && ok; ++k) {
        extra_.push_back(udpSocket(extraAddress(k).c_str(), 3702, nullptr));
        ok = extra_.back() >= 0;
      }
    }
    ready(ok);
    while (ok && !stopping()) {
      pollfd p[4] = {{wsd, POLLIN, 0}, {mdns, POLLIN, 0}, {http, POLLIN, 0}, {smb, POLLIN, 0}};
      const int n = ::poll(p, smb >= 0 ? 4 : 3, flooding_ ? 1 : 20);
      if (flooding_) flood();
      if (n <= 0) continue;
      for (int which = 0; which < 2; ++which) {
        std::string buf;
        sockaddr_in from;
        if (!(p[which].revents & POLLIN) || !receiveDatagram(p[which].fd, &buf, &from)) continue;
        if (which == 0 && buf.find(kWsdNs + "/Probe<") != std::string::npos) {
          answerProbe(wsd, from, between(buf, "<wsa:MessageID>", "</wsa:MessageID>"));
        } else if (which == 1 && buf.size() >= 12 && !(static_cast<uint8_t>(buf[2]) & 0x80)) {
          answerQuery(
              mdns, from,
              static_cast<uint16_t>((static_cast<uint8_t>(buf[0]) << 8) | static_cast<uint8_t>(buf[1])));
        }
      }
      if (p[2].revents & POLLIN) {
        const int c = ::accept4(http, nullptr, nullptr, 0);
        if (c >= 0) answerHttp(c);
      }
      if (smb >= 0 && (p[3].revents & POLLIN)) {
        const int c = ::accept(smb, nullptr, nullptr);
        if (c >= 0) {
          held_.push_back(c);
          ++smbConnections_;
        }
      }
    }
    for (int fd : held_) ::close(fd);
    for (int fd : extra_) ::close(fd);
    for (int fd : {wsd, mdns, http, smb}) {
      if (fd >= 0) ::close(fd);
    }
  }

  const Trick trick_;
  const std::chrono::milliseconds floodFor_;
  std::atomic<int> smbConnections_{0}, gets_{0}, floodSent_{0}, probes_{0}, queries_{0};
  // The serving thread's own.
  std::vector<int> held_, extra_;
  bool flooding_ = false;
  int floodFd_ = -1, floodRate_ = 0;
  sockaddr_in floodTo_{};
  std::vector<std::string> floodData_;
  Clock::time_point floodStart_;
};

// Holds the honest hosts' `program` (wsdd, avahi-daemon) with SIGSTOP until
// release(), so that the hostile machine's answer is in first whatever the
// scheduler does.
class HonestHeldBack {
 public:
  explicit HonestHeldBack(const NetnsLab& lab, const std::string& program = "wsdd") {
    for (int i = 1; i <= kHosts; ++i) {
      std::string out;
      lab.shellIn("h" + std::to_string(i), "ip netns pids " + lab.run() + "-h" + std::to_string(i), out);
      size_t at = 0;
      while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        const pid_t pid = static_cast<pid_t>(std::atoi(line.c_str()));
        if (pid <= 0) continue;
        std::string cmdline;
        if (FILE* f = std::fopen(("/proc/" + line + "/cmdline").c_str(), "r")) {
          char buf[512];
          const size_t n = std::fread(buf, 1, sizeof buf, f);
          cmdline.assign(buf, n);
          std::fclose(f);
        }
        if (cmdline.find(program) != std::string::npos && ::kill(pid, SIGSTOP) == 0) held_.push_back(pid);
      }
    }
  }
  ~HonestHeldBack() { release(); }
  size_t held() const { return held_.size(); }
  void release() {
    for (pid_t pid : held_) ::kill(pid, SIGCONT);
    held_.clear();
  }

 private:
  std::vector<pid_t> held_;
};

class HostileLab : public DiscoveryLab {
 protected:
  // A short round, as the tests lower it.
  static d::DiscoveryOptions shortRound() {
    d::DiscoveryOptions o;
    o.timeout = 3000ms;
    o.answerWait = 800ms;
    o.exchangeTimeout = 1500ms;
    return o;
  }
};

// Whichever machine answers first, and whatever it claims or stalls, the
// honest hosts are found by a WS-Discovery round that ends in time.
TEST_F(HostileLab, WsdFindsTheHonestHostsWhateverAHostileOneDoes) {
  for (Trick trick : {Trick::stallGets, Trick::claim, Trick::wsdFlood}) {
    const int label = static_cast<int>(trick);
    Hostile hostile(*lab_, trick);
    ASSERT_TRUE(hostile.ok()) << label;
    d::DiscoveryResult r;
    double ms = 0;
    HonestHeldBack held(*lab_);
    ASSERT_EQ(held.held(), static_cast<size_t>(kHosts));
    bool entered = false;
    std::thread round([&] {
      entered = lab_->runIn("c", [&] {
        const auto t0 = Clock::now();
        r = d::findWsdHosts(shortRound());
        ms = msSince(t0);
      });
    });
    const auto t0 = Clock::now();
    while (hostile.probesAnswered() == 0 && Clock::now() - t0 < 2s) std::this_thread::sleep_for(1ms);
    held.release();
    round.join();
    ASSERT_TRUE(entered);
    std::printf("trick %d: round %.0f ms\n", label, ms);
    EXPECT_EQ(summary(r.hosts), expected("wsd", true, "TESTGRP", false))
        << "trick " << label << ": " << r.detail;
    // The round's bound holds (the 3 s timeout, and a little for a loaded machine).
    EXPECT_LT(ms, 4500) << "trick " << label;
    if (trick == Trick::wsdFlood) {
      EXPECT_GT(hostile.floodSent(), 100);
    }
  }
}

// One machine with 40 addresses, 16 endpoints on each, answers before the
// honest ones: the 256 places are shared, so the honest hosts keep theirs.
TEST_F(HostileLab, OneMachineWithManyAddressesCannotTakeEveryPlace) {
  std::string out;
  std::string add, del;
  for (int k = 0; k < kExtraAddresses; ++k) {
    add += "ip addr add " + extraAddress(k) + "/24 dev eth0 && ";
    del += "ip addr del " + extraAddress(k) + "/24 dev eth0; ";
  }
  ASSERT_EQ(lab_->shellIn("x", add + "true", out), 0) << out;
  {
    Hostile hostile(*lab_, Trick::manyAddresses);
    ASSERT_TRUE(hostile.ok());
    d::DiscoveryResult r;
    HonestHeldBack held(*lab_);
    bool entered = false;
    std::thread round([&] { entered = lab_->runIn("c", [&] { r = d::findWsdHosts(shortRound()); }); });
    const auto t0 = Clock::now();
    while (hostile.probesAnswered() == 0 && Clock::now() - t0 < 2s) std::this_thread::sleep_for(1ms);
    held.release();
    round.join();
    ASSERT_TRUE(entered);
    EXPECT_EQ(summary(r.hosts), expected("wsd", true, "TESTGRP", false)) << r.detail;
  }
  lab_->shellIn("x", del, out);
}

// mDNS: an A record counts only for the machine that sent it, and a stream
// of answers that are costly to read neither holds up the round nor hides
// the honest hosts.
TEST_F(HostileLab, MdnsTakesOnlyTheSendersOwnAddressAndOutlastsAFlood) {
  {
    Hostile hostile(*lab_, Trick::aim);
    ASSERT_TRUE(hostile.ok());
    d::DiscoveryResult r;
    HonestHeldBack held(*lab_, "avahi-daemon");
    ASSERT_EQ(held.held(), static_cast<size_t>(kHosts));
    bool entered = false;
    std::thread round([&] { entered = lab_->runIn("c", [&] { r = d::findDnssdHostsMdns(shortRound()); }); });
    const auto t0 = Clock::now();
    while (hostile.queriesAnswered() == 0 && Clock::now() - t0 < 2s) std::this_thread::sleep_for(1ms);
    held.release();
    round.join();
    ASSERT_TRUE(entered);
    std::vector<std::string> want = expected("mdns", false, "", true);
    want.push_back("own@10.213.7.66:445 mdns  own");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(summary(r.hosts), want);
  }
  Hostile hostile(*lab_, Trick::mdnsFlood);
  ASSERT_TRUE(hostile.ok());
  d::DiscoveryResult r;
  double ms = 0;
  ASSERT_TRUE(lab_->runIn("c", [&] {
    const auto t0 = Clock::now();
    r = d::findDnssdHostsMdns(shortRound());
    ms = msSince(t0);
  }));
  std::printf("mDNS round under a flood of %d answers: %.0f ms\n", hostile.floodSent(), ms);
  EXPECT_EQ(summary(r.hosts), expected("mdns", false, "", true));
  EXPECT_LT(ms, 4500);
  EXPECT_GT(hostile.floodSent(), 100);
}

// The scan: 16 computers at one address whose SMB port accepts and never
// answers. The address is listed once, side by side with the honest hosts,
// and the walk ends within its bound however long the helper would wait.
TEST_F(HostileLab, ScanListsEachDiscoveredAddressOnceWithinItsBound) {
  Hostile hostile(*lab_, Trick::computers);
  ASSERT_TRUE(hostile.ok());
  std::vector<std::string> shares;
  double ms = 0;
  bool walked = false;
  ASSERT_TRUE(lab_->runIn("c", [&] {
    EngineOptions o;
    o.helperPath = std::string(SUITE_BIN_DIR) + "/lanhaul-helper";
    o.cachePath.clear();
    o.sources = discoverySources();
    o.discoveredListingBound = 6s;  // far below the helper's 20 s
    o.scanWorkers = 1;
    o.downloadWorkers = 0;
    o.walkRest = 60s;
    Engine engine(o);
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < 40s && !(walked = engine.walksDone() > 0)) {
      engine.schedulerTick();
      std::this_thread::sleep_for(10ms);
    }
    ms = msSince(t0);
    engine.schedulerTick();
    for (const auto& rec : engine.shareList()) shares.push_back(rec->host + "/" + rec->shareName);
    engine.shutdown();
  }));
  std::printf("walk with a stalling machine: %.0f ms, %d connections to it\n", ms, hostile.smbConnections());
  ASSERT_TRUE(walked);
  EXPECT_EQ(hostile.getsAnswered(), 16);  // it did report 16 computers
  EXPECT_LT(ms, 20000);  // two 3 s rounds and the 6 s bound, not 16 machines' 20 s one after another
  // One address, listed once (a client may connect again once on its own).
  EXPECT_GE(hostile.smbConnections(), 1);
  EXPECT_LE(hostile.smbConnections(), 2);
  std::sort(shares.begin(), shares.end());
  std::vector<std::string> want;
  for (int i = 1; i <= kHosts; ++i) want.push_back(NetnsLab::hostAddress(i) + "/pub");
  EXPECT_EQ(shares, want);
}

}  // namespace
}  // namespace lanhaul::testing
