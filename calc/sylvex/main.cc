// sylvex [SCRIPT | split SCRIPT]: the karaoke effect scripter with built-in effects.
#include <unistd.h>

#include <string>

#include "border_parts.h"
#include "console.h"
#include "effect_catalogue.h"
#include "karaoke_text.h"
#include "language.h"
#include "main_loop.h"

namespace {

// The directory of the running program, or empty when it cannot be found.
std::string programDirectory() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int main(int argc, char** argv) {
  auto console = platform::console::makeTerminalConsole();
  calc::RunContext ctx(calc::Dialect::kSylvex, *console);
  // sylvex keeps its files ("src.txt", the outputs, the size tables) beside
  // itself; script paths still name files where the user stands.
  ctx.folder = programDirectory();
  calc::lang::installKaraokeParser(ctx);
  calc::lang::installTemplateLanguage(ctx);  // inline code of the karaoke text
  calc::effects::installBorderParts(ctx);
  // The menu comes first, before the banner: it installs the chosen effect's
  // pass predicate and runner.
  calc::effects::runEffectMenu(ctx);

  calc::RunOptions options;
  for (int i = 1; i < argc && i <= 2; ++i) options.arguments.emplace_back(argv[i]);
  return calc::runScripter(ctx, options);
}
