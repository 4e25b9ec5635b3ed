// The DNS-SD rounds: through the avahi daemon, or by a direct mDNS query.
#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <memory>

#include "discovery.h"
#include "discovery_net.h"
#include "mdns_messages.h"
#include "wsd_messages.h"

namespace lanhaul::discovery {
namespace {

// Limits the resolvers started in a whole round, not those running at once: the count it is
// compared with never goes down.
constexpr size_t kMaxResolvers = 256;
constexpr size_t kMaxAnswersPerAddress = 8;
// Once this many addresses are known, new ones are ignored, while known ones are still read within
// their own limits.
constexpr size_t kMaxAnswerSources = 1024;
// Datagrams read from one address in a round, answers or not: beyond that a
// machine is flooding, and reading it would only keep us from the others.
constexpr size_t kMaxDatagramsPerAddress = 32;

struct PollFree {
  void operator()(AvahiSimplePoll* p) const { avahi_simple_poll_free(p); }
};
struct ClientFree {
  void operator()(AvahiClient* c) const { avahi_client_free(c); }
};
struct BrowserFree {
  void operator()(AvahiServiceBrowser* b) const { avahi_service_browser_free(b); }
};

// Passed as userdata to the client, browser and resolver callbacks. They run in the thread that
// drives the poll, so no lock is needed, but the object must outlive the client.
struct AvahiRound {
  std::vector<FoundHost> hosts;
  size_t pending = 0;  // resolvers still running
  size_t started = 0;  // resolvers ever started
  bool allForNow = false;
  bool failed = false;
  std::string error;
  AvahiSimplePoll* poll = nullptr;
};

// Name, address and port decide whether a host is a duplicate; the first entry stays, and a later
// one that differs only in its other fields is dropped.
void addHost(std::vector<FoundHost>& hosts, FoundHost h) {
  const bool seen = std::any_of(hosts.begin(), hosts.end(), [&](const FoundHost& o) {
    return o.name == h.name && o.address == h.address && o.port == h.port;
  });
  if (!seen) hosts.push_back(std::move(h));
}

// Reads the bytes as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and fail the
// control character test.
bool plainLabel(const char* s) {
  if (s == nullptr || *s == '\0') return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p < 0x20 || *p == 0x7F) return false;
  }
  return true;
}

// Called for a failed lookup as well as a found one. Each outcome must reach the two lines at the
// end, or the main loop would wait for this resolver until the deadline.
void onResolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol protocol, AvahiResolverEvent event,
                const char* name, const char*, const char*, const char* hostName, const AvahiAddress* a,
                uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
  auto* round = static_cast<AvahiRound*>(userdata);
  // What the daemon hands on came from the network: check it as such.
  if (event == AVAHI_RESOLVER_FOUND && protocol == AVAHI_PROTO_INET && a != nullptr &&
      a->proto == AVAHI_PROTO_INET && port != 0 && hostName != nullptr && plainLabel(name) &&
      std::string_view(name).size() <= 63) {
    std::string host(hostName);
    // Keeps the first label: "nas.local" becomes "nas". Without a dot, find gives npos and the
    // name stays whole.
    host = host.substr(0, host.find('.'));
    // The address check takes host byte order, whereas inet_ntop below needs the network order of
    // the original field.
    const uint32_t address = ntohl(a->data.ipv4.address);
    if (wsd::plausibleHostName(host) && mdns::usableAddress(address)) {
      in_addr in{a->data.ipv4.address};
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &in, text, sizeof text);
      addHost(round->hosts, FoundHost{host, text, port, std::string(kSourceAvahi), {}, name});
    }
  }
  // Freeing the resolver in its first callback means there is no second one, so pending drops
  // exactly once for each increment in onBrowse.
  avahi_service_resolver_free(r);
  --round->pending;
}

void onBrowse(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
              const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
              void* userdata) {
  auto* round = static_cast<AvahiRound*>(userdata);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      if (protocol != AVAHI_PROTO_INET || round->started >= kMaxResolvers) break;
      // A null return means no callback will follow, so only a created resolver is counted as
      // pending.
      if (avahi_service_resolver_new(avahi_service_browser_get_client(b), interface, protocol, name, type,
                                     domain, AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), onResolved,
                                     round)) {
        ++round->pending;
        ++round->started;
      }
      break;
    // The browser has reported what it knows for now, but resolvers may still be running, so the
    // main loop waits for pending to reach zero too.
    case AVAHI_BROWSER_ALL_FOR_NOW:
      round->allForNow = true;
      break;
    case AVAHI_BROWSER_FAILURE:
      round->failed = true;
      round->error = std::string("avahi browser: ") +
                     avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(b)));
      break;
    case AVAHI_BROWSER_REMOVE:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      break;
  }
}

