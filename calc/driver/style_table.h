// The scripters' style table: every "Style:" line of the input script, in the
// order read. Entries are never removed or replaced; a lookup finds the first
// entry with a name, so the first definition of a name stays in force.
//
// Not thread-safe; one table per run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calc {

// One "Style:" line as the scripters keep it.
struct ScriptStyle {
  std::string name;      // field 1, compared exactly
  std::string fontName;  // field 2
  int fontSize = 0;      // field 3
  std::string colour1;   // fields 4..7 without their first four characters
  std::string colour2;   //   ("&H00FFFFFF" keeps "FFFFFF")
  std::string colour3;
  std::string colour4;
  int bold = 0;      // field 8, any non-zero value is 1
  int italic = 0;    // field 9, any non-zero value is 1
  int scaleX = 0;    // field 12, percent
  int scaleY = 0;    // field 13, percent
  int encoding = 0;  // field 23, ASS character set
};

// Reads a "Style: " line as ass::parseStyleLine does (a numeric field is its
// leading decimal integer: "100.00" is 100; missing fields are empty or 0).
ScriptStyle parseStyleLine(std::string_view line);

class StyleTable {
 public:
  // Appends the style of one "Style:" line.
  void parseStyleLine(std::string_view line) { styles_.push_back(calc::parseStyleLine(line)); }

  // Index of the first style named exactly `name`, or none.
  std::optional<size_t> findStyle(std::string_view name) const;

  // The first style named `name`, or nullptr.
  const ScriptStyle* find(std::string_view name) const {
    auto i = findStyle(name);
    return i ? &styles_[*i] : nullptr;
  }

  // colour1..colour4 (k = 1..4) of the first style named `name`, or none.
  std::optional<std::string> colourString(std::string_view name, int k) const;

  size_t size() const { return styles_.size(); }
  const ScriptStyle& operator[](size_t i) const { return styles_[i]; }

 private:
  std::vector<ScriptStyle> styles_;  // grows without limit: a long style section is never cut
};

}  // namespace calc
