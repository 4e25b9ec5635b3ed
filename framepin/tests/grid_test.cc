#include "grid.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace framepin {
namespace {

std::vector<Vertex> flatGrid() {
  std::vector<Vertex> v(kGridVertices);
  buildGrid(std::span<Vertex, kGridVertices>(v.data(), kGridVertices));
  return v;
}

Keyframe pose(float posX, float posY, float rotX = 0, float rotY = 0, float rotZ = 0, float scaleX = 100,
              float scaleY = 100) {
  Keyframe k;
  k.posX = posX, k.posY = posY;
  k.rotX = rotX, k.rotY = rotY, k.rotZ = rotZ;
  k.scaleX = scaleX, k.scaleY = scaleY;
  return k;
}

TEST(Grid, CellsRunRowByRowFromTheTopWithTwoTrianglesEach) {
  const std::vector<Vertex> g = flatGrid();
  ASSERT_EQ(g.size(), 15000u);
  // First cell: (a0,b1) (a0,b0) (a1,b0) and (a0,b1) (a1,b0) (a1,b1).
  const float first[6][2] = {{0, 0.02f}, {0, 0}, {0.02f, 0}, {0, 0.02f}, {0.02f, 0}, {0.02f, 0.02f}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(g[i].x, first[i][0]) << i;
    EXPECT_FLOAT_EQ(g[i].y, first[i][1]) << i;
  }
  // The second cell lies to the right of the first; cell 50 starts row two.
  EXPECT_FLOAT_EQ(g[6 + 1].x, 0.02f);
  EXPECT_FLOAT_EQ(g[6 + 1].y, 0.0f);
  EXPECT_FLOAT_EQ(g[50 * 6 + 1].x, 0.0f);
  EXPECT_FLOAT_EQ(g[50 * 6 + 1].y, 0.02f);
  EXPECT_FLOAT_EQ(g.back().x, 1.0f);
  EXPECT_FLOAT_EQ(g.back().y, 1.0f);
  for (const Vertex& v : g) {
    ASSERT_EQ(v.z, 0.0f);
    ASSERT_EQ(v.u, v.x);
    ASSERT_EQ(v.v, 1.0f - v.y);
  }
}

struct Case {
  const char* what;
  Keyframe k;
  int playResX, playResY;
  float gx, gy;         // grid point
  double wantX, wantY;  // in view units, computed by hand from the formulas
};

// Expected values worked out with the documented formulas in doubles
// (3.1415 / 180 per degree, the perspective 20000 / (z + 20000), z clamped
// at -19000).
const Case kCases[] = {
    {"flat: the grid covers 1024 script units around the position", pose(320, 240), 640, 480, 0, 0,
     (-512.0 + 320) / 640, (-512.0 + 240) / 480},
    {"flat: the far corner", pose(320, 240), 640, 480, 1, 1, (512.0 + 320) / 640, (512.0 + 240) / 480},
    {"scale 50 / 200 percent", pose(100, 50, 0, 0, 0, 50, 200), 1280, 720, 1, 1, (256.0 + 100) / 1280,
     (1024.0 + 50) / 720},
    {"rotZ 90 turns the right edge up, a hair short of a quarter", pose(320, 240, 0, 0, 90), 640, 480, 1,
     0.5f, 0.500037061435904, -0.5666666655220417},
    {"rotY 90: the near half is clamped and spread", pose(320, 240, 0, 90), 640, 480, 0, 0.5f,
     0.49925877128192064, 0.5},
    {"rotY 90: the far half shrinks to a sliver", pose(320, 240, 0, 90), 640, 480, 1, 0.5f,
     0.5000140469359948, 0.5},
    {"rotX 90: bottom edge comes near", pose(320, 240, 90), 640, 480, 0.5f, 1, 0.5, 0.5009883049574391},
    {"rotX 90: top edge goes far", pose(320, 240, 90), 640, 480, 0.5f, 0, 0.5, 0.49998127075200693},
    // Every step at once, in single precision where the grid and the scale
    // are: catches a wrong order of the three turns.
    {"all three turns, scales and position", pose(100, 200, 20, 35, 30, 150, 50), 1280, 720, 0.8f, 0.3f,
     0.168394477749017, 0.06139507574756316},
};

TEST(TransformGrid, MatchesHandComputedPoints) {
  for (const Case& c : kCases) {
    std::array<Vertex, 1> v = {Vertex{c.gx, c.gy, 0, 0.25f, 0.75f}};
    transformGrid(c.k, GridSpace{c.playResX, c.playResY, 1024}, v);
    EXPECT_NEAR(v[0].x, c.wantX, 2e-6) << c.what;
    EXPECT_NEAR(v[0].y, c.wantY, 2e-6) << c.what;
    EXPECT_EQ(v[0].z, 0.0f) << c.what;
    EXPECT_EQ(v[0].u, 0.25f) << c.what;  // texture coordinates stay
    EXPECT_EQ(v[0].v, 0.75f) << c.what;
  }
}

TEST(TransformGrid, RotYNinetyLeavesTheGridEdgeOn) {
  std::vector<Vertex> g = flatGrid();
  transformGrid(pose(320, 240, 0, 90), GridSpace{640, 480, 1024}, g);
  float minX = 1, maxX = 0;
  for (const Vertex& v : g) minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
  // Under half a script unit wide out of 1024.
  EXPECT_LT((maxX - minX) * 640, 0.5f);
}

}  // namespace
}  // namespace framepin
