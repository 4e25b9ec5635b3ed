// platform/text: measures and rasterises text the way the suite's programs
// expect of a GDI screen surface, on Pango + cairo over fontconfig, FreeType
// and HarfBuzz.
//
// Callers hand over the bytes of a script in the code page of an ASS
// character set (Encoding field); the engine converts them, picks a face,
// and answers in whole pixels. Figures are stable for one font
// configuration: with the project configuration (see FontConfigChoice) they
// are the same on every machine.
//
// Thread safety: a TextEngine is not thread-safe (Pango objects are not).
// Use one engine per thread; engines on different threads are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// What the programs ask of a font, in GDI's terms.
struct FontRequest {
  std::string face;    // family name; only the first 31 bytes are used
  int cellHeight = 0;  // pixels: the whole line height (ascent + descent) of the font
  int weight = 400;    // 100..1000, 400 regular, 700 bold
  bool italic = false;
  int charset = 0;  // ASS Encoding: 0 ANSI, 128 Shift-JIS, 129 Hangul, 134 GBK, 136 Big5, ...
  // As in GDI: a cellHeight of 0 is a default (16 px), a negative one is the
  // em height; heights beyond 1024 are taken as 1024. A weight of 0 is 400.

  bool operator==(const FontRequest&) const = default;
};

// The extent of a string on one line, as GDI's text-extent call gives it.
struct Extent {
  int cx = 0;  // advance width of the whole string, no kerning, in pixels
  int cy = 0;  // line height of the font: rounded ascent + rounded descent
};

// A width x height raster of cells that are 0 or 1, row by row.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> cells;  // width * height bytes, cells[y * width + x]

  uint8_t at(int x, int y) const {
    return (x < 0 || y < 0 || x >= width || y >= height) ? 0 : cells[static_cast<size_t>(y) * width + x];
  }
};

// Which fonts the engine sees.
struct FontConfigChoice {
  // Empty: the value of the environment variable SUITE_FONTCONFIG; when that
  // is unset or empty too, the user's own system configuration. Otherwise the
  // path of a fonts.conf that is loaded alone (no user or system settings).
  std::string fontsConf;
};

// The iconv name of the Windows code page of an ASS character set
// ("CP1252" for 0 and unknown sets, "CP932" for 128, ...).
const char* codePageFor(int charset);

// Converts bytes of the character set's code page to UTF-8. Never fails:
// bytes the code page leaves undefined become the C1 control or U+FFFD.
std::string toUtf8(std::string_view bytes, int charset);

// How the engine finds a text's extent.
enum class Shaping {
  // Plain text (no tabs, line ends, controls, marks, emoji or scripts that
  // need reordering or joining) in the font Pango would pick for all of it is
  // shaped with HarfBuzz directly, as Pango shapes it; anything else goes
  // through a Pango layout. Both give the same figures.
  kDirectWherePlain,
  // Every text goes through a Pango layout (for comparing the two).
  kPangoLayout,
};

// How many measurements took which path, for tests and benchmarks.
struct MeasureCounts {
  uint64_t direct = 0;    // shaped with HarfBuzz from the start of the text
  uint64_t extended = 0;  // a growing text continued from its kept start
  uint64_t layout = 0;    // laid out by Pango
  uint64_t wrapDirect = 0;  // wrapped heights found by the direct path
  uint64_t wrapLayout = 0;  // wrapped heights laid out by Pango
};

class TextEngine {
 public:
  // Returns nullptr and sets *error when the font configuration cannot be loaded.
  static std::unique_ptr<TextEngine> create(const FontConfigChoice& choice = {}, std::string* error = nullptr,
                                            Shaping shaping = Shaping::kDirectWherePlain);
  virtual ~TextEngine() = default;
  TextEngine(const TextEngine&) = delete;
  TextEngine& operator=(const TextEngine&) = delete;

  // Extent of `bytes` (in the request's code page) on one line. An empty
  // string has cx 0 and the font's cy.
  virtual Extent measure(const FontRequest& font, std::string_view bytes) = 0;

  // measure() for a text that grows at its end from one call to the next (the
  // running text of a karaoke line): the engine keeps the shaped advances of
  // the latest such text and, when `bytes` begins with it, shapes only what
  // was added. Gives measure()'s figures; costs what the added bytes cost.
  virtual Extent measureGrowing(const FontRequest& font, std::string_view bytes) = 0;

  virtual MeasureCounts counts() const = 0;

  // Renders `bytes` black on white with its top-left corner at (0,0) into a
  // width x height raster: a cell is 1 where the pixel is fully covered (pure
  // black), 0 elsewhere, including grey antialiased edges. Width and height
  // are clipped to 0..maxSide.
  virtual Raster inkMap(const FontRequest& font, std::string_view bytes, int width, int height,
                        int maxSide = 1024) = 0;

  // Strokes the glyph outlines of `bytes` (top-left at (0,0)) with a
  // one-pixel pen, no antialiasing, into a width x height raster: a cell is 1
  // on the stroke. Width and height are clipped to 0..maxSide.
  virtual Raster outlineMap(const FontRequest& font, std::string_view bytes, int width, int height,
                            int maxSide = 4096) = 0;

  // Height of `bytes` laid out as plain text in a box `boxWidth` pixels wide
  // with word wrapping: number of lines x line height. Empty text is 0.
  // With kDirectWherePlain, plain text in one script and font is shaped and
  // filled into lines without a layout, as Pango's word wrap does.
  virtual int wrappedHeight(const FontRequest& font, std::string_view bytes, int boxWidth = 600) = 0;

 protected:
  TextEngine() = default;
};

}  // namespace platform::text
