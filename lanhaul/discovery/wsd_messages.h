// lanhaul/discovery: WS-Discovery messages, built and read.
//
// SOAP 1.2 envelopes over UDP (Probe, Resolve and their matches) and the
// device-profile metadata Get over HTTP. Readers take untrusted bytes and
// keep only what the round needs; an answer counts only when its RelatesTo
// names the message we sent and its Action is the one expected.
//
// Thread safety: plain functions over values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanhaul::discovery::wsd {

inline constexpr const char* kMulticastGroup = "239.255.255.250";
inline constexpr uint16_t kPort = 3702;

// A fresh "urn:uuid:..." from the kernel's random source.
std::string newMessageId();

std::string buildProbe(std::string_view messageId);
std::string buildResolve(std::string_view messageId, std::string_view endpoint);
std::string buildGet(std::string_view messageId, std::string_view endpoint);

enum class MatchKind { probe, resolve };

struct Match {
  std::string endpoint;             // wsa:Address, e.g. "urn:uuid:..."
  std::vector<std::string> xaddrs;  // transport addresses, possibly none
  bool computer = false;            // Types names pub:Computer
};

struct Matches {
  MatchKind kind = MatchKind::probe;
  std::string relatesTo;  // the MessageID this answers; the caller checks it is ours
  std::vector<Match> matches;
};

// The text of the first RelatesTo element in a datagram, found without
// parsing it (empty when there is none): a datagram that relates to none of
// our messages is dropped before the full read. The full read checks again.
std::string_view quickRelatesTo(std::string_view packet);

// Reads a ProbeMatches or ResolveMatches datagram; nullopt for anything else.
std::optional<Matches> readMatches(std::string_view packet);

// As readMatches, keeping the matches only when the packet is of `kind` and
// relates to `ourMessageId`.
std::vector<Match> parseMatches(std::string_view packet, MatchKind kind, std::string_view ourMessageId);

struct HttpUrl {
  std::string address;  // dotted IPv4
  uint16_t port = 80;
  std::string path;  // starts with "/"
};

// Accepts only "http://A.B.C.D[:port]/path" with a plain printable path.
std::optional<HttpUrl> parseXAddr(std::string_view xaddr);

// The HTTP request for a metadata Get.
std::string buildHttpPost(const HttpUrl& url, std::string_view body);

// The body of an HTTP/1.x 200 response (Content-Length, chunked, or up to the
// end of the connection); nullopt for anything else or when incomplete.
// `complete` is set when the response is known to be whole already
// (Content-Length or last chunk seen), so that reading can stop.
std::optional<std::string> parseHttpResponse(std::string_view raw, bool connectionClosed,
                                             bool* complete = nullptr);

struct Computer {
  std::string name;
  std::string workgroup;  // workgroup or domain
};

// Reads a GetResponse: the pub:Computer text of the host relationship,
// "NAME/Workgroup:GROUP" or "NAME/Domain:DOMAIN". nullopt for anything that
// does not relate to `ourMessageId` or names no usable computer.
std::optional<Computer> parseMetadata(std::string_view body, std::string_view ourMessageId);

// A name that is safe to use as a machine name in \\host\share paths.
bool plausibleHostName(std::string_view name);

}  // namespace lanhaul::discovery::wsd
