// framepin/frame_source: video frames by number from any file ffmpeg's
// libraries read (AVI, MKV, MP4, MOV, ...), exact on random access.
//
// Opening a file reads every packet of its video stream once, without
// decoding, into an index (timestamps, keyframe flags, byte positions). Frame
// N is the frame with the N-th smallest presentation time, the same picture a
// straight sequential decode by ffmpeg gives as its N-th picture, whatever
// the order of requests: a request seeks to the keyframe with the largest
// presentation time at or before the target, checks that the demuxer really
// landed there, and decodes forward to the target's exact timestamp
// (retrying from an earlier keyframe when the first try comes out late).
// Pictures before the target that no later picture refers to are skipped,
// except the last 8, which are kept for stepping back; those the index
// knows from their packets' headers (H.264, HEVC, MPEG-1/2) are not even
// sent to the decoder. A request just ahead
// of the last one decodes on without seeking; recent decoder output (up to
// 32 pictures, at most 256 MiB, never fewer than 2) is kept and converted on
// delivery, so stepping back one frame costs no decoding.
//
// What counts as a frame: packets an edit list marks discard are decoded as
// references but are no frames; a file cut in the middle of a group begins
// with the pictures a decode from its start really shows (learnt once at
// opening); an AVI numbers its frame slots, a dropped frame (an empty
// chunk) showing the picture before it; an MP4 cut short keeps the frames
// its index lists, and those whose data are gone fail with a reason.
//
// Frame count and size come from the index and the first decoded picture;
// the rate from the stream's header (average frame rate, else its base
// rate, else measured from the index's timestamps). The index of a file may be
// cached in a folder, keyed by the file's path and checked against its size
// and modification time.
//
// Pictures are delivered as 8-bit BGRA, top row first (picture.h). libav's
// messages go to the message sink (platform/log, source "libav").
//
// Thread safety: a FrameSource is NOT thread-safe. It is movable, and owned
// and used by one thread at a time (the render thread, once the window thread
// has handed it over). open() and the free functions are reentrant and may
// run on any thread, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "picture.h"
#include "status.h"

namespace framepin {

struct VideoInfo {
  std::string path;  // as given to open()
  int width = 0;     // of the decoded pictures
  int height = 0;
  int frameCount = 0;       // > 0 for an opened source
  int rateNumerator = 0;    // frames per second as a fraction, e.g. 30000/1001;
  int rateDenominator = 0;  // both > 0 for an opened source

  // Seconds per frame, denominator / numerator in doubles (0 when unknown).
  double frameDuration() const {
    return rateNumerator > 0 && rateDenominator > 0 ? static_cast<double>(rateDenominator) / rateNumerator
                                                    : 0.0;
  }
};

struct OpenOptions {
  // Called now and then while the index is built, with the share of the file
  // read so far (0 to 1), on the thread that called open(). Returning false
  // cancels the opening (open() then fails with "cancelled"). May be empty.
  std::function<bool(double fraction)> progress;
  // Folder for cached indexes; empty: no cache. Created when missing. A
  // cache entry that does not match the file (size, modification time,
  // format version) is rebuilt; a cache that cannot be written is ignored.
  std::string indexCacheDir;
  // Decoder threads: 0 chooses automatically, 1 decodes on the calling
  // thread only.
  int threads = 0;
  // For tests only: asked after every seek of the demuxer; when it says
  // true, the packets up to and including the keyframe aimed at are read
  // away before the landing is checked, as a demuxer that lands past it
  // would. Empty: never.
  std::function<bool()> landPastKeyframeForTests;
};

// The folder the window uses for cached indexes: $XDG_CACHE_HOME/framepin,
// or ~/.cache/framepin; empty when neither variable is set.
std::string defaultIndexCacheDir();

// The frame number a wrapped-around frame counter designates: for
// frameCount > 0, a negative `frame` becomes frameCount - ((-frame) mod
// frameCount), then the result is taken mod frameCount, so -1 of 100 frames
// is 99, 100 is 0 and 250 is 50. Returns 0 when frameCount <= 0.
int wrapFrameNumber(long long frame, int frameCount);

struct OpenResult;

class FrameSource {
 public:
  // Opens `path` and builds (or loads) its index. Fails with a sentence for
  // the user, and no source, for: a missing or unreadable file, anything but
  // a regular file (a pipe or a device would block or never end), a file
  // that is no video ffmpeg reads, an AviSynth script (".avs"; there is no
  // frame server to run it), a file without a decodable video stream or
  // without frames, a cancelled indexing. A truncated file opens with the
  // frames its readable part holds.
  static OpenResult open(const std::string& path, const OpenOptions& options = {});

  FrameSource(FrameSource&&) noexcept;
  FrameSource& operator=(FrameSource&&) noexcept;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;
  ~FrameSource();

  // Valid for the life of the source. A moved-from source may only be
  // destroyed or assigned to.
  const VideoInfo& info() const;

  // Decodes frame `n` into *out (resized to the video's size; its buffer is
  // reused when the size fits). Fails, leaving *out unspecified, when n is
  // outside [0, frameCount) or the frame cannot be decoded (a damaged or
  // truncated file: "frame N of PATH cannot be decoded: REASON"); the
  // source stays usable for other frames.
  Status frame(int n, Picture* out);

  // Pictures from now on are delivered at width x height, scaled in the
  // conversion (bilinear): for a view smaller than a very large video, so
  // that no picture of the video's size is made. 0 x 0: the video's own
  // size (the default). Kept pictures are converted anew: no decoding.
  void setDeliverySize(int width, int height);

  // Counters for benchmarks and tests (since open).
  struct Stats {
    int64_t requests = 0;
    int64_t cacheHits = 0;
    int64_t seeks = 0;           // seeks issued, retries included
    int64_t retries = 0;         // seeks repeated from an earlier keyframe
    int64_t framesDecoded = 0;   // pictures the decoder put out
    int64_t packetsRead = 0;     // video packets read after opening
    int64_t packetsLeftOut = 0;  // of those, pictures no later one needs, not sent to the decoder
    bool indexFromCache = false;
  };
  const Stats& stats() const;

 private:
  struct Impl;
  explicit FrameSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct OpenResult {
  std::optional<FrameSource> source;  // set on success
  Status status;                      // the reason when `source` is empty
};

}  // namespace framepin
