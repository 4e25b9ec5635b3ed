#include "stacking.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>

#include "ass_primitives.h"
#include "text_engine.h"

namespace stackwise {
namespace {

using scriptstore::EventLine;
using scriptstore::ScriptStore;

constexpr int kSlideMs = 300;
constexpr int kLayerOffset = 100;

// An event whose style index designates no style (a script without styles)
// cannot be measured; it passes through like a switched-off one.
bool styleEnabled(const ScriptStore& s, const StackState& state, const EventLine& e) {
  return e.styleIndex >= 0 && static_cast<size_t>(e.styleIndex) < s.styles.size() &&
         state.styleOn[static_cast<size_t>(e.styleIndex)];
}

const scriptstore::StyleEntry* styleOf(const ScriptStore& s, const EventLine& e) {
  if (e.styleIndex < 0 || static_cast<size_t>(e.styleIndex) >= s.styles.size()) return nullptr;
  return &s.styles[static_cast<size_t>(e.styleIndex)];
}

int clampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// n x resolution / base (a 640 x 480 value scaled), to the nearest pixel, halves up.
int scaledToResolution(int64_t n, int64_t resolution, int64_t base) {
  return clampToInt((2 * n * resolution + base) / (2 * base));
}

// Step 1 of a Boom: events of switched-off styles are written with their own
// times and leave the table (the last one takes the freed slot).
void passSwitchedOffEvents(ScriptStore& s, StackState& state, std::vector<std::string>& out) {
  std::vector<EventLine>& ev = s.events;
  std::vector<int>& height = state.heights;
  size_t i = 0;
  while (i < ev.size()) {
    if (!styleEnabled(s, state, ev[i])) {
      out.push_back(scriptstore::formatEventLine(s, static_cast<int>(i), ev[i].start, ev[i].end, "", 0));
      ev[i] = std::move(ev.back());
      ev.pop_back();
      height[i] = height.back();
      height.pop_back();
    } else {
      ++i;
    }
  }
}

// Sorted by start, equal starts in table order; each height moves with its event.
void sortByStart(ScriptStore& s, StackState& state) {
  std::vector<EventLine>& ev = s.events;
  std::vector<int>& height = state.heights;
  std::vector<size_t> order(ev.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ev[a].start < ev[b].start; });
  std::vector<EventLine> sorted;
  std::vector<int> sortedHeight;
  sorted.reserve(ev.size());
  sortedHeight.reserve(ev.size());
  for (size_t k : order) {
    sorted.push_back(std::move(ev[k]));
    sortedHeight.push_back(height[k]);
  }
  ev = std::move(sorted);
  height = std::move(sortedHeight);
}

enum class Edge { bottom, top };

// One stack of lines against one edge of the picture, swept over time: the
// oldest shown line sits at the edge, every newer one beyond the ones
// already shown, and when a line disappears the lines beyond it slide in.
class Sweep {
 public:
  // `anchor[e]`: how far event e's position lies inside its line from the
  // line's outer side (half its height for a middle-aligned line, else 0).
  Sweep(ScriptStore& s, const StackState& state, const std::vector<int>& anchor, const Geometry& g,
        std::vector<std::string>& out)
      : s_(s), height_(state.heights), anchor_(anchor), g_(g), out_(out), lineY_(s.events.size(), 0) {}

  // `order`: the stack's events, as indices sorted by start.
  void run(const std::vector<size_t>& order, Edge edge);

