// The WS-Discovery round: Probe, Resolve where needed, metadata Get.
#include <poll.h>

#include <algorithm>
#include <map>
#include <set>

#include "discovery.h"
#include "discovery_net.h"
#include "wsd_messages.h"

namespace lanhaul::discovery {
namespace {

constexpr size_t kMaxPeers = 256;
constexpr size_t kMaxPeersPerAddress = 16;
// Datagrams read in full from one address in a round: a machine answers each
// of our few messages a few times; a stream beyond that is a flood.
constexpr size_t kMaxDatagramsPerAddress = 64;
constexpr net::HttpLimits kGetLimits{.maxBytes = 256 * 1024, .parallel = 32, .perAddress = 2};

// One endpoint as seen from one address: two machines may claim the same
// endpoint, and a false claim must not hide the true one.
struct Peer {
  std::string endpoint;
  std::string from;  // address the match came from
  std::optional<wsd::HttpUrl> url;
  std::string resolveId;
};

// The first transport address that points back at the machine that answered:
// a reply must not send us to connect to some other machine.
std::optional<wsd::HttpUrl> usableUrl(const std::vector<std::string>& xaddrs, const std::string& from) {
  for (const std::string& x : xaddrs) {
    std::optional<wsd::HttpUrl> url = wsd::parseXAddr(x);
    if (url && url->address == from) return url;
  }
  return std::nullopt;
}

class WsdRound {
 public:
  explicit WsdRound(const DiscoveryOptions& options)
      : options_(options),
        start_(net::Clock::now()),
        round_(start_ + options.timeout, options.stopRequested),
        answerUntil_(std::min(round_.deadline(), start_ + options.answerWait)) {}

  DiscoveryResult run() {
    if (!probe() || !resolve()) {
      result_.error = DiscoveryError::stopped;
      return std::move(result_);
    }
    if (result_.error == DiscoveryError::network) return std::move(result_);
    fetchMetadata();
    if (round_.stopRequested()) result_.error = DiscoveryError::stopped;
    return std::move(result_);
  }

 private:
  // Sends the Probe (and its repeat) and collects the matches until the
  // answer wait ends. False when asked to stop.
  bool probe() {
    sock_ = net::udpSocket(result_.detail);
    if (!sock_) {
      result_.error = DiscoveryError::network;
      return true;
    }
    interfaces_ = net::multicastInterfaces();
    probeId_ = wsd::newMessageId();
    const std::string probe = wsd::buildProbe(probeId_);
    if (!net::sendMulticast(sock_.get(), probe, wsd::kMulticastGroup, wsd::kPort, interfaces_,
                            result_.detail)) {
      result_.error = DiscoveryError::network;
      return true;
    }
    const auto repeatAt = start_ + net::kRepeatAfter;
    if (repeatAt < answerUntil_) {
      if (!waitUntil(repeatAt, [] { return false; })) return false;
      std::string ignored;  // the first one went out
      net::sendMulticast(sock_.get(), probe, wsd::kMulticastGroup, wsd::kPort, interfaces_, ignored);
    }
    return waitUntil(answerUntil_, [] { return false; });
  }

  // Endpoints that answered without a usable transport address are resolved.
  bool resolve() {
    if (!sock_) return true;
    bool resolving = false;
    for (Peer& p : peers_) {
      if (p.url) continue;
      p.resolveId = wsd::newMessageId();
      resolveIds_.insert(p.resolveId);
      std::string error;
      if (net::sendMulticast(sock_.get(), wsd::buildResolve(p.resolveId, p.endpoint), wsd::kMulticastGroup,
                             wsd::kPort, interfaces_, error)) {
        resolving = true;
      } else if (result_.detail.empty()) {
        result_.detail = error;
      }
    }
    if (!resolving) return true;
    const auto resolveUntil = std::min(round_.deadline(), net::Clock::now() + options_.answerWait);
    return waitUntil(resolveUntil, [&] {
      return std::all_of(peers_.begin(), peers_.end(),
                         [](const Peer& p) { return p.url || p.resolveId.empty(); });
    });
  }

