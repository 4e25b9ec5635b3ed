// sylvex-tpl [SCRIPT | split SCRIPT]: the karaoke effect scripter driven by template files.
#include <string>

#include "border_parts.h"
#include "console.h"
#include "karaoke_text.h"
#include "language.h"
#include "main_loop.h"

int main(int argc, char** argv) {
  auto console = platform::console::makeTerminalConsole();
  calc::RunContext ctx(calc::Dialect::kSylvexTpl, *console);
  // Hooks first: the banner and everything after it are the shared driver's.
  calc::lang::installKaraokeParser(ctx);
  calc::lang::installTemplateLanguage(ctx);
  calc::lang::installTemplateFiles(ctx);
  calc::effects::installBorderParts(ctx);

  calc::RunOptions options;
  for (int i = 1; i < argc && i <= 2; ++i) options.arguments.emplace_back(argv[i]);
  return calc::runScripter(ctx, options);
}
