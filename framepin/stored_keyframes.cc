/*
 * Writes the keyframe section and, on loading, undoes the cutting of a keyframed line into pieces.
 * keyframeSectionText formats each line's rate, fields and keyframes. foldStoredKeyframes cuts the
 * section out of the header, parses it into entries, expands each usable entry again with
 * expandLine and looks for a run of loaded events whose written form is identical. The comparison
 * is on exact text, so one differing character keeps the pieces as plain lines. A cursor that
 * moves only forward does the matching, so entries have to stand in the order of the events.
 */
#include "stored_keyframes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>

namespace framepin {
namespace {

// substr clamps to the end of s, so a line shorter than the prefix just compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view withoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// from_chars skips no blanks and takes no plus sign, and p == end refuses trailing characters:
// "25" passes, while " 25", "+25", "25x" and a number too large for int fail.
bool parseInt(std::string_view text, int* out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && p == end && !text.empty();
}

bool parseFloat(std::string_view text, float* out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  // from_chars also reads "inf" and "nan", hence the isfinite test.
  return ec == std::errc() && p == end && !text.empty() && std::isfinite(*out);
}

void appendFloat(std::string& out, float v) {
  if (v == 0) v = 0;  // no "-0"
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, ec == std::errc() ? p : buf);
}

constexpr std::string_view kLineKey = "Line:";
constexpr std::string_view kKeyframeKey = "Keyframe:";

// The event line without its "Dialogue: " key.
std::string eventFields(const scriptstore::ScriptStore& store, int eventIndex) {
  const scriptstore::EventLine& e = store.events[static_cast<size_t>(eventIndex)];
  std::string line = scriptstore::formatEventLine(store, eventIndex, e.start, e.end, "", 0);
  line.pop_back();  // "\n"
  return line.substr(std::string_view("Dialogue: ").size());
}

// One entry of the section as read.
struct Entry {
  FrameRate rate;
  scriptstore::EventLine event;
  std::string styleName;
  KeyframeList keyframes;
  // Set to -1 when the entry or one of its keyframes cannot be read; folding then skips the entry.
  int sectionLine = 0;  // counted from 1 at the section's title
};

// "25/1,LAYER,START,END,STYLE,NAME,ML,MR,MV,EFFECT,TEXT"
bool parseLineEntry(std::string_view text, Entry* e) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const std::string_view rate = text.substr(0, comma);
  const size_t slash = rate.find('/');
  if (slash == std::string_view::npos || !parseInt(rate.substr(0, slash), &e->rate.numerator) ||
      !parseInt(rate.substr(slash + 1), &e->rate.denominator) || !e->rate.known())
    return false;
  const std::string_view fields = text.substr(comma + 1);
  // Wrapping the fields as a one-line script leaves their parsing to the script reader; exactly
  // one event must come out.
  const scriptstore::ScriptStore one = scriptstore::readScript("Dialogue: " + std::string(fields) + "\n");
  if (one.events.size() != 1) return false;
  e->event = one.events[0];
  // The style is field 3; the reader above had no styles to resolve it with.
  size_t at = 0;
  // Steps past three commas. In "0,0:00:00.50,0:00:03.00,Sign,,..." `at` goes 0, 2, 13, 24, and
  // the next comma at 28 gives the 4 characters "Sign".
  for (int i = 0; i < 3 && at != std::string_view::npos; ++i) {
    at = fields.find(',', at);
    if (at != std::string_view::npos) ++at;
  }
  if (at == std::string_view::npos) return false;
  e->styleName = std::string(fields.substr(at, fields.find(',', at) - at));
  return true;
}

// Splits "a\nb\n" into its lines, each with its "\n".
std::vector<std::string> splitPieces(const std::string& text) {
  std::vector<std::string> out;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t nl = text.find('\n', begin);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return out;
}

