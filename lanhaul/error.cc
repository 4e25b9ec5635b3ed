#include "error.h"

#include <cstring>
#include <ostream>

namespace lanhaul {

bool Error::transient() const {
  switch (domain_) {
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
      if (code_ == EACCES || code_ == EPERM) return "access denied (login refused)";
      return std::strerror(code_);
  }
  return "unknown failure";
}

void PrintTo(const Error& e, std::ostream* os) {
  static const char* const kDomains[] = {"none", "local", "remote", "helper", "stopped"};
  *os << kDomains[static_cast<int>(e.domain())] << " " << e.code() << " (" << e.text() << ")";
}

}  // namespace lanhaul
