/*
 * Decides by text alone, without looking at the file system, whether a name or path is acceptable.
 * The path checks split at "/" through allParts() and differ in what they allow as an empty
 * component.
 */
#include "path_rules.h"

namespace lanhaul {
namespace {

// Calls `part` for every "/"-separated component, empty ones included.
template <typename F>
bool allParts(std::string_view path, F part) {
  // "a//b/" gives "a", "", "b" and ""; an empty path gives one empty part.
  for (;;) {
    const auto next = path.find('/');
    if (!part(path.substr(0, next))) return false;
    if (next == std::string_view::npos) return true;
    path.remove_prefix(next + 1);
  }
}

bool hasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

bool isSafeName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !hasNul(name);
}

bool isSafeRelativePath(std::string_view path) {
  return allParts(path, [](std::string_view p) { return p.empty() || isSafeName(p); });
}

bool isSafeRemotePath(std::string_view path) {
  if (path.empty()) return true;
  // isSafeRelativePath() lets empty components pass, so a leading or doubled "/" has to be refused
  // here.
  if (path.front() == '/' || path.find("//") != std::string_view::npos) return false;
  return isSafeRelativePath(path);
}

bool isSafeLocalPath(std::string_view path) {
  if (path.empty() || hasNul(path)) return false;
  return allParts(path, [](std::string_view p) { return p != "." && p != ".."; });
}

}  // namespace lanhaul
