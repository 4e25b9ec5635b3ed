#include "renderer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <cstring>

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
constexpr Vertex kVideoQuad[4] = {
    {0, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, 0, 0, 1, 1}, {0, 0, 0, 0, 1}};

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
void setSampling() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 8.0f);
}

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
  GLuint colourBuffer = 0;
  GLuint maskTexture = 0;
  GLuint videoTexture = 0;
  int width = 0;
  int height = 0;
  int videoWidth = 0;
  int videoHeight = 0;

  ~State() {
    if (context == EGL_NO_CONTEXT) return;
    // Make ours current again in case the caller switched contexts.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    if (videoTexture) glDeleteTextures(1, &videoTexture);
    if (maskTexture) glDeleteTextures(1, &maskTexture);
    if (colourBuffer) glDeleteRenderbuffers(1, &colourBuffer);
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (program) glDeleteProgram(program);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    // The display is not terminated: EGL keeps one per platform for the
    // whole process, shared by every renderer on every thread, and
    // terminating it would pull it from under the others.
    eglReleaseThread();
  }

  bool makeFramebuffer(int w, int h) {
    GLuint fb = 0, rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      glDeleteFramebuffers(1, &fb);
      glDeleteRenderbuffers(1, &rb);
      if (framebuffer) glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      return false;
    }
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (colourBuffer) glDeleteRenderbuffers(1, &colourBuffer);
    framebuffer = fb;
    colourBuffer = rb;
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
  for (const char* needed : {"GL_EXT_texture_format_BGRA8888", "GL_EXT_read_format_bgra",
                             "GL_EXT_texture_filter_anisotropic"}) {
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
  glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, kMaskSize, kMaskSize, 0, GL_BGRA_EXT,
               GL_UNSIGNED_BYTE, transparent.data());
  setSampling();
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

int Renderer::viewWidth() const { return s_->width; }
int Renderer::viewHeight() const { return s_->height; }

void Renderer::setVideoFrame(const Picture& frame) {
  if (frame.empty() || frame.bytes.size() < static_cast<std::size_t>(frame.width) * frame.height * 4) {
    if (s_->videoTexture) glDeleteTextures(1, &s_->videoTexture);
    s_->videoTexture = 0;
    s_->videoWidth = s_->videoHeight = 0;
    return;
  }
  if (!s_->videoTexture || frame.width != s_->videoWidth || frame.height != s_->videoHeight) {
    if (s_->videoTexture) glDeleteTextures(1, &s_->videoTexture);
    glGenTextures(1, &s_->videoTexture);
    glBindTexture(GL_TEXTURE_2D, s_->videoTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, frame.width, frame.height, 0, GL_BGRA_EXT,
                 GL_UNSIGNED_BYTE, nullptr);
    setSampling();
    s_->videoWidth = frame.width;
    s_->videoHeight = frame.height;
  } else {
    glBindTexture(GL_TEXTURE_2D, s_->videoTexture);
  }
  uploadRows(frame);
}

bool Renderer::hasVideo() const { return s_->videoTexture != 0; }

void Renderer::setMask(const Picture& mask) {
  if (mask.width != kMaskSize || mask.height != kMaskSize ||
      mask.bytes.size() < static_cast<std::size_t>(kMaskSize) * kMaskSize * 4)
    return;
  glBindTexture(GL_TEXTURE_2D, s_->maskTexture);
  uploadRows(mask);
}

void Renderer::draw(std::span<const Vertex> line) {
  glBindFramebuffer(GL_FRAMEBUFFER, s_->framebuffer);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnableVertexAttribArray(kPositionAttribute);
  glEnableVertexAttribArray(kTexCoordAttribute);
  auto bindVertices = [](const Vertex* v) {
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), &v->x);
    glVertexAttribPointer(kTexCoordAttribute, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), &v->u);
  };
  if (s_->videoTexture) {
    glBindTexture(GL_TEXTURE_2D, s_->videoTexture);
    bindVertices(kVideoQuad);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  }
  if (!line.empty()) {
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, s_->maskTexture);
    bindVertices(line.data());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(line.size()));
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
