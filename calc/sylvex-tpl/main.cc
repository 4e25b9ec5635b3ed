// sylvex-tpl [SCRIPT | split SCRIPT]: the karaoke effect scripter driven by template files.
#include <string>

#include "console.h"
#include "karaoke_text.h"
#include "main_loop.h"

int main(int argc, char** argv) {
  auto console = platform::console::makeTerminalConsole();
  calc::RunContext ctx(calc::Dialect::kSylvexTpl, *console);
  calc::lang::installKaraokeParser(ctx);
  // The template-file test ("p%dh.txt" exists) and the cached template-file
  // runner arrive with the template files; until then no pass runs, so
  // Dialogue: lines generate nothing.
  ctx.hooks.passPredicate = [](calc::RunContext&, int) { return false; };

  calc::RunOptions options;
  for (int i = 1; i < argc && i <= 2; ++i) options.arguments.emplace_back(argv[i]);
  return calc::runScripter(ctx, options);
}
