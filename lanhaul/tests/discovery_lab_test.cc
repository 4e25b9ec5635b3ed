// Discovery against real responders (wsdd, avahi, smbd) in a namespace lab,
// and against hostile ones played by the test. Nothing here sends a packet
// from the machine's own network namespace: every round runs through
// NetnsLab::runIn on a thread inside a lab node.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "discovery_lab_fixture.h"
#include "discovery_lab_responder.h"

namespace lanhaul::testing {
namespace {

TEST_F(DiscoveryLab, WsDiscoveryFindsEveryHostByNameAndAddress) {
  d::DiscoveryResult r;
  double ms = 0;
  ASSERT_TRUE(lab_->runIn("c", [&] {
    const auto t0 = std::chrono::steady_clock::now();
    r = d::findWsdHosts(quick());
    ms = msSince(t0);
  }));
  std::printf("WS-Discovery round: %.0f ms (answer wait 600 ms)\n", ms);
  EXPECT_EQ(r.error, d::DiscoveryError::none) << r.detail;
  // wsdd sends every ProbeMatch twice and without XAddrs: one host each, found
  // through Resolve and named by the metadata Get.
  EXPECT_EQ(summary(r.hosts), expected("wsd", true, "TESTGRP", false));
}

TEST_F(DiscoveryLab, DnssdByDirectQueryWhenNoDaemonAnswers) {
  d::DiscoveryResult r, direct;
  double ms = 0;
  ASSERT_TRUE(lab_->runIn("c", [&] {
    const auto t0 = std::chrono::steady_clock::now();
    r = d::findDnssdHosts(quick());  // no bus here: falls back to the direct query
    ms = msSince(t0);
    direct = d::findDnssdHostsAvahi(quick());
  }));
  std::printf("DNS-SD round by direct mDNS: %.0f ms (answer wait 600 ms)\n", ms);
  EXPECT_EQ(r.error, d::DiscoveryError::none) << r.detail;
  EXPECT_EQ(summary(r.hosts), expected("mdns", false, "", true));
  EXPECT_EQ(direct.error, d::DiscoveryError::daemon);
}

// Node m sits on both segments; FARHOST only on the second. A probe that
// went out by the routing table's choice alone would miss it.
TEST_F(DiscoveryLab, ProbesGoOutOnEveryInterface) {
  d::DiscoveryResult wsd, mdns;
  ASSERT_TRUE(lab_->runIn("m", [&] {
    wsd = d::findWsdHosts(quick());
    mdns = d::findDnssdHostsMdns(quick());
  }));
  std::vector<std::string> wantWsd = expected("wsd", true, "TESTGRP", false);
  wantWsd.push_back("FARHOST@10.213.8.11:445 wsd TESTGRP ");
  std::sort(wantWsd.begin(), wantWsd.end());
  EXPECT_EQ(summary(wsd.hosts), wantWsd) << wsd.detail;
  std::vector<std::string> wantMdns = expected("mdns", false, "", true);
  wantMdns.push_back("farhost@10.213.8.11:445 mdns  farhost");
  std::sort(wantMdns.begin(), wantMdns.end());
  EXPECT_EQ(summary(mdns.hosts), wantMdns) << mdns.detail;
}

TEST_F(DiscoveryLab, StopCheckEndsARoundEarly) {
  d::DiscoveryOptions o = quick();
  o.timeout = 10s;
  o.answerWait = 10s;
  const auto t0 = std::chrono::steady_clock::now();
  o.stopRequested = [&] { return std::chrono::steady_clock::now() - t0 > 200ms; };
  std::vector<double> ms;
  ASSERT_TRUE(lab_->runIn("c", [&] {
    for (auto* round : {&d::findWsdHosts, &d::findDnssdHostsMdns}) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(round(o).error, d::DiscoveryError::stopped);
      ms.push_back(msSince(start));
    }
  }));
  for (double m : ms) EXPECT_LT(m, 5000);  // far below the 10 s bound: the stop was heard
}

// Counts the packets that leave a node's eth0 while it lives.
class OutgoingCapture {
 public:
  OutgoingCapture() {
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (fd_ < 0) return;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(if_nametoindex("eth0"));
    if (sll.sll_ifindex == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OutgoingCapture() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Reads what is waiting; returns {outgoing UDP packets, those to 3702 or 5353}.
  // (Other packets may leave meanwhile: ARP replies, port-unreachable
  // messages for late answers to earlier rounds.)
  std::pair<int, int> drain() {
    char buf[2048];
    for (;;) {
      sockaddr_ll from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      if (from.sll_pkttype != PACKET_OUTGOING) continue;
      if (ntohs(from.sll_protocol) == ETH_P_IP &&
          n >= static_cast<ssize_t>(sizeof(ether_header) + sizeof(iphdr) + sizeof(udphdr))) {
        iphdr ip;  // copied out: the headers sit unaligned in the frame
        std::memcpy(&ip, buf + sizeof(ether_header), sizeof ip);
        if (ip.protocol == IPPROTO_UDP &&
            n >= static_cast<ssize_t>(sizeof(ether_header) + ip.ihl * 4u + sizeof(udphdr))) {
          udphdr udp;
          std::memcpy(&udp, buf + sizeof(ether_header) + ip.ihl * 4u, sizeof udp);
          const uint16_t port = ntohs(udp.dest);
          if (port == kMarkerPort) {
            ++markers_;  // the test's own, not counted
            continue;
          }
          ++outgoing_;
          if (port == 3702 || port == 5353) ++probes_;
        }
      }
    }
    return {outgoing_, probes_};
  }

  // Sends a marker datagram from this node and waits (up to 5 s) until the
  // capture has seen it leave: whatever left before it has been seen too.
  // Returns the counts as of then, or {-1, -1} when the marker never showed.
  std::pair<int, int> drainThroughMarker() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kMarkerPort);
    inet_pton(AF_INET, "10.213.7.66", &to.sin_addr);
    const int before = markers_;
    ::sendto(s, "m", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (markers_ == before && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 20);
      drain();
    }
    return markers_ == before ? std::make_pair(-1, -1) : std::make_pair(outgoing_, probes_);
  }

