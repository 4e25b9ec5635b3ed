/*
 * Wraps the two discovery finders as named host sources. When a source is called, its lambda runs
 * one finder with options carrying the caller's stop test, and hostsOf() flattens the result into
 * host strings.
 */
#include "sources.h"

#include <string>

#include "discovery.h"
#include "message_sink.h"

namespace lanhaul {
namespace {

std::vector<std::string> hostsOf(const discovery::DiscoveryResult& r) {
  // Other error values are not logged here, and hosts found despite an error are still returned.
  if (r.error == discovery::DiscoveryError::network || r.error == discovery::DiscoveryError::daemon) {
    platform::log::post("lanhaul", platform::log::Level::info,
                        std::string("discovery: ") + discovery::errorName(r.error) + ": " + r.detail);
  }
  std::vector<std::string> hosts;
  // Same form as parseHostSpec() stores: port 1445 is appended as ":1445", 445 is left out.
  for (const auto& h : r.hosts)
    hosts.push_back(h.address + (h.port == 445 ? "" : ":" + std::to_string(h.port)));
  return hosts;
}

discovery::DiscoveryOptions roundOptions(const StopTest& stop) {
  discovery::DiscoveryOptions o;
  o.stopRequested = stop;
  return o;
}

}  // namespace

std::vector<HostSource> discoverySources() {
  return {
      {std::string(discovery::kWsdContainer),
       [](const StopTest& stop) { return hostsOf(discovery::findWsdHosts(roundOptions(stop))); }},
      {std::string(discovery::kDnssdContainer),
       [](const StopTest& stop) { return hostsOf(discovery::findDnssdHosts(roundOptions(stop))); }},
  };
}

}  // namespace lanhaul
