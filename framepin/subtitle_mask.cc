/*
 * Renders one event of a script into a mask picture by drawing it twice, over black and over
 * white, and merging the results. buildMask() drives the path: subScriptText() makes a square
 * one-line script, writeSubScript() stores it in the work folder, renderScriptFile() reads it back
 * and has libass draw it, and combineMask() joins the two pictures. The state shared between calls
 * is in Impl: the folder, the libass handles and the character set of the last written event.
 * renderScriptFile() uses that character set for bytes that are not UTF-8, so the write has to
 * come first.
 */
#include "subtitle_mask.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" {
#include <ass/ass.h>
}

#include "ass_primitives.h"
#include "message_sink.h"
#include "text_engine.h"

namespace framepin {
namespace {

// An empty TMPDIR counts as unset; otherwise the work folder would be made directly under "/".
std::string tempRoot() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

}  // namespace

namespace {

// substr() clamps, so a line shorter than the prefix just compares unequal.
bool lineStartsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower() is undefined for negative char values, which bytes above
  // 127 can be.
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Half a side, exact: an odd side puts the centre on a half unit.
std::string half(int side) {
  // Built from integers, so no float formatting is involved: 640 gives "320", 641 gives "320.5".
  return std::to_string(side / 2) + (side % 2 ? ".5" : "");
}

}  // namespace

// Copies the header line by line, swapping in the square resolution, then appends the event. For a
// 640 x 480 script the side is 640 and the line sits at \pos(320,320).
std::string subScriptText(const scriptstore::ScriptStore& store, int eventIndex) {
  const PlayRes res = effectivePlayRes(store.playResX, store.playResY);
  const int side = maskSideUnits(res);
  const std::string x = "PlayResX: " + std::to_string(side), y = "PlayResY: " + std::to_string(side);
  std::string header;
  bool haveX = false, haveY = false;
  // An offset into header, not into text: replaced lines can differ in length, so the two drift
  // apart. npos means the section has not been seen.
  size_t infoEnd = std::string::npos;  // where lines go under "[Script Info]"
  std::string_view text = store.headerText;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // A last line without "\n" takes all that is left and ends the loop. It still gets a line end
    // below, so the event line can't be glued onto it.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    if (lineStartsWith(line, "PlayResX:")) {
      header += x;
      haveX = true;
    } else if (lineStartsWith(line, "PlayResY:")) {
      header += y;
      haveY = true;
    } else {
      header += line;
    }
    header += '\n';
    // Taken after the line end is appended, so it points at the start of the following line. Only
    // the first such section counts.
    if (infoEnd == std::string::npos && sameNoCase(bare, "[Script Info]")) infoEnd = header.size();
  }
  std::string missing;
  if (!haveX) missing += x + "\n";
  if (!haveY) missing += y + "\n";
  if (!missing.empty()) {
    // Without the section a new one goes on top, so the two lines don't end up under some other
    // heading. An empty header takes this path too.
    if (infoEnd == std::string::npos) {
      header.insert(0, "[Script Info]\n" + missing);
    } else {
      header.insert(infoEnd, missing);
    }
  }
  const std::string pos = "{\\pos(" + half(side) + "," + half(side) + ")}";
  return header + scriptstore::formatEventLine(store, eventIndex, 0, 1000, pos, 0);
}

// Example: a 640 x 480 script over a 1920 x 1080 video has side 640, so storage is 1920 x 1440
// (640 * 1920 / 640 by 640 * 1080 / 480) and the pixel aspect is 640 * 1080 / (480 * 1920) = 0.75.
MaskRendering maskRendering(const PlayRes& res, int videoWidth, int videoHeight) {
  const int side = maskSideUnits(res);
  MaskRendering r;
  // Also guards the divisions below; pixelAspect keeps its default of 1.
  if (videoWidth <= 0 || videoHeight <= 0 || res.x <= 0 || res.y <= 0) {
    // No video: one video pixel per script unit.
    r.storageWidth = r.storageHeight = side;
    return r;
  }
  // Video pixels per script unit, down and across, over the mask's side.
  r.storageHeight =
      std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * videoHeight / res.y)));
  r.storageWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * videoWidth / res.x)));
  // A player scales glyphs by the video's height over PlayResY in both
  // directions; the preview stretches script units across by
  // videoWidth / PlayResX. The mask's glyphs take the ratio in advance.
  r.pixelAspect = (static_cast<double>(res.x) * videoHeight) / (static_cast<double>(res.y) * videoWidth);
  return r;
}

