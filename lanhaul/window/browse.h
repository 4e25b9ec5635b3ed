// lanhaul/window: browsing the scanned shares by a text path, without the
// network. A path is host, share name and folder names joined by "/"
// (host/share/dir/sub), in the file-name encoding of the system; the trees
// are the ones the scan threads attached to the share list.
//
// Thread safety: pure functions over the share list; called on the window
// thread, which alone attaches trees and changes the list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model.h"

namespace lanhaul::window {

using ShareList = std::vector<std::unique_ptr<ShareRecord>>;

// The first record whose host + "/" + shareName equals the path up to its
// second "/" (the whole path when it has fewer); null when none does.
ShareRecord* findShare(const ShareList& shares, const std::string& path);

// The text behind the path's second "/", or "" when there is none.
std::string pathInShare(const std::string& path);

// The folder the path names inside its share's tree. A component that names
// no folder leaves the walk where it is (host/share/missing/sub finds the
// top-level sub). Null when the share is unknown or not scanned yet.
const DirectoryEntry* resolveDirectory(const ShareList& shares, const std::string& path);

// A path whose last component is ".." loses its last two components (host/share/a/..
// becomes host/share; a path without "/" becomes ""); others stay.
std::string collapseParent(std::string path);

using lanhaul::formatSize;

// One row of the file list: the first (unnamed) cell, name, type, size.
struct FileRow {
  std::string mark;
  std::string name;  // file-name encoding
  std::string type;  // "Directory" or "File"
  std::string size;
  bool operator==(const FileRow&) const = default;
};

inline constexpr const char* kTypeDirectory = "Directory";
inline constexpr const char* kTypeFile = "File";

// The ".." row, then every child in listing order; nothing for no folder.
// A folder that could not be read has its mark ("access denied", "login
// needed") as its size; one cut at a bound has the mark after its size.
std::vector<FileRow> fileRows(const DirectoryEntry* dir);

// `name` with the folder's mark after it in parentheses, when it has one.
std::string markedName(const std::string& name, const DirectoryEntry* dir);

// The child of `dir` named `name`, or null.
const Entry* findChild(const DirectoryEntry& dir, const std::string& name);

}  // namespace lanhaul::window
