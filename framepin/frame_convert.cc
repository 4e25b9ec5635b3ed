#include "frame_convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace framepin {
namespace {

// Lines start on 64-byte boundaries and hold whole blocks of 32 pixels;
// the buffer has one line and a block to spare after the last line.
constexpr int kLineAlign = 64;
constexpr int kPixelBlock = 32;

bool fullRangeFormat(AVPixelFormat fmt) {
  return fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P ||
         fmt == AV_PIX_FMT_YUVJ440P || fmt == AV_PIX_FMT_YUVJ411P;
}

// The converted rows: swscale writes into the picture's own bytes, made
// large enough for its padded lines (and aligned), and the rows are then
// closed up in place: no second full-size buffer, which at 8K is 130 MiB.
struct Output {
  size_t rowBytes = 0;
  size_t stride = 0;
  size_t skew = 0;
  uint8_t* rows = nullptr;

  bool prepare(int width, int height, Picture* out) {
    rowBytes = static_cast<size_t>(width) * 4;
    const size_t blocks = (static_cast<size_t>(width) + kPixelBlock - 1) / kPixelBlock;
    stride = (blocks * kPixelBlock * 4 + kLineAlign - 1) / kLineAlign * kLineAlign;
    if (stride > static_cast<size_t>(INT32_MAX)) return false;
    const size_t need = stride * (static_cast<size_t>(height) + 1) + kPixelBlock * 4 + kLineAlign;
    out->width = width;
    out->height = height;
    out->bytes.resize(need);
    uint8_t* base = out->bytes.data();
    skew = (kLineAlign - reinterpret_cast<uintptr_t>(base) % kLineAlign) % kLineAlign;
    rows = base + skew;
    return true;
  }

  void closeUp(bool alpha, Picture* out) const {
    uint8_t* base = out->bytes.data();
    for (int y = 0; y < out->height; ++y) {
      // Row y moves down to y * rowBytes, never past a row still to be moved.
      uint8_t* row = base + rowBytes * static_cast<size_t>(y);
      std::memmove(row, base + skew + stride * static_cast<size_t>(y), rowBytes);
      // The video is the bottom layer: it is always opaque.
      if (alpha) {
        for (size_t i = 3; i < rowBytes; i += 4) row[i] = 255;
      }
    }
    out->bytes.resize(rowBytes * static_cast<size_t>(out->height));
  }
};

void keepBytes(void*, uint8_t*) {}

// An AVFrame over bytes it does not own (swscale's frame calls want
// reference-counted buffers).
struct Borrowed {
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame{av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); }};

  bool wrap(uint8_t* data, size_t size, int width, int height, int stride) {
    if (!frame) return false;
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = width;
    frame->height = height;
    frame->data[0] = data;
    frame->linesize[0] = stride;
    frame->buf[0] = av_buffer_create(data, size, keepBytes, nullptr, 0);
    return frame->buf[0] != nullptr;
  }
};

// A context on swscale's slice threads (a picture beyond 5K takes a fifth
// of a second on one) with the bilinear filter (a tent as wide as the step):
// of those tried the nearest to what the GPU draws from the whole picture,
// and a third faster than the bicubic one.
SwsContext* threadedContext(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH) {
  SwsContext* c = sws_alloc_context();
  if (!c) return nullptr;
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  if (av_opt_set_int(c, "srcw", srcW, 0) < 0 || av_opt_set_int(c, "srch", srcH, 0) < 0 ||
      av_opt_set_int(c, "src_format", srcFormat, 0) < 0 || av_opt_set_int(c, "dstw", dstW, 0) < 0 ||
      av_opt_set_int(c, "dsth", dstH, 0) < 0 || av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGRA, 0) < 0 ||
      av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0) < 0 || av_opt_set_int(c, "threads", threads, 0) < 0 ||
      sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

int colourKeyOf(const AVFrame* f) {
  return (static_cast<int>(f->colorspace) << 8) | static_cast<int>(f->color_range);
}

bool isYuv(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  return desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
}

bool hasAlpha(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

}  // namespace

void FrameConverter::SwsFree::operator()(SwsContext* s) const {
  sws_freeContext(s);
}

FrameConverter::FrameConverter() = default;
FrameConverter::~FrameConverter() = default;

// The matrix of a YUV picture (setting it rebuilds the conversion tables,
// so callers do it only when the context or the colour description changed).
bool FrameConverter::setColour(SwsContext* c, const AVFrame* f, int height) const {
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  int space = f->colorspace;
  if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED) {
    space = height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  }
  const bool fullRange = f->color_range == AVCOL_RANGE_JPEG || fullRangeFormat(fmt);
  const int* coefficients = sws_getCoefficients(space);
  return sws_setColorspaceDetails(c, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16) >=
         0;
}

bool FrameConverter::convert(const AVFrame* f, int width, int height, Picture* out) {
  if (width <= 0 || height <= 0 || f->width <= 0 || f->height <= 0) return false;
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  SwsContext* before = sws_.get();
  sws_.reset(sws_getCachedContext(sws_.release(), f->width, f->height, fmt, width, height, AV_PIX_FMT_BGRA,
                                  SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws_) return false;
  const int colourKey = colourKeyOf(f);
  if (isYuv(fmt) && (sws_.get() != before || colourKey != colourKey_)) {
    colourKey_ = colourKey;
    setColour(sws_.get(), f, height);
  }

  Output o;
  if (!o.prepare(width, height, out)) return false;
  uint8_t* dst[4] = {o.rows, nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(o.stride), 0, 0, 0};
  if (sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) {
    out->resize(width, height);
    return false;
  }

  o.closeUp(hasAlpha(fmt), out);
  return true;
}

bool FrameConverter::convertScaled(const AVFrame* f, int width, int height, Picture* out) {
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  const int key[6] = {f->width, f->height, static_cast<int>(fmt), width, height, colourKeyOf(f)};
  if (!scaledSws_ || !std::equal(key, key + 6, scaledKey_)) {
    scaledSws_.reset(threadedContext(f->width, f->height, fmt, width, height));
    if (!scaledSws_ || (isYuv(fmt) && !setColour(scaledSws_.get(), f, f->height))) {
      scaledSws_.reset();
      return false;
    }
    std::copy(key, key + 6, scaledKey_);
  }
  Output o;
  if (!o.prepare(width, height, out)) return false;
  Borrowed dst;
  bool ok = dst.wrap(o.rows, out->bytes.size() - o.skew, width, height, static_cast<int>(o.stride));
  // A decoded picture has libav's padded lines: swscale may read them.
  ok = ok && sws_scale_frame(scaledSws_.get(), dst.frame.get(), f) >= 0;
  if (!ok) {
    out->resize(width, height);
    return false;
  }
  o.closeUp(hasAlpha(fmt), out);
  return true;
}

}  // namespace framepin
