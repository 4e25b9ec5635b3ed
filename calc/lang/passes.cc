#include "passes.h"

#include <cstdio>

#include "error_reports.h"
#include "language.h"
#include "numbers.h"
#include "run_context.h"
#include "template_parse.h"

namespace calc::lang {

namespace {

void runTemplate(RunContext& ctx, const std::string& name) {
  LanguageState& lang = language(ctx);
  lang.templateName = name;
  lang.templateMissing = false;
  if (ctx.hooks.templateRunner) ctx.hooks.templateRunner(ctx, name);
}

// Once per piece: the loop files of this piece hit a limit.
void reportLoopLimit(RunContext& ctx, const char* what) {
  LanguageState& lang = language(ctx);
  if (lang.loopLimitReported) return;
  lang.loopLimitReported = true;
  lang.templateLexeme.clear();
  outError(ctx, what);
}

}  // namespace

std::string templateFileName(int pass, bool header) {
  char name[32];
  std::snprintf(name, sizeof name, header ? "p%dh.txt" : "p%d.txt", pass);
  return name;
}

int runTemplatePass(RunContext& ctx) {
  LanguageState& lang = language(ctx);
  lang.loopFiles.clear();
  lang.loopLimitReported = false;
  const int pass = ctx.passState.pass;
  if (pass >= 0 && pass < 256) {
    std::string& name = lang.passTemplateNames[static_cast<size_t>(pass)][ctx.headerFlag ? 1 : 0];
    if (name.empty()) name = templateFileName(pass, ctx.headerFlag);
    lang.runningPassTemplate = true;
    runTemplate(ctx, name);
    lang.runningPassTemplate = false;
  } else {
    runTemplate(ctx, templateFileName(pass, ctx.headerFlag));
  }
  // Counts are read again before every step: loop files may register more
  // entries or kill their own, and the table may move while they run.
  long runs = 0;
  size_t i = 0;
  for (; i < lang.loopFiles.size(); ++i) {
    lang.currentLoop = static_cast<int>(i);
    for (int j = 0; j < lang.loopFiles[i].outerCount; ++j) {
      for (int k = 0; k < lang.loopFiles[i].innerCount; ++k) {
        if (runs++ >= lang.maxLoopRuns) {
          reportLoopLimit(ctx, "too many loop file runs for one piece; the rest are skipped");
          lang.currentLoop = -1;
          return static_cast<int>(i);
        }
        lang.userVariables.setAt(lang.loopVarSlot, j);
        lang.userVariables.setAt(lang.loopVar2Slot, k);
        // A copy: the run may register entries and move the table.
        const std::string entry = lang.loopFiles[i].name;
        runTemplate(ctx, entry);
        // Nothing is cached for a missing file, so a later piece finds it once it is there.
        if (lang.templateMissing) killCurrentLoop(ctx);
      }
    }
  }
  lang.currentLoop = -1;
  return static_cast<int>(i);
}

void registerLoopFile(RunContext& ctx, std::string_view name, double outer, double inner) {
  LanguageState& lang = language(ctx);
  if (lang.loopFiles.size() >= lang.maxLoopFiles) {
    reportLoopLimit(ctx, "too many loop files for one piece; the rest are skipped");
    return;
  }
  lang.loopFiles.push_back({std::string(name), toNearestInt(outer), toNearestInt(inner)});
}

void killCurrentLoop(RunContext& ctx) {
  LanguageState& lang = language(ctx);
  if (lang.currentLoop < 0 || static_cast<size_t>(lang.currentLoop) >= lang.loopFiles.size()) return;
  lang.loopFiles[static_cast<size_t>(lang.currentLoop)].outerCount = 0;
  lang.loopFiles[static_cast<size_t>(lang.currentLoop)].innerCount = 0;
}

bool templateExists(RunContext& ctx, int pass) {
  LanguageState& lang = language(ctx);
  const bool known = pass >= 0 && pass < 256;
  if (known && lang.headerFileExists[static_cast<size_t>(pass)] >= 0)
    return lang.headerFileExists[static_cast<size_t>(pass)] != 0;
  std::FILE* f = std::fopen(ctx.pathOf(templateFileName(pass, true)).c_str(), "r");
  if (f) std::fclose(f);
  // No run writes a file of this name, so the answer holds for the run.
  if (known) lang.headerFileExists[static_cast<size_t>(pass)] = f ? 1 : 0;
  return f != nullptr;
}

void runCachedTemplate(RunContext& ctx, const std::string& name) {
  LanguageState& lang = language(ctx);
  // The passes' own templates are looked for once per run; any other name (a
  // loop file, which the run itself may have written) again at every use.
  const bool passTemplate = lang.runningPassTemplate;
  if (passTemplate && lang.missingPassTemplates.find(name) != lang.missingPassTemplates.end()) {
    lang.templateMissing = true;
    return;
  }
  if (const CachedTemplate* cached = loadTemplate(ctx, name)) {
    runCachedTemplateText(ctx, *cached);
  } else {
    lang.templateMissing = true;
    if (passTemplate) lang.missingPassTemplates.emplace(name, true);
  }
}

}  // namespace calc::lang