// Avahi calls this for the first time from inside avahi_client_new, before the caller has the
// client pointer, hence the use of `c`. The round state must be ready by then.
void onClientState(AvahiClient* c, AvahiClientState state, void* userdata) {
  auto* round = static_cast<AvahiRound*>(userdata);
  if (state == AVAHI_CLIENT_FAILURE) {
    round->failed = true;
    round->error = std::string("avahi: ") + avahi_strerror(avahi_client_errno(c));
  }
}

// One DNS-SD round: switched off, it sends nothing and says so; else `ask`
// fills `result` from `start` on, within `round` (its deadline and stop
// check), taking answers until `answerUntil`.
template <typename Ask>
DiscoveryResult dnssdRound(const DiscoveryOptions& options, Ask ask) {
  DiscoveryResult result;
  if (!options.enabled) {
    result.error = DiscoveryError::disabled;
    return result;
  }
  const auto start = net::Clock::now();
  // Round keeps a reference to the stop function, so `options` must stay alive until `ask`
  // returns.
  const net::Round round(start + options.timeout, options.stopRequested);
  // The answer wait cannot outlast the round: with a timeout of 2 s and an answer wait of 3 s,
  // answers are taken for 2 s.
  const auto answerUntil = std::min(round.deadline(), start + options.answerWait);

  ask(start, round, answerUntil, result);
  return result;
}

}  // namespace

// Browses for SMB services and resolves each one found; the callbacks fill `state` while the loop
// iterates the poll. The error `daemon` has a special meaning to findDnssdHosts, which then tries
// the direct query.
DiscoveryResult findDnssdHostsAvahi(const DiscoveryOptions& options) {
  return dnssdRound(options, [&](net::Clock::time_point, const net::Round& round,
                                 net::Clock::time_point answerUntil, DiscoveryResult& result) {
    AvahiRound state;
    // Declared after `state` and before the client, so on every return the client is destroyed
    // first, then the poll it uses, then the state its callbacks write to.
    std::unique_ptr<AvahiSimplePoll, PollFree> poll(avahi_simple_poll_new());
    if (!poll) {
      result.error = DiscoveryError::daemon;
      result.detail = "avahi: out of memory";
      return;
    }
    state.poll = poll.get();
    int error = 0;
    // Without the no-fail flag, creation fails when the daemon is not running, which leads to the
    // `daemon` error at once instead of a wait.
    std::unique_ptr<AvahiClient, ClientFree> client(avahi_client_new(
        avahi_simple_poll_get(poll.get()), static_cast<AvahiClientFlags>(0), onClientState, &state, &error));
    if (!client) {
      result.error = DiscoveryError::daemon;
      result.detail = std::string("avahi: ") + avahi_strerror(error);
      return;
    }
    std::unique_ptr<AvahiServiceBrowser, BrowserFree> browser(
        avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, "_smb._tcp", nullptr,
                                  static_cast<AvahiLookupFlags>(0), onBrowse, &state));
    if (!browser) {
      result.error = DiscoveryError::daemon;
      result.detail = std::string("avahi browser: ") + avahi_strerror(avahi_client_errno(client.get()));
      return;
    }
    for (;;) {
      if (state.failed) {
        result.error = DiscoveryError::daemon;
        result.detail = state.error;
        break;
      }
      const auto now = net::Clock::now();
      // The usual end. When the answer wait is over but resolvers are still running, the loop goes
      // on for them, at the latest until the round's deadline.
      if ((state.allForNow || now >= answerUntil) && state.pending == 0) break;
      if (now >= round.deadline()) break;
      if (round.stopRequested()) {
        result.error = DiscoveryError::stopped;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(round.deadline() - now).count();
      // The upper bound of 50 ms keeps the stop check responsive. The lower bound of 1 matters in
      // the last millisecond, where `left` is rounded down to 0 and the loop would spin.
      if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(std::clamp<long long>(left, 1, 50))) != 0)
        break;
    }
    // Also done after a failure or a stop, so hosts found before it are still returned.
    result.hosts = std::move(state.hosts);
    // Resolvers still running belong to the client, which frees them.
    browser.reset();
    // Must follow the browser: freeing the client also frees the browsers it still has, and the
    // browser's own pointer would then free it a second time.
    client.reset();
  });
}

