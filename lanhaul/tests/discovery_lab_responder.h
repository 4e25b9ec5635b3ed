// Test support: what the discovery lab tests need to play a machine of
// their own on node x (10.213.7.66) beside the lab's honest hosts: its
// sockets, the thread it serves on, and WS-Discovery and mDNS messages built
// by hand (so that they can be as wrong as a test wants them).
//
// Thread safety: the functions are reentrant; a LabResponder is made and
// destroyed on one thread and serves on its own.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "netns_lab.h"

namespace lanhaul::testing {

// Node x, where the tests' own responders live.
inline constexpr const char* kNodeX = "10.213.7.66";
inline constexpr uint32_t kNodeXBits = (10u << 24) | (213u << 16) | (7u << 8) | 66u;

inline const std::string kWsdNs = "http://schemas.xmlsoap.org/ws/2005/04/discovery";

// The text between the first `a` in `s` and the next `b` after it; empty
// when either is missing.
std::string between(const std::string& s, const std::string& a, const std::string& b);

// A SOAP envelope with every prefix the answers use declared (soap, wsa,
// wsd, wsdp, wsx, pub), a fixed MessageID and the given RelatesTo.
std::string envelope(const std::string& action, const std::string& relatesTo, const std::string& body);

// A ProbeMatch or ResolveMatch (`kind`) of a computer at `endpoint`, with
// `xaddrs` as its transport addresses (none when empty).
std::string match(const std::string& kind, const std::string& endpoint, const std::string& xaddrs);

inline const std::string kGetResponse = "http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse";
// The body of a GetResponse: a host relationship naming `computer`
// ("NAME/Workgroup:GROUP").
std::string metadata(const std::string& computer);

// mDNS in wire form: a big-endian 16-bit field; a dotted name as labels;
// a record of class IN with the cache-flush bit and a TTL of 120 s; the
// header of an answer (no questions); and the PTR, SRV (port 445, target
// `target`.local) and A records of one `_smb._tcp` instance `host`.
void put16(std::string& p, uint16_t v);
std::string wire(const std::string& dotted);
std::string record(const std::string& owner, uint16_t type, const std::string& rdata);
std::string mdnsHeader(uint16_t id, uint16_t flags, uint16_t answers);
std::string service(const std::string& host, const std::string& target, uint32_t address);

// A non-blocking UDP socket bound to `address` (any when null) and `port`,
// in multicast `group` on node x's interface when `group` is given; -1 when
// it cannot be had.
int udpSocket(const char* address, uint16_t port, const char* group);
// A non-blocking TCP socket listening on `port` of every address, or -1.
int tcpListener(uint16_t port);

// Reads one waiting datagram into *data and *from; false when none.
bool receiveDatagram(int fd, std::string* data, sockaddr_in* from);
// Reads an HTTP request from connection `c` until its SOAP envelope is
// whole, the peer closes or `within` has passed; returns what came.
std::string readSoapRequest(int c, std::chrono::milliseconds within);

// A responder on node x that serves on a thread of its own, inside the
// node's namespace, from start() until stop().
class LabResponder {
 public:
  LabResponder(const LabResponder&) = delete;
  LabResponder& operator=(const LabResponder&) = delete;
  // Whether the responder has its sockets.
  bool ok() const { return ready_ == 1; }

 protected:
  LabResponder() = default;
  ~LabResponder() { stop(); }
  // Runs `serve` inside node x of `lab` and waits until it has called
  // ready() (or the node could not be entered). From the constructor of the
  // derived class, once its members are set.
  void start(const NetnsLab& lab, std::function<void()> serve);
  // Asks serve() to return (stopping() turns true) and waits until it has:
  // from the destructor of the derived class, whose members serve() uses.
  void stop();
  void ready(bool ok) { ready_ = ok ? 1 : -1; }
  bool stopping() const { return stop_; }

 private:
  std::thread thread_;
  std::atomic<int> ready_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace lanhaul::testing
