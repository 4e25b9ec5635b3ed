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

// Where the grid is placed: a script of playResX x playResY, the grid
// covering a square of `maskSide` script units around the line's position
// (the subtitle mask's side, maskSideUnits()), and the shape of a script
// unit on the video (video pixels per unit across over those down; 1 when
// the video has the script's shape or there is none).
struct GridSpace {
  int playResX = 0;
  int playResY = 0;
  int maskSide = 0;
  double unitAspect = 1.0;
};

// Moves every point of a flat grid (as buildGrid made it, or a part of one)
// by the keyframe values `k` (its position, rotations and scales; posZ,
// scaleZ and frame are not used) into view units (0..1 across the view).
// The turns happen in video pixels, as a player turns the line (a unit
// that is wider than high on the video is turned as what it is there); the
// perspective of the X and Y turns is counted in script units down.
// Texture coordinates are kept.
// REQUIRES: playResX, playResY, maskSide and unitAspect > 0.
void transformGrid(const Keyframe& k, const GridSpace& space, std::span<Vertex> vertices);

}  // namespace framepin
