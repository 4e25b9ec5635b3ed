// Fuzzes the reader of trackers' keyframe data: anything is refused with a
// line number or gives blocks whose keyframes stay in the video's frames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tracking_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  framepin::KeyframeData data;
  std::string error;
  if (!framepin::parseKeyframeData(std::string_view(reinterpret_cast<const char*>(bytes), size), &data,
                                   &error)) {
    if (error.rfind("line ", 0) != 0) __builtin_trap();
    return 0;
  }
  int dropped = 0;
  const framepin::KeyframeList k = framepin::keyframesFromData(data, framepin::Keyframe{}, 5, 25, 100,
                                                               framepin::PlayRes{640, 480, false}, &dropped);
  for (size_t i = 0; i < k.size(); ++i) {
    if (k[i].frame < 0 || k[i].frame >= 100) __builtin_trap();
    if (i > 0 && k[i].frame <= k[i - 1].frame) __builtin_trap();
  }
  return 0;
}
