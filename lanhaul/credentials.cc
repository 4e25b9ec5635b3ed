/*
 * Reads a login from a file of "key = value" lines. readAuthFile collects into a local Credentials
 * and hands it over only once a user name is known, so after a failure the caller's value is as it
 * was.
 */
#include "credentials.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

namespace lanhaul {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool readAuthFile(const std::string& path, Credentials* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the authentication file " + path + ": " + std::strerror(errno);
    return false;
  }
  Credentials c;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view l = trim(line);
    const auto eq = l.find('=');
    if (l.empty() || l.front() == '#' || eq == std::string_view::npos) continue;
    const std::string_view key = trim(l.substr(0, eq));
    // Only the first = splits the line, so "password = a=b" gives the value "a=b". Blanks around a
    // value are lost, and a repeated key keeps its last value.
    const std::string value(trim(l.substr(eq + 1)));
    if (key == "username") {
      c.user = value;
    } else if (key == "password") {
      c.password = value;
    } else if (key == "domain") {
      c.domain = value;
    }
  }
  if (c.user.empty()) {
    *error = "the authentication file " + path + " names no user (a line \"username = NAME\")";
    return false;
  }
  *out = std::move(c);
  return true;
}

}  // namespace lanhaul
