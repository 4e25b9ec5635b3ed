#include "renderer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
// The extension header needs gl3.h's types first.
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace framepin {
namespace {

// Positions arrive in view units with y down. Clip space has y up, and
// glReadPixels returns the framebuffer's bottom row first; drawing with y
// pointing down the framebuffer (2y - 1) makes its first row the view's top
// row, so the read-back needs no flip. Texture coordinates count rows from
// the bottom of the picture while our textures hold the top row first:
// hence 1 - v.
constexpr const char* kVertexShader = R"(#version 300 es
in vec3 position;
in vec2 texCoord;
out vec2 uv;
void main() {
  uv = vec2(texCoord.x, 1.0 - texCoord.y);
  gl_Position = vec4(2.0 * position.x - 1.0, 2.0 * position.y - 1.0, 0.0, 1.0);
}
)";

constexpr const char* kFragmentShader = R"(#version 300 es
precision mediump float;
uniform sampler2D picture;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(picture, uv); }
)";

// The video quad as a fan: view corner and texture coordinate.
constexpr Vertex kVideoQuad[4] = {{0, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, 0, 0, 1, 1}, {0, 0, 0, 0, 1}};

constexpr GLint kPositionAttribute = 0;
constexpr GLint kTexCoordAttribute = 1;

std::string eglErrorText(const char* what) {
  char code[32];
  std::snprintf(code, sizeof code, " (EGL error 0x%04x)", static_cast<unsigned>(eglGetError()));
  return std::string(what) + code;
}

GLuint compileShader(GLenum type, const char* source, std::string* error) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char log[512] = {};
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  *error = std::string("the preview shader does not compile: ") + log;
  glDeleteShader(shader);
  return 0;
}

// Linear filtering with up to 8 samples along the slant, for a line turned
// away from the viewer; edges clamp so that a stretched picture does not
// bleed its opposite edge into the border pixels.
void setSampling(float anisotropy) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
}

// The grid cells (row by row, as buildGrid stores them) whose part of the
// mask, or a neighbouring cell's, holds a pixel that is not fully
// transparent. The others only ever blend alpha 0 over the video, which
// changes nothing, so they are not drawn: a line usually covers a few rows
// of the 50, and the blended draw is the dearest step of a picture. The
// margin of one cell (20 mask pixels) keeps the filter's reach across cell
// edges.
std::vector<GLushort> markVisibleCells(const Picture& mask) {
  constexpr int n = kGridCells;
  std::vector<char> inked(n * n, 0);
  for (int y = 0; y < mask.height; ++y) {
    const int row = y * n / mask.height;
    const uint8_t* px = mask.pixel(0, y);
    for (int x = 0; x < mask.width; ++x, px += 4)
      if (px[3] != 0) inked[row * n + x * n / mask.width] = 1;
  }
  std::vector<GLushort> indices;
  for (int row = 0; row < n; ++row)
    for (int col = 0; col < n; ++col) {
      bool near = false;
      for (int r = std::max(0, row - 1); r <= std::min(n - 1, row + 1) && !near; ++r)
        for (int c = std::max(0, col - 1); c <= std::min(n - 1, col + 1) && !near; ++c)
          near = inked[r * n + c];
      if (!near) continue;
      const int first = (row * n + col) * 6;
      for (int i = 0; i < 6; ++i) indices.push_back(static_cast<GLushort>(first + i));
    }
  return indices;
}
static_assert(kGridVertices <= 65536, "grid indices are 16-bit");

void uploadRows(const Picture& p) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.width, p.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, p.bytes.data());
}

}  // namespace

// Every handle is released only if it was made: a renderer that failed half
// way leaves nothing behind and never releases what does not exist.
struct Renderer::State {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint program = 0;
  GLuint framebuffer = 0;
  GLuint colourTexture = 0;  // the view, BGRA as it is read back
  GLuint maskTexture = 0;
  GLuint videoTexture = 0;
  GLuint videoFramebuffer = 0;  // the video texture as a source of copies
  int width = 0;
  int height = 0;
  int videoWidth = 0;
  int videoHeight = 0;
  float videoAnisotropy = 8.0f;
  // Indices of the grid vertices of every cell that can show something of
  // the mask (see markVisibleCells).
  std::vector<GLushort> visibleCells;

  ~State() {
    if (context == EGL_NO_CONTEXT) return;
    // Make ours current again in case the caller switched contexts.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    dropVideo();
    if (maskTexture) glDeleteTextures(1, &maskTexture);
    if (colourTexture) glDeleteTextures(1, &colourTexture);
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (program) glDeleteProgram(program);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    // The display is not terminated: EGL keeps one per platform for the
    // whole process, shared by every renderer on every thread, and
    // terminating it would pull it from under the others.
    eglReleaseThread();
  }

