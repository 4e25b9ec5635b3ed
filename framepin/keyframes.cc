/*
 * Answers what values a subtitle line has at a frame, and turns its keyframes into timed script
 * pieces. keyframeAt and setKeyframe find a frame's place with the same forward scan, so both rely
 * on the list being sorted by frame without duplicates. expandLine walks that list once and
 * appends one piece per keyframe, with piece times from frameTime and tags from the formatting
 * helpers. Nothing is kept between calls; setKeyframe alone changes its argument.
 */
#include "keyframes.h"

#include <cmath>
#include <limits>

#include "console.h"

namespace framepin {
namespace {

// "%.0f", except that a value rounding to zero from below is "0": "-0" in a
// \pos would be read back correctly but looks like a fault to the user.
std::string whole(float v) {
  std::string s = platform::console::format("%.0f", static_cast<double>(v));
  if (s == "-0") s = "0";
  return s;
}

std::string hundredths(float v) {
  std::string s = platform::console::format("%.2f", static_cast<double>(v));
  if (s == "-0.00") s = "0.00";
  return s;
}

}  // namespace

Keyframe defaultKeyframe(int playResX, int playResY, int frame) {
  Keyframe k;
  k.posX = static_cast<float>(playResX / 2);
  k.posY = static_cast<float>(playResY / 2);
  k.frame = frame;
  return k;
}

Keyframe keyframeAt(const KeyframeList& keyframes, int frame, int playResX, int playResY) {
  size_t i = 0;
  while (i < keyframes.size() && keyframes[i].frame < frame) ++i;
  if (i < keyframes.size() && keyframes[i].frame == frame) return keyframes[i];
  // i is 0 for an empty list too, so past this return keyframes[i - 1] exists and lies before
  // `frame`.
  if (i == 0) return defaultKeyframe(playResX, playResY, frame);
  const Keyframe& p = keyframes[i - 1];
  if (i == keyframes.size()) {
    Keyframe out = p;
    out.frame = frame;
    return out;
  }
  const Keyframe& n = keyframes[i];
  // The weight is a float; the frame differences are taken in doubles so
  // that extreme frame numbers cannot overflow.
  const float w =
      static_cast<float>((static_cast<double>(frame) - p.frame) / (static_cast<double>(n.frame) - p.frame));
  // Here p.frame < frame < n.frame, so the divisor above is not zero. Between frames 10 and 20,
  // frame 13 has w = 0.3, and 100 to 200 gives 130. Angles blend as plain numbers: 350 to 10
  // passes through 180, not 360.
  auto mix = [w](float a, float b) { return (1.0f - w) * a + w * b; };
  Keyframe out;
  out.posX = mix(p.posX, n.posX);
  out.posY = mix(p.posY, n.posY);
  out.posZ = mix(p.posZ, n.posZ);
  out.rotX = mix(p.rotX, n.rotX);
  out.rotY = mix(p.rotY, n.rotY);
  out.rotZ = mix(p.rotZ, n.rotZ);
  out.scaleX = mix(p.scaleX, n.scaleX);
  out.scaleY = mix(p.scaleY, n.scaleY);
  out.scaleZ = mix(p.scaleZ, n.scaleZ);
  out.frame = frame;
  return out;
}

void setKeyframe(KeyframeList* keyframes, const Keyframe& k) {
  auto it = keyframes->begin();
  while (it != keyframes->end() && it->frame < k.frame) ++it;
  // The scan stopped at the first keyframe not before k.frame, so `it` is either its match or the
  // insertion point that keeps the order.
  if (it != keyframes->end() && it->frame == k.frame) {
    *it = k;
  } else {
    keyframes->insert(it, k);
  }
}

std::string formatTransforms(const Keyframe& k) {
  return platform::console::format("\\frx%f\\fry%f\\frz%f\\fscx%f\\fscy%f", static_cast<double>(k.rotX),
                                   static_cast<double>(k.rotY), static_cast<double>(k.rotZ),
                                   static_cast<double>(k.scaleX), static_cast<double>(k.scaleY));
}

int frameTime(long long frame, double frameDuration) {
  const double ms = static_cast<double>(frame) * frameDuration * 1000;
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(ms)) return 0;
  if (ms >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (ms <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(ms);  // truncates toward zero
}

std::string expandLine(const scriptstore::ScriptStore& store, int eventIndex, const KeyframeList& keyframes,
                       double frameDuration, PositionDigits digits) {
  std::string (*const number)(float) = digits == PositionDigits::hundredths ? hundredths : whole;
  const scriptstore::EventLine& ev = store.events[static_cast<size_t>(eventIndex)];
  if (keyframes.empty()) return scriptstore::formatEventLine(store, eventIndex, ev.start, ev.end, "", 0);

  std::string out;
  // The lead-in needs a strictly later first keyframe; one exactly at ev.start would otherwise
  // give a piece of zero length.
  const int first = frameTime(keyframes.front().frame, frameDuration);
  if (first > ev.start) out += scriptstore::formatEventLine(store, eventIndex, ev.start, first, "", 0);
  for (size_t i = 0; i < keyframes.size(); ++i) {
    const Keyframe& k = keyframes[i];
    const int from = frameTime(k.frame, frameDuration);
    const bool hasNext = i + 1 < keyframes.size();
    if (hasNext && static_cast<long long>(keyframes[i + 1].frame) > static_cast<long long>(k.frame) + 1) {
      const Keyframe& n = keyframes[i + 1];
      // Without times of their own, \move and \t run over the whole piece, so its length sets the
      // speed. The transforms of k come first as the values \t starts from.
      const std::string tags = "{\\move(" + number(k.posX) + "," + number(k.posY) + "," + number(n.posX) + "," +
                               number(n.posY) + ")" + formatTransforms(k) + "\\t(" + formatTransforms(n) +
                               ")}";
      out +=
          scriptstore::formatEventLine(store, eventIndex, from, frameTime(n.frame, frameDuration), tags, 0);
    } else {
      const std::string tags =
          "{\\pos(" + number(k.posX) + "," + number(k.posY) + ")" + formatTransforms(k) + "}";
      // At 0.5 s per frame, keyframes 10, 11 and 20 give \pos 5000 to 5500, \move 5500 to 10000,
      // then \pos from 10000 to ev.end. Neighbours share a boundary because both compute it from
      // the same frame number.
      const int to = hasNext ? frameTime(static_cast<long long>(k.frame) + 1, frameDuration) : ev.end;
      out += scriptstore::formatEventLine(store, eventIndex, from, to, tags, 0);
    }
  }
  return out;
}

}  // namespace framepin
