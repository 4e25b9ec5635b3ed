#include "smb_url.h"

#include <cctype>
#include <cstdlib>

namespace lanhaul {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False for a "%" without two hex digits after it, also at the end of the input; *out then holds
// what was decoded up to there.
bool percentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    const int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
    const int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    // "%4A" gives 4 * 16 + 10 = 74, "J". The two skipped digits and the loop's own step together
    // pass the whole escape.
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

bool parseHostSpec(std::string_view text, std::string* host, std::string* error) {
  std::string_view name = text, port;
  // Splitting at the last colon leaves an earlier one in name, where the character check refuses
  // it.
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    name = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (name.empty()) {
    *error = "no host name in \"" + std::string(text) + "\"";
    return false;
  }
  for (const char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) {
      *error = "\"" + std::string(name) + "\" is not a host name or IPv4 address";
      return false;
    }
  }
  // Asks text rather than port: "nas" and "nas:" both leave port empty, but only the second is an
  // error.
  if (text.find(':') != std::string_view::npos) {
    unsigned long value = 0;
    // At most five digits keeps strtoul() from overflowing; the range check below then refuses 0
    // or 70000.
    bool digits = !port.empty() && port.size() <= 5;
    for (const char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) value = std::strtoul(std::string(port).c_str(), nullptr, 10);
    if (!digits || value == 0 || value > 65535) {
      *error = "bad port \"" + std::string(port) + "\"";
      return false;
    }
    *host = std::string(name);
    // Compared as a number, so "nas:00445" is kept as plain "nas".
    if (value != 445) *host += ":" + std::to_string(value);
    return true;
  }
  *host = std::string(name);
  return true;
}

bool parseSmbUrl(std::string_view text, SmbUrl* url, std::string* error) {
  constexpr std::string_view kScheme = "smb://";
  if (text.substr(0, kScheme.size()) != kScheme) {
    *error = "not an smb:// address: \"" + std::string(text) + "\"";
    return false;
  }
  std::string_view rest = text.substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string_view hostPart = rest.substr(0, slash);
  // Must come before parseHostSpec(), whose messages quote their input and would show the
  // password.
  if (hostPart.find('@') != std::string_view::npos) {
    *error = "no user or password in the address; put them in a file for --auth";
    return false;
  }
  if (!parseHostSpec(hostPart, &url->host, error)) return false;
  // *url is filled as parsing goes on: after a bad component it holds the host and the components
  // before that one.
  url->share.clear();
  url->path.clear();
  if (slash == std::string_view::npos) return true;
  rest.remove_prefix(slash + 1);
  std::string decoded;
  bool first = true;
  while (!rest.empty()) {
    const auto next = rest.find('/');
    const std::string_view part = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    if (part.empty()) continue;
    // Splitting comes before decoding and the check after it, so "a%2Fb" reaches isSafeName() as
    // the single name "a/b".
    if (!percentDecode(part, &decoded) || !isSafeName(decoded)) {
      *error = "bad name \"" + std::string(part) + "\" in \"" + std::string(text) + "\"";
      return false;
    }
    if (first) {
      url->share = decoded;
      first = false;
    } else {
      if (!url->path.empty()) url->path += '/';
      url->path += decoded;
    }
  }
  return true;
}

std::string encodeComponent(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    // Unsigned, because a negative char would break isalnum() and the table index; byte 0xC3
    // becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string machineUrl(std::string_view host) {
  return "smb://" + std::string(host) + "/";
}

std::string shareUrl(std::string_view host, std::string_view share, std::string_view remotePath) {
  std::string url = "smb://" + std::string(host) + "/" + encodeComponent(share);
  while (!remotePath.empty()) {
    const auto next = remotePath.find('/');
    const std::string_view part = remotePath.substr(0, next);
    remotePath = next == std::string_view::npos ? std::string_view() : remotePath.substr(next + 1);
    if (!part.empty()) url += "/" + encodeComponent(part);
  }
  return url;
}

// "a/b//" gives "b"; an empty path or one of slashes alone gives an empty string.
std::string lastComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace lanhaul
