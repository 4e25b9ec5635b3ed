// lanhaul/download: one download thread's work on one job: a folder becomes
// jobs for its contents (pushed to the front of its share's queue), a file
// is copied in 1 MiB chunks, a partial local copy is continued, and every
// copy gets the remote times from the listing.
//
// Remote names are never trusted as local paths: a job whose paths hold ".",
// "..", NUL or an empty name is refused, and so is a listed name with "/".
// A local file is continued only when its last block equals the remote
// file's bytes at the same place; otherwise it is left untouched and the job
// is reported as failed. Connection failures put the job back at the end of
// its queue (after a pause that grows with each failure), until the engine's
// failure limit gives it up.
//
// Thread safety: a Downloader belongs to one download thread; it reaches
// the shared state only through the engine's locked calls.
#pragma once

#include <string>

#include "engine.h"
#include "error.h"
#include "share_reader.h"
#include "model.h"
#include "worker.h"

namespace lanhaul {

class Downloader {
 public:
  Downloader(Engine& engine, ShareReader& reader, platform::threads::Worker& thread)
      : engine_(engine), reader_(reader), thread_(thread) {}

  void run(ShareRecord& share, DownloadJob job);

 private:
  void expandFolder(ShareRecord& share, DownloadJob job);
  void copyFile(ShareRecord& share, DownloadJob job);
  // Requeues at the back, or gives up after too many failures.
  void retry(ShareRecord& share, DownloadJob job, const Error& error);

  Engine& engine_;
  ShareReader& reader_;
  platform::threads::Worker& thread_;
};

// Sets a local file's or folder's times; an access time that was never set
// takes the modification time. False when the times could not be set.
bool setLocalTimes(const std::string& path, const FileTimes& times);

}  // namespace lanhaul
