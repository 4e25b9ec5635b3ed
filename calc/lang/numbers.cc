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

void printRounded(RunContext& ctx, double x) { writeInt(ctx, toNearestInt(x)); }

// "%x" prints the int's bits as unsigned.
void printHex(RunContext& ctx, double x) { writeInt(ctx, static_cast<unsigned>(toNearestInt(x)), 16); }

void printChar(RunContext& ctx, double x) {
  const char c = static_cast<char>(static_cast<unsigned char>(static_cast<unsigned>(toNearestInt(x))));
  ctx.out.write(std::string_view(&c, 1));
}

void printColourHex(RunContext& ctx, double x) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%6.6x", static_cast<unsigned>(toNearestInt(x)));
  ctx.out.write(std::string_view(buf, static_cast<size_t>(n)));
}

void printMilliseconds(RunContext& ctx, double x) { writeInt(ctx, toNearestInt(x * 1000)); }

std::string formatTimeOf(double x) {
  const double h = std::floor(x / 3600);
  const double r = x - h * 60 * 60;
  const double m = std::floor(r / 60);
  const double s = r - m * 60;
  char buf[512];  // a huge or infinite x prints many digits but stays far below this
  const int n = std::snprintf(buf, sizeof buf, "%01.0f:%02.0f:%2.2f", h, m, s);
  return std::string(buf, static_cast<size_t>(n < 0 ? 0 : std::min<int>(n, sizeof buf - 1)));
}

void printTimeOf(RunContext& ctx, double x) { ctx.out.write(formatTimeOf(x)); }

}  // namespace calc::lang
