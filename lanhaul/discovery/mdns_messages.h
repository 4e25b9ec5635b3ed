// lanhaul/discovery: multicast DNS for `_smb._tcp`, built and read.
//
// The direct path asks as a one-shot ("legacy unicast") querier: one PTR
// question from an ephemeral port, so that every responder answers us by
// unicast with our query id, the PTR, SRV and A records in one packet.
// Readers take untrusted bytes: names are bounded (255 bytes, 63 per label),
// compression pointers may only point backwards (2,048 hops a packet), A
// records count only for the address that sent them, and a packet that is not a
// clean response to our id adds nothing.
//
// Thread safety: plain functions over values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery.h"

namespace lanhaul::discovery::mdns {

inline constexpr const char* kGroup = "224.0.0.251";
inline constexpr uint16_t kPort = 5353;
inline constexpr std::string_view kSmbService = "_smb._tcp.local";

// A random nonzero query id.
uint16_t newQueryId();

// A query with one question, `name` (dotted, no escapes) of `type` (12 = PTR) in class IN.
std::string buildQuery(uint16_t id, std::string_view name = kSmbService, uint16_t type = 12);

// Records kept from answers. Names are held in wire form (length-prefixed
// labels, no terminator) with ASCII letters lowered, so that equal names compare equal.
struct Records {
  struct Ptr {
    std::string owner, target;
    std::string instance;  // the target's first label as sent (not lowered)
    uint32_t sender = 0;   // the machine that sent it (host order)
  };
  struct Srv {
    std::string owner, target;
    uint16_t port = 0;
    uint32_t sender = 0;  // the machine that announced it (host order): its host is there
  };
  struct A {
    std::string owner;
    uint32_t address = 0;  // host order
  };
  std::vector<Ptr> ptr;
  std::vector<Srv> srv;
  std::vector<A> a;
};

// Adds the PTR, SRV and A records of one response to `into` (each record
// once, at most 32 of each kind from one response and 16 from one sender,
// 1,024 in all; when those are taken, a newcomer takes a place from the
// sender that holds most). Returns
// false, adding nothing, unless `packet` is a well-formed response carrying
// `queryId`. `sender` is the address (host order) the packet came from: A
// records naming any other address are left out, and SRV records keep it.
bool readAnswer(std::string_view packet, uint16_t queryId, uint32_t sender, Records& into);

// The machines the records describe: PTR of the service, then the instance's
// SRV, then the A record of its target at the address that sent the SRV
// (another machine's A record for the same name does not count). Deduplicated; `source` is set on each.
std::vector<FoundHost> hostsFrom(const Records& records, std::string_view source);

// A query with one question per entry of `questions`: a name in wire form
// (as Records holds them) and a type. At most 64 questions are put in.
std::string buildQueryWire(uint16_t id, const std::vector<std::pair<std::string, uint16_t>>& questions);

// What an answer left out, to be asked for: the SRV record (33) of an
// instance that has a PTR but no SRV, the A record (1) of an SRV target
// without one. Not repeated once asked: `asked` holds what was.
std::vector<std::pair<std::string, uint16_t>> missingRecords(
    const Records& records, const std::vector<std::pair<std::string, uint16_t>>& asked);

// Lowered wire form of a dotted name (for tests and lookups).
std::string wireName(std::string_view dotted);

// Whether an address (host order) is one a machine on the network may have.
bool usableAddress(uint32_t address);

}  // namespace lanhaul::discovery::mdns
