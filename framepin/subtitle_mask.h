// framepin/subtitle_mask: the picture of the selected line that the preview
// draws over the video. The line is written into a one-line subtitle script
// (the header with a square resolution, PlayResX and PlayResY both the
// larger of the script's two, the line at the centre of that square from
// 0:00:00.00 to 0:00:01.00), next to it a small AviSynth script naming the
// subtitle script by its real path (kept for users who run it in a frame
// server elsewhere; nothing here runs it). libass renders the subtitle
// script, read back from its file, once over black and once over white at
// 1024 x 1024, and the two renderings become the mask by combineMask().
//
// One mask pixel is the same number of script units across and down
// (maskSideUnits / 1024), so the preview's grid maps the mask back onto the
// script with one factor and the line is drawn at the size a player draws
// it. What a player does beyond the script's units is copied too: libass
// keeps glyph proportions when the video's shape differs from the script's
// (the mask's glyphs are narrowed or widened by the factor the grid's
// stretch will undo), and unscaled borders and shadows (ScaledBorderAndShadow
// not "yes") are counted in video pixels.
//
// The two work files live in a WorkFolder: a private folder made for the
// run under TMPDIR (mkdtemp), removed with its contents when the WorkFolder
// is destroyed. Files are written with CR LF line ends.
//
// libass messages go to the message sink (platform/log, source "libass").
//
// Thread safety: WorkFolder and SubtitleMasker are movable and not
// thread-safe: one thread at a time (the window thread). The free functions
// are reentrant.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "picture.h"
#include "play_res.h"
#include "script_store.h"
#include "status.h"

namespace framepin {

// Mask size: the subtitle script is rendered into a square of this side.
inline constexpr int kMaskSize = 1024;

// The subtitle work file's contents for event `eventIndex`, with "\n" line
// ends (the file holds CR LF): the header text with every "PlayResX:" and
// "PlayResY:" line replaced by "PlayResX: M" and "PlayResY: M", M the
// maskSideUnits() of the script's resolution as effectivePlayRes() gives it
// (lines that are missing are added under "[Script Info]"), then
// formatEventLine(event, 0, 1000, "{\pos(M/2,M/2)}", 0).
// REQUIRES: eventIndex is a valid index of store.events.
std::string subScriptText(const scriptstore::ScriptStore& store, int eventIndex);

// How libass is set up for one mask: the storage size that makes unscaled
// borders count in video pixels, and the pixel aspect that gives glyphs the
// proportions a player gives them on this video.
struct MaskRendering {
  int storageWidth = kMaskSize;
  int storageHeight = kMaskSize;
  double pixelAspect = 1.0;
};
// For a script of `res` shown over a video of videoWidth x videoHeight (0 x
// 0: no video; the script's own shape is assumed).
MaskRendering maskRendering(const PlayRes& res, int videoWidth, int videoHeight);

// The AviSynth work file's contents, "\n" line ends: the plug-in line, the
// black + white BlankClip line and TextSub ("<subScriptPath>").
std::string avsScriptText(const std::string& subScriptPath);

// The mask from the renderings over black and over white (same size), byte
// for byte: B, G, R are the halved sums of the two pixels, A is
// (Bb + Gb + Rb - Bw - Gw - Rw - 3) mod 256 in 8-bit arithmetic that wraps,
// so an uncovered pixel gets 0 and a fully covered one 253. The sawtooth
// alpha of part-covered pixels is kept on purpose: it is what the mask
// always was.
// REQUIRES: both pictures have the same size.
void combineMask(const Picture& overBlack, const Picture& overWhite, Picture* mask);

class WorkFolder {
 public:
  // Makes "<TMPDIR or /tmp>/framepin-XXXXXX" with mode 0700.
  static std::optional<WorkFolder> create(Status* status);

  WorkFolder(WorkFolder&&) noexcept;
  WorkFolder& operator=(WorkFolder&&) noexcept;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();  // removes the two work files and the folder

  const std::string& path() const { return path_; }
  std::string subScriptPath() const;  // <path>/sub.ass
  std::string avsScriptPath() const;  // <path>/sub_avs.avs

 private:
  explicit WorkFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Which fonts libass uses.
struct MaskFonts {
  // Empty: the value of SUITE_FONTCONFIG; when that is unset or empty too,
  // the system's fontconfig configuration. Otherwise a fonts.conf loaded
  // alone.
  std::string fontsConf;
};

class SubtitleMasker {
 public:
  // Makes the work folder and the libass library and renderer (fontconfig
  // set-up takes a few milliseconds, up to a second with a cold font cache).
  static std::optional<SubtitleMasker> create(const MaskFonts& fonts, Status* status);

  SubtitleMasker(SubtitleMasker&&) noexcept;
  SubtitleMasker& operator=(SubtitleMasker&&) noexcept;
  SubtitleMasker(const SubtitleMasker&) = delete;
  SubtitleMasker& operator=(const SubtitleMasker&) = delete;
  ~SubtitleMasker();

  const WorkFolder& workFolder() const;

  // Writes the subtitle work file for the event; a failure leaves the old
  // file (if any) in place and is reported.
  Status writeSubScript(const scriptstore::ScriptStore& store, int eventIndex);

  // Writes both work files for the event, renders the subtitle file as read
  // back from disk and fills *mask (kMaskSize x kMaskSize, top row first)
  // for a video of videoWidth x videoHeight (0 x 0: none open).
  // When a work file cannot be written (or read back) the status says why
  // and *mask is left as it was: a stale file must not show another line.
  // REQUIRES: eventIndex is a valid index of store.events.
  Status buildMask(const scriptstore::ScriptStore& store, int eventIndex, Picture* mask, int videoWidth = 0,
                   int videoHeight = 0);

  // Renders the subtitle script file at `path` over black and over white
  // (kMaskSize x kMaskSize, frame time 0). For tests and buildMask().
  Status renderScriptFile(const std::string& path, Picture* overBlack, Picture* overWhite,
                          const MaskRendering& rendering = {});

 private:
  struct Impl;
  explicit SubtitleMasker(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace framepin
