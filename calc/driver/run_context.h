// The state of one scripter run: the output streams, the style table, the
// karaoke line model, the language's stores and the hooks, in one object that
// is passed explicitly. A process may run any number of scripts, one context
// each; nothing of a run lives outside its context.
//
// The driver reaches the template language only through the seams below:
// the program entry (or a test) installs them before the run.
//
// Not thread-safe: a context belongs to the one thread that runs it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "dialect.h"
#include "karaoke_line.h"
#include "measurement.h"
#include "style_table.h"
#include "text_files.h"

namespace calc::lang {
struct LanguageState;
}

namespace calc {

class RunContext;

// The two hooks of the driver.
struct DriverHooks {
  // Pass number 0..255 -> run this pass? Unset: no pass runs.
  std::function<bool(RunContext&, int pass)> passPredicate;
  // Runs the template called `name`. Unset: templates produce nothing.
  std::function<void(RunContext&, const std::string& name)> templateRunner;
};

// Where the template language plugs into the driver.
struct LanguageSeams {
  // Runs the current pass's template ("p%dh.txt" while headerFlag is set,
  // else "p%d.txt"). Unset: defaultRunTemplatePass.
  std::function<void(RunContext&)> runTemplatePass;
  // Runs template code given as text (inline code of the karaoke text). Unset: nothing runs.
  std::function<void(RunContext&, std::string_view code)> runTemplateText;
  // Parses KaraLine::text into k-tags, text runs and blocks, calling the line
  // model; 0 on success, 1 after a syntax error, 2 on stack exhaustion.
  // REQUIRES: installed before a script with Dialogue: lines is run.
  std::function<int(RunContext&, std::string_view text)> parseKaraokeText;
};

// A colour of a line's colour track, from a colour or transform block.
struct ColourKeyframe {
  double start = 0, end = 0;  // absolute seconds
  double high = 0, mid = 0, low = 0;
};

// Named numbers that templates and the system assign; kept in the order of
// their first assignment, never removed.
class UserVariables {
 public:
  void set(std::string_view name, double value);
  std::optional<double> find(std::string_view name) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    double value;
  };
  std::vector<Entry> entries_;
};

class RunContext {
 public:
  RunContext(Dialect dialect, platform::console::Console& console);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const Dialect dialect;
  const DialectTraits& traits;
  platform::console::Console& console;

  DriverHooks hooks;
  LanguageSeams seams;
  std::unique_ptr<TextMeasurer> measurer;

  OutputWriter out;        // the output script (the current part in split mode)
  OutputWriter jobScript;  // "addfile.vcf", split mode only
  StyleTable styles;
  int playResX = 640;
  int playResY = 480;

  KaraLine line;
  Syllable syllable;
  PassState passState;
  bool headerFlag = false;     // the header template of the pass is being run
  uint64_t piecesStarted = 0;  // emitPiece calls so far: what was drawn for a piece is stale once it moves

  // Template language state the driver and the karaoke parser share.
  std::string templateName;                                 // the name last handed to templateRunner
  std::string templateLexeme;                               // the template lexer's current token
  std::string karaokeInput;                                 // the text the karaoke parser reads next
  std::string karaokeLexeme;                                // the karaoke scanner's current token
  std::array<std::vector<ColourKeyframe>, 4> colourTracks;  // tracks 1..4
  UserVariables userVariables;
  // Arrays, the random source, loop files, the template cache (calc/lang/language.h).
  std::shared_ptr<lang::LanguageState> language;

  // Colour k (1..4) of the line's style, without its "&H" and alpha; none
  // when the style is not in the table.
  std::optional<std::string> styleColourString(int k) const { return styles.colourString(line.style, k); }
};

// Builds the template name of the current pass and hands it to templateRunner.
void defaultRunTemplatePass(RunContext& ctx);

// Calls the installed runTemplatePass seam (or defaultRunTemplatePass).
void runTemplatePass(RunContext& ctx);

// Calls the installed runTemplateText seam, if any.
void runTemplateText(RunContext& ctx, std::string_view code);

}  // namespace calc
