#include "error_reports.h"

#include <string>

#include "language.h"
#include "run_context.h"

namespace calc::lang {

namespace {
// The parts are joined, not printf'ed: a token or a line may hold any byte.
void report(RunContext& ctx, std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view p : parts) text.append(p);
  ctx.console.write(text);
  ctx.console.waitKey();
}
}  // namespace

int outError(RunContext& ctx, std::string_view message) {
  report(ctx,
         {"\n\n-= outError: ", message, "\n-= in file: ", language(ctx).templateName, "\n-= at:", language(ctx).templateLexeme});
  return 1;
}

int inError(RunContext& ctx, std::string_view message) {
  report(ctx, {"\n\n-= inError: ", message, "\n-= at:", language(ctx).karaokeLexeme, "\n-= line:", ctx.line.text});
  return 1;
}

}  // namespace calc::lang
