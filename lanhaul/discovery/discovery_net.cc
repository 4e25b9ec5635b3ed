/*
 * Socket work for discovery rounds: waiting with a deadline, sending and receiving UDP datagrams,
 * and running many small TCP requests at once on a single thread. Sockets are non-blocking, and
 * waits are cut into slices of at most 50 ms so that the round's stop check is polled between
 * them. httpExchanges drives the TCP part: pickNext chooses a request, start opens its connection,
 * advance moves it on when poll reports it, and fail ends it. For multicast, multicastInterfaces
 * supplies the local addresses that sendMulticast sends from.
 */
#include "discovery_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace lanhaul::discovery::net {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then lose it. Clearing other.fd_
  // afterwards leaves a single owner, so the descriptor is closed once.
  if (this != &other) {
    reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Wait waitFor(int fd, short events, Clock::time_point until, const Round& round) {
  // The caller's limit can shorten the wait but never carry it past the end of the round.
  until = std::min(until, round.deadline());
  for (;;) {
    if (round.stopRequested()) return Wait::stopped;
    const auto now = Clock::now();
    if (now >= until) return Wait::timeout;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd p{fd, events, 0};
    // The lower bound of 1 matters when less than a millisecond is left: the cast gives 0, and
    // poll would return at once and spin until the deadline.
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, 50)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::error;
    }
    // Ready also covers an error or hang-up on the socket, since revents is not looked at; the
    // caller learns of it from its next call on fd.
    if (n > 0) return Wait::ready;
  }
}

Fd udpSocket(std::string& error) {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  sockaddr_in any{};
  // The port stays 0, so the kernel picks a free one, and answers sent back to the sender's port
  // arrive on this socket.
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    error = std::string("bind: ") + std::strerror(errno);
    return {};
  }
  // Best effort (the kernel caps it): a flood from one machine then does not
  // push an honest answer out before it is read.
  const int buffer = 1 << 20;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // A TTL of 1 keeps multicast on the local network, because routers do not forward it.
  const unsigned char ttl = 1;
  if (::setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    error = std::string("IP_MULTICAST_TTL: ") + std::strerror(errno);
    return {};
  }
  return fd;
}

bool sendTo(int fd, std::string_view data, const char* address, uint16_t port, std::string& error) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
    error = std::string("bad address ") + address;
    return false;
  }
  const ssize_t n =
      ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n != static_cast<ssize_t>(data.size())) {
    error = std::string("sendto ") + address + ": " + (n < 0 ? std::strerror(errno) : "short send");
    return false;
  }
  return true;
}

std::optional<Datagram> receive(int fd) {
  for (;;) {
    std::string buf(65536, '\0');
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC makes recvfrom return the datagram's real length even when it exceeds the buffer.
    // That is how the check below recognises a cut-off datagram, which is dropped in favour of the
    // next one.
    const ssize_t n =
        ::recvfrom(fd, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An empty queue ends here too (EAGAIN), so callers can drain the socket by calling until
      // nothing comes back.
      return std::nullopt;
    }
    if (static_cast<size_t>(n) > buf.size() || fromLen < sizeof from || from.sin_family != AF_INET) continue;
    buf.resize(static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::move(buf), text, ntohs(from.sin_port)};
  }
}

namespace {

struct Exchange {
  enum class State { waiting, connecting, sending, receiving, done };
  State state = State::waiting;
  Fd fd;
  size_t sent = 0;
  Clock::time_point until;  // this exchange's own limit
};

// Bytes received so far stay in the reply, so ok has to be checked before they are used. Closing
// the socket and setting done also frees the exchange's place for a waiting request.
void fail(HttpReply& reply, Exchange& x, std::string error) {
  reply.ok = false;
  reply.error = std::move(error);
  x.fd.reset();
  x.state = Exchange::State::done;
}

void start(const HttpRequest& request, HttpReply& reply, Exchange& x) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(request.port);
  if (inet_pton(AF_INET, request.address.c_str(), &to.sin_addr) != 1) {
    fail(reply, x, "bad address " + request.address);
    return;
  }
  x.fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!x.fd) {
    fail(reply, x, std::string("socket: ") + std::strerror(errno));
    return;
  }
  // A non-blocking connect normally reports EINPROGRESS, and its outcome is read later in advance.
  // An immediate success takes the same path and finds no error there.
  if (::connect(x.fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    fail(reply, x, "connect " + request.address + ": " + std::strerror(errno));
    return;
  }
  x.state = Exchange::State::connecting;
}

