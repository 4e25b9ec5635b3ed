// Fuzzes the reader of cached frame indexes (a damaged or foreign cache file
// must be rejected or give an index whose lookups stay in bounds).
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The seeds are made for this stamp.
  const framepin::FileStamp stamp{"/clip.mkv", 1000, 1, 2};
  framepin::FrameIndex index;
  if (!framepin::parseCachedIndex(std::string(reinterpret_cast<const char*>(data), size), stamp, 0, &index)) {
    return 0;
  }
  for (const framepin::FrameIndex::Packet& p : index.packets) {
    const long long at = index.locate(p.pos, p.pts, p.dts);
    if (at >= static_cast<long long>(index.packets.size())) __builtin_trap();
    const long long key = index.keyframeFor(p.pts);
    if (key >= static_cast<long long>(index.keyframes.size())) __builtin_trap();
    if (key >= 0 && index.keyframes[static_cast<size_t>(key)] >= index.packets.size()) __builtin_trap();
    const int frame = index.frameOf(p.pts);
    if (frame >= static_cast<int>(index.framePts.size())) __builtin_trap();
  }
  index.measuredRate(AVRational{1, 1000});
  if (index.frameMissing.size() != index.framePts.size()) __builtin_trap();
  // Frame slots over whatever timestamps the file holds stay in bounds.
  index.numberSlots(static_cast<int64_t>(size) * 3);
  for (size_t n = 0; n < index.frameCount(); ++n) {
    const int p = index.pictureOf(static_cast<int>(n));
    if (p < 0 || static_cast<size_t>(p) >= index.framePts.size()) __builtin_trap();
  }
  return 0;
}
