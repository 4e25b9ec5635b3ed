// libFuzzer target: any karaoke text parses or is reported, and never
// reads or writes out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console.h"
#include "karaoke_line.h"
#include "karaoke_text.h"
#include "language.h"
#include "passes.h"
#include "run_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::console::BufferConsole console;
  calc::RunContext ctx(calc::Dialect::kSylvexTpl, console);
  calc::lang::installKaraokeParser(ctx);
  // Inline code runs, and every piece runs a template that reads the line model.
  calc::lang::installTemplateLanguage(ctx);
  ctx.hooks.templateRunner = [](calc::RunContext& c, const std::string&) {
    calc::lang::runTemplateText(c, "insert text\ninsert textafter\ninsert text_reks\nCOLORING_OFF (1, tstart)\n"
                                   "COLORING_OFF (3, tend)\npos of nchr\n");
  };
  ctx.line.text.assign(text);
  ctx.line.endTime = 10;
  calc::resetLineState(ctx, 0, 10);
  calc::setOption(ctx, size % 2 ? "charwise" : "doublecharwise");
  if (ctx.seams.parseKaraokeText(ctx, text) == 0) calc::finishLine(ctx);
  calc::lang::scanKaraokeTokens(text);
  return 0;
}
