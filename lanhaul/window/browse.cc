#include "browse.h"

#include <cinttypes>
#include <cstdio>

namespace lanhaul::window {

namespace {

// The end of the host/share prefix: the second "/", or npos.
std::size_t shareEnd(const std::string& path) {
  const std::size_t first = path.find('/');
  return first == std::string::npos ? std::string::npos : path.find('/', first + 1);
}

}  // namespace

ShareRecord* findShare(const ShareList& shares, const std::string& path) {
  const std::size_t end = shareEnd(path);
  const std::string prefix = end == std::string::npos ? path : path.substr(0, end);
  for (const auto& rec : shares) {
    if (prefix.size() == rec->host.size() + 1 + rec->shareName.size() &&
        prefix.compare(0, rec->host.size(), rec->host) == 0 && prefix[rec->host.size()] == '/' &&
        prefix.compare(rec->host.size() + 1, std::string::npos, rec->shareName) == 0) {
      return rec.get();
    }
  }
  return nullptr;
}

std::string pathInShare(const std::string& path) {
  const std::size_t end = shareEnd(path);
  return end == std::string::npos ? std::string() : path.substr(end + 1);
}

const DirectoryEntry* resolveDirectory(const ShareList& shares, const std::string& path) {
  const ShareRecord* share = findShare(shares, path);
  if (!share || !share->tree) return nullptr;
  const DirectoryEntry* dir = share->tree.get();
  std::string rest = pathInShare(path);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string component = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    for (const auto& child : dir->children) {
      if (child->isDirectory() && child->name == component) {
        dir = static_cast<const DirectoryEntry*>(child.get());
        break;
      }
    }
  }
  return dir;
}

std::string collapseParent(std::string path) {
  // Only a last component that is "..": a folder may be named "a..".
  const bool parent = path == ".." || (path.size() > 2 && path.compare(path.size() - 3, 3, "/..") == 0);
  if (!parent) return path;
  for (int i = 0; i < 2; ++i) {
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return path;
}

std::string formatSize(uint64_t n) {
  const char* unit = "B";
  uint64_t shown = n;
  if (n >> 32 != 0) {
    shown = n >> 30;
    unit = "GB";
  } else if (n >= (uint64_t{4} << 20)) {
    shown = n >> 20;
    unit = "MB";
  } else if (n >= (uint64_t{4} << 10)) {
    shown = n >> 10;
    unit = "KB";
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64 " %s", static_cast<int64_t>(shown), unit);
  return buf;
}

std::vector<FileRow> fileRows(const DirectoryEntry* dir) {
  std::vector<FileRow> rows;
  if (!dir) return rows;
  rows.push_back({"", "..", kTypeDirectory, " "});
  for (const auto& child : dir->children) {
    rows.push_back({"", child->name, child->isDirectory() ? kTypeDirectory : kTypeFile, formatSize(child->size())});
  }
  return rows;
}

const Entry* findChild(const DirectoryEntry& dir, const std::string& name) {
  for (const auto& child : dir.children) {
    if (child->name == name) return child.get();
  }
  return nullptr;
}

}  // namespace lanhaul::window
