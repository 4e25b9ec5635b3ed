// framepin/renderer: the preview picture of the video view, drawn with
// OpenGL ES 3 on an offscreen EGL context (Mesa's surfaceless platform, so
// no display or window is needed) into a framebuffer of the view's size.
//
// One picture: clear to opaque blue; the video frame, if one was given,
// stretched over the whole view; then, if asked, the subtitle mask drawn on
// the transformed grid (framepin/grid.h) with alpha blending. The result is
// read back as a Picture (BGRA, top row first, opaque), ready for a window
// or a PNG file (picture.h).
//
// Vertices are in view units: (0, 0) is the top-left corner of the view and
// (1, 1) the bottom-right, whatever its size in pixels.
//
// Thread safety: a Renderer belongs to the thread that created it (its GL
// context is current there); use and destroy it on that thread only. Several
// renderers may live on different threads at once.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "grid.h"
#include "picture.h"
#include "subtitle_mask.h"

namespace framepin {

class Renderer {
 public:
  // Creates the context (made current on the calling thread), the shaders,
  // a transparent mask texture and a view of the given size. On failure
  // returns nullptr and says why in `error`; nothing is left behind.
  static std::unique_ptr<Renderer> create(int viewWidth, int viewHeight, std::string* error);

  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Changes the size of the view (both at least 1). False when the
  // framebuffer cannot be made; the old size is then kept.
  bool resize(int viewWidth, int viewHeight);
  int viewWidth() const;
  int viewHeight() const;

  // Replaces the video texture by `frame`; an empty picture removes it (the
  // view then shows only the blue clear).
  void setVideoFrame(const Picture& frame);
  bool hasVideo() const;

  // Fills the mask texture; a picture of any other size than kMaskSize x
  // kMaskSize is ignored.
  void setMask(const Picture& mask);

  // Draws one picture. `line` holds the transformed grid (kGridVertices
  // vertices, cells as buildGrid orders them) when the selected line is on
  // screen, or is empty. Of a whole grid only the cells near a visible part
  // of the mask are drawn (the others would blend nothing); any other
  // vertex count is drawn as it is, as a triangle list.
  void draw(std::span<const Vertex> line);

  // Reads the last picture back into `out` (resized to the view).
  void readView(Picture& out);

  // The GL renderer string ("llvmpipe (LLVM 15.0.6, 256 bits)").
  std::string deviceName() const;

  struct State;

 private:
  explicit Renderer(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace framepin