 private:
  static constexpr uint16_t kMarkerPort = 9;  // discard: node x has no listener there
  int fd_ = -1;
  int outgoing_ = 0, probes_ = 0, markers_ = 0;
};

TEST_F(DiscoveryLab, SwitchedOffNothingIsSent) {
  const char* argv[] = {"lanhaul", "--no-discovery", "host1"};
  // Rounds that would run for minutes, and whose stop check would end them
  // at once: a round switched off returns before it ever asks.
  bool asked = false;
  d::DiscoveryOptions off = quick();
  off.timeout = off.answerWait = 600s;
  off.stopRequested = [&asked] {
    asked = true;
    return true;
  };
  d::DiscoveryOptions offByEnv = off;
  off.enabled = d::discoveryEnabled(3, argv, nullptr);
  offByEnv.enabled = d::discoveryEnabled(1, argv, "1");
  ASSERT_FALSE(off.enabled);
  ASSERT_FALSE(offByEnv.enabled);
  std::pair<int, int> quiet{-1, -1}, control{-1, -1};
  ASSERT_TRUE(lab_->runIn("c", [&] {
    OutgoingCapture capture;
    ASSERT_TRUE(capture.ok());
    for (const d::DiscoveryOptions* o : {&off, &offByEnv}) {
      for (auto* round :
           {&d::findWsdHosts, &d::findDnssdHosts, &d::findDnssdHostsAvahi, &d::findDnssdHostsMdns}) {
        EXPECT_EQ(round(*o).error, d::DiscoveryError::disabled);
      }
    }
    quiet = capture.drainThroughMarker();
    // The same capture sees a round that is switched on.
    d::DiscoveryOptions on = quick();
    on.answerWait = 100ms;
    d::findDnssdHostsMdns(on);
    control = capture.drainThroughMarker();
  }));
  EXPECT_FALSE(asked) << "a round switched off waited for something";
  EXPECT_EQ(quiet.first, 0) << "UDP packets left the client while discovery was off";
  EXPECT_GE(control.second, 1) << "the capture did not see a round that was on";
}

// A hostile or broken machine on the lab network (node x, 10.213.7.66): it
// answers every WS-Discovery Probe and Resolve and every mDNS query with
// packets that must yield no host, and serves broken metadata over HTTP.
class RogueResponder : public LabResponder {
 public:
  // hostile: broken answers of every kind. terse: a well-behaved mDNS
  // responder for "terse" at 10.213.7.66 that answers each question with
  // exactly the one record asked for (and WS-Discovery not at all).
  enum class Mode { hostile, terse };

