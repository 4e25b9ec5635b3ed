#include "run_context.h"

#include "font_measurer.h"

namespace calc {

void UserVariables::set(std::string_view name, double value) {
  for (Entry& e : entries_) {
    if (e.name == name) {
      e.value = value;
      return;
    }
  }
  entries_.push_back({std::string(name), value});
}

std::optional<double> UserVariables::find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (e.name == name) return e.value;
  return std::nullopt;
}

RunContext::RunContext(Dialect d, platform::console::Console& c)
    : dialect(d), traits(calc::traits(d)), console(c), measurer(std::make_unique<FontMeasurer>()) {}

void defaultRunTemplatePass(RunContext& ctx) {
  ctx.templateName = platform::console::format(ctx.headerFlag ? "p%dh.txt" : "p%d.txt", ctx.passState.pass);
  if (ctx.hooks.templateRunner) ctx.hooks.templateRunner(ctx, ctx.templateName);
}

void runTemplatePass(RunContext& ctx) {
  if (ctx.seams.runTemplatePass)
    ctx.seams.runTemplatePass(ctx);
  else
    defaultRunTemplatePass(ctx);
}

void runTemplateText(RunContext& ctx, std::string_view code) {
  if (ctx.seams.runTemplateText) ctx.seams.runTemplateText(ctx, code);
}

}  // namespace calc
