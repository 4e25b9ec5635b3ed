// framepin/frame_index (internal to the frame source): the index of one
// video stream, built in one demuxing pass without decoding, and its cache
// file.
//
// Thread safety: plain values and reentrant functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "status.h"

namespace framepin {

// The error text of a cancelled indexing.
inline constexpr const char* kCancelled = "cancelled";

// What ties a cached index to its file.
struct FileStamp {
  std::string path;
  uint64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
};

struct FrameIndex {
  struct Packet {
    int64_t pts = AV_NOPTS_VALUE;  // presentation time (decode time when the file has none)
    int64_t dts = AV_NOPTS_VALUE;
    int64_t pos = -1;  // byte position in the file, -1 unknown
    int64_t size = 0;
    bool key = false;
    bool discard = false;  // decoded as a reference but not shown (an edit list starts later)
    bool missing = false;  // listed by the file's own index, its data cut off
    // A picture no later one refers to, in a packet that carries nothing
    // else the decoder keeps (parameter sets, messages): one that lies
    // before the pictures a request wants need not be decoded at all.
    bool droppable = false;
  };
  std::vector<Packet> packets;     // the stream's non-empty packets in file order
  std::vector<int64_t> framePts;   // the timestamps of the pictures shown: sorted, unique
  std::vector<bool> frameMissing;  // per picture: its data are not in the file
  std::vector<size_t> keyframes;   // packet indexes of the keyframes, by presentation time
  std::vector<int64_t> keyPts;     // their presentation times, ascending
  // Frame slot -> picture number, for files that number frame slots rather
  // than pictures (an AVI's dropped frames repeat the picture before them);
  // empty when every frame is a picture of its own.
  std::vector<int> slotPicture;
  // The packets' times were derived here from the pictures they hold
  // (packed B-frames): those the demuxer generates are no guide, and the
  // decoder's own times (the decode time of the packet being decoded when
  // a picture comes out) give each picture's time.
  bool decoderTimes = false;
  // The file holds no times at all (a raw H.264 or HEVC stream): the
  // packets are numbered in file order, one time unit each, and a packet
  // sent to the decoder carries its number as its decode time.
  bool numbered = false;
  // The times start again part way (transport streams joined end to end):
  // the packets' times were moved on to follow the part before, a packet
  // is known by its position alone, and one sent to the decoder carries the
  // times of the index.
  bool rebased = false;

  // Derives framePts, keyframes and the lookup tables from `packets`.
  void finish();
  // The pictures a decode from the start really shows before `firstKeyPts`
  // (the first keyframe's time) replace those the packets promised there:
  // a file cut in the middle of a group begins with pictures whose
  // references are gone, and the decoder drops them.
  void replaceLeadingPictures(int64_t firstKeyPts, const std::vector<int64_t>& shown);
  // For pictures whose times are the decode times of their packets (an
  // AVI with B-frames decoded by H.264 or HEVC): picture k is shown at the
  // decode time of the packet `delay` after it, less `delay`; the last ones
  // follow one unit apart. The same as before where no frame is dropped.
  void showAfterDelay(int delay);
  // Numbers frame slots: one per timestamp unit from the first picture's
  // time to the last's, and on up to `slotCount` slots in all when the
  // file's header counts empty slots after the last picture.
  void numberSlots(int64_t slotCount);
  // Frames in the video (slots or pictures).
  size_t frameCount() const { return slotPicture.empty() ? framePts.size() : slotPicture.size(); }
  // The picture frame `n` shows; REQUIRES n < frameCount().
  int pictureOf(int n) const { return slotPicture.empty() ? n : slotPicture[static_cast<size_t>(n)]; }
  // Index into keyframes of the keyframe with the largest presentation time
  // at or before `pts`; -1 when there is none.
  long long keyframeFor(int64_t pts) const;
  // The frame number of a presentation time; -1 when no frame has it.
  int frameOf(int64_t pts) const;
  // The file-order index of a packet read back from the demuxer; -1 when it
  // is not in the index.
  long long locate(int64_t pos, int64_t pts, int64_t dts) const;
  // Frames per second from the timestamps (for files whose header has no
  // rate); {0, 0} when there are fewer than two frames.
  AVRational measuredRate(AVRational timeBase) const;

 private:
  std::vector<std::pair<int64_t, size_t>> byPos_;  // (pos, packet index), sorted
  std::vector<std::pair<int64_t, size_t>> byPts_;  // (pts, packet index), sorted
};

// Reads every packet of `stream` (the caller discards the other streams).
// `progress` gets the share of the file read; false from it cancels
// (Status error kCancelled).
Status buildIndex(AVFormatContext* format, int stream, uint64_t fileSize,
                  const std::function<bool(double)>& progress, FrameIndex* out);

// The cached index of a file, when the cache holds one that matches the
// stamp and stream exactly; false otherwise (also for a damaged cache file).
bool readCachedIndex(const std::string& dir, const FileStamp& stamp, int stream, FrameIndex* out);

// The same from the bytes of a cache file; `stamp.path` is compared as it
// stands (readCachedIndex makes it absolute first).
bool parseCachedIndex(const std::string& data, const FileStamp& stamp, int stream, FrameIndex* out);

// Stores the index; failures are ignored (the cache is only a shortcut).
void writeCachedIndex(const std::string& dir, const FileStamp& stamp, int stream, const FrameIndex& index);

}  // namespace framepin
