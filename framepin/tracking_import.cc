/*
 * Turns the text a planar tracker exports into keyframes for a line, in two steps.
 * parseKeyframeData walks the text once through title, header and blocks, filling a KeyframeData
 * or stopping at the first problem with a numbered message. keyframesFromData then places those
 * rows on video frames relative to a starting keyframe. The second step leans on what the first
 * enforces: frames rise strictly within a block, which valueAt needs to search and blend.
 */
#include "tracking_import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace framepin {
namespace {

// The views point into the caller's text, which must outlive them. A run of separators counts as
// one, so no field is empty, and a line that trimmed() left non-empty gives at least one field;
// the parser's front() and back() calls rely on that.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool parseNumber(std::string_view text, double* out) {
  // std::from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  // Reaching the end refuses "12px", and isfinite refuses the "inf" and "nan" that from_chars
  // accepts. *out may already be written when the result is false.
  return ec == std::errc() && p == end && !text.empty() && std::isfinite(*out);
}

std::string_view trimmed(std::string_view s) {
  // Besides blanks, the bytes of a UTF-8 byte-order mark are dropped, or the title would not
  // match. The '\r' at the back comes from CRLF line ends.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\xEF' || s.front() == '\xBB' ||
                        s.front() == '\xBF'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of a block at data frame f: its row there, the blend of the rows
// around it, or the nearest row beyond the ends.
DataRow valueAt(const std::vector<DataRow>& rows, double f) {
  // Rows must be non-empty and rising. These two exits also leave f strictly between the ends, so
  // below both next and next - 1 exist and their frames differ.
  if (rows.front().frame >= f) return rows.front();
  if (rows.back().frame <= f) return rows.back();
  const auto next =
      std::lower_bound(rows.begin(), rows.end(), f, [](const DataRow& r, double v) { return r.frame < v; });
  const DataRow& b = *next;
  const DataRow& a = *(next - 1);
  // With x = 10 at frame 0 and x = 30 at frame 4, f = 1 gives w = 0.25 and x = 15.
  const double w = (f - a.frame) / (b.frame - a.frame);
  return DataRow{f, a.x + w * (b.x - a.x), a.y + w * (b.y - a.y)};
}

// Text for a message: a control byte or a byte that is not part of a whole
// UTF-8 character becomes '?', so a binary file picked by mistake cannot
// send escape sequences to the terminal or break the window's message box.
std::string printable(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    const size_t n = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 0;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are refused.
    bool whole = n > 0 && i + n <= line.size() && (n == 1 || c >= 0xC2);
    for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(line[i + k]) & 0xC0) == 0x80;
    if (!whole || (n == 1 && (c < 0x20 || c == 0x7F))) {
      out += c == '\t' ? ' ' : '?';
      // Only one byte is given up, so a good character right after a broken one survives: 0xE2
      // followed by 'A' becomes "?A".
      ++i;
      continue;
    }
    out.append(line.substr(i, n));
    i += n;
  }
  return out;
}

std::string shown(std::string_view line) {
  // The cut at 60 bytes may split a character; printable() then turns the leftover bytes into '?'.
  return printable(line.substr(0, 60));
}

}  // namespace

