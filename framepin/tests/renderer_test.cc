#include "renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grid.h"

namespace framepin {
namespace {

struct Bgra {
  std::uint8_t b, g, r, a;
};
constexpr Bgra kRed{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255},
    kBlue{255, 0, 0, 255};

Picture filled(int w, int h, Bgra c) {
  Picture p;
  p.resize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = p.pixel(x, y);
      px[0] = c.b, px[1] = c.g, px[2] = c.r, px[3] = c.a;
    }
  return p;
}

void fillRect(Picture& p, int x0, int y0, int x1, int y1, Bgra c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* px = p.pixel(x, y);
      px[0] = c.b, px[1] = c.g, px[2] = c.r, px[3] = c.a;
    }
}

::testing::AssertionResult isColour(const Picture& p, int x, int y, Bgra c, int tolerance = 2) {
  const std::uint8_t* px = p.pixel(x, y);
  const int want[4] = {c.b, c.g, c.r, c.a};
  for (int i = 0; i < 4; ++i)
    if (std::abs(px[i] - want[i]) > tolerance)
      return ::testing::AssertionFailure()
             << "pixel (" << x << ", " << y << ") is BGRA " << int(px[0]) << "," << int(px[1]) << ","
             << int(px[2]) << "," << int(px[3]) << ", wanted " << want[0] << "," << want[1] << "," << want[2]
             << "," << want[3];
  return ::testing::AssertionSuccess();
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    renderer_ = Renderer::create(640, 480, &error);
    // No skip: the preview needs this to work on every machine we run on.
    ASSERT_TRUE(renderer_) << error;
    grid_.resize(kGridVertices);
  }

  // The line's grid for keyframe k over a 640 x 480 script.
  std::span<const Vertex> lineAt(const Keyframe& k) {
    buildGrid(std::span<Vertex, kGridVertices>(grid_.data(), kGridVertices));
    transformGrid(k, GridSpace{640, 480, 1024}, grid_);
    return grid_;
  }

  Picture shown(std::span<const Vertex> line = {}) {
    renderer_->draw(line);
    Picture out;
    renderer_->readView(out);
    return out;
  }

  // A video of plain black and a mask with one opaque red rectangle, given
  // in mask pixels (the line stands at the mask's centre, 512, 512).
  void blackVideoAndRedMask(int x0, int y0, int x1, int y1) {
    renderer_->setVideoFrame(filled(64, 48, kBlack));
    Picture mask = filled(kMaskSize, kMaskSize, Bgra{0, 0, 0, 0});
    fillRect(mask, x0, y0, x1, y1, kRed);
    renderer_->setMask(mask);
  }

  static Keyframe at(float x, float y) {
    Keyframe k;
    k.posX = x, k.posY = y;
    return k;
  }

  std::unique_ptr<Renderer> renderer_;
  std::vector<Vertex> grid_;
};

TEST_F(RendererTest, WithoutVideoTheViewIsOpaqueBlue) {
  const Picture p = shown();
  ASSERT_EQ(p.width, 640);
  ASSERT_EQ(p.height, 480);
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 7) ASSERT_TRUE(isColour(p, x, y, kBlue, 0));
  EXPECT_FALSE(renderer_->deviceName().empty());
}

TEST_F(RendererTest, VideoIsUprightAndStretchedOverTheView) {
  Picture video = filled(64, 48, kBlack);
  fillRect(video, 0, 0, 32, 24, kRed);     // top left
  fillRect(video, 32, 0, 64, 24, kGreen);  // top right
  fillRect(video, 0, 24, 32, 48, kWhite);  // bottom left
  renderer_->setVideoFrame(video);
  for (auto [w, h] : {std::pair{640, 480}, std::pair{300, 100}}) {
    ASSERT_TRUE(renderer_->resize(w, h));
    const Picture p = shown();
    ASSERT_EQ(p.width, w);
    EXPECT_TRUE(isColour(p, w / 4, h / 4, kRed)) << w;
    EXPECT_TRUE(isColour(p, 3 * w / 4, h / 4, kGreen)) << w;
    EXPECT_TRUE(isColour(p, w / 4, 3 * h / 4, kWhite)) << w;
    EXPECT_TRUE(isColour(p, 3 * w / 4, 3 * h / 4, kBlack)) << w;
    // Corners too: nothing of the blue clear shows through.
    EXPECT_TRUE(isColour(p, 0, 0, kRed)) << w;
    EXPECT_TRUE(isColour(p, w - 1, h - 1, kBlack)) << w;
  }
  renderer_->setVideoFrame(Picture{});
  EXPECT_FALSE(renderer_->hasVideo());
  EXPECT_TRUE(isColour(shown(), 10, 10, kBlue, 0));
}

TEST_F(RendererTest, AtItsOwnSizeTheVideoIsShownPixelForPixel) {
  Picture video;
  video.resize(97, 61);  // odd sizes: no row padding hides a shift
  for (size_t i = 0; i < video.bytes.size(); ++i) video.bytes[i] = static_cast<uint8_t>(i * 7 + i / 388);
  for (size_t i = 3; i < video.bytes.size(); i += 4) video.bytes[i] = 255;
  renderer_->setVideoFrame(video);
  ASSERT_TRUE(renderer_->resize(97, 61));
  EXPECT_EQ(shown().bytes, video.bytes);
}