std::string shortText(const std::string& text) {
  constexpr size_t kShown = 40;
  return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

// Takes the section's lines out of *header (with the blank line a save puts
// in front of it) and returns them.
std::optional<std::vector<std::string>> takeSection(std::string* header) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < header->size()) {
    const size_t nl = header->find('\n', at);
    const size_t next = nl == std::string::npos ? header->size() : nl + 1;
    // Only a last line without "\n" has no line end to take off. The title must then match as a
    // whole line, apart from a "\r".
    if (withoutCr(std::string_view(*header).substr(at, next - at - (nl == std::string::npos ? 0 : 1))) ==
        kKeyframeSection)
      break;
    at = next;
  }
  if (at >= header->size()) return std::nullopt;
  size_t end = header->find('\n', at);
  end = end == std::string::npos ? header->size() : end + 1;
  // The section runs to the next line that starts with '[' or to the end of the text. Blank lines
  // are kept in `lines`, so that an index still gives the line number for messages.
  while (end < header->size() && (*header)[end] != '[') {
    size_t nl = header->find('\n', end);
    const size_t next = nl == std::string::npos ? header->size() : nl + 1;
    lines.emplace_back(
        withoutCr(std::string_view(*header).substr(end, next - end - (nl == std::string::npos ? 0 : 1))));
    end = next;
  }
  size_t begin = at;
  // The blank line a save writes before the title.
  if (begin >= 2 && (*header)[begin - 1] == '\n' && (*header)[begin - 2] == '\n') {
    // Only the second "\n" goes with the section; the first one ends the line before and has to
    // stay.
    --begin;
  } else if (begin >= 3 && header->compare(begin - 3, 3, "\n\r\n") == 0) {
    begin -= 2;
  }
  header->erase(begin, end - begin);
  return lines;
}

}  // namespace

std::string FrameRate::text() const {
  if (!known()) return "an unknown rate";
  char buf[32];
  // Three decimals, then trailing zeros go: 30000/1001 gives "29.970" and so "29.97"; 25/1 gives
  // "25.000", "25." and "25". The point stops the zero stripping, so 100 does not become 1.
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(numerator) / denominator);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string formatKeyframeArgument(const Keyframe& k) {
  std::string out = std::to_string(k.frame) + ":";
  // The order is the file syntax and must stay the same as that of `fields` in
  // parseKeyframeArgument.
  const float values[] = {k.posX, k.posY, k.rotX, k.rotY, k.rotZ, k.scaleX, k.scaleY};
  for (size_t i = 0; i < std::size(values); ++i) {
    if (i) out += ',';
    appendFloat(out, values[i]);
  }
  return out;
}

bool parseKeyframeArgument(std::string_view text, Keyframe* k) {
  *k = Keyframe{};
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || !parseInt(text.substr(0, colon), &k->frame) || k->frame < 0)
    return false;
  float* fields[] = {&k->posX, &k->posY, &k->rotX, &k->rotY, &k->rotZ, &k->scaleX, &k->scaleY};
  std::string_view rest = text.substr(colon + 1);
  for (size_t i = 0; i < std::size(fields); ++i) {
    const size_t comma = rest.find(',');
    const bool last = i + 1 == std::size(fields);
    // Exactly seven numbers: each of the first six must be followed by a comma and the seventh
    // must not. "25:320,240" fails at the second number, where no comma is left.
    if (last != (comma == std::string_view::npos)) return false;
    if (!parseFloat(rest.substr(0, comma), fields[i])) return false;
    if (!last) rest = rest.substr(comma + 1);
  }
  return true;
}

std::string keyframeSectionText(const scriptstore::ScriptStore& store, const std::vector<StoredLine>& lines) {
  std::string out;
  for (const StoredLine& line : lines) {
    if (line.keyframes.empty()) continue;
    // The rate must be known, since parseLineEntry refuses 0/0 when the section is read again.
    out += std::string(kLineKey) + " " + std::to_string(line.rate.numerator) + "/" +
           std::to_string(line.rate.denominator) + "," + eventFields(store, line.eventIndex) + "\n";
    for (const Keyframe& k : line.keyframes)
      out += std::string(kKeyframeKey) + " " + formatKeyframeArgument(k) + "\n";
  }
  if (out.empty()) return out;
  return "\n" + std::string(kKeyframeSection) + "\n" + out;
}