 private:
  // The tag's vertical position of event e whose outer side is y pixels from the edge.
  int64_t screenY(size_t e, int64_t y) const {
    return edge_ == Edge::top ? y + anchor_[e] : int64_t{g_.bottom} - y - anchor_[e];
  }
  void emit(size_t e, int64_t start, int64_t end, const std::string& tags) {
    out_.push_back(scriptstore::formatEventLine(s_, static_cast<int>(e), clampToInt(start), clampToInt(end),
                                                tags, kLayerOffset));
  }
  std::string posTag(size_t e, int y) const {
    std::string tag = "{\\pos(";
    tag += std::to_string(g_.centreX);
    tag += ',';
    tag += std::to_string(screenY(e, y));
    tag += ")}";
    return tag;
  }
  std::string moveTag(size_t e, int fromY, int toY) const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{\\move(%d,%lld,%d,%lld)}", g_.centreX,
                  static_cast<long long>(screenY(e, fromY)), g_.centreX,
                  static_cast<long long>(screenY(e, toY)));
    return buf;
  }
  void placeUpTo(int64_t t);
  void slideUpTo(int64_t t);

  ScriptStore& s_;
  const std::vector<int>& height_;
  const std::vector<int>& anchor_;
  const Geometry& g_;
  std::vector<std::string>& out_;
  Edge edge_ = Edge::bottom;
  std::vector<int> lineY_;      // the place each line held at the latest step
  std::vector<size_t> active_;  // shown lines, the one at the edge first
  std::vector<size_t> before_;  // active_ as the step found it
};

// Every shown line gets its piece up to t at the place it held.
void Sweep::placeUpTo(int64_t t) {
  int64_t y = g_.lowestOffset;
  for (size_t e : before_) {
    EventLine& line = s_.events[e];
    if (line.start < t && t <= line.end) {
      emit(e, line.start, t, posTag(e, clampToInt(y)));
      line.start = clampToInt(t);
    }
    lineY_[e] = clampToInt(y);
    y += height_[e];
  }
}

// Lines whose slot changed slide from their old place to the new one.
void Sweep::slideUpTo(int64_t t) {
  int64_t y = g_.lowestOffset;
  for (size_t j = 0; j < active_.size(); ++j) {
    size_t e = active_[j];
    EventLine& line = s_.events[e];
    if (!(j < before_.size() && before_[j] == e) && line.start <= t && t <= line.end) {
      emit(e, t, t + kSlideMs, moveTag(e, lineY_[e], clampToInt(y)));
      line.start = clampToInt(t + kSlideMs);
    }
    y += height_[e];
  }
}

void Sweep::run(const std::vector<size_t>& order, Edge edge) {
  edge_ = edge;
  active_.clear();
  const size_t n = order.size();
  int64_t lastEnd = 0;
  for (size_t e : order) lastEnd = std::max<int64_t>(lastEnd, s_.events[e].end);
  const int64_t afterAll = lastEnd + 100;

  // Each line joins at the top and leaves only when t equals its end, so the
  // active lines by end tell at once which leave now and the smallest end left.
  std::set<std::pair<int64_t, size_t>> ends;
  std::vector<size_t> leaving;
  int64_t t = 0;
  int64_t previousT = -1;  // below any t: the first step is never a repeat
  size_t k = 0;
  while (t <= lastEnd) {
    int64_t next = k < n ? s_.events[order[k]].start : afterAll;
    if (!active_.empty()) {
      leaving.clear();
      for (auto it = ends.lower_bound({t, 0}); it != ends.end() && it->first == t;) {
        leaving.push_back(it->second);
        it = ends.erase(it);
      }
      const int64_t minEnd = ends.empty() ? afterAll : ends.begin()->first;
      next = std::min(next, minEnd);

      // A further step at the same time (lines with equal starts join one per
      // step) writes nothing: every shown line already has its piece up to t,
      // and only the line that joined last can end here, at the top of the
      // stack, so nothing slides. Only then is the full step skipped; it
      // would cost a walk over every shown line for each joining one.
      const bool repeat =
          t == previousT && (leaving.empty() || (leaving.size() == 1 && leaving[0] == active_.back()));
      if (repeat) {
        if (!leaving.empty()) active_.pop_back();
      } else {
        before_ = active_;
        std::erase_if(active_, [&](size_t e) { return s_.events[e].end == t; });
        placeUpTo(t);
        slideUpTo(t);
      }
    }
    if (k < n && s_.events[order[k]].start == t) {
      ends.emplace(s_.events[order[k]].end, order[k]);
      active_.push_back(order[k++]);
    }
    previousT = t;
    t = next;
  }
}

}  // namespace