// Sends one query, repeats it if time allows, then asks for missing records in up to two
// follow-ups. All answers go into one `records`, from which the hosts are built at the end.
DiscoveryResult findDnssdHostsMdns(const DiscoveryOptions& options) {
  return dnssdRound(options, [&](net::Clock::time_point start, const net::Round& round,
                                 net::Clock::time_point answerUntil, DiscoveryResult& result) {
    net::Fd sock = net::udpSocket(result.detail);
    if (!sock) {
      result.error = DiscoveryError::network;
      return;
    }
    const std::vector<std::string> interfaces = net::multicastInterfaces();
    const uint16_t id = mdns::newQueryId();
    const std::string query = mdns::buildQuery(id);
    if (!net::sendMulticast(sock.get(), query, mdns::kGroup, mdns::kPort, interfaces, result.detail)) {
      result.error = DiscoveryError::network;
      return;
    }
    mdns::Records records;
    struct FromOne {
      size_t answers = 0, datagrams = 0;
    };
    std::map<std::string, FromOne> answersFrom;
    // Reads answers to any of `ids` until `until`; false when asked to stop.
    auto collect = [&](const std::vector<uint16_t>& ids, net::Clock::time_point until, auto done) {
      until = std::min(until, round.deadline());
      // `done` is asked before each wait, so a condition that already holds costs no time.
      while (!done()) {
        const net::Wait w = net::waitFor(sock.get(), POLLIN, until, round);
        if (w == net::Wait::stopped) return false;
        // A timeout and a socket error both count as the end of this wait, not as a stop: the
        // round goes on with the records it has.
        if (w != net::Wait::ready) return true;
        // Also a stream without pause ends when the wait does.
        while (net::Clock::now() < until && !round.stopRequested()) {
          std::optional<net::Datagram> d = net::receive(sock.get());
          if (!d) break;
          // Responders answer from the mDNS port; anything else is not an answer.
          if (d->fromPort != mdns::kPort || d->data.size() < 2) continue;
          // Our query id comes first: anything else is dropped unread.
          const uint16_t id = static_cast<uint16_t>((static_cast<uint8_t>(d->data[0]) << 8) |
                                                    static_cast<uint8_t>(d->data[1]));
          // `ids` keeps the ids of earlier queries, so a late answer to the first query still
          // counts during a follow-up.
          if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
          in_addr sender{};
          if (inet_pton(AF_INET, d->from.c_str(), &sender) != 1) continue;
          // A machine answers each of our few queries once: more from one
          // address is a flood, which must not crowd out the others.
          if (answersFrom.size() >= kMaxAnswerSources && !answersFrom.count(d->from)) continue;
          FromOne& seen = answersFrom[d->from];
          // The 32nd datagram from an address is still read and the 33rd dropped, as the count is
          // raised before the comparison. Only datagrams that readAnswer accepts count towards the
          // 8 answers.
          if (seen.answers >= kMaxAnswersPerAddress || ++seen.datagrams > kMaxDatagramsPerAddress) continue;
          if (mdns::readAnswer(d->data, id, ntohl(sender.s_addr), records)) ++seen.answers;
        }
      }
      return true;
    };
    std::vector<uint16_t> ids{id};
    bool go = true;
    const auto repeatAt = start + net::kRepeatAfter;
    // With an answer wait of 250 ms or less there is no repeat, and the whole wait goes to the
    // collect below.
    if (repeatAt < answerUntil) {
      // `done` is constantly false here: the number of machines is unknown, so the full time is
      // used.
      go = collect(ids, repeatAt, [] { return false; });
      std::string ignored;  // the first one went out
      if (go) net::sendMulticast(sock.get(), query, mdns::kGroup, mdns::kPort, interfaces, ignored);
    }
    go = go && collect(ids, answerUntil, [] { return false; });
    // Responders normally send SRV and A with the PTR; one that left them out
    // is asked for them, twice at most (SRV, then the A of its target).
    std::vector<std::pair<std::string, uint16_t>> asked;
    for (int followUp = 0; go && followUp < 2; ++followUp) {
      // Questions in `asked` are left out, so the second turn asks only for what the first one
      // brought up.
      const auto missing = mdns::missingRecords(records, asked);
      if (missing.empty()) break;
      asked.insert(asked.end(), missing.begin(), missing.end());
      ids.push_back(mdns::newQueryId());
      std::string error;
      if (!net::sendMulticast(sock.get(), mdns::buildQueryWire(ids.back(), missing), mdns::kGroup,
                              mdns::kPort, interfaces, error)) {
        // A follow-up that cannot be sent is not an error of the round; the hosts known so far are
        // still returned.
        break;
      }
      // Counted from now rather than from `start`, so each follow-up has a full answer wait unless
      // the deadline comes first.
      const auto until = std::min(round.deadline(), net::Clock::now() + options.answerWait);
      go = collect(ids, until, [&] {
        // The empty list makes already asked questions show up again if unanswered; the wait ends
        // early once none of this turn's questions is among them.
        const auto still = mdns::missingRecords(records, {});
        return std::none_of(missing.begin(), missing.end(), [&](const auto& q) {
          return std::find(still.begin(), still.end(), q) != still.end();
        });
      });
    }
    if (!go) result.error = DiscoveryError::stopped;
    result.hosts = mdns::hostsFrom(records, kSourceMdns);
  });
}

// Only a `daemon` error leads to the direct query. An empty result, a stop or a disabled search is
// returned as it is. The second attempt is a round of its own with a new deadline.
DiscoveryResult findDnssdHosts(const DiscoveryOptions& options) {
  DiscoveryResult viaDaemon = findDnssdHostsAvahi(options);
  if (viaDaemon.error != DiscoveryError::daemon) return viaDaemon;
  return findDnssdHostsMdns(options);
}

}  // namespace lanhaul::discovery