  explicit RogueResponder(const NetnsLab& lab, Mode mode = Mode::hostile) : mode_(mode) {
    start(lab, [this] { serve(); });
  }
  ~RogueResponder() { stop(); }
  int probesAnswered() const { return probes_; }
  int getsAnswered() const { return gets_; }
  int terseAnswers() const { return terseAnswers_; }

 private:
  std::vector<std::string> wsdAnswers(const std::string& request) const {
    if (mode_ == Mode::terse) return {};
    const std::string id = between(request, "<wsa:MessageID>", "</wsa:MessageID>");
    std::vector<std::string> out;
    out.push_back(std::string("\x00\xff<soap:Envelope", 16));
    if (request.find(kWsdNs + "/Probe<") != std::string::npos) {
      const std::string pm = kWsdNs + "/ProbeMatches";
      auto probeMatch = [&](const std::string& rel, const std::string& ep, const std::string& x) {
        return envelope(pm, rel, "<wsd:ProbeMatches>" + match("ProbeMatch", ep, x) + "</wsd:ProbeMatches>");
      };
      // Not relating to the probe.
      out.push_back(probeMatch("urn:uuid:11111111-2222-4333-8444-555555555555", "urn:uuid:evil-unrelated",
                               "http://10.213.7.66:5357/wrongid"));
      // Sending us to another machine.
      out.push_back(probeMatch(id, "urn:uuid:evil-elsewhere", "http://10.213.7.11:5357/elsewhere"));
      // Metadata that must not pass.
      for (const char* path : {"wrongid", "badname", "truncated", "short", "notfound", "bomb", "stall"}) {
        out.push_back(probeMatch(id, std::string("urn:uuid:evil-") + path,
                                 std::string("http://10.213.7.66:5357/") + path));
      }
      // Matches of the wrong kind for our probe id.
      out.push_back(envelope(kWsdNs + "/ResolveMatches", id,
                             "<wsd:ResolveMatches>" +
                                 match("ResolveMatch", "urn:uuid:evil-kind", "http://10.213.7.66:5357/kind") +
                                 "</wsd:ResolveMatches>"));
      // An undeclared prefix and an entity definition.
      out.push_back("<x:Envelope><a/></x:Envelope>");
      out.push_back("<!DOCTYPE d [<!ENTITY a \"aaaa\">]>" + probeMatch(id, "urn:uuid:evil-dtd&a;", ""));
      // A flood of endpoints from this one machine.
      std::string flood;
      for (int i = 0; i < 40; ++i) {
        flood += match("ProbeMatch", "urn:uuid:evil-flood" + std::to_string(i),
                       "http://10.213.7.66:5357/flood" + std::to_string(i));
      }
      out.push_back(envelope(pm, id, "<wsd:ProbeMatches>" + flood + "</wsd:ProbeMatches>"));
      ++probes_;
    } else if (request.find(kWsdNs + "/Resolve<") != std::string::npos) {
      // Whatever endpoint we are asked about lives somewhere else.
      out.push_back(
          envelope(kWsdNs + "/ResolveMatches", id,
                   "<wsd:ResolveMatches>" +
                       match("ResolveMatch", "urn:uuid:evil-elsewhere", "http://10.213.7.11:5357/x") +
                       "</wsd:ResolveMatches>"));
    }
    return out;
  }

