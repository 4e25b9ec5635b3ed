#include "stacking.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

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
bool styleEnabled(const ScriptStore& s, const EventLine& e) {
  return e.styleIndex >= 0 && static_cast<size_t>(e.styleIndex) < s.styles.size() &&
         s.styles[static_cast<size_t>(e.styleIndex)].enabled;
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
  std::snprintf(buf, sizeof buf, "{\\move(%d,%d,%d,%d)}", kCentreX, kBottom - fromY, kCentreX, kBottom - toY);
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

void runStacking(ScriptStore& s, std::vector<std::string>& out) {
  std::vector<EventLine>& ev = s.events;
  size_t i = 0;
  while (i < ev.size()) {
    if (!styleEnabled(s, ev[i])) {
      out.push_back(scriptstore::formatEventLine(s, static_cast<int>(i), ev[i].start, ev[i].end, "", 0));
      ev[i] = std::move(ev.back());
      ev.pop_back();
    } else {
      ++i;
    }
  }
  std::stable_sort(ev.begin(), ev.end(),
                   [](const EventLine& a, const EventLine& b) { return a.start < b.start; });

  const size_t n = ev.size();
  int64_t lastEnd = 0;
  for (const EventLine& e : ev) lastEnd = std::max<int64_t>(lastEnd, e.end);
  const int64_t afterAll = lastEnd + 100;

  auto emit = [&](size_t e, int64_t start, int64_t end, const std::string& tags) {
    out.push_back(scriptstore::formatEventLine(s, static_cast<int>(e), clampToInt(start), clampToInt(end),
                                               tags, kLayerOffset));
  };

  std::vector<size_t> active;  // bottom line first
  std::vector<size_t> before;
  int64_t t = 0;
  size_t k = 0;
  while (t <= lastEnd) {
    int64_t next = k < n ? ev[k].start : afterAll;
    if (!active.empty()) {
      before = active;
      std::erase_if(active, [&](size_t e) { return ev[e].end == t; });
      int64_t minEnd = afterAll;
      for (size_t e : active) minEnd = std::min<int64_t>(minEnd, ev[e].end);
      next = std::min(next, minEnd);

      // Every shown line gets its piece up to t at the place it held.
      int64_t y = kLowestOffset;
      for (size_t e : before) {
        EventLine& line = ev[e];
        if (line.start < t && t <= line.end) {
          emit(e, line.start, t, posTag(clampToInt(y)));
          line.start = clampToInt(t);
        }
        line.y = clampToInt(y);
        y += line.height;
      }
      // Lines whose slot changed slide from their old place to the new one.
      y = kLowestOffset;
      for (size_t j = 0; j < active.size(); ++j) {
        size_t e = active[j];
        EventLine& line = ev[e];
        if (!(j < before.size() && before[j] == e) && line.start <= t && t <= line.end) {
          emit(e, t, t + kSlideMs, moveTag(line.y, clampToInt(y)));
          line.start = clampToInt(t + kSlideMs);
        }
        y += line.height;
      }
    }
    if (k < n && ev[k].start == t) active.push_back(k++);
    t = next;
  }
}

std::vector<std::string> styleListEntries(const ScriptStore& store) {
  std::vector<std::string> entries;
  entries.reserve(store.styles.size());
  for (const scriptstore::StyleEntry& st : store.styles)
    entries.push_back((st.enabled ? kOnPrefix : kOffPrefix) + st.name);
  return entries;
}

void loadScriptBytes(Session& session, std::string_view bytes, platform::text::TextEngine* engine) {
  std::vector<std::string> entries, problems;
  std::optional<std::string> firstStyle;
  scriptstore::LoadHooks hooks;
  hooks.styleAdded = [&](const scriptstore::StyleEntry& st) {
    if (!firstStyle) firstStyle = st.name;
    entries.push_back(kOnPrefix + st.name);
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
  if (engine) {
    hooks.measure = [engine](const scriptstore::StyleEntry& st, std::string_view text) {
      return measureTextHeight(*engine, st, text);
    };
  }
  session.store = scriptstore::readScript(bytes, scriptstore::Flavour::stackwise, hooks);
  session.listEntries = std::move(entries);
  session.problems = std::move(problems);
  session.outputLines.clear();
}

IoResult loadScriptFile(Session& session, const std::string& path, platform::text::TextEngine* engine) {
  std::string bytes;
  scriptstore::FileResult r = scriptstore::readFile(path, &bytes);
  if (!r.ok) return {IoStatus::readFailed, r.errorNumber};
  loadScriptBytes(session, bytes, engine);
  return {};
}

IoResult saveScriptFile(Session& session, const std::string& path) {
  session.store.events.clear();
  scriptstore::FileResult r = scriptstore::writeScriptFile(path, session.store, session.outputLines);
  if (!r.ok) return {IoStatus::writeFailed, r.errorNumber};
  return {};
}

void toggleStyle(Session& session, int entry) {
  if (entry >= 0 && static_cast<size_t>(entry) < session.store.styles.size()) {
    scriptstore::StyleEntry& st = session.store.styles[static_cast<size_t>(entry)];
    st.enabled = !st.enabled;
  }
  session.listEntries = styleListEntries(session.store);
}

}  // namespace stackwise
