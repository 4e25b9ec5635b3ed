#include "numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "run_context.h"

namespace calc::lang {

int toNearestInt(double x) {
  const double r = std::trunc(x + 0.5);
  // NaN and values outside the int range would make the cast undefined.
  if (!(r >= std::numeric_limits<int>::min())) return std::isnan(r) ? 0 : std::numeric_limits<int>::min();
  if (r > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}

namespace {

void writeInt(RunContext& ctx, long long v, int base = 10) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, base);
  ctx.out.write(std::string_view(buf, static_cast<size_t>(end - buf)));
}

}  // namespace

void printRounded(RunContext& ctx, double x) {
  writeInt(ctx, toNearestInt(x));
}

// "%x" prints the int's bits as unsigned.
void printHex(RunContext& ctx, double x) {
  writeInt(ctx, static_cast<unsigned>(toNearestInt(x)), 16);
}

void printChar(RunContext& ctx, double x) {
  const char c = static_cast<char>(static_cast<unsigned char>(static_cast<unsigned>(toNearestInt(x))));
  ctx.out.write(std::string_view(&c, 1));
}

void printColourHex(RunContext& ctx, double x) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%6.6x", static_cast<unsigned>(toNearestInt(x)));
  ctx.out.write(std::string_view(buf, static_cast<size_t>(n)));
}

void printMilliseconds(RunContext& ctx, double x) {
  writeInt(ctx, toNearestInt(x * 1000));
}

namespace {

// printf's "%.Nf": std::to_chars with a precision is specified to give the same
// digits, and is several times faster than formatting through printf.
char* fixed(char* out, char* end, double v, int precision) {
  return std::to_chars(out, end, v, std::chars_format::fixed, precision).ptr;
}

}  // namespace

std::string formatTimeOf(double x) {
  const double h = std::floor(x / 3600);
  const double r = x - h * 60 * 60;
  const double m = std::floor(r / 60);
  const double s = r - m * 60;
  if (!std::isfinite(h) || !std::isfinite(m) || !std::isfinite(s) || std::fabs(h) > 1e15) {
    // Huge or not-a-number times: printf itself, which also pads "inf" and "nan".
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%01.0f:%02.0f:%2.2f", h, m, s);
    return std::string(buf, static_cast<size_t>(n < 0 ? 0 : std::min<int>(n, sizeof buf - 1)));
  }
  // "%01.0f:%02.0f:%2.2f"; the seconds always have four characters or more.
  char buf[64];
  char* const end = buf + sizeof buf;
  char* p = fixed(buf, end, h, 0);
  *p++ = ':';
  char* minutes = p;
  p = fixed(p, end, m, 0);
  if (p - minutes < 2) {
    minutes[1] = minutes[0];
    minutes[0] = '0';
    ++p;
  }
  *p++ = ':';
  p = fixed(p, end, s, 2);
  return std::string(buf, static_cast<size_t>(p - buf));
}

void printTimeOf(RunContext& ctx, double x) {
  ctx.out.write(formatTimeOf(x));
}

}  // namespace calc::lang
