#include "language.h"

#include "error_reports.h"
#include "passes.h"
#include "run_context.h"
#include "scanner_failure.h"
#include "template_parse.h"
#include "template_program.h"

namespace calc::lang {

namespace {
// Slices of a template travel as 32-bit offsets.
constexpr size_t kMaxTemplateText = 0xFFFFFFF0u;

int reportNoLexer(RunContext& ctx) {
  outError(ctx, "out of memory for the template lexer");
  return kTemplateOutOfMemory;
}
}  // namespace

// Compiling never runs template code, so one scanner, kept with its buffer,
// serves every compilation of the run.
class TemplateParser {
 public:
  ~TemplateParser() {
    if (scanner_) deleteTemplateScanner(scanner_);
  }

  // Compiles `text`, reading `tokens` when given (they must be the text's).
  // False, with nothing compiled, when the lexer cannot get memory.
  bool compile(RunContext& ctx, std::string_view text, const std::vector<ScannedToken>* tokens,
               TemplateProgram* program) {
    if (!scanner_ && !(scanner_ = newTemplateScanner(&scan_))) return false;
    scan_ = {};
    TemplateParse parse{&ctx, text, scanner_, &scan_};
    parse.program = program;
    try {
      if (tokens) {
        parse.tokens = tokens->data();
      } else {
        // The scanner reads its buffer in place and needs two NULs behind the text.
        buffer_.assign(text);
        buffer_.append(2, '\0');
        startTemplateScan(scanner_, buffer_.data(), buffer_.size(), ctx.dialect == Dialect::kSylvex);
      }
      const int result = parseTemplateTokens(parse);
      program->emit(Op::kEnd, 0, 0, static_cast<uint32_t>(result));
    } catch (const ScannerFailure&) {
      *program = {};
      return false;
    }
    return true;
  }

 private:
  void* scanner_ = nullptr;
  TemplateScan scan_;
  std::string buffer_;
};

struct CachedTemplate {
  std::string text;
  TemplateProgram program;
};

namespace {
// Inline code of karaoke lines, compiled once per distinct text; a run over
// many different lines drops the kept ones now and then.
constexpr size_t kMaxInlinePrograms = 1024;
}  // namespace

LanguageState::LanguageState() : parser(std::make_unique<TemplateParser>()) {
  headerFileExists.fill(-1);
  loopVarSlot = userVariables.slot("loopvar");
  loopVar2Slot = userVariables.slot("loopvar2");
}
LanguageState::~LanguageState() = default;

void LanguageState::passStarted() {
  for (auto& track : colourTracks) track.clear();
}

LanguageState& createLanguage(RunContext& ctx) {
  ctx.language = std::make_unique<LanguageState>();
  return static_cast<LanguageState&>(*ctx.language);
}

int runTemplateText(RunContext& ctx, std::string_view text) {
  if (text.size() > kMaxTemplateText) text = text.substr(0, kMaxTemplateText);
  LanguageState& lang = language(ctx);
  auto it = lang.inlinePrograms.find(text);
  if (it == lang.inlinePrograms.end()) {
    // Programs being run stay alive: the kept ones are dropped only between runs.
    if (lang.inlinePrograms.size() >= kMaxInlinePrograms && lang.runDepth == 0) lang.inlinePrograms.clear();
    auto program = std::make_shared<TemplateProgram>();
    if (!lang.parser->compile(ctx, text, nullptr, program.get())) return reportNoLexer(ctx);
    it = lang.inlinePrograms.emplace(std::string(text), std::move(program)).first;
  }
  const std::shared_ptr<const TemplateProgram> program = it->second;
  ++lang.runDepth;
  const int result = runProgram(ctx, *program);
  --lang.runDepth;
  return result;
}

const CachedTemplate* cacheTemplate(RunContext& ctx, const std::string& name, std::string text) {
  LanguageState& lang = language(ctx);
  auto it = lang.templateCache.find(name);
  if (it != lang.templateCache.end()) return it->second.get();
  auto cached = std::make_unique<CachedTemplate>();
  cached->text = std::move(text);
  if (cached->text.size() > kMaxTemplateText) cached->text.resize(kMaxTemplateText);
  // Not cached when it cannot be lexed: the next use tries again.
  std::vector<ScannedToken> tokens;
  if (!tokenizeTemplate(cached->text, ctx.dialect == Dialect::kSylvex, &tokens) ||
      !lang.parser->compile(ctx, cached->text, &tokens, &cached->program)) {
    reportNoLexer(ctx);
    return nullptr;
  }
  return lang.templateCache.emplace(name, std::move(cached)).first->second.get();
}

const CachedTemplate* loadTemplate(RunContext& ctx, const std::string& name) {
  LanguageState& lang = language(ctx);
  // A piece runs the same few templates over and over (its syllable
  // template, its loop files): the last ones found are asked first.
  for (const auto& [recentName, cached] : lang.recentTemplates)
    if (cached && recentName == name) return cached;
  if (auto it = lang.templateCache.find(name); it != lang.templateCache.end()) {
    auto& slot = lang.recentTemplates[lang.nextRecentTemplate++ % lang.recentTemplates.size()];
    slot = {it->first, it->second.get()};
    return it->second.get();
  }
  TextReader reader;
  if (!reader.open(ctx.pathOf(name))) return nullptr;
  std::string text, line;
  while (reader.readLine(line)) text += line;
  return cacheTemplate(ctx, name, std::move(text));
}

int runCachedTemplateText(RunContext& ctx, const CachedTemplate& cached) {
  LanguageState& lang = language(ctx);
  ++lang.runDepth;
  const int result = runProgram(ctx, cached.program);
  --lang.runDepth;
  return result;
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
