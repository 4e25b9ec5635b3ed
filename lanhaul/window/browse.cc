/*
 * Maps a text path such as host/share/dir onto the scanned trees and turns the folder found there
 * into list rows. The first two components select a share record; the remaining ones are walked
 * down through that record's tree. The folder that resolveDirectory finds is what fileRows,
 * markedName and findChild work on. Returned pointers refer into the share list and its trees, so
 * they last only as long as the list keeps those records and trees.
 */
#include "browse.h"


namespace lanhaul::window {

namespace {

// The end of the host/share prefix: the second "/", or npos.
std::size_t shareEnd(const std::string& path) {
  // In nas/music/a the slashes are at 3 and 9, so the result is 9; nas/music and nas both give
  // npos.
  const std::size_t first = path.find('/');
  return first == std::string::npos ? std::string::npos : path.find('/', first + 1);
}

}  // namespace

ShareRecord* findShare(const ShareList& shares, const std::string& path) {
  const std::size_t end = shareEnd(path);
  const std::string prefix = end == std::string::npos ? path : path.substr(0, end);
  for (const auto& rec : shares) {
    // The length test comes first so that the index host.size() is in range: nas and music need
    // exactly 3 + 1 + 5 = 9 characters.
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
  // Each pass cuts one component off the front, matched or not, so the loop ends: a/b gives
  // component a and rest b. A doubled slash yields an empty component, which is looked up like any
  // other name.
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
  // The first pass drops the "..", the second the folder before it; nas/.. becomes nas, then "".
  for (int i = 0; i < 2; ++i) {
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return path;
}

std::vector<FileRow> fileRows(const DirectoryEntry* dir) {
  std::vector<FileRow> rows;
  if (!dir) return rows;
  rows.push_back({"", "..", kTypeDirectory, " "});
  for (const auto& child : dir->children) {
    std::string size = formatSize(child->size());
    if (child->isDirectory()) {
      // A folder that could not be read shows why instead of a size of 0.
      const ListState state = static_cast<const DirectoryEntry&>(*child).state;
      if (isUnreadable(state)) {
        size = listStateText(state);
      } else if (state != ListState::complete) {
        size += " (" + std::string(listStateText(state)) + ")";
      }
    }
    rows.push_back({"", child->name, child->isDirectory() ? kTypeDirectory : kTypeFile, std::move(size)});
  }
  return rows;
}

std::string markedName(const std::string& name, const DirectoryEntry* dir) {
  // Null is accepted, so an unresolved path is labelled with its plain text.
  if (!dir || dir->state == ListState::complete) return name;
  return name + " (" + listStateText(dir->state) + ")";
}

const Entry* findChild(const DirectoryEntry& dir, const std::string& name) {
  for (const auto& child : dir.children) {
    if (child->name == name) return child.get();
  }
  return nullptr;
}

}  // namespace lanhaul::window