  // The metadata of every resolved peer, fetched side by side; a peer whose
  // metadata names a computer becomes a host.
  void fetchMetadata() {
    std::vector<const Peer*> asked;
    std::vector<std::string> getIds;
    std::vector<net::HttpRequest> requests;
    for (const Peer& p : peers_) {
      if (!p.url) continue;
      asked.push_back(&p);
      getIds.push_back(wsd::newMessageId());
      requests.push_back({p.url->address, p.url->port,
                          wsd::buildHttpPost(*p.url, wsd::buildGet(getIds.back(), p.endpoint))});
    }
    net::HttpLimits limits = kGetLimits;
    limits.each = options_.exchangeTimeout;
    const std::vector<net::HttpReply> replies =
        net::httpExchanges(requests, limits, round_, [](std::string_view bytes, bool closed) {
          bool whole = false;
          return wsd::parseHttpResponse(bytes, closed, &whole).has_value() && whole;
        });
    for (size_t i = 0; i < replies.size(); ++i) {
      if (!replies[i].ok) {
        if (result_.detail.empty()) result_.detail = replies[i].error;
        continue;
      }
      const std::optional<std::string> body = wsd::parseHttpResponse(replies[i].bytes, true);
      const std::optional<wsd::Computer> computer =
          body ? wsd::parseMetadata(*body, getIds[i]) : std::nullopt;
      if (!computer) continue;
      FoundHost host{computer->name,          asked[i]->url->address, 445,
                     std::string(kSourceWsd), computer->workgroup,    {}};
      if (std::find(result_.hosts.begin(), result_.hosts.end(), host) == result_.hosts.end()) {
        result_.hosts.push_back(std::move(host));
      }
    }
  }

  // Waits for datagrams until `until` or `done`; false when asked to stop.
  bool waitUntil(net::Clock::time_point until, const std::function<bool()>& done) {
    while (!done()) {
      const net::Wait w = net::waitFor(sock_.get(), POLLIN, until, round_);
      if (w == net::Wait::stopped) return false;
      if (w != net::Wait::ready) return true;
      drain(std::min(until, round_.deadline()));
    }
    return true;
  }

  // Reads the waiting datagrams, up to `until`, and files the matches they hold.
  void drain(net::Clock::time_point until) {
    while (net::Clock::now() < until && !round_.stopRequested()) {
      std::optional<net::Datagram> d = net::receive(sock_.get());
      if (!d) return;
      if (d->fromPort != wsd::kPort) continue;  // answers come from the discovery port
      // Only answers to our own messages are read in full, and only so many from one address.
      const std::string_view relatesTo = wsd::quickRelatesTo(d->data);
      if (relatesTo != probeId_ && !resolveIds_.count(std::string(relatesTo))) continue;
      if (++datagramsFrom_[d->from] > kMaxDatagramsPerAddress) continue;
      const std::optional<wsd::Matches> got = wsd::readMatches(d->data);
      if (!got) continue;
      if (got->kind == wsd::MatchKind::probe && got->relatesTo == probeId_) {
        for (const wsd::Match& m : got->matches) addPeer(m, d->from);
      } else if (got->kind == wsd::MatchKind::resolve) {
        for (Peer& p : peers_) {
          if (p.resolveId != got->relatesTo || p.url || d->from != p.from) continue;
          for (const wsd::Match& m : got->matches) {
            if (m.endpoint == p.endpoint) p.url = usableUrl(m.xaddrs, d->from);
          }
        }
      }
    }
  }

  // ProbeMatches arrive more than once (UDP repeats): one peer per endpoint
  // and address. No address gets more than its share of the places: when
  // they are all taken, a newcomer takes one from the address that holds most.
  void addPeer(const wsd::Match& m, const std::string& from) {
    if (known_.count({m.endpoint, from})) return;
    const auto here = held_.find(from);
    const size_t fromThere = here == held_.end() ? 0 : here->second;
    if (fromThere >= kMaxPeersPerAddress) return;
    if (peers_.size() >= kMaxPeers) {
      const auto most = std::max_element(held_.begin(), held_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
      if (most->second <= fromThere + 1) return;
      const std::string busiest = most->first;
      const auto last =
          std::find_if(peers_.rbegin(), peers_.rend(), [&](const Peer& p) { return p.from == busiest; });
      known_.erase({last->endpoint, last->from});
      if (--held_[busiest] == 0) held_.erase(busiest);
      peers_.erase(std::next(last).base());
    }
    known_.insert({m.endpoint, from});
    ++held_[from];
    peers_.push_back(Peer{m.endpoint, from, usableUrl(m.xaddrs, from), {}});
  }

  const DiscoveryOptions& options_;
  const net::Clock::time_point start_;
  const net::Round round_;
  const net::Clock::time_point answerUntil_;
  DiscoveryResult result_;
  net::Fd sock_;
  std::vector<std::string> interfaces_;
  std::string probeId_;
  std::set<std::string> resolveIds_;
  std::map<std::string, size_t> datagramsFrom_;
  std::vector<Peer> peers_;
  std::set<std::pair<std::string, std::string>> known_;  // (endpoint, address) of each peer
  std::map<std::string, size_t> held_;                   // places each address holds
};

}  // namespace

DiscoveryResult findWsdHosts(const DiscoveryOptions& options) {
  if (!options.enabled) return DiscoveryResult{DiscoveryError::disabled, {}, {}};
  return WsdRound(options).run();
}

}  // namespace lanhaul::discovery