// "+" joins the clips in time: frame 0 is black, frame 1 white. At 25 fps both fall within the
// event's first second, so TextSub draws the line on each.
std::string avsScriptText(const std::string& subScriptPath) {
  return "LoadPlugin( \"VSFilter.dll\" )\n"
         "BlankClip(length=1,width=1024,height=1024,pixel_type=\"RGB32\", fps=25, color=$000000) + "
         "BlankClip(length=1,width=1024,height=1024,pixel_type=\"RGB32\", fps=25, color=$FFFFFF)\n"
         "TextSub (\"" +
         subScriptPath + "\")\n";
}

// With a as the coverage from 0 to 255, each channel differs by about 255 - a between the pictures
// whatever the text colour, so alpha comes to 3a mod 256: 85 gives 255, 86 gives 2. The mask must
// be a separate picture, because alpha is computed from the inputs after the mask's colours are
// written.
void combineMask(const Picture& overBlack, const Picture& overWhite, Picture* mask) {
  mask->resize(overBlack.width, overBlack.height);
  const size_t n = static_cast<size_t>(overBlack.width) * static_cast<size_t>(overBlack.height);
  const uint8_t* b = overBlack.bytes.data();
  const uint8_t* w = overWhite.bytes.data();
  uint8_t* m = mask->bytes.data();
  for (size_t i = 0; i < n; ++i, b += 4, w += 4, m += 4) {
    m[0] = static_cast<uint8_t>((b[0] + w[0]) / 2);
    m[1] = static_cast<uint8_t>((b[1] + w[1]) / 2);
    m[2] = static_cast<uint8_t>((b[2] + w[2]) / 2);
    // 8-bit arithmetic that wraps: uncovered -765 - 3 gives 0, covered 253.
    m[3] = static_cast<uint8_t>(b[0] + b[1] + b[2] - w[0] - w[1] - w[2] - 3);
  }
}

