/*
 * Writes the SOAP messages of a WS-Discovery exchange and reads what comes back. A Probe or
 * Resolve goes out under an id from newMessageId; quickRelatesTo picks the datagrams that answer
 * it, and readMatches parses them into endpoints and transport addresses. parseXAddr turns such an
 * address into a URL, buildHttpPost wraps the Get for it, and parseHttpResponse and then
 * parseMetadata extract the computer's name. The message id ties an answer to its request, so the
 * caller must keep each id until the answer is read. The functions hold no state between calls.
 */
#include "wsd_messages.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "discovery_xml.h"

namespace lanhaul::discovery::wsd {
namespace {

// Received elements are matched on these namespace texts, character for character, and not on
// prefixes, which each sender chooses for itself.
constexpr std::string_view kSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kWsa = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
// Also the stem of the Probe, Resolve, ProbeMatches and ResolveMatches action names, which are
// made by appending to it.
constexpr std::string_view kWsd = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
// Also the stem of the Relationship dialect and the host type that parseMetadata looks for.
constexpr std::string_view kWsdp = "http://schemas.xmlsoap.org/ws/2006/02/devprof";
constexpr std::string_view kWsx = "http://schemas.xmlsoap.org/ws/2004/09/mex";
constexpr std::string_view kPub = "http://schemas.microsoft.com/windows/pub/2005/07";
constexpr std::string_view kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr std::string_view kAnonymous = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr std::string_view kGet = "http://schemas.xmlsoap.org/ws/2004/09/transfer/Get";
constexpr std::string_view kGetResponse = "http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse";

constexpr size_t kMaxMatches = 64;
// Longer values are dropped and not cut: an overlong endpoint loses its match, an overlong
// transport address only itself.
constexpr size_t kMaxField = 512;  // endpoint addresses, transport addresses, names

// Strips the four XML blanks. The result is a view into the argument, so it lives no longer than
// that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Splits the blank-separated lists of Types and XAddrs into views of `s`; runs of blanks give no
// empty entries.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    const size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Refuses blanks as well as control characters. parseXAddr relies on this for the path, which goes
// into the request line, where a space or line break would change the request. Bytes from 0x80 up
// and the empty string pass.
bool printable(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x21 || c == 0x7F) return false;
  }
  return true;
}

// `to` and `messageId` are escaped here, but `action`, `extraHeader` and `body` go in as they are,
// so a caller must escape any foreign text it puts in them. The prefixes declared here are the
// ones those fragments use.
std::string envelope(std::string_view to, std::string_view action, std::string_view messageId,
                     std::string_view extraHeader, std::string_view body) {
  std::string m;
  m += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  m += "<soap:Envelope xmlns:soap=\"";
  m += kSoap;
  m += "\" xmlns:wsa=\"";
  m += kWsa;
  m += "\" xmlns:wsd=\"";
  m += kWsd;
  m += "\" xmlns:wsdp=\"";
  m += kWsdp;
  m += "\"><soap:Header><wsa:To>";
  m += xmlEscape(to);
  m += "</wsa:To><wsa:Action>";
  m += action;
  m += "</wsa:Action><wsa:MessageID>";
  m += xmlEscape(messageId);
  m += "</wsa:MessageID>";
  m += extraHeader;
  m += "</soap:Header>";
  if (body.empty()) {
    m += "<soap:Body/>";
  } else {
    m += "<soap:Body>";
    m += body;
    m += "</soap:Body>";
  }
  m += "</soap:Envelope>";
  return m;
}

// The envelope's header checks shared by every answer we read: the Action
// and that it relates to our message. Returns the Body element or -1.
int checkedBody(const XmlDocument& doc, std::string_view action, std::string_view ourMessageId) {
  const XmlElement& root = doc.at(0);
  if (root.ns != kSoap || root.local != "Envelope") return -1;
  const int header = doc.child(0, kSoap, "Header");
  const int body = doc.child(0, kSoap, "Body");
  if (header < 0 || body < 0) return -1;
  const int act = doc.child(header, kWsa, "Action");
  const int rel = doc.child(header, kWsa, "RelatesTo");
  if (act < 0 || rel < 0) return -1;
  if (trim(doc.at(act).text) != action) return -1;
  // An empty id of ours is refused outright, or it would match an answer whose RelatesTo is empty.
  if (ourMessageId.empty() || trim(doc.at(rel).text) != ourMessageId) return -1;
  return body;
}

}  // namespace