// Moves one exchange on after poll said it is ready.
void advance(const HttpRequest& request, HttpReply& reply, Exchange& x, size_t maxBytes,
             const std::function<bool(std::string_view, bool)>& complete) {
  using State = Exchange::State;
  // Poll reports the socket writable both when the connection is made and when it has failed;
  // SO_ERROR tells which. On success control falls through and sends in the same call.
  if (x.state == State::connecting) {
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(x.fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) {
      fail(reply, x, "connect " + request.address + ": " + std::strerror(soError));
      return;
    }
    x.state = State::sending;
  }
  if (x.state == State::sending) {
    while (x.sent < request.bytes.size()) {
      // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error; otherwise SIGPIPE
      // could end the whole process.
      const ssize_t n =
          ::send(x.fd.get(), request.bytes.data() + x.sent, request.bytes.size() - x.sent, MSG_NOSIGNAL);
      if (n > 0) {
        x.sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        // The socket buffer is full. x.sent remembers the position, and the next call goes on from
        // there.
        return;
      } else {
        fail(reply, x, "send to " + request.address + ": " + std::strerror(errno));
        return;
      }
    }
    x.state = State::receiving;
    return;
  }
  if (x.state != State::receiving) return;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(x.fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      reply.bytes.append(buf, static_cast<size_t>(n));
      // The size is tested before completeness, so an answer over the limit fails even if its last
      // chunk would have finished it.
      if (reply.bytes.size() > maxBytes) {
        fail(reply, x, "answer from " + request.address + " is too long");
        return;
      }
      if (complete(reply.bytes, false)) break;
      continue;
    }
    if (n == 0) {
      // The second argument says that the peer has closed. An answer without a stated length can
      // be accepted only now, while one that is still short counts as ended early.
      if (!complete(reply.bytes, true)) {
        fail(reply, x, "answer from " + request.address + " ends early");
        return;
      }
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return;
    fail(reply, x, "receive from " + request.address + ": " + std::strerror(errno));
    return;
  }
  reply.ok = true;
  x.fd.reset();
  x.state = State::done;
}

}  // namespace

namespace {

bool running(const Exchange& x) {
  return x.state != Exchange::State::waiting && x.state != Exchange::State::done;
}

// The next request to start: of the addresses with a free place, the one
// served least so far; -1 when none may start now.
int pickNext(const std::vector<HttpRequest>& requests, const std::vector<Exchange>& xs,
             const std::map<std::string, size_t>& runningAt, const std::map<std::string, size_t>& startedAt,
             size_t perAddress) {
  int best = -1;
  size_t bestStarted = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    if (xs[i].state != Exchange::State::waiting) continue;
    const std::string& address = requests[i].address;
    const auto r = runningAt.find(address);
    if (r != runningAt.end() && r->second >= perAddress) continue;
    const auto s = startedAt.find(address);
    const size_t started = s == startedAt.end() ? 0 : s->second;
    // Ties keep the lower index, and an address not served yet ends the search. For requests A, A,
    // A, B with two places per address and three in all, the order is A, B, A; the third A waits.
    if (best < 0 || started < bestStarted) {
      best = static_cast<int>(i);
      bestStarted = started;
      if (started == 0) break;
    }
  }
  return best;
}

}  // namespace

