// Internal: the short forms the effects write their events with.
#pragma once

#include <cmath>
#include <string_view>

#include "numbers.h"
#include "run_context.h"
#include "variables.h"

namespace calc::effects {

// A variable's value as templates read it ("rand" draws a new number).
inline double var(RunContext& ctx, std::string_view name) {
  return lang::lookupVariable(ctx, name);
}

// Truncation toward zero into an int; NaN is 0 and values beyond the int
// range saturate instead of being undefined.
inline int truncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Writes to the output script: o("text").time(t).ms(t).n(x).str("style").
class Out {
 public:
  explicit Out(RunContext& ctx) : ctx_(ctx) {}
  Out& operator()(std::string_view text) {
    ctx_.out.write(text);
    return *this;
  }
  Out& time(double seconds) {  // T: script time
    lang::printTimeOf(ctx_, seconds);
    return *this;
  }
  Out& ms(double seconds) {  // MS: rounded milliseconds
    lang::printMilliseconds(ctx_, seconds);
    return *this;
  }
  Out& n(double x) {  // N: rounded int
    lang::printRounded(ctx_, x);
    return *this;
  }
  Out& str(std::string_view name) {  // a text variable: "text", "style", "stylecolor2"...
    lang::printStringVariable(ctx_, name);
    return *this;
  }

 private:
  RunContext& ctx_;
};

}  // namespace calc::effects
