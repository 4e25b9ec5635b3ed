// The WS-Discovery round: Probe, Resolve where needed, metadata Get.
#include <poll.h>

#include <algorithm>

#include "discovery.h"
#include "discovery_net.h"
#include "wsd_messages.h"

namespace lanhaul::discovery {
namespace {

constexpr size_t kMaxPeers = 256;
constexpr size_t kMaxPeersPerAddress = 16;
constexpr size_t kMaxMetadata = 256 * 1024;
constexpr size_t kParallelGets = 16;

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

}  // namespace

DiscoveryResult findWsdHosts(const DiscoveryOptions& options) {
  DiscoveryResult result;
  if (!options.enabled) {
    result.error = DiscoveryError::disabled;
    return result;
  }
  const auto start = net::Clock::now();
  const net::Round round(start + options.timeout, options.stopRequested);
  const auto answerUntil = std::min(round.deadline(), start + options.answerWait);

  net::Fd sock = net::udpSocket(result.detail);
  if (!sock) {
    result.error = DiscoveryError::network;
    return result;
  }
  const std::vector<std::string> interfaces = net::multicastInterfaces();
  const std::string probeId = wsd::newMessageId();
  const std::string probe = wsd::buildProbe(probeId);
  if (!net::sendMulticast(sock.get(), probe, wsd::kMulticastGroup, wsd::kPort, interfaces, result.detail)) {
    result.error = DiscoveryError::network;
    return result;
  }

  std::vector<Peer> peers;
  auto stopped = [&] {
    result.error = DiscoveryError::stopped;
    return result;
  };
  auto find = [&](const std::string& endpoint) -> Peer* {
    for (Peer& p : peers) {
      if (p.endpoint == endpoint) return &p;
    }
    return nullptr;
  };
  // Reads every waiting datagram and files the matches it holds.
  auto drain = [&] {
    while (std::optional<net::Datagram> d = net::receive(sock.get())) {
      if (d->fromPort != wsd::kPort) continue;  // answers come from the discovery port
      const std::optional<wsd::Matches> got = wsd::readMatches(d->data);
      if (!got) continue;
      if (got->kind == wsd::MatchKind::probe && got->relatesTo == probeId) {
        for (const wsd::Match& m : got->matches) {
          // ProbeMatches arrive more than once (UDP repeats); one peer per endpoint.
          if (find(m.endpoint) || peers.size() >= kMaxPeers) continue;
          // One machine cannot take every place: a few endpoints per address.
          const auto fromThere =
              std::count_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.from == d->from; });
          if (fromThere >= static_cast<std::ptrdiff_t>(kMaxPeersPerAddress)) continue;
          peers.push_back(Peer{m.endpoint, d->from, usableUrl(m.xaddrs, d->from), {}});
        }
      } else if (got->kind == wsd::MatchKind::resolve) {
        for (Peer& p : peers) {
          if (p.resolveId != got->relatesTo || p.url || d->from != p.from) continue;
          for (const wsd::Match& m : got->matches) {
            if (m.endpoint == p.endpoint) p.url = usableUrl(m.xaddrs, d->from);
          }
        }
      }
    }
  };
  auto waitUntil = [&](net::Clock::time_point until, const std::function<bool()>& done) {
    while (!done()) {
      const net::Wait w = net::waitFor(sock.get(), POLLIN, until, round);
      if (w == net::Wait::stopped) return false;
      if (w != net::Wait::ready) return true;
      drain();
    }
    return true;
  };

  const auto repeatAt = start + net::kRepeatAfter;
  if (repeatAt < answerUntil) {
    if (!waitUntil(repeatAt, [] { return false; })) return stopped();
    std::string ignored;  // the first one went out
    net::sendMulticast(sock.get(), probe, wsd::kMulticastGroup, wsd::kPort, interfaces, ignored);
  }
  if (!waitUntil(answerUntil, [] { return false; })) return stopped();

  // Endpoints that answered without a usable transport address are resolved.
  bool resolving = false;
  for (Peer& p : peers) {
    if (p.url) continue;
    p.resolveId = wsd::newMessageId();
    std::string error;
    if (net::sendMulticast(sock.get(), wsd::buildResolve(p.resolveId, p.endpoint), wsd::kMulticastGroup,
                           wsd::kPort, interfaces, error)) {
      resolving = true;
    } else if (result.detail.empty()) {
      result.detail = error;
    }
  }
  if (resolving) {
    const auto resolveUntil = std::min(round.deadline(), net::Clock::now() + options.answerWait);
    const bool ok = waitUntil(resolveUntil, [&] {
      return std::all_of(peers.begin(), peers.end(),
                         [](const Peer& p) { return p.url || p.resolveId.empty(); });
    });
    if (!ok) return stopped();
  }

  // Metadata of every resolved peer, fetched side by side.
  std::vector<const Peer*> asked;
  std::vector<std::string> getIds;
  std::vector<net::HttpRequest> requests;
  for (const Peer& p : peers) {
    if (!p.url) continue;
    asked.push_back(&p);
    getIds.push_back(wsd::newMessageId());
    requests.push_back(
        {p.url->address, p.url->port, wsd::buildHttpPost(*p.url, wsd::buildGet(getIds.back(), p.endpoint))});
  }
  const std::vector<net::HttpReply> replies = net::httpExchanges(
      requests, kMaxMetadata, kParallelGets, round, [](std::string_view bytes, bool closed) {
        bool whole = false;
        return wsd::parseHttpResponse(bytes, closed, &whole).has_value() && whole;
      });
  for (size_t i = 0; i < replies.size(); ++i) {
    if (!replies[i].ok) {
      if (result.detail.empty()) result.detail = replies[i].error;
      continue;
    }
    const std::optional<std::string> body = wsd::parseHttpResponse(replies[i].bytes, true);
    const std::optional<wsd::Computer> computer = body ? wsd::parseMetadata(*body, getIds[i]) : std::nullopt;
    if (!computer) continue;
    FoundHost host{computer->name,          asked[i]->url->address, 445,
                   std::string(kSourceWsd), computer->workgroup,    {}};
    if (std::find(result.hosts.begin(), result.hosts.end(), host) == result.hosts.end()) {
      result.hosts.push_back(std::move(host));
    }
  }
  if (round.stopRequested()) result.error = DiscoveryError::stopped;
  return result;
}

}  // namespace lanhaul::discovery
