#include "stacking.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>

#include "text_engine.h"

namespace stackwise {
namespace {

using scriptstore::EventLine;
using scriptstore::ScriptStore;

constexpr int kCentreX = 320;
constexpr int kBottom = 480;       // vertical positions are written as kBottom - y
constexpr int kLowestOffset = 10;  // y of the bottom line
constexpr int kSlideMs = 300;
constexpr int kLayerOffset = 100;

// An event whose style index designates no style (a script without styles)
// cannot be measured; it passes through like a switched-off one.
bool styleEnabled(const ScriptStore& s, const StackState& state, const EventLine& e) {
  return e.styleIndex >= 0 && static_cast<size_t>(e.styleIndex) < s.styles.size() &&
         state.styleOn[static_cast<size_t>(e.styleIndex)];
}

std::string posTag(int y) {
  std::string tag = "{\\pos(";
  tag += std::to_string(kCentreX);
  tag += ',';
  tag += std::to_string(int64_t{kBottom} - y);
  tag += ")}";
  return tag;
}

std::string moveTag(int fromY, int toY) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{\\move(%d,%lld,%d,%lld)}", kCentreX,
                static_cast<long long>(kBottom) - fromY, kCentreX, static_cast<long long>(kBottom) - toY);
  return buf;
}

int clampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int scaledHeight(int height, int scaleY) {
  // The factor is the float 0.01 but the product is taken in double, so an
  // exact half (height 1 at 50 %) comes out just below .5 and rounds down.
  double v = static_cast<double>(height) * scaleY * static_cast<double>(0.01f) + 0.5;
  return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

int measureTextHeight(platform::text::TextEngine& engine, const scriptstore::StyleEntry& style,
                      std::string_view text) {
  if (text.empty()) return 0;
  platform::text::FontRequest font;
  font.face = style.fontName;
  font.cellHeight = style.fontSize;
  font.weight = clampToInt(400 + int64_t{600} * style.bold);
  font.italic = (style.italic & 0xff) != 0;
  font.charset = style.encoding & 0xff;
  return scaledHeight(engine.wrappedHeight(font, text, 600), style.scaleY);
}

void runStacking(ScriptStore& s, StackState& state, std::vector<std::string>& out) {
  state.styleOn.resize(s.styles.size(), true);
  state.heights.resize(s.events.size(), 0);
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
  {
    // Sorted by start, equal starts in table order; each height moves with its event.
    std::vector<size_t> order(ev.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ev[a].start < ev[b].start; });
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

  const size_t n = ev.size();
  std::vector<int> lineY(n, 0);  // the place each line held at the latest step
  int64_t lastEnd = 0;
  for (const EventLine& e : ev) lastEnd = std::max<int64_t>(lastEnd, e.end);
  const int64_t afterAll = lastEnd + 100;

  auto emit = [&](size_t e, int64_t start, int64_t end, const std::string& tags) {
    out.push_back(scriptstore::formatEventLine(s, static_cast<int>(e), clampToInt(start), clampToInt(end),
                                               tags, kLayerOffset));
  };

  // Active lines, bottom line first. Each joins at the top and leaves only
  // when t equals its end, so the active lines by end tell at once which leave
  // now and the smallest end left.
  std::vector<size_t> active;
  std::vector<size_t> before;
  std::set<std::pair<int64_t, size_t>> ends;
  std::vector<size_t> leaving;
  int64_t t = 0;
  int64_t previousT = -1;  // below any t: the first step is never a repeat
  size_t k = 0;
  while (t <= lastEnd) {
    int64_t next = k < n ? ev[k].start : afterAll;
    if (!active.empty()) {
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
          t == previousT && (leaving.empty() || (leaving.size() == 1 && leaving[0] == active.back()));
      if (repeat) {
        if (!leaving.empty()) active.pop_back();
      } else {
        before = active;
        std::erase_if(active, [&](size_t e) { return ev[e].end == t; });

        // Every shown line gets its piece up to t at the place it held.
        int64_t y = kLowestOffset;
        for (size_t e : before) {
          EventLine& line = ev[e];
          if (line.start < t && t <= line.end) {
            emit(e, line.start, t, posTag(clampToInt(y)));
            line.start = clampToInt(t);
          }
          lineY[e] = clampToInt(y);
          y += height[e];
        }
        // Lines whose slot changed slide from their old place to the new one.
        y = kLowestOffset;
        for (size_t j = 0; j < active.size(); ++j) {
          size_t e = active[j];
          EventLine& line = ev[e];
          if (!(j < before.size() && before[j] == e) && line.start <= t && t <= line.end) {
            emit(e, t, t + kSlideMs, moveTag(lineY[e], clampToInt(y)));
            line.start = clampToInt(t + kSlideMs);
          }
          y += height[e];
        }
      }
    }
    if (k < n && ev[k].start == t) {
      ends.emplace(ev[k].end, k);
      active.push_back(k++);
    }
    previousT = t;
    t = next;
  }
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
  // Every event is measured in its style; without any style (or engine) it is 0 high.
  hooks.eventAdded = [&](const ScriptStore& store, int index) {
    const EventLine& e = store.events[static_cast<size_t>(index)];
    stack.heights.push_back(
        engine && !store.styles.empty()
            ? measureTextHeight(*engine, store.styles[static_cast<size_t>(e.styleIndex)], e.text)
            : 0);
  };
  session.store = scriptstore::readScript(bytes, {}, hooks);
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
