// framepin: a decoded picture as the frame source and the subtitle mask hand
// it over: 8-bit BGRA (bytes B, G, R, A in that order for every pixel), the
// TOP row first, rows tightly packed (width * 4 bytes each, no padding).
// Video frames are opaque (A = 255); the subtitle mask carries its own alpha.
// Uploading it as GL_BGRA_EXT / GL_UNSIGNED_BYTE with an unpack alignment of
// 4 and drawing row 0 at the top shows it upright.
//
// Thread safety: a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace framepin {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;  // width * height * 4

  bool empty() const { return width <= 0 || height <= 0; }
  // The four bytes of pixel (x, y); REQUIRES 0 <= x < width, 0 <= y < height.
  const uint8_t* pixel(int x, int y) const {
    return bytes.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  }
  uint8_t* pixel(int x, int y) {
    return bytes.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  }
  // Sets the size and makes room; the contents are unspecified afterwards.
  void resize(int w, int h) {
    width = w;
    height = h;
    bytes.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  }
};

}  // namespace framepin
