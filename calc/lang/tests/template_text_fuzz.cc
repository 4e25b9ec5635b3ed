// libFuzzer target: any template text is carried out or reported, in either
// dialect, and never reads or writes out of bounds. The first byte chooses the
// dialect and whether the text runs as a cached template (tokens kept) or
// directly; the line model holds a small line so that variables have values,
// and the border parts are installed so that "BORDERLINE" runs for real.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "border_parts.h"
#include "console.h"
#include "karaoke_line.h"
#include "language.h"
#include "passes.h"
#include "run_context.h"
#include "template_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform::console::BufferConsole console;
  calc::RunContext ctx(mode & 1 ? calc::Dialect::kSylvex : calc::Dialect::kSylvexTpl, console);
  calc::lang::installTemplateLanguage(ctx);
  calc::effects::installBorderParts(ctx);  // "BORDERLINE" draws real outlines
  ctx.styles.parseStyleLine(
      "Style: "
      "Kara,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1");
  ctx.line.style = "Kara";
  ctx.line.text = "{\\1c&H0000FF&}{\\k20}ka {\\k30}ra\x81\x40";
  ctx.line.plainText = "ka ra\x81\x40";
  calc::resetLineState(ctx, 1, 3);
  ctx.syllable.piece = mode & 4 ? "" : "ka ";
  ctx.syllable.textAfter = 18;
  calc::lang::language(ctx).colourTracks[0].push_back({0, 0, 0, 0, 255});
  calc::lang::language(ctx).colourTracks[0].push_back({1.2, 1.5, 0, 255, 0});
  if (mode & 2) {
    // As a template file: lexed once into the cache, then replayed from its tokens.
    calc::lang::cacheTemplate(ctx, "fuzz.txt", std::string(text));
    calc::lang::runCachedTemplate(ctx, "fuzz.txt");
    calc::lang::runCachedTemplate(ctx, "fuzz.txt");
  } else {
    calc::lang::runTemplateText(ctx, text);
  }
  calc::lang::scanTemplateTokens(text, mode & 1);
  return 0;
}