Geometry geometryFor(int playResX, int playResY) {
  int64_t x = std::max(playResX, 0), y = std::max(playResY, 0);
  // A missing one follows the other at 4:3, as subtitle renderers take it.
  if (x == 0 && y == 0) return Geometry{};
  if (y == 0) y = x == 1280 ? 1024 : x * 3 / 4;
  if (x == 0) x = y == 1024 ? 1280 : y * 4 / 3;
  Geometry g;
  g.centreX = scaledToResolution(1, x, 2);
  g.bottom = clampToInt(y);
  g.lowestOffset = scaledToResolution(10, y, 480);
  g.wrapWidth = scaledToResolution(600, x, 640);
  return g;
}

int eventAlignment(const scriptstore::StyleEntry* style, std::string_view text) {
  // The first alignment tag of the line decides, as renderers read it:
  // "\an1".."\an9", or the old "\a1".."\a11" (5-7 top, 9-11 middle).
  size_t open = text.find('{');
  while (open != std::string_view::npos) {
    const size_t close = text.find('}', open);
    const std::string_view block =
        text.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open);
    for (size_t b = block.find("\\a"); b != std::string_view::npos; b = block.find("\\a", b + 2)) {
      const std::string_view tag = block.substr(b + 2);
      if (tag.starts_with('n') && tag.size() > 1 && tag[1] >= '1' && tag[1] <= '9') return tag[1] - '0';
      if (!tag.empty() && tag[0] >= '0' && tag[0] <= '9') {
        const int legacy = ass::leadingInt(tag);
        if (legacy >= 1 && legacy <= 3) return legacy;
        if (legacy >= 5 && legacy <= 7) return legacy + 2;
        if (legacy >= 9 && legacy <= 11) return legacy - 5;
      }
    }
    if (close == std::string_view::npos) break;
    open = text.find('{', close);
  }
  const int a = style ? style->alignment : 2;
  return a >= 1 && a <= 9 ? a : 2;
}

