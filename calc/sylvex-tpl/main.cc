// sylvex-tpl [SCRIPT | split SCRIPT]: the karaoke effect scripter driven by template files.
#include <string>

#include "border_parts.h"
#include "console.h"
#include "karaoke_text.h"
#include "language.h"
#include "main_loop.h"
#include "program_info.h"

namespace {

// The negative statuses reach a POSIX shell modulo 256: -1 shows there as 255 and -2 as 254.
constexpr char kUsage[] =
    "usage: sylvex-tpl [SCRIPT | split SCRIPT]\n"
    "  Expands the karaoke lines of SCRIPT (without one: src.txt) through the template files\n"
    "  p0h.txt, p0.txt, p1h.txt, ... of the current folder into out.ass; with \"split\" into\n"
    "  parts out_000.ass, out_001.ass, ... of about 3 MiB and the job script addfile.vcf.\n"
    "  incbin.txt is appended when it exists. Every file is read and written in the current\n"
    "  folder.\n"
    "  Exit status: 1 done; -1 no script or an output that cannot be written; -2 karaoke text\n"
    "  that does not parse. See sylvex-tpl(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Asked before the console and the run context exist, so a request answered here ends the
  // program before any hook is installed.
  if (auto status = platform::program::answerInfoArgument(argc, argv, "sylvex-tpl", kUsage)) return *status;
  auto console = platform::console::makeTerminalConsole();
  // The console is declared before the context, which is given a reference to it: locals are
  // destroyed in reverse order, so the console outlives the context.
  calc::RunContext ctx(calc::Dialect::kSylvexTpl, *console);
  // Hooks first: the banner and everything after it are the shared driver's.
  calc::lang::installKaraokeParser(ctx);
  calc::lang::installTemplateLanguage(ctx);
  calc::lang::installTemplateFiles(ctx);
  calc::effects::installBorderParts(ctx);

  calc::RunOptions options;
  // Passes on at most two arguments: of "split a.ass b.ass" it keeps "split" and "a.ass" and drops
  // the third without a message.
  for (int i = 1; i < argc && i <= 2; ++i) options.arguments.emplace_back(argv[i]);
  return calc::runScripter(ctx, options);
}
