// asscore: the primitives of the ASS script format that the suite's readers
// and writers share (the scripters' driver and the script event list of
// stackwise and framepin): the decimal number reader, the "Style:" line
// reader, the CR LF line ends every script is written with, and integers
// written without printf. (printf into a string is platform::console::format.)
//
// Texts are bytes in the script's own code page; nothing is converted.
//
// Thread safety: plain functions over values; reentrant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ass {

// The leading decimal integer of `s`, as atoi reads it: blanks (' ', '\t' to
// '\r') and a sign allowed, the rest ignored ("100.00" is 100), saturated to
// the int range; 0 when there are no digits. *end (when given) is the index
// behind the digits, 0 without digits.
int leadingInt(std::string_view s, size_t* end = nullptr);

// The fields of a "Style:" line that the suite reads (V4+ order).
struct StyleFields {
  std::string name;                    // field 1
  std::string fontName;                // field 2
  int fontSize = 0;                    // field 3
  std::array<std::string, 4> colours;  // fields 4..7 as written ("&H00FFFFFF")
  int bold = 0;                        // field 8
  int italic = 0;                      // field 9
  int scaleX = 0;                      // field 12, percent
  int scaleY = 0;                      // field 13, percent
  int encoding = 0;                    // field 23, character set
};

// Reads a "Style:" line: the fields begin behind its first seven bytes
// ("Style: ") and are cut at commas, the last one read included; a numeric
// field is its leadingInt. Missing fields are empty or 0; nothing beyond the
// line is read.
StyleFields parseStyleLine(std::string_view line);

// Appends `text` to `out` with every "\n" written as CR LF.
void appendCrLf(std::string& out, std::string_view text);

// Appends `v` as "%d" with at least `minDigits` digits ("%2.2d" is 2), without
// printf's cost.
void appendInt(std::string& out, int64_t v, int minDigits = 1);

}  // namespace ass
