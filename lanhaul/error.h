// lanhaul/error: what went wrong and on which side. An errno alone cannot
// say whether the local disk or the server produced it (EACCES from a local
// open is not a refused login), so every failure carries its domain:
//   local   the local file system (errno of open, pwrite, mkdir ...)
//   remote  the server, as libsmbclient reported it in the helper (errno;
//           the helper turns a refusal into EACCES for this item, ENOKEY
//           for "log in first", EKEYREJECTED for a refused login, and a
//           machine name that does not resolve into ENXIO)
//   helper  the helper process itself (lost, could not be started)
//   stopped the program is ending (a stop request, not a failure)
// A default Error is success; it converts to true only when it is a failure,
// like std::error_code.
//
// Thread safety: a plain value.
#pragma once

#include <cerrno>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace lanhaul {

class Error {
 public:
  enum class Domain : uint8_t { none, local, remote, helper, stopped };
  // The codes of the helper domain.
  enum HelperFault : int {
    kLost = 1,        // the helper ended or broke the protocol
    kNotStarted = 2,  // the helper program could not be started
  };

  Error() = default;
  static Error local(int err) { return {Domain::local, err}; }
  static Error remote(int err) { return {Domain::remote, err}; }
  static Error helper(HelperFault fault) { return {Domain::helper, fault}; }
  static Error stopped() { return {Domain::stopped, 0}; }

  Domain domain() const { return domain_; }
  int code() const { return code_; }
  explicit operator bool() const { return domain_ != Domain::none; }
  bool isStopped() const { return domain_ == Domain::stopped; }
  bool isLocal(int err) const { return domain_ == Domain::local && code_ == err; }
  bool isRemote(int err) const { return domain_ == Domain::remote && code_ == err; }
  bool isHelper(HelperFault fault) const { return domain_ == Domain::helper && code_ == fault; }

  // May the same request pass when made again: a lost helper or connection,
  // a server that did not answer in time. Never a local failure, a stop or
  // a final answer of the server (no such file, access denied).
  bool transient() const;
  // A server that did not answer within the timeout (retried fewer times
  // than a dropped connection, which usually comes back at once).
  bool timedOut() const { return isRemote(ETIMEDOUT); }

  // A message for the user, never containing credentials.
  std::string text() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.domain_ == b.domain_ && a.code_ == b.code_;
  }
  friend bool operator!=(const Error& a, const Error& b) { return !(a == b); }

 private:
  Error(Domain d, int code) : domain_(d), code_(code) {}
  Domain domain_ = Domain::none;
  int code_ = 0;
};

// Domain, code and text, for test failure messages (found by googletest).
void PrintTo(const Error& e, std::ostream* os);

}  // namespace lanhaul