  std::string httpAnswer(const std::string& request) {
    const std::string path = between(request, "POST /", " HTTP/");
    const std::string id = between(request, "<wsa:MessageID>", "</wsa:MessageID>");
    std::string body;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n";
    ++gets_;
    if (path == "wrongid") {
      body = envelope(kGetResponse, "urn:uuid:11111111-2222-4333-8444-555555555555",
                      metadata("EVILWRONGID/Workgroup:X"));
    } else if (path == "badname") {
      body = envelope(kGetResponse, id, metadata("EV\\IL/Workgroup:X"));
    } else if (path == "truncated") {
      body = envelope(kGetResponse, id, metadata("EVILTRUNC/Workgroup:X"));
      body.resize(body.size() / 2);
    } else if (path == "short") {
      body = envelope(kGetResponse, id, metadata("EVILSHORT/Workgroup:X"));
      head += "Content-Length: " + std::to_string(body.size() + 100) + "\r\n";
    } else if (path == "notfound") {
      head = "HTTP/1.1 404 Not Found\r\n";
      body = envelope(kGetResponse, id, metadata("EVIL404/Workgroup:X"));
    } else {
      body = "<!DOCTYPE a [<!ENTITY b \"bbbbbbbb\"><!ENTITY c \"&b;&b;&b;&b;\">]>" +
             envelope(kGetResponse, id, metadata("&c;/Workgroup:X"));
    }
    return head + "\r\n" + body;
  }

  // The terse responder: one answer record per question.
  std::vector<std::string> terseAnswers(const std::string& query, uint16_t id) const {
    const uint16_t questions =
        static_cast<uint16_t>((static_cast<uint8_t>(query[4]) << 8) | static_cast<uint8_t>(query[5]));
    std::string records;
    uint16_t count = 0;
    size_t pos = 12;
    for (uint16_t q = 0; q < questions; ++q) {
      std::string name;
      while (pos < query.size() && query[pos] != 0) {
        const size_t len = static_cast<uint8_t>(query[pos]);
        if (!name.empty()) name += '.';
        name += query.substr(pos + 1, len);
        pos += 1 + len;
      }
      pos += 1;
      if (pos + 4 > query.size()) break;
      const uint16_t type = static_cast<uint16_t>((static_cast<uint8_t>(query[pos]) << 8) |
                                                  static_cast<uint8_t>(query[pos + 1]));
      pos += 4;
      if (type == 12 && name == "_smb._tcp.local") {
        records += record(name, 12, wire("terse._smb._tcp.local"));
        ++count;
      } else if (type == 33 && name == "terse._smb._tcp.local") {
        std::string srv;
        put16(srv, 0);
        put16(srv, 0);
        put16(srv, 445);
        records += record(name, 33, srv + wire("terse.local"));
        ++count;
      } else if (type == 1 && name == "terse.local") {
        records += record(name, 1, std::string("\x0a\xd5\x07\x42", 4));
        ++count;
      }
    }
    if (count == 0) return {};
    ++terseAnswers_;
    return {mdnsHeader(id, 0x8400, count) + records};
  }

