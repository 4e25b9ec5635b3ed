// libFuzzer target: the scripters' own reading of a script. Any bytes run
// through the whole program body as the input script: header lines are
// copied, "Style:" lines fill the style table, every "Dialogue:" line is split
// into its fields and gets one pass whose templates read the style's fields
// and, for a quarter of the inputs, measure the syllables in real fonts
// through a font description. The first byte chooses the dialect, split mode,
// measuring, and whether the font description comes from the line's style
// ("auto") or is the script's last line, read as "size,italic,weight,face".
// Nothing may read or write out of bounds; the run must end with one of its
// statuses.
//
// The run writes "in.ass", "out.ass" and "incbin.txt" into the current
// folder: tools/run-fuzzer.sh starts every target in a scratch folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console.h"
#include "karaoke_line.h"
#include "karaoke_text.h"
#include "language.h"
#include "main_loop.h"
#include "passes.h"
#include "run_context.h"
#include "variables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string script(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    std::FILE* f = std::fopen("in.ass", "wb");
    if (!f) std::abort();
    std::fwrite(script.data(), 1, script.size(), f);
    std::fclose(f);
  }
  std::string_view lastLine(script);
  while (!lastLine.empty() && (lastLine.back() == '\n' || lastLine.back() == '\r')) lastLine.remove_suffix(1);
  if (size_t nl = lastLine.rfind('\n'); nl != std::string_view::npos) lastLine.remove_prefix(nl + 1);

  platform::console::BufferConsole console;
  calc::RunContext ctx(mode & 1 ? calc::Dialect::kSylvex : calc::Dialect::kSylvexTpl, console);
  calc::lang::installKaraokeParser(ctx);
  calc::lang::installTemplateLanguage(ctx);
  ctx.hooks.passPredicate = [](calc::RunContext&, int pass) { return pass < 1; };
  ctx.hooks.templateRunner = [&](calc::RunContext& c, const std::string&) {
    if (c.headerFlag) {
      if (mode & 2)
        c.passState.fontSpec.assign(lastLine);
      else
        calc::lang::setFontSpec(c, "auto");
      calc::lang::runTemplateText(c, "insert style\ninsert stylecolor1\ninsert stylecolor4\n");
      return;
    }
    // Loading the fonts costs a run more than everything else: a quarter of
    // the inputs measure (the run's own measurer, as in the programs).
    if ((mode & 24) == 24)
      calc::lang::runTemplateText(c, "pos of nsiz\npos of nsizthisone\npos of nysizthisone\n");
    calc::lang::runTemplateText(c, "insert text\ninsert textafter\n");
  };
  calc::RunOptions options;
  if (mode & 4) options.arguments.push_back("split");
  options.arguments.push_back("in.ass");
  const int status = calc::runScripter(ctx, options);
  if (status != calc::kStatusDone && status != calc::kStatusNoInput && status != calc::kStatusBadKaraoke)
    std::abort();
  return 0;
}
