// Text measurement of the scripters on the suite's text engine: the width and
// height of a piece in the font of the pass's font description and the
// line's style, the running width of the text so far, the ink map of a piece,
// the stroked outline for border parts, and the two size tables
// ("sizetable.txt", "sizetabley.txt") that log every measurement.
//
// Not thread-safe; one measurer per run (it owns a text engine, which is not
// thread-safe either).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dialect.h"
#include "measurement.h"
#include "text_engine.h"
#include "text_files.h"

namespace calc {

struct ScriptStyle;

// The four fields of a font description "size,italic,weight,face". Numbers
// that do not read stay 0; the face is everything behind the third comma.
struct FontSpecFields {
  int size = 0;
  int italic = 0;
  int weight = 0;
  std::string face;
};
FontSpecFields parseFontSpec(std::string_view fontSpec);

// The font cell height in pixels for a font size. sylvex sizes fonts for the
// script's resolution (a 640 x 480 script measures at the size itself);
// sylvex-tpl uses the size as it is.
int cellHeightFor(Dialect d, int size, int playResX, int playResY);

// A measured extent stretched by a style's percent scale. `scaleFactor`
// multiplies the scale's deviation from 100 % (1.5 after "fsmuldotfive").
int scaledExtent(int extent, int scalePercent, double scaleFactor);

// The font a measurement uses: the pass's font description with the size,
// scaled for the dialect, and the character set of the style.
platform::text::FontRequest fontRequestFor(Dialect d, std::string_view fontSpec, const ScriptStyle& style,
                                           int playResX, int playResY);

class FontMeasurer final : public TextMeasurer {
 public:
  // The engine is created on the first measurement, so a run that never sets
  // a font description loads no fonts.
  explicit FontMeasurer(platform::text::FontConfigChoice fonts = {});
  ~FontMeasurer() override;

  // Width of `text` in the current font; sets lastWidth() and lastHeight().
  // With `outline` the width of sylvex gains a 10-pixel margin for the stroke.
  // A line whose style is not in the table prints "\nno style found: %s\n"
  // and measures 0.
  int measureText(RunContext& ctx, std::string_view text, bool outline = false);
  int lastWidth() const override { return lastWidth_; }
  int lastHeight() const override { return lastHeight_; }

  void pieceChanged() override;
  int measureTextSoFar(RunContext& ctx) override;
  int pieceWidth(RunContext& ctx) override;
  int pieceHeight(RunContext& ctx) override;
  int pixelAt(RunContext& ctx, double x, double y) override;

  // The glyph outlines of `text` stroked one pixel wide, in a raster of
  // lastWidth() x lastHeight() of an outline measurement of `text`.
  platform::text::Raster outlineOf(RunContext& ctx, std::string_view text) override;

 private:
  // How measure() asks the engine.
  enum class Kind {
    kPiece,    // a piece, often measured again moments later: answered from recent results
    kGrowing,  // the text so far: continued from the previous one
  };

  // The engine, created on first use; nullptr when the fonts cannot be loaded.
  platform::text::TextEngine* engine(RunContext& ctx);
  // measureText, giving the engine and the font used; nullptr (every figure
  // 0) when the line's style is not in the table or no fonts could be loaded.
  platform::text::TextEngine* measure(RunContext& ctx, std::string_view text, bool outline, Kind kind,
                                      const platform::text::FontRequest** font);
  // The font of the pass's font description for the style: the description
  // is read again only when it, the style's character set or the resolution
  // changes (and the recent results go with the font).
  const platform::text::FontRequest& fontFor(const RunContext& ctx, const ScriptStyle& style);
  // Appends "|piece| -> |t| : n\n" (or "|piece| : n\n" without t) to the
  // size table `name` of the run's folder; texts end at a zero byte, as
  // printf's "%s" ends them.
  void logSize(RunContext& ctx, OutputWriter& table, const char* name, bool* failed, const std::string& piece,
               const std::string* t, int n);

  platform::text::FontConfigChoice fonts_;
  std::unique_ptr<platform::text::TextEngine> engine_;
  bool engineFailed_ = false;

  // The style last looked up: its name, index and the table's size then.
  std::string styleName_;
  std::optional<size_t> styleIndex_;
  size_t styleCount_ = 0;

  // The font description last read, and what it gave.
  bool fontKnown_ = false;
  std::string fontSpec_;
  int fontEncoding_ = 0;
  int fontPlayResX_ = 0;
  int fontPlayResY_ = 0;
  platform::text::FontRequest font_;

  // Extents of recent pieces in font_: the same text in the same font has the
  // same extent. Emptied when full, so that it stays small.
  std::unordered_map<std::string, platform::text::Extent> recent_;
  std::string recentKey_;  // reused for every lookup
  bool lastPieceKnown_ = false;
  std::string lastPiece_;
  platform::text::Extent lastPieceExtent_;

  int lastWidth_ = 0;
  int lastHeight_ = 0;

  // The piece's size as "nsizthisone" and "nysizthisone" measured it last:
  // templates ask for it several times per piece. It holds while the piece,
  // the line's style and everything else the font comes from are the same.
  struct PieceMemo {
    const RunContext* ctx = nullptr;
    uint64_t piece = 0;
    size_t styleCount = 0;
    int playResX = 0, playResY = 0;
    double scaleFactor = 0;
    std::string pieceText, fontSpec, style;
    std::string stripped;  // the piece without its trailing blank
    int width = 0, height = 0;
    bool valid = false;
  };
  PieceMemo memo_;
  // Measures the current piece, or takes it from memo_; false when nothing
  // could be measured (every figure 0).
  bool measurePiece(RunContext& ctx);

  // Ink map of the current piece, built at most once per piece.
  platform::text::Raster inkMap_;
  int inkMapWidth_ = 0;
  int inkMapHeight_ = 0;
  bool inkMapValid_ = false;

  // The size tables stay open for the run; a table that cannot be opened is
  // not tried again.
  OutputWriter sizeTable_;
  OutputWriter sizeTableY_;
  bool sizeTableFailed_ = false;
  bool sizeTableYFailed_ = false;
};

}  // namespace calc