std::optional<WorkFolder> WorkFolder::create(Status* status) {
  std::string templ = tempRoot() + "/framepin-XXXXXX";
  // mkdtemp() replaces the X's inside templ itself, so templ holds the actual folder name
  // afterwards.
  if (!mkdtemp(templ.data())) {
    *status = Status::failure("Cannot make a work folder in " + tempRoot() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  *status = Status::success();
  // The AviSynth file names the subtitle file by this path: make it the
  // real one (TMPDIR may be relative or pass through links).
  char real[PATH_MAX];
  // If the path can't be resolved, the one mkdtemp() made is kept.
  if (realpath(templ.c_str(), real)) templ = real;
  return WorkFolder(templ);
}

// A moved-from string may keep its text, so it is cleared explicitly; an empty path is what tells
// the destructor that it owns no folder.
WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  // Without this check a self-move would delete the folder still in use.
  if (this != &other) {
    // Takes over the current folder and removes it at the end of this block, after the new path is
    // in place.
    WorkFolder gone(std::move(*this));
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  // Only the files this program writes live here; anything else someone put
  // in the folder keeps it from being removed rather than being deleted.
  unlink(subScriptPath().c_str());
  unlink(avsScriptPath().c_str());
  rmdir(path_.c_str());
}

std::string WorkFolder::subScriptPath() const {
  return path_ + "/sub.ass";
}
std::string WorkFolder::avsScriptPath() const {
  return path_ + "/sub_avs.avs";
}

namespace {

// unique_ptr doesn't call its deleter on null, so an Impl whose set-up stopped halfway can be
// destroyed as it is.
struct LibraryDone {
  void operator()(ASS_Library* l) const { ass_library_done(l); }
};
struct RendererDone {
  void operator()(ASS_Renderer* r) const { ass_renderer_done(r); }
};
struct TrackFree {
  void operator()(ASS_Track* t) const { ass_free_track(t); }
};

void logFromLibass(int level, const char* fmt, va_list args, void*) {
  // 0 fatal, 1 error, 2 warning, 4 info, 6 verbose, 7 debug.
  if (level > 6) return;
  // The comparisons also place levels without a name: 3 is a warning, 5 goes to debug with 6.
  const platform::log::Level mapped = level <= 1   ? platform::log::Level::error
                                      : level <= 3 ? platform::log::Level::warning
                                      : level <= 4 ? platform::log::Level::info
                                                   : platform::log::Level::debug;
  platform::log::vpostf("libass", mapped, fmt, args);
}

// Work files are text files of this system: every "\n" is written as CR LF.
std::string crlfText(std::string_view text) {
  std::string out;
  ass::appendCrLf(out, text);
  return out;
}

// Tells UTF-8 from code page text by byte structure. A lone 0xE9 before a plain letter announces
// three bytes, finds no continuation byte and fails; ASCII and empty input pass.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // The length check comes before the inner loop, which would otherwise read past the end on a
    // cut-off sequence.
    if (len == 0 || i + len > s.size() || (len == 2 && c < 0xc2)) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Composites one libass image list over a picture (straight alpha; libass's
// alpha byte is transparency). Full coverage of an opaque colour gives that
// colour exactly, on any background.
void composite(const ASS_Image* img, Picture* over) {
  // Images are drawn in list order, later ones on top. A null list leaves the background as it
  // was.
  for (; img; img = img->next) {
    const uint32_t c = img->color;
    const int r = static_cast<int>((c >> 24) & 0xff), g = static_cast<int>((c >> 16) & 0xff),
              b = static_cast<int>((c >> 8) & 0xff);
    const int opacity = 255 - static_cast<int>(c & 0xff);
    for (int y = 0; y < img->h; ++y) {
      const int dy = img->dst_y + y;
      // Glyphs may reach beyond the picture, so rows here and columns below are clipped one by
      // one.
      if (dy < 0 || dy >= over->height) continue;
      const unsigned char* src = img->bitmap + static_cast<ptrdiff_t>(y) * img->stride;
      for (int x = 0; x < img->w; ++x) {
        const int dx = img->dst_x + x;
        if (dx < 0 || dx >= over->width) continue;
        // Coverage times opacity, at most 255 * 255. The sums below stay near 16.6 million, within
        // int, and 32512 rounds to nearest: white at coverage 128 over black gives 128.
        const int a = src[x] * opacity;  // 0 .. 65025
        if (a == 0) continue;
        uint8_t* p = over->pixel(dx, dy);
        p[0] = static_cast<uint8_t>((b * a + p[0] * (65025 - a) + 32512) / 65025);
        p[1] = static_cast<uint8_t>((g * a + p[1] * (65025 - a) + 32512) / 65025);
        p[2] = static_cast<uint8_t>((r * a + p[2] * (65025 - a) + 32512) / 65025);
      }
    }
  }
}

void fill(Picture* p, uint8_t value) {
  p->resize(kMaskSize, kMaskSize);
  for (size_t i = 0; i < p->bytes.size(); i += 4) {
    p->bytes[i] = p->bytes[i + 1] = p->bytes[i + 2] = value;
    p->bytes[i + 3] = 255;
  }
}

}  // namespace

// Member order matters: destruction runs in reverse, so the renderer goes before the library it
// was made from, and the folder last.
struct SubtitleMasker::Impl {
  WorkFolder folder;
  std::unique_ptr<ASS_Library, LibraryDone> library;
  std::unique_ptr<ASS_Renderer, RendererDone> renderer;
  int charset = 0;  // of the event last written, for scripts not in UTF-8
};

std::optional<SubtitleMasker> SubtitleMasker::create(const MaskFonts& fonts, Status* status) {
  std::optional<WorkFolder> folder = WorkFolder::create(status);
  if (!folder) return std::nullopt;
  auto impl = std::make_unique<Impl>(Impl{std::move(*folder), nullptr, nullptr, 0});
  impl->library.reset(ass_library_init());
  if (!impl->library) {
    *status = Status::failure("The subtitle renderer (libass) cannot be started.");
    return std::nullopt;
  }
  // Set before the renderer is made, so messages from its start-up reach the sink as well.
  ass_set_message_cb(impl->library.get(), &logFromLibass, nullptr);
  impl->renderer.reset(ass_renderer_init(impl->library.get()));
  if (!impl->renderer) {
    *status = Status::failure("The subtitle renderer (libass) cannot be started.");
    return std::nullopt;
  }
  std::string conf = fonts.fontsConf;
  if (conf.empty()) {
    if (const char* env = std::getenv("SUITE_FONTCONFIG")) conf = env;
  }
  // The frame size is fixed once here, while storage size and pixel aspect change with every
  // render.
  ass_set_frame_size(impl->renderer.get(), kMaskSize, kMaskSize);
  // The final 1 makes libass update its fonts now, so that cost falls here and not on the first
  // mask.
  ass_set_fonts(impl->renderer.get(), nullptr, "sans-serif", ASS_FONTPROVIDER_FONTCONFIG,
                conf.empty() ? nullptr : conf.c_str(), 1);
  *status = Status::success();
  return SubtitleMasker(std::move(impl));
}

SubtitleMasker::SubtitleMasker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The special members are defined here because Impl is complete only in this file. A moved-from
// masker has no Impl, so it may only be assigned to or destroyed.
SubtitleMasker::SubtitleMasker(SubtitleMasker&&) noexcept = default;
SubtitleMasker& SubtitleMasker::operator=(SubtitleMasker&&) noexcept = default;
SubtitleMasker::~SubtitleMasker() = default;

const WorkFolder& SubtitleMasker::workFolder() const {
  return impl_->folder;
}

Status SubtitleMasker::writeSubScript(const scriptstore::ScriptStore& store, int eventIndex) {
  const std::string path = impl_->folder.subScriptPath();
  scriptstore::FileResult r = scriptstore::writeFile(path, crlfText(subScriptText(store, eventIndex)));
  if (!r.ok) return Status::failure("Cannot write " + path + ": " + std::strerror(r.errorNumber));
  const scriptstore::EventLine& ev = store.events[static_cast<size_t>(eventIndex)];
  // Reached only after a successful write, so the character set goes with the file on disk. An
  // event without a valid style gets 0.
  impl_->charset = ev.styleIndex >= 0 && static_cast<size_t>(ev.styleIndex) < store.styles.size()
                       ? store.styles[static_cast<size_t>(ev.styleIndex)].encoding
                       : 0;
  return Status::success();
}

Status SubtitleMasker::buildMask(const scriptstore::ScriptStore& store, int eventIndex, Picture* mask,
                                 int videoWidth, int videoHeight) {
  Status s = writeSubScript(store, eventIndex);
  if (!s.ok()) return s;
  const std::string avs = impl_->folder.avsScriptPath();
  scriptstore::FileResult r =
      scriptstore::writeFile(avs, crlfText(avsScriptText(impl_->folder.subScriptPath())));
  if (!r.ok) return Status::failure("Cannot write " + avs + ": " + std::strerror(r.errorNumber));
  // Rendering goes into local pictures, so a failed render can't touch the caller's mask.
  Picture black, white;
  s = renderScriptFile(
      impl_->folder.subScriptPath(), &black, &white,
      maskRendering(effectivePlayRes(store.playResX, store.playResY), videoWidth, videoHeight));
  if (!s.ok()) return s;
  combineMask(black, white, mask);
  return Status::success();
}

Status SubtitleMasker::renderScriptFile(const std::string& path, Picture* overBlack, Picture* overWhite,
                                        const MaskRendering& rendering) {
  std::string bytes;
  scriptstore::FileResult r = scriptstore::readFile(path, &bytes);
  if (!r.ok) return Status::failure("Cannot read " + path + ": " + std::strerror(r.errorNumber));
  // libass reads UTF-8; a script in a Windows code page is converted with the
  // character set of the line's style.
  if (!validUtf8(bytes)) bytes = platform::text::toUtf8(bytes, impl_->charset);
  // The code page argument is null because the bytes are already UTF-8 by now.
  std::unique_ptr<ASS_Track, TrackFree> track(
      ass_read_memory(impl_->library.get(), bytes.data(), bytes.size(), nullptr));
  if (!track) return Status::failure("The subtitle renderer cannot read " + path + ".");
  ass_set_storage_size(impl_->renderer.get(), rendering.storageWidth, rendering.storageHeight);
  ass_set_pixel_aspect(impl_->renderer.get(), rendering.pixelAspect);
  fill(overBlack, 0);
  fill(overWhite, 255);
  int changed = 0;
  // One render serves both backgrounds. The images belong to the renderer and last until its next
  // render, so they are composited at once and not freed here.
  const ASS_Image* images = ass_render_frame(impl_->renderer.get(), track.get(), 0, &changed);
  composite(images, overBlack);
  composite(images, overWhite);
  return Status::success();
}

}  // namespace framepin
