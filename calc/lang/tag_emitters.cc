/*
 * Writes colours from the keyframe tracks kept in the language state to the output script, as bare
 * hex digits or as override tags. The lookup by time writes the blended or held colour and returns
 * the index of the keyframe it rests on. emitColourTrack builds on that index: a static tag for
 * the colour at t, then timed transforms for what is left of the track. The tracks are only read
 * here.
 */
#include "tag_emitters.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "language.h"
#include "numbers.h"
#include "run_context.h"

namespace calc::lang {

namespace {

// Tracks are numbered from 1, so n = 1 is element 0; a number outside 1 to 4 gives nullptr.
const std::vector<ColourKeyframe>* track(RunContext& ctx, int n) {
  if (n < 1 || n > 4) return nullptr;
  return &language(ctx).colourTracks[static_cast<size_t>(n - 1)];
}

// Each byte is truncated toward zero, so halfway from 0x00 to 0xFF is 0x7F.
void writeColour(RunContext& ctx, double high, double mid, double low) {
  const auto byte = [](double b) -> unsigned {
    // Blends stay within 0..255; the guard only keeps a NaN from an odd keyframe defined.
    return std::isfinite(b) ? static_cast<unsigned>(static_cast<int>(b)) & 0xFFu : 0u;
  };
  // "%6.6X" of a value below 2^24: exactly six upper-case hex digits.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const unsigned v = byte(high) * 65536 + byte(mid) * 256 + byte(low);
  char buf[6];
  for (int i = 5; i >= 0; --i) buf[5 - i] = kDigits[(v >> (4 * i)) & 0xF];
  ctx.out.writeWithoutLineEnds(std::string_view(buf, sizeof buf));
}

// An int as "%d" writes it.
void writeInt(RunContext& ctx, int v) {
  char buf[16];
  ctx.out.writeWithoutLineEnds(std::string_view(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf)));
}

// Milliseconds from t, truncated toward zero (so 100 ms can show as 99).
int millisecondsAfter(double time, double t) {
  const double ms = std::trunc((time - t) * 1000);
  // Saturates before the cast, which would be undefined out of range; NaN fails both comparisons
  // and gives 0.
  if (!(ms > -2147483648.0 && ms < 2147483647.0)) return ms > 0 ? 2147483647 : (ms < 0 ? -2147483647 - 1 : 0);
  return static_cast<int>(ms);
}

}  // namespace

// Returns -1 when the track is empty or n is out of range, otherwise a valid index. The search
// stops at the first keyframe starting after t, so it relies on ascending start times.
int printColourAt(RunContext& ctx, int n, double t) {
  const auto* keys = track(ctx, n);
  if (!keys) return -1;
  if (keys->empty()) {
    if (auto colour = ctx.styleColourString(n)) ctx.out.write(*colour);
    return -1;
  }
  // Starting at 0 makes a time before the first keyframe show that keyframe's colour, and makes
  // the first one blend with itself.
  size_t prev = 0;
  for (size_t i = 0; i < keys->size(); ++i) {
    const ColourKeyframe& k = (*keys)[i];
    if (k.start > t) break;
    if (k.end >= t) {
      // start <= t <= end; a keyframe without length takes its own colour.
      const double f = k.end > k.start ? (t - k.start) / (k.end - k.start) : 1.0;
      const ColourKeyframe& p = (*keys)[prev];
      // With start 1, end 2 and t = 1.25, f is 0.25: a byte going from 0 to 255 is 63.75, written
      // as 3F.
      writeColour(ctx, f * k.high + (1 - f) * p.high, f * k.mid + (1 - f) * p.mid,
                  f * k.low + (1 - f) * p.low);
      return static_cast<int>(i);
    }
    prev = i;
  }
  // In a gap or past the end, the last keyframe passed holds its colour.
  const ColourKeyframe& p = (*keys)[prev];
  writeColour(ctx, p.high, p.mid, p.low);
  return static_cast<int>(prev);
}

int printColourAtFetchTime(RunContext& ctx, int n) {
  return printColourAt(ctx, n, language(ctx).userVariables.find("fetchtime").value_or(0));
}

void printKeyframeColour(RunContext& ctx, int n, int i) {
  const auto* keys = track(ctx, n);
  if (!keys || i < 0 || static_cast<size_t>(i) >= keys->size()) return;
  const ColourKeyframe& k = (*keys)[static_cast<size_t>(i)];
  writeColour(ctx, k.high, k.mid, k.low);
}

void emitColourTrack(RunContext& ctx, double k, double t) {
  const int n = toNearestInt(k);
  ctx.out.writeWithoutLineEnds("{\\");  // "{\%dc&H"
  writeInt(ctx, n);
  ctx.out.writeWithoutLineEnds("c&H");
  const int i = printColourAt(ctx, n, t);
  ctx.out.write("&}");
  const auto* keys = track(ctx, n);
  // Must come before the indexing below, since i is -1 for an empty track.
  if (!keys || keys->empty()) return;
  const int count = static_cast<int>(keys->size());
  const ColourKeyframe& current = (*keys)[static_cast<size_t>(i)];
  if (i == count - 1 && current.end < t) return;
  if (t < current.end) {
    ctx.out.writeWithoutLineEnds("{\\t(0,");  // "{\t(0,%d,\%dc&H"
    writeInt(ctx, millisecondsAfter(current.end, t));
    ctx.out.writeWithoutLineEnds(",\\");
    writeInt(ctx, n);
    ctx.out.writeWithoutLineEnds("c&H");
    printKeyframeColour(ctx, n, i);
    ctx.out.write("&)}");
  }
  // Times are relative to t: with t = 1, a keyframe from 2 to 3 gives 1000,2000.
  for (int j = i + 1; j < count; ++j) {
    const ColourKeyframe& later = (*keys)[static_cast<size_t>(j)];
    ctx.out.writeWithoutLineEnds("{\\t(");  // "{\t(%d,%d,\%dc&H"
    writeInt(ctx, millisecondsAfter(later.start, t));
    ctx.out.writeWithoutLineEnds(",");
    writeInt(ctx, millisecondsAfter(later.end, t));
    ctx.out.writeWithoutLineEnds(",\\");
    writeInt(ctx, n);
    ctx.out.writeWithoutLineEnds("c&H");
    printKeyframeColour(ctx, n, j);
    ctx.out.write("&)}");
  }
}

}  // namespace calc::lang
