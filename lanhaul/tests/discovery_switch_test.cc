#include <gtest/gtest.h>

#include <vector>

#include "discovery.h"

namespace d = lanhaul::discovery;

TEST(DiscoverySwitch, FlagAndEnvironment) {
  struct Case {
    std::vector<const char*> argv;
    const char* env;
    bool enabled;
  };
  const Case cases[] = {
      {{"lanhaul"}, nullptr, true},
      {{"lanhaul", "host1", "host2:4445"}, "", true},
      {{"lanhaul"}, "0", true},
      {{"lanhaul", "--no-discovery"}, nullptr, false},
      {{"lanhaul", "host1", "--no-discovery", "host2"}, "0", false},
      {{"lanhaul"}, "1", false},
      {{"lanhaul"}, "yes", false},
      {{"lanhaul", "--no-discovery=no"}, nullptr, true},  // only the exact flag
      {{"--no-discovery"}, nullptr, true},                // argv[0] is the program
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d::discoveryEnabled(static_cast<int>(c.argv.size()), c.argv.data(), c.env), c.enabled)
        << (c.argv.size() > 1 ? c.argv[1] : "-") << " env=" << (c.env ? c.env : "(unset)");
  }
}
TEST(DiscoverySwitch, DisabledRoundsReturnAtOnce) {
  d::DiscoveryOptions off;
  off.enabled = false;
  for (auto* round :
       {&d::findWsdHosts, &d::findDnssdHosts, &d::findDnssdHostsAvahi, &d::findDnssdHostsMdns}) {
    const d::DiscoveryResult r = round(off);
    EXPECT_EQ(r.error, d::DiscoveryError::disabled);
    EXPECT_TRUE(r.hosts.empty());
  }
}
