/*
 * Plays the network side of a test's own responder: it glues messages together from plain strings
 * and opens the sockets they go out on. Text is inserted unescaped and unchecked, so a test can
 * pass malformed content straight through. In the mDNS half, service() stacks record(), wire() and
 * put16(), and the caller puts mdnsHeader() in front with a matching answer count. The sockets are
 * non-blocking, so a serving loop polls before it reads. LabResponder ties this to a thread, which
 * tells its owner through ready_ and is told to end through stop_.
 */
#include "discovery_lab_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lanhaul::testing {

std::string between(const std::string& s, const std::string& a, const std::string& b) {
  const size_t i = s.find(a);
  if (i == std::string::npos) return {};
  // The search for b starts behind a, so the two may share characters. In "POST /stall HTTP/1.1"
  // with "POST /" and " HTTP/", i is 0 and j is 11, which leaves the 5 characters "stall".
  const size_t j = s.find(b, i + a.size());
  return j == std::string::npos ? std::string() : s.substr(i + a.size(), j - i - a.size());
}

std::string envelope(const std::string& action, const std::string& relatesTo, const std::string& body) {
  return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
         "xmlns:wsx=\"http://schemas.xmlsoap.org/ws/2004/09/mex\" "
         "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\"><soap:Header>"
         "<wsa:Action>" +
         action +
         "</wsa:Action><wsa:MessageID>urn:uuid:0bad0bad-0000-4000-8000-000000000000</wsa:MessageID>" +
         "<wsa:RelatesTo>" + relatesTo + "</wsa:RelatesTo></soap:Header><soap:Body>" + body +
         "</soap:Body></soap:Envelope>";
}

std::string match(const std::string& kind, const std::string& endpoint, const std::string& xaddrs) {
  return "<wsd:" + kind + "><wsa:EndpointReference><wsa:Address>" + endpoint +
         "</wsa:Address></wsa:EndpointReference><wsd:Types>wsdp:Device pub:Computer</wsd:Types>" +
         (xaddrs.empty() ? "" : "<wsd:XAddrs>" + xaddrs + "</wsd:XAddrs>") + "</wsd:" + kind + ">";
}

std::string metadata(const std::string& computer) {
  return "<wsx:Metadata><wsx:MetadataSection "
         "Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/Relationship\">"
         "<wsdp:Relationship Type=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/host\"><wsdp:Host>"
         "<pub:Computer>" +
         computer + "</pub:Computer></wsdp:Host></wsdp:Relationship></wsx:MetadataSection></wsx:Metadata>";
}

void put16(std::string& p, uint16_t v) {
  p += static_cast<char>(v >> 8);
  p += static_cast<char>(v & 0xFF);
}

// "_smb._tcp.local" becomes 4 "_smb" 4 "_tcp" 5 "local" 0. Names are written out in full, without
// compression pointers.
std::string wire(const std::string& dotted) {
  std::string out;
  size_t i = 0;
  while (i < dotted.size()) {
    size_t dot = dotted.find('.', i);
    if (dot == std::string::npos) dot = dotted.size();
    out += static_cast<char>(dot - i);
    out += dotted.substr(i, dot - i);
    i = dot + 1;
  }
  // This zero is part of the message: the empty root label that ends a name.
  return out + '\0';
}

std::string record(const std::string& owner, uint16_t type, const std::string& rdata) {
  std::string r = wire(owner);
  put16(r, type);
  put16(r, 0x8001);
  // The TTL is a 32-bit field, written as its high half 0 and its low half 120.
  put16(r, 0);
  put16(r, 120);
  put16(r, static_cast<uint16_t>(rdata.size()));
  return r + rdata;
}

std::string mdnsHeader(uint16_t id, uint16_t flags, uint16_t answers) {
  std::string p;
  put16(p, id);
  put16(p, flags);
  // The four counts stand in the order questions, answers, authority, additional.
  put16(p, 0);
  put16(p, answers);
  put16(p, 0);
  put16(p, 0);
  return p;
}

std::string service(const std::string& host, const std::string& target, uint32_t address) {
  std::string srv;
  put16(srv, 0);
  put16(srv, 0);
  put16(srv, 445);
  srv += wire(target + ".local");
  std::string a;
  put16(a, static_cast<uint16_t>(address >> 16));
  put16(a, static_cast<uint16_t>(address & 0xFFFF));
  return record("_smb._tcp.local", 12, wire(host + "._smb._tcp.local")) +
         record(host + "._smb._tcp.local", 33, srv) + record(target + ".local", 1, a);
}

namespace {

// A non-blocking socket of `type` with SO_REUSEADDR, bound to `address`
// (any when null) and `port`; -1 when it cannot be had.
int boundSocket(int type, const char* address, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Has to be set before bind(), so that a later responder can take the same port while old TCP
  // connections on it linger.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (address) inet_pton(AF_INET, address, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int udpSocket(const char* address, uint16_t port, const char* group) {
  const int fd = boundSocket(SOCK_DGRAM, address, port);
  if (fd < 0 || !group) return fd;
  ip_mreq m{};
  inet_pton(AF_INET, group, &m.imr_multiaddr);
  // Joins on the interface that holds node x's address, so this works only inside that node's
  // namespace.
  inet_pton(AF_INET, kNodeX, &m.imr_interface);
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int tcpListener(uint16_t port) {
  const int fd = boundSocket(SOCK_STREAM, nullptr, port);
  if (fd >= 0 && ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool receiveDatagram(int fd, std::string* data, sockaddr_in* from) {
  // Larger than any UDP payload over IPv4, so nothing is cut off. After a false return *data still
  // holds this filler and must not be used.
  data->assign(65536, '\0');
  *from = {};
  socklen_t len = sizeof *from;
  const ssize_t n = ::recvfrom(fd, data->data(), data->size(), 0, reinterpret_cast<sockaddr*>(from), &len);
  if (n <= 0) return false;
  data->resize(static_cast<size_t>(n));
  return true;
}

std::string readSoapRequest(int c, std::chrono::milliseconds within) {
  std::string request;
  char buf[4096];
  const auto until = std::chrono::steady_clock::now() + within;
  while (request.find("</soap:Envelope>") == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd q{c, POLLIN, 0};
    // A timeout only leads back to the deadline check, so the wait can overrun `within` by about
    // 20 ms.
    if (::poll(&q, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  return request;
}

// `serve` must call ready() on every path, or the wait below never ends. The thread keeps a
// reference to `lab`, which therefore has to outlive it.
void LabResponder::start(const NetnsLab& lab, std::function<void()> serve) {
  thread_ = std::thread([this, &lab, serve = std::move(serve)] {
    if (!lab.runIn("x", serve)) ready_ = -1;
  });
  while (ready_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void LabResponder::stop() {
  stop_ = true;
  // The derived destructor and then the base one both call stop(); the second call finds nothing
  // left to join.
  if (thread_.joinable()) thread_.join();
}

}  // namespace lanhaul::testing
