#include "frame_convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace framepin {
namespace {

// Lines start on 64-byte boundaries and hold whole blocks of 32 pixels;
// the buffer has one line and a block to spare after the last line.
constexpr int kLineAlign = 64;
constexpr int kPixelBlock = 32;
// How much of a packed picture's end scale() reads from a padded copy.
constexpr size_t kTailBytes = 4096;

bool fullRangeFormat(AVPixelFormat fmt) {
  return fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P ||
         fmt == AV_PIX_FMT_YUVJ440P || fmt == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

void FrameConverter::SwsFree::operator()(SwsContext* s) const {
  sws_freeContext(s);
}

FrameConverter::FrameConverter() = default;
FrameConverter::~FrameConverter() = default;

bool FrameConverter::convert(const AVFrame* f, int width, int height, Picture* out) {
  return convertSlices(f, 0, nullptr, 0, SWS_BICUBIC, width, height, out);
}

bool FrameConverter::convertSlices(const AVFrame* f, int topRows, const uint8_t* tail, int tailStride,
                                   int filter, int width, int height, Picture* out) {
  if (width <= 0 || height <= 0 || f->width <= 0 || f->height <= 0) return false;
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  SwsContext* before = sws_.get();
  sws_.reset(sws_getCachedContext(sws_.release(), f->width, f->height, fmt, width, height, AV_PIX_FMT_BGRA,
                                  filter, nullptr, nullptr, nullptr));
  if (!sws_) return false;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
  // Setting the matrix rebuilds the conversion tables: only when the
  // context or the picture's colour description changed.
  const int colourKey = (static_cast<int>(f->colorspace) << 8) | static_cast<int>(f->color_range);
  if (yuv && (sws_.get() != before || colourKey != colourKey_)) {
    colourKey_ = colourKey;
    int space = f->colorspace;
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED) {
      space = height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    const bool fullRange = f->color_range == AVCOL_RANGE_JPEG || fullRangeFormat(fmt);
    const int* coefficients = sws_getCoefficients(space);
    sws_setColorspaceDetails(sws_.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                             1 << 16);
  }

  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const size_t blocks = (static_cast<size_t>(width) + kPixelBlock - 1) / kPixelBlock;
  const size_t stride = (blocks * kPixelBlock * 4 + kLineAlign - 1) / kLineAlign * kLineAlign;
  if (stride > static_cast<size_t>(INT32_MAX)) return false;
  // swscale writes into the picture's own bytes, made large enough for its
  // padded lines (and aligned), and the rows are then closed up in place:
  // no second full-size buffer, which at 8K is 130 MiB.
  const size_t need = stride * (static_cast<size_t>(height) + 1) + kPixelBlock * 4 + kLineAlign;
  out->width = width;
  out->height = height;
  out->bytes.resize(need);
  uint8_t* base = out->bytes.data();
  const size_t skew = (kLineAlign - reinterpret_cast<uintptr_t>(base) % kLineAlign) % kLineAlign;
  uint8_t* dst[4] = {base + skew, nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
  int written = 0;
  if (!tail) {
    written = sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, dst, dstStride);
  } else {
    // Packed input in two slices: the rows of the picture, then its last
    // rows from a copy with room after it.
    if (topRows > 0) written = sws_scale(sws_.get(), f->data, f->linesize, 0, topRows, dst, dstStride);
    const uint8_t* const tailData[4] = {tail, nullptr, nullptr, nullptr};
    const int tailStrides[4] = {tailStride, 0, 0, 0};
    if (written >= 0) {
      const int more =
          sws_scale(sws_.get(), tailData, tailStrides, topRows, f->height - topRows, dst, dstStride);
      written = more < 0 ? more : written + more;
    }
  }
  if (written <= 0) {
    out->resize(width, height);
    return false;
  }

  const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
  for (int y = 0; y < height; ++y) {
    // Row y moves down to y * rowBytes, never past a row still to be moved.
    uint8_t* row = base + rowBytes * static_cast<size_t>(y);
    std::memmove(row, base + skew + stride * static_cast<size_t>(y), rowBytes);
    // The video is the bottom layer: it is always opaque.
    if (alpha) {
      for (size_t i = 3; i < rowBytes; i += 4) row[i] = 255;
    }
  }
  out->bytes.resize(rowBytes * static_cast<size_t>(height));
  return true;
}

bool FrameConverter::scale(const Picture& in, int width, int height, Picture* out) {
  if (in.empty() || in.bytes.size() < static_cast<size_t>(in.width) * static_cast<size_t>(in.height) * 4)
    return false;
  // swscale reads packed lines in whole SIMD blocks, past the end of the
  // last one: the picture's last rows (a few kilobytes) are read from a
  // copy with room after them instead.
  const size_t rowBytes = static_cast<size_t>(in.width) * 4;
  const int tailRows = static_cast<int>(std::min<size_t>(in.height, (kTailBytes + rowBytes - 1) / rowBytes));
  const int topRows = in.height - tailRows;
  std::vector<uint8_t> tail(rowBytes * static_cast<size_t>(tailRows) + kTailBytes, 0);
  std::memcpy(tail.data(), in.bytes.data() + rowBytes * static_cast<size_t>(topRows),
              rowBytes * static_cast<size_t>(tailRows));
  // A frame that only points at the picture's rows; freeing it frees
  // nothing else.
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> f(av_frame_alloc(), [](AVFrame* p) { av_frame_free(&p); });
  if (!f) return false;
  f->format = AV_PIX_FMT_BGRA;
  f->width = in.width;
  f->height = in.height;
  f->data[0] = const_cast<uint8_t*>(in.bytes.data());
  f->linesize[0] = static_cast<int>(rowBytes);
  // swscale's bilinear filter (a tent as wide as the step): of those tried
  // the nearest to what the GPU draws from the whole texture, and two
  // thirds of the time of the bicubic one at 8K.
  return convertSlices(f.get(), topRows, tail.data(), static_cast<int>(rowBytes), SWS_BILINEAR, width, height,
                       out);
}

}  // namespace framepin
