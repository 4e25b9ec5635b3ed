// The state of one scripter run: the output streams, the style table, the
// karaoke line model, the hooks and the language's own state, in one object
// that is passed explicitly. A process may run any number of scripts, one
// context each; nothing of a run lives outside its context.
//
// The driver reaches the template language only through the seams below:
// the program entry (or a test) installs them before the run. The language
// keeps its state (variables, colour tracks, what its error reports name) in
// RunContext::language, which the run owns and the driver only tells where a
// pass starts.
//
// Not thread-safe: a context belongs to the one thread that runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "dialect.h"
#include "karaoke_line.h"
#include "measurement.h"
#include "style_table.h"
#include "text_files.h"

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
  // Runs the current pass's header template (while headerFlag is set) or its
  // syllable template. Unset: no template runs.
  std::function<void(RunContext&)> runTemplatePass;
  // Runs template code given as text (inline code of the karaoke text). Unset: nothing runs.
  std::function<void(RunContext&, std::string_view code)> runTemplateText;
  // Parses KaraLine::text into k-tags, text runs and blocks, calling the line
  // model; 0 on success, 1 after a syntax error, 2 on stack exhaustion. The
  // parser reads a copy: templates may change the line under it.
  // REQUIRES: installed before a script with Dialogue: lines is run.
  std::function<int(RunContext&, std::string_view text)> parseKaraokeText;
};

// The template language's state as the driver sees it: owned by the run,
// told where each pass starts; everything else about it is the language's.
class RunLanguage {
 public:
  virtual ~RunLanguage() = default;
  // A pass begins: what the language gathered for the previous pass of the
  // line (the colour tracks) is dropped.
  virtual void passStarted() = 0;
};

class RunContext {
 public:
  RunContext(Dialect dialect, platform::console::Console& console);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const Dialect dialect;
  const DialectTraits& traits;
  platform::console::Console& console;

  // The folder of the run's own files: "src.txt", the outputs, "incbin.txt",
  // template and loop files, the size tables. Empty: the process's current
  // directory. Script paths given by the user are opened as they are given.
  std::string folder;
  // `name` in the run's folder; an absolute name stays as it is.
  std::string pathOf(std::string_view name) const;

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

  // The template language's state, created by the language on first use.
  std::unique_ptr<RunLanguage> language;

  // Colour k (1..4) of the line's style, without its "&H" and alpha; none
  // when the style is not in the table.
  std::optional<std::string> styleColourString(int k) const { return styles.colourString(line.style, k); }
};

// Calls the installed runTemplatePass seam, if any.
void runTemplatePass(RunContext& ctx);

// Calls the installed runTemplateText seam, if any.
void runTemplateText(RunContext& ctx, std::string_view code);

}  // namespace calc