TEST_F(RendererTest, FlatKeyframePutsTheMaskCentreAtThePosition) {
  blackVideoAndRedMask(512 - 40, 512 - 20, 512 + 40, 512 + 20);  // 80 x 40 around the centre
  const Picture p = shown(lineAt(at(200, 150)));
  EXPECT_TRUE(isColour(p, 200, 150, kRed));
  EXPECT_TRUE(isColour(p, 200 - 38, 150 - 18, kRed));
  EXPECT_TRUE(isColour(p, 200 + 38, 150 + 18, kRed));
  EXPECT_TRUE(isColour(p, 200 + 45, 150, kBlack));
  EXPECT_TRUE(isColour(p, 200 - 45, 150, kBlack));
  EXPECT_TRUE(isColour(p, 200, 150 + 25, kBlack));
  EXPECT_TRUE(isColour(p, 200, 150 - 25, kBlack));
  // Without a line only the video is drawn.
  EXPECT_TRUE(isColour(shown(), 200, 150, kBlack));
}

TEST_F(RendererTest, MaskAlphaBlendsOverTheVideoAndTheViewStaysOpaque) {
  renderer_->setVideoFrame(filled(64, 48, kBlack));
  renderer_->setMask(filled(kMaskSize, kMaskSize, Bgra{0, 0, 255, 128}));
  const Picture p = shown(lineAt(at(320, 240)));
  EXPECT_TRUE(isColour(p, 320, 240, Bgra{0, 0, 128, 255}, 1));
}

TEST_F(RendererTest, RotZNinetyIsAQuarterTurnInTheScreenPlane) {
  blackVideoAndRedMask(512, 512 - 5, 512 + 60, 512 + 5);  // a bar to the right of the centre
  Keyframe k = at(320, 240);
  EXPECT_TRUE(isColour(shown(lineAt(k)), 320 + 40, 240, kRed));
  k.rotZ = 90;
  const Picture p = shown(lineAt(k));
  EXPECT_TRUE(isColour(p, 320, 240 - 40, kRed));  // the bar now points up
  EXPECT_TRUE(isColour(p, 320 + 40, 240, kBlack));
  EXPECT_TRUE(isColour(p, 320, 240 + 40, kBlack));
}

TEST_F(RendererTest, RotYNinetyShowsTheMaskEdgeOn) {
  blackVideoAndRedMask(512 - 100, 512 - 50, 512 + 100, 512 + 50);
  Keyframe k = at(320, 240);
  k.rotY = 90;
  const Picture p = shown(lineAt(k));
  // At most a sliver one pixel wide remains around x = 320.
  for (int y = 240 - 40; y <= 240 + 40; ++y)
    for (int x = 320 - 100; x <= 320 + 100; ++x) {
      if (x >= 319 && x <= 320) continue;
      ASSERT_TRUE(isColour(p, x, y, kBlack, 8)) << "x " << x << " y " << y;
    }
  // Turned by 60 degrees: half as wide, and the half that came nearer (the
  // left) looks larger: from 320 - 69 to 320 + 39.
  k.rotY = 60;
  const Picture q = shown(lineAt(k));
  EXPECT_TRUE(isColour(q, 320 - 66, 240, kRed));
  EXPECT_TRUE(isColour(q, 320 + 36, 240, kRed));
  EXPECT_TRUE(isColour(q, 320 - 72, 240, kBlack));
  EXPECT_TRUE(isColour(q, 320 + 42, 240, kBlack));
}

TEST_F(RendererTest, SkippingTheEmptyCellsOfTheMaskChangesNoPixel) {
  Picture video = filled(64, 48, kBlack);
  fillRect(video, 0, 0, 32, 48, kGreen);
  renderer_->setVideoFrame(video);
  // Soft-edged ink that ends right at a cell border (cells are 20.48 mask
  // pixels), small enough that most cells are empty.
  Picture mask = filled(kMaskSize, kMaskSize, Bgra{0, 0, 0, 0});
  for (int y = 480; y < 532; ++y)
    for (int x = 410; x < 615; ++x) {
      uint8_t* px = mask.pixel(x, y);
      px[0] = 255, px[1] = static_cast<uint8_t>(x), px[2] = 40;
      px[3] = static_cast<uint8_t>(3 * (x + y));
    }
  renderer_->setMask(mask);
  for (const Keyframe& k : {at(320, 240), [] {
                              Keyframe t = at(300, 200);
                              t.rotX = 30, t.rotY = -50, t.rotZ = 20, t.scaleX = 35, t.scaleY = 240;
                              return t;
                            }()}) {
    std::span<const Vertex> grid = lineAt(k);
    const Picture culled = shown(grid);
    // The same grid and one empty triangle more: drawn whole, cell by cell.
    std::vector<Vertex> whole(grid.begin(), grid.end());
    whole.insert(whole.end(), 3, grid[0]);
    const Picture all = shown(whole);
    ASSERT_EQ(culled.bytes, all.bytes);
  }
}

TEST(Renderer, RefusesAnEmptyView) {
  std::string error;
  EXPECT_EQ(Renderer::create(0, 10, &error), nullptr);
  EXPECT_NE(error.find("view size"), std::string::npos) << error;
}

}  // namespace
}  // namespace framepin
