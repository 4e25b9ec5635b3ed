// lanhaul/sources: the network-discovery levels of the enumeration walk,
// WS-Discovery and DNS-SD _smb._tcp (lanhaul/discovery.h), as HostSources
// for the engine. Each walk runs one bounded round of each; a round that
// cannot run (no network, no avahi daemon) posts its reason to the message
// sink and finds nothing.
//
// Thread safety: the sources keep no state; they run on the enumeration thread.
#pragma once

#include <vector>

#include "engine.h"

namespace lanhaul {

std::vector<HostSource> discoverySources();

}  // namespace lanhaul
