// lanhaul/helper_client: one helper process (lanhaul-helper) and the calls
// that it serves. libsmbclient is not safe for two threads of one process,
// so each thread of lanhaul that talks to the network owns one HelperClient;
// a crash inside libsmbclient then ends only that helper.
//
// The helper is started on the first call and again on the first call after
// it died; a call that loses its helper returns a helper-domain Error (lost)
// and leaves the retry to the caller. The credentials reach the helper
// through its socket, never through its command line or environment. Calls
// return success, a remote Error (the server's errno), a helper Error, or
// a stop.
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
#include "error.h"
#include "model.h"
#include "share_reader.h"

namespace lanhaul {

struct RemoteShare {
  uint32_t type = 0;  // libsmbclient's entry type (3 = a disk share, 6 = IPC)
  std::string name;
};

class HelperClient final : public ShareReader {
 public:
  struct Options {
    std::string helperPath;  // the lanhaul-helper program
    Credentials credentials;
    int timeoutMs = 20000;
    std::function<bool()> stopRequested;        // polled while waiting; may be empty
    uint32_t maxListEntries = kMaxTreeEntries;  // per list(); lowered by tests
  };

  explicit HelperClient(Options options);
  ~HelperClient() override;
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // The entries of smb://HOST/, unfiltered.
  Error listShares(const std::string& url, std::vector<RemoteShare>* out);
  // The share reader's requests (share_reader.h). A read's chunks come
  // from the ring shared with the helper (or one buffer); the helper reads
  // ahead by at most the ring's size, and an aborted read restarts the
  // helper next time.
  Error list(const std::string& url, uint32_t depth, std::unique_ptr<DirectoryEntry>* out) override;
  Error stat(const std::string& url, RemoteInfo* out) override;
  Error read(const std::string& url, uint64_t offset, uint64_t length, const DataSink& sink) override;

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
  Error nextFrame(uint8_t* type, std::string* payload, std::size_t* dataLength);
  bool readExact(char* data, std::size_t n);
  Error fail(Error e);
  // What a broken read of the socket means: a stop when one was asked for.
  Error lostOrStopped() const { return stopped_ ? Error::stopped() : Error::helper(Error::kLost); }

  Options options_;
  int fd_ = -1;
  pid_t pid_ = 0;
  int starts_ = 0;
  bool stopped_ = false;
  std::vector<char> buffer_;
  // The ring shared with the helper (protocol.h); null when it could not be made.
  const char* ring_ = nullptr;
};

}  // namespace lanhaul
