// lanhaul/credentials: the login lanhaul uses for every server: anonymous
// (guest) unless an authentication file in smbclient's -A format names one:
//   username = NAME
//   password = SECRET
//   domain   = WORKGROUP
// The password is handed to the helper processes through their pipe only; it
// never goes into a log, a status text, the cache, an error message, a
// command line or an environment.
//
// Thread safety: plain values and functions.
#pragma once

#include <string>

namespace lanhaul {

struct Credentials {
  std::string user;  // empty: anonymous
  std::string password;
  std::string domain;
};

// Reads an authentication file. False with a message (which never contains
// the file's contents) on a file that cannot be read or has no user name.
bool readAuthFile(const std::string& path, Credentials* out, std::string* error);

}  // namespace lanhaul
