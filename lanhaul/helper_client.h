// lanhaul/helper_client: one helper process (lanhaul-helper) and the calls
// that it serves. libsmbclient is not safe for two threads of one process,
// so each thread of lanhaul that talks to the network owns one HelperClient;
// a crash inside libsmbclient then ends only that helper.
//
// The helper is started on the first call and again on the first call after
// it died; a call that loses its helper returns kLost and leaves the retry
// to the caller. The credentials reach the helper through its socket, never
// through its command line or environment. Calls return 0 or a positive
// errno from the server side, or one of the negative codes below.
//
// Thread safety: one HelperClient belongs to one thread; the stop test
// given to it may be changed by another thread (it is polled while waiting).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "credentials.h"
#include "model.h"

namespace lanhaul {

struct RemoteShare {
  uint32_t type = 0;  // libsmbclient's entry type (3 = a disk share, 6 = IPC)
  std::string name;
};

struct RemoteInfo {
  bool isFolder = false;
  uint64_t size = 0;
  FileTimes times;
};

class HelperClient {
 public:
  static constexpr int kLost = -1;      // the helper ended or broke the protocol
  static constexpr int kStopped = -2;   // the stop test said stop
  static constexpr int kNoHelper = -3;  // the helper could not be started

  struct Options {
    std::string helperPath;  // the lanhaul-helper program
    Credentials credentials;
    int timeoutMs = 20000;
    std::function<bool()> stopRequested;  // polled while waiting; may be empty
  };

  explicit HelperClient(Options options);
  ~HelperClient();
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // The entries of smb://HOST/, unfiltered.
  int listShares(const std::string& url, std::vector<RemoteShare>* out);
  // The folder at `url` as a tree named "root" (depth 0: every level; 1: its
  // own entries). Unlistable folders inside it come back empty.
  int list(const std::string& url, uint32_t depth, std::unique_ptr<DirectoryEntry>* out);
  int stat(const std::string& url, RemoteInfo* out);
  // Reads up to `length` bytes from `offset` and hands them to `sink` in
  // chunks of at most 1 MiB, all through one buffer. A sink that returns
  // false aborts the read (kStopped; the helper is restarted next time).
  using DataSink = std::function<bool(const char* data, std::size_t n)>;
  int read(const std::string& url, uint64_t offset, uint64_t length, const DataSink& sink);

  // Ends the helper (it is started again by the next call).
  void close();
  // The helper's process id, or 0 when none runs; how often one was started.
  pid_t pid() const { return pid_; }
  int starts() const { return starts_; }

 private:
  bool ensureRunning();
  bool sendFrame(const std::string& frame);
  // Reads the next frame that is not a log message; a 'B' frame's bytes go
  // into buffer_, other payloads into *payload.
  int nextFrame(uint8_t* type, std::string* payload, std::size_t* dataLength);
  bool readExact(char* data, std::size_t n);
  int fail(int code);

  Options options_;
  int fd_ = -1;
  pid_t pid_ = 0;
  int starts_ = 0;
  bool stopped_ = false;
  std::vector<char> buffer_;
};

// A text for a code of HelperClient's calls (never containing credentials).
std::string helperErrorText(int code);

}  // namespace lanhaul
