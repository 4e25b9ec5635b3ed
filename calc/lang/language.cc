#include "language.h"

#include <cstdio>
#include <cstdlib>

#include "passes.h"
#include "run_context.h"
#include "template_parse.h"

namespace calc::lang {

// The lexer restarts once per template run (once per piece and pass), so its
// scanner and buffer are kept and reused. A template run that starts another
// one while it is being parsed gets a scanner of its own.
class TemplateParser {
 public:
  ~TemplateParser() {
    for (auto& level : levels_) deleteTemplateScanner(level->scanner);
  }

  int run(RunContext& ctx, std::string_view text) {
    if (depth_ == levels_.size()) {
      auto level = std::make_unique<Level>();
      level->scanner = newTemplateScanner(&level->scan);
      if (!level->scanner) {
        std::fputs("out of memory for the template lexer\n", stderr);
        std::exit(2);
      }
      levels_.push_back(std::move(level));
    }
    Level& level = *levels_[depth_];
    // The scanner reads its buffer in place and needs two NULs behind the text.
    level.buffer.assign(text);
    level.buffer.append(2, '\0');
    level.scan = {};
    startTemplateScan(level.scanner, level.buffer.data(), level.buffer.size(), ctx.dialect == Dialect::kSylvex);
    TemplateParse parse{&ctx, text, level.scanner, &level.scan};
    ++depth_;
    const int result = parseTemplateTokens(parse);
    --depth_;
    return result;
  }

 private:
  struct Level {
    void* scanner = nullptr;
    TemplateScan scan;
    std::string buffer;
  };
  std::vector<std::unique_ptr<Level>> levels_;
  size_t depth_ = 0;
};

LanguageState::LanguageState() : parser(std::make_unique<TemplateParser>()) {}
LanguageState::~LanguageState() = default;

LanguageState& language(RunContext& ctx) {
  if (!ctx.language) ctx.language = std::make_shared<LanguageState>();
  return *ctx.language;
}

int runTemplateText(RunContext& ctx, std::string_view text) {
  // Slices of the text travel as 32-bit offsets.
  if (text.size() > 0xFFFFFFF0u) text = text.substr(0, 0xFFFFFFF0u);
  return language(ctx).parser->run(ctx, text);
}

double pieceWidth(RunContext& ctx) {
  if (ctx.passState.fontSpec.empty() || ctx.syllable.piece.empty()) return 0;
  return ctx.measurer->pieceWidth(ctx);
}

double pieceHeight(RunContext& ctx) {
  if (ctx.passState.fontSpec.empty() || ctx.syllable.piece.empty()) return 0;
  return ctx.measurer->pieceHeight(ctx);
}

double pixelAt(RunContext& ctx, double x, double y) {
  if (ctx.passState.fontSpec.empty()) return 0;
  return ctx.measurer->pixelAt(ctx, x, y);
}

void installTemplateLanguage(RunContext& ctx) {
  ctx.seams.runTemplatePass = [](RunContext& c) { calc::lang::runTemplatePass(c); };
  ctx.seams.runTemplateText = [](RunContext& c, std::string_view code) { calc::lang::runTemplateText(c, code); };
}

void installTemplateFiles(RunContext& ctx) {
  ctx.hooks.passPredicate = [](RunContext& c, int pass) { return templateExists(c, pass); };
  ctx.hooks.templateRunner = [](RunContext& c, const std::string& name) { runCachedTemplate(c, name); };
}

}  // namespace calc::lang