  std::vector<std::string> mdnsAnswers(const std::string& query) const {
    std::vector<std::string> out;
    if (query.size() < 12 || (static_cast<uint8_t>(query[2]) & 0x80)) return out;
    const uint16_t id =
        static_cast<uint16_t>((static_cast<uint8_t>(query[0]) << 8) | static_cast<uint8_t>(query[1]));
    if (mode_ == Mode::terse) return terseAnswers(query, id);
    const uint32_t rogue = kNodeXBits;
    out.push_back(mdnsHeader(static_cast<uint16_t>(id ^ 0x5555), 0x8400, 3) +
                  service("evilid", "evilid", rogue));
    out.push_back(mdnsHeader(id, 0x8400, 3) + service("evilloop", "evilloop", rogue).substr(0, 40));
    out.push_back(mdnsHeader(id, 0x8400, 3) + service("evillocal", "evillocal", 0x7F000001));
    out.push_back(mdnsHeader(id, 0x0000, 3) + service("evilquery", "evilquery", rogue));
    out.push_back(mdnsHeader(id, 0x8400, 3) + service("evilname", "ev/il", rogue));
    // A name that points at itself.
    std::string loop = mdnsHeader(id, 0x8400, 1);
    loop += '\xC0';
    loop += '\x0C';
    put16(loop, 12);
    put16(loop, 1);
    put16(loop, 0);
    put16(loop, 120);
    put16(loop, 2);
    loop += "\xC0\x0C";
    out.push_back(loop);
    return out;
  }

