// The conversion to BGRA over many sizes and layouts. swscale writes whole
// SIMD blocks: run under AddressSanitizer, any write past the picture's
// buffer fails here.
#include "frame_convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace framepin {
namespace {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A picture of one mid grey in `fmt`, in buffers as libav allocates them.
FramePtr greyFrame(AVPixelFormat fmt, int width, int height) {
  FramePtr f(av_frame_alloc());
  f->format = fmt;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  const bool deep = d->comp[0].depth > 8;
  for (int plane = 0; plane < 4 && f->data[plane]; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    const int h =
        chroma && !(d->flags & AV_PIX_FMT_FLAG_RGB) ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
      if (deep) {
        auto* p = reinterpret_cast<uint16_t*>(row);
        for (int x = 0; x < f->linesize[plane] / 2; ++x)
          p[x] = static_cast<uint16_t>(1 << (d->comp[0].depth - 1));
      } else {
        // Alpha planes opaque, everything else mid grey.
        std::memset(row, plane == 3 ? 255 : 128, static_cast<size_t>(f->linesize[plane]));
      }
    }
  }
  return f;
}

// Every pixel grey and opaque; the count of those that are not.
int wrongPixels(const Picture& p) {
  int wrong = 0;
  for (size_t i = 0; i < p.bytes.size(); i += 4) {
    bool ok = p.bytes[i + 3] == 255;
    for (int c = 0; c < 3; ++c) ok = ok && std::abs(p.bytes[i + c] - 130) <= 6;
    if (!ok) ++wrong;
  }
  return wrong;
}

TEST(FrameConverter, EverySizeAndLayoutConvertsInsideItsBuffers) {
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
                                   AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_RGB24,   AV_PIX_FMT_NV12,
                                   AV_PIX_FMT_YUVA420P,    AV_PIX_FMT_GBRP};
  std::vector<std::pair<int, int>> sizes;
  for (int w = 1; w <= 64; ++w) {
    for (int h : {1, 2, 3, 17}) sizes.emplace_back(w, h);
  }
  for (auto wh : {std::pair{330, 240},
                  {334, 240},
                  {346, 240},
                  {350, 240},
                  {362, 240},
                  {426, 240},
                  {1921, 1081},
                  {3839, 2161},
                  {4095, 2160}}) {
    sizes.push_back(wh);
  }
  for (AVPixelFormat fmt : formats) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    FrameConverter converter;  // one for all sizes: its buffer grows and shrinks with them
    Picture out;
    for (auto [w, h] : sizes) {
      FramePtr f = greyFrame(fmt, w, h);
      ASSERT_TRUE(f);
      ASSERT_TRUE(converter.convert(f.get(), w, h, &out)) << w << "x" << h;
      ASSERT_EQ(out.width, w);
      ASSERT_EQ(out.height, h);
      ASSERT_EQ(out.bytes.size(), static_cast<size_t>(w) * h * 4);
      EXPECT_EQ(wrongPixels(out), 0) << w << "x" << h;
    }
  }
}

TEST(FrameConverter, ScalesToTheVideoSize) {
  // A picture that changed size mid-stream is shown at the video's size.
  FrameConverter converter;
  Picture out;
  FramePtr f = greyFrame(AV_PIX_FMT_YUV420P, 64, 48);
  ASSERT_TRUE(converter.convert(f.get(), 33, 17, &out));
  EXPECT_EQ(out.width, 33);
  EXPECT_EQ(out.height, 17);
  EXPECT_EQ(wrongPixels(out), 0);
}

TEST(FrameConverter, ConvertsScaledInOnePassInsideItsBuffers) {
  // For a view smaller than a large video: down and up, odd sizes, several
  // layouts, one converter for all (its context is made again for each).
  FrameConverter converter;
  Picture out;
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24}) {
    for (auto [from, to] : {std::pair{std::pair{1, 1}, std::pair{3, 2}},
                            {{33, 17}, {7, 5}},
                            {{641, 361}, {160, 90}},
                            {{100, 3}, {1, 1}},
                            {{7, 7}, {64, 48}}}) {
      FramePtr f = greyFrame(fmt, from.first, from.second);
      ASSERT_TRUE(f);
      const std::string what = std::string(av_get_pix_fmt_name(fmt)) + " " + std::to_string(from.first) +
                               "x" + std::to_string(from.second) + " to " + std::to_string(to.first) + "x" +
                               std::to_string(to.second);
      ASSERT_TRUE(converter.convertScaled(f.get(), to.first, to.second, &out)) << what;
      ASSERT_EQ(out.width, to.first) << what;
      ASSERT_EQ(out.height, to.second) << what;
      ASSERT_EQ(out.bytes.size(), static_cast<size_t>(to.first) * to.second * 4) << what;
      EXPECT_EQ(wrongPixels(out), 0) << what;
    }
  }
}

}  // namespace
}  // namespace framepin
