// lanhaul/smb_url: smb:// addresses and the names inside them.
//
// Hosts are kept as "HOST" or "HOST:PORT" (the port only when it is not
// 445). Names from a remote listing are never trusted as local paths:
// isSafeName() (path_rules.h) refuses everything that is not one plain
// file name here.
//
// Thread safety: plain functions.
#pragma once

#include <string>
#include <string_view>

#include "path_rules.h"

namespace lanhaul {

struct SmbUrl {
  std::string host;   // "HOST" or "HOST:PORT"
  std::string share;  // empty for the machine itself
  std::string path;   // inside the share, components joined by "/", no slash at either end
};

// Reads "smb://HOST[:PORT][/SHARE[/PATH]]" (percent escapes in share and path
// are decoded). False with a message in *error for anything else.
bool parseSmbUrl(std::string_view text, SmbUrl* url, std::string* error);

// Reads "HOST[:PORT]" as given on the command line.
bool parseHostSpec(std::string_view text, std::string* host, std::string* error);

// Percent-encodes everything but letters, digits and "-._~".
std::string encodeComponent(std::string_view name);

// "smb://HOST/" for the machine, or the share with an inside path of
// "/"-separated components (empty ones are skipped), each encoded.
std::string machineUrl(std::string_view host);
std::string shareUrl(std::string_view host, std::string_view share, std::string_view remotePath = "");

// The last component of a "/"-separated path (trailing slashes ignored).
std::string lastComponent(std::string_view path);

}  // namespace lanhaul
