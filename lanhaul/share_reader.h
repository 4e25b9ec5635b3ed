// lanhaul/share_reader: the three requests the downloads and the scans make
// of a share, as an interface. HelperClient serves them from a real server
// through a helper process; the tests put a scripted reader beside it for
// the failure orders a real server cannot be steered into (a retry that
// lands behind a folder's time job, a listing naming ".." or "a/b").
//
// Thread safety: one reader belongs to one thread, like a HelperClient.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "error.h"
#include "model.h"

namespace lanhaul {

struct RemoteInfo {
  bool isFolder = false;
  uint64_t size = 0;
  FileTimes times;
};

class ShareReader {
 public:
  virtual ~ShareReader() = default;

  // The folder at `url` as a tree named "root" (depth 0: every level, up to
  // kMaxTreeDepth; 1: its own entries). Folders inside it that could not be
  // listed, or were not because of a loop or a bound, come back marked
  // (DirectoryEntry::state); folders carry the server's ids.
  virtual Error list(const std::string& url, uint32_t depth, std::unique_ptr<DirectoryEntry>* out) = 0;
  virtual Error stat(const std::string& url, RemoteInfo* out) = 0;
  // Reads up to `length` bytes from `offset` and hands them to `sink` in
  // chunks of at most 1 MiB. A sink that returns false aborts the read (a
  // stop).
  using DataSink = std::function<bool(const char* data, std::size_t n)>;
  virtual Error read(const std::string& url, uint64_t offset, uint64_t length, const DataSink& sink) = 0;
};

}  // namespace lanhaul
