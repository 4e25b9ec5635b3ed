// The off switch and the names shared by both sources.
#include "discovery.h"

#include <cstdlib>
#include <cstring>

namespace lanhaul::discovery {

bool discoveryEnabled(int argc, const char* const* argv, const char* noDiscoveryEnvValue) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i] == kNoDiscoveryFlag) return false;
  }
  // Any value but "" and "0" means off: an unexpected spelling ("yes", "true")
  // must not leave probes going out.
  if (noDiscoveryEnvValue != nullptr && noDiscoveryEnvValue[0] != '\0' &&
      std::strcmp(noDiscoveryEnvValue, "0") != 0) {
    return false;
  }
  return true;
}

bool discoveryEnabled(int argc, const char* const* argv) {
  return discoveryEnabled(argc, argv, std::getenv(kNoDiscoveryEnv));
}

const char* errorName(DiscoveryError error) {
  switch (error) {
    case DiscoveryError::none:
      return "none";
    case DiscoveryError::disabled:
      return "disabled";
    case DiscoveryError::stopped:
      return "stopped";
    case DiscoveryError::network:
      return "network";
    case DiscoveryError::daemon:
      return "daemon";
  }
  return "unknown";
}

}  // namespace lanhaul::discovery
