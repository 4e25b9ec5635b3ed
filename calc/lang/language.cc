#include "language.h"

#include "error_reports.h"
#include "passes.h"
#include "run_context.h"
#include "scanner_failure.h"
#include "template_parse.h"

namespace calc::lang {

namespace {
// Slices of a template travel as 32-bit offsets.
constexpr size_t kMaxTemplateText = 0xFFFFFFF0u;

int reportNoLexer(RunContext& ctx) {
  outError(ctx, "out of memory for the template lexer");
  return kTemplateOutOfMemory;
}
}  // namespace

// The lexer restarts once per template run (once per piece and pass), so its
// scanner and buffer are kept and reused. A template run that starts another
// one while it is being parsed gets a scanner of its own.
class TemplateParser {
 public:
  ~TemplateParser() {
    for (auto& level : levels_) deleteTemplateScanner(level->scanner);
  }

  // Parses `text`, reading `tokens` when given (they must be the text's).
  int run(RunContext& ctx, std::string_view text, const std::vector<ScannedToken>* tokens = nullptr) {
    if (depth_ == levels_.size()) {
      auto level = std::make_unique<Level>();
      level->scanner = newTemplateScanner(&level->scan);
      if (!level->scanner) return reportNoLexer(ctx);
      levels_.push_back(std::move(level));
    }
    Level& level = *levels_[depth_];
    level.scan = {};
    TemplateParse parse{&ctx, text, level.scanner, &level.scan};
    ++depth_;
    int result;
    try {
      if (tokens) {
        parse.tokens = tokens->data();
      } else {
        // The scanner reads its buffer in place and needs two NULs behind the text.
        level.buffer.assign(text);
        level.buffer.append(2, '\0');
        startTemplateScan(level.scanner, level.buffer.data(), level.buffer.size(),
                          ctx.dialect == Dialect::kSylvex);
      }
      result = parseTemplateTokens(parse);
    } catch (const ScannerFailure&) {
      result = reportNoLexer(ctx);
    }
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

struct CachedTemplate {
  std::string text;
  std::vector<ScannedToken> tokens;
};

LanguageState::LanguageState() : parser(std::make_unique<TemplateParser>()) {}
LanguageState::~LanguageState() = default;

void LanguageState::passStarted() {
  for (auto& track : colourTracks) track.clear();
}

LanguageState& language(RunContext& ctx) {
  if (!ctx.language) ctx.language = std::make_unique<LanguageState>();
  // The slot is the language's own: only this function fills it.
  return static_cast<LanguageState&>(*ctx.language);
}

int runTemplateText(RunContext& ctx, std::string_view text) {
  if (text.size() > kMaxTemplateText) text = text.substr(0, kMaxTemplateText);
  return language(ctx).parser->run(ctx, text);
}

const CachedTemplate* cacheTemplate(RunContext& ctx, const std::string& name, std::string text) {
  LanguageState& lang = language(ctx);
  auto it = lang.templateCache.find(name);
  if (it != lang.templateCache.end()) return it->second.get();
  auto cached = std::make_unique<CachedTemplate>();
  cached->text = std::move(text);
  if (cached->text.size() > kMaxTemplateText) cached->text.resize(kMaxTemplateText);
  // Not cached when it cannot be lexed: the next use tries again.
  if (!tokenizeTemplate(cached->text, ctx.dialect == Dialect::kSylvex, &cached->tokens)) {
    reportNoLexer(ctx);
    return nullptr;
  }
  return lang.templateCache.emplace(name, std::move(cached)).first->second.get();
}

const CachedTemplate* loadTemplate(RunContext& ctx, const std::string& name) {
  LanguageState& lang = language(ctx);
  if (auto it = lang.templateCache.find(name); it != lang.templateCache.end()) return it->second.get();
  TextReader reader;
  if (!reader.open(ctx.pathOf(name))) return nullptr;
  std::string text, line;
  while (reader.readLine(line)) text += line;
  return cacheTemplate(ctx, name, std::move(text));
}

int runCachedTemplateText(RunContext& ctx, const CachedTemplate& cached) {
  return language(ctx).parser->run(ctx, cached.text, &cached.tokens);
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
  ctx.seams.runTemplateText = [](RunContext& c, std::string_view code) {
    calc::lang::runTemplateText(c, code);
  };
}

void installTemplateFiles(RunContext& ctx) {
  ctx.hooks.passPredicate = [](RunContext& c, int pass) { return templateExists(c, pass); };
  ctx.hooks.templateRunner = [](RunContext& c, const std::string& name) { runCachedTemplate(c, name); };
}

}  // namespace calc::lang
