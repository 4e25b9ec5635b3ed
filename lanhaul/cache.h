// lanhaul/cache: the share cache ".orv_pc_cache", the list of known shares
// kept between runs: for every share its name and then its host, as strings
// with a length prefix (one byte below 255; 0xFF and a 16-bit length up to
// 65,533; 0xFF, 0xFFFF and a 32-bit length beyond; little-endian), and the
// string "the-end-of-this-list" after the last share.
//
// Reading stops at the terminator, at the end of the data, or at a length
// that runs past the end, keeping the pairs read so far. Writing goes to a
// new temporary file of a random name in the same folder that is renamed
// over the old cache, so a crash or a full disk while writing leaves the
// old cache as it was.
//
// Thread safety: plain functions without shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lanhaul {

inline constexpr const char* kCacheFileName = ".orv_pc_cache";
inline constexpr std::string_view kCacheTerminator = "the-end-of-this-list";

struct CachedShare {
  std::string shareName;
  std::string host;
  bool operator==(const CachedShare&) const = default;
};

// Appends one string in the cache's encoding.
void appendCacheString(std::string& out, std::string_view s);

// Every complete pair before the terminator (or before the data ends or
// turns bad). `complete` tells whether the terminator was reached.
std::vector<CachedShare> parseCache(std::string_view bytes, bool* complete = nullptr);

std::string formatCache(const std::vector<CachedShare>& shares);

// A missing or unreadable file gives no shares.
std::vector<CachedShare> loadCache(const std::string& path);

// 0, or the errno of the failed step (the old file is then unchanged).
int saveCache(const std::string& path, const std::vector<CachedShare>& shares);

}  // namespace lanhaul