std::string newMessageId() {
  unsigned char b[16] = {};
  size_t got = 0;
  while (got < sizeof b) {
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Sets the version and variant bits of a random (version 4) UUID: the third group starts with 4,
  // the fourth with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // The text takes 9 characters of prefix and 36 of UUID, 46 bytes with the terminator.
  char text[64];
  std::snprintf(text, sizeof text,
                "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string buildProbe(std::string_view messageId) {
  // wsdd compares the Types text exactly: "wsdp:Device" alone gets answers.
  return envelope(kDiscoveryTo, std::string(kWsd) + "/Probe", messageId, {},
                  "<wsd:Probe><wsd:Types>wsdp:Device</wsd:Types></wsd:Probe>");
}

// The endpoint is text from another machine's answer, so it is escaped before it goes into the
// body.
std::string buildResolve(std::string_view messageId, std::string_view endpoint) {
  return envelope(kDiscoveryTo, std::string(kWsd) + "/Resolve", messageId, {},
                  "<wsd:Resolve><wsa:EndpointReference><wsa:Address>" + xmlEscape(endpoint) +
                      "</wsa:Address></wsa:EndpointReference></wsd:Resolve>");
}

// Unlike the multicast messages, this one is addressed to the endpoint itself. The anonymous
// ReplyTo asks for the answer in the HTTP response to the same request.
std::string buildGet(std::string_view messageId, std::string_view endpoint) {
  return envelope(endpoint, kGet, messageId,
                  "<wsa:ReplyTo><wsa:Address>" + std::string(kAnonymous) + "</wsa:Address></wsa:ReplyTo>",
                  {});
}

// A plain text search that spares the caller an XML parse for datagrams answering somebody else.
// The result is only a hint: entities are not decoded and the namespace is not checked, which
// readMatches does afterwards. The view points into `packet`.
std::string_view quickRelatesTo(std::string_view packet) {
  constexpr std::string_view name = "RelatesTo";
  for (size_t at = packet.find(name); at != std::string_view::npos; at = packet.find(name, at + 1)) {
    // An element's start tag: "<RelatesTo" or "<prefix:RelatesTo", then a blank or ">".
    if (at == 0 || (packet[at - 1] != '<' && packet[at - 1] != ':')) continue;
    const size_t after = at + name.size();
    if (after >= packet.size() || (packet[after] != '>' && packet[after] != ' ' && packet[after] != '\t' &&
                                   packet[after] != '\r' && packet[after] != '\n'))
      continue;
    const size_t open = packet.find('>', after);
    if (open == std::string_view::npos) return {};
    const size_t close = packet.find('<', open + 1);
    if (close == std::string_view::npos) return {};
    // At most 2,048 bytes are looked at, blanks around the id included, so a huge text costs
    // little.
    return trim(packet.substr(open + 1, std::min<size_t>(close - open - 1, 4 * kMaxField)));
  }
  return {};
}

// Accepts either kind of answer and reports its kind and id, leaving it to the caller to compare
// them with what was sent. A fault in the envelope refuses the whole packet, while a faulty match
// is skipped and the others kept.
std::optional<Matches> readMatches(std::string_view packet) {
  const std::optional<XmlDocument> doc = parseXml(packet, XmlLimits{.maxInput = 64 * 1024});
  if (!doc) return std::nullopt;
  const XmlDocument& d = *doc;
  if (d.at(0).ns != kSoap || d.at(0).local != "Envelope") return std::nullopt;
  const int header = d.child(0, kSoap, "Header");
  const int body = d.child(0, kSoap, "Body");
  const int act = d.child(header, kWsa, "Action");
  const int rel = d.child(header, kWsa, "RelatesTo");
  if (body < 0 || act < 0 || rel < 0) return std::nullopt;
  Matches out;
  const std::string_view action = trim(d.at(act).text);
  if (action == std::string(kWsd) + "/ProbeMatches") {
    out.kind = MatchKind::probe;
  } else if (action == std::string(kWsd) + "/ResolveMatches") {
    out.kind = MatchKind::resolve;
  } else {
    return std::nullopt;
  }
  out.relatesTo = std::string(trim(d.at(rel).text));
  if (out.relatesTo.empty() || out.relatesTo.size() > kMaxField) return std::nullopt;
  const bool probe = out.kind == MatchKind::probe;
  const int matches = d.child(body, kWsd, probe ? "ProbeMatches" : "ResolveMatches");
  if (matches < 0) return std::nullopt;
  for (int m : d.at(matches).children) {
    // Counts the matches kept, not the elements seen.
    if (out.matches.size() >= kMaxMatches) break;
    const XmlElement& el = d.at(m);
    if (el.ns != kWsd || el.local != (probe ? "ProbeMatch" : "ResolveMatch")) continue;
    const int address = d.path(m, kWsa, {"EndpointReference", "Address"});
    if (address < 0) continue;
    Match match;
    match.endpoint = std::string(trim(d.at(address).text));
    if (match.endpoint.empty() || match.endpoint.size() > kMaxField || !printable(match.endpoint)) continue;
    if (const int types = d.child(m, kWsd, "Types"); types >= 0) {
      // A few types are enough to find pub:Computer; each one costs a walk up the tree.
      const std::vector<std::string_view> typeNames = words(d.at(types).text);
      for (size_t t = 0; t < typeNames.size() && t < 16; ++t) {
        const std::string_view qn = typeNames[t];
        // The prefix is looked up from the Types element, because the same prefix may be bound to
        // different namespaces elsewhere in the document.
        const auto resolved = d.resolveQName(types, qn);
        if (resolved && resolved->first == kPub && resolved->second == "Computer") match.computer = true;
      }
    }
    if (const int xaddrs = d.child(m, kWsd, "XAddrs"); xaddrs >= 0) {
      // A match without any transport address is still returned: the discovery round sends a
      // Resolve for such an endpoint.
      for (std::string_view x : words(d.at(xaddrs).text)) {
        if (x.size() <= kMaxField && match.xaddrs.size() < 8) match.xaddrs.emplace_back(x);
      }
    }
    out.matches.push_back(std::move(match));
  }
  return out;
}

std::vector<Match> parseMatches(std::string_view packet, MatchKind kind, std::string_view ourMessageId) {
  std::optional<Matches> m = readMatches(packet);
  // The empty id is tested by itself, so a caller without an id gets nothing.
  if (!m || m->kind != kind || ourMessageId.empty() || m->relatesTo != ourMessageId) return {};
  return std::move(m->matches);
}

std::optional<HttpUrl> parseXAddr(std::string_view xaddr) {
  constexpr std::string_view scheme = "http://";
  if (xaddr.size() > kMaxField || xaddr.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = xaddr.substr(scheme.size());
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  HttpUrl url;
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (!printable(url.path)) return std::nullopt;
  std::string_view host = authority;
  // A bracketed IPv6 address is split at its first colon as well, and what follows then fails as a
  // port number.
  const size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must use up the whole text, so "80x" and an empty port are refused, as are 0 and
    // 65536.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return std::nullopt;
    url.port = static_cast<uint16_t>(value);
  }
  const std::string hostText(host);
  in_addr addr{};
  // Only a numeric address passes and no name is looked up. The discovery round compares this text
  // with the sender's address.
  if (inet_pton(AF_INET, hostText.c_str(), &addr) != 1) return std::nullopt;
  url.address = hostText;
  return url;
}

std::string buildHttpPost(const HttpUrl& url, std::string_view body) {
  // The path and address go in unescaped, so `url` should come from parseXAddr, which checks both.
  // "Connection: close" lets a server that gives no length mark the end of its answer by closing.
  std::string r = "POST " + url.path + " HTTP/1.1\r\nHost: " + url.address + ":" + std::to_string(url.port) +
                  "\r\nContent-Type: application/soap+xml\r\nUser-Agent: lanhaul\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

// Can be called again and again on a growing buffer. An empty result covers both "not all here
// yet" and "malformed"; `complete` becomes true only together with a returned body.
std::optional<std::string> parseHttpResponse(std::string_view raw, bool connectionClosed, bool* complete) {
  if (complete) *complete = false;
  const size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string_view::npos || headEnd > 16 * 1024) return std::nullopt;
  const std::string_view head = raw.substr(0, headEnd);
  std::string_view body = raw.substr(headEnd + 4);
  const size_t lineEnd = head.find("\r\n");
  const std::string_view status = head.substr(0, lineEnd);
  // "HTTP/1.1 200" is 12 characters. If there is a 13th it must be a space, so that "2000" is not
  // taken for 200.
  if (status.size() < 12 || (status.substr(0, 9) != "HTTP/1.1 " && status.substr(0, 9) != "HTTP/1.0 ") ||
      status.substr(9, 3) != "200" || (status.size() > 12 && status[12] != ' ')) {
    return std::nullopt;
  }
  std::optional<size_t> contentLength;
  bool chunked = false;
  std::string_view headers =
      lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!headers.empty()) {
    const size_t e = headers.find("\r\n");
    const std::string_view line = headers.substr(0, e);
    headers = e == std::string_view::npos ? std::string_view() : headers.substr(e + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-length") {
      size_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
      // A repeated length is accepted if it says the same; two different ones leave the end of the
      // body unclear.
      if (contentLength && *contentLength != n) return std::nullopt;
      contentLength = n;
    } else if (name == "transfer-encoding") {
      if (value != "chunked") return std::nullopt;
      chunked = true;
    }
  }
  // Chunked coding comes before a Content-Length when both are present.
  if (chunked) {
    std::string out;
    for (;;) {
      const size_t e = body.find("\r\n");
      if (e == std::string_view::npos) return std::nullopt;
      std::string_view sizeText = body.substr(0, e);
      // Drops a chunk extension: "1a;x=y" leaves "1a", which is 26 bytes.
      sizeText = sizeText.substr(0, sizeText.find(';'));
      size_t n = 0;
      const auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), n, 16);
      // A chunk larger than everything received cannot be complete, and refusing it here keeps n +
      // 2 below from wrapping round.
      if (ec != std::errc() || end != sizeText.data() + sizeText.size() || n > raw.size())
        return std::nullopt;
      body.remove_prefix(e + 2);
      // The zero chunk ends the body; trailer lines after it are not read or waited for.
      if (n == 0) {
        if (complete) *complete = true;
        return out;
      }
      if (body.size() < n + 2 || body.substr(n, 2) != "\r\n") return std::nullopt;
      out.append(body.substr(0, n));
      body.remove_prefix(n + 2);
    }
  }
  if (contentLength) {
    // Bytes beyond the stated length are left out of the result.
    if (body.size() < *contentLength) return std::nullopt;
    if (complete) *complete = true;
    return std::string(body.substr(0, *contentLength));
  }
  // With neither a length nor chunks, only the close marks the end, so until then the body counts
  // as unfinished.
  if (!connectionClosed) return std::nullopt;
  if (complete) *complete = true;
  return std::string(body);
}

