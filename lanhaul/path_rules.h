// lanhaul/path_rules: which names and paths lanhaul accepts, in one place.
// Names from a remote listing and paths of download jobs are never trusted:
// everything that is written locally or asked of a server passes here.
//
// Thread safety: plain functions.
#pragma once

#include <string_view>

namespace lanhaul {

// One plain name: not empty, not "." or "..", without "/" or NUL. A
// backslash is an ordinary character of a Linux file name.
bool isSafeName(std::string_view name);

// A "/"-separated path whose every non-empty component is a safe name.
bool isSafeRelativePath(std::string_view path);

// A path inside a share: relative, no "//", every component a safe name;
// empty is the share itself, a final "/" marks a folder.
bool isSafeRemotePath(std::string_view path);

// A job's local path: not empty, no NUL, no "." or ".." component (empty
// components and a leading "/" are allowed: it usually starts with the
// user's absolute target folder).
bool isSafeLocalPath(std::string_view path);

}  // namespace lanhaul
