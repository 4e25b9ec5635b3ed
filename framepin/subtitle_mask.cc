#include "subtitle_mask.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace framepin {
namespace {

std::string tempRoot() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

}  // namespace

std::string subScriptText(const scriptstore::ScriptStore& store, int eventIndex) {
  std::string header = store.headerText;
  const size_t at = header.find("PlayResY");
  if (at != std::string::npos) {
    size_t end = header.find('\n', at);
    if (end == std::string::npos) end = header.size();
    header.replace(at, end - at, "PlayResY: 1024");
  }
  const std::string pos = "{\\pos(" + std::to_string(store.playResX / 2) + ",512)}";
  return header + scriptstore::formatEventLine(store, eventIndex, 0, 1000, pos, 0);
}

std::string avsScriptText(const std::string& subScriptPath) {
  return "LoadPlugin( \"VSFilter.dll\" )\n"
         "BlankClip(length=1,width=1024,height=1024,pixel_type=\"RGB32\", fps=25, color=$000000) + "
         "BlankClip(length=1,width=1024,height=1024,pixel_type=\"RGB32\", fps=25, color=$FFFFFF)\n"
         "TextSub (\"" +
         subScriptPath + "\")\n";
}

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
  if (!mkdtemp(templ.data())) {
    *status = Status::failure("Cannot make a work folder in " + tempRoot() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  *status = Status::success();
  return WorkFolder(templ);
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  if (this != &other) {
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

std::string WorkFolder::subScriptPath() const { return path_ + "/sub.ass"; }
std::string WorkFolder::avsScriptPath() const { return path_ + "/sub_avs.avs"; }

// The libass side follows in the next change; until then masks cannot be
// built and say so.
struct SubtitleMasker::Impl {
  WorkFolder folder;
};

std::optional<SubtitleMasker> SubtitleMasker::create(const MaskFonts&, Status* status) {
  *status = Status::failure("Subtitle masks are not available in this build yet.");
  return std::nullopt;
}

SubtitleMasker::SubtitleMasker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SubtitleMasker::SubtitleMasker(SubtitleMasker&&) noexcept = default;
SubtitleMasker& SubtitleMasker::operator=(SubtitleMasker&&) noexcept = default;
SubtitleMasker::~SubtitleMasker() = default;

const WorkFolder& SubtitleMasker::workFolder() const { return impl_->folder; }

Status SubtitleMasker::writeSubScript(const scriptstore::ScriptStore&, int) {
  return Status::failure("Subtitle masks are not available in this build yet.");
}

Status SubtitleMasker::buildMask(const scriptstore::ScriptStore&, int, Picture*) {
  return Status::failure("Subtitle masks are not available in this build yet.");
}

Status SubtitleMasker::renderScriptFile(const std::string&, Picture*, Picture*) {
  return Status::failure("Subtitle masks are not available in this build yet.");
}

}  // namespace framepin