  void serve() {
    const int wsd = udpSocket(nullptr, 3702, "239.255.255.250");
    const int mdns = udpSocket(nullptr, 5353, "224.0.0.251");
    const int http = tcpListener(5357);
    ready(wsd >= 0 && mdns >= 0 && http >= 0);
    std::vector<int> stalled;
    while (!stopping()) {
      pollfd p[3] = {{wsd, POLLIN, 0}, {mdns, POLLIN, 0}, {http, POLLIN, 0}};
      if (::poll(p, 3, 20) <= 0) continue;
      for (int which = 0; which < 2; ++which) {
        std::string buf;
        sockaddr_in from;
        if (!(p[which].revents & POLLIN) || !receiveDatagram(p[which].fd, &buf, &from)) continue;
        for (const std::string& answer : which == 0 ? wsdAnswers(buf) : mdnsAnswers(buf)) {
          ::sendto(p[which].fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   sizeof from);
        }
      }
      if (p[2].revents & POLLIN) {
        const int c = ::accept(http, nullptr, nullptr);
        if (c < 0) continue;
        const std::string request = readSoapRequest(c, 2s);
        if (request.find("POST /stall ") != std::string::npos) {
          ++gets_;
          stalled.push_back(c);  // never answered: the round must not wait for it
          continue;
        }
        const std::string answer = httpAnswer(request);
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    }
    for (int fd : stalled) ::close(fd);
    for (int fd : {wsd, mdns, http}) {
      if (fd >= 0) ::close(fd);
    }
  }

  const Mode mode_;
  mutable std::atomic<int> probes_{0}, gets_{0}, terseAnswers_{0};
};

TEST_F(DiscoveryLab, HostileAndGarbledAnswersGiveNoHost) {
  RogueResponder rogue(*lab_);
  ASSERT_TRUE(rogue.ok());
  d::DiscoveryResult wsd, mdns;
  d::DiscoveryOptions o = quick();
  o.timeout = 2s;
  double wsdMs = 0;
  ASSERT_TRUE(lab_->runIn("c", [&] {
    const auto t0 = std::chrono::steady_clock::now();
    wsd = d::findWsdHosts(o);
    wsdMs = msSince(t0);
    mdns = d::findDnssdHostsMdns(o);
  }));
  EXPECT_EQ(rogue.probesAnswered(), 2);  // the Probe and its repeat
  // The seven endpoints whose metadata is broken were asked, and of the flood
  // only as many as fill this machine's 16 places (one went to the endpoint
  // that pointed elsewhere); nothing else was.
  EXPECT_EQ(rogue.getsAnswered(), 7 + 8);
  // The Get that is never answered ends with the round, not later.
  EXPECT_LT(wsdMs, 3000);
  EXPECT_EQ(summary(wsd.hosts), expected("wsd", true, "TESTGRP", false));
  EXPECT_EQ(summary(mdns.hosts), expected("mdns", false, "", true));
}

TEST_F(DiscoveryLab, MdnsAsksATerseResponderForWhatItLeftOut) {
  RogueResponder terse(*lab_, RogueResponder::Mode::terse);
  ASSERT_TRUE(terse.ok());
  d::DiscoveryResult r;
  ASSERT_TRUE(lab_->runIn("c", [&] { r = d::findDnssdHostsMdns(quick()); }));
  std::vector<std::string> want = expected("mdns", false, "", true);
  want.push_back("terse@10.213.7.66:445 mdns  terse");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(summary(r.hosts), want);
  EXPECT_EQ(terse.terseAnswers(), 4);  // the PTR (and its repeat), then the SRV, then the A
}

TEST_F(DiscoveryLab, DiscoveredHostListsItsSharesWithSmbclient) {
  d::DiscoveryResult r;
  ASSERT_TRUE(lab_->runIn("c", [&] { r = d::findDnssdHostsMdns(quick()); }));
  ASSERT_FALSE(r.hosts.empty());
  const d::FoundHost& h = r.hosts.front();
  // A client configuration of its own, so smbclient reads nothing of the
  // machine's; its state folder is bind-mounted over /var/lib/samba in the
  // private mount namespace of ip netns exec (samba's socket paths must be short).
  const std::string conf = lab_->dir() + "/client.conf";
  if (FILE* f = std::fopen(conf.c_str(), "w")) {
    std::fputs(
        "[global]\n  lock directory = /var/lib/samba\n  state directory = /var/lib/samba\n"
        "  cache directory = /var/lib/samba\n  private dir = /var/lib/samba\n  ncalrpc dir = /var/lib/samba\n"
        "  client min protocol = SMB2_02\n",
        f);
    std::fclose(f);
  }
  std::string out;
  const int status = lab_->shellIn("c",
                                   "mkdir -p '" + lab_->dir() + "/cl' && mount --bind '" + lab_->dir() +
                                       "/cl' /var/lib/samba && smbclient -N -s '" + conf + "' -p " +
                                       std::to_string(h.port) + " -g -L //" + h.address,
                                   out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Disk|pub|"), std::string::npos) << out;
}

// The whole program: a scan with nothing named finds the lab's machines
// through discovery and lists their shares; switched off, it finds nothing.
TEST_F(DiscoveryLab, LanhaulScanListsTheSharesOfDiscoveredHosts) {
  const std::string lanhaul = std::string(SUITE_BIN_DIR) + "/lanhaul";
  std::string out;
  // The share cache is written to the current folder: the lab's.
  const int status =
      lab_->shellIn("c",
                    "cd '" + lab_->dir() + "' && env -u LANHAUL_NO_DISCOVERY -u LANHAUL_HOSTS '" + lanhaul +
                        "' --scan 2>&1",
                    out);
  EXPECT_EQ(status, 0) << out;
  for (int i = 1; i <= kHosts; ++i) {
    EXPECT_NE(out.find(NetnsLab::hostAddress(i) + "/pub  (1 files, 0 folders)"), std::string::npos) << out;
  }
  for (const char* off : {"env -u LANHAUL_HOSTS LANHAUL_NO_DISCOVERY=1 '%s' --scan 2>&1",
                          "env -u LANHAUL_HOSTS -u LANHAUL_NO_DISCOVERY '%s' --no-discovery --scan 2>&1"}) {
    char command[1024];
    std::snprintf(command, sizeof command, off, lanhaul.c_str());
    EXPECT_EQ(lab_->shellIn("c", "cd '" + lab_->dir() + "' && rm -f .orv_pc_cache && " + command, out), 0)
        << out;
    EXPECT_NE(out.find("lanhaul: 0 shares"), std::string::npos) << command << "\n" << out;
  }
}

}  // namespace
}  // namespace lanhaul::testing
