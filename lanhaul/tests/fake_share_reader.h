// lanhaul/tests: a scripted share for the failure orders a real server
// cannot be steered into. Folders list the names they are given (".." or
// "a/b" included), files hold bytes, and a script of failures makes chosen
// requests fail the next N times (a read also only where it covers one
// offset: "path@offset", a bad spot in the file).
// Every request is logged as "L path", "S path" or "R path@offset"; reads
// may be slowed down, and the most reads at once are counted. One FakeShare
// serves every reader the engine makes, from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "share_reader.h"
#include "smb_url.h"

namespace lanhaul::testing {

class FakeShare {
 public:
  struct Node {
    bool folder = false;
    std::string data;
    FileTimes times;
    uint64_t id = 0;
    std::vector<std::string> names;  // a folder's listing, in order
  };

  // Paths inside the share, "/"-separated, "" for the share itself.
  void folder(const std::string& path, FileTimes t, std::vector<std::string> names, uint64_t id = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node& n = nodes_[path];
    n.folder = true;
    n.times = t;
    n.id = id;
    n.names = std::move(names);
  }
  void file(const std::string& path, std::string data, FileTimes t = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node& n = nodes_[path];
    n.data = std::move(data);
    n.times = t;
  }
  // The next `times` requests of kind `op` ('L', 'S' or 'R') for `path` fail with `e`.
  void failNext(char op, const std::string& path, Error e, int times = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = path.rfind('@');
    if (at == std::string::npos) {
      failures_.push_back({op, path, UINT64_MAX, e, times});
    } else {
      failures_.push_back({op, path.substr(0, at), std::stoull(path.substr(at + 1)), e, times});
    }
  }
  // Every read takes this long (before its bytes are handed over).
  void slowReads(std::chrono::milliseconds d) { readDelay_ = d; }
  // The most reads that were running at one time.
  int mostReadsAtOnce() const { return mostReads_.load(); }
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

  std::unique_ptr<ShareReader> reader();

 private:
  struct Failure {
    char op;
    std::string path;
    uint64_t at;  // a read's bad spot, or UINT64_MAX: any read
    Error error;
    int left;
  };
  friend class FakeReader;

  // The request's path and its scripted failure, if any (mutex_ held).
  bool take(char op, const std::string& url, std::string* path, Error* e, uint64_t offset = 0,
            uint64_t length = 0) {
    SmbUrl u;
    std::string error;
    *path = parseSmbUrl(url, &u, &error) ? u.path : url;
    log_.push_back(std::string(1, op) + " " + *path + (op == 'R' ? "@" + std::to_string(offset) : ""));
    for (Failure& f : failures_) {
      const bool covered = f.at == UINT64_MAX || (f.at >= offset && f.at - offset < length);
      if (f.op == op && f.path == *path && covered && f.left > 0) {
        --f.left;
        *e = f.error;
        return true;
      }
    }
    return false;
  }

  void build(const std::string& path, const Node& n, uint32_t depth, DirectoryEntry* dir) {
    dir->times = n.times;
    dir->fileId = n.id;
    for (const std::string& name : n.names) {
      const std::string childPath = path.empty() ? name : path + "/" + name;
      const auto it = nodes_.find(childPath);
      if (it == nodes_.end() || !it->second.folder) {
        const uint64_t size = it == nodes_.end() ? 0 : it->second.data.size();
        dir->children.push_back(
            std::make_unique<FileEntry>(name, size, it == nodes_.end() ? FileTimes{} : it->second.times));
        continue;
      }
      auto sub = std::make_unique<DirectoryEntry>(name, it->second.times);
      sub->fileId = it->second.id;
      if (depth != 1) build(childPath, it->second, depth == 0 ? 0 : depth - 1, sub.get());
      dir->children.push_back(std::move(sub));
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;
  std::vector<Failure> failures_;
  std::vector<std::string> log_;
  std::chrono::milliseconds readDelay_{0};
  std::atomic<int> reads_{0}, mostReads_{0};
};

class FakeReader final : public ShareReader {
 public:
  explicit FakeReader(FakeShare& share) : s_(share) {}

  Error list(const std::string& url, uint32_t depth, std::unique_ptr<DirectoryEntry>* out) override {
    std::lock_guard<std::mutex> lock(s_.mutex_);
    std::string path;
    Error e;
    if (s_.take('L', url, &path, &e)) return e;
    const auto it = s_.nodes_.find(path);
    if (it == s_.nodes_.end()) return Error::remote(ENOENT);
    if (!it->second.folder) return Error::remote(ENOTDIR);
    auto root = std::make_unique<DirectoryEntry>("root");
    s_.build(path, it->second, depth, root.get());
    *out = std::move(root);
    return {};
  }

  Error stat(const std::string& url, RemoteInfo* out) override {
    std::lock_guard<std::mutex> lock(s_.mutex_);
    std::string path;
    Error e;
    if (s_.take('S', url, &path, &e)) return e;
    const auto it = s_.nodes_.find(path);
    if (it == s_.nodes_.end()) return Error::remote(ENOENT);
    out->isFolder = it->second.folder;
    out->size = it->second.data.size();
    out->times = it->second.times;
    return {};
  }

  Error read(const std::string& url, uint64_t offset, uint64_t length, const DataSink& sink) override {
    std::string data;
    const int now = ++s_.reads_;
    struct Done {
      std::atomic<int>& reads;
      ~Done() { --reads; }
    } done{s_.reads_};
    for (int most = s_.mostReads_.load(); now > most && !s_.mostReads_.compare_exchange_weak(most, now);) {
    }
    if (s_.readDelay_.count() > 0) std::this_thread::sleep_for(s_.readDelay_);
    {
      std::lock_guard<std::mutex> lock(s_.mutex_);
      std::string path;
      Error e;
      if (s_.take('R', url, &path, &e, offset, length)) return e;
      const auto it = s_.nodes_.find(path);
      if (it == s_.nodes_.end()) return Error::remote(ENOENT);
      if (offset < it->second.data.size()) data = it->second.data.substr(offset, length);
    }
    if (!data.empty() && !sink(data.data(), data.size())) return Error::stopped();
    return {};
  }

 private:
  FakeShare& s_;
};

inline std::unique_ptr<ShareReader> FakeShare::reader() {
  return std::make_unique<FakeReader>(*this);
}

}  // namespace lanhaul::testing
