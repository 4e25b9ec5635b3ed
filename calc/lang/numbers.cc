#include "numbers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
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

// Digits go straight into the output's buffer.
void writeInt(RunContext& ctx, long long v, int base = 10) {
  if (char* p = ctx.out.room(72)) ctx.out.written(std::to_chars(p, p + 72, v, base).ptr);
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

// "%6.6x": lower-case hex, zero-padded to six digits.
void printColourHex(RunContext& ctx, double x) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(toNearestInt(x)), 16).ptr;
  char buf[16] = {'0', '0', '0', '0', '0', '0'};
  const size_t n = static_cast<size_t>(end - digits);
  char* out = n < 6 ? buf + 6 - n : buf;
  std::copy(digits, end, out);
  ctx.out.writeWithoutLineEnds(std::string_view(buf, static_cast<size_t>(out + n - buf)));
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

// Below 2^53 every double is m x 2^e with an integer m of at most 53 bits.
constexpr double kExactLimit = 9007199254740992.0;

// v in hundredths as "%.2f" rounds it: printf rounds the exact binary value,
// half to even. False for values this does not handle (negative, -0, huge,
// not finite), which printf's own path then formats.
bool hundredths(double v, uint64_t* out) {
  if (!(v >= 0 && v < kExactLimit) || std::signbit(v)) return false;
  if (v == 0) {
    *out = 0;
    return true;
  }
  // v = m x 2^e exactly, from the bits of the double (v is positive and finite).
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const int biased = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint64_t m = biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int e = (biased == 0 ? 1 : biased) - 1075;
  if (e >= 0) {
    *out = (m << e) * 100;  // below 2^53 x 100 < 2^60
    return true;
  }
  const int k = -e;
  if (k >= 64) {  // v x 100 < 2^60 / 2^64: below a half
    *out = 0;
    return true;
  }
  const uint64_t n = m * 100;  // < 2^60
  uint64_t q = n >> k;
  const uint64_t rest = n & ((uint64_t{1} << k) - 1);
  const uint64_t half = uint64_t{1} << (k - 1);
  if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  *out = q;
  return true;
}

// A whole non-negative double below 2^53 as its digits, at least `width` of them.
bool wholeDigits(char*& p, double v, int width) {
  if (!(v >= 0 && v < kExactLimit) || std::signbit(v) || v != std::floor(v)) return false;
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(v)).ptr;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) *p++ = '0';
  p = std::copy(digits, end, p);
  return true;
}

// Writes x seconds as "%01.0f:%02.0f:%2.2f" to out (at least 512 bytes); returns the end.
char* timeOf(char* out, double x) {
  const double h = std::floor(x / 3600);
  const double r = x - h * 60 * 60;
  const double m = std::floor(r / 60);
  const double s = r - m * 60;
  uint64_t cents = 0;
  char* p = out;
  // Times of a script, below ten hours: every field is a few digits. A
  // negative zero (from x = -0) prints its sign, so it takes the general path.
  if (h >= 0 && h < 10 && !std::signbit(h) && m >= 0 && m < 100 && !std::signbit(m) && hundredths(s, &cents) &&
      cents < 1000000) {
    const unsigned hi = static_cast<unsigned>(h), mi = static_cast<unsigned>(m);
    const unsigned whole = static_cast<unsigned>(cents / 100), frac = static_cast<unsigned>(cents % 100);
    p[0] = static_cast<char>('0' + hi);
    p[1] = ':';
    p[2] = static_cast<char>('0' + mi / 10);
    p[3] = static_cast<char>('0' + mi % 10);
    p[4] = ':';
    p += 5;
    if (whole >= 1000) *p++ = static_cast<char>('0' + whole / 1000);
    if (whole >= 100) *p++ = static_cast<char>('0' + whole / 100 % 10);
    if (whole >= 10) *p++ = static_cast<char>('0' + whole / 10 % 10);
    p[0] = static_cast<char>('0' + whole % 10);
    p[1] = '.';
    p[2] = static_cast<char>('0' + frac / 10);
    p[3] = static_cast<char>('0' + frac % 10);
    return p + 4;
  }
  // The common case, exactly as printf: whole hours and minutes, seconds that are not negative.
  if (hundredths(s, &cents) && wholeDigits(p, h, 1)) {
    *p++ = ':';
    if (wholeDigits(p, m, 2)) {
      *p++ = ':';
      p = std::to_chars(p, p + 24, cents / 100).ptr;
      *p++ = '.';
      *p++ = static_cast<char>('0' + cents % 100 / 10);
      *p++ = static_cast<char>('0' + cents % 10);
      return p;
    }
  }
  if (!std::isfinite(h) || !std::isfinite(m) || !std::isfinite(s) || std::fabs(h) > 1e15) {
    // Huge or not-a-number times: printf itself, which also pads "inf" and "nan".
    const int n = std::snprintf(out, 512, "%01.0f:%02.0f:%2.2f", h, m, s);
    return out + (n < 0 ? 0 : std::min(n, 511));
  }
  // Negative zeros and negative times: printf's digits through to_chars.
  char* const end = out + 512;
  p = fixed(out, end, h, 0);
  *p++ = ':';
  char* minutes = p;
  p = fixed(p, end, m, 0);
  if (p - minutes < 2) {
    minutes[1] = minutes[0];
    minutes[0] = '0';
    ++p;
  }
  *p++ = ':';
  return fixed(p, end, s, 2);
}

}  // namespace

std::string formatTimeOf(double x) {
  char buf[512];
  return std::string(buf, timeOf(buf, x));
}

void printTimeOf(RunContext& ctx, double x) {
  if (char* p = ctx.out.room(512)) ctx.out.written(timeOf(p, x));
}

}  // namespace calc::lang
