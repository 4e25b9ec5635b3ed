// The template language of the scripters: the state it keeps for a run
// (variables, arrays, colour tracks, the random source, the loop-file table,
// the template cache, what the error reports name, the parser's reusable
// scanner) and the calls that plug it into the driver.
//
// The state lives in the RunContext (RunContext::language, owned by the run),
// created on first use, so that a test can run many scripts in one process,
// each afresh.
//
// Not thread-safe: one RunContext per thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colour_tracks.h"
#include "run_context.h"
#include "variables.h"

namespace calc::lang {

class TemplateParser;
struct CachedTemplate;
struct TemplateProgram;

// A template to run after the current one, outerCount x innerCount times.
struct LoopFile {
  std::string name;
  int outerCount = 0;
  int innerCount = 0;
};

struct LanguageState final : RunLanguage {
  LanguageState();
  ~LanguageState() override;

  void passStarted() override;

  UserVariables userVariables;
  ArrayVariables arrays;
  ColourTracks colourTracks;
  RandomGenerator random;

  std::vector<LoopFile> loopFiles;  // emptied by every runTemplatePass
  int currentLoop = -1;             // entry being run, -1 while none is
  // Set by a templateRunner that found no template of the name it was given;
  // a loop file that cannot be found ends its loop at once.
  bool templateMissing = false;
  // What one piece (one runTemplatePass) may start: far above any real
  // template, so that a loop file registering itself ends instead of running
  // until memory is gone. Reaching either is reported once per piece.
  long maxLoopRuns = 1000000;
  size_t maxLoopFiles = 65536;
  bool loopLimitReported = false;

  // sylvex-tpl: template texts by file name, read and compiled once per run.
  std::unordered_map<std::string, std::unique_ptr<CachedTemplate>, NameHash, std::equal_to<>> templateCache;
  // The templates found last (cache entries are never removed).
  std::array<std::pair<std::string_view, const CachedTemplate*>, 4> recentTemplates{};
  size_t nextRecentTemplate = 0;
  // sylvex-tpl: what is known of the passes' own files, which no run writes
  // (its outputs are "out.ass", "out_%3.3d.ass", "addfile.vcf" and the size
  // tables): whether "p%dh.txt" opens (-1 not asked yet), and the header and
  // syllable templates found missing. Loop files and every other name are
  // looked for again at each use.
  std::array<signed char, 256> headerFileExists;
  std::unordered_map<std::string, bool, NameHash, std::equal_to<>> missingPassTemplates;
  bool runningPassTemplate = false;  // set by runTemplatePass around the pass's own template
  // The passes' template names ("p%dh.txt", "p%d.txt"), made once.
  std::array<std::array<std::string, 2>, 256> passTemplateNames;
  // The loop counters' entries in userVariables.
  size_t loopVarSlot, loopVar2Slot;

  // The border-part routine behind "BORDERLINE (a, b)"; unset, the statement does nothing.
  std::function<void(RunContext&, double, double)> borderPart;

  std::unique_ptr<TemplateParser> parser;
  // Inline code compiled by its text, and how many programs are running.
  std::unordered_map<std::string, std::shared_ptr<const TemplateProgram>, NameHash, std::equal_to<>> inlinePrograms;
  int runDepth = 0;

  // What the error reports name.
  std::string templateName;    // the name last handed to templateRunner
  std::string templateLexeme;  // the template lexer's current token
  std::string karaokeLexeme;   // the karaoke scanner's current token
};

// The run's language state, created on first use.
LanguageState& createLanguage(RunContext& ctx);
inline LanguageState& language(RunContext& ctx) {
  if (!ctx.language) [[unlikely]]
    return createLanguage(ctx);
  // The slot is the language's own: only createLanguage fills it.
  return static_cast<LanguageState&>(*ctx.language);
}

// Measurement of the current piece in the pass's font ("nsizthisone",
// "nysizthisone", "pixbuf"): 0 without a font description.
double pieceWidth(RunContext& ctx);
double pieceHeight(RunContext& ctx);
double pixelAt(RunContext& ctx, double x, double y);

// Runs a template kept in the cache (already compiled).
int runCachedTemplateText(RunContext& ctx, const CachedTemplate& cached);

// Reads the file `name` into the cache (once); nullptr when it cannot be opened.
const CachedTemplate* loadTemplate(RunContext& ctx, const std::string& name);

// Keeps `text` in the cache as the template `name`, compiled, unless a template
// of that name is there already; returns the cached one. nullptr (reported
// with outError) when the lexer cannot get memory.
const CachedTemplate* cacheTemplate(RunContext& ctx, const std::string& name, std::string text);

// Installs runTemplatePass and runTemplateText as the driver's seams (both programs).
void installTemplateLanguage(RunContext& ctx);

// sylvex-tpl's hooks: a pass runs while "p%dh.txt" exists; templates are files
// in the run's folder, read once and kept.
void installTemplateFiles(RunContext& ctx);

}  // namespace calc::lang