bool parseKeyframeData(std::string_view text, KeyframeData* data, std::string* error) {
  *data = KeyframeData{};
  enum class Stage { title, header, block } stage = Stage::title;
  std::vector<DataRow>* block = nullptr;  // nullptr in a block that is read over
  bool inBlock = false, haveColumns = false, ended = false;
  size_t columns = 0;
  std::string blockName;
  int number = 0;
  size_t at = 0;
  // Captures number by reference, so the message names the line being read at the moment of the
  // call.
  const auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + printable(why);
    return false;
  };
  while (at < text.size() && !ended) {
    const size_t nl = text.find('\n', at);
    const std::string_view raw =
        text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    ++number;
    const std::string_view line = trimmed(raw);
    if (line.empty()) {
      // After a blank line an indented row is an error until a new block name appears.
      if (stage == Stage::block) inBlock = false;
      continue;
    }
    if (stage == Stage::title) {
      if (line != kKeyframeDataTitle)
        return fail("expected \"" + std::string(kKeyframeDataTitle) + "\", found \"" + shown(line) + "\"");
      stage = Stage::header;
      continue;
    }
    if (line == "End of Keyframe Data") {
      ended = true;
      continue;
    }
    const std::vector<std::string_view> f = fields(line);
    // Tested on raw because trimming has already removed the indentation that tells rows from
    // block names.
    const bool indented = raw.front() == ' ' || raw.front() == '\t';
    if (stage == Stage::header && indented) {
      // "Units Per Second 23.976": the name is every field but the last.
      double value = 0;
      if (!parseNumber(f.back(), &value))
        return fail("expected a number at the end of \"" + std::string(line) + "\"");
      std::string name;
      // Rejoining with single spaces lets a name match whatever separators stood between its
      // words.
      for (size_t i = 0; i + 1 < f.size(); ++i) name += (i ? " " : "") + std::string(f[i]);
      if (name == "Units Per Second") {
        if (value <= 0) return fail("the units per second must be above 0");
        data->unitsPerSecond = value;
      } else if (name == "Source Width") {
        if (value <= 0) return fail("the source width must be above 0");
        data->sourceWidth = value;
      } else if (name == "Source Height") {
        if (value <= 0) return fail("the source height must be above 0");
        data->sourceHeight = value;
      }
      continue;
    }
    if (!indented || !inBlock) {
      if (indented) return fail("a row outside a block: \"" + shown(line) + "\"");
      stage = Stage::block;
      inBlock = true;
      haveColumns = false;
      blockName = std::string(line);
      block = blockName == "Position"       ? &data->position
              : blockName == "Scale"        ? &data->scale
              : blockName == "Rotation"     ? &data->rotation
              : blockName == "Anchor Point" ? &data->anchor
                                            : nullptr;
      // Repeated names are refused only once the first block has rows.
      if (block && !block->empty()) return fail("a second " + blockName + " block");
      continue;
    }
    if (!haveColumns) {
      if (f.front() != "Frame") return fail("expected the column names of " + blockName + " (\"Frame ...\")");
      haveColumns = true;
      // Rotation needs frame and degrees, the others frame, x and y; further fields such as Z are
      // ignored.
      columns = blockName == "Rotation" ? 2 : 3;
      continue;
    }
    if (!block) continue;
    if (f.size() < columns)
      return fail(blockName + " rows need " + std::to_string(columns) + " numbers, found " +
                  std::to_string(f.size()));
    DataRow row;
    double* values[] = {&row.frame, &row.x, &row.y};
    for (size_t i = 0; i < columns; ++i)
      if (!parseNumber(f[i], values[i])) return fail("\"" + std::string(f[i]) + "\" is not a number");
    if (row.frame < 0 || row.frame != std::floor(row.frame) || row.frame > 1e7)
      return fail("the frame \"" + std::string(f[0]) + "\" is not a whole number from 0 on");
    // Duplicates are refused too, since equal frames would make valueAt divide by zero.
    if (!block->empty() && row.frame <= block->back().frame)
      return fail("frame " + std::string(f[0]) + " of " + blockName + " does not come after the row before");
    block->push_back(row);
  }
  if (stage == Stage::title) {
    // Empty text never enters the loop, so number would still be 0.
    number = std::max(number, 1);
    return fail("the file is empty; expected \"" + std::string(kKeyframeDataTitle) + "\"");
  }
  if (!ended) return fail("the file ends before \"End of Keyframe Data\" (cut short?)");
  if (data->position.empty() && data->scale.empty() && data->rotation.empty())
    return fail("the data holds no Position, Scale or Rotation rows");
  if (!data->position.empty() && (data->sourceWidth <= 0 || data->sourceHeight <= 0))
    return fail("the data has positions but no Source Width and Source Height to scale them");
  return true;
}

KeyframeList keyframesFromData(const KeyframeData& data, const Keyframe& start, int from, double videoFps,
                               int frameCount, PlayRes playRes, int* dropped) {
  *dropped = 0;
  // The set merges the blocks' frames in rising order, so a frame present in one block only still
  // gets a keyframe, with the other blocks interpolated.
  std::set<double> frames;
  for (const auto* rows : {&data.position, &data.scale, &data.rotation})
    for (const DataRow& r : *rows) frames.insert(r.frame);
  const double ratio = data.unitsPerSecond > 0 && videoFps > 0 ? videoFps / data.unitsPerSecond : 1.0;
  // The reference is data frame 0; a block that starts later uses its first row instead.
  const DataRow p0 = data.position.empty() ? DataRow{} : valueAt(data.position, 0);
  const DataRow s0 = data.scale.empty() ? DataRow{0, 100, 100} : valueAt(data.scale, 0);
  const double r0 = data.rotation.empty() ? 0 : valueAt(data.rotation, 0).x;
  // A 1920 wide source and a 640 wide script give 1/3, so 30 pixels become 10 script units.
  const double ux = data.sourceWidth > 0 ? playRes.x / data.sourceWidth : 1;
  const double uy = data.sourceHeight > 0 ? playRes.y / data.sourceHeight : 1;
  KeyframeList out;
  for (double d : frames) {
    // At 24 units per second in a 30 fps video the ratio is 1.25: data frame 3 from video frame
    // 100 gives 103.75, hence 104. The range is checked while still a double, before the cast to
    // int.
    const double target = std::round(from + d * ratio);
    if (target < 0 || target >= frameCount) {
      ++*dropped;
      continue;
    }
    // Starting from a copy keeps the line's own values for whatever the data lacks, and measuring
    // from start each time keeps rounding from adding up.
    Keyframe k = start;
    k.frame = static_cast<int>(target);
    if (!data.position.empty()) {
      const DataRow p = valueAt(data.position, d);
      k.posX = static_cast<float>(start.posX + (p.x - p0.x) * ux);
      k.posY = static_cast<float>(start.posY + (p.y - p0.y) * uy);
    }
    if (!data.scale.empty()) {
      const DataRow s = valueAt(data.scale, d);
      // A reference of 0 cannot be divided by, so that axis keeps the start scale. Otherwise 50
      // growing to 75 turns 120 into 180.
      if (s0.x != 0) k.scaleX = static_cast<float>(start.scaleX * s.x / s0.x);
      if (s0.y != 0) k.scaleY = static_cast<float>(start.scaleY * s.y / s0.y);
    }
    if (!data.rotation.empty()) k.rotZ = static_cast<float>(start.rotZ - (valueAt(data.rotation, d).x - r0));
    setKeyframe(&out, k);
  }
  return out;
}

}  // namespace framepin