  void dropVideo() {
    if (videoFramebuffer) glDeleteFramebuffers(1, &videoFramebuffer);
    if (videoTexture) glDeleteTextures(1, &videoTexture);
    videoFramebuffer = videoTexture = 0;
    videoWidth = videoHeight = 0;
  }

  // A BGRA colour texture is read back without a swizzle (half the time
  // of an RGBA one on llvmpipe).
  bool makeFramebuffer(int w, int h) {
    GLuint fb = 0, tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, w, h, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (glGetError() != GL_NO_ERROR || glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      glDeleteFramebuffers(1, &fb);
      glDeleteTextures(1, &tex);
      if (framebuffer) glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      return false;
    }
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (colourTexture) glDeleteTextures(1, &colourTexture);
    framebuffer = fb;
    colourTexture = tex;
    width = w;
    height = h;
    glViewport(0, 0, w, h);
    return true;
  }
};

std::unique_ptr<Renderer> Renderer::create(int viewWidth, int viewHeight, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (viewWidth < 1 || viewHeight < 1) {
    *error = "the view size must be at least 1 x 1";
    return nullptr;
  }
  auto s = std::make_unique<State>();
  // Mesa's surfaceless platform needs no display server and works from any
  // thread; EGL_DEFAULT_DISPLAY would look for X or Wayland first.
  s->display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (s->display == EGL_NO_DISPLAY) {
    *error = eglErrorText("no surfaceless EGL display (is Mesa's libegl-mesa0 installed?)");
    return nullptr;
  }
  if (!eglInitialize(s->display, nullptr, nullptr)) {
    *error = eglErrorText("the EGL display does not initialise");
    return nullptr;
  }
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    *error = eglErrorText("EGL offers no OpenGL ES");
    return nullptr;
  }
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  s->context = eglCreateContext(s->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
  if (s->context == EGL_NO_CONTEXT) {
    *error = eglErrorText("no OpenGL ES 3 context");
    return nullptr;
  }
  if (!eglMakeCurrent(s->display, EGL_NO_SURFACE, EGL_NO_SURFACE, s->context)) {
    *error = eglErrorText("the OpenGL ES context cannot be made current");
    return nullptr;
  }
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  for (const char* needed :
       {"GL_EXT_texture_format_BGRA8888", "GL_EXT_read_format_bgra", "GL_EXT_texture_filter_anisotropic"}) {
    if (!extensions || !std::strstr(extensions, needed)) {
      *error = std::string("the OpenGL ES driver lacks ") + needed;
      return nullptr;
    }
  }

  GLuint vs = compileShader(GL_VERTEX_SHADER, kVertexShader, error);
  if (!vs) return nullptr;
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, kFragmentShader, error);
  if (!fs) {
    glDeleteShader(vs);
    return nullptr;
  }
  s->program = glCreateProgram();
  glAttachShader(s->program, vs);
  glAttachShader(s->program, fs);
  glBindAttribLocation(s->program, kPositionAttribute, "position");
  glBindAttribLocation(s->program, kTexCoordAttribute, "texCoord");
  glLinkProgram(s->program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = GL_FALSE;
  glGetProgramiv(s->program, GL_LINK_STATUS, &linked);
  if (!linked) {
    *error = "the preview shaders do not link";
    return nullptr;
  }
  glUseProgram(s->program);
  glUniform1i(glGetUniformLocation(s->program, "picture"), 0);

  if (!s->makeFramebuffer(viewWidth, viewHeight)) {
    *error = "no framebuffer of " + std::to_string(viewWidth) + " x " + std::to_string(viewHeight);
    return nullptr;
  }

  // Fixed states: no culling (the grid may face away), no depth; the blend
  // mixes colours by the mask's alpha and keeps the view itself opaque, as
  // a window's back buffer is.
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glActiveTexture(GL_TEXTURE0);

  glGenTextures(1, &s->maskTexture);
  glBindTexture(GL_TEXTURE_2D, s->maskTexture);
  const std::vector<std::uint8_t> transparent(static_cast<std::size_t>(kMaskSize) * kMaskSize * 4, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, kMaskSize, kMaskSize, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
               transparent.data());
  setSampling(8.0f);
  if (glGetError() != GL_NO_ERROR) {
    *error = "the mask texture cannot be made";
    return nullptr;
  }
  return std::unique_ptr<Renderer>(new Renderer(std::move(s)));
}

