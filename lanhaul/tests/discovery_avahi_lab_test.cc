// The avahi-client path of DNS-SD: the client node runs its own D-Bus and an
// avahi daemon, which asks the lab's hosts. A binary of its own, because
// libdbus reads the system bus address once per process.
#include "discovery_lab_fixture.h"

namespace lanhaul::testing {
namespace {

class AvahiLab : public DiscoveryLab {
 protected:
  bool busIsLabs() const override { return true; }
};

TEST_F(AvahiLab, DnssdThroughAvahiClientWithAPrivateBus) {
  d::DiscoveryResult r;
  double ms = 0;
  ASSERT_TRUE(lab_->runIn("a", [&] {
    const auto t0 = std::chrono::steady_clock::now();
    r = d::findDnssdHosts(quick());
    ms = msSince(t0);
  }));
  std::printf("DNS-SD round through avahi: %.0f ms\n", ms);
  EXPECT_EQ(r.error, d::DiscoveryError::none) << r.detail;
  EXPECT_EQ(summary(r.hosts), expected("avahi", false, "", true));
}

}  // namespace
}  // namespace lanhaul::testing
