// lanhaul/discovery: finding SMB machines on the local network.
//
// Two sources, each one bounded round of network traffic:
// - WS-Discovery (Windows machines, many NAS boxes): a multicast Probe to
//   239.255.255.250:3702, a Resolve for every endpoint that answered without
//   transport addresses, then an HTTP metadata Get that names the computer and
//   its workgroup. Only devices that call themselves a computer are reported.
// - DNS-SD `_smb._tcp` (Samba, Linux NAS boxes): through the avahi daemon when
//   one answers on the system D-Bus, otherwise by a direct one-shot multicast
//   DNS query to 224.0.0.251:5353.
// No NetBIOS broadcasts are ever sent.
//
// Every answer is parsed defensively: sizes are bounded, replies count only
// when they answer our own message (WS-Discovery RelatesTo our MessageID, mDNS
// our query id), only the fields needed are read, and a garbled or hostile
// reply yields no host, never a crash.
//
// The off switch: `--no-discovery` on the command line or
// LANHAUL_NO_DISCOVERY=1 in the environment. A round asked for with
// `enabled` false returns `DiscoveryError::disabled` at once, without opening
// a socket. Programs started by tests outside a test network namespace must
// run with discovery off.
//
// Thread safety: every function is reentrant and keeps no state between calls
// (no globals); rounds may run on any thread, several at once. The stop check
// is called on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lanhaul::discovery {

// One machine found. `name` is the computer name from the WS-Discovery
// metadata (as the machine spells it, usually upper case) or the first label
// of the DNS-SD SRV target (lower case, "nas" for "nas.local"); it never
// holds a backslash, slash, colon or control character. `address` is the
// dotted IPv4 address SMB can be reached at, on `port`: for WS-Discovery the
// machine that answered (its transport address must point back at it), for
// DNS-SD the A record of the SRV target (never 0/8, 127/8 or multicast).
struct FoundHost {
  std::string name;
  std::string address;
  uint16_t port = 445;
  std::string source;     // kSourceWsd, kSourceAvahi or kSourceMdns
  std::string workgroup;  // from WS-Discovery metadata; empty when not known
  std::string instance;   // DNS-SD service instance name; empty for WS-Discovery

  bool operator==(const FoundHost&) const = default;
};

inline constexpr std::string_view kSourceWsd = "wsd";
inline constexpr std::string_view kSourceAvahi = "avahi";
inline constexpr std::string_view kSourceMdns = "mdns";

// Container names for the status text of the enumeration walk, one per source.
inline constexpr std::string_view kWsdContainer = "WS-Discovery";
inline constexpr std::string_view kDnssdContainer = "DNS-SD _smb._tcp";

enum class DiscoveryError {
  none,      // the round ran to its end (hosts may still be empty)
  disabled,  // options.enabled was false: nothing was sent
  stopped,   // the stop check asked to end early; hosts holds what was complete
  network,   // a socket could not be opened or a probe not sent (detail says why)
  daemon,    // avahi path only: no avahi daemon or D-Bus answered
};

struct DiscoveryOptions {
  bool enabled = true;
  // Hard bound on the whole round, all its requests included.
  std::chrono::milliseconds timeout{3000};
  // How long to collect answers to the multicast probe or query (never past
  // `timeout`). Answers are normally in within milliseconds; Windows delays
  // a ProbeMatch by up to 500 ms.
  std::chrono::milliseconds answerWait{1000};
  // One WS-Discovery metadata exchange, connect to last byte: a machine that
  // accepts and never answers holds its place only this long.
  std::chrono::milliseconds exchangeTimeout{2000};
  // Polled at least every 50 ms; true ends the round early. May be empty.
  std::function<bool()> stopRequested;
};

struct DiscoveryResult {
  DiscoveryError error = DiscoveryError::none;
  std::string detail;            // what went wrong, for the message log
  std::vector<FoundHost> hosts;  // deduplicated, in the order they answered
};

// One WS-Discovery round: the Probe goes out on every multicast-capable
// IPv4 interface; only devices whose metadata names a computer are reported.
DiscoveryResult findWsdHosts(const DiscoveryOptions& options);

// One DNS-SD round: avahi-client when the daemon answers, else direct mDNS.
DiscoveryResult findDnssdHosts(const DiscoveryOptions& options);

// The two DNS-SD paths on their own (findDnssdHosts picks between them).
DiscoveryResult findDnssdHostsAvahi(const DiscoveryOptions& options);
DiscoveryResult findDnssdHostsMdns(const DiscoveryOptions& options);

// The off switch rule. True unless an argument equals kNoDiscoveryFlag or the
// environment value (LANHAUL_NO_DISCOVERY) is set to anything other than ""
// or "0". argv[0] is the program and is not looked at.
inline constexpr std::string_view kNoDiscoveryFlag = "--no-discovery";
inline constexpr const char* kNoDiscoveryEnv = "LANHAUL_NO_DISCOVERY";
bool discoveryEnabled(int argc, const char* const* argv, const char* noDiscoveryEnvValue);
// The same, reading LANHAUL_NO_DISCOVERY from the process environment.
bool discoveryEnabled(int argc, const char* const* argv);

const char* errorName(DiscoveryError error);

}  // namespace lanhaul::discovery
