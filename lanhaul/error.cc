/*
 * Sorts a failure by domain first and errno second, because the same number means different things
 * on each side: ETIMEDOUT from the server may be retried, from the local file system it may not.
 */
#include "error.h"

#include <cstring>
#include <ostream>

namespace lanhaul {

bool Error::transient() const {
  switch (domain_) {
    // Holds for both helper faults, so a program that could not be started also counts as worth
    // another try.
    case Domain::helper:
      return true;
    case Domain::remote:
      switch (code_) {
        case ENETRESET:
        case ECONNABORTED:
        case ECONNREFUSED:
        case ECONNRESET:
        case ETIMEDOUT:
        case EPIPE:
        // The helper also sends EIO when libsmbclient fails without setting errno, so an
        // unexplained failure is retryable.
        case EIO:
        case ENOTCONN:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EAGAIN:
          return true;
        default:
          return false;
      }
    case Domain::none:
    case Domain::local:
    case Domain::stopped:
      return false;
  }
  return false;
}

std::string Error::text() const {
  switch (domain_) {
    case Domain::none:
      return "success";
    case Domain::stopped:
      return "stopped";
    case Domain::helper:
      return code_ == kNotStarted ? "the helper program lanhaul-helper could not be started"
                                  : "the helper process ended unexpectedly";
    case Domain::local:
      return std::strerror(code_);
    case Domain::remote:
      switch (code_) {
        case EACCES:
        case EPERM:
          return "access denied";
        // The helper picks ENOKEY when no user name was given, EKEYREJECTED when a named user
        // cannot open the machine's root either.
        case ENOKEY:
          return "login needed (access denied to guests; try --auth)";
        case EKEYREJECTED:
          return "login refused (wrong user name or password)";
        case ENXIO:
          return "no such machine (the name does not resolve)";
        case EINVAL:
          return "the server refused the request as invalid";
        case ETIMEDOUT:
          return "the server did not answer in time";
        default:
          return std::strerror(code_);
      }
  }
  return "unknown failure";
}

void PrintTo(const Error& e, std::ostream* os) {
  // Indexed by the enumerator's value, so the order must match Domain: remote is 2 and picks
  // "remote".
  static const char* const kDomains[] = {"none", "local", "remote", "helper", "stopped"};
  *os << kDomains[static_cast<int>(e.domain())] << " " << e.code() << " (" << e.text() << ")";
}

}  // namespace lanhaul
