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
// the local link only). Sets `error` and returns an empty Fd on failure.
Fd udpSocket(std::string& error);

// Sends one datagram; false with `error` set when it was not sent.
bool sendTo(int fd, std::string_view data, const char* address, uint16_t port, std::string& error);

struct Datagram {
  std::string data;
  std::string from;  // dotted IPv4
  uint16_t fromPort = 0;
};

// Reads one waiting datagram (nullopt when none). Datagrams larger than
// 64 KiB, which would arrive cut short, are read and dropped.
std::optional<Datagram> receive(int fd);

// One HTTP exchange over TCP: connects, sends `request`, reads until the
// response is complete, the peer closes, `maxBytes` or the round's deadline.
// `complete` tells from the bytes so far whether the response is whole.
std::optional<std::string> httpExchange(const std::string& address, uint16_t port, std::string_view request,
                                        size_t maxBytes, const Round& round,
                                        const std::function<bool(std::string_view, bool closed)>& complete,
                                        std::string& error);

}  // namespace lanhaul::discovery::net