std::vector<HttpReply> httpExchanges(const std::vector<HttpRequest>& requests, const HttpLimits& limits,
                                     const Round& round,
                                     const std::function<bool(std::string_view, bool)>& complete) {
  using State = Exchange::State;
  // One index ties request, reply and exchange together, so replies come back in the order of the
  // requests, whichever finishes first.
  std::vector<HttpReply> replies(requests.size());
  std::vector<Exchange> xs(requests.size());
  std::map<std::string, size_t> startedAt;
  // At least one place overall and per address is guaranteed. Otherwise waiting requests could
  // never start, and the loop would take "nothing active" for "all done".
  const size_t parallel = std::max<size_t>(limits.parallel, 1);
  const size_t perAddress = std::max<size_t>(limits.perAddress, 1);
  for (;;) {
    const auto now = Clock::now();
    std::map<std::string, size_t> runningAt;
    size_t active = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      // Expired exchanges are ended before new ones are picked, so their places are filled again
      // in the same pass.
      if (running(xs[i]) && now >= xs[i].until) {
        fail(replies[i], xs[i], "answer from " + requests[i].address + ": timed out");
      }
      if (running(xs[i])) {
        ++active;
        ++runningAt[requests[i].address];
      }
    }
    while (active < parallel) {
      const int next = pickNext(requests, xs, runningAt, startedAt, perAddress);
      if (next < 0) break;
      const size_t i = static_cast<size_t>(next);
      // The limit runs from the start of the exchange, so time spent waiting for a place does not
      // count against it.
      xs[i].until = std::min(round.deadline(), now + limits.each);
      ++startedAt[requests[i].address];
      start(requests[i], replies[i], xs[i]);
      // start may fail at once, for example on a bad address. The place then stays free and the
      // next request is tried.
      if (running(xs[i])) {
        ++active;
        ++runningAt[requests[i].address];
      }
    }
    if (active == 0) break;  // nothing runs and nothing may start: all done
    const bool stop = round.stopRequested();
    if (stop || now >= round.deadline()) {
      for (size_t i = 0; i < xs.size(); ++i) {
        // This includes requests that never started, so each unfinished one gets an error text.
        // Replies already completed are kept.
        if (xs[i].state != State::done) {
          fail(replies[i], xs[i], stop ? "stopped" : "answer from " + requests[i].address + ": timed out");
        }
      }
      break;
    }
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    auto wake = round.deadline();
    for (size_t i = 0; i < xs.size(); ++i) {
      if (!running(xs[i])) continue;
      // Connecting and sending both wait for POLLOUT, since a finished connect shows up as
      // writable.
      fds.push_back(
          {xs[i].fd.get(), static_cast<short>(xs[i].state == State::receiving ? POLLIN : POLLOUT), 0});
      // Maps poll entries back to exchanges: if only 0 and 2 are running, fds[1] belongs to
      // exchange 2.
      which.push_back(i);
      wake = std::min(wake, xs[i].until);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 1, 50)));
    if (n < 0 && errno != EINTR) {
      for (size_t i = 0; i < xs.size(); ++i) {
        if (xs[i].state != State::done) fail(replies[i], xs[i], std::string("poll: ") + std::strerror(errno));
      }
      break;
    }
    for (size_t k = 0; n > 0 && k < fds.size(); ++k) {
      // Any event counts, POLLERR and POLLHUP included; advance then gets the cause from SO_ERROR,
      // send or recv.
      if (fds[k].revents != 0)
        advance(requests[which[k]], replies[which[k]], xs[which[k]], limits.maxBytes, complete);
    }
  }
  return replies;
}

std::vector<std::string> multicastInterfaces() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST) || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

bool sendMulticast(int fd, std::string_view data, const char* group, uint16_t port,
                   const std::vector<std::string>& interfaces, std::string& error) {
  // Without a list, which is also what a failed getifaddrs gives, one datagram goes out on the
  // interface the kernel chooses.
  if (interfaces.empty()) return sendTo(fd, data, group, port, error);
  bool sent = false;
  for (const std::string& address : interfaces) {
    in_addr ifAddress{};
    if (inet_pton(AF_INET, address.c_str(), &ifAddress) != 1) continue;
    // The option stays set on the socket, so it must be renewed before each send, and the last
    // interface remains selected afterwards.
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddress, sizeof ifAddress) != 0) {
      error = "IP_MULTICAST_IF " + address + ": " + std::strerror(errno);
      continue;
    }
    std::string why;
    if (sendTo(fd, data, group, port, why)) {
      sent = true;
    } else {
      error = why + " (from " + address + ")";
    }
  }
  // One successful send is enough for true; error may then still describe an interface that
  // failed.
  return sent;
}

}  // namespace lanhaul::discovery::net
