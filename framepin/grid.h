// framepin/grid: the 50 x 50 grid the subtitle mask is drawn on, and the
// transform that moves its points by a line's keyframe: scaled, turned about
// the three axes and divided for perspective, so that the preview shows the
// line turned in space as the keyframe describes.
//
// Thread safety: pure functions over caller-owned arrays.
#pragma once

#include <span>

#include "keyframes.h"

namespace framepin {

// One vertex: position (z always 0) and texture coordinate; 20 bytes, the
// layout the renderer hands to OpenGL as it is.
struct Vertex {
  float x, y, z;
  float u, v;
};
static_assert(sizeof(Vertex) == 20);

inline constexpr int kGridCells = 50;                              // per side
inline constexpr int kGridVertices = kGridCells * kGridCells * 6;  // 15000

// The flat grid over the unit square: cells row by row from the top, each
// row from left to right; each cell with left a0, right a1, top b0, bottom
// b1 is the triangles (a0,b1) (a0,b0) (a1,b0) and (a0,b1) (a1,b0) (a1,b1).
// A vertex (x, y) has the texture coordinate (x, 1 - y): texture rows are
// counted from the bottom of the picture.
void buildGrid(std::span<Vertex, kGridVertices> out);

// Moves every point of a flat grid (as buildGrid made it, or a part of one)
// by the keyframe values `k` (its position, rotations and scales; posZ,
// scaleZ and frame are not used) into view units (0..1 across the view) for
// a script of playResX x playResY. Texture coordinates are kept.
// REQUIRES: playResX > 0 and playResY > 0.
void transformGrid(const Keyframe& k, int playResX, int playResY, std::span<Vertex> vertices);

}  // namespace framepin
