// sylvex [SCRIPT | split SCRIPT]: the karaoke effect scripter with built-in effects.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "border_parts.h"
#include "console.h"
#include "effect_catalogue.h"
#include "karaoke_text.h"
#include "language.h"
#include "main_loop.h"
#include "program_info.h"

namespace {

constexpr char kUsage[] =
    "usage: sylvex [SCRIPT | split SCRIPT]\n"
    "  Asks for an effect (0 Snowflocks, 1 InBump, 2 Fontscale) and its settings, then expands\n"
    "  the karaoke lines of SCRIPT (without one: src.txt) into out.ass; with \"split\" into parts\n"
    "  out_000.ass, out_001.ass, ... of about 3 MiB and the job script addfile.vcf. incbin.txt is\n"
    "  appended when it exists.\n"
    "  Its files (src.txt, the outputs, incbin.txt, the size tables) are in sylvex's own folder\n"
    "  when you may write there and it is no installed one; otherwise in the current folder.\n"
    "  Exit status: 1 done; -1 no script or an output that cannot be written; -2 karaoke text\n"
    "  that does not parse. See sylvex(1).\n";

// sylvex keeps its files beside itself where it is a copy the user may
// write into; an installed one, or one in a folder the user cannot write,
// works in the current folder like sylvex-tpl.
std::string runFolder() {
  const std::string dir = platform::program::programDirectory();
  if (dir.empty() || platform::program::isInstalledProgramDirectory(dir)) return {};
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return {};
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = platform::program::answerInfoArgument(argc, argv, "sylvex", kUsage)) return *status;
  auto console = platform::console::makeTerminalConsole();
  calc::RunContext ctx(calc::Dialect::kSylvex, *console);
  // Script paths still name files where the user stands.
  ctx.folder = runFolder();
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