int scaledHeight(int height, int scaleY) {
  // The factor is the float 0.01 but the product is taken in double, so an
  // exact half (height 1 at 50 %) comes out just below .5 and rounds down.
  double v = static_cast<double>(height) * scaleY * static_cast<double>(0.01f) + 0.5;
  return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

int measureTextHeight(platform::text::TextEngine& engine, const scriptstore::StyleEntry& style,
                      std::string_view text, int wrapWidth) {
  if (text.empty()) return 0;
  platform::text::FontRequest font;
  font.face = style.fontName;
  font.cellHeight = style.fontSize;
  font.weight = clampToInt(400 + int64_t{600} * style.bold);
  font.italic = (style.italic & 0xff) != 0;
  font.charset = style.encoding & 0xff;
  return scaledHeight(engine.wrappedHeight(font, text, wrapWidth), style.scaleY);
}

void runStacking(ScriptStore& s, StackState& state, std::vector<std::string>& out) {
  state.styleOn.resize(s.styles.size(), true);
  state.heights.resize(s.events.size(), 0);
  passSwitchedOffEvents(s, state, out);
  sortByStart(s, state);
  // Top-aligned lines stack down from the top, the others up from the
  // bottom; a line placed by its middle stands half its height further in.
  std::vector<size_t> bottom, top;
  std::vector<int> anchor(s.events.size(), 0);
  for (size_t e = 0; e < s.events.size(); ++e) {
    const int a = eventAlignment(styleOf(s, s.events[e]), s.events[e].text);
    (a >= 7 ? top : bottom).push_back(e);
    if (a >= 4 && a <= 6) anchor[e] = state.heights[e] / 2;
  }
  const Geometry g = geometryFor(s.playResX, s.playResY);
  Sweep sweep(s, state, anchor, g, out);
  sweep.run(bottom, Edge::bottom);
  if (!top.empty()) sweep.run(top, Edge::top);
}

std::vector<std::string> styleListEntries(const ScriptStore& store, const StackState& state) {
  std::vector<std::string> entries;
  entries.reserve(store.styles.size());
  for (size_t i = 0; i < store.styles.size(); ++i) {
    const bool on = i >= state.styleOn.size() || state.styleOn[i];
    entries.push_back((on ? kOnPrefix : kOffPrefix) + store.styles[i].name);
  }
  return entries;
}

void loadScriptBytes(Session& session, std::string_view bytes, platform::text::TextEngine* engine) {
  std::vector<std::string> entries, problems;
  std::optional<std::string> firstStyle;
  StackState stack;
  scriptstore::LoadHooks hooks;
  hooks.styleAdded = [&](const scriptstore::StyleEntry& st) {
    if (!firstStyle) firstStyle = st.name;
    entries.push_back(kOnPrefix + st.name);
    stack.styleOn.push_back(true);
  };
  hooks.styleNotFound = [&](int, int lineNumber) {
    entries.emplace_back(kNoMatchEntry);
    std::string text = "line " + std::to_string(lineNumber) + ": the style is not defined; ";
    // Stored scripts rely on the first style standing in for a missing one.
    text += firstStyle ? "stacked with the first style, \"" + *firstStyle + "\""
                       : "the script has no styles, so it is written unstacked";
    problems.push_back(std::move(text));
  };
  hooks.unreadableEvent = [&](int lineNumber) {
    problems.push_back("line " + std::to_string(lineNumber) +
                       ": the times cannot be read; the line is kept as it stands");
  };
  // Stacked lines are placed by their horizontal middle; a line anchored at
  // its left or right edge would stand beside the middle instead.
  hooks.eventAdded = [&](const ScriptStore& store, int index, int lineNumber) {
    const EventLine& e = store.events[static_cast<size_t>(index)];
    const scriptstore::StyleEntry* style = styleOf(store, e);
    if (!style) return;  // passes through unstacked
    const int a = eventAlignment(style, e.text);
    if (a % 3 == 2) return;
    problems.push_back("line " + std::to_string(lineNumber) + ": alignment " + std::to_string(a) +
                       " is not centred; the stacked line's " + (a % 3 == 1 ? "left" : "right") +
                       " edge stands at the middle of the picture");
  };
  ScriptStore store = scriptstore::readScript(bytes, {.playRes = true}, hooks);
  // Measured once the whole script is read: the wrap box follows its resolution.
  // Without any style (or engine) an event is 0 high.
  const int wrapWidth = geometryFor(store.playResX, store.playResY).wrapWidth;
  stack.heights.reserve(store.events.size());
  for (const EventLine& e : store.events) {
    const scriptstore::StyleEntry* style = styleOf(store, e);
    stack.heights.push_back(engine && style ? measureTextHeight(*engine, *style, e.text, wrapWidth) : 0);
  }
  session.store = std::move(store);
  session.stack = std::move(stack);
  session.listEntries = std::move(entries);
  session.problems = std::move(problems);
  session.outputLines.clear();
}

IoResult loadScriptFile(Session& session, const std::string& path, platform::text::TextEngine* engine) {
  std::string bytes;
  if (std::optional<scriptstore::ScriptFileError> e = scriptstore::readScriptFile(path, &bytes))
    return {IoStatus::readFailed, e->errorNumber, std::move(e->message)};
  loadScriptBytes(session, bytes, engine);
  session.path = path;
  return {};
}

IoResult saveScriptFile(Session& session, const std::string& path) {
  session.store.events.clear();
  session.stack.heights.clear();
  scriptstore::FileResult r = scriptstore::writeScriptFile(path, session.store, session.outputLines);
  if (!r.ok) return {IoStatus::writeFailed, r.errorNumber, {}};
  return {};
}

void toggleStyle(Session& session, int entry) {
  std::vector<bool>& on = session.stack.styleOn;
  on.resize(session.store.styles.size(), true);
  if (entry >= 0 && static_cast<size_t>(entry) < on.size())
    on[static_cast<size_t>(entry)] = !on[static_cast<size_t>(entry)];
  session.listEntries = styleListEntries(session.store, session.stack);
}

}  // namespace stackwise
