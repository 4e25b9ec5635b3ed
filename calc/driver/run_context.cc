/*
 * Sets up a run's context with a font-backed measurer, resolves file names against its folder and
 * forwards template calls to the seams.
 */
#include "run_context.h"

#include "font_measurer.h"

namespace calc {

RunContext::RunContext(Dialect d, platform::console::Console& c)
    : dialect(d), traits(calc::traits(d)), console(c), measurer(std::make_unique<FontMeasurer>()) {}

std::string RunContext::pathOf(std::string_view name) const {
  if (folder.empty() || (!name.empty() && name.front() == '/')) return std::string(name);
  std::string path = folder;
  // The early return guarantees a non-empty path for back(); "/a" and "/a/" both turn "out.ass"
  // into "/a/out.ass".
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

void runTemplatePass(RunContext& ctx) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (ctx.seams.runTemplatePass) ctx.seams.runTemplatePass(ctx);
}

void runTemplateText(RunContext& ctx, std::string_view code) {
  if (ctx.seams.runTemplateText) ctx.seams.runTemplateText(ctx, code);
}

}  // namespace calc
