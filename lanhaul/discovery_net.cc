/*
 * Does the socket work of a discovery round: opening and binding, sending, receiving and one HTTP
 * exchange over TCP. The sockets made here are non-blocking, so waitFor is the one place that
 * sleeps, and it applies the round's deadline and stop check there. httpExchange goes through it
 * after connecting and whenever send or recv would block. udpSocket, sendTo and receive do not
 * wait at all. A local Fd closes the socket on each early return.
 */
#include "discovery_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lanhaul::discovery::net {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test, a self-move would close the descriptor and leave -1.
  if (this != &other) {
    reset();
    fd_ = other.fd_;
    // Ownership moves with the number; otherwise both destructors would close it, the second
    // perhaps hitting a descriptor opened since under the same number.
    other.fd_ = -1;
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Sleeps in slices so that a stop request is noticed between them: with 120 ms left it polls for
// 50, 50 and then about 20 ms. The stop check comes before the clock, and a time already past
// gives timeout without looking at the socket.
Wait waitFor(int fd, short events, Clock::time_point until, const Round& round) {
  until = std::min(until, round.deadline());
  for (;;) {
    if (round.stopRequested()) return Wait::stopped;
    const auto now = Clock::now();
    if (now >= until) return Wait::timeout;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd p{fd, events, 0};
    // The lower bound matters: less than 1 ms left truncates to 0, and poll would return at once
    // and spin until the deadline.
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, 50)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::error;
    }
    // poll also reports errors and hang-ups that were not asked for, so ready means only that the
    // next socket call will tell.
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
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // The port is still 0 here, which lets the kernel pick a free one.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    error = std::string("bind: ") + std::strerror(errno);
    return {};
  }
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
    // MSG_TRUNC makes recvfrom return the datagram's real length, which is how the test below
    // recognises one that did not fit.
    const ssize_t n =
        ::recvfrom(fd, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An empty queue and a real receive error look the same to the caller. An empty datagram is
      // still returned, with empty data.
      return std::nullopt;
    }
    if (static_cast<size_t>(n) > buf.size() || fromLen < sizeof from || from.sin_family != AF_INET) continue;
    buf.resize(static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::move(buf), text, ntohs(from.sin_port)};
  }
}

std::optional<std::string> httpExchange(const std::string& address, uint16_t port, std::string_view request,
                                        size_t maxBytes, const Round& round,
                                        const std::function<bool(std::string_view, bool)>& complete,
                                        std::string& error) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
    error = "bad address " + address;
    return std::nullopt;
  }
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = std::string("socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    error = "connect " + address + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (waitFor(fd.get(), POLLOUT, round.deadline(), round) != Wait::ready) {
    error = "connect " + address + ": no answer";
    return std::nullopt;
  }
  // Writable means only that the connection attempt has ended; SO_ERROR says whether it succeeded.
  int soError = 0;
  socklen_t len = sizeof soError;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len);
  if (soError != 0) {
    error = "connect " + address + ": " + std::strerror(soError);
    return std::nullopt;
  }
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a SIGPIPE,
    // which by default ends the process.
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (waitFor(fd.get(), POLLOUT, round.deadline(), round) != Wait::ready) {
        error = "send to " + address + ": timed out";
        return std::nullopt;
      }
    } else {
      error = "send to " + address + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  std::string response;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      response.append(buf, static_cast<size_t>(n));
      // Tested before `complete`, so an answer over the limit is refused even when it is whole.
      if (response.size() > maxBytes) {
        error = "answer from " + address + " is too long";
        return std::nullopt;
      }
      if (complete(response, false)) return response;
      continue;
    }
    if (n == 0) {
      // A close can be the regular end of a response without a stated length, so `complete`
      // decides again, now told that no more bytes follow.
      if (complete(response, true)) return response;
      error = "answer from " + address + " ends early";
      return std::nullopt;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      error = "receive from " + address + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (waitFor(fd.get(), POLLIN, round.deadline(), round) != Wait::ready) {
      error = "answer from " + address + ": timed out";
      return std::nullopt;
    }
  }
}

}  // namespace lanhaul::discovery::net