// Bars separators and wildcards that would give a name another meaning in a share path or pattern.
// The mDNS reader uses it too, and parseMetadata applies it to workgroups. Bytes from 0x80 up are
// allowed.
bool plausibleHostName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Walks from the Relationship section to a relationship of the host type and then to its Computer
// text. Entries lacking one of these are passed over; the first that has them all decides the
// result.
std::optional<Computer> parseMetadata(std::string_view body, std::string_view ourMessageId) {
  const std::optional<XmlDocument> doc = parseXml(body);
  if (!doc) return std::nullopt;
  const int b = checkedBody(*doc, kGetResponse, ourMessageId);
  if (b < 0) return std::nullopt;
  const std::string relationship = std::string(kWsdp) + "/Relationship";
  const std::string hostType = std::string(kWsdp) + "/host";
  for (int section : doc->descendants(b, kWsx, "MetadataSection")) {
    const std::string* dialect = doc->attribute(section, "Dialect");
    if (!dialect || trim(*dialect) != relationship) continue;
    for (int rel : doc->descendants(section, kWsdp, "Relationship")) {
      const std::string* type = doc->attribute(rel, "Type");
      if (!type || trim(*type) != hostType) continue;
      const int computer = doc->path(rel, kWsdp, {"Host"});
      const int value = computer < 0 ? -1 : doc->child(computer, kPub, "Computer");
      if (value < 0) continue;
      const std::string_view text = trim(doc->at(value).text);
      // "NAS/Workgroup:HOME" gives the name "NAS" and the workgroup "HOME". Plain "NAS", or any
      // other word after the slash, leaves the workgroup empty.
      const size_t slash = text.find('/');
      Computer c;
      c.name = std::string(text.substr(0, slash));
      if (slash != std::string_view::npos) {
        const std::string_view membership = text.substr(slash + 1);
        const size_t colon = membership.find(':');
        const std::string_view kindOf = membership.substr(0, colon);
        if (colon != std::string_view::npos && (kindOf == "Workgroup" || kindOf == "Domain")) {
          c.workgroup = std::string(membership.substr(colon + 1));
        }
      }
      if (!plausibleHostName(c.name)) return std::nullopt;
      // A bad workgroup is only cleared, since the host can be listed without one, whereas a bad
      // name discards the answer.
      if (!c.workgroup.empty() && !plausibleHostName(c.workgroup)) c.workgroup.clear();
      return c;
    }
  }
  return std::nullopt;
}

}  // namespace lanhaul::discovery::wsd