Renderer::Renderer(std::unique_ptr<State> state) : s_(std::move(state)) {}
Renderer::~Renderer() = default;

bool Renderer::resize(int viewWidth, int viewHeight) {
  if (viewWidth < 1 || viewHeight < 1) return false;
  if (viewWidth == s_->width && viewHeight == s_->height) return true;
  return s_->makeFramebuffer(viewWidth, viewHeight);
}

int Renderer::viewWidth() const {
  return s_->width;
}
int Renderer::viewHeight() const {
  return s_->height;
}

void Renderer::setVideoFrame(const Picture& frame) {
  if (frame.empty() || frame.bytes.size() < static_cast<std::size_t>(frame.width) * frame.height * 4) {
    s_->dropVideo();
    return;
  }
  if (!s_->videoTexture || frame.width != s_->videoWidth || frame.height != s_->videoHeight) {
    s_->dropVideo();
    glGenTextures(1, &s_->videoTexture);
    glBindTexture(GL_TEXTURE_2D, s_->videoTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, frame.width, frame.height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                 nullptr);
    setSampling(8.0f);
    s_->videoAnisotropy = 8.0f;
    s_->videoWidth = frame.width;
    s_->videoHeight = frame.height;
    glGenFramebuffers(1, &s_->videoFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_->videoFramebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_->videoTexture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, s_->framebuffer);
  } else {
    glBindTexture(GL_TEXTURE_2D, s_->videoTexture);
  }
  uploadRows(frame);
}

bool Renderer::hasVideo() const {
  return s_->videoTexture != 0;
}

void Renderer::setMask(const Picture& mask) {
  if (mask.width != kMaskSize || mask.height != kMaskSize ||
      mask.bytes.size() < static_cast<std::size_t>(kMaskSize) * kMaskSize * 4)
    return;
  glBindTexture(GL_TEXTURE_2D, s_->maskTexture);
  uploadRows(mask);
  s_->visibleCells = markVisibleCells(mask);
}

void Renderer::draw(std::span<const Vertex> line) {
  glBindFramebuffer(GL_FRAMEBUFFER, s_->framebuffer);
  // The opaque video quad covers every pixel of the view, so the blue clear
  // only shows (and is only worth its time) without a video.
  if (!s_->videoTexture) {
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glEnableVertexAttribArray(kPositionAttribute);
  glEnableVertexAttribArray(kTexCoordAttribute);
  auto bindVertices = [](const Vertex* v) {
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), &v->x);
    glVertexAttribPointer(kTexCoordAttribute, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), &v->u);
  };
  if (s_->videoTexture && s_->videoWidth == s_->width && s_->videoHeight == s_->height) {
    // Stretched over a view of its own size the quad samples every texel at
    // its centre: a plain copy gives the same picture at a fraction of the
    // cost. Both hold the top row first.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_->videoFramebuffer);
    glBlitFramebuffer(0, 0, s_->width, s_->height, 0, 0, s_->width, s_->height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, s_->framebuffer);
  } else if (s_->videoTexture) {
    glBindTexture(GL_TEXTURE_2D, s_->videoTexture);
    // The quad is never slanted, so an anisotropic filter has work only
    // where the view shrinks the video. Where it enlarges it, llvmpipe's
    // anisotropic path still takes several samples, which blurs sharp edges
    // that graphics hardware keeps and costs several times a bilinear draw:
    // there the plain bilinear filter, as hardware samples.
    const float anisotropy = s_->width < s_->videoWidth || s_->height < s_->videoHeight ? 8.0f : 1.0f;
    if (anisotropy != s_->videoAnisotropy) {
      glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
      s_->videoAnisotropy = anisotropy;
    }
    bindVertices(kVideoQuad);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  }
  if (!line.empty()) {
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, s_->maskTexture);
    bindVertices(line.data());
    if (line.size() == kGridVertices) {
      if (!s_->visibleCells.empty())
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(s_->visibleCells.size()), GL_UNSIGNED_SHORT,
                       s_->visibleCells.data());
    } else {
      glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(line.size()));
    }
    glDisable(GL_BLEND);
  }
}

void Renderer::readView(Picture& out) {
  out.resize(s_->width, s_->height);
  glBindFramebuffer(GL_FRAMEBUFFER, s_->framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, s_->width, s_->height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, out.bytes.data());
}

std::string Renderer::deviceName() const {
  const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? name : "";
}

}  // namespace framepin