FoldResult foldStoredKeyframes(scriptstore::ScriptStore* store, const std::string& name) {
  FoldResult result;
  const std::optional<std::vector<std::string>> taken = takeSection(&store->headerText);
  if (!taken) return result;
  const std::vector<std::string>& section = *taken;

  std::vector<Entry> entries;
  for (size_t i = 0; i < section.size(); ++i) {
    const std::string_view line = section[i];
    const int number = static_cast<int>(i) + 2;  // the title is line 1
    if (trimLeft(line).empty() || line.front() == ';') continue;
    if (startsWith(line, kLineKey)) {
      Entry e;
      e.sectionLine = number;
      const bool ok = parseLineEntry(trimLeft(line.substr(kLineKey.size())), &e);
      // An entry that cannot be read still owns the keyframes below it.
      if (!ok) e.sectionLine = -1;
      entries.push_back(std::move(e));
      if (ok) continue;
    } else if (startsWith(line, kKeyframeKey) && !entries.empty()) {
      Keyframe k;
      if (parseKeyframeArgument(trimLeft(line.substr(kKeyframeKey.size())), &k)) {
        setKeyframe(&entries.back().keyframes, k);
        continue;
      }
    }
    // Reached by an unreadable entry or keyframe, a keyframe before the first entry, and a line
    // with neither key.
    result.problems.push_back(name + ": line " + std::to_string(number) + " of its " +
                              std::string(kKeyframeSection) + " section cannot be read; it is left out.");
    // A keyframe that cannot be read spoils its line: its pieces stay plain.
    if (!entries.empty() && startsWith(line, kKeyframeKey)) entries.back().sectionLine = -1;
  }

  // The loaded events as a save would write them, to compare with pieces.
  std::vector<std::string> written(store->events.size());
  // Written out before folding starts, because events are moved out of the store as matches are
  // found. Index i here stays the index in store->events.
  for (size_t i = 0; i < written.size(); ++i) {
    const scriptstore::EventLine& e = store->events[i];
    written[i] = scriptstore::formatEventLine(*store, static_cast<int>(i), e.start, e.end, "", 0);
  }
  std::vector<scriptstore::EventLine> events;
  size_t cursor = 0;  // the next loaded event not yet taken over
  for (Entry& e : entries) {
    if (e.sectionLine < 0 || e.keyframes.empty()) continue;
    // The style is looked up by name, as its index may differ in this script. The first style of
    // that name wins; an unknown name falls back to index 0.
    e.event.styleIndex = 0;
    for (size_t s = 0; s < store->styles.size(); ++s) {
      if (store->styles[s].name == e.styleName) {
        e.event.styleIndex = static_cast<int>(s);
        break;
      }
    }
    // What the line expands to, with the rate it was saved at, in whole
    // units or in hundredths.
    std::optional<size_t> found;
    std::vector<std::string> pieces;
    PositionDigits digits = PositionDigits::whole;
    for (PositionDigits d : {PositionDigits::whole, PositionDigits::hundredths}) {
      if (found) break;
      // expandLine takes an event by its index in the store, so the line is appended for the call
      // and removed straight after, which keeps store->events in step with `written`.
      store->events.push_back(e.event);
      pieces = splitPieces(
          expandLine(*store, static_cast<int>(store->events.size() - 1), e.keyframes, e.rate.frameDuration(), d));
      store->events.pop_back();
      // Tries each start from the cursor at which all pieces still fit: with 6 events, cursor 2
      // and 3 pieces, j is 2, then 3. Starting at the cursor keeps two equal lines from claiming
      // the same pieces.
      for (size_t j = cursor; j + pieces.size() <= written.size() && !found; ++j) {
        size_t n = 0;
        while (n < pieces.size() && written[j + n] == pieces[n]) ++n;
        if (n == pieces.size()) found = j;
      }
      digits = d;
    }
    if (!found) {
      result.problems.push_back(name + ": the pieces of \"" + shortText(e.event.text) +
                                "\" no longer match its stored keyframes (edited elsewhere?); they stay as " +
                                "plain lines.");
      continue;
    }
    // With cursor 0 and a match of 3 pieces at 2, events 0 and 1 are carried over, the line
    // becomes event 2, and the cursor moves to 5, past its pieces.
    for (; cursor < *found; ++cursor) events.push_back(std::move(store->events[cursor]));
    events.push_back(std::move(e.event));
    // Growing the lists to the new event count gives the plain events just carried over default
    // values, and makes back() the slot of the folded line.
    result.keyframes.resize(events.size());
    result.rates.resize(events.size());
    result.digits.resize(events.size());
    result.keyframes.back() = std::move(e.keyframes);
    result.rates.back() = e.rate;
    result.digits.back() = digits;
    cursor = *found + pieces.size();
  }
  for (; cursor < store->events.size(); ++cursor) events.push_back(std::move(store->events[cursor]));
  store->events = std::move(events);
  // Covers the plain events after the last match, so the lists have one element per event even
  // when no entry matched.
  result.keyframes.resize(store->events.size());
  result.rates.resize(store->events.size());
  result.digits.resize(store->events.size());
  return result;
}

}  // namespace framepin
