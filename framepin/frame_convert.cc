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
// Room scale() makes after a packed picture's last row.
constexpr size_t kInputRoom = 4096;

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

}  // namespace

void FrameConverter::SwsFree::operator()(SwsContext* s) const { sws_freeContext(s); }

FrameConverter::FrameConverter() = default;
FrameConverter::~FrameConverter() = default;

bool FrameConverter::convert(const AVFrame* f, int width, int height, Picture* out) {
  if (width <= 0 || height <= 0 || f->width <= 0 || f->height <= 0) return false;
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  SwsContext* before = sws_.get();
  sws_.reset(sws_getCachedContext(sws_.release(), f->width, f->height, fmt, width, height, AV_PIX_FMT_BGRA,
                                  SWS_BICUBIC, nullptr, nullptr, nullptr));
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

  Output o;
  if (!o.prepare(width, height, out)) return false;
  uint8_t* dst[4] = {o.rows, nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(o.stride), 0, 0, 0};
  if (sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) {
    out->resize(width, height);
    return false;
  }

  o.closeUp(desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA), out);
  return true;
}

bool FrameConverter::scale(Picture& in, int width, int height, Picture* out) {
  const size_t size = static_cast<size_t>(in.width) * static_cast<size_t>(in.height) * 4;
  if (in.empty() || width <= 0 || height <= 0 || in.bytes.size() < size) return false;
  const int key[4] = {in.width, in.height, width, height};
  if (!scaleSws_ || !std::equal(key, key + 4, scaleKey_)) {
    // swscale's slice threads (a picture beyond 5K takes a fifth of a
    // second on one), set up once per pair of sizes.
    scaleSws_.reset(sws_alloc_context());
    if (!scaleSws_) return false;
    SwsContext* c = scaleSws_.get();
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // The bilinear filter (a tent as wide as the step): of those tried the
    // nearest to what the GPU draws from the whole picture, and a third
    // faster than the bicubic one.
    if (av_opt_set_int(c, "srcw", in.width, 0) < 0 || av_opt_set_int(c, "srch", in.height, 0) < 0 ||
        av_opt_set_int(c, "src_format", AV_PIX_FMT_BGRA, 0) < 0 || av_opt_set_int(c, "dstw", width, 0) < 0 ||
        av_opt_set_int(c, "dsth", height, 0) < 0 || av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGRA, 0) < 0 ||
        av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0) < 0 || av_opt_set_int(c, "threads", threads, 0) < 0 ||
        sws_init_context(c, nullptr, nullptr) < 0) {
      scaleSws_.reset();
      return false;
    }
    std::copy(key, key + 4, scaleKey_);
  }
  Output o;
  if (!o.prepare(width, height, out)) return false;
  // swscale reads packed lines in whole SIMD blocks, past the end of the
  // last one: room after the rows, as a rule within the capacity the
  // conversion left (so the picture does not move).
  in.bytes.resize(size + kInputRoom);
  Borrowed src, dst;
  bool ok = src.wrap(in.bytes.data(), in.bytes.size(), in.width, in.height, in.width * 4) &&
            dst.wrap(o.rows, out->bytes.size() - o.skew, width, height, static_cast<int>(o.stride));
  ok = ok && sws_scale_frame(scaleSws_.get(), dst.frame.get(), src.frame.get()) >= 0;
  in.bytes.resize(size);
  if (!ok) {
    out->resize(width, height);
    return false;
  }
  o.closeUp(true, out);
  return true;
}

}  // namespace framepin
