#include "grid.h"

#include <cmath>

namespace framepin {

void buildGrid(std::span<Vertex, kGridVertices> out) {
  constexpr float kCell = 0.02f;
  std::size_t i = 0;
  auto put = [&](float x, float y) { out[i++] = Vertex{x, y, 0.0f, x, 1.0f - y}; };
  for (int row = 0; row < kGridCells; ++row) {
    const float b0 = row * kCell, b1 = (row + 1) * kCell;
    for (int col = 0; col < kGridCells; ++col) {
      const float a0 = col * kCell, a1 = (col + 1) * kCell;
      put(a0, b1), put(a0, b0), put(a1, b0);
      put(a0, b1), put(a1, b0), put(a1, b1);
    }
  }
}

void transformGrid(const Keyframe& k, const GridSpace& space, std::span<Vertex> vertices) {
  const double aspect = space.unitAspect;
  // Degrees to radians with 3.1415 / 180, not pi / 180: a 90 degree turn is
  // a hair short of a quarter, as the positioner has always drawn it.
  constexpr double kDegree = 3.1415 / 180;
  const double rx = k.rotX * kDegree, ry = k.rotY * kDegree, rz = k.rotZ * kDegree;
  const double cx = std::cos(rx), sx = std::sin(rx);
  const double cy = std::cos(ry), sy = std::sin(ry);
  const double cz = std::cos(rz), sz = std::sin(rz);
  for (Vertex& v : vertices) {
    // The grid, centred on the origin, covers the square of script units
    // the mask was rendered from, the line standing at its centre; 64 is the
    // depth unit the perspective below divides by.
    const float side = static_cast<float>(space.maskSide);
    const float x = (v.x - 0.5f) * side * 64;
    const float y = (v.y - 0.5f) * side * 64;
    // The percent factor 0.01 is applied in single precision.
    const float X = x * k.scaleX * 0.01f, Y = y * k.scaleY * 0.01f;
    // Across in units of the height, so that the turns keep right angles on
    // the video.
    const double Xs = X * aspect;
    const double xx = Xs * cz + Y * sz;
    const double yy = Y * cz - Xs * sz;
    const double y2 = yy * cx;
    const double z1 = yy * sx;
    const double x2 = xx * cy + z1 * sy;
    double z2 = xx * sy - z1 * cy;
    // Points at or behind the eye would divide by zero or flip over.
    if (z2 <= -19000) z2 = -19000;
    const double x3 = x2 * 20000 / (z2 + 20000) / aspect;
    const double y3 = y2 * 20000 / (z2 + 20000);
    v.x = static_cast<float>((x3 / 64 + k.posX) / space.playResX);
    v.y = static_cast<float>((y3 / 64 + k.posY) / space.playResY);
    v.z = 0.0f;
  }
}

}  // namespace framepin
