// lanhaul/discovery: the sockets of a discovery round.
//
// Every wait is bounded by the round's deadline and polls the caller's stop
// check at least every 50 ms. Sockets are IPv4 only, non-blocking and closed
// by their owner (Fd).
//
// Thread safety: plain functions; an Fd belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanhaul::discovery::net {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// The deadline and stop check of one round.
class Round {
 public:
  Round(Clock::time_point deadline, const std::function<bool()>& stop) : deadline_(deadline), stop_(stop) {}
  Clock::time_point deadline() const { return deadline_; }
  bool stopRequested() const { return stop_ && stop_(); }

 private:
  Clock::time_point deadline_;
  const std::function<bool()>& stop_;
};

enum class Wait { ready, timeout, stopped, error };

// Waits until `fd` has one of `events` (POLLIN, POLLOUT) or `until` passes.
Wait waitFor(int fd, short events, Clock::time_point until, const Round& round);

// A UDP socket bound to an ephemeral port, multicast TTL 1 (answers come from
// the local link only), with a receive buffer that holds a burst of answers. Sets `error` and returns an
// empty Fd on failure.
Fd udpSocket(std::string& error);

// Sends one datagram; false with `error` set when it was not sent.
bool sendTo(int fd, std::string_view data, const char* address, uint16_t port, std::string& error);

struct Datagram {
  std::string data;
  std::string from;  // dotted IPv4
  uint16_t fromPort = 0;
};

// Reads one waiting datagram (nullopt when none). Datagrams larger than
// 64 KiB, which would arrive cut short, are read and dropped. Callers read
// in a loop that also watches the deadline: a peer can send without pause.
std::optional<Datagram> receive(int fd);

struct HttpRequest {
  std::string address;  // dotted IPv4
  uint16_t port = 80;
  std::string bytes;  // the whole request
};

struct HttpReply {
  bool ok = false;  // `bytes` holds a whole response
  std::string bytes;
  std::string error;  // why not, when !ok
};

struct HttpLimits {
  size_t maxBytes = 256 * 1024;          // of one response
  size_t parallel = 32;                  // exchanges at once
  size_t perAddress = 2;                 // of those, with one address
  std::chrono::milliseconds each{2000};  // one exchange, connect to last byte
};

// HTTP exchanges over TCP, side by side within `limits`, so that a machine
// that is slow to answer holds up nobody else: each exchange has its own time
// limit, one address never holds more than `perAddress` of the places, and a
// free place goes to the address that has been served least. Each reads
// until `complete` says the response is whole (from the bytes so far;
// `closed` once the peer has closed), `maxBytes`, its own limit or the
// round's deadline. Replies are in request order. Returns early, with the
// unfinished ones failed, when the stop check fires.
std::vector<HttpReply> httpExchanges(const std::vector<HttpRequest>& requests, const HttpLimits& limits,
                                     const Round& round,
                                     const std::function<bool(std::string_view, bool closed)>& complete);

// A datagram may be lost on the way: probes and queries go out a second
// time, with the same id (responders take it as the same message), after this
// long, when the answer wait leaves room for it.
inline constexpr std::chrono::milliseconds kRepeatAfter{250};

// The IPv4 addresses of the interfaces that are up, not loopback and can
// multicast: a probe goes out on each of them.
std::vector<std::string> multicastInterfaces();

// Sends a multicast datagram on every interface of `interfaces` (or by the
// routing table's choice when the list is empty); true when it went out on at
// least one, else `error` says why.
bool sendMulticast(int fd, std::string_view data, const char* group, uint16_t port,
                   const std::vector<std::string>& interfaces, std::string& error);

}  // namespace lanhaul::discovery::net
